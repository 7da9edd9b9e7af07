/*
 * Checks the wait for files that a cloud drive lists but has not downloaded yet. The CloudGate
 * tests run wait_for_cloud_files on FakeCloud, whose clock, sleep, placeholder test and download
 * request all work on its own fields, so thirty seconds pass in no real time and the sleeps and
 * requests can be read back. The CloudFiles tests try the platform's placeholder test on real
 * sparse files, alone and then inside the gate.
 */
#include "shell/src/cloud_gate.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "shell/src/platform/cloud_files.h"
#include "tests/fakes/temp_dir.h"

namespace tamsel::shell {
namespace {

using namespace std::chrono_literals;
using tamsel::test::TempDir;

// A clock that moves only when the gate sleeps, and files that arrive after a number of
// polls (or never).
class FakeCloud {
 public:
  std::chrono::steady_clock::time_point now{};
  std::vector<std::chrono::steady_clock::duration> sleeps;
  std::vector<std::filesystem::path> requested;
  std::map<std::filesystem::path, int> polls_until_present;  // -1: never
  std::map<std::filesystem::path, int> tests;

  // The lambdas capture this, so the FakeCloud must outlive the returned deps and stay where it
  // is.
  CloudGateDeps deps() {
    CloudGateDeps d;
    d.now = [this] { return now; };
    d.sleep = [this](std::chrono::steady_clock::duration s) {
      sleeps.push_back(s);
      now += s;
    };
    d.needs_download = [this](const std::filesystem::path& f) {
      // A file with no entry is present from the start. Otherwise seen counts the earlier tests:
      // with an entry of 2 the first two calls see 0 and 1 and report a placeholder, and the third
      // sees 2 and reports the file as there.
      auto it = polls_until_present.find(f);
      if (it == polls_until_present.end()) return false;
      int seen = tests[f]++;
      return it->second < 0 || seen < it->second;
    };
    d.request_download = [this](const std::filesystem::path& f) { requested.push_back(f); };
    return d;
  }
};

const std::filesystem::path kDir = "/cloud/Tamsel";

TEST(CloudGate, NothingToFetchGoesOnAtOnceInSilence) {
  FakeCloud cloud;
  std::ostringstream err;
  EXPECT_EQ(wait_for_cloud_files(gated_files(kDir), cloud.deps(), err), GateResult::ready);
  EXPECT_EQ(err.str(), "");
  EXPECT_TRUE(cloud.sleeps.empty());  // no 3 s pause either
  EXPECT_TRUE(cloud.requested.empty());
}

TEST(CloudGate, PlaceholdersAreRequestedPolledAndSettled) {
  FakeCloud cloud;
  // A count of tests that still find a placeholder: desk.db arrives at the second re-test.
  cloud.polls_until_present[kDir / "desk.db"] = 2;
  cloud.polls_until_present[kDir / "categories.db"] = 1;
  std::ostringstream err;
  EXPECT_EQ(wait_for_cloud_files(gated_files(kDir), cloud.deps(), err), GateResult::fetched);
  // The order comes from gated_files, not from the map, which would sort categories.db before
  // desk.db.
  EXPECT_EQ(cloud.requested,
            (std::vector<std::filesystem::path>{kDir / "desk.db", kDir / "categories.db"}));
  EXPECT_EQ(err.str(),
            "[icloud] 2 file(s) need download before sidecar can start\n"
            "[icloud]   requesting download: /cloud/Tamsel/desk.db\n"
            "[icloud]   requesting download: /cloud/Tamsel/categories.db\n"
            "[icloud] all files materialized after 500ms\n");
  // Two polls of 250 ms, then the 3 s pause for the downloads to settle.
  std::vector<std::chrono::steady_clock::duration> expected = {250ms, 250ms, 3s};
  EXPECT_EQ(cloud.sleeps, expected);
}

TEST(CloudGate, APlaceholderThatStaysTimesOutAfterThirtySeconds) {
  FakeCloud cloud;
  cloud.polls_until_present[kDir / "desk.db-wal"] = -1;
  std::ostringstream err;
  EXPECT_EQ(wait_for_cloud_files(gated_files(kDir), cloud.deps(), err), GateResult::timed_out);
  // The fake clock starts at its zero point, so this is the sum of the sleeps; a settling pause
  // would make it 33 s.
  EXPECT_EQ(cloud.now - std::chrono::steady_clock::time_point{}, 30s);
  EXPECT_EQ(cloud.sleeps.size(), 120u);  // every 250 ms for 30 s, and no settling pause
  EXPECT_NE(err.str().find("[icloud] WARNING: timed out after 30s \xE2\x80\x94 some files still "
                           "dataless\n"),
            std::string::npos);
  EXPECT_EQ(err.str().find("materialized"), std::string::npos);
}

TEST(CloudGate, ElapsedTimeIsWrittenWithItsUnit) {
  // Below one second the unit is ms, from there on s, and trailing zeros of the fraction are
  // dropped: 1.5s, not 1.500s.
  EXPECT_EQ(format_elapsed(250ms), "250ms");
  EXPECT_EQ(format_elapsed(std::chrono::microseconds(1500)), "1.5ms");
  EXPECT_EQ(format_elapsed(1500ms), "1.5s");
  EXPECT_EQ(format_elapsed(12034ms), "12.034s");
  EXPECT_EQ(format_elapsed(30s), "30s");
}

TEST(CloudGate, OnlyFoldersInTheCloudDriveAreGated) {
  EXPECT_TRUE(is_cloud_folder("/h/Library/Mobile Documents/com~apple~CloudDocs/Tamsel", "/h"));
  EXPECT_FALSE(is_cloud_folder("/h/.local/share/Tamsel", "/h"));
  EXPECT_FALSE(is_cloud_folder("/other/Library/Mobile Documents/x", "/h"));
}

// On disk: a file with a size and no allocated blocks (all hole) is what a placeholder
// looks like; the fake download command writes the data and the gate lets it through.
TEST(CloudFiles, ASparseFileNeedsDownloadUntilItHasData) {
  TempDir dir;
  auto file = dir / "desk.db";
  EXPECT_FALSE(platform::needs_download(file));  // missing
  {
    std::ofstream(file, std::ios::binary);
  }
  EXPECT_FALSE(platform::needs_download(file));  // empty
  std::filesystem::resize_file(file, 1 << 20);
  if (!platform::needs_download(file)) GTEST_SKIP() << "this file system allocates holes";
  // Opening with in as well keeps the file's size; out alone would truncate it. Only 4096 bytes of
  // the 1 MiB are written, and that is already enough to pass. The sync is needed because a file
  // system may put off allocating blocks until it writes the data out.
  std::ofstream(file, std::ios::binary | std::ios::in) << std::string(4096, 'x');
  ::sync();
  EXPECT_FALSE(platform::needs_download(file));
}

TEST(CloudFiles, TheGateWaitsForAFakeDownloadOnDisk) {
  TempDir dir;
  auto file = dir / "desk.db";
  { std::ofstream(file, std::ios::binary); }
  std::filesystem::resize_file(file, 1 << 16);
  if (!platform::needs_download(file)) GTEST_SKIP() << "this file system allocates holes";
  // The real needs_download stays in place; only the clock, the sleep and the request are replaced
  // below.
  CloudGateDeps deps = system_gate_deps();
  std::chrono::steady_clock::time_point fake_now{};
  deps.now = [&] { return fake_now; };
  int polls = 0;
  deps.sleep = [&](std::chrono::steady_clock::duration d) {
    fake_now += d;
    // The settling pause calls this lambda too, as the third sleep, so the test is for exactly 2
    // and the file is written once.
    if (++polls == 2) {  // the download completes during the second poll
      std::ofstream(file, std::ios::binary | std::ios::in) << std::string(1 << 16, 'x');
      ::sync();
    }
  };
  std::vector<std::filesystem::path> asked;
  deps.request_download = [&](const std::filesystem::path& f) { asked.push_back(f); };
  std::ostringstream err;
  EXPECT_EQ(wait_for_cloud_files(gated_files(dir.path()), deps, err), GateResult::fetched);
  // The other gated files do not exist in this folder, and a missing file needs no download.
  EXPECT_EQ(asked, std::vector<std::filesystem::path>{file});
}

TEST(CloudFiles, LinuxHasNoDownloadCommand) {
#ifdef __APPLE__
  EXPECT_EQ(platform::download_argv("/x/desk.db"),
            (std::vector<std::string>{"/usr/bin/brctl", "download", "/x/desk.db"}));
#else
  EXPECT_FALSE(platform::download_argv("/x/desk.db"));
#endif
}

}  // namespace
}  // namespace tamsel::shell
