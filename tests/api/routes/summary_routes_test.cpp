/*
 * Tests the JSON that the summary, cycles, metrics and audit routes return, from database rows
 * through to the response. A test typically writes rows through the desk handle, and books through
 * the separate db_cat() handle, commits, then requests a URL and compares fields with figures
 * worked out by hand. Rows have to be committed before the request that is meant to count them.
 * The expected day counts fit a current date of 2025-06-02, so moving a date in a row means
 * redoing the counts that depend on it.
 */
#include "common/clock.h"
#include "sidecar/api/quotes/quote_cache.h"
#include "sidecar/api/state.h"
#include "tests/fakes/ledger_rows.h"
#include "tests/fakes/analytics_fixture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace tamsel;
using nlohmann::json;
using test::add_position;
using test::add_trade;
using test::kAccount;

namespace {

// OCC option symbol: the root padded to six characters, expiry as YYMMDD, P or C, then the strike
// times 1000 in eight digits. This one is a put expiring 2025-06-20 with strike 50, and the
// padding is part of the text that trades and positions are matched on.
const std::string kPut = "XYZ   250620P00050000";
// Strike 55, same expiry. The C sorts before the P of kPut, which fixes the order of the two in
// lists sorted by symbol.
const std::string kCall = "XYZ   250620C00055000";

// Inserts one XYZ wheel cycle for kAccount and returns its row id, which tests use as
// wheel_cycle_id on a position or in a URL. Active cycles pass std::nullopt for completed. The
// strike comes before shares_held here, and both are doubles, so a swapped pair still compiles.
std::int64_t add_cycle(sql::Db& desk, const std::string& status, const std::string& phase,
                       double strike, double shares_held, double premium,
                       const std::string& started, const std::optional<std::string>& completed,
                       const std::optional<std::string>& notes = std::nullopt) {
  // The columns take shares_held before assignment_strike, the reverse of the parameter order, so
  // the bound values below follow the SQL and not the signature.
  desk.execute(
      "INSERT INTO wheel_cycles (account_number, underlying_symbol, status, phase, shares_held, "
      "assignment_strike, total_premium_collected, started_at, completed_at, notes) "
      "VALUES (?, 'XYZ', ?, ?, ?, ?, ?, ?, ?, ?)",
      {kAccount, status, phase, shares_held, strike, premium, started, completed, notes});
  return desk.last_insert_rowid();
}

// Stores one Greeks snapshot for a position. Gamma, theta, vega and the option price are fixed, so
// tests can expect a theta of -0.05 per share and a mid of 1.23. The NULL dte leaves a route to
// work out the days from the expiry, unless a test updates the row.
void add_greeks(sql::Db& desk, std::int64_t position, double delta,
                const std::string& at = "2025-06-01 16:00:00", double underlying = 52.0) {
  desk.execute(
      "INSERT INTO greeks_history (position_id, snapshot_at, delta, gamma, theta, vega, "
      "underlying_price, option_price, dte) VALUES (?, ?, ?, 0.01, -0.05, 0.1, ?, 1.234, NULL)",
      {position, at, delta, underlying});
}

}  // namespace

// Adds nothing to AnalyticsTest; it gives these tests their own suite name. GoogleTest builds a
// new fixture object for each test.
class SummaryRoutes : public test::AnalyticsTest {
 protected:
};

// Checks the account-wide summary on one small desk: newest balances, cash and profit totals, put
// obligation, summed Greeks and upcoming earnings.
TEST_F(SummaryRoutes, HeadlineFigures) {
  auto desk = open_desk();
  // The two snapshots differ in cash and buying power, so the response shows which one was used.
  // The later one is expected: 6000 and 9000.
  desk.execute(
      "INSERT INTO account_snapshots (account_number, snapshot_at, net_liquidating_value, "
      "cash_balance, buying_power) VALUES (?, '2025-06-01 10:00:00', 20000.004, 5000, 8000), "
      "(?, '2025-06-02 10:00:00', 20000, 6000, 9000)",
      {kAccount, kAccount});
  // Two short puts of 3 contracts at delta -0.30: +180 portfolio delta.
  for (int i = 0; i < 2; ++i) {
    // No direction is passed, yet the put counts as short in the figures below, so the fixture's
    // default side matters here. Each position gains (2.0 - 1.0) x 3 x 100 = 300.
    auto id = add_position(desk, {.symbol = kPut, .quantity = 3, .open_price = 2.0,
                                  .current_price = 1.0});
    add_greeks(desk, id, -0.9, "2025-05-30 16:00:00");  // older snapshot is ignored
    add_greeks(desk, id, -0.30, i == 0 ? "2025-06-01 16:00:00" : "2025-06-01 17:00:00");
  }
  // Six contracts, matching the two stored positions of three. This sale is still open, so its
  // 1200 counts in the net proceeds but not in the realized figure.
  add_trade(desk, {.action = "STO", .symbol = kPut, .quantity = 6, .fill_price = 2.0,
                   .executed_at = "2025-05-01T15:00:00Z", .total_value = 1200});
  // The ABC put is sold and then expires, so its whole premium of 100 is realized. It has trades
  // but no stored position, which keeps ABC out of the held underlyings.
  add_trade(desk, {.action = "STO", .symbol = "ABC   250516P00020000", .quantity = 1,
                   .fill_price = 1.0, .executed_at = "2025-04-01T15:00:00Z",
                   .total_value = 100});
  add_trade(desk, {.action = "Expiration", .symbol = "ABC   250516P00020000", .quantity = 1,
                   .executed_at = "2025-05-16T21:00:00Z"});
  // One row for each edge of the window: today, tomorrow, far ahead, a symbol that is not held,
  // and yesterday.
  desk.execute(
      "INSERT INTO earnings_calendar (symbol, earnings_date, time_of_day) VALUES "
      "('XYZ', '2025-06-02', 'AMC'), ('XYZ', '2025-06-03', 'BMO'), ('XYZ', '2025-08-31', NULL), "
      "('ABC', '2025-06-05', 'BMO'), ('XYZ', '2025-06-01', 'BMO')");
  desk.commit();

  auto s = ok("/api/summary?earnings_days=0");
  EXPECT_EQ(s["nlv"], 20000.0);
  EXPECT_EQ(s["cash"], 6000.0);
  EXPECT_EQ(s["buying_power"], 9000.0);
  EXPECT_EQ(s["snapshot_at"], "2025-06-02 10:00:00");
  // 1200 from the open XYZ sale plus 100 from the expired ABC put.
  EXPECT_EQ(s["net_proceeds"], 1300.0);
  EXPECT_EQ(s["net_realized"], 100.0);
  EXPECT_EQ(s["unrealized"], 600.0);
  // Realized 100 plus unrealized 600.
  EXPECT_EQ(s["combined_pnl"], 700.0);
  // The obligation is strike x contracts x 100 less the premium received: 15000 - 600 = 14400 for
  // each position, 28800 for both.
  EXPECT_EQ(s["csp_notional"], 2.0 * (50 * 3 * 100 - 2.0 * 3 * 100));
  // 28800 / 20000 x 100. The result may exceed 100, so it is not capped there.
  EXPECT_EQ(s["capital_utilization_pct"], 144.0);
  // A short position flips the sign: -1 x 3 x 100 x -0.30 = +90 for each put. Using the older -0.9
  // snapshots would give 540 instead.
  EXPECT_NEAR(s["greeks"]["delta"].get<double>(), 180.0, 1e-9);
  // The two positions have different newest snapshots, 16:00 and 17:00; the later of them is
  // reported for the whole sum.
  EXPECT_EQ(s["greeks"]["snapshot_at"], "2025-06-01 17:00:00");
  // earnings_days 0 counts as 1: today and tomorrow, held underlyings only.
  EXPECT_EQ(s["earnings_alerts"].dump(),
            json::array({{{"symbol", "XYZ"}, {"earnings_date", "2025-06-02"},
                          {"time_of_day", "AMC"}},
                         {{"symbol", "XYZ"}, {"earnings_date", "2025-06-03"},
                          {"time_of_day", "BMO"}}})
                .dump());
  // The wide window adds the XYZ date of 2025-08-31, whose time_of_day is NULL. Yesterday's row
  // and the ABC row stay out, so widening the window neither reaches back nor admits symbols that
  // are not held.
  EXPECT_EQ(ok("/api/summary?earnings_days=500")["earnings_alerts"].size(), 3u);
}

// Checks that shares add one delta each, signed by side, and that option deltas are added on top
// of them.
TEST_F(SummaryRoutes, PortfolioDeltaCountsSharesBySide) {
  auto desk = open_desk();
  // 1,100 long shares, 200 short, and one short put of 2 contracts at delta -0.30 (+60).
  add_position(desk, {.symbol = "XYZ", .direction = "Long", .quantity = 1100, .open_price = 50,
                      .instrument_type = "Equity"});
  add_position(desk, {.symbol = "ABC", .direction = "Short", .quantity = 200, .open_price = 20,
                      .instrument_type = "Equity"});
  // A closed position must not count: with these 500 shares the delta would be 1400 and not 900.
  add_position(desk, {.symbol = "OLD", .direction = "Long", .quantity = 500, .open_price = 9,
                      .status = "closed", .instrument_type = "Equity"});
  desk.commit();
  // Requested before any option exists, so that the sum rests on the shares alone: 1100 - 200 =
  // 900, without any Greeks snapshot.
  auto shares_only = ok("/api/summary")["greeks"];
  EXPECT_EQ(shares_only["delta"], 900.0);
  EXPECT_TRUE(shares_only["theta"].is_null());  // shares have no other Greek

  auto put = add_position(desk, {.symbol = kPut, .quantity = 2, .open_price = 2.0});
  add_greeks(desk, put, -0.30);
  desk.commit();
  auto g = ok("/api/summary")["greeks"];
  EXPECT_NEAR(g["delta"].get<double>(), 960.0, 1e-9);
  // Being short turns the negative theta into income: -2 x 100 x -0.05 = +10. The shares leave
  // this sum unchanged, so their missing theta does not make the total null.
  EXPECT_NEAR(g["theta"].get<double>(), -2 * 100 * -0.05, 1e-9);
}

// Separates two kinds of nothing: a desk without any rows, and a book without trades on a desk
// that has some.
TEST_F(SummaryRoutes, EmptyDeskAndEmptyBook) {
  // Requested before any row is written. Balances come back as 0, while the snapshot time and the
  // delta are null, so a client can tell an absent snapshot from a real zero time or exposure.
  auto s = ok("/api/summary");
  EXPECT_EQ(s["nlv"], 0.0);
  EXPECT_TRUE(s["snapshot_at"].is_null());
  EXPECT_TRUE(s["greeks"]["delta"].is_null());
  // With a net liquidating value of 0 the percentage must come out as 0 and not as a division by
  // zero.
  EXPECT_EQ(s["capital_utilization_pct"], 0.0);

  auto desk = open_desk();
  add_trade(desk, {.action = "STO", .symbol = kPut, .fill_price = 2.0, .total_value = 200});
  desk.commit();
  // Books live behind their own handle, which needs its own commit; committing the desk does not
  // cover them.
  auto cat = api::db_cat();
  cat.execute("INSERT INTO books (id, account, name) VALUES (1, ?, 'Wheel')", {kAccount});
  cat.commit();
  EXPECT_EQ(ok("/api/summary")["net_proceeds"], 200.0);
  // No trade is linked to book 1, so the filter yields 0. A value of 200 here would mean that an
  // empty book was treated as no filter at all.
  EXPECT_EQ(ok("/api/summary?book_id=1")["net_proceeds"], 0.0);
}

// Checks the derived fields of an active cycle, including a phase that comes from the open option
// and not from the stored column.
TEST_F(SummaryRoutes, ActiveCycleWithAnOpenCallIsCoveredCall) {
  auto desk = open_desk();
  // Stored with phase "put" on purpose; the open call linked below must turn it into
  // "covered_call" in the response.
  auto cycle = add_cycle(desk, "active", "put", 50, 100, 300, "2025-05-03 10:00:00", std::nullopt);
  auto call = add_position(desk, {.symbol = kCall, .quantity = 1, .open_price = 1.5,
                                  .wheel_cycle_id = cycle});
  // The delta has more digits than the response gives, so the expected 0.312 also pins rounding to
  // three places.
  add_greeks(desk, call, 0.31234);
  // A second cycle with an unreadable start date, no shares and no option. It must still be
  // listed, with null for what cannot be worked out, and must not make the request fail.
  add_cycle(desk, "active", "put", 0, 0, 0, "garbled", std::nullopt);
  desk.commit();

  auto c = ok("/api/cycles");
  ASSERT_EQ(c["active"].size(), 2u) << c.dump();
  const auto& row = c["active"][0];
  EXPECT_EQ(row["phase"], "covered_call");
  // From 2025-05-03 to 2025-06-02.
  EXPECT_EQ(row["days_held"], 30);
  EXPECT_EQ(row["current_price"], 52.0);  // the snapshot's underlying price (no Tradier)
  // (52 - 50) x 100 shares, the strike being the cost of the assigned shares.
  EXPECT_EQ(row["unrealized_equity_gain"], 200.0);
  // The equity gain of 200 plus the 300 of premium collected.
  EXPECT_EQ(row["pnl_to_date"], 500.0);
  EXPECT_EQ(row["ann_return_est"], 121.7);  // 500 / 5000 * 365 / 30 * 100
  // Comparing the dumped text also catches extra or missing keys and tells 1 from 1.0, which == on
  // json values does not. The dte of 18 is counted from today to 2025-06-20, because the snapshot
  // has none, and the option price 1.234 is rounded to 1.23.
  EXPECT_EQ(row["open_cc"].dump(),
            json({{"strike", 55.0}, {"expiry", "2025-06-20"}, {"option_type", "C"},
                  {"dte", 18}, {"delta", 0.312}, {"mid", 1.23}, {"quantity", 1}})
                .dump());
  const auto& bare = c["active"][1];
  EXPECT_TRUE(bare["days_held"].is_null());
  EXPECT_TRUE(bare["open_cc"].is_null());
  EXPECT_TRUE(bare["ann_return_est"].is_null());
  // Without an open option the stored phase is returned unchanged.
  EXPECT_EQ(bare["phase"], "put");
}

// Checks that put premium earned before an assignment goes to the right completed cycle. The
// windows join up: the first opens at the earliest put trade, the next at the date the previous
// cycle completed.
TEST_F(SummaryRoutes, CompletedCyclesWithTheirPreAssignmentWindow) {
  auto desk = open_desk();
  // Puts sold before the first cycle began count as its pre-assignment premium.
  add_trade(desk, {.action = "STO", .symbol = kPut, .fill_price = 1.0,
                   .executed_at = "2025-01-02T15:00:00Z", .total_value = 100});
  add_trade(desk, {.action = "STO", .symbol = kPut, .fill_price = 0.5,
                   .executed_at = "2025-01-09T15:00:00Z", .total_value = 50});
  // The notes column carries the cycle's results as JSON text. The 710.004 is there to show
  // rounding to cents.
  add_cycle(desk, "completed", "covered_call", 50, 100, 210, "2025-01-10 10:00:00",
            "2025-03-01 10:00:00",
            R"({"call_strike": 55, "equity_gain": 500, "total_return": 710.004})");
  // Falls between the end of the first cycle and the start of the second, so it belongs to the
  // second one alone.
  add_trade(desk, {.action = "STO", .symbol = kPut, .fill_price = 0.7,
                   .executed_at = "2025-03-05T15:00:00Z", .total_value = 70});
  // Notes that are not JSON must not fail the request; the equity gain then counts as 0.
  add_cycle(desk, "completed", "covered_call", 48, 100, 90, "2025-03-10 10:00:00",
            "2025-04-09 10:00:00", "not json");
  desk.commit();

  auto list = ok("/api/cycles")["completed"];
  ASSERT_EQ(list.size(), 2u);
  // Completed cycles come newest first, the reverse of the insertion order.
  const auto& later = list[0];
  EXPECT_EQ(later["completed_at"], "2025-04-09 10:00:00");
  EXPECT_EQ(later["equity_gain"], 0.0);
  EXPECT_EQ(later["total_premium"], 90.0);
  EXPECT_EQ(later["days"], 30);
  EXPECT_EQ(later["pre_assignment_premium"], 70.0);  // from 2025-03-01 up to 2025-03-10
  // Pre-assignment 70 plus the cycle's own 90, with no equity gain to add.
  EXPECT_EQ(later["strategy_return"], 160.0);
  // Counted from the window start of 2025-03-01, not from the first put in it: from the sale on
  // 2025-03-05 it would be 35 days.
  EXPECT_EQ(later["strategy_days"], 39);
  const auto& first = list[1];
  EXPECT_EQ(first["call_strike"], 55.0);
  EXPECT_EQ(first["total_return"], 710.0);
  EXPECT_EQ(first["total_premium"], 210.0);
  // Both January puts, 100 + 50. The March put came after this cycle began and is left out.
  EXPECT_EQ(first["pre_assignment_premium"], 150.0);
  // 150 + 210 + 500: the window's premium, the cycle's premium and the equity gain from the notes.
  EXPECT_EQ(first["strategy_return"], 860.0);
  EXPECT_EQ(first["strategy_days"], 58);  // 2025-01-02 .. 2025-03-01
  EXPECT_EQ(first["ann_return"], 108.2);  // 860 / 5000 * 365 / 58 * 100
}

// Checks the date window that picks the trades of one cycle, and the two error answers.
TEST_F(SummaryRoutes, TradesOfOneCycle) {
  auto desk = open_desk();
  add_trade(desk, {.action = "STO", .symbol = kPut, .fill_price = 1.0,
                   .executed_at = "2025-01-02T15:00:00Z", .total_value = 100});
  add_cycle(desk, "completed", "covered_call", 50, 100, 0, "2025-01-10 10:00:00",
            "2025-03-01 10:00:00");
  // Filled at 15:00 on the day the cycle completed at 10:00. It counts in the first cycle because
  // the end is compared by date; comparing full timestamps would drop it.
  add_trade(desk, {.action = "STO", .symbol = kCall, .fill_price = 1.0,
                   .executed_at = "2025-03-01T15:00:00Z", .total_value = 100});
  add_trade(desk, {.action = "Buy", .symbol = "XYZ", .quantity = 100, .fill_price = 50,
                   .executed_at = "2025-05-01T15:00:00Z", .total_value = 5000,
                   .instrument_type = "Equity"});
  // The active cycle has no end date, so its window stays open and takes in the share purchase in
  // May.
  auto active = add_cycle(desk, "active", "put", 50, 100, 0, "2025-04-01 10:00:00", std::nullopt);
  desk.commit();

  // The cycle inserted first is expected to have id 1, which relies on the table being empty when
  // the test starts.
  auto first = ok("/api/cycles/1/trades");
  EXPECT_EQ(first["window_start"], "2025-01-02");
  EXPECT_EQ(first["cycle_id"], 1);
  EXPECT_EQ(first["trades"].size(), 2u);  // both ends included
  auto second = ok("/api/cycles/" + std::to_string(active) + "/trades");
  // Starts at the previous cycle's completion date and not at this cycle's own start of
  // 2025-04-01.
  EXPECT_EQ(second["window_start"], "2025-03-01");
  // The call sold on 2025-03-01 appears here as well as in the first cycle, since the boundary day
  // belongs to both windows. The purchase is the second trade.
  ASSERT_EQ(second["trades"].size(), 2u);
  EXPECT_EQ(second["trades"][1]["instrument_type"], "Equity");
  expect_400("/api/cycles/0/trades", "'cycle_id' must be a positive integer");
  // A well-formed id with no cycle behind it gives 404, unlike the 400 for an id that is out of
  // range.
  auto missing = get("/api/cycles/99/trades");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.json()["detail"], "Cycle not found");
}

// Checks how trades of one option symbol are grouped into a finished cycle, and which totals
// follow the date filter.
TEST_F(SummaryRoutes, MetricsCountClosedOptionPositions) {
  auto desk = open_desk();
  // Expired put: one winning cycle.
  add_trade(desk, {.action = "STO", .symbol = kPut, .fill_price = 1.0,
                   .executed_at = "2025-03-03T15:00:00Z", .total_value = 100});
  add_trade(desk, {.action = "Expiration", .symbol = kPut, .executed_at = "2025-03-21T21:00:00Z"});
  // Call sold and bought back at a loss: a losing cycle.
  add_trade(desk, {.action = "STO", .symbol = kCall, .quantity = 2, .fill_price = 1.0,
                   .executed_at = "2025-04-01T15:00:00Z", .total_value = 200});
  add_trade(desk, {.action = "BTC", .symbol = kCall, .quantity = 2, .fill_price = 1.5,
                   .executed_at = "2025-04-11T15:00:00Z", .total_value = -300});
  // Still open: not a cycle, but in the premium totals.
  add_trade(desk, {.action = "STO", .symbol = "XYZ   250718P00045000", .fill_price = 0.8,
                   .executed_at = "2025-05-01T15:00:00Z", .total_value = 80});
  desk.commit();

  // The put earns 100 over 18 days; the call loses 200 - 300 = -100 over 10 days. The averages and
  // totals below come from these two.
  auto m = ok("/api/metrics");
  EXPECT_EQ(m["total_cycles"], 2);
  EXPECT_EQ(m["wins"], 1);
  EXPECT_EQ(m["losses"], 1);
  EXPECT_EQ(m["win_rate"], 50.0);
  EXPECT_EQ(m["avg_return"], 0.0);
  // (18 + 10) / 2 days.
  EXPECT_EQ(m["avg_duration"], 14.0);
  EXPECT_EQ(m["total_return"], 0.0);
  // Sales only: 100 + 200 + 80, with the put that is still open included.
  EXPECT_EQ(m["total_premium_collected"], 380.0);
  // The same 380 less the 300 paid to buy the calls back.
  EXPECT_EQ(m["net_option_pnl"], 80.0);
  EXPECT_EQ(m["best_cycle"]["symbol"], kPut);
  EXPECT_EQ(m["best_cycle"]["days"], 18);
  EXPECT_EQ(m["best_cycle"]["completed_at"], "2025-03-21");
  EXPECT_EQ(m["worst_cycle"]["symbol"], kCall);
  EXPECT_EQ(m["worst_cycle"]["total_return"], -100.0);
  // The list (written as text) holds the same objects, by symbol.
  ASSERT_EQ(m["cycle_returns"].size(), 2u);
  // The call is listed first because C sorts before P, not because it did worse.
  EXPECT_EQ(m["cycle_returns"][0], m["worst_cycle"]);
  EXPECT_EQ(m["cycle_returns"][1], m["best_cycle"]);
  EXPECT_EQ(m["cycle_returns"][1]["win"], true);

  // The filter goes by completion date: the call closed on 2025-04-11 stays, the put that expired
  // on 2025-03-21 goes.
  auto late = ok("/api/metrics?from_date=2025-04-01");
  EXPECT_EQ(late["total_cycles"], 1);
  EXPECT_EQ(late["total_premium_collected"], 380.0);  // not limited by the dates
  // The end date is inclusive: the put expired at 21:00 on that very day and still counts.
  EXPECT_EQ(ok("/api/metrics?to_date=2025-03-21")["total_cycles"], 1);

  auto cat = api::db_cat();
  cat.execute("INSERT INTO books (id, account, name) VALUES (1, ?, 'Empty')", {kAccount});
  cat.commit();
  // A book without trades gives a normal answer with zero cycles and a null best cycle, not an
  // error.
  auto empty = ok("/api/metrics?book_id=1");
  EXPECT_EQ(empty["total_cycles"], 0);
  EXPECT_TRUE(empty["best_cycle"].is_null());
  expect_400("/api/metrics?from_date=x", "Invalid date for 'from_date': expected YYYY-MM-DD");
}

// Pins which trades make up the pre-assignment premium, using data where each wrong choice would
// give a different sum.
TEST_F(SummaryRoutes, PutPremiumIsTheWheelsShortPremium) {
  // Before the cycle: a put sold and bought back, and a long put bought as a hedge. The Put
  // Prem column counts what the wheel took in, as the cycle's own premium does: the hedge is
  // no premium, and the fees stay out of both.
  const std::string hedge = "XYZ   250620P00040000";
  auto desk = open_desk();
  // The gross is 1.2 x 100 = 120, while total_value is 118.7 after costs. The gap shows which of
  // the two the route adds up.
  add_trade(desk, {.action = "STO", .symbol = kPut, .fill_price = 1.2,
                   .executed_at = "2025-01-02T15:00:00Z", .total_value = 118.7,
                   .commission = -1, .fees = -0.3});
  add_trade(desk, {.action = "BTC", .symbol = kPut, .fill_price = 0.2,
                   .executed_at = "2025-01-05T15:00:00Z", .total_value = -21.3,
                   .commission = -1, .fees = -0.3});
  // Counting this long put would lower the sum by 300 and make it negative.
  add_trade(desk, {.action = "BTO", .symbol = hedge, .fill_price = 3.0,
                   .executed_at = "2025-01-06T15:00:00Z", .total_value = -301.3,
                   .commission = -1, .fees = -0.3});
  add_trade(desk, {.action = "STO", .symbol = kPut, .fill_price = 0.8,
                   .executed_at = "2025-01-09T15:00:00Z", .total_value = 78.7,
                   .commission = -1, .fees = -0.3});
  // Another account's put is not this wheel's.
  add_trade(desk, {.action = "STO", .symbol = kPut, .fill_price = 5.0,
                   .executed_at = "2025-01-03T15:00:00Z", .total_value = 500,
                   .account = "5WX00002"});
  add_cycle(desk, "completed", "covered_call", 50, 100, 210, "2025-01-10 10:00:00",
            "2025-03-01 10:00:00", R"({"equity_gain": 500})");
  desk.commit();

  auto c = ok("/api/cycles")["completed"].at(0);
  // Summing total_value instead would give 118.7 - 21.3 + 78.7 = 176.1, and the other account's
  // put would add 500.
  EXPECT_EQ(c["pre_assignment_premium"], 180.0);  // 120 - 20 + 80
  EXPECT_EQ(c["strategy_return"], 890.0);          // 180 + 210 + 500
}

// Checks the cash effect of assignment rows, which depends on whether the row carries a settlement
// amount.
TEST_F(SummaryRoutes, AuditLedgerCashOfLifecycleRows) {
  // A cash-settled assignment pays its settlement and its one fee; a physical one only
  // its fee.
  const std::string spxw = "SPXW  250620P05000000";
  auto desk = open_desk();
  // The contract root SPXW differs from the underlying SPX, so the underlying is passed
  // explicitly; the audit request below asks for SPX.
  add_trade(desk, {.action = "STO", .symbol = spxw, .fill_price = 5.0,
                   .executed_at = "2025-06-02T15:00:00Z", .total_value = 500,
                   .underlying = "SPX"});
  add_trade(desk, {.action = "Assignment", .symbol = spxw, .fill_price = 12.0,
                   .executed_at = "2025-06-20T21:00:00Z", .total_value = -1200, .fees = -5,
                   .underlying = "SPX"});
  add_trade(desk, {.action = "STO", .symbol = kPut, .fill_price = 1.0,
                   .executed_at = "2025-06-02T15:00:00Z", .total_value = 100});
  // No fill price and no total value: the shares of a physical assignment would move in a row of
  // their own, so this one costs just its fee.
  add_trade(desk, {.action = "Assignment", .symbol = kPut, .executed_at = "2025-06-20T21:00:00Z",
                   .fees = -5});
  desk.commit();

  auto spx = ok("/api/audit?underlying=SPX")["ledger"];
  ASSERT_EQ(spx.size(), 2u);
  // -12.0 x 100 - 5. The fee is taken once, on top of the settlement.
  EXPECT_EQ(spx[1]["net_cash"], -1205.0);
  auto xyz = ok("/api/audit?underlying=XYZ")["ledger"];
  ASSERT_EQ(xyz.size(), 2u);
  EXPECT_EQ(xyz[1]["net_cash"], -5.0);
}

// Follows a partial close through the audit ledger, down to the fees of each matched lot, and
// checks the answers for an unknown, absent or malformed underlying.
TEST_F(SummaryRoutes, AuditLedgerExplainsEveryDollar) {
  auto desk = open_desk();
  // The commission of 2 is spread over two contracts, so 1.0 of it stays with each until that
  // contract is closed.
  add_trade(desk, {.action = "STO", .symbol = kPut, .quantity = 2, .fill_price = 1.5,
                   .executed_at = "2025-03-03T15:00:00Z", .total_value = 298, .commission = -2});
  // Closes one of the two contracts, which leaves a lot of one that still carries its own share of
  // the opening fee.
  add_trade(desk, {.action = "BTC", .symbol = kPut, .quantity = 1, .fill_price = 0.5,
                   .executed_at = "2025-03-10T15:00:00Z", .total_value = -51, .commission = -1});
  add_trade(desk, {.action = "Buy", .symbol = "XYZ", .quantity = 100, .fill_price = 50,
                   .executed_at = "2025-03-11T15:00:00Z", .total_value = -5000,
                   .instrument_type = "Equity"});
  desk.commit();

  // Given in lower case; the answer and the lookup use the upper-case form.
  auto a = ok("/api/audit?underlying=xyz");
  EXPECT_EQ(a["underlying"], "XYZ");
  EXPECT_TRUE(a["account"].is_null());
  EXPECT_EQ(a["summary"]["fill_count"], 3);
  EXPECT_EQ(a["summary"]["total_realized"], 98.0);  // 100 - 1 (open fee) - 1 (close fee)
  // Commissions are stored as negative amounts, -2 and -1, and reported as a positive total.
  EXPECT_EQ(a["summary"]["total_fees"], 3.0);
  EXPECT_EQ(a["summary"]["open_lots"].dump(),
            json::array({{{"type", "option"}, {"symbol", kPut}, {"qty", 1.0},
                          {"side", "short"}, {"open_price", 1.5}},
                         {{"type", "equity"}, {"symbol", "XYZ"}, {"qty", 100.0},
                          {"side", "long"}, {"open_price", 50.0}}})
                .dump());
  ASSERT_EQ(a["ledger"].size(), 3u);
  const auto& open = a["ledger"][0];
  EXPECT_EQ(open["seq"], 1);
  EXPECT_EQ(open["lot_event"], "OPEN");
  // 1.5 x 2 x 100, before the commission that net_cash takes off.
  EXPECT_EQ(open["gross"], 300.0);
  EXPECT_EQ(open["net_cash"], 298.0);
  EXPECT_EQ(open["multiplier"], 100);
  const auto& close = a["ledger"][1];
  EXPECT_EQ(close["lot_event"], "CLOSE");
  EXPECT_EQ(close["net_cash"], -51.0);
  // (1.5 - 0.5) x 100 - 1.0 - 1.0 = 98. The fees are amounts per contract in dollars and are not
  // multiplied by 100.
  EXPECT_EQ(close["lot_matches"].dump(),
            json::array({{{"open_price", 1.5}, {"open_fee_per", 1.0}, {"close_price", 0.5},
                          {"close_fee_per", 1.0}, {"matched_qty", 1.0}, {"realized", 98.0}}})
                .dump());
  EXPECT_EQ(close["running_realized"], 98.0);
  EXPECT_EQ(close["open_lots_after"].size(), 1u);
  // The remaining contract keeps its fee per unit; had the close used up the whole opening fee, a
  // later close would overstate its profit.
  EXPECT_EQ(close["open_lots_after"][0]["fee_per"], 1.0);
  EXPECT_EQ(a["ledger"][2]["net_cash"], -5000.0);

  // An underlying without trades is a valid question and gets an empty ledger, not a 404.
  auto none = ok("/api/audit?underlying=ABC");
  // The comparison is on text, so the totals have to be written as 0 here and not as 0.0.
  EXPECT_EQ(none.dump(), json({{"underlying", "ABC"}, {"account", nullptr},
                               {"summary", {{"fill_count", 0}, {"total_realized", 0},
                                            {"total_fees", 0}, {"open_lots", json::array()}}},
                               {"ledger", json::array()}})
                             .dump());
  expect_400("/api/audit", "underlying parameter required");
  expect_400("/api/audit?underlying=", "underlying parameter required");
  expect_400("/api/audit?underlying=BAD!", "Invalid underlying: 'BAD!'");
}

// Runs one sequence of fills through the ledger and checks the label, cash and realized profit of
// each row. Later rows depend on lots left by earlier ones, so inserting or reordering a fill
// changes what follows.
TEST_F(SummaryRoutes, AuditLedgerLabelsEveryKindOfFill) {
  const std::string assigned_call = "XYZ   250718C00055000";
  // A fill to store, with what the ledger row at the same index should show for it.
  struct Fill {
    test::TradeFields trade;
    const char* event;
    double net_cash;
    double realized;
  };
  // Builds a share fill. The fee is passed as a positive cost and stored negated, the way
  // commissions are stored in the other tests.
  auto share = [](const std::string& action, double qty, double price, double fee) {
    return test::TradeFields{.action = action, .symbol = "XYZ", .quantity = qty,
                           .fill_price = price, .commission = -fee,
                           .instrument_type = "Equity"};
  };
  // Read this as a story in order. Cash that no lot can match still counts in net_cash but
  // realizes nothing, and rows labelled NONE change neither cash nor lots.
  const std::vector<Fill> fills = {
      {{.action = "STO", .symbol = kPut, .fill_price = 1.0, .commission = -1}, "OPEN", 99, 0},
      // Keeps the premium less the opening fee; a second one finds no lot.
      {{.action = "Expiration", .symbol = kPut}, "EXPIRED", 0, 99},
      {{.action = "Expiration", .symbol = kPut}, "EXPIRED", 0, 0},
      {{.action = "BTC", .symbol = kCall, .fill_price = 0.5}, "CLOSE_UNMATCHED", -50, 0},
      {{.action = "BTO", .symbol = kCall, .fill_price = 0.5}, "OPEN", -50, 0},
      {{.action = "ACAT", .symbol = kCall, .fill_price = 0.7}, "NONE", 0, 0},
      {{.action = "STO", .symbol = assigned_call, .fill_price = 2.0}, "OPEN", 200, 0},
      // The premium less the assignment's own fee.
      {{.action = "Assignment", .symbol = assigned_call, .fees = 0.5}, "ASSIGNED", -0.5, 199.5},
      {share("Transfer", 100, 0, 0), "TRANSFER_IN", 0, 0},
      {share("Receive", 10, 0, 0), "NONE", 0, 0},
      {share("Assignment", 100, 50, 1), "ASSIGNED_IN", -5001, 0},
      // 100 from the transfer at 0, then 50 of the assigned lot: 5500 + 250 - 0.5 lot fee.
      {share("Sell", 150, 55, 0), "CLOSE", 8250, 5749.5},
      // The last 50 of the assigned lot; the other 10 are sold short.
      {share("Sell", 60, 55, 0), "CLOSE", 3300, 249.5},
  };
  auto desk = open_desk();
  int day = 1;
  // Copies each entry, because fills is const and the date has to be set. One day per fill makes
  // the ledger order equal the list order; there are 13, and the format would produce invalid
  // April dates past 30.
  for (auto f : fills) {
    f.trade.executed_at = fmt::format("2025-04-{:02d}T15:00:00Z", day++);
    add_trade(desk, f.trade);
  }
  desk.commit();

  auto a = ok("/api/audit?underlying=XYZ&account=" + std::string(kAccount));
  EXPECT_EQ(a["account"], kAccount);
  const auto& ledger = a["ledger"];
  ASSERT_EQ(ledger.size(), fills.size());
  // Rebuilt from the expected values rather than read from the ledger, so a wrong running total
  // cannot confirm itself.
  double running = 0;
  for (std::size_t i = 0; i < fills.size(); ++i) {
    SCOPED_TRACE(ledger[i].dump());
    EXPECT_EQ(ledger[i]["seq"], i + 1);
    EXPECT_EQ(ledger[i]["lot_event"], fills[i].event);
    // The option assignment stores its fee as +0.5, other tests store fees as negatives; both are
    // expected to lower the cash.
    EXPECT_DOUBLE_EQ(ledger[i]["net_cash"].get<double>(), fills[i].net_cash);
    EXPECT_DOUBLE_EQ(ledger[i]["realized_this"].get<double>(), fills[i].realized);
    running += fills[i].realized;
    EXPECT_DOUBLE_EQ(ledger[i]["running_realized"].get<double>(), running);
  }
  // The second expiration of the same put: the first one used up the lot.
  EXPECT_EQ(ledger[2]["lot_matches"].size(), 0u);
  // An assigned option closes at price 0, so its whole premium is kept; the result of the shares
  // is worked out in their own rows.
  EXPECT_EQ(ledger[7]["lot_matches"][0]["close_price"], 0.0);
  // The transferred shares become a lot with a cost of 0. It stands last because the long call's
  // lot comes before it.
  EXPECT_EQ(ledger[8]["open_lots_after"].back().dump(),
            json({{"type", "equity"}, {"symbol", "XYZ"}, {"qty", 100.0}, {"side", "long"},
                  {"open_price", 0.0}, {"fee_per", 0.0}})
                .dump());
  EXPECT_DOUBLE_EQ(a["summary"]["total_realized"].get<double>(), running);
  // 1 on the first sale, 0.5 on the option assignment and 1 on the share assignment.
  EXPECT_EQ(a["summary"]["total_fees"], 2.5);
  // The long call bought above and the ten shares sold short.
  EXPECT_EQ(a["summary"]["open_lots"].dump(),
            json::array({{{"type", "option"}, {"symbol", kCall}, {"qty", 1.0}, {"side", "long"},
                          {"open_price", 0.5}},
                         {{"type", "equity"}, {"symbol", "XYZ"}, {"qty", 10.0},
                          {"side", "short"}, {"open_price", 55.0}}})
                .dump());
}

// Checks how an active cycle joins its open options when there are several, and that each row
// takes price and dte from its own option.
TEST_F(SummaryRoutes, ActiveCycleRowsPerOpenOption) {
  auto desk = open_desk();
  // Stored as "covered_call" but holding only puts, the opposite mismatch to the earlier
  // covered-call test. It has no shares either, which makes the equity fields null.
  auto cycle = add_cycle(desk, "active", "covered_call", 50, 0, 120, "2025-05-23 10:00:00",
                         std::nullopt);
  // Two open puts of the cycle: one row each, both answered in phase "put". A closed option,
  // an option of another account and a share position are not joined.
  auto put = add_position(desk, {.symbol = kPut, .quantity = 2, .open_price = 1.2,
                                 .wheel_cycle_id = cycle});
  add_greeks(desk, put, -0.25);
  // Differs from the 18 days left until 2025-06-20, so the answer shows that a stored dte wins
  // over the computed one.
  desk.execute("UPDATE greeks_history SET dte = 11 WHERE position_id = ?", {put});
  add_position(desk, {.symbol = "XYZ   250718P00045000", .quantity = 1, .open_price = 0.8,
                      .wheel_cycle_id = cycle});
  add_position(desk, {.symbol = kCall, .quantity = 1, .open_price = 1.0, .status = "closed",
                      .wheel_cycle_id = cycle});
  // Linked to the cycle's id but owned by another account; the join has to compare the account
  // too, not the id alone.
  add_position(desk, {.symbol = kCall, .quantity = 1, .open_price = 1.0, .account = "5WX00002",
                      .wheel_cycle_id = cycle});
  add_position(desk, {.symbol = "XYZ", .direction = "Long", .quantity = 100,
                      .instrument_type = "Equity", .wheel_cycle_id = cycle});
  add_cycle(desk, "completed", "covered_call", 40, 100, 50, "2025-01-01 10:00:00",
            "2025-02-01 10:00:00");
  desk.commit();

  auto c = ok("/api/cycles");
  ASSERT_EQ(c["active"].size(), 2u) << c.dump();
  EXPECT_EQ(c["completed"].size(), 1u);
  for (const auto& row : c["active"]) {
    EXPECT_EQ(row["phase"], "put");
    EXPECT_EQ(row["days_held"], 10);
    EXPECT_TRUE(row["unrealized_equity_gain"].is_null());  // no shares held
    // Just the premium: without shares there is no equity gain to add, and the null gain does not
    // make this null.
    EXPECT_EQ(row["pnl_to_date"], 120.0);
    EXPECT_TRUE(row["ann_return_est"].is_null());  // no capital without shares
    EXPECT_EQ(row["open_cc"]["option_type"], "P");
  }
  EXPECT_EQ(c["active"][0]["open_cc"]["dte"], 11);  // the snapshot's own dte
  EXPECT_EQ(c["active"][0]["open_cc"]["quantity"], 2.0);
  EXPECT_EQ(c["active"][0]["current_price"], 52.0);
  EXPECT_EQ(c["active"][1]["open_cc"]["dte"], 46);  // days to 2025-07-18
  EXPECT_TRUE(c["active"][1]["open_cc"]["delta"].is_null());
  // This put has no snapshot, so its price is null although the other row of the same cycle knows
  // 52. Nothing is borrowed between rows.
  EXPECT_TRUE(c["active"][1]["current_price"].is_null());

  // The other account owns a position but no cycle, so both lists are empty.
  auto other = ok("/api/cycles?account=5WX00002");
  EXPECT_EQ(other["active"].size(), 0u);
  EXPECT_EQ(other["completed"].size(), 0u);
}

// Shows which summary figures a book filter narrows and which stay account-wide.
TEST_F(SummaryRoutes, BookNarrowsTradesAndPositionsButNotGreeksOrEarnings) {
  auto desk = open_desk();
  desk.execute(
      "INSERT INTO account_snapshots (account_number, snapshot_at, net_liquidating_value, "
      "cash_balance, buying_power) VALUES (?, '2025-06-02 10:00:00', 10000, 0, 0)",
      {kAccount});
  const std::string abc = "ABC   250620P00020000";
  // XYZ put in the book (primary), ABC put outside it.
  auto in_book = add_trade(desk, {.action = "STO", .symbol = kPut, .fill_price = 2.0,
                                  .executed_at = "2025-05-01T15:00:00Z", .total_value = 200});
  // Its total_value is +50 although a purchase costs money, so the action has to decide the
  // direction of the cash.
  auto member = add_trade(desk, {.action = "BTC", .symbol = kPut, .fill_price = 0.5,
                                 .executed_at = "2025-05-02T15:00:00Z", .total_value = 50});
  // This sale is in no book. The XYZ position must still resolve to book 1, so a trade without a
  // book does not block it.
  add_trade(desk, {.action = "STO", .symbol = kPut, .fill_price = 1.0,
                   .executed_at = "2025-05-03T15:00:00Z", .total_value = 100});
  add_trade(desk, {.action = "STO", .symbol = abc, .fill_price = 1.0,
                   .executed_at = "2025-05-01T15:00:00Z", .total_value = 100});
  add_position(desk, {.symbol = kPut, .quantity = 1, .open_price = 1.0, .current_price = 0.4});
  auto other = add_position(desk, {.symbol = abc, .quantity = 1, .open_price = 1.0,
                                   .current_price = 0.5});
  // Only the ABC put, outside the book, gets a snapshot, so any delta in the filtered answer must
  // come from there.
  add_greeks(desk, other, -0.2);
  desk.execute(
      "INSERT INTO earnings_calendar (symbol, earnings_date, time_of_day) VALUES "
      "('ABC', '2025-06-05', 'BMO')");
  desk.commit();
  auto cat = api::db_cat();
  cat.execute("INSERT INTO books (id, account, name) VALUES (1, ?, 'Wheel')", {kAccount});
  // The BTC is in the book but not as its primary: it does not count.
  cat.execute("INSERT INTO book_trades (book_id, trade_id, is_primary) VALUES (1, ?, 1), (1, ?, 0)",
              {in_book, member});
  cat.commit();

  auto s = ok("/api/summary?book_id=1");
  EXPECT_EQ(s["net_proceeds"], 200.0);
  // The purchase that would realize the profit is not a primary trade of the book, so the sale
  // still looks open.
  EXPECT_EQ(s["net_realized"], 0.0);
  // Only the XYZ position resolves to the book (its trades' one primary book).
  EXPECT_EQ(s["unrealized"], 60.0);
  EXPECT_EQ(s["combined_pnl"], 60.0);
  // 5000 - 100 = 4900 for the XYZ put alone, which against 10000 gives the 49.0 below.
  EXPECT_EQ(s["csp_notional"], 5000.0 - 100.0);
  EXPECT_EQ(s["capital_utilization_pct"], 49.0);
  // The ABC put's -1 x 100 x -0.2, present in spite of the filter.
  EXPECT_NEAR(s["greeks"]["delta"].get<double>(), 20.0, 1e-9);
  ASSERT_EQ(s["earnings_alerts"].size(), 1u);
  EXPECT_EQ(s["earnings_alerts"][0]["symbol"], "ABC");

  auto all = ok("/api/summary");
  // 200 - 50 + 100 + 100. Taking the stored +50 as it stands would give 450.
  EXPECT_EQ(all["net_proceeds"], 350.0);  // broker rows: BTC is a debit whatever its sign
  // (2.0 - 0.5) x 100 on the first sale; the later sale at 1.0 stays open.
  EXPECT_EQ(all["net_realized"], 150.0);
  // 60 from XYZ and (1.0 - 0.5) x 100 = 50 from ABC.
  EXPECT_EQ(all["unrealized"], 110.0);
  EXPECT_EQ(all["csp_notional"], 4900.0 + 1900.0);
}

// Positions are one per (symbol, account), listed by symbol and then account, also where
// symbols agree in their first characters; any text comes back as written.
TEST_F(SummaryRoutes, MetricsListsEachSymbolAndAccountInOrder) {
  // The odd symbol holds a quote, a backslash, a control character and a non-ASCII letter. The
  // first three must be escaped in JSON, so a response built as text fails to parse or changes the
  // symbol if one is missed.
  const std::string high = "ZZZ   250620P00020000", low = "ZZZ   250620P00010000",
                    odd = std::string("Q\"\\") + '\x01' + "\u00e9";
  auto desk = open_desk();
  // Stored out of order, with one symbol under two accounts: those are two cycles, not one of 60.
  const std::pair<std::string, std::string> positions[] = {
      {high, "A2"}, {high, "A1"}, {low, "A2"}, {odd, "A1"}};
  for (const auto& [symbol, account] : positions) {
    add_trade(desk, {.action = "STO", .symbol = symbol, .executed_at = "2025-04-01T15:00:00Z",
                     .total_value = 30, .account = account});
    add_trade(desk, {.action = "Expiration", .symbol = symbol,
                     .executed_at = "2025-04-03T15:00:00Z", .account = account});
  }
  desk.commit();

  auto m = ok("/api/metrics");
  ASSERT_EQ(m["total_cycles"], 4) << m.dump();
  std::vector<std::string> symbols;
  for (const auto& r : m["cycle_returns"]) symbols.push_back(r["symbol"]);
  EXPECT_EQ(symbols, (std::vector<std::string>{odd, low, high, high}));
  // All four cycles return 30, so the best one is decided by the order alone.
  EXPECT_EQ(m["best_cycle"]["symbol"], odd) << "ties go to the first in that order";
}

// Symbols and accounts alike beyond their first bytes still list in text order: a symbol
// that is the start of longer ones first, then each symbol's accounts in order.
TEST_F(SummaryRoutes, MetricsOrderLongSymbolsAndAccountsAlikeAtTheStart) {
  // The length matters: symbols that differ only after it cannot be ordered by a comparison of
  // their leading bytes.
  const std::string start = "LONGNAME_PREFIX_24_BYTES";  // 24 characters
  const std::string long_a = start + "A", long_b = start + "B";
  const std::string first = "ACCOUNT-NUMBER-01-A", second = "ACCOUNT-NUMBER-01-Z";
  struct Position {
    std::string symbol, account;
    double premium;  // tells the rows of one symbol apart
  };
  // Each premium is also that row's expected return, because the expirations bring no cash. That
  // identifies the account, which the test does not read from the response.
  const Position positions[] = {{long_b, "A1", 10},  {long_a, "A1", 20}, {start, second, 30},
                                {start, first, 40},  {start, "A1", 50},  {long_a, second, 60}};
  auto desk = open_desk();
  for (const auto& p : positions) {
    add_trade(desk, {.action = "STO", .symbol = p.symbol, .executed_at = "2025-04-01T15:00:00Z",
                     .total_value = p.premium, .account = p.account});
    add_trade(desk, {.action = "Expiration", .symbol = p.symbol,
                     .executed_at = "2025-04-03T15:00:00Z", .account = p.account});
  }
  desk.commit();

  auto m = ok("/api/metrics");
  std::vector<std::pair<std::string, double>> listed;
  for (const auto& r : m["cycle_returns"]) listed.emplace_back(r["symbol"], r["total_return"]);
  // "A1" comes before both long accounts because 1 sorts before C, and the two long ones differ
  // only in their last character.
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, double>>{
                        {start, 50}, {start, 40}, {start, 30}, {long_a, 20}, {long_a, 60},
                        {long_b, 10}}))
      << m.dump();
}

// A long list is written and sorted in two parts and merged: each row must still come whole,
// in list order, with its own figures, whichever part wrote it. The groups are stored in an
// order where list place `place` (of stored group i) puts one part wholly before the other, or
// the two parts alternating.
TEST_F(SummaryRoutes, MetricsLongListKeepsEveryRowInOrder) {
  // Must be even: with an odd number the alternating expression would give a place past the end
  // and leave the others uneven. It must also stay within the five digits of the symbol.
  constexpr int kGroups = 5000;
  const struct {
    const char* name;
    // SQL text and not a value, so it is pasted into the statement; a bound parameter could not
    // stand for an expression. In the alternating case group 1 gets place 2 and group 2501 gets
    // place 3.
    const char* place;  // the list place of stored group i; ?1 is kGroups
  } cases[] = {
      {"stored in reverse", "?1 - 1 - i"},
      {"halves alternating", "CASE WHEN i < ?1 / 2 THEN 2 * i ELSE 2 * (i - ?1 / 2) + 1 END"},
  };
  auto desk = open_desk();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database, so the groups of the previous one have to go, or the same
    // symbols would be counted twice.
    desk.execute("DELETE FROM trades");
    // The recursive part counts i from 0 to kGroups - 1. Each group then gets a sale and an
    // expiration. Padding the place to five digits makes text order equal numeric order, and the
    // premium of kGroups - place is at least 1, well above the threshold for a finished cycle.
    desk.execute(
        std::string("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < "
                    "?1 - 1), g(i, place) AS (SELECT i, ") +
            c.place +
            " FROM n) "
            "INSERT INTO trades (account_number, symbol, underlying_symbol, instrument_type, "
            "action, quantity, fill_price, total_value, executed_at) "
            "SELECT ?2, printf('S%05d 250620P00010000', place), 'S', 'Equity Option', 'STO', 1, "
            "0.1, ?1 - place, '2025-04-01T15:00:00Z' FROM g UNION ALL "
            "SELECT ?2, printf('S%05d 250620P00010000', place), 'S', 'Equity Option', "
            "'Expiration', 1, 0, 0, '2025-04-03T15:00:00Z' FROM g",
        {kGroups, test::kAccount});
    desk.commit();

    auto m = ok("/api/metrics");
    ASSERT_EQ(m["total_cycles"], kGroups);
    ASSERT_EQ(m["cycle_returns"].size(), static_cast<std::size_t>(kGroups));
    // Counts bad rows but prints only the first, so a shifted list does not produce thousands of
    // messages.
    int misplaced = 0;
    for (int k = 0; k < kGroups; ++k) {
      const auto& r = m["cycle_returns"][static_cast<std::size_t>(k)];
      // List place k holds symbol k with a return of kGroups - k.
      bool right = r["symbol"] == fmt::format("S{:05d} 250620P00010000", k) &&
                   r["total_return"] == static_cast<double>(kGroups - k) && r["days"] == 2 &&
                   r["completed_at"] == "2025-04-03";
      if (!right && misplaced++ == 0) ADD_FAILURE() << "place " << k << ": " << r.dump();
    }
    EXPECT_EQ(misplaced, 0);
    // Place 0 has the highest return, 5000, wherever its group was stored.
    EXPECT_EQ(m["best_cycle"]["symbol"], "S00000 250620P00010000");
  }
}

// Checks which groups of trades count as a finished cycle, how ties are settled, and that the
// premium totals follow looser rules than the cycles.
TEST_F(SummaryRoutes, MetricsGroupRulesAndTies) {
  const std::string a = "AAA   250620C00010000", b = "BBB   250620P00010000",
                    c = "CCC   250620C00010000", d = "DDD   250620P00010000",
                    e = "EEE   250620P00010000";
  auto desk = open_desk();
  // A long call bought and exercised (bought 1 = lifecycle 1), a loss of 50.
  add_trade(desk, {.action = "BTO", .symbol = a, .executed_at = "2025-03-01T15:00:00Z",
                   .total_value = -50});
  add_trade(desk, {.action = "Exercise", .symbol = a, .executed_at = "2025-03-05T15:00:00Z"});
  // A put moved in by ACAT and closed: the ACAT row is not part of the group, so bought 1
  // against sold 0 and no lifecycle: not a finished cycle.
  add_trade(desk, {.action = "ACAT", .symbol = b, .executed_at = "2025-03-01T15:00:00Z",
                   .total_value = 70});
  add_trade(desk, {.action = "BTC", .symbol = b, .executed_at = "2025-03-02T15:00:00Z",
                   .total_value = -20});
  // Two cycles of equal return: the first in symbol order is the best (and the worst).
  for (const auto& s : {c, d}) {
    add_trade(desk, {.action = "STO", .symbol = s, .executed_at = "2025-04-01T15:00:00Z",
                     .total_value = 30});
    add_trade(desk, {.action = "Deliver", .symbol = s, .executed_at = "2025-04-03T15:00:00Z"});
  }
  // Sold and bought back for what it brought: |net| not above 0.01, no cycle.
  add_trade(desk, {.action = "STO", .symbol = e, .executed_at = "2025-04-01T15:00:00Z",
                   .total_value = 40});
  add_trade(desk, {.action = "BTC", .symbol = e, .executed_at = "2025-04-02T15:00:00Z",
                   .total_value = -40.005});
  // A share sale counts in the premium totals only.
  add_trade(desk, {.action = "Sell", .symbol = "AAA", .quantity = 100, .fill_price = 10,
                   .executed_at = "2025-03-06T15:00:00Z", .total_value = 1000,
                   .instrument_type = "Equity"});
  desk.commit();

  auto m = ok("/api/metrics");
  ASSERT_EQ(m["total_cycles"], 3) << m.dump();
  std::vector<std::string> symbols;
  for (const auto& r : m["cycle_returns"]) symbols.push_back(r["symbol"]);
  EXPECT_EQ(symbols, (std::vector<std::string>{a, c, d}));
  EXPECT_EQ(m["cycle_returns"][0]["total_return"], -50.0);
  EXPECT_EQ(m["cycle_returns"][0]["days"], 4);
  // c and d both earn 30, and c comes first by symbol.
  EXPECT_EQ(m["best_cycle"]["symbol"], c);
  EXPECT_EQ(m["worst_cycle"]["symbol"], a);
  EXPECT_EQ(m["wins"], 2);
  EXPECT_EQ(m["win_rate"], 66.7);
  // (-50 + 30 + 30) / 3 rounded to cents.
  EXPECT_EQ(m["avg_return"], 3.33);
  // (4 + 2 + 2) / 3 = 2.67, rounded to one place.
  EXPECT_EQ(m["avg_duration"], 2.7);
  EXPECT_EQ(m["total_return"], 10.0);
  // Every trade counts in the totals, the ACAT row among the paid ones: 30 + 30 + 40 + 1000
  // in, 50 + 70 + 20 + 40.005 out.
  EXPECT_EQ(m["total_premium_collected"], 1100.0);
  // 1100 - 180.005 = 919.995, which is rounded to 920.0.
  EXPECT_EQ(m["net_option_pnl"], 920.0);

  // Leaves out the loss of a, so only the two equal cycles remain and the first is both best and
  // worst.
  auto tie = ok("/api/metrics?from_date=2025-04-01&to_date=2025-04-03");
  ASSERT_EQ(tie["total_cycles"], 2);
  EXPECT_EQ(tie["best_cycle"]["symbol"], c);
  EXPECT_EQ(tie["worst_cycle"]["symbol"], c);
  // c and d completed on 2025-04-03, one day too late, which leaves a.
  EXPECT_EQ(ok("/api/metrics?to_date=2025-04-02")["total_cycles"], 1);
}

// A user portfolio: no snapshot and no stored position, only imported fills.
TEST_F(SummaryRoutes, UserPortfolioValuesItsOpenLots) {
  const std::string user = test::kUserPortfolio;
  auto desk = open_desk();
  test::add_user_portfolio(desk);
  // Belongs to the broker account. It is here so that a leak of its balances into the user
  // portfolio would show.
  desk.execute(
      "INSERT INTO account_snapshots (account_number, snapshot_at, net_liquidating_value, "
      "cash_balance, buying_power) VALUES (?, '2025-06-02 10:00:00', 10000, 4000, 8000)",
      {kAccount});
  add_trade(desk, {.action = "STO", .symbol = kPut, .quantity = 2, .fill_price = 1.5,
                   .executed_at = "2025-05-01T15:00:00Z", .total_value = 300, .account = user});
  // Closes one of the two contracts, realizing (1.5 - 0.5) x 100 = 100 and leaving one put open.
  add_trade(desk, {.action = "BTC", .symbol = kPut, .quantity = 1, .fill_price = 0.5,
                   .executed_at = "2025-05-10T15:00:00Z", .total_value = -50, .account = user});
  add_trade(desk, {.action = "Buy", .symbol = "XYZ", .quantity = 100, .fill_price = 48,
                   .executed_at = "2025-05-12T15:00:00Z", .total_value = -4800,
                   .instrument_type = "Equity", .account = user});
  // A price for the shares but none for the put: one valued lot and one unvalued lot.
  desk.execute("INSERT INTO underlying_quotes (symbol, mid) VALUES ('XYZ', 51)");
  desk.execute(
      "INSERT INTO earnings_calendar (symbol, earnings_date, time_of_day) VALUES "
      "('XYZ', '2025-06-05', 'AMC')");
  desk.commit();

  auto s = ok("/api/summary?account=" + user);
  for (const char* unknown : {"nlv", "cash", "buying_power", "capital_utilization_pct"}) {
    EXPECT_TRUE(s[unknown].is_null()) << unknown << " is not $0: the desk cannot know it";
  }
  for (const char* greek : {"delta", "gamma", "theta", "vega"}) {
    EXPECT_TRUE(s["greeks"][greek].is_null()) << greek;
  }
  EXPECT_EQ(s["net_realized"], 100.0);
  // The put has no stored mark: the unrealised sum, and so the total, are unknown.
  EXPECT_TRUE(s["unrealized"].is_null());
  EXPECT_TRUE(s["combined_pnl"].is_null());
  // 50 x 100 less the 1.5 x 100 received for the one contract still open. This needs no market
  // price, so it is known even while the unrealized sum is not.
  EXPECT_EQ(s["csp_notional"], 5000.0 - 150.0) << "the open short put's obligation";
  // XYZ counts as held through the open lots, since there is no stored position.
  ASSERT_EQ(s["earnings_alerts"].size(), 1u);
  EXPECT_EQ(s["earnings_alerts"][0]["symbol"], "XYZ");

  // Once the put has a stored mark (the broker account holds the same contract) every open
  // lot is valued: shares (51 - 48) x 100, the put (1.5 - 0.4) x 100.
  add_position(desk, {.symbol = kPut, .quantity = 1, .open_price = 1.2, .current_price = 0.4});
  desk.commit();
  s = ok("/api/summary?account=" + user);
  EXPECT_EQ(s["unrealized"], 300.0 + 110.0);
  // The realized 100 plus the 410 that is now known.
  EXPECT_EQ(s["combined_pnl"], 100.0 + 410.0);

  // The broker account keeps its snapshot's balances.
  auto broker = ok("/api/summary?account=" + std::string(kAccount));
  EXPECT_EQ(broker["nlv"], 10000.0);
  EXPECT_EQ(broker["cash"], 4000.0);
}
