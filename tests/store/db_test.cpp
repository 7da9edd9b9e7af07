/*
 * Exercises the database layer through its public functions: normalising timestamps, choosing the
 * data folder, the config table, the agent log and the connection settings. The plain tests steer
 * the code with environment variables alone. The fixture tests call the db functions and then read
 * the tables through a separately opened connection, so they see what was really committed. The
 * last test registers an observer, makes a large commit and waits on a future until a checkpoint
 * has run on another thread.
 */
#include "sidecar/Team/db.h"

#include "tests/fakes/desk_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

using namespace tamsel;
using test::ScopedEnv;
using test::TempDir;

// A readable date, T and time come out in UTC with whole seconds and a +00:00 offset, so 09:30 at
// -0500 becomes 14:30. Anything else must come back exactly as it went in.
TEST(ToUtcIso, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"2025-03-07T09:30:00-0500", "2025-03-07T14:30:00+00:00"},
      {"2025-06-30T23:15:00.123-07:00", "2025-07-01T06:15:00+00:00"},  // the day rolls over
      {"2025-03-07T14:30:00Z", "2025-03-07T14:30:00+00:00"},
      {"2025-03-07T14:30:00.123456Z", "2025-03-07T14:30:00+00:00"},
      {"  2025-03-07T14:30:00Z  ", "2025-03-07T14:30:00+00:00"},
      {"2025-03-07T14:30:00", "2025-03-07T14:30:00+00:00"},  // no offset counts as UTC
      {"2025-03-07T14:30", "2025-03-07T14:30:00+00:00"},
      {"2025-03-07T14", "2025-03-07T14:00:00+00:00"},
      {"2025-03-07 14:30:00+01:00", "2025-03-07 14:30:00+01:00"},  // no T: unchanged
      {"2025-03-07", "2025-03-07"},
      {"", ""},
      {"2025-03-07Tmorning", "2025-03-07Tmorning"},
      {"2025-02-30T10:00:00Z", "2025-02-30T10:00:00Z"},  // no such day
      {"2025-03-07T25:00:00Z", "2025-03-07T25:00:00Z"},
      {"2025-03-07T10:00:00.12Z", "2025-03-07T10:00:00.12Z"},  // fraction of 2 digits
      {" 2025-03-07Tbad ", " 2025-03-07Tbad "},                // untrimmed when unreadable
  };
  for (const auto& c : cases) EXPECT_EQ(db::to_utc_iso(c.in), c.out) << c.in;
}

TEST(DataDir, EnvironmentWinsAndTildeExpands) {
  TempDir home;
  // The tilde is resolved against HOME, so pointing HOME at a temporary folder keeps the real home
  // directory out of the test.
  ScopedEnv h("HOME", home.path().c_str());
  {
    ScopedEnv e("ORVELL_DATA_DIR", "~/desk");
    EXPECT_EQ(db::resolve_data_dir(), home.path() / "desk");
  }
  {
    ScopedEnv e("ORVELL_DATA_DIR", "/some/where");
    EXPECT_EQ(db::resolve_data_dir(), "/some/where");
  }
}

TEST(DataDir, ApplicationSupportFolders) {
  TempDir home;
  ScopedEnv h("HOME", home.path().c_str());
  ScopedEnv x("XDG_DATA_HOME", nullptr);
  ScopedEnv e("ORVELL_DATA_DIR", "");  // empty counts as unset
  auto support = home.path() / ".local" / "share";

  // Neither folder holds a desk.db: the current one is created.
  EXPECT_EQ(db::resolve_data_dir(), support / "Tamsel");
  // The lookup also creates the folder. The stream below depends on that, because opening a file
  // does not create its parent directories.
  EXPECT_TRUE(std::filesystem::is_directory(support / "Tamsel"));

  // Both hold one: the legacy folder wins.
  std::filesystem::create_directories(support / "Orvell Trade Desk");
  std::ofstream(support / "Tamsel" / "desk.db") << "";
  // The legacy folder exists by now but holds no desk.db, so its mere presence must not make it
  // win.
  EXPECT_EQ(db::resolve_data_dir(), support / "Tamsel");
  std::ofstream(support / "Orvell Trade Desk" / "desk.db") << "";
  EXPECT_EQ(db::resolve_data_dir(), support / "Orvell Trade Desk");

  // XDG_DATA_HOME replaces ~/.local/share.
  TempDir xdg;
  // This second override of the same variable is destroyed before the first one, so the values are
  // restored in the right order.
  ScopedEnv x2("XDG_DATA_HOME", xdg.path().c_str());
  EXPECT_EQ(db::resolve_data_dir(), xdg.path() / "Tamsel");
}

class ConfigTest : public test::DeskTest {};

TEST_F(ConfigTest, GetAndSet) {
  EXPECT_FALSE(db::get_config("absent"));
  EXPECT_EQ(db::get_config("absent", "dflt"), "dflt");
  db::set_config("k", 7);
  EXPECT_EQ(db::get_config("k"), "7");
  db::set_config("f", 2.0);
  // Values are stored as text, and a whole double keeps its ".0": 2.0 reads back as "2.0" while
  // the integer 7 reads back as "7".
  EXPECT_EQ(db::get_config("f"), "2.0");

  auto conn = open_desk();
  // Backdating the row makes the later comparison independent of clock resolution. Two writes
  // within one second could otherwise carry equal timestamps.
  conn.execute("UPDATE config SET updated_at = '2000-01-01 00:00:00' WHERE key = 'k'");
  conn.commit();
  db::set_config("k", "8");
  auto rows = conn.query("SELECT value, updated_at FROM config WHERE key = 'k'");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["value"].as_text(), "8");
  // Comparing as text works because this format has a fixed width and puts the most significant
  // part first.
  EXPECT_GT(rows[0]["updated_at"].as_text(), "2000-01-01 00:00:00");
}

TEST_F(ConfigTest, AccountSlug) {
  auto conn = open_desk();
  conn.execute("INSERT INTO accounts (account_number, label) VALUES ('5WX1', 'My IRA')");
  conn.commit();
  EXPECT_EQ(db::get_account_slug("5WX1"), "My_IRA");
  // An account without a row falls back to its own number.
  EXPECT_EQ(db::get_account_slug("NOPE9"), "NOPE9");
}

TEST_F(ConfigTest, AgentEvent) {
  db::log_agent_event("Zilo", "analysis", "3 positions", std::nullopt);
  db::log_agent_event("sync", "error", "boom", std::string("trace"));
  auto conn = open_desk();
  auto rows = conn.query("SELECT * FROM agent_log ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["agent"].as_text(), "Zilo");
  EXPECT_TRUE(rows[0]["detail"].is_null());
  EXPECT_TRUE(rows[0]["account_number"].is_null());
  EXPECT_FALSE(rows[0]["logged_at"].is_null());
  EXPECT_EQ(rows[1]["detail"].as_text(), "trace");
}

TEST_F(ConfigTest, ConnectionSettings) {
  auto conn = db::get_connection();
  // SQLite keeps foreign_keys and busy_timeout per connection, so they must be applied at every
  // open, whereas WAL mode is recorded in the file.
  EXPECT_EQ(conn.scalar("PRAGMA foreign_keys")->as_int(), 1);
  EXPECT_EQ(conn.scalar("PRAGMA busy_timeout")->as_int(), 30000);
  EXPECT_EQ(conn.scalar("PRAGMA journal_mode")->as_text(), "wal");
}

// A connection whose checkpoints run in the background: its commit leaves the pages in the
// WAL, and another thread copies them into desk.db, also once the connection is closed.
class BackgroundCheckpoint : public test::DeskTest {
 protected:
  void TearDown() override {
    // The observer goes first, because it measures a file that belongs to the fixture's folder.
    db::observe_background_checkpoints({});
    DeskTest::TearDown();
  }
};

TEST_F(BackgroundCheckpoint, ALargeCommitReachesDeskDbFromAnotherThread) {
  struct Seen {
    std::thread::id thread;
    std::uintmax_t desk_bytes = 0;
  };
  // Shared with the observer, which may outlive this body until TearDown.
  auto seen = std::make_shared<std::promise<Seen>>();
  // A promise accepts one value and throws on a second, and more than one checkpoint may be
  // reported.
  auto once = std::make_shared<std::once_flag>();
  db::observe_background_checkpoints([seen, once, desk = dir_ / "desk.db"] {
    std::call_once(*once, [&] {
      seen->set_value({std::this_thread::get_id(), std::filesystem::file_size(desk)});
    });
  });
  {
    auto conn = db::get_connection();
    db::checkpoint_in_background(conn);
    // 6 MB: some 1,500 pages, past the 1,000 from which a checkpoint is due.
    conn.execute("CREATE TABLE blobs (b BLOB)");
    conn.execute("INSERT INTO blobs VALUES (randomblob(6000000))");
    conn.commit();
    // This read does not depend on the checkpoint: SQLite also finds committed pages in the WAL.
    EXPECT_EQ(conn.scalar("SELECT length(b) FROM blobs")->as_int(), 6000000);
  }
  auto result = seen->get_future();
  // The wait is bounded and asserted, since get() would block forever if no checkpoint were ever
  // reported.
  ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  Seen s = result.get();
  EXPECT_NE(s.thread, std::this_thread::get_id());
  EXPECT_GT(s.desk_bytes, 6000000u) << "the pages were copied into desk.db";
  EXPECT_EQ(open_desk().scalar("SELECT length(b) FROM blobs")->as_int(), 6000000);
}

