// Quor, the keeper of the money side of one account: the cash flow of all its trades, the
// unrealised P&L of its open positions, and the premium and effective cost basis of the open
// wheel cycles (which the exit formula and the covered-call views read). Every step opens its
// own connection; events go to agent_log under the agent name "Quor". Database errors reach
// the caller.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tamsel::quor {

// Signed cash of one fill before fees: ledger::fill_cash, an option being an instrument type
// that contains "Option" (multiplier 100, else 1). Sales bring cash in and buys pay it out;
// a lifecycle row of an option moves its own total_value (0 for a physical one); receipts
// and deliveries of shares move none.
double _signed_value(const std::string& action, const std::string& instrument_type,
                     double fill_price, double quantity,
                     std::optional<double> total_value = std::nullopt);

// The cash flow of every trade of the account, amounts rounded to cents.
struct RealizedPnl {
  double option_credits = 0, option_debits = 0;  // debits as positive amounts
  double equity_credits = 0, equity_debits = 0;
  double option_net = 0;     // option credits - debits
  double equity_net = 0;     // equity credits - debits
  double net_cash_flow = 0;  // option_net + equity_net
  double fees = 0;           // |commission| + |fees| of every trade, which the flows leave out
  int trade_count = 0;
  // Net cash per underlying (trades without one under ""), in order of first trade; unrounded.
  std::vector<std::pair<std::string, double>> by_underlying;
};
RealizedPnl calculate_realized_pnl(const std::string& account_number);

struct PositionPnl {
  std::string symbol;
  std::string underlying_symbol;
  std::string instrument_type;
  std::string direction;  // "Long" when the row has none
  double quantity = 0, open_price = 0, current_price = 0;  // missing values read 0
  double unrealized = 0;                                    // cents
};

// The unrealised P&L of the account's open positions: options short (open - current) x qty x
// 100, long (current - open) x qty x 100; other instruments without the multiplier. Totals
// rounded to cents; positions from the largest loss up. `open_cash` is what opening the open
// positions cost: the price paid for long ones less what short ones brought in, in cents; the
// trades' cash flow holds it with the opposite sign.
struct UnrealizedPnl {
  double total_unrealized = 0, option_unrealized = 0, equity_unrealized = 0;
  double open_cash = 0;
  std::vector<PositionPnl> positions;
};
UnrealizedPnl calculate_unrealized_pnl(const std::string& account_number);

// Refreshes every wheel cycle that is not completed (of the account, when given): its
// premium is the put and covered-call premium (sells to open net of buys to close) of the
// options of its underlying (and account, when the cycle or the call names one) dated on or
// after the cycle's start (every trade without one), stored in cents as
// total_premium_collected; its effective cost basis is the assignment strike less premium
// per share held (4 decimals) when it has a strike and shares, else null. Logs "Wheel cycle premiums updated: <n> active cycles". Returns n.
struct CycleUpdate {
  int updated_cycles = 0;
};
CycleUpdate update_wheel_cycle_premiums(const std::optional<std::string>& account_number = {});

struct QuorSummary {
  double option_net = 0, equity_net = 0, net_cash_flow = 0;
  double net_option_pnl = 0;  // equal to net_cash_flow
  double total_unrealized = 0, equity_unrealized = 0;
  // What opening the open positions cost (UnrealizedPnl::open_cash): the cash flow holds it
  // with the opposite sign, and the unrealised figure measures from it too; cents.
  double open_cash = 0;
  // Net cash flow + open_cash + total unrealised; cents.
  double combined_pnl = 0;
  double fees = 0;  // RealizedPnl::fees
  int cycles_updated = 0;
  // Net cash per underlying in cents, largest absolute value first.
  std::vector<std::pair<std::string, double>> pnl_by_underlying;
};

// The fields in the order of the struct; pnl_by_underlying as an object in its order.
nlohmann::ordered_json to_json(const QuorSummary& summary);

// One Quor run: logs its start, refreshes the cycle premiums of every account, computes the
// account's realised and unrealised figures and logs "Quor complete | Net option P&L: $<±n>
// | Unrealized: $<±n>" with the summary as detail.
QuorSummary run_quor(const std::string& account_number);

}  // namespace tamsel::quor
