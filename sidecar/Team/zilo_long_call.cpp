/*
 * Screens one symbol's option chain for in-the-money calls to buy and keeps the best few.
 * evaluate_symbol fetches the expirations and chains from the Tradier client, scores the calls
 * that survive a few quick cuts, ranks them, and stamps the kept rows with one IV rank and one
 * time. The limits come from Params, which bands_of turns into ideal values and floors for both
 * the quick cuts and the score. Rows are stored separately: save_lc_evaluations replaces the
 * table's contents, and ensure_zilo_lc_table must have created that table first.
 */
#include "sidecar/Team/zilo_long_call.h"

#include "common/clock.h"
#include "common/json_instances.h"
#include "common/pyfmt.h"
#include "sidecar/Team/init_db.h"
#include "sidecar/Team/screen_common.h"
#include "sidecar/Team/tradier_client.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <set>

namespace tamsel::zilo_long_call {

namespace {

using nlohmann::json;
using screen_common::tri_above;
using screen_common::tri_below;
using screen_common::tri_range;
using screen_common::tri_value;
using screen_common::whole_value;

// Days to expiration: about six months, one year and two years.
const std::vector<int> kDteTargets = {180, 365, 730};

double round_to(double v, int n) { return pyfmt::round_half_even(v, n); }

// The bands of one run.
struct Bands {
  double delta_lo, delta_hi, prescreen, ratio_ideal, ratio_floor, iv_ideal, iv_floor, oi_ideal,
      oi_floor, spread_max;
  int dte_min, dte_max;
};

// Fills each limit from the caller's Params or the default, and derives the floors from the ideals
// so that an override moves both. A ratio_min of 0.9 gives a floor of 0.8, while 0.8 gives 0.75,
// where the lower bound takes over; an oi_min of 100 gives a floor of 20.
Bands bands_of(const Params& p) {
  Bands b{};
  b.delta_lo = p.delta_min.value_or(DELTA_IDEAL_MIN);
  b.delta_hi = p.delta_max.value_or(DELTA_IDEAL_MAX);
  // A delta_min from the caller also becomes the cut made before scoring, so calls under it never
  // reach the ranking. Without one, the cut is the outer limit of the delta check instead of its
  // ideal minimum.
  b.prescreen = p.delta_min.value_or(DELTA_OK_MIN);
  b.ratio_ideal = p.ratio_min.value_or(RATIO_IDEAL);
  b.ratio_floor = std::max(0.75, b.ratio_ideal - 0.1);
  b.iv_ideal = p.iv_min.value_or(IV_IDEAL);
  b.iv_floor = std::max(0.05, b.iv_ideal - 0.1);
  b.oi_ideal = p.oi_min.value_or(OI_IDEAL);
  b.oi_floor = std::max(10.0, 0.2 * b.oi_ideal);
  b.spread_max = p.spread_max.value_or(SPREAD_IDEAL);
  b.dte_min = static_cast<int>(p.dte_min.value_or(DTE_MIN));
  b.dte_max = static_cast<int>(p.dte_max.value_or(DTE_MAX));
  return b;
}

// Leaves rank, iv_rank and evaluated_at unset: ranked numbers the rows, and evaluate_symbol fills
// in the other two once the best row is known.
LcRow row_of(const std::string& symbol, double price, const std::pair<int, std::string>& exp,
             const screen_common::ChainCall& c, const LcScore& s) {
  LcRow r;
  r.symbol = symbol;
  r.current_price = price;
  screen_common::copy_quote(r, c);
  r.expiration = exp.second;
  r.dte = exp.first;
  r.intrinsic_value = s.intrinsic_value;
  r.time_value = s.time_value;
  r.intrinsic_ratio = s.intrinsic_ratio;
  r.score = s.score;
  r.pass_filter = s.pass_filter;
  r.delta_ok = s.delta_ok;
  r.intrinsic_ratio_ok = s.intrinsic_ratio_ok;
  r.iv_ok = s.iv_ok;
  r.oi_ok = s.oi_ok;
  r.spread_ok = s.spread_ok;
  return r;
}

// Every scored call of the representative expirations, in chain order.
std::vector<LcRow> scored_calls(const std::string& symbol, double price,
                                tradier::TradierClient& client, const Params& p,
                                const Bands& b, bool* reached) {
  std::vector<std::pair<int, std::string>> expirations;
  try {
    expirations = client.get_expirations_in_range(symbol, b.dte_min, b.dte_max);
  } catch (const std::exception&) {
    return {};
  }
  // Set only after the expirations call succeeded, so the caller can tell a failed look-up from a
  // symbol with no suitable call; both return no rows.
  if (reached) *reached = true;
  std::vector<LcRow> rows;
  for (const auto& exp : screen_common::pick_representative_expirations(expirations, kDteTargets)) {
    std::vector<json> chain;
    try {
      chain = client.get_option_chain(symbol, exp.second, true);
    } catch (const std::exception&) {
      // A chain that fails to load costs only its own expiration; the others still yield rows.
      continue;
    }
    for (const json& contract : chain) {
      auto c = screen_common::read_call(contract);
      // Keeps strikes strictly below the price: at a price of 100, a strike of 100 is dropped and
      // 99.5 stays, so intrinsic value is above zero for every scored call.
      if (!c || c->strike == 0 || c->strike >= price) continue;
      if (!c->mid || *c->mid < MID_FLOOR) continue;
      // A call without a delta gets through this cut and is still scored.
      if (c->delta && std::fabs(*c->delta) < b.prescreen) continue;
      LcScore s = score_lc_candidate(price, c->strike, c->mid, c->delta, c->iv, c->open_interest,
                                     c->spread, p);
      rows.push_back(row_of(symbol, price, exp, *c, s));
    }
  }
  return rows;
}

// Best first (equal scores keep their order), one per (strike, expiration), numbered from 1.
std::vector<LcRow> ranked(std::vector<LcRow> rows, int keep) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const LcRow& a, const LcRow& b) { return a.score > b.score; });
  std::vector<LcRow> out;
  std::set<std::pair<double, std::string>> seen;
  for (LcRow& r : rows) {
    if (static_cast<int>(out.size()) >= keep) break;
    // The rows are already sorted, so the first of a duplicate pair is the one with the higher
    // score. Skipped duplicates use up neither a rank nor a place in keep.
    if (!seen.insert({r.strike, r.expiration}).second) continue;
    r.rank = static_cast<int>(out.size()) + 1;
    out.push_back(std::move(r));
  }
  return out;
}

// UTC "YYYY-MM-DD HH:MM:SS" a year before now, the form of the put screen's evaluated_at.
std::string year_ago_utc() {
  std::time_t secs = std::chrono::system_clock::to_time_t(clock::now() - std::chrono::hours(24 * 365));
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  // The query compares this as text, which matches time order only because the fields have fixed
  // widths and run from year down to second.
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace

// Anything but a JSON object gives empty Params, so every limit falls back to its default.
Params params_from_json(const json& object) {
  Params p;
  if (!object.is_object()) return p;
  auto read = [&](const char* key) { return screen_common::number(object, key); };
  p.price_min = read("price_min");
  p.price_max = read("price_max");
  p.dte_min = read("dte_min");
  p.dte_max = read("dte_max");
  p.delta_min = read("delta_min");
  p.delta_max = read("delta_max");
  p.ratio_min = read("ratio_min");
  p.iv_min = read("iv_min");
  p.oi_min = read("oi_min");
  p.spread_max = read("spread_max");
  return p;
}

// Runs five checks, each true, false or empty, then derives the pass flag and the weighted score
// from them. With a price of 100, a strike of 80 and a mid of 22, intrinsic value is 20, the ratio
// 20 / 22 = 0.9091 and time value 2.
LcScore score_lc_candidate(double price, double strike, std::optional<double> mid,
                           std::optional<double> delta, std::optional<double> iv,
                           std::optional<double> open_interest, std::optional<double> spread,
                           const Params& p) {
  const Bands b = bands_of(p);
  LcScore s;
  std::optional<double> abs_delta;
  if (delta) abs_delta = std::fabs(*delta);
  s.delta_ok = tri_range(abs_delta, b.delta_lo, b.delta_hi, DELTA_OK_MIN, DELTA_OK_MAX);
  s.intrinsic_value = std::max(0.0, price - strike);
  // Guards the division below. Without a positive mid the ratio is recorded as 0 and its check
  // stays empty, which also keeps the call from passing.
  const bool has_mid = mid && *mid > 0;
  s.intrinsic_ratio = has_mid ? round_to(s.intrinsic_value / *mid, 4) : 0.0;
  if (mid) s.time_value = round_to(std::max(0.0, *mid - s.intrinsic_value), 4);
  if (has_mid) s.intrinsic_ratio_ok = tri_above(s.intrinsic_ratio, b.ratio_ideal, b.ratio_floor);
  s.iv_ok = tri_above(iv, b.iv_ideal, b.iv_floor);
  s.oi_ok = tri_above(open_interest, b.oi_ideal, b.oi_floor);
  // The same limit serves as ideal and floor, so spread has no band between the two.
  s.spread_ok = tri_below(spread, b.spread_max, b.spread_max);

  const std::optional<bool> all[] = {s.delta_ok, s.intrinsic_ratio_ok, s.iv_ok, s.oi_ok,
                                     s.spread_ok};
  const bool any_false = std::any_of(std::begin(all), std::end(all),
                                     [](const auto& v) { return v.has_value() && !*v; });
  // One false check fails the call. Empty IV, open interest or spread checks do not, but delta and
  // ratio must have an answer, and the ratio must also reach the hard floor whatever ratio_min the
  // caller chose.
  s.pass_filter = !any_false && s.delta_ok.has_value() && s.intrinsic_ratio_ok.has_value() &&
                  s.intrinsic_ratio >= RATIO_HARD_FLOOR;
  // The weights add up to 1, with delta and the intrinsic ratio making up 0.55 of it.
  s.score = screen_common::weighted_score({{0.30, s.delta_ok},
                                           {0.25, s.intrinsic_ratio_ok},
                                           {0.20, s.iv_ok},
                                           {0.15, s.oi_ok},
                                           {0.10, s.spread_ok}});
  return s;
}

std::vector<LcRow> evaluate_symbol(const std::string& symbol, double price,
                                   tradier::TradierClient& client, int keep, const Params& p,
                                   bool* reached) {
  // Cleared first, so a value left from an earlier symbol cannot pass for success.
  if (reached) *reached = false;
  std::vector<LcRow> rows =
      ranked(scored_calls(symbol, price, client, p, bands_of(p), reached), keep);
  // Must come before the IV rank, which reads the front row.
  if (rows.empty()) return rows;
  // The best row's IV sets the rank for all kept rows of the symbol; if that row has no IV, none
  // of them gets a rank.
  const std::optional<double> iv_rank = _compute_iv_rank(symbol, rows.front().iv);
  const std::string now = screen_common::local_now_seconds();
  for (LcRow& r : rows) {
    r.iv_rank = iv_rank;
    r.evaluated_at = now;
  }
  return rows;
}

// Places the IV within the range of the past year's put-screen values for the symbol, from 0 at
// the lowest to 100 at the highest. With a history of 0.20 and 0.40, an IV of 0.35 gives 0.15 /
// 0.20 = 75.
std::optional<double> _compute_iv_rank(const std::string& symbol, std::optional<double> iv) {
  if (!iv) return std::nullopt;
  std::vector<double> ivs;
  try {
    auto conn = init_db::get_connection();
    for (const auto& row : conn.query(
             "SELECT iv FROM brask_evaluations WHERE symbol = ? AND iv IS NOT NULL "
             "AND evaluated_at >= ?",
             {symbol, year_ago_utc()})) {
      ivs.push_back(row[0].as_double());
    }
  } catch (const std::exception&) {
    // A database error only costs the rank; the screen goes on without it.
    return std::nullopt;
  }
  // Adding the current IV to the history keeps the result within 0 to 100 even when it is a new
  // high or low. It also means a size of 1 below stands for no history.
  ivs.push_back(*iv);
  if (ivs.size() < 2) return std::nullopt;
  const auto [lo, hi] = std::minmax_element(ivs.begin(), ivs.end());
  // With all values equal the range is zero, so the middle is returned instead of dividing by it.
  if (*hi == *lo) return 50.0;
  return round_to((*iv - *lo) / (*hi - *lo) * 100.0, 1);
}

// The table holds the rows of one call only, so a run over several symbols must pass them all
// together. An empty list empties the table.
void save_lc_evaluations(const std::vector<LcRow>& rows) {
  auto conn = init_db::get_connection();
  conn.execute("DELETE FROM zilo_lc_evaluations");
  sql::Stmt insert(conn,
                   "INSERT INTO zilo_lc_evaluations (symbol, evaluated_at, rank, current_price, "
                   "strike, expiration, dte, bid, ask, mid, delta, iv, iv_rank, open_interest, "
                   "option_volume, intrinsic_value, time_value, intrinsic_ratio, "
                   "bid_ask_spread_pct, score, pass_filter, delta_ok, intrinsic_ratio_ok, iv_ok, "
                   "oi_ok, spread_ok) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                   "?, ?, ?, ?, ?, ?, ?, ?, ?)");
  for (const LcRow& r : rows) {
    // One prepared statement serves all rows; the values must stay in the order of the column list
    // above.
    insert
        .bind({r.symbol, r.evaluated_at, r.rank, r.current_price, r.strike, r.expiration, r.dte,
               r.bid, r.ask, r.mid, r.delta, r.iv, r.iv_rank, whole_value(r.open_interest),
               whole_value(r.option_volume), r.intrinsic_value, r.time_value, r.intrinsic_ratio,
               r.bid_ask_spread_pct, r.score, r.pass_filter ? 1 : 0, tri_value(r.delta_ok),
               tri_value(r.intrinsic_ratio_ok), tri_value(r.iv_ok), tri_value(r.oi_ok),
               tri_value(r.spread_ok)})
        .run();
  }
  conn.commit();
}

void ensure_zilo_lc_table() {
  auto conn = init_db::get_connection();
  conn.exec_script(R"sql(CREATE TABLE IF NOT EXISTS zilo_lc_evaluations (
      id INTEGER PRIMARY KEY AUTOINCREMENT,
      symbol TEXT NOT NULL,
      evaluated_at TEXT NOT NULL,
      rank INTEGER DEFAULT 1,
      current_price REAL,
      strike REAL,
      expiration TEXT,
      dte INTEGER,
      bid REAL,
      ask REAL,
      mid REAL,
      delta REAL,
      iv REAL,
      iv_rank REAL,
      open_interest INTEGER,
      option_volume INTEGER,
      intrinsic_value REAL,
      time_value REAL,
      intrinsic_ratio REAL,
      bid_ask_spread_pct REAL,
      score REAL,
      pass_filter INTEGER DEFAULT 0,
      delta_ok INTEGER,
      intrinsic_ratio_ok INTEGER,
      iv_ok INTEGER,
      oi_ok INTEGER,
      spread_ok INTEGER))sql");
  // CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so one without iv_rank needs the
  // column added here or the insert would fail. The check lets the function run repeatedly, since
  // SQLite refuses to add a column twice.
  if (!conn.column_exists("zilo_lc_evaluations", "iv_rank")) {
    conn.execute("ALTER TABLE zilo_lc_evaluations ADD COLUMN iv_rank REAL");
  }
  conn.exec_script(
      "CREATE INDEX IF NOT EXISTS idx_zilo_lc_symbol ON zilo_lc_evaluations (symbol);"
      "CREATE INDEX IF NOT EXISTS idx_zilo_lc_evaluated ON zilo_lc_evaluations (evaluated_at);");
  conn.commit();
}

void ensure_zilo_lc_watchlist() {
  screen_common::ensure_owned_list("zilo_lc", "Long Call Screen", "#f59e0b");
}

}  // namespace tamsel::zilo_long_call
