// Quor on hand-made ledgers: the cycle premiums and effective cost basis that the exit formula
// reads, and the cash-flow and unrealised figures of the brief.
#include "sidecar/Team/quor.h"

#include "common/clock.h"
#include "tests/fakes/desk_fixture.h"
#include "tests/fakes/ledger_rows.h"

#include <gtest/gtest.h>

using namespace tamsel;
using namespace tamsel::test;

namespace {

const char* const kPut = "KO    250620P00050000";
const char* const kCall = "KO    250718C00052000";

class Quor : public DeskTest {
 protected:
  // An active covered-call cycle of KO started on 2025-03-01, assigned at `strike`.
  std::int64_t add_cycle(std::optional<double> strike, int shares,
                         const std::string& status = "active",
                         const std::string& account = kAccount) {
    auto db = open_desk();
    db.execute(
        "INSERT INTO wheel_cycles (account_number, underlying_symbol, status, phase, "
        "shares_held, assignment_strike, started_at) VALUES (?, 'KO', ?, 'covered_call', ?, ?, "
        "'2025-03-01 09:00:00')",
        {account, status, shares, strike});
    auto id = db.last_insert_rowid();
    db.commit();
    return id;
  }
  void trade(TradeFields t) {
    auto db = open_desk();
    add_trade(db, t);
    db.commit();
  }
  sql::Row cycle(std::int64_t id) {
    return open_desk()
        .query_one("SELECT total_premium_collected, effective_cost_basis FROM wheel_cycles "
                   "WHERE id = ?",
                   {id})
        .value();
  }
};

TEST_F(Quor, CyclePremiumAndEffectiveCostBasis) {
  auto netting_150 = add_cycle(50, 100);
  trade({.action = "STO", .symbol = kPut, .fill_price = 2.00, .executed_at = "2025-03-03T15:00:00Z"});
  trade({.action = "BTC", .symbol = kPut, .fill_price = 0.50, .executed_at = "2025-03-10T15:00:00Z"});
  // Before the cycle's start, in another account, a share trade and a long call: none of them
  // count.
  trade({.action = "STO", .symbol = kCall, .fill_price = 9.00, .executed_at = "2025-02-28T15:00:00Z"});
  trade({.action = "STO", .symbol = kCall, .fill_price = 9.00, .executed_at = "2025-03-05T15:00:00Z",
         .account = "OTHER01"});
  trade({.action = "Buy", .symbol = "KO", .quantity = 100, .fill_price = 50,
         .executed_at = "2025-03-05T15:00:00Z", .instrument_type = "Equity"});
  // A long call's profit is no premium of the wheel.
  const char* long_call = "KO    250718C00060000";
  trade({.action = "BTO", .symbol = long_call, .fill_price = 1.00,
         .executed_at = "2025-03-06T15:00:00Z"});
  trade({.action = "STC", .symbol = long_call, .fill_price = 2.50,
         .executed_at = "2025-03-07T15:00:00Z"});

  auto result = quor::update_wheel_cycle_premiums();
  EXPECT_EQ(result.updated_cycles, 1);
  auto row = cycle(netting_150);
  EXPECT_DOUBLE_EQ(row["total_premium_collected"].as_double(), 150.0);
  EXPECT_DOUBLE_EQ(row["effective_cost_basis"].as_double(), 48.5);  // 50 - 150 / 100
}

TEST_F(Quor, CostBasisWithoutPremiumIsTheStrike) {
  struct Case {
    const char* name;
    std::optional<double> strike;
    int shares;
    std::optional<double> basis;
  };
  const Case cases[] = {
      {"assigned, nothing sold since: the strike", 50, 100, 50.0},
      {"no assignment strike (put phase): unknown", std::nullopt, 0, std::nullopt},
      {"a strike but no shares held: unknown", 50, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    auto id = add_cycle(c.strike, c.shares);
    quor::update_wheel_cycle_premiums();
    auto row = cycle(id);
    EXPECT_DOUBLE_EQ(row["total_premium_collected"].as_double(), 0.0) << c.name;
    EXPECT_EQ(row["effective_cost_basis"].opt_double(), c.basis) << c.name;
  }
}

TEST_F(Quor, CompletedCyclesAndOtherAccountsAreLeftAlone) {
  auto done = add_cycle(50, 100, "completed");
  auto other = add_cycle(50, 100, "active", "OTHER01");
  {
    auto db = open_desk();
    db.execute("UPDATE wheel_cycles SET total_premium_collected = 777, effective_cost_basis = 1");
    db.commit();
  }
  EXPECT_EQ(quor::update_wheel_cycle_premiums(std::string(kAccount)).updated_cycles, 0);
  EXPECT_DOUBLE_EQ(cycle(other)["total_premium_collected"].as_double(), 777);
  EXPECT_EQ(quor::update_wheel_cycle_premiums().updated_cycles, 1);
  EXPECT_DOUBLE_EQ(cycle(done)["total_premium_collected"].as_double(), 777);
  EXPECT_DOUBLE_EQ(cycle(other)["effective_cost_basis"].as_double(), 50);
}

TEST_F(Quor, CombinedCountsHeldShareCostOnce) {
  // Assigned at 50 and still held at 60, with a put sold for 2.00 now marked at 0.50: the
  // shares have gained 1,000 and the put 150, whatever their cost did to the cash flow.
  const std::string open_put = "KO    250718P00055000";
  trade({.action = "Buy", .symbol = "KO", .quantity = 100, .fill_price = 50,
         .instrument_type = "Equity"});
  trade({.action = "STO", .symbol = open_put, .quantity = 1, .fill_price = 2.0});
  {
    auto db = open_desk();
    add_position(db, {.symbol = "KO", .direction = "Long", .quantity = 100, .open_price = 50,
                      .current_price = 60, .instrument_type = "Equity"});
    add_position(db, {.symbol = open_put, .open_price = 2.0, .current_price = 0.5});
    db.commit();
  }
  auto s = quor::run_quor(kAccount);
  EXPECT_DOUBLE_EQ(s.net_cash_flow, -4800);
  EXPECT_DOUBLE_EQ(s.total_unrealized, 1150);
  EXPECT_DOUBLE_EQ(s.combined_pnl, 1150);
}

TEST_F(Quor, SummaryOfCashFlowAndOpenPositions) {
  trade({.action = "STO", .symbol = kPut, .quantity = 2, .fill_price = 1.25});  // +250
  trade({.action = "BTC", .symbol = kPut, .quantity = 2, .fill_price = 0.25});  // -50
  trade({.action = "Expiration", .symbol = kCall, .fill_price = 0});
  trade({.action = "Buy", .symbol = "KO", .quantity = 100, .fill_price = 50,
         .instrument_type = "Equity"});  // -5000
  trade({.action = "Sell", .symbol = "PEP", .quantity = 10, .fill_price = 170,
         .commission = -1.25, .fees = -0.07, .instrument_type = "Equity"});  // +1700
  {
    auto db = open_desk();
    // Short call: (1.00 - 0.40) x 1 x 100 = +60; shares: (48 - 50) x 100 = -200; a long put
    // without a current price: (0 - 2.00) x 1 x 100 = -200.
    add_position(db, {.symbol = kCall, .open_price = 1.0, .current_price = 0.4});
    add_position(db, {.symbol = "KO", .direction = "Long", .quantity = 100, .open_price = 50,
                      .current_price = 48, .instrument_type = "Equity"});
    add_position(db, {.symbol = kPut, .direction = "Long", .open_price = 2.0});
    db.commit();
  }
  auto realized = quor::calculate_realized_pnl(kAccount);
  EXPECT_DOUBLE_EQ(realized.option_net, 200);
  EXPECT_DOUBLE_EQ(realized.equity_net, -3300);
  EXPECT_DOUBLE_EQ(realized.net_cash_flow, -3100);
  EXPECT_EQ(realized.trade_count, 5);

  auto unrealized = quor::calculate_unrealized_pnl(kAccount);
  EXPECT_DOUBLE_EQ(unrealized.total_unrealized, -340);
  EXPECT_DOUBLE_EQ(unrealized.option_unrealized, -140);
  EXPECT_DOUBLE_EQ(unrealized.equity_unrealized, -200);
  ASSERT_EQ(unrealized.positions.size(), 3u);
  EXPECT_DOUBLE_EQ(unrealized.positions.front().unrealized, -200);  // the largest loss first
  EXPECT_DOUBLE_EQ(unrealized.positions.back().unrealized, 60);

  auto s = quor::run_quor(kAccount);
  EXPECT_DOUBLE_EQ(s.net_option_pnl, -3100);
  // The cash flow holds the positions' opening cash (short call -100, KO +5000, long put +200)
  // that the unrealised figure measures from too: -3100 + 5100 - 340.
  EXPECT_DOUBLE_EQ(unrealized.open_cash, 5100);
  EXPECT_DOUBLE_EQ(s.combined_pnl, 1660);
  // The brief's rows: cash flow, opening cash taken back and unrealised add up to Combined.
  EXPECT_DOUBLE_EQ(s.open_cash, 5100);
  EXPECT_DOUBLE_EQ(s.net_cash_flow + s.open_cash + s.total_unrealized, s.combined_pnl);
  // The flows are before fees; the fees are told apart.
  EXPECT_DOUBLE_EQ(realized.fees, 1.32);
  EXPECT_DOUBLE_EQ(s.fees, 1.32);
  ASSERT_EQ(s.pnl_by_underlying.size(), 2u);
  EXPECT_EQ(s.pnl_by_underlying[0].first, "KO");  // |-4800| before |+1700|
  EXPECT_DOUBLE_EQ(s.pnl_by_underlying[0].second, -4800);
  auto last = open_desk().query_one(
      "SELECT summary FROM agent_log WHERE agent = 'Quor' ORDER BY id DESC LIMIT 1");
  EXPECT_EQ(last.value()["summary"].as_text(),
            "Quor complete | Net option P&L: $-3,100.00 | Unrealized: $-340.00");
}

TEST_F(Quor, LifecycleRowsMoveOnlyTheirOwnCash) {
  // A long call exercised with the strike in its price column (as Alpaca writes it) buys the
  // shares through the share row, not the option row; a short SPXW put settled for cash pays
  // its settlement once; shares received without cash move none.
  const std::string long_call = "KO    250620C00045000";
  const std::string spxw = "SPXW  250620P05000000";
  trade({.action = "BTO", .symbol = long_call, .quantity = 1, .fill_price = 2.0});  // -200
  trade({.action = "Exercise", .symbol = long_call, .quantity = 1, .fill_price = 45});
  trade({.action = "Buy", .symbol = "KO", .quantity = 100, .fill_price = 45,
         .instrument_type = "Equity"});  // -4500
  trade({.action = "STO", .symbol = spxw, .quantity = 1, .fill_price = 5.0,
         .underlying = "SPX"});  // +500
  trade({.action = "Assignment", .symbol = spxw, .quantity = 1, .fill_price = 12.0,
         .total_value = -1200, .underlying = "SPX"});
  trade({.action = "Receive", .symbol = "PEP", .quantity = 10, .fill_price = 170,
         .instrument_type = "Equity"});
  auto realized = quor::calculate_realized_pnl(kAccount);
  EXPECT_DOUBLE_EQ(realized.option_credits, 500);
  EXPECT_DOUBLE_EQ(realized.option_debits, 1400);  // the call's 200 and the settlement
  EXPECT_DOUBLE_EQ(realized.option_net, -900);
  EXPECT_DOUBLE_EQ(realized.equity_net, -4500);
  EXPECT_EQ(realized.trade_count, 6);
}

}  // namespace
