// Zilo's long-call screen: deep in-the-money calls with far expirations (LEAPS), fit to be the
// long leg of a diagonal call spread. Holds the zilo_lc_evaluations table and the screen's own
// watch list "Long Call Screen", the tri-state scoring, the per-symbol evaluation through
// Tradier and the IV rank from the put screen's IV history.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::tradier {
class TradierClient;
}

namespace tamsel::zilo_long_call {

inline constexpr int TOP_N = 5;
inline constexpr double DISPLAY_SCORE_THRESHOLD = 8.0;
inline constexpr double _PRICE_MIN = 5.0;
inline constexpr double _PRICE_MAX = 60.0;
inline constexpr int DTE_MIN = 150;
inline constexpr int DTE_MAX = 800;
inline constexpr double DELTA_IDEAL_MIN = 0.82;
inline constexpr double DELTA_IDEAL_MAX = 0.95;
inline constexpr double DELTA_OK_MIN = 0.75;
inline constexpr double DELTA_OK_MAX = 0.97;
inline constexpr double RATIO_IDEAL = 0.85;
inline constexpr double RATIO_HARD_FLOOR = 0.70;
inline constexpr double IV_IDEAL = 0.25;
inline constexpr double OI_IDEAL = 500;
inline constexpr double SPREAD_IDEAL = 0.10;
inline constexpr double MID_FLOOR = 0.10;

// The run's overrides (`--overrides-json`); an absent key keeps its default.
struct Params {
  std::optional<double> price_min, price_max, dte_min, dte_max, delta_min, delta_max, ratio_min,
      iv_min, oi_min, spread_max;
};

// Reads the overrides of a JSON object; a key whose value is not a number is ignored (the
// default applies), as is anything that is not an object.
Params params_from_json(const nlohmann::json& object);

struct LcScore {
  double score = 1.0;
  bool pass_filter = false;
  double intrinsic_value = 0;
  std::optional<double> time_value;  // none without a mid
  double intrinsic_ratio = 0;        // 0 without a mid
  std::optional<bool> delta_ok, intrinsic_ratio_ok, iv_ok, oi_ok, spread_ok;
};

// The five tri-state criteria, the pass rule (no false, neither delta nor ratio unknown, ratio
// at least 0.70) and the weighted score. Pure.
LcScore score_lc_candidate(double price, double strike, std::optional<double> mid,
                           std::optional<double> delta, std::optional<double> iv,
                           std::optional<double> open_interest, std::optional<double> spread,
                           const Params& p = {});

// One row of zilo_lc_evaluations (without id).
struct LcRow {
  std::string symbol;
  std::string evaluated_at;  // local "YYYY-MM-DDTHH:MM:SS"
  int rank = 1;
  double current_price = 0;
  double strike = 0;
  std::string expiration;
  int dte = 0;
  std::optional<double> bid, ask;  // 0 is kept as none
  double mid = 0;
  std::optional<double> delta, iv, iv_rank;
  std::optional<double> open_interest, option_volume;
  double intrinsic_value = 0;
  std::optional<double> time_value;
  double intrinsic_ratio = 0;
  std::optional<double> bid_ask_spread_pct;
  double score = 1.0;
  bool pass_filter = false;
  std::optional<bool> delta_ok, intrinsic_ratio_ok, iv_ok, oi_ok, spread_ok;
};

// Up to `keep` ranked rows of one symbol, best first, one per (strike, expiration): the
// expirations nearest 180, 365 and 730 days inside the window, their calls struck below the
// price with a mid of at least 0.10, after the delta pre-screen. Empty when the expirations
// cannot be fetched or nothing qualifies; a failed chain skips its expiration. Never throws for
// the market's sake. `reached`, when given, is set to whether the expirations answered (so a
// caller can tell an outage from a symbol without LEAPS).
std::vector<LcRow> evaluate_symbol(const std::string& symbol, double price,
                                   tradier::TradierClient& client, int keep = TOP_N,
                                   const Params& p = {}, bool* reached = nullptr);

// The IV rank of this IV among the symbol's put-screen IVs of the last 365 days plus this one:
// none with fewer than two values (or on a database error), 50.0 when all are equal.
std::optional<double> _compute_iv_rank(const std::string& symbol, std::optional<double> iv);

// Replaces every row of the table with these, in one transaction.
void save_lc_evaluations(const std::vector<LcRow>& rows);

// Creates the table when missing, adds iv_rank when it lacks it, creates its indexes.
void ensure_zilo_lc_table();
// Inserts the list "Long Call Screen" (owner zilo_lc) when missing; sets it permanent.
void ensure_zilo_lc_watchlist();

}  // namespace tamsel::zilo_long_call
