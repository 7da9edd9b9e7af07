/*
 * Scores cash-put candidates against the limits of a mode, "Core" or "Edge", and stores the
 * results. Two routes lead to score_candidate: the Tradier one scores each put in range over
 * several expirations and saves the best few, the TastyTrade one picks a single strike and streams
 * its live values. Both read their limits through _get_filter, which lays the mutex-guarded
 * overrides over the built-in sets, so a change of overrides reaches the next call, even midway
 * through a scan. _save_evaluation writes the row, ranks its IV against the symbol's past year and
 * then refreshes the symbol's watch-list item from the stored rows.
 */
#include "sidecar/Team/brask.h"

#include "common/clock.h"
#include "common/json_instances.h"
#include "common/pyfmt.h"
#include "common/text.h"
#include "sidecar/Team/db.h"
#include "sidecar/Team/dxlink_streamer.h"
#include "sidecar/Team/option_symbol.h"
#include "sidecar/Team/screen_common.h"
#include "sidecar/Team/tasty_client.h"
#include "sidecar/Team/tradier_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

namespace tamsel::brask {

using nlohmann::json;

// IV, moneyness, spread and OTM probability are fractions, not percentages: iv_min 0.25 is 25%,
// and moneyness_max -0.08 asks for a strike at least 8% below the price, so at a price of 50 a
// strike of 46 just passes. Put deltas are negative, hence delta_min is the larger bet and
// delta_max the smaller one.
const Filter CORE_FILTER = {.price_min = 0.0, .price_max = 55.0, .premium_min = 0.35,
                            .dte_min = 2, .dte_max = 60, .iv_min = 0.25, .iv_max = 0.7,
                            .oi_min = 100, .delta_min = -0.3, .delta_max = -0.05,
                            .moneyness_max = -0.08, .spread_max = 0.25, .otm_prob_min = 0.65,
                            .volume_min = 50, .earnings_buffer_days = 2};
// Besides being the "Edge" set, this is the fallback: _get_filter starts from it for every mode
// text other than "Core".
const Filter EDGE_FILTER = {.price_min = 5.0, .price_max = 120.0, .premium_min = 0.35,
                            .dte_min = 2, .dte_max = 60, .iv_min = 0.5, .iv_max = 1.5,
                            .oi_min = 100, .delta_min = -0.3, .delta_max = -0.05,
                            .moneyness_max = -0.05, .spread_max = 0.25, .otm_prob_min = 0.7,
                            .volume_min = 100, .earnings_buffer_days = 2};

namespace {

constexpr const char* kAgent = "Brask";
// Lower bound of (strike - price) / price on both routes: at a price of 50, a strike of 35 is
// still considered and one of 34 (-0.32) is not. It is fixed, so no override moves it.
constexpr double kMoneynessFloor = -0.3;
// As a fraction, so 4.0 means 400% implied volatility.
constexpr double kIvCeiling = 4.0;
// Caps the rows one symbol and mode add to brask_evaluations in a Tradier evaluation; the
// TastyTrade route stores its single pick.
constexpr int kSavedPerMode = 5;
// The TastyTrade route looks at one expiration only, the one whose days to expiry lie nearest to
// this; the Tradier route uses _DTE_TARGETS instead.
constexpr int kTastyTargetDte = 35;

using Member = double Filter::*;
// The one table that ties a key's text to its Filter field. Overrides, filter_keys and the
// recorded run filters all walk it, so a field left out here can be neither overridden nor
// recorded, and its order is the key order of the JSON output. Being a function static, it is
// built on first use and does not depend on the order in which globals are initialised.
const std::vector<std::pair<std::string, Member>>& members() {
  static const std::vector<std::pair<std::string, Member>> list = {
      {"price_min", &Filter::price_min},         {"price_max", &Filter::price_max},
      {"premium_min", &Filter::premium_min},     {"dte_min", &Filter::dte_min},
      {"dte_max", &Filter::dte_max},             {"iv_min", &Filter::iv_min},
      {"iv_max", &Filter::iv_max},               {"oi_min", &Filter::oi_min},
      {"delta_min", &Filter::delta_min},         {"delta_max", &Filter::delta_max},
      {"moneyness_max", &Filter::moneyness_max}, {"spread_max", &Filter::spread_max},
      {"otm_prob_min", &Filter::otm_prob_min},   {"volume_min", &Filter::volume_min},
      {"earnings_buffer_days", &Filter::earnings_buffer_days}};
  return list;
}

// Guards g_overrides, which set_filter_overrides replaces and _get_filter reads, possibly from
// different threads.
std::mutex g_overrides_mutex;
FilterOverrides g_overrides;

// A number as the texts show it: whole values without decimals ("100"), others in their
// shortest form ("0.5").
std::string num(double v) {
  // The bound of 1e15 keeps the cast within the range of long long; larger values, infinities and
  // NaN go to float_repr.
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) {
    return fmt::format("{}", static_cast<long long>(v));
  }
  return pyfmt::float_repr(v);
}

void event(const std::string& type, const std::string& summary) {
  db::log_agent_event(kAgent, type, summary);
}

// A JSON value as a number, or nullopt for null, absent or not numeric.
std::optional<double> number_at(const json& obj, const char* key) {
  // Calling find by key is only meaningful on an object, and callers pass whatever the broker
  // sent, including the null that stands for absent Greeks.
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// A number or numeric text (the TastyTrade chain sends prices as text).
std::optional<double> loose_number(const json& obj, const char* key) {
  if (auto n = number_at(obj, key)) return n;
  // The contains test has to come first: operator[] on a const json with a key that is absent is
  // undefined behaviour.
  if (!obj.is_object() || !obj.contains(key) || !obj[key].is_string()) return std::nullopt;
  const std::string text = obj[key].get<std::string>();
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // The whole text must be a number: "12.5" gives 12.5, "12.5x" and "inf" give nullopt. Empty text
  // needs its own test, because strtod then stops at the start, which is also the end, and would
  // yield 0.
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Gives "" for an absent key as well as for a value that is not text, so callers test for
// emptiness instead of handling errors.
std::string text_at(const json& obj, const char* key) {
  if (!obj.is_object() || !obj.contains(key) || !obj[key].is_string()) return "";
  return obj[key].get<std::string>();
}

// ---- scoring -----------------------------------------------------------------------------

struct Judge {
  // Collects the outcome of one candidate. The judge_ functions fill by_name, and score_candidate
  // then copies it to out.checks in the order of _SCORE_WEIGHTS. A Check has three states: true,
  // false, and empty for "data not available".
  Scored out;
  std::map<std::string, Check> by_name;
  void set(const char* name, Check c) { by_name[name] = c; }
  void fail(std::string text) { out.failures.push_back(std::move(text)); }
  void note(std::string text) { out.notes.push_back(std::move(text)); }
};

// These three inputs are always present, so their checks are never empty and can be dereferenced
// right after they are set. All bounds are inclusive: a premium of exactly 0.35 meets a minimum of
// 0.35.
void judge_price_premium_dte(const CandidateInput& in, const Filter& f, Judge& j) {
  j.set("price_ok", in.price >= f.price_min && in.price <= f.price_max);
  if (!*j.by_name["price_ok"]) j.fail(fmt::format("price ${:.2f} out of range", in.price));
  j.set("premium_ok", in.premium >= f.premium_min);
  if (!*j.by_name["premium_ok"]) {
    j.fail(fmt::format("premium ${:.2f} < min ${:.2f}", in.premium, f.premium_min));
  }
  j.set("dte_ok", in.dte >= f.dte_min && in.dte <= f.dte_max);
  if (!*j.by_name["dte_ok"]) {
    j.fail(fmt::format("DTE {} out of range {}\u2013{}", in.dte, num(f.dte_min), num(f.dte_max)));
  }
}

// Missing data is a note and not a failure, yet score_candidate refuses to pass a candidate whose
// iv_ok or delta_ok is empty. Delta is compared with its sign: with the built-in limits -0.20 is
// in range and +0.20 is not.
void judge_iv_delta(const CandidateInput& in, const Filter& f, Judge& j) {
  if (in.iv) {
    bool ok = *in.iv >= f.iv_min && *in.iv <= f.iv_max;
    j.set("iv_ok", ok);
    if (!ok) j.fail(fmt::format("IV {:.0f}% out of range", *in.iv * 100));
  } else {
    j.set("iv_ok", std::nullopt);
    j.note("IV not available \u2014 penalised in score, manual check required");
  }
  if (in.delta) {
    bool ok = *in.delta >= f.delta_min && *in.delta <= f.delta_max;
    j.set("delta_ok", ok);
    if (!ok) j.fail(fmt::format("delta {:.2f} out of range", *in.delta));
  } else {
    j.set("delta_ok", std::nullopt);
    j.note("Delta not available \u2014 penalised in score, manual check required");
  }
}

// Unlike IV and delta, an unknown open interest or volume only lowers the score; the candidate can
// still pass the filter.
void judge_liquidity(const CandidateInput& in, const Filter& f, Judge& j) {
  if (in.open_interest) {
    bool ok = *in.open_interest >= f.oi_min;
    j.set("oi_ok", ok);
    if (!ok) j.fail(fmt::format("OI {} < {}", num(*in.open_interest), num(f.oi_min)));
  } else {
    j.set("oi_ok", std::nullopt);
    j.note("Open interest not available");
  }
  if (in.volume) {
    bool ok = *in.volume >= f.volume_min;
    j.set("volume_ok", ok);
    if (!ok) j.fail(fmt::format("volume {} < {}", num(*in.volume), num(f.volume_min)));
  } else {
    j.set("volume_ok", std::nullopt);
    j.note("Volume not available");
  }
}

void judge_moneyness_spread_otm(const CandidateInput& in, const Filter& f, Judge& j) {
  // Guards the division below. Without a positive price, the check stays empty, which costs score
  // but does not fail the candidate.
  if (in.price > 0) {
    // Negative when the strike lies below the price, which is out of the money for a put. Price 50
    // and strike 47 give -0.06: that meets Edge's -0.05 but fails Core's -0.08 with the text
    // "moneyness -6.0% not OTM enough".
    double m = (in.strike - in.price) / in.price;
    j.set("moneyness_ok", m <= f.moneyness_max);
    if (m > f.moneyness_max) j.fail(fmt::format("moneyness {:.1f}% not OTM enough", m * 100));
  } else {
    j.set("moneyness_ok", std::nullopt);
  }
  if (auto spread = bid_ask_spread(in.bid, in.ask)) {
    j.set("spread_ok", *spread <= f.spread_max);
    if (*spread > f.spread_max) {
      j.fail(fmt::format("spread {:.1f}% > max {:.0f}%", *spread * 100, f.spread_max * 100));
    }
  } else {
    j.set("spread_ok", std::nullopt);
    j.note("Bid-ask data not available");
  }
  // Derived from delta alone, so a missing delta leaves two checks empty and costs score twice;
  // the note about it was already added by judge_iv_delta.
  if (auto p = _otm_probability_from_delta(in.delta)) {
    j.set("otm_prob_ok", *p >= f.otm_prob_min);
    if (*p < f.otm_prob_min) {
      j.fail(fmt::format("OTM prob {:.1f}% < {:.0f}%", *p * 100, f.otm_prob_min * 100));
    }
  } else {
    j.set("otm_prob_ok", std::nullopt);
  }
}

// A met check adds its full weight, a failed one nothing, and an empty one its weight times
// _NONE_PENALTY.
double weighted_sum(const Judge& j) {
  double sum = 0;
  for (const auto& [name, weight] : _SCORE_WEIGHTS) {
    // at() throws for a name that no judge has set, so each name in _SCORE_WEIGHTS needs a
    // matching set() call on every path of the judges.
    const Check& c = j.by_name.at(name);
    sum += !c ? weight * _NONE_PENALTY : (*c ? weight : 0.0);
  }
  return sum;
}

}  // namespace

// Same order as members(); the list is built once and the reference stays valid for the life of
// the program.
const std::vector<std::string>& filter_keys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    for (const auto& m : members()) out.push_back(m.first);
    return out;
  }();
  return keys;
}

// Replaces the overrides of all modes at once; it does not merge, so a mode or key left out of the
// new value falls back to its built-in limit.
void set_filter_overrides(FilterOverrides overrides) {
  std::lock_guard lock(g_overrides_mutex);
  g_overrides = std::move(overrides);
}

// Returns a copy, so the caller keeps one consistent set while overrides change. The overrides are
// looked up under the mode text exactly as given, whereas the base set depends only on whether
// that text is "Core".
Filter _get_filter(const std::string& mode) {
  Filter f = mode == "Core" ? CORE_FILTER : EDGE_FILTER;
  std::lock_guard lock(g_overrides_mutex);
  auto it = g_overrides.find(mode);
  if (it == g_overrides.end()) return f;
  // Walking the known keys instead of the override's own means an unknown key in the overrides is
  // ignored.
  for (const auto& [key, member] : members()) {
    if (auto v = it->second.find(key); v != it->second.end()) f.*member = v->second;
  }
  return f;
}

namespace {

// Config entry that holds one JSON object with a member per set, "Core" and "Edge", each mapping
// filter keys to numbers.
constexpr const char* kRunFiltersKey = "brask_run_params";

// The name a mode's results are judged under: _get_filter's choice of set.
std::string set_name(const std::string& mode) { return mode == "Core" ? "Core" : "Edge"; }

// Ordered JSON keeps the keys in the order of members(); plain json would sort them by name.
nlohmann::ordered_json filter_json(const Filter& f) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [key, member] : members()) out[key] = f.*member;
  return out;
}

// The stored record, or an empty object when there is none or it does not parse.
json recorded_filters() {
  // parse is called with exceptions off, so damaged text gives a discarded value, which is not an
  // object and therefore ends as the empty record.
  auto text = db::get_config(kRunFiltersKey);
  if (!text) return json::object();
  json stored = json::parse(*text, nullptr, false);
  return stored.is_object() ? stored : json::object();
}

}  // namespace

// Reads the stored record first and changes only the sets of the given modes, so a run of Core
// alone leaves the limits last recorded for Edge in place. The values are those in force now,
// overrides included.
void record_run_filters(const std::vector<std::string>& modes) {
  json stored = recorded_filters();
  for (const auto& mode : modes) stored[set_name(mode)] = filter_json(_get_filter(mode));
  db::set_config(kRunFiltersKey, stored.dump());
}

// Reports the limits the latest recorded runs used, which may differ from what _get_filter would
// give now. Both sets are in the result even when nothing was recorded, and then show their
// built-in values.
nlohmann::ordered_json run_filters() {
  const json stored = recorded_filters();
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [name, defaults] : {std::pair{"Core", &CORE_FILTER}, {"Edge", &EDGE_FILTER}}) {
    // A record missing a key (written before the key existed) takes the set's value for it.
    nlohmann::ordered_json values = filter_json(*defaults);
    if (auto it = stored.find(name); it != stored.end() && it->is_object()) {
      // Only keys of the current Filter are looked up, so a recorded key that no longer exists is
      // dropped, and a recorded value that is not a number leaves the default.
      for (auto& [key, value] : values.items()) {
        if (auto v = it->find(key); v != it->end() && v->is_number()) value = *v;
      }
    }
    out[name] = std::move(values);
  }
  return out;
}

// Takes |delta| as the chance of ending in the money: delta -0.22 gives 0.78. Rounding to four
// places also keeps floating-point residue from deciding a comparison with otm_prob_min.
std::optional<double> _otm_probability_from_delta(std::optional<double> delta) {
  if (!delta) return std::nullopt;
  return pyfmt::round_half_even(1.0 - std::fabs(*delta), 4);
}

// Measured against the ask, not the mid: bid 1.00 and ask 1.20 give 0.1667, and a bid of 0 gives
// 1.0. An ask of zero or less counts as no quote, which also avoids dividing by zero.
std::optional<double> bid_ask_spread(std::optional<double> bid, std::optional<double> ask) {
  if (!bid || !ask || *ask <= 0) return std::nullopt;
  return (*ask - *bid) / *ask;
}

// Runs every judge even after a failure, so that the result lists all reasons at once and each
// weighted check is set before the sum is taken.
Scored score_candidate(const CandidateInput& in) {
  const Filter f = _get_filter(in.mode);
  Judge j;
  j.set("earnings_clear", !in.earnings_flag);
  if (in.earnings_flag) j.fail("earnings within 7 days");
  judge_price_premium_dte(in, f, j);
  judge_iv_delta(in, f, j);
  judge_liquidity(in, f, j);
  judge_moneyness_spread_otm(in, f, j);

  bool any_false = false;
  for (const auto& [name, weight] : _SCORE_WEIGHTS) {
    const Check& c = j.by_name.at(name);
    if (c && !*c) any_false = true;
    j.out.checks.emplace_back(name, c);
  }
  // No weighted check may have failed, and IV and delta must be known. Other empty checks do not
  // prevent a pass.
  j.out.pass_filter = !any_false && !in.earnings_flag && j.by_name.at("iv_ok").has_value() &&
                      j.by_name.at("delta_ok").has_value();
  // Maps the weighted sum to a scale that starts at 1: a sum of 0 gives 1.0 and a sum of 0.8 gives
  // 8.2.
  j.out.score = pyfmt::round_half_even(1.0 + 9.0 * weighted_sum(j), 1);
  // Earnings override everything else: however good the other checks are, the score drops to the
  // bottom of the scale.
  if (in.earnings_flag) {
    j.out.score = 1.0;
    j.out.pass_filter = false;
  }
  return j.out;
}

// Stands for a symbol that had no strike to score. It carries a single failure text, and the
// evaluate functions return it without saving it, so it leaves no row in brask_evaluations.
Evaluation failure_result(const std::string& symbol, const std::string& mode, double price,
                          std::string failure, std::string source) {
  Evaluation e;
  e.symbol = symbol;
  e.mode = mode;
  e.price = price;
  e.source = std::move(source);
  e.scored.failures.push_back(std::move(failure));
  return e;
}

bool _check_earnings_flag(const std::string& symbol, const std::optional<std::string>& expiry,
                          int buffer_days) {
  return screen_common::check_earnings_flag(symbol, expiry, buffer_days);
}

std::vector<std::pair<int, std::string>> _pick_representative_expirations(
    const std::vector<std::pair<int, std::string>>& expirations) {
  // Copies the header's array once into the vector that the shared helper takes.
  static const std::vector<int> targets(std::begin(_DTE_TARGETS), std::end(_DTE_TARGETS));
  return screen_common::pick_representative_expirations(expirations, targets);
}

namespace {

// IV of a contract's Greeks: smv_vol, else mid_iv; above the ceiling it is noise.
std::optional<double> contract_iv(const json& greeks) {
  std::optional<double> iv = number_at(greeks, "smv_vol");
  // A zero smv_vol is treated as missing. The ceiling is applied to whichever value was chosen, so
  // a smv_vol above it gives nullopt without trying mid_iv.
  if (!iv || *iv == 0) iv = number_at(greeks, "mid_iv");
  if (iv && *iv > kIvCeiling) return std::nullopt;
  return iv;
}

// The spread as stored with an evaluation.
std::optional<double> rounded_spread(std::optional<double> bid, std::optional<double> ask) {
  auto spread = bid_ask_spread(bid, ask);
  if (!spread) return std::nullopt;
  return pyfmt::round_half_even(*spread, 4);
}

void sort_by_score(std::vector<Evaluation>& list) {
  // Stable, so candidates with equal scores keep chain order and the earlier expiration or strike
  // stays ahead.
  std::stable_sort(list.begin(), list.end(), [](const Evaluation& a, const Evaluation& b) {
    return a.scored.score > b.scored.score;
  });
}

// Saves the first five and gives the first; the caller has made sure the list is not empty.
Evaluation save_best(std::vector<Evaluation>& list) {
  sort_by_score(list);
  const std::size_t n = std::min<std::size_t>(list.size(), kSavedPerMode);
  for (std::size_t i = 0; i < n; ++i) _save_evaluation(list[i]);
  return list.front();
}

// One expiration's raw contracts with its earnings flag, kept so that several modes can be scored
// from a single fetch.
struct FetchedChain {
  int dte;
  std::string expiration;
  bool earnings_flag;
  std::vector<json> contracts;
};

// The chains of the representative expirations; a failed fetch is an event and is skipped.
std::vector<FetchedChain> fetch_chains(const std::string& symbol,
                                       const std::vector<std::pair<int, std::string>>& exps,
                                       int buffer, tradier::TradierClient& client) {
  std::vector<FetchedChain> chains;
  for (const auto& [dte, expiration] : _pick_representative_expirations(exps)) {
    bool flag = _check_earnings_flag(symbol, expiration, buffer);
    // The try covers one expiration, so a failed fetch costs that expiration only and the others
    // are still scored.
    try {
      chains.push_back({dte, expiration, flag, client.get_option_chain(symbol, expiration, true)});
    } catch (const std::exception& e) {
      event("error", fmt::format("Tradier chain fetch failed for {} {}: {}", symbol, expiration,
                                 e.what()));
    }
  }
  return chains;
}

std::vector<Evaluation> score_chains(const std::string& symbol, const std::string& mode,
                                     double price, const std::vector<FetchedChain>& chains,
                                     double moneyness_bound) {
  // Pools the rows of all expirations, so that save_best ranks them against each other and not per
  // expiration.
  std::vector<Evaluation> all;
  for (const auto& c : chains) {
    auto rows = score_chain(symbol, mode, price, c.dte, c.expiration, c.earnings_flag,
                            c.contracts, moneyness_bound);
    all.insert(all.end(), std::make_move_iterator(rows.begin()),
               std::make_move_iterator(rows.end()));
  }
  return all;
}

}  // namespace

// Turns each put between the moneyness floor and the bound into a scored evaluation, without
// saving it. Rows that fail the filter are included too; only puts outside that strike range are
// left out.
std::vector<Evaluation> score_chain(const std::string& symbol, const std::string& mode,
                                    double price, int dte, const std::string& expiration,
                                    bool earnings_flag, const std::vector<json>& chain,
                                    double moneyness_bound) {
  std::vector<Evaluation> out;
  for (const auto& c : chain) {
    if (text_at(c, "option_type") != "put") continue;
    const double strike = number_at(c, "strike").value_or(0);
    // An absent strike was read as 0 and is skipped here; a zero price would make the division
    // below meaningless.
    if (strike == 0 || price == 0) continue;
    const double m = (strike - price) / price;
    if (m < kMoneynessFloor || m > moneyness_bound) continue;
    const auto bid = number_at(c, "bid");
    const auto ask = number_at(c, "ask");
    // The premium is the mid of bid and ask: 1.00 and 1.20 give 1.10. With either side missing, it
    // becomes 0, which fails a positive premium_min.
    std::optional<double> mid;
    if (bid && ask) mid = pyfmt::round_half_even((*bid + *ask) / 2, 4);
    const json greeks = c.is_object() && c.contains("greeks") ? c["greeks"] : json();

    Evaluation e;
    e.symbol = symbol;
    e.mode = mode;
    e.price = price;
    e.strike = strike;
    e.dte = dte;
    e.premium = mid.value_or(0);
    e.delta = number_at(greeks, "delta");
    e.iv = contract_iv(greeks);
    e.open_interest = number_at(c, "open_interest");
    e.volume = number_at(c, "volume");
    e.expiration = expiration;
    e.earnings_flag = earnings_flag;
    e.bid_ask_spread_pct = rounded_spread(bid, ask);
    e.scored = score_candidate({.price = price, .premium = e.premium, .dte = dte, .iv = e.iv,
                                .delta = e.delta, .open_interest = e.open_interest,
                                .volume = e.volume, .bid = bid, .ask = ask, .strike = strike,
                                .mode = mode, .earnings_flag = earnings_flag});
    out.push_back(std::move(e));
  }
  return out;
}

// Returns the best-scored candidate for one mode, or a failure result when there is no expiration
// in range or no put in the strike range. Failed chain fetches are not reported separately: if all
// fail, the result is the same as for no suitable strike.
Evaluation evaluate_ticker_tradier(const std::string& symbol, const std::string& mode,
                                   double price, tradier::TradierClient& client) {
  const Filter f = _get_filter(mode);
  // The cast drops decimals, so a dte_min overridden to 2.5 fetches from 2 days on; the DTE check
  // then still compares with 2.5.
  auto exps = client.get_expirations_in_range(symbol, static_cast<int>(f.dte_min),
                                              static_cast<int>(f.dte_max));
  if (exps.empty()) {
    return failure_result(symbol, mode, price,
                          fmt::format("No expiration within {}\u2013{} DTE", num(f.dte_min),
                                      num(f.dte_max)));
  }
  auto chains =
      fetch_chains(symbol, exps, static_cast<int>(f.earnings_buffer_days), client);
  auto rows = score_chains(symbol, mode, price, chains, f.moneyness_max);
  if (rows.empty()) {
    return failure_result(symbol, mode, price,
                          "No suitable put strike found across evaluated expirations");
  }
  return save_best(rows);
}

// Fetches once with limits wide enough for every mode, then scores the same chains per mode. The
// result has one entry for each distinct mode, a failure result included.
std::map<std::string, Evaluation> evaluate_ticker_tradier_multi_mode(
    const std::string& symbol, const std::vector<std::string>& modes, double price,
    tradier::TradierClient& client) {
  std::map<std::string, Evaluation> out;
  if (modes.empty()) return out;
  std::vector<Filter> filters;
  for (const auto& m : modes) filters.push_back(_get_filter(m));
  // Starts from the first mode's limits, which is why an empty mode list has to return before
  // this.
  double dte_min = filters[0].dte_min, dte_max = filters[0].dte_max;
  double bound = filters[0].moneyness_max, buffer = filters[0].earnings_buffer_days;
  for (const auto& f : filters) {
    dte_min = std::min(dte_min, f.dte_min);
    dte_max = std::max(dte_max, f.dte_max);
    // Moneyness limits are negative, so the larger one admits more strikes: for the built-in sets
    // the bound is -0.05. A put at -0.06 is therefore scored for Core as well and fails its
    // moneyness check there, whereas evaluate_ticker_tradier would not list it at all.
    bound = std::max(bound, f.moneyness_max);
    // The earnings flag belongs to the fetched chain and is shared, so the widest buffer among the
    // modes applies to all of them.
    buffer = std::max(buffer, f.earnings_buffer_days);
  }
  // Gives every mode the same failure text and returns the filled map.
  auto fail_all = [&](const std::string& text) {
    for (const auto& m : modes) out.insert_or_assign(m, failure_result(symbol, m, price, text));
    return out;
  };
  auto exps = client.get_expirations_in_range(symbol, static_cast<int>(dte_min),
                                              static_cast<int>(dte_max));
  if (exps.empty()) {
    return fail_all(fmt::format("No expiration within {}\u2013{} DTE", num(dte_min), num(dte_max)));
  }
  auto chains = fetch_chains(symbol, exps, static_cast<int>(buffer), client);
  if (chains.empty()) return fail_all("Chain fetch failed for all expirations");
  for (const auto& m : modes) {
    auto rows = score_chains(symbol, m, price, chains, bound);
    out.insert_or_assign(m, rows.empty() ? failure_result(symbol, m, price,
                                                          "No suitable put strike found")
                                         : save_best(rows));
  }
  return out;
}

// ---- the TastyTrade path -------------------------------------------------------------------

namespace {

// Compares the end of the symbol and is case-sensitive; evaluate_ticker upper-cases and trims the
// symbol first.
bool excluded(const std::string& symbol) {
  for (const char* suffix : EXCLUDED_SUFFIXES) {
    std::string_view s(suffix);
    if (symbol.size() >= s.size() && symbol.compare(symbol.size() - s.size(), s.size(), s) == 0) {
      return true;
    }
  }
  return false;
}

struct TastyStrike {
  double strike = 0;
  int dte = 0;
  std::string expiration;
  std::string streamer_symbol;
};

// Accepts the list at the top level or under "data". The reference points into `chain`, which must
// outlive it; the static empty array gives the fallback something lasting to refer to.
const json& expirations_of(const json& chain) {
  static const json empty = json::array();
  if (chain.contains("expirations") && chain["expirations"].is_array()) {
    return chain["expirations"];
  }
  if (chain.contains("data") && chain["data"].is_object() &&
      chain["data"].contains("expirations") && chain["data"]["expirations"].is_array()) {
    return chain["data"]["expirations"];
  }
  return empty;
}

// The first qualifying strike (chain order) of the expiration nearest to 35 DTE.
std::optional<TastyStrike> choose_strike(const json& chain, double price, const Filter& f) {
  std::optional<TastyStrike> best;
  for (const auto& exp : expirations_of(chain)) {
    std::string date = text_at(exp, "expiration-date");
    if (date.empty()) date = text_at(exp, "expiration_date");
    auto dte = ledger::compute_dte(date);
    // An unreadable date gives no DTE and drops the expiration, as does one outside the filter's
    // window.
    if (!dte || *dte < f.dte_min || *dte > f.dte_max) continue;
    if (!exp.contains("strikes") || !exp["strikes"].is_array()) continue;
    for (const auto& s : exp["strikes"]) {
      auto strike = loose_number(s, "strike-price");
      if (!strike) strike = loose_number(s, "strike_price");
      if (!strike || *strike == 0) continue;
      // Needs a price above zero, which evaluate_ticker checks before calling.
      const double m = (*strike - price) / price;
      if (m < kMoneynessFloor || m > f.moneyness_max) continue;
      // Strictly nearer, so later strikes of the same expiration never replace the first one. The
      // same holds for ties: with 28 and 42 DTE, both 7 days off, the one that comes first in the
      // chain wins.
      if (!best || std::abs(*dte - kTastyTargetDte) < std::abs(best->dte - kTastyTargetDte)) {
        // The first ten characters are the ISO date, which cuts off a time of day if one follows.
        // A strike without a streamer symbol is still picked, but then gets no live values.
        best = TastyStrike{*strike, *dte, date.substr(0, 10), text_at(s, "put-streamer-symbol")};
      }
    }
  }
  return best;
}

std::optional<double> tasty_price(const json& chain, const std::string& symbol,
                                  tasty_client::TastyTradeClient& client) {
  // Tries the prices the chain already carries, in this order, before it opens a stream that may
  // take up to eight seconds.
  for (const char* key : {"underlying-price", "mark", "last"}) {
    if (auto v = loose_number(chain, key)) return v;
  }
  auto live = dxlink_streamer::stream_option_data(client, {}, {symbol}, std::chrono::seconds(8));
  if (auto it = live.find(symbol); it != live.end() && it->second.mid) return it->second.mid;
  return std::nullopt;
}

// Reads a streamed 0 as "no data", so the check becomes empty instead of failed. For delta and IV
// that still prevents a pass.
std::optional<double> non_zero(const std::optional<double>& v) {
  if (v && *v != 0) return v;
  return std::nullopt;
}

}  // namespace

// Three kinds of outcome: nullopt when the symbol is excluded, there is no client, or the chain or
// price cannot be had; a failure result, unsaved, when no strike qualifies; otherwise a scored
// evaluation that has been saved.
std::optional<Evaluation> evaluate_ticker(const std::string& raw_symbol, const std::string& mode,
                                          tasty_client::TastyTradeClient* client) {
  const std::string symbol = text::upper(text::trim(raw_symbol));
  if (excluded(symbol)) {
    event("scan", fmt::format("Skipping {} \u2014 not a Wheel-eligible equity", symbol));
    return std::nullopt;
  }
  if (!client) return std::nullopt;
  json chain;
  try {
    chain = client->get_option_chain(symbol);
    // A list of chains is reduced to its first; an empty list becomes an empty object, so the
    // price can still come from the stream.
    if (chain.is_array()) chain = chain.empty() ? json::object() : json(chain[0]);
  } catch (const std::exception& e) {
    event("error", fmt::format("Failed to fetch option chain for {}: {}", symbol, e.what()));
    return std::nullopt;
  }
  if (!chain.is_object()) chain = json::object();
  auto price = tasty_price(chain, symbol, *client);
  if (!price) {
    event("error", fmt::format("Could not determine underlying price for {}", symbol));
    return std::nullopt;
  }
  const Filter f = _get_filter(mode);
  // The price guard protects the division in choose_strike; a price of zero or less ends as "no
  // suitable strike".
  auto pick = *price > 0 ? choose_strike(chain, *price, f) : std::nullopt;
  bool flag = _check_earnings_flag(
      symbol, pick ? std::optional<std::string>(pick->expiration) : std::nullopt,
      static_cast<int>(f.earnings_buffer_days));
  if (!pick) return failure_result(symbol, mode, *price, "No suitable put strike found in chain", "api");

  Evaluation e;
  e.symbol = symbol;
  e.mode = mode;
  e.price = *price;
  e.strike = pick->strike;
  e.dte = pick->dte;
  e.source = "api";
  e.expiration = pick->expiration;
  std::optional<double> bid, ask;
  if (!pick->streamer_symbol.empty()) {
    auto live = dxlink_streamer::stream_option_data(*client, {pick->streamer_symbol}, {symbol},
                                                    std::chrono::seconds(10));
    if (auto it = live.find(pick->streamer_symbol); it != live.end()) {
      e.delta = non_zero(it->second.delta);
      e.iv = non_zero(it->second.iv);
      e.open_interest = non_zero(it->second.open_interest);
      e.volume = non_zero(it->second.volume);
      bid = non_zero(it->second.bid);
      ask = non_zero(it->second.ask);
    }
  }
  // Needs both sides of the quote; with one missing, the premium keeps the default of Evaluation
  // and the spread stays empty.
  if (bid && ask) e.premium = pyfmt::round_half_even((*bid + *ask) / 2, 4);
  e.earnings_flag = flag;
  e.bid_ask_spread_pct = rounded_spread(bid, ask);
  e.scored = score_candidate({.price = *price, .premium = e.premium, .dte = pick->dte,
                              .iv = e.iv, .delta = e.delta, .open_interest = e.open_interest,
                              .volume = e.volume, .bid = bid, .ask = ask, .strike = pick->strike,
                              .mode = mode, .earnings_flag = flag});
  _save_evaluation(e);
  return e;
}

// Symbols for which evaluate_ticker gives nothing are left out, so tickers_evaluated can be
// smaller than the number of symbols; failure results do count as evaluated.
RunSummary run_brask(const std::vector<std::string>& symbols, const std::string& mode,
                     tasty_client::TastyTradeClient* client) {
  event("scan", fmt::format("Brask scan started: {} tickers, mode={}", symbols.size(), mode));
  RunSummary s;
  s.mode = mode;
  for (const auto& symbol : symbols) {
    if (auto e = evaluate_ticker(symbol, mode, client)) s.results.push_back(std::move(*e));
  }
  // The sort must come before the top score and ticker are read from the front of the list.
  sort_by_score(s.results);
  s.tickers_evaluated = static_cast<int>(s.results.size());
  for (const auto& r : s.results) s.passed_filter += r.scored.pass_filter ? 1 : 0;
  if (!s.results.empty()) {
    s.top_score = s.results.front().scored.score;
    s.top_ticker = s.results.front().symbol;
  }
  event("scan", fmt::format("Brask complete: {} evaluated, {} passed ({})", s.tickers_evaluated,
                            s.passed_filter, mode));
  return s;
}

// ---- the watch list and saving -------------------------------------------------------------

std::optional<long long> _brask_list_id() {
  // With several lists owned by Brask, the lowest id wins; update_list_item picks its list the
  // same way.
  auto conn = db::get_connection();
  auto v = conn.scalar("SELECT id FROM watchlists WHERE owner = 'brask' ORDER BY id LIMIT 1");
  if (!v) return std::nullopt;
  return v->as_int();
}

json get_watchlist() {
  json out = json::array();
  auto id = _brask_list_id();
  if (!id) return out;
  auto conn = db::get_connection();
  // `brask_score IS NULL` is 0 for scored items and 1 for the rest, so items not scored yet come
  // last, after the best-to-worst order of the others.
  for (const auto& row :
       conn.query("SELECT * FROM watchlist_items WHERE watchlist_id = ? AND status = 'active' "
                  "ORDER BY brask_score IS NULL, brask_score DESC",
                  {*id})) {
    json item = json::object();
    // Takes the column names from the row itself, so a column added to watchlist_items shows up in
    // the JSON without a change here.
    for (std::size_t i = 0; i < row.size(); ++i) {
      const sql::Value& v = row[i];
      if (v.is_int()) item[row.columns()[i]] = v.as_int();
      else if (v.is_real()) item[row.columns()[i]] = v.as_double();
      else if (v.is_null()) item[row.columns()[i]] = nullptr;
      else item[row.columns()[i]] = v.as_text();
    }
    out.push_back(std::move(item));
  }
  return out;
}

namespace {

// Places the IV between the lowest and highest of the symbol's stored values from the last 365
// days, in percent: 0.45 within 0.30 to 0.80 gives 30.0. The current IV is in the list from the
// start, so the list is never empty and the result stays within 0 to 100.
std::optional<double> iv_rank(sql::Db& conn, const std::string& symbol, double iv) {
  std::vector<double> ivs = {iv};
  for (const auto& r : conn.query("SELECT iv FROM brask_evaluations WHERE symbol = ? AND "
                                  "iv IS NOT NULL AND evaluated_at >= datetime('now', '-365 days')",
                                  {symbol})) {
    ivs.push_back(r[0].as_double());
  }
  auto [lo, hi] = std::minmax_element(ivs.begin(), ivs.end());
  // With one value, or all equal, there is no range to divide by, and the middle is reported.
  if (*hi == *lo) return 50.0;
  return pyfmt::round_half_even((iv - *lo) / (*hi - *lo) * 100, 1);
}

// The symbol's item in the Brask list takes the best row of its latest evaluation day.
void update_list_item(sql::Db& conn, const std::string& symbol) {
  // Uses the caller's connection, which sees the row just inserted although it is not committed
  // yet.
  auto list = conn.scalar("SELECT id FROM watchlists WHERE owner = 'brask' ORDER BY id LIMIT 1");
  if (!list) return;
  // The mode is not part of the condition, so Core and Edge rows of that day compete, and
  // filter_mode tells which one won. On equal scores the row inserted last is taken.
  auto best = conn.query_one(
      "SELECT brask_score, underlying_price, iv, iv_rank, filter_mode FROM brask_evaluations "
      "WHERE symbol = ?1 AND date(evaluated_at) = "
      "(SELECT date(max(evaluated_at)) FROM brask_evaluations WHERE symbol = ?1) "
      "ORDER BY brask_score DESC, id DESC LIMIT 1",
      {symbol});
  if (!best) return;
  // Only updates: a symbol that has no item in the list is not added to it.
  conn.execute(
      "UPDATE watchlist_items SET brask_score = ?, price = ?, iv = ?, iv_rank = ?, "
      "filter_mode = ?, last_evaluated_at = ? WHERE watchlist_id = ? AND symbol = ?",
      {(*best)[0], (*best)[1], (*best)[2], (*best)[3], (*best)[4], clock::now_local_iso_micro(),
       *list, symbol});
}

}  // namespace

void _save_evaluation(const Evaluation& e) {
  auto conn = db::get_connection();
  // Volume from the TastyTrade route is stored as NULL, although the score did take it into
  // account.
  const std::optional<double> volume = e.source == "api" ? std::nullopt : e.volume;
  std::optional<long long> oi, vol;
  if (e.open_interest) oi = std::llround(*e.open_interest);
  if (volume) vol = std::llround(*volume);
  // The recommendation column receives the failure texts as a JSON array, "[]" when nothing
  // failed.
  conn.execute(
      "INSERT INTO brask_evaluations (symbol, filter_mode, brask_score, underlying_price, "
      "strike_suggested, expiration_suggested, dte_suggested, premium_suggested, "
      "delta_suggested, iv, open_interest, option_volume, pass_filter, recommendation, "
      "otm_probability, earnings_within_7_days, bid_ask_spread_pct) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {e.symbol, e.mode, e.scored.score, e.price, e.strike, e.expiration,
       e.dte ? sql::Value(*e.dte) : sql::Value(), e.premium, e.delta, e.iv, oi, vol,
       e.scored.pass_filter ? 1 : 0, json(e.scored.failures).dump(),
       _otm_probability_from_delta(e.delta), e.earnings_flag ? 1 : 0, e.bid_ask_spread_pct});
  // Read right after the insert, before another statement on this connection can change it; the
  // rank below is written to this row.
  const long long id = conn.last_insert_rowid();
  if (e.iv) {
    conn.execute("UPDATE brask_evaluations SET iv_rank = ? WHERE id = ?",
                 {iv_rank(conn, e.symbol, *e.iv), id});
  }
  // Has to follow the iv_rank update, because it copies the rank from the stored row to the
  // watch-list item. The commit comes last and covers the insert, the rank and the item.
  update_list_item(conn, e.symbol);
  conn.commit();
}

}  // namespace tamsel::brask
