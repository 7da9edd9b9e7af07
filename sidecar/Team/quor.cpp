/*
 * Works out an account's profit and loss from its recorded trades and open positions, and
 * refreshes the premium figures of the wheel cycles. run_quor drives it: it updates the cycles,
 * sums the cash of all trades, values the open positions and joins the results into one summary,
 * which it also writes to the agent log. Each calculation opens its own connection and shares no
 * state with the others except through the database. Money is summed unrounded within a
 * calculation and rounded to cents at its end.
 */
#include "sidecar/Team/quor.h"

#include "common/json_instances.h"
#include "common/pyfmt.h"
#include "sidecar/Team/db.h"
#include "sidecar/Team/lifecycle.h"
#include "sidecar/Team/trade_actions.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace tamsel::quor {

using nlohmann::ordered_json;
using pyfmt::round2;

namespace {

const char* const kAgent = "Quor";
const char* const kDash = "\xE2\x80\x94";

}  // namespace

// Delegates the sign and size of a fill's cash to ledger::fill_cash. The caller books a positive
// result as a credit and any other as a debit.
double _signed_value(const std::string& action, const std::string& instrument_type,
                     double fill_price, double quantity, std::optional<double> total_value) {
  return ledger::fill_cash({action, ledger::is_option_instrument(instrument_type), fill_price,
                            quantity, total_value});
}

// Sums the cash of every trade of the account, opening and closing alike, without pairing them.
// The cost of positions still open is therefore in the result, and run_quor balances it with
// open_cash.
RealizedPnl calculate_realized_pnl(const std::string& account_number) {
  RealizedPnl r;
  // Maps an underlying to its index in by_underlying, which keeps the underlyings in order of
  // first trade. An index stays valid while that list grows, where a reference to an element might
  // not.
  std::map<std::string, std::size_t> slot;
  auto conn = db::get_connection();
  // The fee expression makes stored signs irrelevant and counts nulls as 0: a commission of -1.00
  // and fees of 0.25 give 1.25.
  for (const auto& t : conn.query(
           "SELECT action, instrument_type, underlying_symbol, fill_price, quantity, "
           "total_value, ABS(COALESCE(commission, 0)) + ABS(COALESCE(fees, 0)) AS fee "
           "FROM trades "
           "WHERE account_number = ? ORDER BY executed_at, id",
           {account_number})) {
    std::string type = t["instrument_type"].text_or("");
    double v = _signed_value(t["action"].text_or(""), type, t["fill_price"].double_or(0),
                             t["quantity"].double_or(0), t["total_value"].opt_double());
    bool option = ledger::is_option_instrument(type);
    // These references pick the pair of totals to update, so the line after them adds to the right
    // one of four. Both sides are kept as positive amounts.
    double& credits = option ? r.option_credits : r.equity_credits;
    double& debits = option ? r.option_debits : r.equity_debits;
    (v > 0 ? credits : debits) += std::fabs(v);
    std::string underlying = t["underlying_symbol"].text_or("");
    // The emplace changes nothing for a known underlying. For a new one it records the index that
    // the next line then fills, so the two lines must stay together.
    auto [it, added] = slot.emplace(underlying, r.by_underlying.size());
    if (added) r.by_underlying.emplace_back(underlying, 0.0);
    r.by_underlying[it->second].second += v;
    // Fees are totalled on their own and are not subtracted from the nets below.
    r.fees += t["fee"].double_or(0);
    ++r.trade_count;
  }
  // The nets must be taken before the loop below rounds the credits and debits in place. The cash
  // flow adds the two rounded nets, so the reported figures agree to the cent.
  r.option_net = round2(r.option_credits - r.option_debits);
  r.equity_net = round2(r.equity_credits - r.equity_debits);
  r.net_cash_flow = round2(r.option_net + r.equity_net);
  r.fees = round2(r.fees);
  for (double* v : {&r.option_credits, &r.option_debits, &r.equity_credits, &r.equity_debits}) {
    *v = round2(*v);
  }
  return r;
}

// Values the account's open positions at their stored current price and also returns what it cost
// to open them, as open_cash.
UnrealizedPnl calculate_unrealized_pnl(const std::string& account_number) {
  UnrealizedPnl u;
  double option_sum = 0, equity_sum = 0, open_cash = 0;
  auto conn = db::get_connection();
  for (const auto& p : conn.query(
           "SELECT symbol, underlying_symbol, instrument_type, direction, quantity, open_price, "
           "current_price FROM positions WHERE account_number = ? AND status = 'open' "
           "ORDER BY id",
           {account_number})) {
    PositionPnl row;
    row.symbol = p["symbol"].text_or("");
    row.underlying_symbol = p["underlying_symbol"].text_or("");
    row.instrument_type = p["instrument_type"].text_or("");
    row.direction = p["direction"].text_or("Long");
    row.quantity = p["quantity"].double_or(0);
    row.open_price = p["open_price"].double_or(0);
    row.current_price = p["current_price"].double_or(0);
    bool option = ledger::is_option_instrument(row.instrument_type);
    // A short gains when the price falls. Three option contracts sold at 2.00 and now at 0.50 give
    // 1.50 * 3 * 100 = 450.
    double per_unit = row.direction == "Short" ? row.open_price - row.current_price
                                               : row.current_price - row.open_price;
    double multiplier = option ? 100.0 : 1.0;
    double pnl = per_unit * row.quantity * multiplier;
    (option ? option_sum : equity_sum) += pnl;
    double cost = row.open_price * std::fabs(row.quantity) * multiplier;
    // The sign is the reverse of the opening cash: the three contracts sold at 2.00 count as -600,
    // and a purchase counts as plus its cost. Added to the trades' cash flow, it cancels the
    // opening fills.
    open_cash += row.direction == "Short" ? -cost : cost;
    row.unrealized = round2(pnl);
    u.positions.push_back(std::move(row));
  }
  // Puts the largest loss first; equal results keep their id order.
  std::stable_sort(u.positions.begin(), u.positions.end(),
                   [](const PositionPnl& a, const PositionPnl& b) {
                     return a.unrealized < b.unrealized;
                   });
  // Each figure is rounded from the raw sums, so the total can differ by a cent from the sum of
  // the two rounded parts.
  u.option_unrealized = round2(option_sum);
  u.equity_unrealized = round2(equity_sum);
  u.total_unrealized = round2(option_sum + equity_sum);
  u.open_cash = round2(open_cash);
  return u;
}

// Recomputes premium and cost basis for every cycle that is not completed, for one account or,
// without an argument, for all of them. The values are rebuilt from lifecycle::cycle_premium
// rather than added to, so the stored total is replaced on each run.
CycleUpdate update_wheel_cycle_premiums(const std::optional<std::string>& account_number) {
  auto conn = db::get_connection();
  std::string q =
      "SELECT id, account_number, underlying_symbol, shares_held, assignment_strike, started_at "
      "FROM wheel_cycles WHERE status != 'completed'";
  sql::Params params;
  // The placeholder and its parameter are added together, so their numbers always match.
  if (account_number) {
    q += " AND account_number = ?";
    params.emplace_back(*account_number);
  }
  auto cycles = conn.query(q + " ORDER BY id", params);
  for (const auto& c : cycles) {
    std::optional<std::string> start = c["started_at"].opt_text();
    if (start && start->empty()) start.reset();  // no start: every trade counts
    std::optional<std::string> account = c["account_number"].opt_text();
    // The cycle's own account takes precedence, and the argument only fills in for a missing or
    // empty one.
    if (!account || account->empty()) account = account_number;
    double premium =
        lifecycle::cycle_premium(conn, account, c["underlying_symbol"].text_or(""), start);
    conn.execute(
        "UPDATE wheel_cycles SET total_premium_collected = ?, effective_cost_basis = ? "
        "WHERE id = ?",
        {premium,
         lifecycle::effective_cost_basis(c["assignment_strike"].opt_double(),
                                         c["shares_held"].double_or(0), premium),
         c["id"]});
  }
  // Reached only when every cycle was updated, and placed before the log entry so that the entry
  // reports committed work.
  conn.commit();
  int n = static_cast<int>(cycles.size());
  db::log_agent_event(kAgent, "analysis",
                      fmt::format("Wheel cycle premiums updated: {} active cycles", n));
  return {n};
}

// Leaves out open_cash and fees, so combined_pnl cannot be recomputed from this record alone. The
// ordered object keeps the sequence in which run_quor sorted the underlyings.
ordered_json to_json(const QuorSummary& s) {
  ordered_json by = ordered_json::object();
  for (const auto& [underlying, value] : s.pnl_by_underlying) by[underlying] = value;
  return {{"option_net", s.option_net},
          {"equity_net", s.equity_net},
          {"net_cash_flow", s.net_cash_flow},
          {"net_option_pnl", s.net_option_pnl},
          {"total_unrealized", s.total_unrealized},
          {"equity_unrealized", s.equity_unrealized},
          {"combined_pnl", s.combined_pnl},
          {"cycles_updated", s.cycles_updated},
          {"pnl_by_underlying", by}};
}

QuorSummary run_quor(const std::string& account_number) {
  db::log_agent_event(kAgent, "analysis",
                      fmt::format("Quor started {} account {}", kDash, account_number));
  QuorSummary s;
  // Called without an account, so this refreshes the open cycles of all accounts, while everything
  // after it concerns only the one given.
  s.cycles_updated = update_wheel_cycle_premiums().updated_cycles;
  RealizedPnl realized = calculate_realized_pnl(account_number);
  UnrealizedPnl unrealized = calculate_unrealized_pnl(account_number);
  s.option_net = realized.option_net;
  s.equity_net = realized.equity_net;
  s.net_cash_flow = realized.net_cash_flow;
  // Carries the same figure as net_cash_flow, equity trades included.
  s.net_option_pnl = realized.net_cash_flow;
  s.total_unrealized = unrealized.total_unrealized;
  s.equity_unrealized = unrealized.equity_unrealized;
  s.open_cash = unrealized.open_cash;
  s.fees = realized.fees;
  // Adding open_cash takes the opening cost back out of the cash flow, so only gains and losses
  // remain. Shares bought for 5000 and now worth 5400 give -5000 + 5000 + 400 = 400.
  s.combined_pnl = round2(s.net_cash_flow + s.open_cash + s.total_unrealized);
  for (const auto& [underlying, value] : realized.by_underlying) {
    s.pnl_by_underlying.emplace_back(underlying, round2(value));
  }
  // Sorts by size regardless of sign, so -900 comes before 400, and ties keep the order of first
  // trade.
  std::stable_sort(s.pnl_by_underlying.begin(), s.pnl_by_underlying.end(),
                   [](const auto& a, const auto& b) {
                     return std::fabs(a.second) > std::fabs(b.second);
                   });
  // The replace handler puts a substitute character in place of invalid UTF-8, for example in a
  // stored symbol; the default handler would throw and lose the finished summary.
  db::log_agent_event(
      kAgent, "analysis",
      fmt::format("Quor complete | Net option P&L: ${} | Unrealized: ${}",
                  lifecycle::dollars(s.net_option_pnl, true),
                  lifecycle::dollars(s.total_unrealized, true)),
      to_json(s).dump(-1, ' ', false, ordered_json::error_handler_t::replace));
  return s;
}

}  // namespace tamsel::quor
