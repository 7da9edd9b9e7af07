#include "sidecar/Team/backup.h"

#include "common/clock.h"
#include "sidecar/Team/db.h"
#include "tests/fakes/desk_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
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

// The local time zone for a scope (TZ, read again on entry and exit).
class TimeZone {
 public:
  explicit TimeZone(const char* zone) : env_("TZ", zone) { ::tzset(); }

 private:
  struct Reread {
    ~Reread() { ::tzset(); }
  } reread_;  // destroyed after env_ restored TZ
  test::ScopedEnv env_;
};

// The files of a backups folder other than its lock file.
long copies_in(const fs::path& folder) {
  long n = 0;
  for (const auto& e : fs::directory_iterator(folder)) n += e.path().filename() != ".lock";
  return n;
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
  EXPECT_EQ(copies_in(backups()), 1) << "nothing but the copy is left in the folder";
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
  EXPECT_EQ(copies_in(backups()), 1) << "the failed copy's scratch file is gone";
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
    EXPECT_EQ(copies_in(backups()), 1) << "round " << round;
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

// Copies kept by restores sort by the time in their names: "-10" after "-9", UTC stamps
// across the autumn clock change, older builds' local stamps by the time they mean.
TEST_F(BackupTest, LatestPreRestoreIsTheNewestByTime) {
  TimeZone zone("America/New_York");
  struct Case {
    const char* name;
    std::vector<std::string> stamps;  // after "desk.db.pre-restore-"
    const char* latest;
  };
  const Case cases[] = {
      {"ten copies in one second", {"20250601-120000Z", "20250601-120000Z-2",
                                    "20250601-120000Z-9", "20250601-120000Z-10"},
       "20250601-120000Z-10"},
      // 01:30 EDT, then 01:10 EST an hour later: as UTC stamps they sort.
      {"across the autumn change", {"20251102-053000Z", "20251102-061000Z"}, "20251102-061000Z"},
      // 12:00 local (EST) is 17:00 UTC, after 16:00 UTC.
      {"an older build's local stamp", {"20250101-120000", "20250101-160000Z"}, "20250101-120000"},
      {"names that are no stamp are passed over", {"20250101-120000Z", "junk", "2025-01-01"},
       "20250101-120000Z"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const fs::path desk_file = dir / "desk.db";
    for (const auto& stamp : c.stamps) std::ofstream(dir / ("desk.db.pre-restore-" + stamp)) << "x";
    EXPECT_EQ(db::latest_pre_restore(desk_file), dir / (std::string("desk.db.pre-restore-") + c.latest))
        << c.name;
  }
}

TEST_F(BackupTest, PreRestoreNamesCarryAUtcStamp) {
  TimeZone zone("America/New_York");
  // 2025-11-02 06:10:00 UTC is 01:10 EST, the second 01:10 of that day.
  clock::Pin at(std::chrono::system_clock::from_time_t(1762063800));
  test::TempDir dir;
  const fs::path desk_file = dir / "desk.db";
  const fs::path first = db::new_pre_restore_path(desk_file);
  EXPECT_EQ(first.filename(), "desk.db.pre-restore-20251102-061000Z");
  std::ofstream(first) << "x";
  EXPECT_EQ(db::new_pre_restore_path(desk_file).filename(),
            "desk.db.pre-restore-20251102-061000Z-2");
}

// A backup killed during its copy leaves its scratch file; the next backup, or the next
// start, removes it. Other files are left alone.
TEST_F(BackupTest, ScratchOfAKilledCopyIsRemoved) {
  fs::create_directories(backups());
  const fs::path left[] = {backups() / "desk_2025-06-01.db.tmp-Ab12Cd",
                           backups() / "desk_2025-06-01_manual.db.tmp-zzzzzz"};
  const fs::path restore_left = dir_ / "desk.db.restore.tmp-Q1w2E3";
  const fs::path kept[] = {backups() / "desk_2025-06-01.db.tmp", backups() / "notes.tmp-abcdef",
                           dir_ / "desk.db.pre-restore-20250601-120000Z"};
  for (const auto& f : left) touch(f, hours(0));
  for (const auto& f : kept) touch(f, hours(0));
  touch(restore_left, hours(0));

  ASSERT_TRUE(db::backup_db(7, true));
  for (const auto& f : left) EXPECT_FALSE(fs::exists(f)) << f;
  for (const auto& f : kept) EXPECT_TRUE(fs::exists(f)) << f;

  for (const auto& f : left) touch(f, hours(0));
  db::remove_stale_scratch();
  for (const auto& f : left) EXPECT_FALSE(fs::exists(f)) << f;
  EXPECT_FALSE(fs::exists(restore_left));
  for (const auto& f : kept) EXPECT_TRUE(fs::exists(f)) << f;
}

// True once /proc/locks shows a process waiting for an flock on the file with inode `inode`.
bool someone_waits_for(ino_t inode) {
  std::ifstream locks("/proc/locks");
  const std::string tag = ":" + std::to_string(inode) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find("-> FLOCK") != std::string::npos && line.find(tag) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// The lock holds across processes: while another process holds it, a backup waits.
TEST_F(BackupTest, ABackupWaitsForTheLockHeldByAnotherProcess) {
  int to_parent[2];
  ASSERT_EQ(::pipe(to_parent), 0);
  fs::create_directories(backups());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int status = 1;
    {
      db::BackupsLock held(backups());
      struct stat st {};
      ::stat((backups() / ".lock").c_str(), &st);
      (void)!::write(to_parent[1], "h", 1);
      // Until the parent's backup waits for the lock (10 s at most), then let it go.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!someone_waits_for(st.st_ino) && std::chrono::steady_clock::now() < until) {
        ::usleep(1000);
      }
      (void)!::write(to_parent[1], "r", 1);
      status = 0;
    }
    ::_exit(status);
  }
  char byte = 0;
  ASSERT_EQ(::read(to_parent[0], &byte, 1), 1);
  ASSERT_TRUE(db::backup_db(7, true));
  // The other process said it lets the lock go before the backup could finish.
  ASSERT_EQ(::fcntl(to_parent[0], F_SETFL, O_NONBLOCK), 0);
  EXPECT_EQ(::read(to_parent[0], &byte, 1), 1) << "the backup did not wait for the lock";
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(status, 0);
  ::close(to_parent[0]);
  ::close(to_parent[1]);
}
