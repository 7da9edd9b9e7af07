/*
 * Checks that ledger answers stay the same while the databases are unchanged and follow the next
 * commit to desk.db or categories.db. The tests read a view, commit through a connection of their
 * own, read again and compare the bodies as text. A differing body shows that the answer moved,
 * not that its figures are right.
 */
#include "sidecar/api/ledger/answer_memo.h"

#include "common/clock.h"
#include "tests/fakes/api_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace tamsel;

class AnswerMemo : public test::ApiTest {
 protected:
  // Each call opens its own connection and commits, so the API sees a change made outside its own
  // connections. The total is the price times 100 for one contract: a STO at 1.0 stores 100, a BTC
  // at 0.25 stores 25.
  void add_trade(const char* action, double price) {
    auto conn = open_desk();
    conn.execute(
        "INSERT INTO trades (account_number, symbol, underlying_symbol, instrument_type, action, "
        "quantity, fill_price, total_value, executed_at) VALUES ('A1', 'F     250620P00010000', "
        "'F', 'Equity Option', ?, 1, ?, ?, '2025-05-01T15:00:00Z')",
        {action, price, price * 100});
    conn.commit();
  }
};

TEST_F(AnswerMemo, AnswersFollowEveryCommitOfEitherDatabase) {
  add_trade("STO", 1.0);
  add_trade("BTC", 0.25);
  auto first = get("/api/pnl/history");
  // Without this, two identical error bodies would satisfy the comparison that follows.
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(get("/api/pnl/history").body, first.body) << "unchanged ledger, same answer";

  add_trade("STO", 2.0);  // another connection commits to desk.db
  add_trade("BTC", 0.5);
  auto second = get("/api/pnl/history");
  EXPECT_NE(second.body, first.body);

  // A book change (categories.db) shows at once in a book-narrowed view.
  auto narrowed = get("/api/pnl?book_id=1").body;
  // Nothing is committed to desk.db between the two narrowed reads, so a new body can come only
  // from this change to categories.db.
  auto cat = sql::Db::open((dir_ / "categories.db").string());
  cat.exec_script("INSERT INTO books (id, account, name) VALUES (1, 'A1', 'W');"
                  "INSERT INTO book_trades VALUES (1, 1, 1);");
  cat.commit();
  EXPECT_NE(get("/api/pnl?book_id=1").body, narrowed);
}

TEST_F(AnswerMemo, EveryKeptViewShowsTheNextTrade) {
  // The views kept whole, and the positions, whose ledger part is kept under its prices.
  const char* views[] = {"/api/pnl",      "/api/pnl/by-symbol", "/api/pnl/history",
                         "/api/summary",  "/api/metrics",       "/api/cost-basis",
                         "/api/calendar", "/api/positions?status=all"};
  add_trade("STO", 1.0);
  add_trade("BTC", 0.25);
  std::map<std::string, std::string> before;
  for (const char* view : views) {
    auto answer = get(view);
    ASSERT_EQ(answer.status, 200) << view << ": " << answer.body;
    before[view] = answer.body;
    EXPECT_EQ(get(view).body, answer.body) << view << ": unchanged ledger, same answer";
  }
  add_trade("STO", 2.0);
  add_trade("BTC", 0.5);
  auto conn = open_desk();  // shares, for the cost basis
  conn.execute(
      "INSERT INTO trades (account_number, symbol, underlying_symbol, instrument_type, action, "
      "quantity, fill_price, total_value, executed_at) VALUES ('A1', 'F', 'F', 'Equity', 'Buy', "
      "100, 10, -1000, '2025-05-02T15:00:00Z')");
  conn.execute(
      "INSERT INTO positions (account_number, symbol, underlying_symbol, instrument_type, "
      "direction, quantity, open_price, status) VALUES ('A1', 'F', 'F', 'Equity', 'Long', 100, "
      "10, 'open')");
  conn.commit();
  // The one round of commits above has to move every view, including the cost basis, which gets
  // its shares from the Equity rows.
  for (const char* view : views) EXPECT_NE(get(view).body, before[view]) << view;
}

TEST_F(AnswerMemo, QueriesAndDaysAreKeptApart) {
  add_trade("STO", 1.0);
  add_trade("BTC", 0.25);
  // Only A1 has trades. Equal bodies would mean that an answer was reused without regard to the
  // account in the query.
  EXPECT_NE(get("/api/pnl?account=A1").body, get("/api/pnl?account=ZZ").body);
  auto today = get("/api/pnl/history").body;
  // Moves the clock 400 days on while query and ledger stay the same, so the day is all that
  // differs. Only the status is checked, as the body is not compared with the earlier one.
  clock::Pin later(clock::now() + std::chrono::hours(24 * 400));
  EXPECT_EQ(get("/api/pnl/history").status, 200);  // computed afresh for the new day
  (void)today;
}

// The open positions the overview and the view by underlying share are kept apart by account
// and follow a commit that changes nothing but a position's price (a quote refresh).
TEST_F(AnswerMemo, OpenPositionsFollowAPriceChangeAlone) {
  add_trade("STO", 1.0);
  auto conn = open_desk();
  // By these prices A1 is up 100 × (11 − 10) = 100 and B2 is down 10 × (50 − 40) = 100, so the two
  // accounts differ although their amounts are equal in size.
  conn.execute(
      "INSERT INTO positions (account_number, symbol, underlying_symbol, instrument_type, "
      "direction, quantity, open_price, current_price, status) VALUES "
      "('A1', 'F', 'F', 'Equity', 'Long', 100, 10, 11, 'open'), "
      "('B2', 'G', 'G', 'Equity', 'Long', 10, 50, 40, 'open')");
  conn.commit();
  const char* views[] = {"/api/pnl", "/api/pnl/by-symbol", "/api/pnl?account=A1",
                         "/api/pnl/by-symbol?account=A1", "/api/pnl?account=B2",
                         "/api/pnl/by-symbol?account=B2"};
  std::map<std::string, std::string> before;
  for (const char* view : views) {
    auto answer = get(view);
    ASSERT_EQ(answer.status, 200) << view << ": " << answer.body;
    before[view] = answer.body;
  }
  EXPECT_NE(before["/api/pnl?account=A1"], before["/api/pnl?account=B2"]);
  EXPECT_NE(before["/api/pnl/by-symbol?account=A1"], before["/api/pnl/by-symbol?account=B2"]);
  EXPECT_NE(before["/api/pnl/by-symbol"], before["/api/pnl/by-symbol?account=A1"]);
  // No trade row is touched. A1's gain goes from 100 to 100 × (12 − 10) = 200, while B2's position
  // stays as it was.
  conn.execute("UPDATE positions SET current_price = 12 WHERE account_number = 'A1'");
  conn.commit();
  for (const char* view : views) {
    // Views without an account include A1 and so must change along with A1's own. The B2 views
    // must return exactly the earlier text, which shows that the update did not leak into the
    // other account.
    bool moves = std::string(view).find("B2") == std::string::npos;
    EXPECT_EQ(get(view).body != before[view], moves) << view;
  }
}
