#include "sidecar/api/ledger/cost_basis.h"

#include "sidecar/api/request_helpers.h"
#include "common/pyfmt.h"
#include "sidecar/Team/lifecycle.h"
#include "sidecar/Team/trade_actions.h"

#include <algorithm>
#include <deque>
#include <cmath>
#include <string_view>
#include <vector>

namespace tamsel::api {

namespace {

using pyfmt::round2;

// Every trade of the underlying and account, oldest first (executed_at as text, then id),
// with the texts they point into.
struct StoredTrades {
  std::deque<std::string> texts;  // a deque: its strings never move
  std::vector<BasisTrade> trades;
};

StoredTrades basis_trades(sql::Db& conn, const std::string& underlying,
                          const std::string& account) {
  StoredTrades out;
  sql::Stmt stmt(conn,
                 "SELECT action, executed_at, total_value, quantity, instrument_type = 'Equity', "
                 "instrument_type, fill_price "
                 "FROM trades WHERE underlying_symbol = ? AND account_number = ? "
                 "ORDER BY executed_at, id");
  stmt.bind({underlying, account});
  while (stmt.step()) {
    auto r = stmt.row();
    const std::string& action = out.texts.emplace_back(r[0].text_or(""));
    const std::string& executed_at = out.texts.emplace_back(r[1].text_or(""));
    out.trades.push_back({action, executed_at, r[2].opt_double(), r[3].double_or(0),
                          r[4].int_or(0) != 0, ledger::is_option_instrument(r[5].text_or("")),
                          r[6].double_or(0)});
  }
  return out;
}

// Far below the smallest fraction of a share a broker records.
constexpr double kFlat = 1e-9;

double per_share(double cash, double shares) { return round2(std::max(0.0, -cash) / shares); }

std::optional<ActiveCycle> active_cycle(sql::Db& conn, const std::string& underlying,
                                        const std::string& account) {
  auto cycle = conn.query_one(
      "SELECT assignment_strike, started_at FROM wheel_cycles WHERE underlying_symbol = ? AND "
      "account_number = ? AND status = 'active' ORDER BY started_at DESC LIMIT 1",
      {underlying, account});
  if (!cycle) return std::nullopt;
  return ActiveCycle{(*cycle)[0].double_or(0), (*cycle)[1].text_or("")};
}

}  // namespace

void HoldingCash::add(const BasisTrade& t) {
  if (t.share) {
    running_ += ledger::share_direction(t.action) * std::fabs(t.quantity);
    // Fractional share counts do not add up exactly in binary (0.1 + 0.2 - 0.3 is not 0):
    // a count within kFlat of 0 is flat. The trades so far are no later than this one, so
    // none of them counts any more.
    if (std::fabs(running_) < kFlat) {
      cutoff_ = t.executed_at;
      cash_ = share_cash_ = 0;
    }
  }
  if (cutoff_ && !(t.executed_at > *cutoff_)) return;
  double flow = _signed_cash_flow(t.action, t.total_value, t.executed_at);
  cash_ += flow;
  if (t.share) share_cash_ += flow;
}

BasisRecord basis_from_trades(const std::vector<BasisTrade>& trades, const HoldingCash& cash,
                              const std::optional<ActiveCycle>& cycle, double shares) {
  BasisRecord out;
  if (shares <= 0) return out;
  out.trade_history_basis = per_share(cash.cash(), shares);
  out.cost_basis_per_share = out.trade_history_basis;
  out.share_cost_basis = per_share(cash.share_cash(), shares);
  out.method = "trade_history";
  if (!cycle || cycle->assignment_strike <= 0) return out;
  // The wheel's premium from the cycle's start day on, as the cycle itself counts it.
  std::string_view start = std::string_view(cycle->started_at).substr(0, 10);
  double net = 0;
  for (const auto& t : trades) {
    if (t.executed_at.substr(0, 10) < start) continue;
    net += lifecycle::wheel_premium_of(t.action, t.option, t.fill_price, t.quantity);
  }
  double strike = cycle->assignment_strike;
  out.assignment_strike = round2(strike);
  out.net_premium_collected = round2(net);
  if (auto basis = lifecycle::wheel_cost_basis(strike, shares, net)) out.wheel_basis = round2(*basis);
  return out;
}

BasisRecord _compute_all_in_basis(sql::Db& conn, const std::string& underlying,
                                  const std::string& account, double shares) {
  if (shares <= 0) return {};
  auto stored = basis_trades(conn, underlying, account);
  HoldingCash cash;
  for (const auto& t : stored.trades) cash.add(t);
  return basis_from_trades(stored.trades, cash, active_cycle(conn, underlying, account), shares);
}

}  // namespace tamsel::api
