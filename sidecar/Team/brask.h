// The put screen of the agent "Brask": whether selling a cash-secured put on a stock is a good
// wheel entry. For a symbol it finds candidate put strikes in the option chain, scores each
// against one of two filter sets (Core, Edge) from 1.0 to 10.0 with a pass flag, saves the
// best candidates in brask_evaluations, and keeps the score of the symbol's item in the Brask
// watch list current. Events go to agent_log under the agent "Brask".
//
// The evaluation functions may run on several threads at once: each database step opens its
// own connection, and the filter sets are read-only while a run evaluates.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tamsel::tradier {
class TradierClient;
}
namespace tamsel::tasty_client {
class TastyTradeClient;
}

namespace tamsel::brask {

// One filter set. Fractions unless stated; deltas are put deltas (negative).
struct Filter {
  double price_min, price_max;     // stock price, dollars
  double premium_min;              // mid premium per share, dollars
  double dte_min, dte_max;         // days to expiry
  double iv_min, iv_max;
  double oi_min;                   // open interest, contracts
  double delta_min, delta_max;
  double moneyness_max;            // highest (strike - price) / price
  double spread_max;               // highest (ask - bid) / ask
  double otm_prob_min;
  double volume_min;               // option volume, contracts
  double earnings_buffer_days;     // days added on both sides of the earnings window
};

extern const Filter CORE_FILTER;
extern const Filter EDGE_FILTER;

// Per-mode replacements for single filter values, {mode: {key: value}}, for one run.
using FilterOverrides = std::map<std::string, std::map<std::string, double>>;

// The names of the filter keys, in table order; an override of another name changes nothing.
const std::vector<std::string>& filter_keys();

// Sets the overrides every later _get_filter call applies (the runner, once, before it
// evaluates; not synchronised with running evaluations).
void set_filter_overrides(FilterOverrides overrides);

// The mode's set ("Core" the Core set, any other name the Edge set) with its overrides.
Filter _get_filter(const std::string& mode);

// Remembers (config key brask_run_params) the values each of `modes` is evaluated with in this
// run, _get_filter's, so the results can be judged by the thresholds that chose them; the
// other mode keeps the values of the run that last evaluated it. Call after the overrides are
// set and before anything is saved. Database errors reach the caller.
void record_run_filters(const std::vector<std::string>& modes);

// {"Core": {key: value, ...}, "Edge": {...}} in filter-key order: each mode's values of the
// latest run that recorded them, else (no such run, or an unreadable record) the mode's set.
nlohmann::ordered_json run_filters();

// Crypto pairs are no wheel candidates: names ending in these.
inline constexpr const char* EXCLUDED_SUFFIXES[] = {"/USD", "/WS", "/BTC", "/ETH"};

// The criteria in weight order; their weights sum to 1.0.
inline constexpr std::pair<const char*, double> _SCORE_WEIGHTS[] = {
    {"earnings_clear", 0.18}, {"iv_ok", 0.17},      {"delta_ok", 0.14}, {"moneyness_ok", 0.12},
    {"premium_ok", 0.11},     {"spread_ok", 0.09},  {"oi_ok", 0.08},    {"otm_prob_ok", 0.06},
    {"volume_ok", 0.03},      {"price_ok", 0.01},   {"dte_ok", 0.01}};
// Share of its weight that a criterion without data earns.
inline constexpr double _NONE_PENALTY = 0.2;
// Representative days to expiry: at most one chain per target is fetched.
inline constexpr int _DTE_TARGETS[] = {21, 35, 45};

// The outcome of one criterion: true, false, or unknown (no data).
using Check = std::optional<bool>;

struct Scored {
  double score = 1.0;                          // 1.0 to 10.0, one decimal
  bool pass_filter = false;
  std::vector<std::pair<std::string, Check>> checks;  // in _SCORE_WEIGHTS order
  std::vector<std::string> failures;
  std::vector<std::string> notes;
};

// The inputs of score_candidate; the optional ones may be unknown.
struct CandidateInput {
  double price = 0;
  double premium = 0;
  int dte = 0;
  std::optional<double> iv, delta, open_interest, volume, bid, ask;
  double strike = 0;
  std::string mode = "Core";
  bool earnings_flag = false;
};

// Scores one candidate against the mode's filter. Pure: same input, same answer.
Scored score_candidate(const CandidateInput& in);

// One evaluated symbol. A failure result (no candidate) has score 1.0, no pass, one failure
// text, no notes and no strike.
struct Evaluation {
  std::string symbol;
  std::string mode;
  double price = 0;                 // the stock price
  std::optional<double> strike;
  std::optional<int> dte;
  double premium = 0;               // mid premium; 0 when unknown
  std::optional<double> delta, iv, open_interest, volume;
  std::string source = "tradier";   // "tradier" or "api"
  std::optional<std::string> expiration;
  bool earnings_flag = false;       // earnings fall within the expiry's window
  std::optional<double> bid_ask_spread_pct;  // (ask - bid) / ask, 4 decimals
  Scored scored;
};

// A failure result for the symbol and mode.
Evaluation failure_result(const std::string& symbol, const std::string& mode, double price,
                          std::string failure, std::string source = "tradier");

// 1 - |delta| rounded to 4 decimals; unknown without a delta.
std::optional<double> _otm_probability_from_delta(std::optional<double> delta);

// (ask - bid) / ask, unrounded; unknown without both or with an ask of 0 or less.
std::optional<double> bid_ask_spread(std::optional<double> bid, std::optional<double> ask);

// True when earnings_calendar holds a date for the symbol from (today - buffer) to
// (expiry + buffer), both ends included; without an expiry the window ends 45 days after
// today (+ buffer). Database errors reach the caller.
bool _check_earnings_flag(const std::string& symbol, const std::optional<std::string>& expiry,
                          int buffer_days = 0);

// For each DTE target the (dte, expiration) pair whose DTE is nearest (the earlier on a tie);
// a pair chosen twice is kept once; ordered by DTE. `expirations` must be in date order.
std::vector<std::pair<int, std::string>> _pick_representative_expirations(
    const std::vector<std::pair<int, std::string>>& expirations);

// The put candidates of a Tradier chain for a stock price, each scored for `mode`: puts with a
// strike, moneyness from -0.3 to `moneyness_bound`; IV above 4.0 counts as unknown.
std::vector<Evaluation> score_chain(const std::string& symbol, const std::string& mode,
                                    double price, int dte, const std::string& expiration,
                                    bool earnings_flag, const std::vector<nlohmann::json>& chain,
                                    double moneyness_bound);

// One mode over Tradier: the best candidate (after saving the top five) or a failure result.
// Chain failures skip an expiration (an "error" event); database errors reach the caller.
Evaluation evaluate_ticker_tradier(const std::string& symbol, const std::string& mode,
                                   double price, tradier::TradierClient& client);

// Several modes over one chain fetch per representative expiration: {mode: best result or
// failure result}.
std::map<std::string, Evaluation> evaluate_ticker_tradier_multi_mode(
    const std::string& symbol, const std::vector<std::string>& modes, double price,
    tradier::TradierClient& client);

// One mode over TastyTrade's nested chain and streamed data; nullopt for an excluded symbol,
// without a client, or when the chain or the price cannot be had (each an agent event).
std::optional<Evaluation> evaluate_ticker(const std::string& symbol, const std::string& mode,
                                          tasty_client::TastyTradeClient* client);

struct RunSummary {
  int tickers_evaluated = 0;
  int passed_filter = 0;
  std::optional<double> top_score;
  std::optional<std::string> top_ticker;
  std::string mode;
  std::vector<Evaluation> results;  // highest score first
};

// evaluate_ticker over every symbol, with a start and an end "scan" event.
RunSummary run_brask(const std::vector<std::string>& symbols, const std::string& mode,
                     tasty_client::TastyTradeClient* client);

// Id of the first watch list owned by "brask", or nullopt.
std::optional<long long> _brask_list_id();

// The Brask list's active items (every column, as objects keyed by column name), highest
// brask_score first, unscored last; empty without the list.
nlohmann::json get_watchlist();

// Saves one evaluation (one connection, one commit): the row with the OTM probability, the
// earnings flag and the bid-ask spread that scored it, its IV rank over the last 365 days,
// and the symbol's Brask list item (when there is one) from the best row of the symbol's
// latest evaluation day. Database errors reach the caller.
void _save_evaluation(const Evaluation& e);

}  // namespace tamsel::brask
