/*
 * Checks the share cost basis, premium audit and net proceeds figures of the ledger against small
 * hand-computed histories. Each test writes trades, positions or wheel cycles through a desk
 * connection, commits, then reads the result by a direct call, by the HTTP routes or by both. The
 * commit has to come first, because the readers do not use the connection that wrote the rows.
 * Several tests ask the function and the route for the same figure, so a change to one calculation
 * that is not made in the other fails here.
 */
#include "sidecar/api/ledger/cost_basis.h"
#include "sidecar/api/state.h"
#include "tests/fakes/ledger_rows.h"
#include "tests/fakes/api_fixture.h"

#include <gtest/gtest.h>

using namespace tamsel;
using nlohmann::json;
using test::add_position;
using test::add_trade;
using test::kAccount;

namespace {

// Option symbols use the OCC layout: root padded to six characters, expiry as yymmdd, C or P, then
// strike times 1000 in eight digits. This one is a 55 call expiring 2025-04-18.
const std::string kCall = "XYZ   250418C00055000";
const std::string kPut = "XYZ   250321P00050000";

// The cash value is passed in rather than computed from quantity and price, so a test can store a
// signed total or a receipt worth 0. The account is left at its default; a test that needs another
// one sets it on the returned struct.
test::TradeFields shares(const std::string& action, double qty, double price,
                       const std::string& at, double value) {
  return {.action = action, .symbol = "XYZ", .quantity = qty, .fill_price = price,
          .executed_at = at, .total_value = value, .instrument_type = "Equity"};
}

// The stored premium is independent of the trades a test adds, which lets a test make the cycle
// row and the trades disagree on purpose. Leaving out the completion time stores NULL, as for a
// cycle still running.
void add_cycle(sql::Db& desk, const std::string& status, double strike, double shares_held,
               double stored_premium, const std::string& started,
               const std::string& completed = "") {
  // The bound values follow the column order of the statement, where shares_held comes before the
  // strike. The function's own parameters have them the other way round, so swapping either list
  // would silently exchange two numbers.
  desk.execute(
      "INSERT INTO wheel_cycles (account_number, underlying_symbol, status, phase, shares_held, "
      "assignment_strike, total_premium_collected, started_at, completed_at) "
      "VALUES (?, 'XYZ', ?, 'covered_call', ?, ?, ?, ?, ?)",
      {kAccount, status, shares_held, strike, stored_premium, started,
       completed.empty() ? sql::Value() : sql::Value(completed)});
}

}  // namespace

class CostBasis : public test::ApiTest {
 protected:
  // Runs the calculation directly for XYZ in the default account. The share count comes from the
  // caller and not from a position row, so tests of this path need no position.
  api::BasisRecord basis(double shares) {
    auto conn = api::db();
    return api::_compute_all_in_basis(conn, "XYZ", kAccount, shares);
  }
};

// Two routes to one number: cash history gives (5,000 - 150) / 100 = 48.5, and the wheel gives
// strike 50 less 150 / 100 = 48.5. The share-only basis ignores the premium and stays at 50.
TEST_F(CostBasis, SharesWithACallSoldAgainstThemInAnActiveCycle) {
  auto desk = open_desk();
  add_trade(desk, shares("Buy", 100, 50, "2025-03-03T15:00:00Z", 5000));
  add_trade(desk, {.action = "STO", .symbol = kCall, .fill_price = 1.5,
                   .executed_at = "2025-03-04T15:00:00Z", .total_value = 150});
  add_cycle(desk, "active", 50, 100, 150, "2025-03-03 15:00:00");
  desk.commit();

  auto b = basis(100);
  EXPECT_EQ(b.method, "trade_history");
  // Basis figures are compared exactly, not within a tolerance, so the calculation must yield the
  // very double that the literal denotes.
  EXPECT_EQ(b.trade_history_basis, 48.5);
  EXPECT_EQ(b.cost_basis_per_share, 48.5);
  EXPECT_EQ(b.share_cost_basis, 50.0);
  EXPECT_EQ(b.wheel_basis, 48.5);
  EXPECT_EQ(b.assignment_strike, 50.0);
  EXPECT_EQ(b.net_premium_collected, 150.0);
}

TEST_F(CostBasis, WheelBasisCountsOptionPremiumSinceTheCycleStartDay) {
  auto desk = open_desk();
  // Before the cycle: not counted. Same day as the start (earlier hour) and after: counted.
  add_trade(desk, {.action = "STO", .symbol = kPut, .fill_price = 9,
                   .executed_at = "2025-02-01T15:00:00Z", .total_value = 900});
  add_trade(desk, {.action = "STO", .symbol = kCall, .fill_price = 2,
                   .executed_at = "2025-03-03T09:00:00Z", .total_value = 200});
  add_trade(desk, {.action = "STO", .symbol = kCall, .fill_price = 1.5,
                   .executed_at = "2025-03-20T15:00:00Z", .total_value = 150});
  add_trade(desk, {.action = "BTC", .symbol = kCall, .fill_price = 0.3,
                   .executed_at = "2025-03-25T15:00:00Z", .total_value = -30});
  // The stored premium is 0 while 320 is expected below, which shows that the figure is summed
  // from the trades and not read from the cycle row.
  add_cycle(desk, "active", 50, 100, 0, "2025-03-03 15:00:00");
  desk.commit();

  // 200 + 150 - 30 = 320, or 3.20 a share, and 50 - 3.20 = 46.80. Counting the February put would
  // add 900 and give 37.80.
  auto b = basis(100);
  EXPECT_EQ(b.net_premium_collected, 320.0);
  EXPECT_EQ(b.wheel_basis, 46.8);
}

TEST_F(CostBasis, WheelBasisCountsShortPremiumOnly) {
  // A long call bought and sold inside the wheel is a trade beside it: its cost and its
  // profit move the cash history, never the wheel's premium or basis.
  const std::string long_call = "XYZ   250418C00070000";
  auto desk = open_desk();
  add_trade(desk, shares("Buy", 100, 50, "2025-03-03T15:00:00Z", 5000));
  add_trade(desk, {.action = "STO", .symbol = kCall, .fill_price = 1.5,
                   .executed_at = "2025-03-04T15:00:00Z", .total_value = 150});
  add_trade(desk, {.action = "BTO", .symbol = long_call, .fill_price = 3,
                   .executed_at = "2025-03-05T15:00:00Z", .total_value = -300});
  add_trade(desk, {.action = "STC", .symbol = long_call, .fill_price = 5,
                   .executed_at = "2025-03-06T15:00:00Z", .total_value = 500});
  // The expiration carries no cash, so the 150 received for the short call stays whole in both the
  // premium and the cash history.
  add_trade(desk, {.action = "Expiration", .symbol = kCall,
                   .executed_at = "2025-04-18T21:00:00Z"});
  // Stored premium equals what the short call brought in, so the audit at the end finds a
  // difference of exactly 0. At threshold 0 that still does not count as drift.
  add_cycle(desk, "active", 50, 100, 150, "2025-03-03 15:00:00");
  // The route lists positions, so it needs this row; the direct call above would work without it.
  add_position(desk, {.symbol = "XYZ", .direction = "Long", .quantity = 100, .open_price = 50,
                      .instrument_type = "Equity"});
  desk.commit();

  auto b = basis(100);
  EXPECT_EQ(b.net_premium_collected, 150.0);
  EXPECT_EQ(b.wheel_basis, 48.5);
  EXPECT_EQ(b.trade_history_basis, 46.5);  // 5,000 - 150 + 300 - 500 over 100 shares
  // The page's route reads the trades in one walk of its own: the same figures.
  auto row = ok("/api/cost-basis")["positions"].at(0);
  EXPECT_EQ(row["net_premium_collected"], 150.0);
  EXPECT_EQ(row["wheel_basis"], 48.5);
  EXPECT_EQ(row["trade_history_basis"], 46.5);
  // The premium audit recomputes the cycle by the same rule: nothing drifted.
  EXPECT_EQ(ok("/api/cost-basis/audit?threshold=0")["cycles_drifted"], 0);
}

// Cash from before the holding was last empty belongs to a finished holding and must not move the
// basis of the present one.
TEST_F(CostBasis, OnlyTradesAfterTheLastFlatPointCount) {
  // A holding of 100 shares bought at 40, a put sold, the shares sold (the count is 0), 100
  // bought again at 52; then what each case adds.
  const struct {
    const char* name;
    std::vector<test::TradeFields> more;
    double trade_history, share_cost;
  } cases[] = {
      {"one flat point", {}, 52.0, 52.0},
      // A fill at the very time the count reached 0 is not after it.
      {"a fill at the flat point's time",
       {{.action = "STO", .symbol = kCall, .fill_price = 1,
         .executed_at = "2025-02-03T15:00:00Z", .total_value = 100}},
       52.0, 52.0},
      // Sold out again and bought at 60: the later flat point starts the period anew.
      {"a later flat point",
       {shares("Sell", 100, 55, "2025-03-10T15:00:00Z", 5500),
        {.action = "STO", .symbol = kCall, .fill_price = 0.5,
         .executed_at = "2025-03-10T15:00:00Z", .total_value = 50},
        shares("Buy", 100, 60, "2025-03-12T15:00:00Z", 6000),
        {.action = "STO", .symbol = kCall, .fill_price = 2,
         .executed_at = "2025-03-13T15:00:00Z", .total_value = 200}},
       58.0, 60.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto desk = open_desk();
    // Every case runs against the same database, so rows committed by the previous case must go
    // before the history is built again.
    desk.execute("DELETE FROM trades");
    desk.execute("DELETE FROM positions");
    // The open price stays 52 in all cases, while the last one expects a share cost of 60: the
    // figures come from the trades, not from the position.
    add_position(desk, {.symbol = "XYZ", .direction = "Long", .quantity = 100,
                        .open_price = 52, .instrument_type = "Equity"});
    add_trade(desk, shares("Buy", 100, 40, "2025-01-02T15:00:00Z", 4000));
    add_trade(desk, {.action = "STO", .symbol = kPut, .fill_price = 1,
                     .executed_at = "2025-01-03T15:00:00Z", .total_value = 100});
    add_trade(desk, shares("Sell", 100, 45, "2025-02-03T15:00:00Z", 4500));
    add_trade(desk, shares("Buy", 100, 52, "2025-03-03T15:00:00Z", 5200));
    // Added after the common history, whose only flat point is the sale on 2025-02-03. In the last
    // case the holding goes flat again on 2025-03-10, leaving (6,000 - 200) / 100 = 58 with the
    // premium and 60 without it.
    for (const auto& t : c.more) add_trade(desk, t);
    desk.commit();

    auto b = basis(100);
    EXPECT_EQ(b.trade_history_basis, c.trade_history);
    EXPECT_EQ(b.share_cost_basis, c.share_cost);
    // No cycle row exists, so the wheel figures are absent rather than 0.
    EXPECT_FALSE(b.wheel_basis);
    EXPECT_FALSE(b.assignment_strike);
    // The page's route tallies the same trades in the kept walk: the same figures.
    auto row = ok("/api/cost-basis")["positions"].at(0);
    EXPECT_EQ(row["trade_history_basis"], c.trade_history);
    EXPECT_EQ(row["share_cost_basis"], c.share_cost);
  }
}

TEST_F(CostBasis, ShareReceiptsAddSharesLikeABuy) {
  // Shares received (ACAT, transfer, receive, an assigned put's shares) and then more
  // bought: the count never returns to 0, so both lots are in the holding period.
  // Subtracting the receipt would put a false flat point after the buy and report a basis
  // of 0.
  for (const char* receipt : {"ACAT", "Transfer", "Receive", "Assignment"}) {
    SCOPED_TRACE(receipt);
    auto desk = open_desk();
    // Without this, receipts and buys of the earlier actions would pile up and the 200 shares
    // asked for would no longer match the trades.
    desk.execute("DELETE FROM trades");
    add_trade(desk, shares(receipt, 100, 0, "2025-01-02T15:00:00Z", 0));
    add_trade(desk, shares("Buy", 100, 50, "2025-03-03T15:00:00Z", 5000));
    desk.commit();
    // The receipt costs nothing but its shares still share the cost: 5,000 / 200 = 25. There is no
    // premium, so both figures agree.
    auto b = basis(200);
    EXPECT_EQ(b.trade_history_basis, 25.0);
    EXPECT_EQ(b.share_cost_basis, 25.0);
  }
}

TEST_F(CostBasis, NoSharesMeansNoBasis) {
  auto desk = open_desk();
  add_trade(desk, shares("Buy", 100, 50, "2025-03-03T15:00:00Z", 5000));
  desk.commit();
  // A count of zero would divide by zero and a negative one is a short holding, so both give an
  // empty record even though a buy is on file.
  for (double n : {0.0, -5.0}) {
    auto b = basis(n);
    EXPECT_EQ(b.method, "none");
    // The fields are tested for presence, not value: a basis of 0.0 would count as present and
    // fail here.
    EXPECT_FALSE(b.cost_basis_per_share || b.trade_history_basis || b.share_cost_basis ||
                 b.wheel_basis || b.assignment_strike || b.net_premium_collected);
  }
}

TEST_F(CostBasis, BasisIsNeverNegative) {
  auto desk = open_desk();
  add_trade(desk, shares("Buy", 100, 1, "2025-03-03T15:00:00Z", 100));
  add_trade(desk, {.action = "STO", .symbol = kCall, .fill_price = 5,
                   .executed_at = "2025-03-04T15:00:00Z", .total_value = 500});
  desk.commit();
  // The cash history comes to (100 - 500) / 100 = -4 a share and is held at 0. The share-only
  // basis is not affected and stays at 1.
  EXPECT_EQ(basis(100).trade_history_basis, 0.0);
  EXPECT_EQ(basis(100).share_cost_basis, 1.0);
}

TEST_F(CostBasis, RouteListsOpenLongSharePositions) {
  auto desk = open_desk();
  add_trade(desk, shares("Buy", 100, 50, "2025-03-03T15:00:00Z", 5000));
  add_trade(desk, {.action = "STO", .symbol = kCall, .fill_price = 1.5,
                   .executed_at = "2025-03-04T15:00:00Z", .total_value = 150});
  add_position(desk, {.symbol = "XYZ", .direction = "Long", .quantity = 100, .open_price = 50,
                      .instrument_type = "Equity"});
  // Neither this option nor the closed ABC shares below may appear in the list: only open, long
  // equity rows qualify.
  add_position(desk, {.symbol = kCall, .direction = "Short", .quantity = 1, .open_price = 1.5});
  add_position(desk, {.symbol = "ABC", .direction = "Long", .quantity = 10, .open_price = 5,
                      .status = "closed", .instrument_type = "Equity"});
  desk.commit();

  auto list = ok("/api/cost-basis")["positions"];
  ASSERT_EQ(list.size(), 1u) << list.dump();
  // Comparing the dumped text also pins number types: 100 and 100.0 are equal as JSON values but
  // print differently. The order in which keys are written here does not matter, since the json
  // type sorts them.
  EXPECT_EQ(list[0].dump(),
            json({{"symbol", "XYZ"}, {"account_number", kAccount}, {"shares", 100},
                  {"cost_basis_per_share", 48.5}, {"trade_history_basis", 48.5},
                  {"wheel_basis", nullptr}, {"share_cost_basis", 50.0},
                  {"total_cost_basis", 4850.0}, {"assignment_strike", nullptr},
                  {"net_premium_collected", nullptr}, {"method", "trade_history"}})
                .dump());
  // ABC has only a closed position, so a valid filter gives an empty list and not an error.
  EXPECT_EQ(ok("/api/cost-basis?underlying=abc")["positions"].size(), 0u);
  EXPECT_EQ(ok("/api/cost-basis?account=OTHER")["positions"].size(), 0u);
  // The error text quotes the decoded value, with a space where the query had %20.
  auto bad = get("/api/cost-basis?underlying=NOT%20OK!");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json()["detail"], "Invalid underlying: 'NOT OK!'");
}

TEST_F(CostBasis, PremiumAuditReportsDriftOnly) {
  auto desk = open_desk();
  // Active cycle: stored 100, trades say 150 - 20 = 130.
  add_cycle(desk, "active", 50, 100, 100, "2025-03-03 10:00:00");
  add_trade(desk, {.action = "STO", .symbol = kCall, .fill_price = 1.5,
                   .executed_at = "2025-03-04T15:00:00Z", .total_value = 150});
  add_trade(desk, {.action = "BTC", .symbol = kCall, .fill_price = 0.2,
                   .executed_at = "2025-03-05T15:00:00Z", .total_value = -20});
  // Completed cycle ending before those trades: stored 0.30 off a computed 0.
  add_cycle(desk, "completed", 40, 0, 0.3, "2025-01-01 10:00:00", "2025-02-01 10:00:00");
  desk.commit();

  auto all = ok("/api/cost-basis/audit");
  EXPECT_EQ(all["threshold"], 0.5);
  EXPECT_EQ(all["cycles_total"], 2);
  EXPECT_EQ(all["cycles_drifted"], 1);
  ASSERT_EQ(all["drifted"].size(), 1u);
  // Delta is computed less stored, 130 - 100 = 30, and the effective basis is 50 - 130 / 100 =
  // 48.7. The stored one is null because the helper writes no such value.
  EXPECT_EQ(all["drifted"][0].dump(),
            json({{"cycle_id", 1}, {"underlying", "XYZ"}, {"account", kAccount},
                  {"status", "active"}, {"stored_premium", 100.0}, {"computed_premium", 130.0},
                  {"delta", 30.0}, {"stored_eff_cb", nullptr}, {"computed_eff_cb", 48.7}})
                .dump());

  // The completed cycle's 0.30 is below the default threshold of 0.5 and shows up only when the
  // threshold is lowered.
  auto strict = ok("/api/cost-basis/audit?threshold=0");
  EXPECT_EQ(strict["cycles_drifted"], 2);
  EXPECT_TRUE(strict["drifted"][1]["computed_eff_cb"].is_null());  // no shares held
  EXPECT_EQ(ok("/api/cost-basis/audit?threshold=50")["cycles_drifted"], 0);
}

TEST_F(CostBasis, NetProceedsPerTrackedAccount) {
  auto desk = open_desk();
  desk.execute("INSERT INTO accounts (account_number, label) VALUES (?, 'Zeta'), ('5WX00002', 'Alpha')",
               {kAccount});
  add_trade(desk, shares("Buy", 100, 50, "2025-03-03T15:00:00Z", 5000));
  // The returned trade id is kept because the book below links to this trade by id.
  auto sto = add_trade(desk, {.action = "STO", .symbol = kCall, .fill_price = 1.5,
                              .executed_at = "2025-03-04T15:00:00Z", .total_value = 150});
  desk.commit();

  auto all = ok("/api/net-proceeds");
  // An account without trades is still listed, at 0. Alpha comes before Zeta although it was
  // inserted second.
  EXPECT_EQ(all.dump(), json({{"total", -4850.0},
                              {"by_account",
                               {{{"account_number", "5WX00002"}, {"label", "Alpha"},
                                 {"net_proceeds", 0.0}},
                                {{"account_number", kAccount}, {"label", "Zeta"},
                                 {"net_proceeds", -4850.0}}}}})
                            .dump());
  // The from date leaves out the buy of the day before, so only the premium remains.
  auto one = ok(std::string("/api/net-proceeds?account=") + kAccount + "&from_date=2025-03-04");
  EXPECT_EQ(one["total"], 150.0);
  EXPECT_EQ(one["by_account"].size(), 1u);
  // The to date includes its whole day: the buy at 15:00 on 2025-03-03 still counts.
  EXPECT_EQ(ok("/api/net-proceeds?to_date=2025-03-03")["total"], -5000.0);

  auto cat = api::db_cat();
  cat.execute("INSERT INTO books (id, account, name) VALUES (1, ?, 'Wheel'), (2, ?, 'Empty')",
              {kAccount, kAccount});
  cat.execute("INSERT INTO book_trades (book_id, trade_id, is_primary) VALUES (1, ?, 1)", {sto});
  cat.commit();
  EXPECT_EQ(ok("/api/net-proceeds?book_id=1")["total"], 150.0);
  // A book without trades must give an empty result; treating it as no filter would return the
  // total of the whole ledger.
  EXPECT_EQ(ok("/api/net-proceeds?book_id=2").dump(),
            json({{"total", 0.0}, {"by_account", json::array()}}).dump());
  // Dates need two-digit months and days.
  EXPECT_EQ(get("/api/net-proceeds?from_date=2025-3-4").status, 400);
}

TEST_F(CostBasis, RouteTakesEachAccountsOwnTradesAndActiveCycle) {
  auto desk = open_desk();
  const std::string other = "5WX00002";
  add_trade(desk, shares("Buy", 100, 50, "2025-03-03T15:00:00Z", 5000));
  add_trade(desk, {.action = "STO", .symbol = kCall, .fill_price = 2,
                   .executed_at = "2025-03-04T15:00:00Z", .total_value = 200});
  auto bought = shares("Buy", 100, 30, "2025-03-03T15:00:00Z", 3000);
  bought.account = other;
  add_trade(desk, bought);
  // Two active cycles of the account: the later start counts.
  add_cycle(desk, "active", 60, 100, 0, "2025-01-02 10:00:00");
  add_cycle(desk, "active", 50, 100, 0, "2025-03-03 10:00:00");
  add_position(desk, {.symbol = "XYZ", .direction = "Long", .quantity = 100, .open_price = 50,
                      .instrument_type = "Equity"});
  add_position(desk, {.symbol = "XYZ", .direction = "Long", .quantity = 100, .open_price = 30,
                      .instrument_type = "Equity", .account = other});
  // A short holding is not listed, which is why two rows are expected from three positions.
  add_position(desk, {.symbol = "XYZ", .direction = "Short", .quantity = 100, .open_price = 30,
                      .instrument_type = "Equity", .account = other});
  desk.commit();

  auto list = ok("/api/cost-basis?underlying=XYZ")["positions"];
  ASSERT_EQ(list.size(), 2u) << list.dump();
  for (const auto& row : list) {
    SCOPED_TRACE(row.dump());
    // The direct call covers the default account only, so it is compared in that account's branch
    // alone.
    auto direct = basis(100);
    if (row["account_number"] == kAccount) {
      EXPECT_EQ(row["trade_history_basis"], 48.0);
      EXPECT_EQ(row["wheel_basis"], 48.0);
      EXPECT_EQ(row["assignment_strike"], 50.0);
      EXPECT_EQ(row["net_premium_collected"], 200.0);
      EXPECT_EQ(row["wheel_basis"], *direct.wheel_basis);  // the route agrees with the function
    } else {
      // 3,000 / 100 = 30: neither the first account's premium nor its cycles may leak into this
      // row.
      EXPECT_EQ(row["trade_history_basis"], 30.0);
      EXPECT_TRUE(row["wheel_basis"].is_null());
    }
  }
}

TEST_F(CostBasis, FractionalSharesSoldOutEndTheHoldingPeriod) {
  // 0.1 + 0.2 - 0.3 is not exactly 0 in binary: the sale still leaves nothing held, so only
  // the later buy is in the holding period.
  auto desk = open_desk();
  add_trade(desk, shares("Buy", 0.1, 40, "2025-01-02T15:00:00Z", 4));
  add_trade(desk, shares("Buy", 0.2, 40, "2025-01-03T15:00:00Z", 8));
  add_trade(desk, shares("Sell", 0.3, 10, "2025-01-04T15:00:00Z", 3));
  add_trade(desk, shares("Buy", 10, 5, "2025-03-03T15:00:00Z", 50));
  desk.commit();
  // If the tiny remainder counted as a holding, the old trades would stay in: (4 + 8 - 3 + 50) /
  // 10 = 5.9 instead of 50 / 10 = 5.
  auto b = basis(10);
  EXPECT_EQ(b.trade_history_basis, 5.0);
  EXPECT_EQ(b.share_cost_basis, 5.0);
}

TEST_F(CostBasis, PremiumAuditWindowsAndTradeSelection) {
  auto desk = open_desk();
  // Completed cycle: its window includes the day of completed_at (whatever the hour).
  add_cycle(desk, "completed", 50, 100, 0, "2025-03-03 10:00:00", "2025-03-21 10:00:00");
  // No total is given, yet 100 is expected: the premium then comes from price 1 times 100. The
  // lower-case instrument type must be recognised as an option too.
  add_trade(desk, {.action = "STO", .symbol = kPut, .fill_price = 1,
                   .executed_at = "2025-03-21T20:00:00Z", .instrument_type = "equity option"});
  add_trade(desk, {.action = "STO", .symbol = kPut, .fill_price = 5,
                   .executed_at = "2025-03-22T15:00:00Z"});  // after it: only the active one
  // Not option premium of this account: shares, another account.
  add_trade(desk, shares("Sell", 100, 60, "2025-03-10T15:00:00Z", 6000));
  add_trade(desk, {.action = "STO", .symbol = kPut, .fill_price = 9,
                   .executed_at = "2025-03-10T15:00:00Z", .account = "5WX00002"});
  // Active cycle without a start: every option trade of its account from 2000-01-01 on.
  add_cycle(desk, "active", 50, 100, 0, "");
  // A cycle without an account has no trades: its stored premium is all drift.
  desk.execute(
      "INSERT INTO wheel_cycles (account_number, underlying_symbol, status, phase, "
      "total_premium_collected, started_at) VALUES (NULL, 'XYZ', 'active', 'put', 25, "
      "'2025-01-01')");
  desk.commit();

  auto a = ok("/api/cost-basis/audit?threshold=0");
  EXPECT_EQ(a["cycles_total"], 3);
  ASSERT_EQ(a["drifted"].size(), 3u) << a.dump();
  // Only the put sold on the completion day counts, giving 100 and a basis of 50 - 1 = 49. The
  // active cycle takes both puts, 100 + 500 = 600.
  EXPECT_EQ(a["drifted"][0]["computed_premium"], 100.0);
  EXPECT_EQ(a["drifted"][0]["computed_eff_cb"], 49.0);
  EXPECT_EQ(a["drifted"][1]["computed_premium"], 600.0);
  EXPECT_EQ(a["drifted"][2]["account"], nullptr);
  EXPECT_EQ(a["drifted"][2]["computed_premium"], 0.0);
  // Drift is reported in either direction; the sign tells that the stored premium is the larger
  // one.
  EXPECT_EQ(a["drifted"][2]["delta"], -25.0);
  EXPECT_TRUE(a["drifted"][2]["computed_eff_cb"].is_null());
}

TEST_F(CostBasis, NetProceedsByUnderlyingKeepsImportedSigns) {
  auto desk = open_desk();
  // Imported rows keep their stored sign; broker rows are signed by action.
  add_trade(desk, shares("Buy", 100, 50, "2025-03-03T15:00:00+00:00", -5000));
  add_trade(desk, shares("Sell", 100, 52, "2025-03-04T15:00:00+00:00", 5200));
  // The total is stored as a positive 100, but buying to close pays money out, so it has to count
  // as -100.
  add_trade(desk, {.action = "BTC", .symbol = "ABC   250620P00020000", .fill_price = 1,
                   .executed_at = "2025-03-04T15:00:00Z", .total_value = 100});
  desk.commit();

  // This account has no row in the accounts table, so its number serves as the label.
  EXPECT_EQ(ok("/api/net-proceeds?account=5WX00009")["by_account"][0]["label"], "5WX00009");
  // The filter ignores case: xyz finds the XYZ trades, -5,000 + 5,200 = 200, and leaves the ABC
  // option out.
  auto xyz = ok(std::string("/api/net-proceeds?underlying=xyz&account=") + kAccount);
  EXPECT_EQ(xyz["total"], 200.0);
  auto abc = ok(std::string("/api/net-proceeds?underlying=ABC&account=") + kAccount);
  EXPECT_EQ(abc["total"], -100.0);
  EXPECT_EQ(get("/api/net-proceeds?underlying=BAD!").status, 400);
}
