/*
 * Drives the account routes over the fixture's request helpers and compares whole JSON bodies,
 * then looks into the databases for what an answer does not show. Each test seeds the desk
 * database with raw SQL through a connection of its own, committed before the request that has to
 * see it. Books and their memberships sit in a second database reached through api::db_cat(), so
 * the delete tests seed and check both. Accounts come in two kinds that the routes treat
 * differently: synced ones such as 5WX1, and user-created ones numbered USR-nnn.
 */
#include "sidecar/api/state.h"
#include "tests/fakes/api_fixture.h"

#include <gtest/gtest.h>

using namespace tamsel;
using nlohmann::json;

class AccountsRoutes : public test::ApiTest {
 protected:
  // Commits before the connection goes out of scope; without that the seeded rows would be rolled
  // back and the next request would not find them.
  void exec(const std::string& sql) {
    auto conn = open_desk();
    conn.exec_script(sql);
    conn.commit();
  }
  // Opens a new connection for each count, so it reads what the last request committed. The result
  // is dereferenced at once, so the query must yield a row, which a plain COUNT(*) does even on an
  // empty table.
  long long desk_count(const std::string& sql) {
    return open_desk().scalar(sql)->as_int();
  }
  test::ApiAnswer create(const json& body) { return post("/api/accounts", body); }
};

// 5WX2 goes in before the older 5WX1, so insertion order would fail here. OLD has the earliest
// added_at but tracked 0, and would lead the list if untracked rows were let through.
TEST_F(AccountsRoutes, ListsTrackedAccountsOldestFirst) {
  exec(
      "INSERT INTO accounts (account_number, label, is_ira, added_at, broker) VALUES "
      "('5WX2', 'Roth', 1, '2025-02-01 00:00:00', 'tastytrade'),"
      "('5WX1', 'Main', 0, '2025-01-01 00:00:00', 'tastytrade');"
      "INSERT INTO accounts (account_number, label, tracked, added_at) VALUES "
      "('OLD', 'Gone', 0, '2024-01-01 00:00:00');"
      "INSERT INTO accounts (account_number, label, user_label, is_user_created, broker, added_at) "
      "VALUES ('USR-001', 'Mine', 'My wheel', 1, 'manual', '2025-03-01 00:00:00');"
      "INSERT INTO trades (account_number, symbol, underlying_symbol, instrument_type, action, "
      "quantity, fill_price, total_value, executed_at) VALUES "
      "('5WX1', 'F', 'F', 'Equity', 'Buy', 1, 1, -1, 'x'), ('5WX1', 'F', 'F', 'Equity', 'Buy', 1, "
      "1, -1, 'y'), ('USR-001', 'F', 'F', 'Equity', 'Buy', 1, 1, -1, 'z');");
  auto r = get("/api/accounts");
  ASSERT_EQ(r.status, 200);
  // The comparison is on text, so it also fixes the key order and the flags as 0 or 1 rather than
  // true or false. USR-001 shows its user_label, not its label, and 5WX2 shows that an account
  // without trades stays in the list with a count of 0.
  EXPECT_EQ(r.body,
            R"([{"account_number":"5WX1","label":"Main","is_ira":0,"is_lta":0,"tracked":1,)"
            R"("is_user_created":0,"broker":"tastytrade","trade_count":2},)"
            R"({"account_number":"5WX2","label":"Roth","is_ira":1,"is_lta":0,"tracked":1,)"
            R"("is_user_created":0,"broker":"tastytrade","trade_count":0},)"
            R"({"account_number":"USR-001","label":"My wheel","is_ira":0,"is_lta":0,"tracked":1,)"
            R"("is_user_created":1,"broker":"manual","trade_count":1}])");
  EXPECT_EQ(call("GET", "/api/accounts", "", false).status, 401);
}

// Covers two older shapes of the desk: no accounts table at all, where an environment variable can
// supply a single account, and an accounts table with fewer columns.
TEST_F(AccountsRoutes, ListOfOlderDatabases) {
  exec("DROP TABLE accounts;");
  {
    // The inner braces end this override before the second one below is set up, so the two never
    // overlap.
    test::ScopedEnv env("TASTYTRADE_ACCOUNT_NUMBER", nullptr);
    EXPECT_EQ(get("/api/accounts").body, "[]");
  }
  test::ScopedEnv env("TASTYTRADE_ACCOUNT_NUMBER", "5WX9");
  EXPECT_EQ(get("/api/accounts").body,
            R"([{"account_number":"5WX9","label":"5WX9","is_ira":0,"is_lta":0,"tracked":1,)"
            R"("is_user_created":0,"broker":"tastytrade","trade_count":0}])");

  // This table has no user_label, is_user_created or broker column, and the list answers 0 and
  // tastytrade in their place. The variable still names 5WX9 at this point, yet just 5WX1 comes
  // back: a table with a row wins over the environment.
  exec(
      "CREATE TABLE accounts (account_number TEXT PRIMARY KEY, label TEXT NOT NULL, is_ira "
      "INTEGER NOT NULL DEFAULT 0, is_lta INTEGER NOT NULL DEFAULT 0, tracked INTEGER NOT NULL "
      "DEFAULT 1, added_at TEXT NOT NULL DEFAULT (datetime('now')));"
      "INSERT INTO accounts (account_number, label) VALUES ('5WX1', 'Main');");
  EXPECT_EQ(get("/api/accounts").body,
            R"([{"account_number":"5WX1","label":"Main","is_ira":0,"is_lta":0,"tracked":1,)"
            R"("is_user_created":0,"broker":"tastytrade","trade_count":0}])");
}

// The route writes user_label and leaves label alone, which is why clearing the user's text brings
// "Main" back.
TEST_F(AccountsRoutes, Labels) {
  exec("INSERT INTO accounts (account_number, label) VALUES ('5WX1', 'Main');");
  // Reads the list again on each call, so it checks the label a client would see. Index 0 is
  // enough because one account is seeded.
  auto label = [&] { return get("/api/accounts").json()[0]["label"]; };
  EXPECT_EQ(call("PATCH", "/api/accounts/5WX1/label", R"({"label":"  Wheel desk "})").body,
            R"({"ok":true})");
  EXPECT_EQ(label(), "Wheel desk");
  call("PATCH", "/api/accounts/5WX1/label", R"({"label":"   "})");
  EXPECT_EQ(label(), "Main") << "a blank label clears the user's one";
  // Clearing stores NULL, not an empty string.
  EXPECT_TRUE(open_desk().scalar("SELECT user_label FROM accounts")->is_null());
  // Sets a label again first, so that the empty object in the next request has something to clear.
  call("PATCH", "/api/accounts/5WX1/label", R"({"label":"x"})");
  EXPECT_EQ(call("PATCH", "/api/accounts/5WX1/label", "{}").status, 200);
  EXPECT_EQ(label(), "Main") << "no label is an empty one";
  // An update that matches no account still answers ok; a caller cannot tell from this route
  // whether the account exists.
  EXPECT_EQ(call("PATCH", "/api/accounts/NOPE/label", R"({"label":"x"})").body, R"({"ok":true})");
  // An explicit null is refused although a missing key is accepted, and so is a body that is not
  // an object.
  EXPECT_EQ(call("PATCH", "/api/accounts/5WX1/label", R"({"label":null})").status, 422);
  EXPECT_EQ(call("PATCH", "/api/accounts/5WX1/label", "[1]").status, 422);
}

// The name is trimmed before it is stored, and the flags go by truthiness: true and "yes" give 1,
// while 0 and the empty string further down give 0.
TEST_F(AccountsRoutes, CreatesUserPortfoliosWithTheSmallestFreeNumber) {
  auto r = create({{"name", "  Wheel  "}, {"is_ira", true}, {"is_lta", "yes"}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body,
            R"({"account_number":"USR-001","label":"Wheel","is_ira":1,"is_lta":1,"tracked":1,)"
            R"("is_user_created":1,"broker":"manual"})");
  // With 001 and 003 taken, the next numbers are 002 and then 004. USR-x has no number to count,
  // and the lower-case usr-002 does not occupy USR-002.
  exec(
      "INSERT INTO accounts (account_number, label) VALUES ('USR-003', 'c'), ('USR-x', 'odd'), "
      "('usr-002', 'lower case is another prefix');");
  EXPECT_EQ(create({{"name", "b"}, {"is_ira", 0}, {"is_lta", ""}}).json()["account_number"],
            "USR-002");
  EXPECT_EQ(create({{"name", "d"}}).json()["account_number"], "USR-004");
  auto row = open_desk().query_one(
      "SELECT is_ira, is_lta, tracked, is_user_created, broker FROM accounts WHERE "
      "account_number = 'USR-002'");
  EXPECT_EQ((*row)["is_ira"].as_int(), 0);
  EXPECT_EQ((*row)["is_user_created"].as_int(), 1);
  EXPECT_EQ((*row)["broker"].as_text(), "manual");

  // Fills USR-001 to USR-999 without a gap. Three digits are a minimum width, not a limit, so the
  // next account becomes USR-1000.
  exec("DELETE FROM accounts; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
       "WHERE i < 999) INSERT INTO accounts (account_number, label) SELECT printf('USR-%03d', i), "
       "'p' FROM n;");
  EXPECT_EQ(create({{"name", "e"}}).json()["account_number"], "USR-1000");
}

// A missing, blank, null or numeric name gets the same 400 and the same message; a number is not
// turned into text.
TEST_F(AccountsRoutes, CreateNeedsAName) {
  for (const json& body : {json::object(), json{{"name", "   "}}, json{{"name", nullptr}},
                           json{{"name", 7}}}) {
    auto r = create(body);
    EXPECT_EQ(r.status, 400) << body.dump();
    EXPECT_EQ(r.body, R"({"detail":"name required"})");
  }
  // A body that is no object fails earlier, with 422. The count then shows that none of the
  // refused requests left a row behind.
  EXPECT_EQ(call("POST", "/api/accounts", "[]").status, 422);
  EXPECT_EQ(desk_count("SELECT COUNT(*) FROM accounts"), 0);
}

// Nearly every table gets a row for USR-001 beside one that must survive, so a delete that reaches
// too far shows up as clearly as one that stops short.
TEST_F(AccountsRoutes, DeleteWithItsCascadePreview) {
  ASSERT_EQ(create({{"name", "Wheel"}}).status, 200);
  // Position ids are given because greeks_history and realized_pnl refer to an account only
  // through them. The 40 trades of USR-001 take ids 1 to 40 in the fresh table, so the one of 5WX1
  // is 41, the id used for book 3 below.
  exec(
      "INSERT INTO accounts (account_number, label) VALUES ('5WX1', 'Main');"
      "INSERT INTO wheel_cycles (account_number, underlying_symbol) VALUES ('USR-001', 'F'), "
      "('5WX1', 'F');"
      "INSERT INTO positions (id, account_number, symbol, underlying_symbol, instrument_type, "
      "quantity, direction) VALUES (1, 'USR-001', 'F', 'F', 'Equity', 1, 'Long'), "
      "(2, '5WX1', 'F', 'F', 'Equity', 1, 'Long');"
      "INSERT INTO greeks_history (position_id) VALUES (1), (2);"
      "INSERT INTO realized_pnl (position_id, underlying_symbol, pnl_type, amount, realized_at) "
      "VALUES (1, 'F', 'premium', 1, 'x'), (NULL, 'F', 'premium', 1, 'x');"
      "INSERT INTO account_snapshots (account_number) VALUES ('USR-001'), ('5WX1');"
      "INSERT INTO portfolio_greeks_history (account_number) VALUES ('USR-001');"
      "INSERT INTO cash_transactions (account_number, transaction_type, category, amount, "
      "transaction_date) VALUES ('USR-001', 'Money Movement', 'deposit', 100, '2025-01-01');"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
      "INSERT INTO trades (account_number, symbol, underlying_symbol, instrument_type, action, "
      "quantity, fill_price, total_value, executed_at) SELECT 'USR-001', 'F', 'F', 'Equity', "
      "'Buy', 1, 1, -1, 'x' FROM n;"
      "INSERT INTO trades (account_number, symbol, underlying_symbol, instrument_type, action, "
      "quantity, fill_price, total_value, executed_at) VALUES ('5WX1', 'F', 'F', 'Equity', "
      "'Buy', 1, 1, -1, 'x');");
  {
    auto cat = api::db_cat();
    cat.exec_script(
        "INSERT INTO books (id, account, name) VALUES (1, 'USR-001', 'Wheel'), "
        "(2, 'USR-001', 'Earnings'), (3, '5WX1', 'Wheel');"
        "INSERT INTO book_trades (book_id, trade_id, is_primary) VALUES (1, 1, 1), (2, 2, 1), "
        "(3, 41, 1);");
    cat.commit();
  }
  // The preview counts four kinds of rows. Snapshots and greeks go with the account too, but are
  // not announced here.
  EXPECT_EQ(get("/api/accounts/USR-001/cascade-preview").body,
            R"({"trades":40,"positions":1,"wheel_cycles":1,"books":2})");

  EXPECT_EQ(call("DELETE", "/api/accounts/USR-001").body,
            R"({"ok":true,"account_number":"USR-001"})");
  // The preview of an account that is gone answers zeros rather than 404.
  EXPECT_EQ(get("/api/accounts/USR-001/cascade-preview").body,
            R"({"trades":0,"positions":0,"wheel_cycles":0,"books":0})");
  EXPECT_EQ(desk_count("SELECT COUNT(*) FROM accounts WHERE account_number = 'USR-001'"), 0);
  EXPECT_EQ(desk_count("SELECT COUNT(*) FROM account_snapshots"), 1);
  EXPECT_EQ(desk_count("SELECT COUNT(*) FROM portfolio_greeks_history"), 0);
  EXPECT_EQ(desk_count("SELECT COUNT(*) FROM greeks_history"), 1) << "position 2's stays";
  EXPECT_EQ(desk_count("SELECT COUNT(*) FROM realized_pnl"), 1) << "the row without a position";
  EXPECT_EQ(desk_count("SELECT COUNT(*) FROM cash_transactions"), 1) << "cash stays";
  EXPECT_EQ(desk_count("SELECT COUNT(*) FROM trades"), 1);
  auto cat = api::db_cat();
  EXPECT_EQ(cat.scalar("SELECT COUNT(*) FROM book_trades")->as_int(), 1);
  EXPECT_EQ(cat.scalar("SELECT COUNT(*) FROM books")->as_int(), 1);
  EXPECT_EQ(get("/api/accounts/5WX1/cascade-preview").body,
            R"({"trades":1,"positions":1,"wheel_cycles":1,"books":1})");
}

// The account is inserted without is_user_created, so it counts as synced and gets 403, while an
// unknown number gets 404. The counts at the end show that the refusal comes before anything is
// deleted.
TEST_F(AccountsRoutes, DeleteRefusals) {
  exec(
      "INSERT INTO accounts (account_number, label) VALUES ('5WX1', 'Main');"
      "INSERT INTO trades (account_number, symbol, underlying_symbol, instrument_type, action, "
      "quantity, fill_price, total_value, executed_at) VALUES ('5WX1', 'F', 'F', 'Equity', "
      "'Buy', 1, 1, -1, 'x');");
  auto missing = call("DELETE", "/api/accounts/NOPE");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"detail":"account not found"})");
  auto synced = call("DELETE", "/api/accounts/5WX1");
  EXPECT_EQ(synced.status, 403);
  EXPECT_EQ(synced.body, R"({"detail":"cannot delete API-synced account"})");
  EXPECT_EQ(desk_count("SELECT COUNT(*) FROM trades"), 1);
  EXPECT_EQ(desk_count("SELECT COUNT(*) FROM accounts"), 1);
}

TEST_F(AccountsRoutes, AFailedDeleteLeavesTheAccountWhole) {
  ASSERT_EQ(create({{"name", "Wheel"}}).status, 200);
  // The trigger fires per deleted row, so the cascade fails only because a wheel_cycles row exists
  // for it to hit.
  exec(
      "INSERT INTO trades (account_number, symbol, underlying_symbol, instrument_type, action, "
      "quantity, fill_price, total_value, executed_at) VALUES ('USR-001', 'F', 'F', 'Equity', "
      "'Buy', 1, 1, -1, 'x');"
      // A trigger stands in for a failing statement part-way through the cascade.
      "CREATE TRIGGER refuse BEFORE DELETE ON wheel_cycles BEGIN SELECT RAISE(ABORT, 'no'); END;"
      "INSERT INTO wheel_cycles (account_number, underlying_symbol) VALUES ('USR-001', 'F');");
  {
    auto cat = api::db_cat();
    cat.exec_script("INSERT INTO books (account, name) VALUES ('USR-001', 'Wheel');");
    cat.commit();
  }
  EXPECT_EQ(call("DELETE", "/api/accounts/USR-001").status, 500);
  // The trade, the cycle and the book are all still counted, so neither database keeps a half-done
  // delete.
  EXPECT_EQ(get("/api/accounts/USR-001/cascade-preview").body,
            R"({"trades":1,"positions":0,"wheel_cycles":1,"books":1})");
  EXPECT_EQ(desk_count("SELECT COUNT(*) FROM accounts"), 1);
}
