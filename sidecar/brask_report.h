// The batch program of the put screen (orvell-api --mode brask): Stage 1 builds the candidate
// universe with a price pre-filter, Stage 2 evaluates each candidate's option chains, and the
// run ends by replacing its modes' picks in the Brask watch list. Progress lines go to
// standard output, each beginning "[HH:MM:SS]"; the page parses their wording.
#pragma once

#include "sidecar/Team/brask.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tamsel::tradier {
class TradierClient;
}

namespace tamsel::brask_report {

// The lowest score that becomes a pick.
inline constexpr double MIN_WATCHLIST_SCORE = 8.0;
// Both modes, in merge order.
inline const std::vector<std::string> _ACTIVE_MODES = {"Core", "Edge"};
inline constexpr int kWorkers = 8;

struct Options {
  std::optional<std::string> filter_mode;  // --filter-mode (also --mode)
  bool watchlist_only = false;             // --watchlist-only
  brask::FilterOverrides overrides;        // --overrides-json, what of it could be read
};

// The options after the program name. Overrides text that does not parse, a mode whose value
// is not an object and a value that is not a number are ignored. An unknown option or a
// missing value is an error: std::invalid_argument with the usage text.
Options parse_options(const std::vector<std::string>& args);

// The outcome of a pipeline; nullopt for a watch-list run over an empty list.
struct Result {
  int tickers_evaluated = 0;
  int passed_filter = 0;
  std::optional<std::string> top_ticker;
  std::optional<double> top_score;
  std::string mode;  // the mode's name, or "Core + Edge"
  // The index member pages could not be fetched (and no cache was left): the run had no
  // universe to screen, which its final line says.
  bool universe_unavailable = false;
};

// One line of progress: "[HH:MM:SS]", then `indent` blanks (1 when 0), then the text, flushed.
void say(const std::string& text, int indent = 0);

// Candidates and their last prices.
struct Universe {
  std::vector<std::string> symbols;
  std::map<std::string, double> prices;
  bool members_unavailable = false;  // no index member could be read
};

// Drops the symbols TastyTrade flags closing-only, options-closing-only or illiquid (and their
// prices); any failure to ask leaves the universe as it is.
void _filter_untradeable(Universe& u);

// Per symbol the result with the strictly higher score, walking `per_mode` in the order of
// `modes` (so on equal scores the earlier mode stays); highest score first.
std::vector<brask::Evaluation> _merge_results(
    const std::map<std::string, std::vector<brask::Evaluation>>& per_mode,
    const std::vector<std::string>& modes);

// Evaluates every symbol of `u` for `modes` on kWorkers threads sharing `evaluate`; this
// thread collects the results in completion order and prints the progress. A symbol without a
// price yields nothing; an exception of a task counts it as done with no result. Each mode's
// list comes back highest score first.
using MultiEvaluate = std::function<std::map<std::string, brask::Evaluation>(
    const std::string& symbol, double price)>;
std::map<std::string, std::vector<brask::Evaluation>> _evaluate_concurrently(
    const Universe& u, const std::vector<std::string>& modes, const MultiEvaluate& evaluate);

// True when some result shows that the market data answered: a run of only chain failures (or
// no result at all) is an outage and must not replace the picks.
bool _any_evaluated(const std::vector<brask::Evaluation>& results);

// Replaces the picks of `modes` in the Brask list by the results scoring at least
// MIN_WATCHLIST_SCORE with a pass; user items and picks of other modes stay. Without the list
// nothing happens. Refreshes the company profiles of the added symbols.
void _sync_brask_picks(const std::vector<brask::Evaluation>& results,
                       const std::vector<std::string>& modes);

// The three pipelines.
Result run_multi_mode(tradier::TradierClient& client);
Result run_single_mode(const std::string& mode, tradier::TradierClient& client);
std::optional<Result> run_watchlist(const std::string& mode);

// The whole program; `argv` is the program name followed by its options. The exit status.
int main(const std::vector<std::string>& argv);

}  // namespace tamsel::brask_report
