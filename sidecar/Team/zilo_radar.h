// Zilo's covered-call radar: which calls to sell. Holds the zilo_cc_evaluations table (two
// modes kept apart: `owned` and `buy_write`) and the screen's own watch list "Covered Call
// Screen", the eligible holdings with their cost basis, the tri-state scoring, and the three
// ways of finding candidates: Tradier chains, a TastyTrade chain scored with streamed quotes
// and Greeks, and buy-write calls on the symbols that passed the last long-call screen.
//
// Reading of the DTE overrides: a given `dte_min` or `dte_max` moves that end of the
// expiration window and of the ideal DTE band together; without them the window is 14-45 and
// the ideal band 21-35. The acceptable band of the DTE check is always the window.
#pragma once

#include "common/sqlite.h"

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tamsel::tradier {
class TradierClient;
}
namespace tamsel::dxlink_streamer {
struct LiveOptionData;
}

namespace tamsel::zilo_radar {

inline constexpr int TOP_N = 5;
inline constexpr double MID_FLOOR = 0.05;
inline constexpr int WINDOW_DTE_MIN = 14;
inline constexpr int WINDOW_DTE_MAX = 45;
inline constexpr int IDEAL_DTE_MIN = 21;
inline constexpr int IDEAL_DTE_MAX = 35;

// The highest bid-ask spread of a run without a spread_max override: the owned radar's band,
// the buy-write hard limit.
inline constexpr double OWNED_SPREAD_MAX = 0.18;
inline constexpr double BUY_WRITE_SPREAD_MAX = 0.30;

// The run's overrides (`--overrides-json`). Numbers that are absent or not numbers keep the
// defaults; `exclude_near_earnings` counts only as a JSON true.
struct Overrides {
  std::optional<double> dte_min, dte_max, delta_min, delta_max, spread_max, oi_min, yield_min,
      iv_min;
  bool exclude_near_earnings = false;
  int earnings_buffer_days = 2;

  int window_min() const;
  int window_max() const;
};
Overrides overrides_from_json(const nlohmann::json& object);

// One holding that may still have calls written against it.
struct Holding {
  std::string symbol;
  std::string account_number;
  int shares_owned = 0;         // shares, or long-call contracts x 100
  int contracts_available = 0;  // calls that may still be sold
  std::optional<double> cost_basis;
  std::string basis_source;     // trades, position or leaps_strike
  std::string position_type = "equity";  // equity or long_call
  std::optional<double> leaps_strike;
  std::optional<std::string> leaps_expiration;
  std::optional<double> leaps_debit;
};

// Open positions of tracked accounts: long shares with at least 100 free (not yet covered)
// shares, by symbol and account, first; then the long calls not yet covered, by underlying,
// account, strike and expiration. Symbols holding "/" or "+" are skipped.
std::vector<Holding> get_eligible_positions();

// Net cash of every trade of the account on this underlying (by the ledger's one signing
// rule), as a cost per share of `shares`: max(0, -sum) / shares to 4 decimals; none without
// trades or shares.
std::optional<double> _trade_based_cost_basis(sql::Db& conn, const std::string& symbol,
                                              const std::string& account, int shares);

struct CcScore {
  double score = 1.0;
  bool pass_filter = false;
  std::optional<double> annualized_yield_pct;
  std::optional<bool> premium_ok, delta_ok, dte_ok, spread_ok, oi_ok, otm_ok;
};

// The six tri-state criteria, the pass rule (no false, delta and premium known, not in the
// money) and the weighted score. Pure.
CcScore score_candidate(std::optional<double> price, std::optional<double> strike, int dte,
                        std::optional<double> mid, std::optional<double> delta,
                        std::optional<double> iv, std::optional<double> open_interest,
                        std::optional<double> volume, std::optional<double> spread,
                        const Overrides& p = {});

// One row of zilo_cc_evaluations (without id and mode).
struct CcRow {
  std::string symbol;
  std::string evaluated_at;  // local "YYYY-MM-DDTHH:MM:SS"
  std::optional<std::string> account_number;
  int rank = 1;
  double current_price = 0;
  std::optional<int> shares_owned, contracts_available;
  std::optional<double> cost_basis;
  std::optional<std::string> basis_source;
  bool below_basis = false;
  std::optional<double> basis_gap_pct;
  double strike = 0;
  std::string expiration;
  int dte = 0;
  std::optional<double> bid, ask;  // 0 is kept as none
  double mid = 0;
  std::optional<double> delta, iv, open_interest, option_volume;
  std::optional<double> annualized_yield_pct, bid_ask_spread_pct;
  std::optional<double> score;  // none in buy-write
  bool pass_filter = false;
  std::optional<bool> premium_ok, delta_ok, dte_ok, spread_ok, oi_ok, otm_ok;
  std::string position_type = "equity";
  std::optional<double> leaps_strike;
  std::optional<std::string> leaps_expiration;
  std::optional<double> leaps_debit;
};

// What the Tradier path saw of one holding, for the runner's diagnostic line.
struct TradierTrace {
  bool quoted = false;                  // the quote request answered
  std::optional<double> last;           // the quote's `last`
  std::optional<double> price;          // last, else close
  std::vector<std::string> expirations;  // within the window
  std::optional<std::string> error;     // what failed, when something did
};

// Up to five ranked rows for one holding from Tradier chains (expirations nearest 21, 35 and
// 45 DTE inside the window; calls struck at 0.97 x price or above with a mid of at least
// 0.05). Empty without a price or expirations; a failed chain skips its expiration. Never
// throws for the market's sake.
std::vector<CcRow> evaluate_covered_calls(const Holding& holding, tradier::TradierClient& client,
                                          const Overrides& p = {}, TradierTrace* trace = nullptr);

struct TastyCandidate {
  std::string symbol;
  double strike = 0;
  int dte = 0;
  std::string expiration;
  std::string streamer_symbol;
};

// The call candidates of a TastyTrade nested chain (a list answer: its first element) on the
// expirations nearest 21, 35 and 45 DTE inside the window, with the earnings exclusion when
// asked for.
std::vector<TastyCandidate> _parse_tasty_call_candidates(const nlohmann::json& chain,
                                                         const std::string& symbol,
                                                         const Overrides& p = {});

// Up to five ranked rows for one holding from the candidates and the streamed data (keyed by
// streamer symbol) at this stock price.
std::vector<CcRow> evaluate_covered_calls_from_live(
    const Holding& holding, const std::vector<TastyCandidate>& candidates,
    const std::map<std::string, dxlink_streamer::LiveOptionData>& live, double price,
    const Overrides& p = {});

struct BuyWrite {
  std::vector<std::string> symbols;  // the long-call screen's passing symbols, sorted
  std::vector<CcRow> rows;           // per symbol up to five, by DTE then delta
  int reached = 0;                   // symbols whose quote answered
};

// Short-dated calls within plain delta, open-interest and spread limits on every symbol that
// passed the last long-call screen, owned or not.
BuyWrite get_buy_write_candidates(tradier::TradierClient& client, const Overrides& p = {});

// In one transaction, deletes every row of `mode` and inserts these with that mode; the other
// mode's rows stay.
void save_evaluations(const std::vector<CcRow>& rows, const std::string& mode);

// Creates the table when missing, adds the later columns when missing, creates its indexes.
void ensure_zilo_cc_table();
// Inserts the list "Covered Call Screen" (owner zilo) when missing; marks it permanent.
void ensure_zilo_watchlist();

}  // namespace tamsel::zilo_radar
