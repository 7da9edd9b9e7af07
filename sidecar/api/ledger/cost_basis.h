// What a held share really cost, three ways: from the whole cash history of the current
// holding period, from the share trades alone, and through the active wheel cycle.
#pragma once

#include "common/sqlite.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::api {

struct BasisRecord {
  std::optional<double> cost_basis_per_share;  // = trade_history_basis
  std::optional<double> trade_history_basis;
  std::optional<double> wheel_basis;  // null without an active cycle with a strike
  std::optional<double> share_cost_basis;
  std::optional<double> assignment_strike;
  std::optional<double> net_premium_collected;
  std::string method = "none";  // "trade_history", or "none" (every value null) for no shares
};

// The basis of `shares` held of `underlying` in `account`, every value rounded to 2. Only the
// trades after the current holding period began count: the period begins after the last share
// trade that brought the running count to 0, within a billionth of a share (shares move in
// and out by ledger::share_direction). The wheel basis counts the premium of the active
// cycle's fills (lifecycle::wheel_premium_of: short option premium only) from the cycle's
// start day on and is lifecycle::wheel_cost_basis of it. Reads `trades` and `wheel_cycles`
// only; database errors reach the caller.
BasisRecord _compute_all_in_basis(sql::Db& conn, const std::string& underlying,
                                  const std::string& account, double shares);

// One trade as the basis reads it. The texts point into the trades read, which outlive it.
struct BasisTrade {
  std::string_view action, executed_at;
  std::optional<double> total_value;
  double quantity = 0;
  bool share = false;   // instrument_type 'Equity'
  bool option = false;  // an option instrument type (ledger::is_option_instrument)
  double fill_price = 0;
};

// The active wheel cycle the wheel basis starts from.
struct ActiveCycle {
  double assignment_strike = 0;
  std::string started_at;
};

// The cash of the current holding period of one underlying and account, summed as its trades
// come, oldest first (executed_at as text, then id): a walk of the trades tallies it on the
// way instead of the basis going over them again.
class HoldingCash {
 public:
  void add(const BasisTrade& t);

  // Signed cash of the trades after the period began: all of them, and the share trades.
  double cash() const { return cash_; }
  double share_cash() const { return share_cash_; }

 private:
  double running_ = 0;  // the share count
  // The executed_at of the last share trade that brought the count to 0; only later trades
  // count. Points into the trades, as BasisTrade's texts do.
  std::optional<std::string_view> cutoff_;
  double cash_ = 0, share_cash_ = 0;
};

// _compute_all_in_basis over trades already read: every trade of the underlying and account,
// oldest first (executed_at as text, then id), their holding cash (HoldingCash fed every one
// of them), and the active cycle with the latest start.
BasisRecord basis_from_trades(const std::vector<BasisTrade>& trades, const HoldingCash& cash,
                              const std::optional<ActiveCycle>& cycle, double shares);

}  // namespace tamsel::api
