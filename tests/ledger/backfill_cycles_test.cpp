/*
 * Checks that completed wheel cycles are rebuilt from a broker's past assignments and call-aways.
 * Each test loads hand-made transactions into a paper broker and, where premium matters, fills
 * into the trades table, and only then runs the backfill. The outcome is read from the returned
 * counts and details, the captured console text, the stored cycles and the logged event. Further
 * tests cover a second run, the pairing rule, missing share prices and a failure halfway through.
 */
#include "sidecar/Team/backfill_cycles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sidecar/Team/lifecycle.h"
#include "tests/ledger/paper_account.h"

using namespace tamsel;
using namespace tamsel::test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// A put assigned at 40 and the shares called away at 45, with the share rows the broker sends.
json assignment(const std::string& id, const std::string& root, const std::string& date,
                double price, double shares = 100) {
  // The date serves as both the day of the event and the option's expiry, and the price as both
  // the strike and the price of the shares. The option row counts contracts, so 100 shares make 1.
  std::string when = date + "T21:00:00.000Z";
  return json::array(
      {paper::option_event(id, paper::occ(root, date, 'P', price), "Assignment", shares / 100,
                           when),
       paper::share_leg(id + "-eq", root, "Buy to Open", "Buy to Open", shares, price, when)});
}
// Mirrors the assignment with a call and a sale of the shares. The option row comes first and the
// share row second, an order that the test without share prices relies on when it edits element 1.
json call_away(const std::string& id, const std::string& root, const std::string& date,
               double price, double shares = 100) {
  std::string when = date + "T21:00:00.000Z";
  return json::array(
      {paper::option_event(id, paper::occ(root, date, 'C', price), "Assignment", shares / 100,
                           when),
       paper::share_leg(id + "-eq", root, "Sell to Close", "Sell to Close", shares, price, when)});
}

class BackfillTest : public LedgerTest {
 protected:
  // Rows are appended in the order given and never sorted, so a test can list events out of time
  // order on purpose.
  void history(std::initializer_list<json> groups) {
    for (const auto& group : groups) {
      for (const auto& row : group) broker.transactions.push_back(row);
    }
  }
  // The total value is stored as 0, so the premium has to come from price x quantity x 100: a sale
  // at 1.50 counts as 150. The symbol is made up from the underlying, action and time and is no
  // real option symbol; the instrument type alone marks the row as an option.
  void trade(const std::string& underlying, const std::string& instrument_type,
             const std::string& action, double quantity, double price, const std::string& when) {
    exec(
        "INSERT INTO trades (account_number, symbol, underlying_symbol, instrument_type, action, "
        "quantity, fill_price, total_value, executed_at) VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?)",
        {kAccount, underlying + "-" + action + "-" + when, underlying, instrument_type, action,
         quantity, price, when});
  }
  backfill_cycles::BackfillResult backfill() {
    ::testing::internal::CaptureStdout();
    // The capture must be ended on both paths. GoogleTest allows one stdout capture at a time, and
    // the failure test calls this again after an exception.
    try {
      auto result = backfill_cycles::run_backfill(broker, kAccount);
      printed = ::testing::internal::GetCapturedStdout();
      return result;
    } catch (...) {
      printed = ::testing::internal::GetCapturedStdout();
      throw;
    }
  }

  PaperAccount broker;
  std::string printed;
};

TEST_F(BackfillTest, AssignmentCoveredCallsAndCallAwayMakeOneCompletedCycle) {
  history({assignment("1", "KO", "2025-03-21", 40), call_away("2", "KO", "2025-05-16", 45)});
  // Net premium from the assignment day to the call-away day, by hand:
  // +150 +120 -30 +80 = 320. The put sold before the assignment, the shares, another
  // underlying, a long put's profit and a call sold after the call-away do not count.
  trade("KO", "Equity Option", "STO", 1, 0.95, "2025-03-03T15:00:00Z");
  // Sold at 15:00, before the 21:00 assignment of the same day, and still counted: the start of
  // the window is a date, not a moment.
  trade("KO", "Equity Option", "STO", 1, 1.50, "2025-03-21T15:00:00Z");
  // Written with a numeric offset instead of Z, and it has to count all the same.
  trade("KO", "Equity Option", "STO", 1, 1.20, "2025-04-14T15:00:00+00:00");
  trade("KO", "Equity Option", "BTC", 1, 0.30, "2025-04-20T15:00:00Z");
  trade("KO", "Equity Option", "STO", 1, 0.80, "2025-05-16T14:00:00Z");
  trade("KO", "Equity", "BTO", 100, 40, "2025-03-21T21:00:00Z");
  trade("PEP", "Equity Option", "STO", 1, 2.00, "2025-04-01T15:00:00Z");
  trade("KO", "Equity Option", "STO", 1, 0.70, "2025-05-19T15:00:00Z");
  // Opening and closing a long put or call leaves the total alone. Counting this pair would add
  // -50 + 175 = 125.
  trade("KO", "Equity Option", "BTO", 1, 0.50, "2025-04-02T15:00:00Z");
  trade("KO", "Equity Option", "STC", 1, 1.75, "2025-04-08T15:00:00Z");

  auto r = backfill();

  EXPECT_EQ(r.created, 1);
  EXPECT_EQ(r.skipped, 0);
  auto cycles = rows("SELECT * FROM wheel_cycles");
  ASSERT_EQ(cycles.size(), 1u);
  const auto& c = cycles[0];
  EXPECT_EQ(c["account_number"].as_text(), kAccount);
  EXPECT_EQ(c["underlying_symbol"].as_text(), "KO");
  EXPECT_EQ(c["status"].as_text(), "completed");
  EXPECT_EQ(c["phase"].as_text(), "covered_call");
  // The completed cycle keeps the share count it was built on; it does not drop to 0 when the
  // shares are called away.
  EXPECT_EQ(c["shares_held"].as_int(), 100);
  EXPECT_DOUBLE_EQ(c["assignment_strike"].as_double(), 40.0);
  EXPECT_DOUBLE_EQ(c["total_premium_collected"].as_double(), 320.0);
  EXPECT_DOUBLE_EQ(c["effective_cost_basis"].as_double(), 36.8);  // 40 - 320 / 100
  EXPECT_EQ(c["started_at"].as_text(), "2025-03-21");
  EXPECT_EQ(c["completed_at"].as_text(), "2025-05-16");
  EXPECT_EQ(c["completion_reason"].as_text(), "called_away");
  // The equity gain is (45 - 40) x 100 = 500, and with the premium of 320 the total return is 820.
  // The comparison is on text, so key order, spacing and the trailing ".0" all matter.
  EXPECT_EQ(c["notes"].as_text(),
            R"({"call_strike": 45.0, "assignment_strike": 40.0, "equity_gain": 500.0, )"
            R"("total_premium": 320.0, "total_return": 820.0})");

  // The same line must appear in the returned details, in the console output and in the event's
  // detail. It ends with the database id, so it can only be put together after the row has been
  // read back.
  const std::string created =
      "CREATED  KO       2025-03-21 \xE2\x86\x92 2025-05-16 | assigned @$40.00, called @$45.00 | "
      "premium=$+320.00 equity=$+500.00 | total return=$+820.00 [id=" +
      c["id"].as_text() + "]";
  EXPECT_THAT(r.details, ElementsAre(created));
  EXPECT_EQ(printed,
            "Fetching Receive/Deliver history for 5WX01 since 2025-01-01...\n"
            "Found 2 lifecycle events. Pairing cycles...\n"
            "Found 1 completed cycle pairs to evaluate.\n"
            "\n"
            "  " +
                created +
                "\n"
                "\n"
                "Backfill complete: 1 cycles created, 0 skipped.\n");
  // The paper broker records the start date of each request, which shows that the date in the
  // printed line is the one really asked for.
  EXPECT_EQ(broker.starts.at(0), "2025-01-01");
  EXPECT_THAT(events("Backfill"),
              ElementsAre("Historical backfill: 1 completed cycles created, 0 skipped"));
  EXPECT_EQ(json::parse(*detail_of(events("Backfill")[0])), json::array({created}));
}

// The pair is found again in the broker's history, but the stored cycle blocks a second insert, so
// it is counted as skipped and the table still has one row.
TEST_F(BackfillTest, RunningAgainReportsThePairAsExisting) {
  history({assignment("1", "KO", "2025-03-21", 40), call_away("2", "KO", "2025-05-16", 45)});
  backfill();
  auto again = backfill();
  EXPECT_EQ(again.created, 0);
  EXPECT_EQ(again.skipped, 1);
  EXPECT_THAT(again.details, ElementsAre("SKIP KO 2025-03-21\xE2\x86\x92"
                                         "2025-05-16: already exists"));
  EXPECT_EQ(count("SELECT count(*) FROM wheel_cycles"), 1);
}

TEST_F(BackfillTest, PairsTheLatestAssignmentWithTheNextCallAway) {
  // For KO, the call-away of June takes the April assignment at 42, the latest before it, and the
  // March one at 40 yields no cycle. For PEP, the March assignment pairs with May, and the June
  // one has no later call-away.
  history({call_away("0", "KO", "2025-02-14", 38),  // nothing assigned before it
           call_away("3", "KO", "2025-06-20", 47),  // listed first, happens last
           assignment("1", "KO", "2025-03-21", 40), assignment("2", "KO", "2025-04-17", 42),
           call_away("4", "PEP", "2025-05-16", 160), assignment("5", "PEP", "2025-03-21", 150),
           assignment("6", "PEP", "2025-06-06", 155)});  // a wheel still running

  auto r = backfill();

  EXPECT_EQ(r.created, 2);
  auto cycles = rows(
      "SELECT underlying_symbol, started_at, completed_at, assignment_strike "
      "FROM wheel_cycles ORDER BY id");
  ASSERT_EQ(cycles.size(), 2u);
  // KO is stored first although its cycle ends a month after PEP's, so the insert order does not
  // follow the completion date.
  EXPECT_EQ(cycles[0]["underlying_symbol"].as_text(), "KO");
  EXPECT_EQ(cycles[0]["started_at"].as_text(), "2025-04-17");
  EXPECT_EQ(cycles[0]["completed_at"].as_text(), "2025-06-20");
  EXPECT_DOUBLE_EQ(cycles[0]["assignment_strike"].as_double(), 42.0);
  EXPECT_EQ(cycles[1]["underlying_symbol"].as_text(), "PEP");
  EXPECT_EQ(cycles[1]["started_at"].as_text(), "2025-03-21");
  EXPECT_EQ(cycles[1]["completed_at"].as_text(), "2025-05-16");
}

TEST_F(BackfillTest, PairWithoutSharePricesIsSkipped) {
  json exercise = call_away("2", "KO", "2025-05-16", 45);
  // Only the share row loses its value; the option symbol still holds the strike of 45. The pair
  // is skipped all the same, so the strikes are taken from the share rows.
  exercise[1]["value"] = "0.0";
  history({assignment("1", "KO", "2025-03-21", 40), exercise});
  auto r = backfill();
  EXPECT_EQ(r.created, 0);
  EXPECT_THAT(r.details, ElementsAre("SKIP KO 2025-03-21\xE2\x86\x92"
                                     "2025-05-16: could not "
                                     "determine strikes"));
}

TEST_F(BackfillTest, FailureStoresNoCycleOfTheRun) {
  history({assignment("1", "KO", "2025-03-21", 40), call_away("2", "KO", "2025-05-16", 45),
           assignment("3", "PEP", "2025-03-21", 150), call_away("4", "PEP", "2025-05-16", 160)});
  // The trigger rejects PEP alone, so the KO cycle could be stored by itself. A count of 0
  // afterwards means the run is kept or dropped as a whole.
  exec(
      "CREATE TRIGGER boom BEFORE INSERT ON wheel_cycles WHEN NEW.underlying_symbol = 'PEP' "
      "BEGIN SELECT RAISE(ABORT, 'disk full'); END");

  EXPECT_THROW(backfill(), sql::Error);
  EXPECT_EQ(count("SELECT count(*) FROM wheel_cycles"), 0);

  exec("DROP TRIGGER boom");
  // Both cycles are created now. Had KO survived the failed run, it would be skipped as existing
  // and the count would be 1.
  EXPECT_EQ(backfill().created, 2);
}

}  // namespace
