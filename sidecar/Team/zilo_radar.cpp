/*
 * Finds calls to sell against what the tracked accounts hold, and calls to pair with a fresh share
 * purchase, then stores the ranked results in zilo_cc_evaluations. Holdings come from the
 * positions table: share lots and long calls, less the contracts already written. Each holding is
 * evaluated either through Tradier or from a streamed chain plus live quotes; both paths build
 * Candidates, filter them with usable and end in scored_rows. The buy-write path starts instead
 * from symbols that passed the long-call screen and filters by hard limits without scoring. The
 * same Overrides steer window, limits and scores throughout, and the table must exist before
 * save_evaluations runs.
 */
#include "sidecar/Team/zilo_radar.h"

#include "common/json_instances.h"
#include "common/pyfmt.h"
#include "sidecar/Team/dxlink_streamer.h"
#include "sidecar/Team/init_db.h"
#include "sidecar/Team/option_symbol.h"
#include "sidecar/Team/screen_common.h"
#include "sidecar/Team/trade_actions.h"
#include "sidecar/Team/tradier_client.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

namespace tamsel::zilo_radar {

namespace {

using nlohmann::json;
using screen_common::ChainCall;
using screen_common::tri_above;
using screen_common::tri_below;
using screen_common::tri_range;
using screen_common::tri_value;
using screen_common::whole_value;

// Days to expiration the screen aims at. The Tradier path and the streamed path both hand this
// list to pick_representative_expirations, so a change here shifts both alike.
const std::vector<int> kDteTargets = {21, 35, 45};

double round_to(double v, int n) { return pyfmt::round_half_even(v, n); }

// Symbols with a slash or a plus sign are kept out of share and long-call holdings. calls_written
// does not filter them, which does no harm because its map is only looked up by keys that passed
// this test.
bool excluded_symbol(const std::string& s) {
  return s.find('/') != std::string::npos || s.find('+') != std::string::npos;
}

// ---- holdings --------------------------------------------------------------------------------

constexpr const char* kTracked =
    "account_number IN (SELECT account_number FROM accounts WHERE tracked = 1)";

using AccountSymbol = std::pair<std::string, std::string>;

// Contracts already sold short per account and underlying. When the underlying is null or empty
// the option's own symbol serves as the key, the same fallback add_long_call_holdings uses; the
// two must stay alike or the written calls would not be matched. ABS makes the sum independent of
// the sign with which short quantities are stored.
std::map<AccountSymbol, int> calls_written(sql::Db& conn) {
  std::map<AccountSymbol, int> out;
  for (const auto& row : conn.query(
           std::string("SELECT account_number, CASE WHEN COALESCE(underlying_symbol, '') = '' "
                       "THEN symbol ELSE underlying_symbol END AS und, SUM(ABS(quantity)) "
                       "FROM positions WHERE status = 'open' AND instrument_type = "
                       "'Equity Option' AND option_type = 'C' AND direction = 'Short' AND ") +
           kTracked + " GROUP BY 1, 2")) {
    out[{row[0].as_text(), row[1].as_text()}] = static_cast<int>(row[2].int_or(0));
  }
  return out;
}

// Shares held per (account, symbol), in symbol and account order.
std::vector<std::pair<AccountSymbol, int>> shares_held(sql::Db& conn) {
  std::vector<std::pair<AccountSymbol, int>> out;
  for (const auto& row : conn.query(
           std::string("SELECT account_number, symbol, SUM(quantity) FROM positions "
                       "WHERE status = 'open' AND instrument_type = 'Equity' AND direction = "
                       "'Long' AND ") +
           kTracked + " GROUP BY symbol, account_number ORDER BY symbol, account_number")) {
    if (excluded_symbol(row[1].as_text())) continue;
    out.push_back({{row[0].as_text(), row[1].as_text()}, static_cast<int>(row[2].int_or(0))});
  }
  return out;
}

// Fallback basis when the trades give none. It needs no test for tracked accounts, since its key
// comes from shares_held, which has already applied one.
std::optional<double> average_share_price(sql::Db& conn, const AccountSymbol& key) {
  auto v = conn.scalar(
      "SELECT AVG(open_price) FROM positions WHERE status = 'open' AND instrument_type = "
      "'Equity' AND direction = 'Long' AND account_number = ? AND symbol = ?",
      {key.first, key.second});
  return v ? v->opt_double() : std::nullopt;
}

// Turns share positions into holdings with at least one uncovered round lot. With 350 shares and 2
// calls written, 150 shares are free and 1 contract is available; with 250 shares and 2 calls
// written, 50 are free and the position is left out.
void add_share_holdings(sql::Db& conn, const std::map<AccountSymbol, int>& written,
                        const std::vector<std::pair<AccountSymbol, int>>& shares,
                        std::vector<Holding>& out) {
  for (const auto& [key, count] : shares) {
    if (count < 100) continue;
    auto w = written.find(key);
    const int free = count - 100 * (w == written.end() ? 0 : w->second);
    if (free < 100) continue;
    Holding h;
    h.account_number = key.first;
    h.symbol = key.second;
    h.shares_owned = count;
    h.contracts_available = free / 100;
    // The basis is spread over the full share count, not the free shares, because the trades it
    // sums up concern the whole position.
    h.cost_basis = _trade_based_cost_basis(conn, h.symbol, h.account_number, count);
    h.basis_source = "trades";
    // Tests for a missing basis, not for zero: a basis of 0 from the trades is a real result and
    // keeps the source "trades".
    if (!h.cost_basis) {
      h.cost_basis = average_share_price(conn, key);
      h.basis_source = "position";
    }
    out.push_back(std::move(h));
  }
}

// Treats long calls as cover for short calls, after the shares have done their part. Written calls
// beyond the share lots count as resting on the long calls. For one group of 5 long calls, with 3
// calls written and 100 shares held, the shares cover 1, the excess is 2 and 3 contracts remain
// available.
void add_long_call_holdings(sql::Db& conn, const std::map<AccountSymbol, int>& written,
                            const std::vector<std::pair<AccountSymbol, int>>& shares,
                            std::vector<Holding>& out) {
  std::map<AccountSymbol, int> lots;
  // Whole lots only: 199 shares cover one written call, and fewer than 100 cover none.
  for (const auto& [key, count] : shares) lots[key] = count / 100;
  for (const auto& row : conn.query(
           std::string("SELECT CASE WHEN COALESCE(underlying_symbol, '') = '' THEN symbol "
                       "ELSE underlying_symbol END AS und, account_number, strike, "
                       "expiration_date, SUM(ABS(quantity)), AVG(open_price) FROM positions "
                       "WHERE status = 'open' AND instrument_type = 'Equity Option' AND "
                       "option_type = 'C' AND direction = 'Long' AND ") +
           kTracked + " GROUP BY 1, 2, 3, 4 ORDER BY 1, 2, 3, 4")) {
    const std::string underlying = row[0].as_text();
    // Without a strike there would be no basis for the holding, so such a group is skipped.
    if (excluded_symbol(underlying) || row[2].is_null()) continue;
    const AccountSymbol key{row[1].as_text(), underlying};
    const int contracts = static_cast<int>(row[4].int_or(0));
    auto w = written.find(key);
    auto l = lots.find(key);
    // Clamped at zero, so that spare share lots do not inflate the number of long calls available.
    const int excess = std::max(0, (w == written.end() ? 0 : w->second) -
                                       (l == lots.end() ? 0 : l->second));
    const int net = contracts - excess;
    if (net < 1) continue;
    Holding h;
    h.symbol = underlying;
    h.account_number = key.first;
    // The gross size of the group in share terms; only contracts_available is reduced by the
    // excess.
    h.shares_owned = contracts * 100;
    h.contracts_available = net;
    h.leaps_strike = row[2].as_double();
    // Exercising the long call buys shares at its strike, so the strike stands in for the share
    // basis. row_for then marks a short call struck under the long one as below basis. The premium
    // paid is kept apart in leaps_debit and does not enter the basis.
    h.cost_basis = h.leaps_strike;
    h.basis_source = "leaps_strike";
    h.position_type = "long_call";
    h.leaps_expiration = row[3].opt_text();
    h.leaps_debit = row[5].opt_double();
    out.push_back(std::move(h));
  }
}

// ---- rows ------------------------------------------------------------------------------------

// A call with its expiration.
struct Candidate : ChainCall {
  std::string expiration;
  int dte = 0;
};

// The call's own columns of a row.
void fill_call(CcRow& r, const Candidate& c) {
  screen_common::copy_quote(r, c);
  r.expiration = c.expiration;
  r.dte = c.dte;
}

// Joins the holding, the call and its score into one row. Rank and evaluation time are left to
// scored_rows, which knows the final order.
CcRow row_for(const Holding& h, double price, const Candidate& c, const CcScore& s) {
  CcRow r;
  r.symbol = h.symbol;
  r.account_number = h.account_number;
  r.current_price = price;
  r.shares_owned = h.shares_owned;
  r.contracts_available = h.contracts_available;
  r.cost_basis = h.cost_basis;
  r.basis_source = h.basis_source;
  r.below_basis = h.cost_basis && c.strike < *h.cost_basis;
  // The gap is the strike's distance from the basis in percent: strike 55 on a basis of 50 gives
  // 10.00, strike 45 gives -10.00. A basis of 0 can come out of the trades, and the gap then stays
  // empty because it would divide by zero.
  if (h.cost_basis && *h.cost_basis > 0) {
    r.basis_gap_pct = round_to((c.strike - *h.cost_basis) / *h.cost_basis * 100, 2);
  }
  fill_call(r, c);
  r.annualized_yield_pct = s.annualized_yield_pct;
  r.score = s.score;
  r.pass_filter = s.pass_filter;
  r.premium_ok = s.premium_ok;
  r.delta_ok = s.delta_ok;
  r.dte_ok = s.dte_ok;
  r.spread_ok = s.spread_ok;
  r.oi_ok = s.oi_ok;
  r.otm_ok = s.otm_ok;
  r.position_type = h.position_type;
  r.leaps_strike = h.leaps_strike;
  r.leaps_expiration = h.leaps_expiration;
  r.leaps_debit = h.leaps_debit;
  return r;
}

// Keeps a candidate that clears the mid floor and the IV rule.
bool usable(const Candidate& c, const Overrides& p) {
  // A call without a mid has no premium to measure, so it is dropped here and not scored as
  // unknown.
  if (!c.mid || *c.mid < MID_FLOOR) return false;
  // The IV rule applies only when the override is set, and then an unknown IV fails it too.
  if (p.iv_min && (!c.iv || *c.iv < *p.iv_min)) return false;
  return true;
}

// Scores the candidates, ranks them (best first, equal scores in order, one per strike and
// expiration, at most five) and builds the rows.
std::vector<CcRow> scored_rows(const Holding& h, double price, const std::vector<Candidate>& all,
                               const Overrides& p) {
  // Holds pointers into the caller's vector instead of copies, so that vector must not change
  // until the rows are built.
  std::vector<std::pair<CcScore, const Candidate*>> scored;
  for (const Candidate& c : all) {
    scored.push_back({score_candidate(price, c.strike, c.dte, c.mid, c.delta, c.iv,
                                      c.open_interest, c.volume, c.spread, p),
                      &c});
  }
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& a, const auto& b) { return a.first.score > b.first.score; });
  std::vector<CcRow> rows;
  std::set<std::pair<double, std::string>> seen;
  const std::string now = screen_common::local_now_seconds();
  for (const auto& [s, c] : scored) {
    if (static_cast<int>(rows.size()) >= TOP_N) break;
    // The list is already sorted, so of two entries with the same strike and expiration the better
    // scored one is kept.
    if (!seen.insert({c->strike, c->expiration}).second) continue;
    CcRow r = row_for(h, price, *c, s);
    // Taken from the rows kept so far, so a skipped duplicate leaves no gap in the ranks, which
    // start at 1.
    r.rank = static_cast<int>(rows.size()) + 1;
    r.evaluated_at = now;
    rows.push_back(std::move(r));
  }
  return rows;
}

// The expiration pair is (days, date). The cast assigns the ChainCall part of the candidate; the
// two fields of its own are set afterwards.
Candidate from_chain(const ChainCall& call, const std::pair<int, std::string>& exp) {
  Candidate c;
  static_cast<ChainCall&>(c) = call;
  c.expiration = exp.second;
  c.dte = exp.first;
  return c;
}

// Takes the last trade, or the close when the last is missing or zero, and gives none when neither
// is usable. last_out receives the last as it was read, even a zero, so a trace can show what the
// quote really held.
std::optional<double> quote_price(const json& quote, std::optional<double>* last_out) {
  auto last = screen_common::number(quote, "last");
  if (last_out) *last_out = last;
  if (last && *last != 0) return last;
  auto close = screen_common::number(quote, "close");
  if (close && *close != 0) return close;
  return std::nullopt;
}

// The calls of the representative expirations struck at 0.97 x price or above (earnings
// exclusion when asked for). Chain errors skip their expiration.
std::vector<Candidate> tradier_calls(const std::string& symbol, double price,
                                     const std::vector<std::pair<int, std::string>>& expirations,
                                     tradier::TradierClient& client, const Overrides& p,
                                     bool earnings_rule) {
  std::vector<Candidate> out;
  for (const auto& exp : screen_common::pick_representative_expirations(expirations, kDteTargets)) {
    // Checked before the chain is requested, which spares a request for an expiration that would
    // be discarded. The buy-write caller passes false for earnings_rule, so the override has no
    // effect there.
    if (earnings_rule && p.exclude_near_earnings &&
        screen_common::check_earnings_flag(symbol, exp.second, p.earnings_buffer_days)) {
      continue;
    }
    std::vector<json> chain;
    try {
      chain = client.get_option_chain(symbol, exp.second, true);
    } catch (const std::exception&) {
      continue;
    }
    for (const json& contract : chain) {
      auto call = screen_common::read_call(contract);
      // The cut is looser than the otm_ok rule in score_candidate, which wants 0.99 x price. At a
      // price of 100, a strike of 98 gets through and is ranked, but its otm_ok is false and it
      // cannot pass the filter.
      if (!call || call->strike < 0.97 * price) continue;
      out.push_back(from_chain(*call, exp));
    }
  }
  return out;
}

// Returns the first of the two keys that holds a string; a value of another type under the first
// key does not stop the search. The streamed chain is read with hyphenated and underscored
// spellings this way.
std::optional<std::string> text_member(const json& o, const char* a, const char* b) {
  for (const char* key : {a, b}) {
    auto it = o.find(key);
    if (it != o.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

// Accepts the list at the top level or under "data". Each key is tested before it is indexed
// because operator[] on a const json must not be given a missing key. The result points into the
// chain and is valid only as long as the chain lives.
const json* expirations_of(const json& chain) {
  if (chain.contains("expirations") && chain["expirations"].is_array()) {
    return &chain["expirations"];
  }
  if (chain.contains("data") && chain["data"].is_object() &&
      chain["data"].contains("expirations") && chain["data"]["expirations"].is_array()) {
    return &chain["data"]["expirations"];
  }
  return nullptr;
}

}  // namespace

// ---- overrides -------------------------------------------------------------------------------

int Overrides::window_min() const {
  // The override moves the hard edge of the window and, in score_candidate, the ideal edge as
  // well, so once it is set the two coincide. Fractions are cut off: 30.9 becomes 30.
  return dte_min ? static_cast<int>(*dte_min) : WINDOW_DTE_MIN;
}
int Overrides::window_max() const {
  return dte_max ? static_cast<int>(*dte_max) : WINDOW_DTE_MAX;
}

// Anything that is not an object yields the defaults. Limits stay optional rather than being
// filled in here, because the owned and buy-write paths fall back to different defaults for the
// same key.
Overrides overrides_from_json(const json& object) {
  Overrides p;
  if (!object.is_object()) return p;
  auto read = [&](const char* key) { return screen_common::number(object, key); };
  p.dte_min = read("dte_min");
  p.dte_max = read("dte_max");
  p.delta_min = read("delta_min");
  p.delta_max = read("delta_max");
  p.spread_max = read("spread_max");
  p.oi_min = read("oi_min");
  p.yield_min = read("yield_min");
  p.iv_min = read("iv_min");
  // Only a real JSON boolean replaces the default; a number or a string such as "false" is
  // ignored.
  if (auto it = object.find("exclude_near_earnings"); it != object.end() && it->is_boolean()) {
    p.exclude_near_earnings = it->get<bool>();
  }
  if (auto days = read("earnings_buffer_days")) p.earnings_buffer_days = static_cast<int>(*days);
  return p;
}

// ---- holdings --------------------------------------------------------------------------------

std::vector<Holding> get_eligible_positions() {
  // Both kinds of holdings are worked out from the same two snapshots, so written calls are set
  // against shares first and against long calls second. A symbol can appear in both kinds, and the
  // share holdings come first in the result.
  auto conn = init_db::get_connection();
  const auto written = calls_written(conn);
  const auto shares = shares_held(conn);
  std::vector<Holding> out;
  add_share_holdings(conn, written, shares, out);
  add_long_call_holdings(conn, written, shares, out);
  return out;
}

// Net cash paid per share over every trade of the underlying in the account, options included, so
// premium collected lowers the basis. With 5000 paid for 100 shares and 200 received for a call,
// the flows sum to -4800 and the basis is 48.00. No trades, or a share count of zero or less,
// gives none and lets the caller fall back to the position's price.
std::optional<double> _trade_based_cost_basis(sql::Db& conn, const std::string& symbol,
                                              const std::string& account, int shares) {
  auto rows = conn.query(
      "SELECT action, total_value, executed_at FROM trades WHERE account_number = ? AND "
      "underlying_symbol = ?",
      {account, symbol});
  if (rows.empty() || shares <= 0) return std::nullopt;
  double sum = 0;
  for (const auto& row : rows) {
    sum += ledger::signed_cash_flow(row[0].text_or(""), row[1].opt_double(),
                                    row[2].text_or(""));
  }
  // When more cash came in than went out, the basis stops at 0 instead of turning negative.
  return round_to(std::max(0.0, -sum) / shares, 4);
}

// ---- scoring ---------------------------------------------------------------------------------

CcScore score_candidate(std::optional<double> price, std::optional<double> strike, int dte,
                        std::optional<double> mid, std::optional<double> delta,
                        std::optional<double> /*iv*/, std::optional<double> open_interest,
                        std::optional<double> /*volume*/, std::optional<double> spread,
                        const Overrides& p) {
  CcScore s;
  // A strike slightly under the price is tolerated: at a price of 100, a strike of 99 still
  // counts.
  if (price && strike) s.otm_ok = *strike >= 0.99 * *price;
  if (mid && price && *price != 0 && dte > 0) {
    // The premium as a share of the price, scaled to a 30-day month and then to twelve of them. A
    // mid of 1.50 on a price of 100 with 45 days left is 1.5 percent over 1.5 months, so 12.00 a
    // year. The guard above keeps a zero price or an expired call from dividing by zero.
    s.annualized_yield_pct = round_to(*mid / *price / (dte / 30.0) * 12 * 100, 2);
  }
  const double yield_min = p.yield_min.value_or(8.0);
  // The second limit follows the first at half its value but never goes under 2: a minimum of 8
  // gives 4, a minimum of 3 gives 2.
  s.premium_ok = tri_above(s.annualized_yield_pct, yield_min, std::max(2.0, yield_min / 2));
  std::optional<double> abs_delta;
  // Only the size of the delta matters, so a negative sign in the data does not change the result.
  if (delta) abs_delta = std::fabs(*delta);
  s.delta_ok = tri_range(abs_delta, p.delta_min.value_or(0.18), p.delta_max.value_or(0.38), 0.10,
                         0.48);
  s.dte_ok = tri_range(static_cast<double>(dte), p.dte_min.value_or(IDEAL_DTE_MIN),
                       p.dte_max.value_or(IDEAL_DTE_MAX), p.window_min(), p.window_max());
  const double spread_max = p.spread_max.value_or(OWNED_SPREAD_MAX);
  // The same number is passed for both limits, which leaves no zone between them for the spread.
  s.spread_ok = tri_below(spread, spread_max, spread_max);
  const double oi_min = p.oi_min.value_or(100);
  // The lower limit is a fifth of the minimum but at least 20: a minimum of 500 gives 100, and the
  // default of 100 gives 20.
  s.oi_ok = tri_above(open_interest, oi_min, std::max(20.0, 0.2 * oi_min));

  const std::optional<bool> all[] = {s.premium_ok, s.delta_ok, s.dte_ok,
                                     s.spread_ok,  s.oi_ok,    s.otm_ok};
  const bool any_false = std::any_of(std::begin(all), std::end(all),
                                     [](const auto& v) { return v.has_value() && !*v; });
  // One false criterion blocks the call. Delta and premium must also be known, while an unknown
  // DTE, spread, open interest or moneyness does not block it.
  s.pass_filter = !any_false && s.delta_ok.has_value() && s.premium_ok.has_value();
  // The weights add up to 1.00; a change to one should be balanced in the others to keep that sum.
  s.score = screen_common::weighted_score({{0.30, s.premium_ok},
                                           {0.22, s.delta_ok},
                                           {0.18, s.dte_ok},
                                           {0.12, s.spread_ok},
                                           {0.10, s.oi_ok},
                                           {0.08, s.otm_ok}});
  return s;
}

// ---- Tradier path ----------------------------------------------------------------------------

std::vector<CcRow> evaluate_covered_calls(const Holding& holding, tradier::TradierClient& client,
                                          const Overrides& p, TradierTrace* trace) {
  TradierTrace local;
  TradierTrace& t = trace ? *trace : local;
  // Clears a trace the caller may be reusing, so nothing from a previous holding shows through.
  t = {};
  try {
    auto quote = client.get_quote(holding.symbol);
    // Set only after the quote request has returned, so it stays false when that request throws,
    // and is true when the answer simply held no price.
    t.quoted = true;
    if (quote) t.price = quote_price(*quote, &t.last);
    if (!t.price) return {};
    const auto expirations =
        client.get_expirations_in_range(holding.symbol, p.window_min(), p.window_max());
    // Records the whole window before representatives are picked, so the trace lists more dates
    // than the chains requested.
    for (const auto& e : expirations) t.expirations.push_back(e.second);
    if (expirations.empty()) return {};
    std::vector<Candidate> calls =
        tradier_calls(holding.symbol, *t.price, expirations, client, p, true);
    std::erase_if(calls, [&](const Candidate& c) { return !usable(c, p); });
    return scored_rows(holding, *t.price, calls, p);
  } catch (const std::exception& e) {
    t.error = e.what();
    return {};
  }
}

// ---- streamed path ---------------------------------------------------------------------------

std::vector<TastyCandidate> _parse_tasty_call_candidates(const json& answer,
                                                         const std::string& symbol,
                                                         const Overrides& p) {
  // An array answer is read through its first element, an empty one as an empty object. The
  // conditional yields a temporary whose life the reference extends to the end of the function,
  // which keeps the pointers in by_date valid.
  const json& chain = answer.is_array() ? (answer.empty() ? json::object() : answer[0]) : answer;
  if (!chain.is_object()) return {};
  const json* expirations = expirations_of(chain);
  if (!expirations) return {};
  std::vector<std::pair<int, std::string>> in_window;
  std::map<std::string, const json*> by_date;
  for (const json& e : *expirations) {
    if (!e.is_object()) continue;
    auto date = text_member(e, "expiration-date", "expiration_date");
    if (!date) continue;
    auto dte = ledger::compute_dte(*date);
    if (!dte || *dte < p.window_min() || *dte > p.window_max()) continue;
    in_window.push_back({*dte, *date});
    // Maps each date back to its JSON node, since the picker works on (days, date) pairs alone.
    // For a repeated date, emplace keeps the first node.
    by_date.emplace(*date, &e);
  }
  std::vector<TastyCandidate> out;
  for (const auto& exp : screen_common::pick_representative_expirations(in_window, kDteTargets)) {
    if (p.exclude_near_earnings &&
        screen_common::check_earnings_flag(symbol, exp.second, p.earnings_buffer_days)) {
      continue;
    }
    const json& e = *by_date.at(exp.second);
    if (!e.contains("strikes") || !e["strikes"].is_array()) continue;
    for (const json& s : e["strikes"]) {
      auto strike = screen_common::number(s, "strike-price");
      if (!strike) strike = screen_common::number(s, "strike_price");
      auto streamer = text_member(s, "call-streamer-symbol", "call_streamer_symbol");
      // The streamer symbol is the key under which live data is looked up later, so a strike
      // without one could not be priced.
      if (!strike || *strike == 0 || !streamer || streamer->empty()) continue;
      out.push_back({symbol, *strike, exp.first, exp.second, *streamer});
    }
  }
  return out;
}

// The streamed counterpart of the Tradier path: it joins parsed contracts with live data by
// streamer symbol, then applies the same strike cut, usable test and scoring, so rows of both
// paths are comparable.
std::vector<CcRow> evaluate_covered_calls_from_live(
    const Holding& holding, const std::vector<TastyCandidate>& candidates,
    const std::map<std::string, dxlink_streamer::LiveOptionData>& live, double price,
    const Overrides& p) {
  std::vector<Candidate> calls;
  for (const TastyCandidate& t : candidates) {
    if (t.strike < 0.97 * price) continue;
    Candidate c;
    c.strike = t.strike;
    c.expiration = t.expiration;
    c.dte = t.dte;
    auto it = live.find(t.streamer_symbol);
    const dxlink_streamer::LiveOptionData none;
    // A contract absent from the live map is given a blank record and goes through the same steps;
    // usable then decides on its mid. Both branches are const lvalues, so nothing is copied.
    const dxlink_streamer::LiveOptionData& d = it == live.end() ? none : it->second;
    screen_common::set_quote(c, d.bid, d.ask, d.price);
    c.delta = d.delta;
    c.iv = d.iv;
    c.open_interest = d.open_interest;
    c.volume = d.volume;
    if (usable(c, p)) calls.push_back(c);
  }
  return scored_rows(holding, price, calls, p);
}

// ---- buy-write -------------------------------------------------------------------------------

namespace {

// Symbols that currently pass in the long-call screen's table, which that screen replaces as a
// whole when it saves. A database error, such as a table not yet created, ends the read quietly,
// and the buy-write run goes on with the symbols gathered until then.
std::vector<std::string> long_call_passers() {
  std::vector<std::string> out;
  try {
    auto conn = init_db::get_connection();
    for (const auto& row : conn.query("SELECT DISTINCT symbol FROM zilo_lc_evaluations WHERE "
                                      "pass_filter = 1 ORDER BY symbol")) {
      out.push_back(row[0].as_text());
    }
  } catch (const std::exception&) {
  }
  return out;
}

// Hard limits in place of scoring. A missing delta, open interest or spread does not exclude the
// call; only a known value outside its limit does. The default delta band of 0.10 to 0.48 equals
// the outer band in score_candidate.
bool within_buy_write_limits(const Candidate& c, const Overrides& p) {
  if (c.delta) {
    const double d = std::fabs(*c.delta);
    if (d < p.delta_min.value_or(0.10) || d > p.delta_max.value_or(0.48)) return false;
  }
  if (c.open_interest && *c.open_interest < p.oi_min.value_or(20)) return false;
  if (c.spread && *c.spread > p.spread_max.value_or(BUY_WRITE_SPREAD_MAX)) return false;
  return true;
}

CcRow buy_write_row(const std::string& symbol, double price, const Candidate& c,
                    const std::string& now) {
  CcRow r;
  r.symbol = symbol;
  r.evaluated_at = now;
  r.current_price = price;
  // Must come before the yield, which reads the mid this call copies into the row.
  fill_call(r, c);
  if (c.dte > 0 && price > 0) {
    r.annualized_yield_pct = round_to(r.mid / price / (c.dte / 30.0) * 12 * 100, 2);
  }
  // Set directly, since the caller has already dropped the calls outside the limits. There is no
  // holding behind the row and no scoring, so account, basis and the criteria keep their defaults.
  r.pass_filter = true;
  r.position_type = "buy_write";
  return r;
}

}  // namespace

// Gathers up to five calls for each symbol that passed the long-call screen. A symbol that has no
// price or whose requests throw is skipped without ending the run, and the rows of one run share a
// single timestamp.
BuyWrite get_buy_write_candidates(tradier::TradierClient& client, const Overrides& p) {
  BuyWrite out;
  out.symbols = long_call_passers();
  const std::string now = screen_common::local_now_seconds();
  for (const std::string& symbol : out.symbols) {
    std::vector<Candidate> calls;
    double price = 0;
    try {
      auto quote = client.get_quote(symbol);
      // Counts quote requests that returned, even without a usable price, so a caller can tell an
      // outage from symbols that have nothing to offer.
      ++out.reached;
      auto priced = quote ? quote_price(*quote, nullptr) : std::nullopt;
      if (!priced) continue;
      price = *priced;
      const auto expirations =
          client.get_expirations_in_range(symbol, p.window_min(), p.window_max());
      calls = tradier_calls(symbol, price, expirations, client, p, false);
    } catch (const std::exception&) {
      continue;
    }
    std::erase_if(calls, [&](const Candidate& c) {
      return !c.mid || *c.mid < MID_FLOOR || !within_buy_write_limits(c, p);
    });
    // Nearest expiration first, then the higher delta. A missing delta sorts as 0, behind the
    // positive ones of the same expiration. The cut to five follows, so near expirations can fill
    // the whole list.
    std::stable_sort(calls.begin(), calls.end(), [](const Candidate& a, const Candidate& b) {
      if (a.dte != b.dte) return a.dte < b.dte;
      return a.delta.value_or(0) > b.delta.value_or(0);
    });
    for (std::size_t i = 0; i < calls.size() && i < static_cast<std::size_t>(TOP_N); ++i) {
      CcRow r = buy_write_row(symbol, price, calls[i], now);
      r.rank = static_cast<int>(i) + 1;
      out.rows.push_back(std::move(r));
    }
  }
  return out;
}

// ---- table -----------------------------------------------------------------------------------

void save_evaluations(const std::vector<CcRow>& rows, const std::string& mode) {
  auto conn = init_db::get_connection();
  conn.execute("DELETE FROM zilo_cc_evaluations WHERE mode = ?", {mode});
  // Column list, placeholders and the values bound below are matched by position, 36 of each, so a
  // new column has to be added at the same place in all three.
  sql::Stmt insert(
      conn,
      "INSERT INTO zilo_cc_evaluations (symbol, evaluated_at, account_number, rank, "
      "current_price, shares_owned, contracts_available, cost_basis, basis_source, below_basis, "
      "basis_gap_pct, strike, expiration, dte, bid, ask, mid, delta, iv, open_interest, "
      "option_volume, annualized_yield_pct, bid_ask_spread_pct, score, pass_filter, premium_ok, "
      "delta_ok, dte_ok, spread_ok, oi_ok, otm_ok, position_type, leaps_strike, "
      "leaps_expiration, leaps_debit, mode) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
      "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  for (const CcRow& r : rows) {
    insert
        .bind({r.symbol, r.evaluated_at, r.account_number, r.rank, r.current_price,
               r.shares_owned, r.contracts_available, r.cost_basis, r.basis_source,
               r.below_basis ? 1 : 0, r.basis_gap_pct, r.strike, r.expiration, r.dte, r.bid,
               r.ask, r.mid, r.delta, r.iv, whole_value(r.open_interest),
               whole_value(r.option_volume), r.annualized_yield_pct, r.bid_ask_spread_pct,
               r.score, r.pass_filter ? 1 : 0,
               tri_value(r.premium_ok), tri_value(r.delta_ok), tri_value(r.dte_ok),
               tri_value(r.spread_ok), tri_value(r.oi_ok), tri_value(r.otm_ok), r.position_type,
               r.leaps_strike, r.leaps_expiration, r.leaps_debit, mode})
        .run();
  }
  conn.commit();
}

// Can be run at each start: it creates the table when missing and otherwise brings an existing one
// up to date. A column added later belongs both in the CREATE statement and in the list below,
// since CREATE TABLE IF NOT EXISTS does not touch an existing table.
void ensure_zilo_cc_table() {
  auto conn = init_db::get_connection();
  conn.exec_script(R"sql(CREATE TABLE IF NOT EXISTS zilo_cc_evaluations (
      id INTEGER PRIMARY KEY AUTOINCREMENT,
      symbol TEXT NOT NULL,
      evaluated_at TEXT NOT NULL,
      account_number TEXT,
      rank INTEGER DEFAULT 1,
      current_price REAL,
      shares_owned INTEGER,
      contracts_available INTEGER,
      cost_basis REAL,
      basis_source TEXT,
      below_basis INTEGER DEFAULT 0,
      basis_gap_pct REAL,
      strike REAL,
      expiration TEXT,
      dte INTEGER,
      bid REAL,
      ask REAL,
      mid REAL,
      delta REAL,
      iv REAL,
      open_interest INTEGER,
      option_volume INTEGER,
      annualized_yield_pct REAL,
      bid_ask_spread_pct REAL,
      score REAL,
      pass_filter INTEGER DEFAULT 0,
      premium_ok INTEGER,
      delta_ok INTEGER,
      dte_ok INTEGER,
      spread_ok INTEGER,
      oi_ok INTEGER,
      otm_ok INTEGER,
      position_type TEXT DEFAULT 'equity',
      leaps_strike REAL,
      leaps_expiration TEXT,
      leaps_debit REAL,
      mode TEXT NOT NULL DEFAULT 'owned'))sql");
  // Tables of older builds lack the later columns.
  const std::pair<const char*, const char*> later[] = {
      {"rank", "INTEGER DEFAULT 1"},        {"position_type", "TEXT DEFAULT 'equity'"},
      {"leaps_strike", "REAL"},             {"leaps_expiration", "TEXT"},
      {"leaps_debit", "REAL"},              {"mode", "TEXT NOT NULL DEFAULT 'owned'"}};
  // SQLite accepts a NOT NULL column in ALTER TABLE only with a non-null default, which is why
  // mode carries one; rows already stored then count as 'owned'.
  for (const auto& [column, type] : later) {
    if (!conn.column_exists("zilo_cc_evaluations", column)) {
      conn.exec_script(std::string("ALTER TABLE zilo_cc_evaluations ADD COLUMN ") + column + " " +
                       type);
    }
  }
  conn.exec_script(
      "CREATE INDEX IF NOT EXISTS idx_zilo_cc_symbol ON zilo_cc_evaluations (symbol);"
      "CREATE INDEX IF NOT EXISTS idx_zilo_cc_evaluated ON zilo_cc_evaluations (evaluated_at);");
  conn.commit();
}

void ensure_zilo_watchlist() {
  screen_common::ensure_owned_list("zilo", "Covered Call Screen", "#818cf8");
}

}  // namespace tamsel::zilo_radar
