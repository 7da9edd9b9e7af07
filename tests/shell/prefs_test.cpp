/*
 * Checks how saved preferences are read and how they decide where data is kept. load_prefs_from
 * turns a file into a JSON object, falling back to an empty one, and is_icloud_mode and
 * read_remote_access interpret such objects. data_folder_path then combines the cloud decision
 * with the home folder and XDG_DATA_HOME. Tests that touch files or variables use a temporary
 * folder and scoped settings.
 */
#include "common/json_instances.h"
#include "shell/src/prefs.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/fakes/temp_dir.h"

namespace tamsel::shell {
namespace {

using nlohmann::json;
using tamsel::test::ScopedEnv;
using tamsel::test::TempDir;

struct ModeCase {
  const char* name;
  json prefs;
  bool icloud;
};
// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class CloudMode : public ::testing::TestWithParam<ModeCase> {};

// The exact texts "icloud", "local" and "custom" settle it, even against the older flag. Anything
// else, such as "iCloud" with a capital or the number 1, leaves it to icloud_sync, which counts
// only as a real boolean.
TEST_P(CloudMode, SyncModeDecidesThenTheLegacyFlag) {
  EXPECT_EQ(is_icloud_mode(GetParam().prefs), GetParam().icloud);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CloudMode,
    ::testing::Values(ModeCase{"icloud", {{"sync_mode", "icloud"}}, true},
                      ModeCase{"local", {{"sync_mode", "local"}, {"icloud_sync", true}}, false},
                      ModeCase{"custom", {{"sync_mode", "custom"}, {"icloud_sync", true}}, false},
                      ModeCase{"other_text_uses_legacy", {{"sync_mode", "iCloud"}, {"icloud_sync", true}},
                               true},
                      ModeCase{"not_text_uses_legacy", {{"sync_mode", 1}, {"icloud_sync", true}}, true},
                      ModeCase{"legacy_only", {{"icloud_sync", true}}, true},
                      ModeCase{"legacy_not_boolean", {{"icloud_sync", "true"}}, false},
                      ModeCase{"empty", json::object(), false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(LoadPrefs, AnythingButAnObjectIsEmpty) {
  TempDir dir;
  auto file = dir / "prefs.json";
  EXPECT_EQ(load_prefs_from(file), json::object());  // missing
  // The second and third texts are valid JSON but not objects; later lookups by key need an
  // object.
  for (const char* text : {"not json", "[1,2]", "\"text\"", ""}) {
    // Opening the stream empties the file, so each text replaces the one before.
    std::ofstream(file) << text;
    EXPECT_EQ(load_prefs_from(file), json::object()) << text;
  }
  std::ofstream(file) << R"({"remote_access": true, "other": [1]})";
  EXPECT_EQ(load_prefs_from(file), (json{{"remote_access", true}, {"other", {1}}}));
}

TEST(LoadPrefs, ReadsTheProgramsOwnFolderEveryTime) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path().c_str());
  ScopedEnv data("XDG_DATA_HOME", (dir / "data").c_str());
  EXPECT_EQ(prefs_path(), dir / "data" / "Tamsel" / "prefs.json");
  std::filesystem::create_directories(dir / "data" / "Tamsel");
  std::ofstream(prefs_path()) << R"({"remote_access": true})";
  EXPECT_TRUE(read_remote_access(load_prefs()).enabled);
  // A cached first read would still say true below.
  std::ofstream(prefs_path()) << R"({"remote_access": false})";
  EXPECT_FALSE(read_remote_access(load_prefs()).enabled);
}

TEST(DataFolder, CloudCurrentOrLegacy) {
  ScopedEnv data("XDG_DATA_HOME", "/xdg/data");
  // The last argument chooses between the current and the older folder name, but only outside
  // cloud mode; here both values give the same path.
  EXPECT_EQ(data_folder_path(true, "/home/u", true),
            "/home/u/Library/Mobile Documents/com~apple~CloudDocs/Tamsel");
  EXPECT_EQ(data_folder_path(true, "/home/u", false),
            "/home/u/Library/Mobile Documents/com~apple~CloudDocs/Tamsel");
  EXPECT_EQ(data_folder_path(false, "/home/u", true), "/xdg/data/Tamsel");
  EXPECT_EQ(data_folder_path(false, "/home/u", false), "/xdg/data/Orvell Trade Desk");
}

TEST(DataFolder, WithoutXdgDataHomeUsesTheHomeFolder) {
  // The cast gives all three items one type; a bare nullptr would stop the list's type from being
  // deduced.
  for (const char* value : {static_cast<const char*>(nullptr), "", "relative/path"}) {
    ScopedEnv data("XDG_DATA_HOME", value);
    EXPECT_EQ(data_folder_path(false, "/home/u", true), "/home/u/.local/share/Tamsel");
  }
  ScopedEnv data("XDG_DATA_HOME", nullptr);
  // An empty home is simply put in front, which yields a path at the root.
  EXPECT_EQ(data_folder_path(false, "", true), "/.local/share/Tamsel");  // HOME unset
}

}  // namespace
}  // namespace tamsel::shell
