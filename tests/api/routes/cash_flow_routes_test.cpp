/*
 * Seeds a ledger database with accounts, cash rows, snapshots and trades, then calls the
 * cash-flow, calendar, underlyings, earnings and dividends routes and compares their JSON with
 * figures worked out by hand. A test opens the desk, inserts its rows, commits, and only then
 * sends requests. Several expectations depend on the fixture's current date, 2025-06-02, which
 * decides open-ended ranges and what counts as upcoming. The last test checks the routes against a
 * second calculation made in the test itself, from pseudo-random trades.
 */
#include "common/clock.h"
#include "sidecar/api/state.h"
#include "tests/fakes/ledger_rows.h"
#include "tests/fakes/analytics_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <map>
#include <random>

using namespace tamsel;
using nlohmann::json;
using test::add_trade;
using test::kAccount;

namespace {

// The label repeats the number, as no test here looks at it. The flag and the broker matter: they
// decide which reason the summary gives instead of a return, so the defaults describe an account
// that can have one.
void add_account(sql::Db& desk, const std::string& number, int user_created = 0,
                 const std::string& broker = "tastytrade") {
  desk.execute(
      "INSERT INTO accounts (account_number, label, is_user_created, broker) VALUES (?, ?, ?, ?)",
      {number, number, user_created, broker});
}

// The sign of the amount carries the direction, negative for money leaving. The transaction type
// is fixed because the tests vary only the category, and the row ids follow the order of the
// calls.
void add_cash(sql::Db& desk, const std::string& date, const std::string& category, double amount,
              const std::string& account = kAccount) {
  desk.execute(
      "INSERT INTO cash_transactions (account_number, transaction_type, category, amount, "
      "transaction_date, description) VALUES (?, 'Money Movement', ?, ?, ?, 'x')",
      {account, category, amount, date});
}

// Takes a full timestamp, unlike the cash rows, which carry a bare date; the routes must therefore
// match a moment in the evening against a period given in whole days.
void add_snapshot(sql::Db& desk, const std::string& at, double nlv) {
  desk.execute(
      "INSERT INTO account_snapshots (account_number, snapshot_at, net_liquidating_value) "
      "VALUES (?, ?, ?)",
      {kAccount, at, nlv});
}

// Has no leading "?" or "&", so the caller supplies the separator.
std::string acct() { return std::string("account=") + kAccount; }

}  // namespace

class CashFlowRoutes : public test::AnalyticsTest {
 protected:
};

// The numbers follow from 15600 - 10000 - 5000 = 600 of organic gain. The deposit of the 16th is
// present for 15 of the 30 days and weighs 5000 * 0.5 = 2500, so the capital is 12500 and the
// return 600 / 12500 = 4.8%.
TEST_F(CashFlowRoutes, SummaryWithModifiedDietzReturn) {
  auto desk = open_desk();
  add_account(desk, kAccount);
  // Two snapshots lie on or before the start, and the later one must win although it was taken at
  // 21:00 on the start day itself. The 99999 lies one day past the end and would spoil the ending
  // value if the upper bound slipped.
  add_snapshot(desk, "2024-12-31 21:00:00", 9000);
  add_snapshot(desk, "2025-01-01 21:00:00", 10000);
  add_snapshot(desk, "2025-01-31 21:00:00", 15600);
  add_snapshot(desk, "2025-02-01 21:00:00", 99999);
  add_cash(desk, "2025-01-16", "deposit", 5000);
  // These four rows add up to the organic net: 12.5 + 3 - 1 - 2 = 12.5. None of them may enter the
  // contributions, which stay at the 5000 deposited.
  add_cash(desk, "2025-01-10", "dividend", 12.5);
  add_cash(desk, "2025-01-11", "interest", 3);
  add_cash(desk, "2025-01-12", "interest", -1);
  add_cash(desk, "2025-01-13", "fee", -2);
  add_cash(desk, "2025-02-13", "deposit", 777);  // outside the period
  desk.commit();

  auto s = ok("/api/cash-flow/summary?" + acct() + "&from_date=2025-01-01&to_date=2025-01-31");
  EXPECT_EQ(s["reason"], "ok");
  EXPECT_EQ(s["row_count"], 5);
  EXPECT_EQ(s["totals"]["deposits"], 5000.0);
  EXPECT_EQ(s["totals"]["interest_earned"], 3.0);
  EXPECT_EQ(s["totals"]["interest_paid"], -1.0);
  EXPECT_EQ(s["totals"]["net_external"], 5000.0);
  EXPECT_EQ(s["totals"]["net_organic"], 12.5);
  // Comparing dumps is stricter than comparing json values: 600 and 600.0 are equal as json but
  // print differently. The order of the keys written here does not matter, since json objects keep
  // their keys sorted.
  EXPECT_EQ(s["true_return"].dump(),
            json({{"starting_nlv", 10000.0}, {"ending_nlv", 15600.0},
                  {"net_contributions", 5000.0}, {"organic_pnl", 600.0},
                  {"weighted_capital", 12500.0}, {"organic_return_pct", 4.8},
                  {"method", "modified_dietz"}})
                .dump());

  // A period of one day has no length by which to weigh the deposit, so the percentage is null and
  // the method names the cause.
  auto same_day = ok("/api/cash-flow/summary?" + acct() + "&from_date=2025-01-16&to_date=2025-01-16");
  EXPECT_EQ(same_day["true_return"]["method"], "single_day_period");
  EXPECT_TRUE(same_day["true_return"]["organic_return_pct"].is_null());

  // Without dates: from the earliest row to today.
  auto open_ended = ok("/api/cash-flow/summary?" + acct());
  EXPECT_EQ(open_ended["from_date"], "2025-01-10");
  EXPECT_EQ(open_ended["to_date"], "2025-06-02");
  // One more than before, because the February deposit now lies inside the range.
  EXPECT_EQ(open_ended["row_count"], 6);
}

// Withdrawals and transfers count as contributions, income does not; without a snapshot on
// or before the start the starting value is 0 and the method says so.
TEST_F(CashFlowRoutes, SummaryContributionsAndMissingStartingValue) {
  auto desk = open_desk();
  add_account(desk, kAccount);
  add_snapshot(desk, "2025-01-31 21:00:00", 6300);
  // A deposit on the first day has the full weight: 8000 * 30/30. The two outflows of the 16th
  // weigh half, -2000 * 15/30 = -1000, which gives 7000. The gain is 6300 - 0 - 6000 = 300, and
  // 300 / 7000 rounds to 4.29%.
  add_cash(desk, "2025-01-01", "deposit", 8000);
  add_cash(desk, "2025-01-16", "withdrawal", -1000);
  add_cash(desk, "2025-01-16", "transfer", -1000);
  add_cash(desk, "2025-01-20", "dividend", 40);
  desk.commit();

  auto s = ok("/api/cash-flow/summary?" + acct() + "&from_date=2025-01-01&to_date=2025-01-31");
  EXPECT_EQ(s["reason"], "ok");
  EXPECT_EQ(s["true_return"].dump(),
            json({{"starting_nlv", 0.0}, {"ending_nlv", 6300.0}, {"net_contributions", 6000.0},
                  {"organic_pnl", 300.0}, {"weighted_capital", 7000.0},
                  {"organic_return_pct", 4.29}, {"method", "incomplete_starting_nlv"}})
                .dump());
}

// With no account named, the answer keeps its whole shape with zero totals, so a client need not
// handle a different object. The given start date is echoed and the absent end stays null instead
// of becoming today.
TEST_F(CashFlowRoutes, SummaryReasons) {
  auto desk = open_desk();
  add_account(desk, kAccount);
  add_account(desk, "MANUAL1", 1);
  add_account(desk, "ALP1", 0, "Alpaca");
  add_cash(desk, "2025-01-16", "deposit", 5000, "ALP1");
  desk.commit();

  auto none = ok("/api/cash-flow/summary?from_date=2025-01-01");
  EXPECT_EQ(none.dump(), json({{"account", nullptr}, {"from_date", "2025-01-01"},
                               {"to_date", nullptr},
                               {"totals", {{"deposits", 0.0}, {"withdrawals", 0.0},
                                           {"transfers_in", 0.0}, {"transfers_out", 0.0},
                                           {"dividends", 0.0}, {"interest_earned", 0.0},
                                           {"interest_paid", 0.0}, {"fees", 0.0},
                                           {"adjustments", 0.0}, {"other", 0.0},
                                           {"net_external", 0.0}, {"net_organic", 0.0}}},
                               {"true_return", nullptr}, {"row_count", 0},
                               {"reason", "no_account"}})
                             .dump());
  // Each account fails for one cause only: the first has the user-created flag but the default
  // broker, the second another broker, the third no row at all, and the last exists but has no
  // cash rows.
  const std::pair<std::string, std::string> cases[] = {
      {"MANUAL1", "manual_portfolio"}, {"ALP1", "non_tastytrade"}, {"NOPE", "no_account"},
      {kAccount, "no_data"}};
  for (const auto& [account, reason] : cases) {
    auto s = ok("/api/cash-flow/summary?account=" + account);
    EXPECT_EQ(s["reason"], reason) << account;
    EXPECT_TRUE(s["true_return"].is_null()) << account;
  }
  // Only the return is withheld for another broker; the totals are still summed from its rows.
  EXPECT_EQ(ok("/api/cash-flow/summary?account=ALP1")["totals"]["deposits"], 5000.0);
  // The text has the right shape but names a day that does not exist, so a check of the pattern
  // alone would let it through.
  expect_400("/api/cash-flow/summary?to_date=2025-02-30",
             "Invalid date for 'to_date': expected YYYY-MM-DD");
}

// Transfers and interest are split by sign into two fields each. January gives 1000 - 300 - 50 =
// 650 external and 3 - 1 = 2 organic; February has no rows and gets no entry, so March follows
// directly.
TEST_F(CashFlowRoutes, MonthlyBreakdown) {
  auto desk = open_desk();
  add_account(desk, kAccount);
  add_cash(desk, "2025-01-05", "transfer", 1000);
  add_cash(desk, "2025-01-06", "transfer", -300);
  add_cash(desk, "2025-01-07", "withdrawal", -50);
  add_cash(desk, "2025-01-08", "interest", 3);
  add_cash(desk, "2025-01-09", "interest", -1);
  add_cash(desk, "2025-03-01", "odd_kind", 7);
  add_cash(desk, "2025-03-02", "adjustment", 1.25);
  desk.commit();

  auto months = ok("/api/cash-flow/monthly?" + acct());
  ASSERT_EQ(months.size(), 2u) << months.dump();
  EXPECT_EQ(months[0]["month"], "2025-01");
  EXPECT_EQ(months[0]["transfers_in"], 1000.0);
  EXPECT_EQ(months[0]["transfers_out"], -300.0);
  EXPECT_EQ(months[0]["withdrawals"], -50.0);
  EXPECT_EQ(months[0]["net_external"], 650.0);
  EXPECT_EQ(months[0]["interest_earned"], 3.0);
  EXPECT_EQ(months[0]["interest_paid"], -1.0);
  EXPECT_EQ(months[0]["net_organic"], 2.0);
  EXPECT_EQ(months[1]["month"], "2025-03");
  // An unknown category is reported under "other" but left out of the organic net, which holds
  // only the adjustment of 1.25.
  EXPECT_EQ(months[1]["other"], 7.0);
  EXPECT_EQ(months[1]["net_organic"], 1.25);
  EXPECT_EQ(ok("/api/cash-flow/monthly?" + acct() + "&from_date=2025-02-01").size(), 1u);
  EXPECT_EQ(ok("/api/cash-flow/monthly").dump(), "[]");
}

// Rows come newest date first, and the ids 1 to 3 follow the inserts, so the expected order is 3,
// 2, 1.
TEST_F(CashFlowRoutes, TransactionsPagedAndChecked) {
  auto desk = open_desk();
  add_account(desk, kAccount);
  add_cash(desk, "2025-01-05", "deposit", 1000);
  add_cash(desk, "2025-01-05", "fee", -1);
  add_cash(desk, "2025-02-05", "deposit", 500);
  desk.commit();

  auto all = ok("/api/cash-flow/transactions?" + acct());
  EXPECT_EQ(all["total"], 3);
  ASSERT_EQ(all["transactions"].size(), 3u);
  EXPECT_EQ(all["transactions"][0]["transaction_date"], "2025-02-05");
  EXPECT_EQ(all["transactions"][1]["id"], 2);  // same day: highest id first
  // The total counts the rows that pass the filter before paging. Of the two deposits the February
  // one comes first, so skipping one leaves the January deposit of 1000.
  auto page = ok("/api/cash-flow/transactions?" + acct() + "&category=deposit&limit=1&offset=1");
  EXPECT_EQ(page["total"], 2);
  ASSERT_EQ(page["transactions"].size(), 1u);
  EXPECT_EQ(page["transactions"][0]["amount"], 1000.0);
  EXPECT_EQ(ok("/api/cash-flow/transactions").dump(), R"({"total":0,"transactions":[]})");
  // Both bounds are included; without them nothing is defaulted.
  const std::pair<std::string, int> ranges[] = {
      {"&from_date=2025-01-06", 1}, {"&to_date=2025-01-05", 2},
      {"&from_date=2025-01-05&to_date=2025-01-05", 2}, {"&from_date=2025-02-06", 0}};
  for (const auto& [range, total] : ranges) {
    auto r = ok("/api/cash-flow/transactions?" + acct() + range);
    EXPECT_EQ(r["total"], total) << range;
    EXPECT_EQ(r["transactions"].size(), static_cast<std::size_t>(total)) << range;
  }

  // None of these requests names an account, which would otherwise give an empty list; the
  // parameters are checked even so.
  expect_400("/api/cash-flow/transactions?limit=0", "limit must be between 1 and 5000");
  expect_400("/api/cash-flow/transactions?limit=5001", "limit must be between 1 and 5000");
  expect_400("/api/cash-flow/transactions?offset=-1", "offset must be >= 0");
  expect_400("/api/cash-flow/transactions?category=bonus", "Invalid category: 'bonus'");
}

// Two puts sold for 298 after commission bring 149 each. Buying one back for 51 realises 149 - 51
// = 98 on the 10th, and the expired one keeps its whole 149 on the 21st. The share purchase that
// day raises the trade count but realises nothing, as does the opening sale on the 3rd.
TEST_F(CashFlowRoutes, CalendarShowsRealisedAndFillsPerDay) {
  auto desk = open_desk();
  const std::string put = "XYZ   250321P00050000";
  add_trade(desk, {.action = "STO", .symbol = put, .quantity = 2, .fill_price = 1.5,
                   .executed_at = "2025-03-03T15:00:00Z", .total_value = 298, .commission = -2});
  add_trade(desk, {.action = "BTC", .symbol = put, .quantity = 1, .fill_price = 0.5,
                   .executed_at = "2025-03-10T15:00:00Z", .total_value = -51, .commission = -1});
  add_trade(desk, {.action = "Expiration", .symbol = put, .quantity = 1,
                   .executed_at = "2025-03-21T21:00:00Z"});
  add_trade(desk, {.action = "Buy", .symbol = "ABC", .quantity = 10, .fill_price = 5,
                   .executed_at = "2025-03-21T15:00:00Z", .total_value = -50,
                   .instrument_type = "Equity"});
  desk.commit();

  auto days = ok("/api/calendar");
  EXPECT_EQ(days.dump(),
            json::array({{{"date", "2025-03-03"}, {"pnl", 0.0}, {"trade_count", 1}},
                         {{"date", "2025-03-10"}, {"pnl", 98.0}, {"trade_count", 1}},
                         {{"date", "2025-03-21"}, {"pnl", 149.0}, {"trade_count", 2}}})
                .dump());
  // The lower-case query must find the upper-case symbol, which traded on one day only.
  EXPECT_EQ(ok("/api/calendar?underlying=abc").size(), 1u);
  auto cat = api::db_cat();
  // A book with nothing in it must give no days at all, not the unfiltered calendar. Books are
  // written through a different handle from the trades, so they need a commit of their own.
  cat.execute("INSERT INTO books (id, account, name) VALUES (1, ?, 'Empty')", {kAccount});
  cat.commit();
  EXPECT_EQ(ok("/api/calendar?book_id=1").dump(), "[]");
  expect_400("/api/calendar?underlying=A%3BB", "Invalid underlying: 'A;B'");
}

TEST_F(CashFlowRoutes, UnderlyingsEarningsAndDividends) {
  auto desk = open_desk();
  add_trade(desk, {.action = "Buy", .symbol = "ZZZ", .instrument_type = "Equity"});
  add_trade(desk, {.action = "Buy", .symbol = "AAA", .instrument_type = "Equity"});
  add_trade(desk, {.action = "Buy", .symbol = "AAA", .instrument_type = "Equity"});
  add_trade(desk, {.action = "Buy", .symbol = "OTH", .instrument_type = "Equity",
                   .account = "OTHER"});
  // One date lies after today, one on it and one before. Today still counts as upcoming, and the
  // insert order differs from the date order, so finding A first also shows the sorting.
  desk.execute(
      "INSERT INTO earnings_calendar (symbol, earnings_date, time_of_day, confirmed) VALUES "
      "('B', '2025-07-01', 'AMC', 1), ('A', '2025-06-02', NULL, 0), ('C', '2025-05-01', 'BMO', 0)");
  desk.execute(
      "INSERT INTO dividend_calendar (symbol, ex_date) VALUES ('D', '2025-06-01'), "
      "('E', '2025-06-03')");
  desk.commit();

  // AAA was traded twice but appears once, the names are sorted, and the other account's symbol
  // shows up only when no account is given.
  EXPECT_EQ(ok("/api/underlyings?" + acct()).dump(), R"(["AAA","ZZZ"])");
  EXPECT_EQ(ok("/api/underlyings").size(), 3u);
  auto upcoming = ok("/api/earnings");
  ASSERT_EQ(upcoming.size(), 2u);
  EXPECT_EQ(upcoming[0].dump(),
            json({{"symbol", "A"}, {"earnings_date", "2025-06-02"}, {"time_of_day", nullptr},
                  {"confirmed", 0}})
                .dump());
  EXPECT_EQ(ok("/api/earnings?all=true").size(), 3u);
  EXPECT_EQ(ok("/api/dividends"), json::parse(R"([{"symbol":"E","ex_date":"2025-06-03"}])"));
  EXPECT_EQ(ok("/api/dividends?all=1").size(), 2u);
}

// A few hundred trades with partial closes over several option symbols and share lots: the
// realised totals of the summary and of the calendar must equal a FIFO computed here, apart.
TEST_F(CashFlowRoutes, LargerLedgerMatchesAnIndependentFifo) {
  // The seed is fixed and the raw output of mt19937 is laid down by the C++ standard, so the same
  // trades arise on every run and a failure can be repeated.
  std::mt19937 rng(20250301);
  const std::string roots[] = {"AAA", "BBB", "CCC"};
  struct Lot {
    double price, qty;
    bool short_side;
  };
  // One queue per symbol with the oldest lot at the front. The lots in a queue are on one side,
  // all long or all short, so the front lot speaks for the rest.
  std::map<std::string, std::deque<Lot>> lots;
  std::map<std::string, double> by_day;
  double expected = 0;
  auto desk = open_desk();
  for (int i = 0; i < 360; ++i) {
    const std::string& root = roots[static_cast<std::size_t>(i) % 3];
    bool option = rng() % 3 != 0;
    std::string symbol = option ? root + "   2507" + std::to_string(10 + rng() % 2) + "P00040000"
                                : root;
    // The factor applies to the random part only: options get 1 to 4 contracts, shares 1, 26, 51
    // or 76.
    int qty = 1 + static_cast<int>(rng() % 4) * (option ? 1 : 25);
    double price = (option ? 0.5 : 30.0) + static_cast<double>(rng() % 100) / 20.0;
    // Twelve trades a day spread the 360 over the 1st to the 30th. The minute i % 60 never wraps
    // within a day, since 12 divides 60, so the timestamps rise with i and the routes see the
    // trades in the order used here.
    int day = 1 + i / 12;
    std::string at = "2025-03-" + std::string(day < 10 ? "0" : "") + std::to_string(day) +
                     "T15:" + std::string(i % 60 < 10 ? "0" : "") + std::to_string(i % 60) + ":00Z";
    bool opens = rng() % 2 == 0;
    std::string action = option ? (opens ? "STO" : (rng() % 4 == 0 ? "Expiration" : "BTC"))
                                : (opens ? "Buy" : "Sell");
    if (action == "Expiration") price = 0;
    // This total carries neither a sign nor the factor of 100 per contract that the expected
    // option results below apply.
    add_trade(desk, {.action = action, .symbol = symbol, .quantity = static_cast<double>(qty),
                     .fill_price = price, .executed_at = at, .total_value = price * qty,
                     .instrument_type = option ? "Equity Option" : "Equity",
                     .underlying = root});
    auto& queue = lots[symbol];
    // Shares sold beyond those held are short until bought back; options only short.
    bool buy = action == "Buy";
    // A share trade opens a lot when nothing is held or the front lot is on the same side;
    // otherwise it closes. A purchase against a short front lot, for example, buys it back.
    bool opens_lot = action == "STO" || (!option && (queue.empty() || queue.front().short_side != buy));
    if (opens_lot) {
      queue.push_back({price, static_cast<double>(qty), !buy});
      continue;
    }
    double left = qty;
    // One close may use up several lots: closing 4 against lots of 3 and 2 takes the 3, then 1 of
    // the next, and leaves 1 in front. An option close that finds no lot realises nothing.
    while (left > 0 && !queue.empty()) {
      double m = std::min(left, queue.front().qty);
      // Long shares earn the sale price less the cost, short shares the reverse. A bought-back
      // option earns the difference times 100, an expired one its whole premium.
      double r = !option ? (queue.front().short_side ? queue.front().price - price
                                                     : price - queue.front().price) * m
                 : action == "BTC" ? (queue.front().price - price) * m * 100
                                   : queue.front().price * m * 100;
      expected += r;
      by_day[at.substr(0, 10)] += r;
      queue.front().qty -= m;
      left -= m;
      // The exact comparison with zero works because the quantities are whole numbers, which
      // doubles hold and subtract without rounding.
      if (queue.front().qty == 0) queue.pop_front();
    }
    // The rest of a share trade turns the position round: selling 51 against 26 held leaves 25
    // short at this price.
    if (!option && left > 0) queue.push_back({price, left, !buy});
  }
  desk.commit();

  EXPECT_NEAR(ok("/api/summary")["net_realized"].get<double>(), expected, 0.006);
  auto days = ok("/api/calendar");
  double total = 0;
  for (const auto& d : days) {
    // Days on which lots were only opened are in the calendar but not in the map, so zero is
    // expected for them.
    auto it = by_day.find(d["date"].get<std::string>());
    double want = it == by_day.end() ? 0.0 : it->second;
    EXPECT_NEAR(d["pnl"].get<double>(), want, 0.006) << d["date"];
    total += d["pnl"].get<double>();
  }
  // The loop visits only the days returned, so a missing day would show up here and nowhere else.
  // The tolerance grows with the number of days because each may add its own rounding.
  EXPECT_NEAR(total, expected, 0.01 * static_cast<double>(days.size()));
  EXPECT_GT(std::fabs(expected), 100.0);  // the ledger does realise something
}
