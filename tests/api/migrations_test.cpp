/*
 * Runs the start-up migrations on database files holding older or damaged rows, then reads back
 * what they left. MigrationsTest covers the main database and sets up the category database first,
 * because removing a duplicate trade also moves its book memberships. CatDbTest leaves that step
 * to its tests, so that one of them can lay down an older file beforehand. Rows are committed
 * before a migration that takes no connection, since it could not see them otherwise. One-time
 * steps are run twice, with a new candidate row in between, to show that the second run leaves it
 * alone.
 */
#include "sidecar/api/migrations.h"

#include "sidecar/Team/db.h"
#include "sidecar/api/ledger/cat_db.h"
#include "sidecar/api/state.h"
#include "tests/fakes/desk_fixture.h"

#include <gtest/gtest.h>

using namespace tamsel;

namespace {

// A missing key reads as "<absent>", so a test can tell a flag that was not written from one with
// an unexpected value.
std::string config(sql::Db& conn, const std::string& key) {
  auto v = conn.scalar("SELECT value FROM config WHERE key = ?", {key});
  return v ? v->as_text() : "<absent>";
}

// Adds an option trade on underlying F. The total is positive whatever the action, so premium
// tests depend on the code under test to subtract the buys. Without an order the id is stored as
// NULL, which is what the duplicate clean-up looks for.
void add_trade(sql::Db& conn, const std::string& symbol, const std::string& action, double price,
               const std::string& at, std::optional<std::string> order = std::nullopt,
               const std::string& account = "A1", int qty = 1) {
  conn.execute(
      "INSERT INTO trades (account_number, tasty_order_id, symbol, underlying_symbol, "
      "instrument_type, action, quantity, fill_price, total_value, executed_at) "
      "VALUES (?, ?, ?, 'F', 'Equity Option', ?, ?, ?, ?, ?)",
      {account, order, symbol, action, qty, price, price * 100 * qty, at});
}

}  // namespace

class MigrationsTest : public test::DeskTest {
 protected:
  // The category tables must exist before a test opens that file through open_cat or runs the main
  // migration.
  void SetUp() override {
    DeskTest::SetUp();
    api::_init_cat_db();
  }
  sql::Db open_cat() { return sql::Db::open((dir_ / "categories.db").string()); }
};

// Even with nothing to repair both steps record an outcome, so they count as done on the next
// start.
TEST_F(MigrationsTest, FreshDatabaseGetsBothFlags) {
  api::_migrate_main_db();
  auto conn = open_desk();
  EXPECT_EQ(config(conn, "sync_null_dup_cleanup_v3_restore"), "no_backup");
  EXPECT_EQ(config(conn, "sync_null_dup_cleanup_v2"), "dupes=0;cycles=0");
}

// Trades 1, 2 and 3 are alike and have no order id, so the lowest id stays and the other two go.
// Their book memberships must pass to trade 1 without giving it a second primary book or the same
// book twice.
TEST_F(MigrationsTest, NullOrderDuplicatesGoAndMembershipsMove) {
  auto conn = open_desk();
  add_trade(conn, "F1", "STO", 1.0, "2025-01-02T15:00:00Z");  // id 1, kept
  add_trade(conn, "F1", "STO", 1.0, "2025-01-02T15:00:00Z");  // id 2, duplicate
  add_trade(conn, "F1", "STO", 1.0, "2025-01-02T15:00:00Z");  // id 3, duplicate
  add_trade(conn, "F1", "STO", 1.0, "2025-01-02T15:00:00Z", "ORD1");  // has an order id: stays
  add_trade(conn, "F1", "STO", 1.0, "2025-01-03T15:00:00Z");  // other time: stays
  conn.commit();
  auto cat = open_cat();
  cat.exec_script(
      "INSERT INTO books (id, account, name) VALUES (1, 'A1', 'Wheel'), (2, 'A1', 'Other'), "
      "(3, 'A1', 'Third');"
      // kept trade: primary in Wheel; dup 2: primary in Other and member of Wheel;
      // dup 3: secondary in Third.
      "INSERT INTO book_trades VALUES (1, 1, 1), (2, 2, 1), (1, 2, 0), (3, 3, 0);");
  cat.commit();

  api::_migrate_main_db();

  auto ids = conn.query("SELECT id FROM trades ORDER BY id");
  // Left are trade 1, the one with an order id and the one at another time.
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[0][0].as_int(), 1);
  EXPECT_EQ(config(conn, "sync_null_dup_cleanup_v2"), "dupes=2;cycles=0");
  auto members = cat.query("SELECT book_id, trade_id, is_primary FROM book_trades ORDER BY book_id");
  // Four memberships become three: trade 2's place in Wheel falls together with the one trade 1
  // already has there, while Other and Third each gain trade 1.
  ASSERT_EQ(members.size(), 3u);
  // The kept trade keeps its one primary book; the moved ones come over as secondary.
  EXPECT_EQ(members[0]["trade_id"].as_int(), 1);
  EXPECT_EQ(members[0]["is_primary"].as_int(), 1);
  EXPECT_EQ(members[1]["trade_id"].as_int(), 1);
  EXPECT_EQ(members[1]["is_primary"].as_int(), 0);
  EXPECT_EQ(members[2]["book_id"].as_int(), 3);
  EXPECT_EQ(members[2]["trade_id"].as_int(), 1);

  // Once only: a later duplicate survives the next start.
  add_trade(conn, "F1", "STO", 1.0, "2025-01-03T15:00:00Z");
  conn.commit();
  api::_migrate_main_db();
  // The added trade equals the one of 3 January and also lacks an order id, so a second clean-up
  // would have brought the count back to 3.
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM trades")->as_int(), 4);
}

// The restore has to count identical fills, not just ask whether one exists: the copy has three
// alike and the current file still has one, so two are missing. With the F2 fill that makes three
// to bring back.
TEST_F(MigrationsTest, LostFillsComeBackFromThePreRestoreCopy) {
  {
    auto conn = open_desk();
    add_trade(conn, "F1", "STO", 1.0, "2025-01-02T15:00:00Z", "ORD1");
    add_trade(conn, "F1", "STO", 1.0, "2025-01-02T15:00:00Z");
    add_trade(conn, "F1", "STO", 1.0, "2025-01-02T15:00:00Z");
    add_trade(conn, "F2", "BTC", 0.5, "2025-01-05T15:00:00Z");
    conn.commit();
    // The copy is taken after the commit and before the deletion, so it holds all four trades.
    conn.backup_to((dir_ / "desk.db.pre-restore").string());
    // The current file lost two of the three identical fills and the F2 fill.
    conn.execute("DELETE FROM trades WHERE id IN (2, 3, 4)");
    conn.execute(
        "INSERT INTO wheel_cycles (account_number, underlying_symbol, started_at, "
        "assignment_strike, shares_held) VALUES ('A1', 'F', '2025-01-01 00:00:00', 10, 100)");
    // As on the older databases this repairs: the duplicate clean-up already ran.
    conn.execute("INSERT INTO config (key, value) VALUES ('sync_null_dup_cleanup_v2', 'x')");
    // With the clean-up flag already set, the two restored F1 fills both survive, although they
    // are alike and have no order id.
    conn.commit();
  }
  api::_migrate_main_db();
  auto conn = open_desk();
  EXPECT_EQ(config(conn, "sync_null_dup_cleanup_v3_restore"), "restored=3");
  // Ids 1 to 4 were used before the loss, so anything above 4 was put in by the restore.
  auto restored = conn.query(
      "SELECT symbol, tasty_order_id, tasty_transaction_id FROM trades WHERE id > 4 ORDER BY id");
  ASSERT_EQ(restored.size(), 3u);
  for (const auto& r : restored) {
    EXPECT_TRUE(r["tasty_order_id"].is_null());
    EXPECT_TRUE(r["tasty_transaction_id"].is_null());
  }
  // The cycle's premium is recomputed with the restored fills: 3 STO at 1.0, 1 BTC at 0.5.
  EXPECT_DOUBLE_EQ(
      conn.scalar("SELECT total_premium_collected FROM wheel_cycles")->as_double(), 250.0);
  // Once only.
  conn.execute("DELETE FROM trades WHERE id > 4");
  conn.commit();
  api::_migrate_main_db();
  // The copy is still on disk, so it is the recorded flag that keeps the deleted fills from
  // returning; the trade with the order id is what remains.
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM trades")->as_int(), 1);
}

// A cycle's premium is the sells less the buys of its own account and underlying between its start
// and its completion, or with no upper end while it is active.
TEST_F(MigrationsTest, PremiumRecompute) {
  auto conn = open_desk();
  // Cycle times have a space between date and time, trade times a T and a Z. Compared as plain
  // text, the trade at 15:00 on 2 January would sort after cycle 2's end at 23:00 that day, and
  // the cycle would come out at 900 instead of 1025.
  conn.exec_script(
      "INSERT INTO wheel_cycles (id, account_number, underlying_symbol, started_at, "
      "assignment_strike, shares_held, status, completed_at) VALUES "
      "(1, 'A1', 'F', '2025-01-02 10:00:00', 10, 100, 'active', NULL),"
      "(2, 'A1', 'F', '2025-01-01 00:00:00', 0, 0, 'completed', '2025-01-02 23:00:00');");
  add_trade(conn, "F1", "STO", 1.25, "2025-01-02T15:00:00Z");  // in both
  add_trade(conn, "F1", "BTC", 0.25, "2025-01-03T15:00:00Z");  // after cycle 2
  add_trade(conn, "F1", "STO", 9.00, "2025-01-01T15:00:00Z");  // before cycle 1
  add_trade(conn, "F1", "STO", 5.00, "2025-01-02T15:00:00Z", std::nullopt, "B2");  // other acct
  EXPECT_EQ(api::recompute_all_cycle_premiums(conn), 2);
  auto c1 = conn.query_one("SELECT * FROM wheel_cycles WHERE id = 1");
  // 125 sold less 25 bought back gives 100. Spread over 100 shares that is 1 a share, which takes
  // the strike of 10 down to a basis of 9.
  EXPECT_DOUBLE_EQ((*c1)["total_premium_collected"].as_double(), 100.0);
  EXPECT_DOUBLE_EQ((*c1)["effective_cost_basis"].as_double(), 9.0);
  auto c2 = conn.query_one("SELECT * FROM wheel_cycles WHERE id = 2");
  // 900 from 1 January plus 125 from 2 January; the buy on 3 January comes after the end.
  EXPECT_DOUBLE_EQ((*c2)["total_premium_collected"].as_double(), 1025.0);
  EXPECT_TRUE((*c2)["effective_cost_basis"].is_null()) << "no assignment strike";
}

TEST_F(MigrationsTest, OlderDatabaseGetsColumnsAndUniqueIndex) {
  auto conn = open_desk();
  // The indexes go first because SQLite refuses to drop a column that an index uses. Their absence
  // also lets the two trades with the same order and symbol in.
  conn.exec_script(
      "DROP INDEX idx_trades_tasty_order_id; DROP INDEX idx_trades_tasty_transaction_id;"
      "ALTER TABLE trades DROP COLUMN tasty_transaction_id;"
      "ALTER TABLE positions DROP COLUMN capital_requirement;");
  add_trade(conn, "F1", "STO", 1.0, "2025-01-02T15:00:00Z", "ORD1");
  add_trade(conn, "F1", "STO", 1.0, "2025-01-02T15:00:01Z", "ORD1");  // same order and symbol
  conn.commit();
  api::_migrate_main_db();
  EXPECT_TRUE(conn.index_exists("idx_trades_tasty_order_id"));
  EXPECT_TRUE(conn.index_exists("idx_trades_tasty_transaction_id"));
  EXPECT_TRUE(conn.column_exists("trades", "tasty_transaction_id"));
  EXPECT_TRUE(conn.column_exists("positions", "capital_requirement"));
  // A unique index cannot be built over rows that break it, so one of the pair has to be removed
  // first, even though their times differ by a second.
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM trades")->as_int(), 1);
}

TEST_F(MigrationsTest, ClosePriceBackfillOnce) {
  auto conn = open_desk();
  // Options that ended by assignment or by being called away get a close price of 0 in place of
  // the stored strike. The cleared option keeps its 0.4, and the called-away shares keep 12, since
  // for shares that is a real sale price.
  conn.exec_script(
      "INSERT INTO positions (account_number, symbol, underlying_symbol, instrument_type, "
      "quantity, direction, status, close_reason, close_price) VALUES "
      "('A1', 'F1', 'F', 'Equity Option', 1, 'Short', 'assigned', 'assigned', 10.0),"
      "('A1', 'F2', 'F', 'Equity Option', 1, 'Short', 'closed', 'called_away', 12.0),"
      "('A1', 'F3', 'F', 'Equity Option', 1, 'Short', 'closed', 'position_cleared', 0.4),"
      "('A1', 'F', 'F', 'Equity', 100, 'Long', 'closed', 'called_away', 12.0);");
  conn.commit();
  api::close_price_backfill();
  auto prices = conn.query("SELECT close_price FROM positions ORDER BY id");
  EXPECT_EQ(prices[0][0].as_double(), 0.0);
  EXPECT_EQ(prices[1][0].as_double(), 0.0);
  EXPECT_EQ(prices[2][0].as_double(), 0.4);
  EXPECT_EQ(prices[3][0].as_double(), 12.0);
  EXPECT_NE(config(conn, "close_price_strike_backfill_done"), "<absent>");
  // This row still matches the backfill's conditions, so a second pass would set it to 0 again if
  // the flag were ignored.
  conn.execute("UPDATE positions SET close_price = 5 WHERE id = 1");
  conn.commit();
  api::close_price_backfill();
  EXPECT_EQ(conn.scalar("SELECT close_price FROM positions WHERE id = 1")->as_double(), 5.0);
}

class CatDbTest : public test::DeskTest {};

TEST_F(CatDbTest, FreshAndRepeated) {
  api::_init_cat_db();
  api::_init_cat_db();
  auto cat = sql::Db::open((dir_ / "categories.db").string());
  for (const char* t : {"books", "book_trades", "migrations"}) EXPECT_TRUE(cat.table_exists(t));
  EXPECT_TRUE(cat.index_exists("idx_book_trades_primary"));
  cat.exec_script("INSERT INTO books (account, name) VALUES ('A', 'W'), ('A', 'X');"
                  "INSERT INTO book_trades VALUES (1, 7, 1);");
  // Trade 7 is already primary in book 1. The same pair goes in as secondary just below, so
  // uniqueness by trade applies to primary rows alone.
  EXPECT_THROW(cat.execute("INSERT INTO book_trades VALUES (2, 7, 1)"), sql::Error)
      << "a trade has at most one primary book";
  EXPECT_NO_THROW(cat.execute("INSERT INTO book_trades VALUES (2, 7, 0)"));
  EXPECT_THROW(cat.execute("INSERT INTO books (account, name) VALUES ('A', 'W')"), sql::Error);
}

TEST_F(CatDbTest, OlderBookTradesPurgedOnce) {
  {
    auto cat = sql::Db::open((dir_ / "categories.db").string());
    // This older book_trades has no is_primary column, and there is no migrations table yet.
    cat.exec_script(
        "CREATE TABLE books (id INTEGER PRIMARY KEY AUTOINCREMENT, account TEXT NOT NULL, "
        "name TEXT NOT NULL, color TEXT, created_at TEXT, UNIQUE (account, name));"
        "CREATE TABLE book_trades (book_id INTEGER NOT NULL, trade_id INTEGER NOT NULL, "
        "PRIMARY KEY (book_id, trade_id));"
        "INSERT INTO books (account, name) VALUES ('A', 'W');"
        "INSERT INTO book_trades VALUES (1, 1), (1, 2);");
    cat.commit();
  }
  api::_init_cat_db();
  auto cat = sql::Db::open((dir_ / "categories.db").string());
  EXPECT_EQ(cat.scalar("SELECT COUNT(*) FROM book_trades")->as_int(), 0);
  // A membership added after the purge must outlive the next start.
  cat.execute("INSERT INTO book_trades (book_id, trade_id) VALUES (1, 3)");
  cat.commit();
  api::_init_cat_db();
  EXPECT_EQ(cat.scalar("SELECT COUNT(*) FROM book_trades")->as_int(), 1) << "never again";
}

// Each thing start-up adds is part of today's schema: a misspelt entry would let a restore
// accept a backup that lacks something real.
TEST_F(MigrationsTest, WhatStartUpAddsIsInTodaysSchema) {
  // The main migration is not run here, so the entries are checked against the schema the fixture
  // provides. An entry without a column stands for a whole table and carries no add text; a column
  // entry must have one.
  auto conn = open_desk();
  for (const auto& a : api::schema_additions()) {
    EXPECT_TRUE(a.column ? conn.column_exists(a.table, a.column) : conn.table_exists(a.table))
        << a.table << "." << (a.column ? a.column : "");
    EXPECT_EQ(a.add == nullptr, a.column == nullptr) << a.table;
  }
}
