/*
 * Checks what a schema run leaves in a database file: a complete new one, an unchanged one on a
 * second run, and the one-time conversions of older data. Most tests prepare rows through one
 * connection, commit, let the schema run work on the same file, and query the result afterwards.
 * The commit matters, because the run can only see committed rows. The conversions are tested
 * twice over: once to show that they happen, and once more to show that a later run leaves new
 * rows alone.
 */
#include "sidecar/Team/init_db.h"

#include "tests/fakes/desk_fixture.h"

#include <gtest/gtest.h>

using namespace tamsel;

namespace {

// A comparable picture of the database. For tables and indexes it holds only names, so a changed
// column or index definition would not show up in a comparison.
struct Snapshot {
  std::vector<std::string> tables, indexes;
  std::vector<std::pair<std::string, std::string>> config;
  std::vector<std::string> lists;
};

Snapshot snapshot(sql::Db& conn) {
  Snapshot s;
  // Names starting with sqlite_ are SQLite's own, such as the sqlite_sequence table that comes
  // with AUTOINCREMENT, and would distort the counts.
  for (auto& r : conn.query("SELECT name FROM sqlite_master WHERE type='table' AND name NOT "
                            "LIKE 'sqlite_%' ORDER BY name"))
    s.tables.push_back(r[0].as_text());
  for (auto& r : conn.query("SELECT name FROM sqlite_master WHERE type='index' AND name NOT "
                            "LIKE 'sqlite_%' ORDER BY name"))
    s.indexes.push_back(r[0].as_text());
  for (auto& r : conn.query("SELECT key, value FROM config ORDER BY key"))
    s.config.emplace_back(r[0].as_text(), r[1].as_text());
  // Each list is folded into one text, such as "Put Screen/brask/1", so that a plain vector
  // comparison covers name, owner and permanence in creation order.
  for (auto& r : conn.query("SELECT name || '/' || owner || '/' || is_permanent FROM watchlists "
                            "ORDER BY id"))
    s.lists.push_back(r[0].as_text());
  return s;
}

void rerun(const std::filesystem::path& folder) { test::create_schema(folder); }

}  // namespace

class InitDbTest : public test::DeskTest {};

TEST_F(InitDbTest, FreshFileIsComplete) {
  auto conn = open_desk();
  auto s = snapshot(conn);
  EXPECT_EQ(s.tables.size(), 22u);
  EXPECT_EQ(s.indexes.size(), 27u);
  EXPECT_EQ(s.lists, (std::vector<std::string>{"Put Screen/brask/1", "Covered Call Screen/zilo/1"}));
  EXPECT_EQ(s.config.size(), 17u);  // 16 seeded rows and the resync flag
  // A new file starts with the flag already set, so the one-time resync never deletes rows that
  // are added to it later.
  EXPECT_EQ(conn.scalar("SELECT value FROM config WHERE key='alpaca_resync_v2_done'")->as_text(),
            "1");
  EXPECT_EQ(conn.scalar("SELECT value FROM config WHERE key='roll_trigger_dte'")->as_text(), "21");
  EXPECT_EQ(conn.scalar("PRAGMA journal_mode")->as_text(), "wal");
  // The count above would also accept a wrongly named table; this loop ties the result to the
  // module's own list of names.
  for (const char* name : init_db::table_names()) {
    EXPECT_TRUE(conn.table_exists(name)) << name;
  }
}

TEST_F(InitDbTest, SecondRunChangesNothing) {
  auto conn = open_desk();
  // One value is changed and one row is added by hand, so the rerun may neither reset the first
  // nor drop the second.
  conn.execute("UPDATE config SET value = '3' WHERE key = 'desk_version'");
  conn.execute("INSERT INTO config (key, value) VALUES ('backup_keep_days', '30')");
  conn.commit();
  auto before = snapshot(conn);
  rerun(dir_.path());
  EXPECT_EQ(snapshot(conn).config, before.config) << "user values survive";
  EXPECT_EQ(snapshot(conn).lists, before.lists) << "no second Put Screen list";
  EXPECT_EQ(snapshot(conn).indexes, before.indexes);
}

TEST_F(InitDbTest, SchemaLineNamesTheDatabase) {
  auto conn = init_db::get_connection();
  ::testing::internal::CaptureStdout();
  // Capturing starts after the connection is open, so the exact comparison below covers what
  // init_schema itself prints.
  init_db::init_schema(conn);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "[Orvell] Schema initialized at: " + (dir_ / "desk.db").string() + "\n");
}

TEST(InitDbLegacy, WatchlistCopiedOnceIntoPutScreen) {
  test::TempDir dir;
  {
    // The inner scope closes this connection before the schema run opens the file. The run then
    // meets a database that has only the old single-list table.
    auto conn = sql::Db::open((dir / "desk.db").string());
    conn.exec_script(
        "CREATE TABLE watchlist (id INTEGER PRIMARY KEY AUTOINCREMENT, symbol TEXT NOT NULL "
        "UNIQUE, company_name TEXT, sector TEXT, added_at TEXT NOT NULL DEFAULT "
        "(datetime('now')), last_evaluated_at TEXT, brask_score REAL, filter_mode TEXT, status "
        "TEXT NOT NULL DEFAULT 'active', price REAL, iv REAL, iv_rank REAL, rsi_14 REAL, notes "
        "TEXT);"
        "INSERT INTO watchlist (symbol, brask_score, filter_mode, notes, sector) VALUES "
        "('AAPL', 7.5, 'Core', 'n1', 'Tech'), ('KO', 6.0, 'Edge', NULL, NULL);");
    conn.commit();
  }
  test::create_schema(dir.path());
  auto conn = sql::Db::open((dir / "desk.db").string());
  // The join proves that the rows landed in the list owned by brask. The old table has no added_by
  // column, so that value must come from the copying itself.
  auto items = conn.query(
      "SELECT i.symbol, i.added_by, i.brask_score, i.filter_mode, i.notes, i.sector FROM "
      "watchlist_items i JOIN watchlists w ON w.id = i.watchlist_id WHERE w.owner = 'brask' "
      "ORDER BY i.symbol");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["symbol"].as_text(), "AAPL");
  EXPECT_EQ(items[0]["added_by"].as_text(), "brask");
  EXPECT_EQ(items[0]["brask_score"].as_double(), 7.5);
  EXPECT_EQ(items[0]["sector"].as_text(), "Tech");

  // New legacy rows are not copied once the list exists.
  conn.execute("INSERT INTO watchlist (symbol) VALUES ('MSFT')");
  conn.commit();
  test::create_schema(dir.path());
  // The old table now has three rows, so a count of 2 shows that MSFT was left out.
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM watchlist_items")->as_int(), 2);
}

TEST(InitDbAlpaca, ResyncDeletesAlpacaRowsOnce) {
  test::TempDir dir;
  test::create_schema(dir.path());
  auto conn = sql::Db::open((dir / "desk.db").string());
  // Every table gets a matching pair of rows, one per broker. The tables are empty beforehand, so
  // the cycles and positions get ids 1 and 2, which the later inserts refer to.
  auto seed = [&] {
    conn.exec_script(
        "INSERT INTO accounts (account_number, label, broker) VALUES ('PA1', 'paper', "
        "'alpaca'), ('TT1', 'tasty', 'tastytrade');"
        "INSERT INTO wheel_cycles (account_number, underlying_symbol) VALUES ('PA1', 'F'), "
        "('TT1', 'F');"
        "INSERT INTO positions (account_number, symbol, underlying_symbol, instrument_type, "
        "quantity, direction, wheel_cycle_id) VALUES ('PA1', 'F', 'F', 'Equity', 100, 'Long', "
        "1), ('TT1', 'F', 'F', 'Equity', 100, 'Long', 2);"
        "INSERT INTO trades (account_number, symbol, underlying_symbol, instrument_type, "
        "action, quantity, fill_price, total_value, executed_at, position_id) VALUES "
        "('PA1', 'F', 'F', 'Equity', 'Buy', 100, 10, -1000, '2025-01-02T15:00:00Z', 1), "
        "('TT1', 'F', 'F', 'Equity', 'Buy', 100, 10, -1000, '2025-01-02T15:00:00Z', 2);"
        "INSERT INTO config (key, value) VALUES ('lifecycle_last_synced_date', '2025-01-01');");
    conn.commit();
  };
  seed();
  // Without the flag the file looks like one that has not yet been through the resync.
  conn.execute("DELETE FROM config WHERE key = 'alpaca_resync_v2_done'");
  conn.commit();
  test::create_schema(dir.path());
  for (const char* table : {"trades", "positions", "wheel_cycles"}) {
    auto rows = conn.query(std::string("SELECT account_number FROM ") + table);
    ASSERT_EQ(rows.size(), 1u) << table;
    EXPECT_EQ(rows[0][0].as_text(), "TT1") << table;
  }
  // The stored sync date is removed together with the rows; scalar gives an empty result when no
  // row matches.
  EXPECT_FALSE(conn.scalar("SELECT 1 FROM config WHERE key = 'lifecycle_last_synced_date'"));

  // Flag set: nothing is deleted on later runs.
  conn.exec_script(
      "INSERT INTO trades (account_number, symbol, underlying_symbol, instrument_type, action, "
      "quantity, fill_price, total_value, executed_at) VALUES ('PA1', 'F', 'F', 'Equity', 'Buy', "
      "1, 1, -1, '2025-01-03T15:00:00Z')");
  conn.commit();
  test::create_schema(dir.path());
  // The first run set the flag again after deleting, which is why this new trade survives the
  // second one.
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM trades WHERE account_number = 'PA1'")->as_int(), 1);
}

// Positions with Greeks snapshots: foreign keys are on, so the snapshots must not block the
// deletion (which would fail every later start's schema run too).
TEST(InitDbAlpaca, ResyncAlsoRemovesTheGreeksOfDeletedPositions) {
  test::TempDir dir;
  test::create_schema(dir.path());
  auto conn = sql::Db::open((dir / "desk.db").string());
  // The positions get explicit ids so that the snapshots can refer to them: 1 belongs to the
  // account being cleared, 2 to the one that must stay.
  conn.exec_script(
      "INSERT INTO accounts (account_number, label, broker) VALUES ('PA1', 'paper', 'alpaca'), "
      "('TT1', 'tasty', 'tastytrade');"
      "INSERT INTO positions (id, account_number, symbol, underlying_symbol, instrument_type, "
      "quantity, direction) VALUES (1, 'PA1', 'F', 'F', 'Equity Option', 1, 'Short'), "
      "(2, 'TT1', 'F', 'F', 'Equity Option', 1, 'Short');"
      "INSERT INTO greeks_history (position_id, delta) VALUES (1, 0.3), (2, 0.4);"
      "DELETE FROM config WHERE key = 'alpaca_resync_v2_done';");
  conn.commit();

  // This call takes no path, yet it has to reach the same desk.db that conn reads, or the checks
  // below would look at the wrong file.
  auto schema = init_db::get_connection();
  ::testing::internal::CaptureStdout();
  // The exception is turned into text so that the output capture is always ended, and a failure
  // prints the message.
  std::string error;
  try {
    init_db::init_schema(schema);
  } catch (const std::exception& e) {
    error = e.what();
  }
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(error, "");
  // group_concat joins all remaining rows into one text, so "2" shows both that row 1 is gone and
  // that row 2 is still there.
  EXPECT_EQ(conn.scalar("SELECT group_concat(position_id) FROM greeks_history")->as_text(), "2");
  EXPECT_EQ(conn.scalar("SELECT group_concat(id) FROM positions")->as_text(), "2");
  EXPECT_TRUE(conn.scalar("SELECT 1 FROM config WHERE key = 'alpaca_resync_v2_done'"));
}
