#include "sidecar/Team/backup.h"

#include "common/clock.h"
#include "sidecar/Team/db.h"
#include "tests/fakes/desk_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

using namespace tamsel;
namespace fs = std::filesystem;
using std::chrono::hours;

namespace {

void set_age(const fs::path& file, hours age) {
  fs::last_write_time(file,
                      std::chrono::file_clock::from_sys(std::chrono::system_clock::now() - age));
}

void touch(const fs::path& file, hours age) {
  std::ofstream(file) << "x";
  set_age(file, age);
}

// Pins the day so the expected file names cannot roll over mid-test.
class BackupTest : public test::DeskTest {
 protected:
  fs::path backups() const { return dir_ / "backups"; }
  fs::path desk() const { return dir_ / "desk.db"; }
  fs::path wal() const { return dir_ / "desk.db-wal"; }
  fs::path automatic() const { return backups() / ("desk_" + clock::today_local_iso() + ".db"); }
  fs::path manual() const {
    return backups() / ("desk_" + clock::today_local_iso() + "_manual.db");
  }

  void write_marker(const std::string& value) {
    auto conn = db::get_connection();
    conn.execute("INSERT OR REPLACE INTO config (key, value) VALUES ('marker', ?)", {value});
    conn.commit();
  }

  // The marker stored in a backup copy, or "" when it holds none.
  static std::string marker_in(const fs::path& copy) {
    auto conn = sql::Db::open(copy.string(), {.read_only = true});
    auto v = conn.scalar("SELECT value FROM config WHERE key = 'marker'");
    return v ? v->as_text() : "";
  }

  // desk.db, its WAL and every backup aged so that nothing counts as changed.
  void age_everything() {
    set_age(desk(), hours(2));
    if (fs::exists(wal())) set_age(wal(), hours(2));
    for (const auto& e : fs::directory_iterator(backups())) set_age(e.path(), hours(1));
  }

  clock::Pin pin_{std::chrono::system_clock::now()};
};

}  // namespace

TEST_F(BackupTest, CopyIsSelfContainedAndConsistent) {
  write_marker("one");
  auto path = db::backup_db();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, fs::absolute(automatic()));
  EXPECT_TRUE(path->is_absolute());

  auto copy = sql::Db::open(path->string(), {.read_only = true});
  EXPECT_EQ(copy.scalar("PRAGMA integrity_check")->as_text(), "ok");
  EXPECT_EQ(copy.scalar("PRAGMA journal_mode")->as_text(), "delete");
  EXPECT_EQ(marker_in(*path), "one");
  EXPECT_FALSE(fs::exists(fs::path(*path) += "-wal"));
  EXPECT_EQ(std::distance(fs::directory_iterator(backups()), fs::directory_iterator()), 1)
      << "nothing but the copy is left in the folder";
}

TEST_F(BackupTest, SecondAutomaticBackupRunsOnlyWhenDeskChanged) {
  write_marker("one");
  ASSERT_TRUE(db::backup_db());
  age_everything();
  EXPECT_EQ(db::backup_db(), std::nullopt);

  // A write that reached desk.db itself (the last connection closed, so it was checkpointed).
  write_marker("two");
  ASSERT_FALSE(fs::exists(wal()));
  auto path = db::backup_db();
  ASSERT_TRUE(path);
  EXPECT_EQ(marker_in(*path), "two");
}

TEST_F(BackupTest, WriteStillInTheWalCountsAsAChange) {
  // An open reader keeps the WAL from being checkpointed into desk.db.
  auto holder = open_desk();
  holder.scalar("SELECT COUNT(*) FROM config");
  write_marker("one");
  ASSERT_TRUE(db::backup_db());
  age_everything();
  EXPECT_EQ(db::backup_db(), std::nullopt);

  write_marker("two");
  ASSERT_TRUE(fs::exists(wal()));
  set_age(desk(), hours(2));  // only the WAL tells of the write
  auto path = db::backup_db();
  ASSERT_TRUE(path);
  EXPECT_EQ(marker_in(*path), "two");
}

TEST_F(BackupTest, ManualBackupIsAlwaysWrittenAndIsNoAutomaticOne) {
  write_marker("one");
  ASSERT_TRUE(db::backup_db());
  age_everything();

  auto path = db::backup_db(7, true);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, fs::absolute(manual()));
  EXPECT_EQ(marker_in(*path), "one");

  // A manual copy newer than desk.db does not make the automatic one unnecessary.
  fs::remove(automatic());
  EXPECT_EQ(db::backup_db(), fs::absolute(automatic()));
}

TEST_F(BackupTest, PruningDeletesOldCopiesOfBothKinds) {
  fs::create_directories(backups());
  struct File {
    const char* name;
    int age_days;
    bool kept;
  };
  const File files[] = {
      {"desk_2020-01-01.db", 8, false},
      {"desk_2020-01-02_manual.db", 8, false},
      {"desk_2020-01-03.db", 6, true},
      {"desk_2020-01-04_manual.db", 6, true},
      {"notes.db", 30, true},           // not a backup name
      {"desk_2020-01-05.db.tmp", 30, true},
      {"desk_2020-01-06.txt", 30, true},
  };
  for (const auto& f : files) touch(backups() / f.name, hours(24 * f.age_days));

  ASSERT_TRUE(db::backup_db(7, true));
  for (const auto& f : files) EXPECT_EQ(fs::exists(backups() / f.name), f.kept) << f.name;
  EXPECT_TRUE(fs::exists(manual()));

  // A skipped automatic backup prunes too.
  ASSERT_TRUE(db::backup_db());
  age_everything();
  set_age(backups() / "desk_2020-01-03.db", hours(24 * 3));
  EXPECT_EQ(db::backup_db(2), std::nullopt);
  EXPECT_FALSE(fs::exists(backups() / "desk_2020-01-03.db"));
  EXPECT_TRUE(fs::exists(automatic()));
}

TEST_F(BackupTest, KeepDaysBelowOneNeverDeletesTheNewCopy) {
  for (int keep : {0, -3}) {
    auto path = db::backup_db(keep, true);
    ASSERT_TRUE(path);
    EXPECT_TRUE(fs::exists(*path)) << keep;
  }
}

TEST_F(BackupTest, MissingFolderIsNoErrorForPruning) {
  EXPECT_NO_THROW(db::_prune_backups(dir_ / "nowhere", 7));
}

TEST_F(BackupTest, FailedCopyLeavesTheOldCopyIntact) {
  write_marker("one");
  ASSERT_TRUE(db::backup_db(7, true));
  // A desk.db that is no database makes the page copy fail half way.
  fs::remove(dir_ / "desk.db-wal");
  fs::remove(dir_ / "desk.db-shm");
  std::ofstream(desk(), std::ios::trunc) << std::string(8192, 'x');
  EXPECT_ANY_THROW(db::backup_db(7, true));
  EXPECT_EQ(marker_in(manual()), "one");
  EXPECT_EQ(sql::Db::open(manual().string(), {.read_only = true})
                .scalar("PRAGMA integrity_check")
                ->as_text(),
            "ok");
  EXPECT_EQ(std::distance(fs::directory_iterator(backups()), fs::directory_iterator()), 1)
      << "the failed copy's scratch file is gone";
}

// A double click on "Backup now", or a manual backup while the sync writes its own: each call
// gives a complete copy, and none removes or renames another's copy in progress.
TEST_F(BackupTest, BackupsAtTheSameTimeEachGiveAGoodCopy) {
  write_marker("one");
  for (int round = 0; round < 50; ++round) {
    std::vector<std::string> errors(2);
    std::vector<std::thread> callers;
    for (int i = 0; i < 2; ++i) {
      callers.emplace_back([&errors, i] {
        try {
          db::backup_db(7, true);
        } catch (const std::exception& e) {
          errors[static_cast<std::size_t>(i)] = e.what();
        }
      });
    }
    for (auto& t : callers) t.join();
    EXPECT_EQ(errors, std::vector<std::string>(2)) << "round " << round;
    EXPECT_EQ(marker_in(manual()), "one") << "round " << round;
    EXPECT_EQ(std::distance(fs::directory_iterator(backups()), fs::directory_iterator()), 1)
        << "round " << round;
  }
}

TEST_F(BackupTest, EachRestoreKeepsItsOwnCopyOfWhatItReplaced) {
  const fs::path desk_file = desk();
  EXPECT_EQ(db::latest_pre_restore(desk_file), std::nullopt);
  std::ofstream(fs::path(desk_file) += ".pre-restore") << "older build";
  EXPECT_EQ(db::latest_pre_restore(desk_file), fs::path(desk_file) += ".pre-restore");
  const fs::path first = db::new_pre_restore_path(desk_file);
  EXPECT_TRUE(first.filename().string().starts_with("desk.db.pre-restore-")) << first;
  std::ofstream(first) << "first";
  const fs::path second = db::new_pre_restore_path(desk_file);  // same second, pinned clock
  EXPECT_NE(second, first);
  std::ofstream(second) << "second";
  EXPECT_EQ(db::latest_pre_restore(desk_file), second);
  EXPECT_EQ(test::read_file(first), "first");
}

TEST_F(BackupTest, MissingDeskThrowsAndCreatesNone) {
  test::TempDir empty;
  test::point_desk_at(empty.path());
  EXPECT_ANY_THROW(db::backup_db(7, true));
  EXPECT_FALSE(fs::exists(empty / "desk.db"));
}
