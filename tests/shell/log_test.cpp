/*
 * Checks how log entries are formatted, appended, rotated and protected, on real files in a
 * temporary folder. Tests of append_log_at pass that folder in; those of log_dir and append_log,
 * which find the folder themselves, first point XDG_DATA_HOME into it.
 */
#include "shell/src/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "tests/fakes/temp_dir.h"

namespace tamsel::shell {
namespace {

using tamsel::test::read_file;
using tamsel::test::ScopedEnv;
using tamsel::test::TempDir;

std::chrono::system_clock::time_point now() { return std::chrono::system_clock::now(); }

void fill(const std::filesystem::path& file, std::uintmax_t bytes) {
  std::ofstream(file, std::ios::binary) << std::string(bytes, 'a');
}

TEST(LogEntry, LocalTimeWithMillisecondsInBrackets) {
  ScopedEnv tz("TZ", "UTC");
  // The C library may keep the zone it read earlier, so tzset makes it take up the new TZ.
  tzset();
  auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1738332309123));
  EXPECT_EQ(format_log_entry(when, "hello"), "[2025-01-31 14:05:09.123] hello\n");
  auto on_the_second = std::chrono::system_clock::time_point(std::chrono::seconds(1738332309));
  EXPECT_EQ(format_log_entry(on_the_second, "x"), "[2025-01-31 14:05:09.000] x\n");
}

TEST(LogEntry, LineFeedsOfTheMessageAreKept) {
  TempDir dir;
  // The pattern has to match the whole file, so the second line of the message gets no timestamp
  // of its own.
  append_log_at(dir.path(), "frontend.log", "TypeError: x\n    at f (a.js:1)", now());
  EXPECT_THAT(read_file(dir / "frontend.log"),
              testing::MatchesRegex("\\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"
                                    "\\.[0-9]{3}\\] TypeError: x\n    at f \\(a\\.js:1\\)\n"));
}

struct RotateCase {
  const char* name;
  std::uintmax_t existing;
  bool rotated;
};
// Names the case in test listings instead of dumping its bytes.
void PrintTo(const RotateCase& c, std::ostream* os) { *os << c.name; }

class LogRotation : public ::testing::TestWithParam<RotateCase> {};

TEST_P(LogRotation, MovesAFileOverTheLimitAsideFirst) {
  TempDir dir;
  auto file = dir / "tamsel.log";
  fill(dir / "tamsel.log.old", 10);  // an older generation is replaced
  fill(file, GetParam().existing);
  append_log_at(dir.path(), "tamsel.log", "next", now());
  if (GetParam().rotated) {
    EXPECT_EQ(std::filesystem::file_size(dir / "tamsel.log.old"), GetParam().existing);
    std::string text = read_file(file);  // a new file holding only the new entry
    // Entries have a fixed width, so the time of the call does not matter: 26 characters of
    // bracketed time and space, 4 of text and a line feed make 31.
    EXPECT_EQ(text.size(), format_log_entry(now(), "next").size());
    EXPECT_EQ(text.substr(text.size() - 6), " next\n");
  } else {
    EXPECT_EQ(std::filesystem::file_size(dir / "tamsel.log.old"), 10u);
    EXPECT_GT(std::filesystem::file_size(file), GetParam().existing);
  }
}

// The size is judged before the write and must exceed 5,000,000: a file of exactly that size still
// takes the 31-byte entry and grows to 5,000,031.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogRotation,
    ::testing::Values(RotateCase{"below_limit", 4'999'999, false},
                      RotateCase{"exactly_at_limit", 5'000'000, false},
                      RotateCase{"one_byte_over", 5'000'001, true}),
    [](const auto& row) { return std::string(row.param.name); });

// The logs name accounts and positions: other users of the machine read none of them, even
// under the usual umask.
TEST(LogFile, CreatedForTheOwnerOnly) {
  TempDir dir;
  // With this umask a file created with the usual 0666 would end up as 0644, so 0600 can only come
  // from the logger. The umask belongs to the whole process and is put back after the call.
  mode_t old = ::umask(022);
  append_log_at(dir.path(), "tamsel.log", "x", now());
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "tamsel.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LogFile, EntriesAreAppended) {
  TempDir dir;
  append_log_at(dir.path(), "tamsel.log", "one", now());
  append_log_at(dir.path(), "tamsel.log", "two", now());
  std::string text = read_file(dir / "tamsel.log");
  EXPECT_NE(text.find("] one\n["), std::string::npos);
  EXPECT_NE(text.find("] two\n"), std::string::npos);
}

TEST(LogFile, FailuresAreSwallowed) {
  TempDir dir;
  // A plain file where a folder is expected makes the write fail whatever the user's rights, even
  // for root.
  fill(dir / "not-a-folder", 1);
  EXPECT_NO_THROW(append_log_at(dir / "not-a-folder", "tamsel.log", "x", now()));
  ScopedEnv home("HOME", (dir / "not-a-folder").c_str());
  ScopedEnv data("XDG_DATA_HOME", (dir / "not-a-folder" / "share").c_str());
  EXPECT_NO_THROW(append_log("tamsel.log", "x"));
}

TEST(LogFolder, IsCreatedInTheProgramsOwnFolder) {
  TempDir dir;
  ScopedEnv data("XDG_DATA_HOME", (dir / "share").c_str());
  mode_t old = ::umask(022);
  // The call itself creates the folders, so it must run while the umask is 022; a mkdir with 0777
  // would then give 0755, not 0700.
  EXPECT_EQ(log_dir(), dir / "share" / "Tamsel" / "logs");
  ::umask(old);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "share" / "Tamsel" / "logs"));
  for (const auto& made : {dir / "share" / "Tamsel", dir / "share" / "Tamsel" / "logs"}) {
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
  }
  append_log("frontend.log", "boom");
  EXPECT_NE(read_file(dir / "share" / "Tamsel" / "logs" / "frontend.log").find("] boom\n"),
            std::string::npos);
}

}  // namespace
}  // namespace tamsel::shell
