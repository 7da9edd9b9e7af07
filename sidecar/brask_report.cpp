/*
 * Runs the put screen from the command line to the stored picks. main() parses the options and
 * sets the filter overrides, then run() chooses between the market-wide pipelines, which need a
 * Tradier client, and the watchlist fallback. A pipeline builds a priced universe, adds the
 * watchlist, drops untradeable symbols, evaluates the rest, sorts by score and replaces the picks
 * unless the market data was out of reach. With both modes, worker threads evaluate while the
 * calling thread collects; a single mode runs on the calling thread alone.
 */
#include "sidecar/brask_report.h"

#include "common/clock.h"
#include "common/json_instances.h"
#include "sidecar/Team/db.h"
#include "sidecar/Team/fmp.h"
#include "sidecar/Team/screen_common.h"
#include "sidecar/Team/tasty_client.h"
#include "sidecar/Team/tradier_client.h"
#include "sidecar/Team/universe.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tamsel::brask_report {

using brask::Evaluation;
using nlohmann::json;

namespace {

constexpr const char* kAgent = "Brask";
constexpr const char* kBothModes = "Core + Edge";
constexpr const char* kDash = "\u2014";
constexpr const char* kEnDash = "\u2013";
constexpr const char* kArrow = "\u2192";
constexpr const char* kUsage =
    "usage: brask_report [--filter-mode MODE] [--watchlist-only] [--overrides-json JSON]";

void scan_event(const std::string& summary) { db::log_agent_event(kAgent, "scan", summary); }

brask::FilterOverrides read_overrides(const std::string& text) {
  brask::FilterOverrides out;
  // Parsing without exceptions: broken JSON gives a discarded value, which is no object, so the
  // run goes on with no overrides. Within a mode only numbers are taken: {"Core": {"a": 1.5, "b":
  // "x"}} yields just a = 1.5 for Core.
  json doc = json::parse(text, nullptr, false);
  if (!doc.is_object()) return out;
  for (const auto& [mode, values] : doc.items()) {
    if (!values.is_object()) continue;
    auto& into = out[mode];
    for (const auto& [key, v] : values.items()) {
      if (v.is_number()) into[key] = v.get<double>();
    }
  }
  return out;
}

}  // namespace

Options parse_options(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    std::optional<std::string> inline_value;
    if (auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
      inline_value = a.substr(eq + 1);
      a = a.substr(0, eq);
    }
    // Takes the text after "=" or else consumes the next argument, whatever it looks like: in
    // "--filter-mode --watchlist-only" the second word becomes the mode. It moves `i`, so it may
    // be called only once per option.
    auto value = [&]() -> std::string {
      if (inline_value) return *inline_value;
      if (i + 1 >= args.size()) throw std::invalid_argument(kUsage);
      return args[++i];
    };
    if (a == "--filter-mode" || a == "--mode") {
      o.filter_mode = value();
    } else if (a == "--overrides-json") {
      o.overrides = read_overrides(value());
    } else if (a == "--watchlist-only" && !inline_value) {
      o.watchlist_only = true;
    } else {
      throw std::invalid_argument(kUsage);
    }
  }
  return o;
}

void say(const std::string& text, int indent) {
  screen_common::Progress(stdout).line(text, indent);
}

// ---- universe --------------------------------------------------------------------------------

namespace {

constexpr const char* kUniverseUnavailable = "the index member pages could not be fetched";

Universe build_universe(double lo, double hi, tradier::TradierClient& client) {
  // An empty symbol list can also come from a narrow price range; only a member count of 0 marks
  // the universe as unavailable.
  auto c = universe::build_candidates(lo, hi, client);
  return {std::move(c.symbols), std::move(c.prices), c.members == 0};
}

// Stage 1's count; a universe without members says why it holds nothing, since "0 candidates
// after price filter" would blame the price range.
void report_candidates(const Universe& u, int indent) {
  if (u.members_unavailable) {
    say(fmt::format("Universe unavailable: {} {} 0 candidates.", kUniverseUnavailable, kDash),
        indent);
    scan_event(fmt::format("Universe unavailable: {}", kUniverseUnavailable));
    return;
  }
  say(fmt::format("{} candidates after price filter.", u.symbols.size()), indent);
}

// The active Brask list items the universe lacks, priced by one quotes call; the count added.
std::size_t add_watchlist_extras(Universe& u, tradier::TradierClient& client) {
  std::vector<std::string> extras;
  for (const auto& item : brask::get_watchlist()) {
    std::string s = item.value("symbol", "");
    if (s.empty()) continue;
    // The second search keeps a symbol listed twice on the watchlist from being added twice.
    if (std::find(u.symbols.begin(), u.symbols.end(), s) == u.symbols.end() &&
        std::find(extras.begin(), extras.end(), s) == extras.end()) {
      extras.push_back(s);
    }
  }
  if (extras.empty()) return 0;
  try {
    for (const auto& q : client.get_quotes(extras)) {
      if (!q.is_object() || !q.contains("symbol") || !q["symbol"].is_string()) continue;
      double price = 0;
      if (q.contains("last") && q["last"].is_number()) price = q["last"].get<double>();
      // A last price that is missing or 0 gives way to the close: last 0 and close 41.2 store
      // 41.2. With neither, the symbol gets no price entry.
      if (price == 0 && q.contains("close") && q["close"].is_number()) {
        price = q["close"].get<double>();
      }
      if (price != 0) u.prices[q["symbol"].get<std::string>()] = price;
    }
  } catch (const std::exception&) {
    // Unpriced extras are skipped by the evaluation.
  }
  // Extras join even without a price, so the count returned, and the total printed from it, may
  // include symbols that are never evaluated.
  u.symbols.insert(u.symbols.end(), extras.begin(), extras.end());
  return extras.size();
}

}  // namespace

void _filter_untradeable(Universe& u) {
  // Works on symbols and prices together and has to follow add_watchlist_extras(), so that
  // watchlist symbols pass the same check.
  const std::size_t dropped = screen_common::drop_untradeable(u.symbols, u.prices);
  if (dropped == 0) return;
  say(fmt::format("Filtered {} untradeable symbol(s) (closing-only or illiquid).", dropped), 3);
  scan_event(
      fmt::format("Untradeable filter removed {} symbols (closing-only or illiquid)", dropped));
}

// ---- evaluation ------------------------------------------------------------------------------

namespace {

// The outcome of one symbol. A symbol without a price leaves `raised` false and `by_mode` empty,
// yet it is still handed in, because the collector waits for one outcome per symbol.
struct Finished {
  bool raised = false;
  std::map<std::string, Evaluation> by_mode;
};

// Hands out the symbols to the workers and their outcomes to the collector.
class TaskQueue {
 public:
  explicit TaskQueue(std::size_t total) : total_(total) {}
  std::optional<std::size_t> next() {
    // The atomic increment gives each index to one worker. The counter runs past total_ at the
    // end, once for each worker that finds nothing left.
    std::size_t i = next_++;
    return i < total_ ? std::optional(i) : std::nullopt;
  }
  void finish(Finished f) {
    {
      std::lock_guard lock(mutex_);
      done_.push_back(std::move(f));
    }
    // One wake-up is enough, as a single collector waits; sent after the lock is released, it does
    // not wake that thread into a held mutex.
    ready_.notify_one();
  }
  Finished take() {
    std::unique_lock lock(mutex_);
    // The condition covers spurious wake-ups and outcomes that arrived before the wait began.
    ready_.wait(lock, [&] { return !done_.empty(); });
    Finished f = std::move(done_.front());
    done_.pop_front();
    return f;
  }

 private:
  const std::size_t total_;
  std::atomic<std::size_t> next_{0};
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Finished> done_;
};

void sort_by_score(std::vector<Evaluation>& list) {
  // Stable, so equal scores keep the order in which they came in.
  std::stable_sort(list.begin(), list.end(), [](const Evaluation& a, const Evaluation& b) {
    return a.scored.score > b.scored.score;
  });
}

int count_passed(const std::vector<Evaluation>& list) {
  return static_cast<int>(std::count_if(list.begin(), list.end(),
                                        [](const Evaluation& e) { return e.scored.pass_filter; }));
}

}  // namespace

std::map<std::string, std::vector<Evaluation>> _evaluate_concurrently(
    const Universe& u, const std::vector<std::string>& modes, const MultiEvaluate& evaluate) {
  const std::size_t total = u.symbols.size();
  say(fmt::format("Stage 2: Evaluating {} symbols across {} ({} concurrent workers)...", total,
                  kBothModes, kWorkers));
  scan_event(fmt::format("Concurrent evaluation: {} symbols, modes={}", total, kBothModes));

  // Declared before `workers`, so that if the collecting loop throws, the threads are joined
  // before the queue they use is destroyed.
  TaskQueue queue(total);
  auto work = [&] {
    while (auto i = queue.next()) {
      Finished f;
      const std::string& symbol = u.symbols[*i];
      try {
        if (auto p = u.prices.find(symbol); p != u.prices.end()) {
          f.by_mode = evaluate(symbol, p->second);
        }
      } catch (const std::exception&) {
        // The exception stops here: escaping the thread it would end the process, and without the
        // finish() below the collector would wait forever.
        f.raised = true;
      }
      queue.finish(std::move(f));
    }
  };
  std::vector<std::jthread> workers;
  // No more threads than symbols. With an empty universe none start, and the collecting loop does
  // not run either.
  for (int w = 0; w < std::min<int>(kWorkers, static_cast<int>(total)); ++w) {
    workers.emplace_back(work);
  }

  std::map<std::string, std::vector<Evaluation>> per_mode;
  // Creates an empty list for each mode, so a mode without results is still present in the map.
  for (const auto& m : modes) per_mode[m];
  int passed = 0;
  // Takes exactly `total` outcomes in the order they finish, which need not be the universe's
  // order. Only this thread touches per_mode and `passed`, so they need no lock.
  for (std::size_t done = 1; done <= total; ++done) {
    Finished f = queue.take();
    for (auto& [mode, e] : f.by_mode) {
      passed += e.scored.pass_filter ? 1 : 0;
      per_mode[mode].push_back(std::move(e));
    }
    // When every tenth outcome is one that raised, its progress line is left out; the count itself
    // goes on.
    if (!f.raised && done % 10 == 0) {
      say(fmt::format("{}/{} evaluated, {} passed so far...", done, total, passed), 3);
    }
  }
  // Clearing the vector joins the threads.
  workers.clear();
  std::size_t results = 0;
  for (auto& [mode, list] : per_mode) {
    // Results arrive in finishing order, so symbols with equal scores may change places between
    // runs.
    sort_by_score(list);
    results += list.size();
  }
  say(fmt::format("Evaluation complete: {} results across all modes, {} passed.", results, passed));
  return per_mode;
}

std::vector<Evaluation> _merge_results(
    const std::map<std::string, std::vector<Evaluation>>& per_mode,
    const std::vector<std::string>& modes) {
  std::vector<Evaluation> merged;
  // Maps a symbol to its index in `merged`. The indexes hold only until the final sort, after
  // which the map is no longer used.
  std::map<std::string, std::size_t> at;
  for (const auto& m : modes) {
    auto list = per_mode.find(m);
    if (list == per_mode.end()) continue;
    for (const auto& e : list->second) {
      auto it = at.find(e.symbol);
      if (it == at.end()) {
        at[e.symbol] = merged.size();
        // The symbol keeps its first place and the better evaluation replaces the one there: 7.5
        // in the first mode and 8.2 in the second leave the 8.2 one. On a tie the earlier mode in
        // `modes` stays.
        merged.push_back(e);
      } else if (e.scored.score > merged[it->second].scored.score) {
        merged[it->second] = e;
      }
    }
  }
  sort_by_score(merged);
  return merged;
}

bool _any_evaluated(const std::vector<Evaluation>& results) {
  // A result counts as unevaluated only if it has no strike and its one failure is exactly this
  // text, so the text must match what the evaluation writes. The size test comes first and keeps
  // front() off an empty list. With no results at all the answer is false, and the old picks stay.
  return std::any_of(results.begin(), results.end(), [](const Evaluation& e) {
    return e.scored.failures.size() != 1 || e.strike ||
           e.scored.failures.front() != "Chain fetch failed for all expirations";
  });
}

// ---- picks -----------------------------------------------------------------------------------

void _sync_brask_picks(const std::vector<Evaluation>& results,
                       const std::vector<std::string>& modes) {
  auto list = brask::_brask_list_id();
  if (!list) return;
  std::vector<std::string> added;
  {
    auto conn = db::get_connection();
    // Brask's earlier picks for these modes are retired first and the passing ones revived below,
    // so a symbol that no longer qualifies is left as 'removed' instead of being deleted. Rows
    // with another added_by are not touched by this step.
    for (const auto& m : modes) {
      conn.execute("UPDATE watchlist_items SET status = 'removed' WHERE watchlist_id = ? AND "
                   "added_by = 'brask' AND filter_mode = ?",
                   {*list, m});
    }
    const std::string now = clock::now_local_iso_micro();
    for (const auto& e : results) {
      // Both conditions must hold: a high score with a failed filter is no pick, nor is a pass
      // below the minimum.
      if (e.scored.score < MIN_WATCHLIST_SCORE || !e.scored.pass_filter) continue;
      const std::string mode = e.mode.empty() ? "?" : e.mode;
      // The conflict branch updates the symbol's existing row on this list, so it keeps one row;
      // whoever added it before, the row now counts as Brask's.
      conn.execute(
          "INSERT INTO watchlist_items (watchlist_id, symbol, added_by, brask_score, filter_mode, "
          "status, price, last_evaluated_at) VALUES (?1, ?2, 'brask', ?3, ?4, 'active', ?5, ?6) "
          "ON CONFLICT (watchlist_id, symbol) DO UPDATE SET status = 'active', "
          "brask_score = ?3, filter_mode = ?4, price = ?5, last_evaluated_at = ?6, "
          "added_by = 'brask'",
          {*list, e.symbol, e.scored.score, mode, e.price, now});
      added.push_back(e.symbol);
    }
    // The connection goes out of scope right after the commit, so it is not held during the
    // profile refresh.
    conn.commit();
  }
  scan_event(fmt::format("Put Picks updated: {} symbols (score \u2265 8.0, pass_filter=True)",
                         added.size()));
  say(fmt::format("Put Picks updated: {} symbols written to watchlist.", added.size()));
  // The picks are already stored, so a failure here is only reported.
  try {
    fmp::get_profiles_bulk(added);
  } catch (const std::exception& e) {
    say(fmt::format("Company profile refresh skipped: {}", e.what()));
  }
}

namespace {

// Picks change only when the run reached the market data.
void sync_unless_outage(const std::vector<Evaluation>& results,
                        const std::vector<std::string>& modes) {
  // Without this check an outage would yield no passing symbol, and _sync_brask_picks() would
  // retire every earlier pick of these modes.
  if (!_any_evaluated(results)) {
    say(fmt::format("No symbol could be evaluated {} previous Put Picks kept.", kDash));
    scan_event("Put Picks kept: no symbol could be evaluated");
    return;
  }
  _sync_brask_picks(results, modes);
}

Result summary(const std::vector<Evaluation>& sorted, std::string mode, const Universe& u) {
  Result r;
  r.universe_unavailable = u.members_unavailable;
  r.tickers_evaluated = static_cast<int>(sorted.size());
  r.passed_filter = count_passed(sorted);
  if (!sorted.empty()) {
    // `sorted` must be in descending score order, as the first entry is taken as the top. That
    // entry may have failed the filter, since only the score ranks it.
    r.top_ticker = sorted.front().symbol;
    r.top_score = sorted.front().scored.score;
  }
  r.mode = std::move(mode);
  return r;
}

}  // namespace

// ---- pipelines -------------------------------------------------------------------------------

Result run_multi_mode(tradier::TradierClient& client) {
  brask::record_run_filters(_ACTIVE_MODES);
  double lo = 0, hi = 0;
  bool first = true;
  for (const auto& m : _ACTIVE_MODES) {
    auto f = brask::_get_filter(m);
    // The widest range over the modes: 20 to 80 and 50 to 200 give 20 to 200. The first mode sets
    // both ends, since the starting 0 would otherwise always win the minimum.
    lo = first ? f.price_min : std::min(lo, f.price_min);
    hi = first ? f.price_max : std::max(hi, f.price_max);
    first = false;
  }
  say(fmt::format("Stage 1: Building merged universe (${:.0f}{}${:.0f}, modes: {})...", lo,
                  kEnDash, hi, kBothModes));
  Universe u = build_universe(lo, hi, client);
  report_candidates(u, 3);
  if (auto k = add_watchlist_extras(u, client)) {
    say(fmt::format("+{} watchlist tickers {} {} total.", k, kArrow, u.symbols.size()), 3);
  }
  scan_event(fmt::format("Merged universe: {} symbols, modes={}", u.symbols.size(), kBothModes));
  _filter_untradeable(u);
  auto per_mode = _evaluate_concurrently(
      u, _ACTIVE_MODES, [&client](const std::string& symbol, double price) {
        return brask::evaluate_ticker_tradier_multi_mode(symbol, _ACTIVE_MODES, price, client);
      });
  auto merged = _merge_results(per_mode, _ACTIVE_MODES);
  sync_unless_outage(merged, _ACTIVE_MODES);
  return summary(merged, kBothModes, u);
}

Result run_single_mode(const std::string& mode, tradier::TradierClient& client) {
  brask::record_run_filters({mode});
  auto f = brask::_get_filter(mode);
  say(fmt::format("[{}] Stage 1: Building universe (${:.0f}{}${:.0f})...", mode, f.price_min,
                  kEnDash, f.price_max));
  Universe u = build_universe(f.price_min, f.price_max, client);
  report_candidates(u, 11);
  if (auto k = add_watchlist_extras(u, client)) {
    say(fmt::format("+{} watchlist tickers {} {} total.", k, kArrow, u.symbols.size()), 11);
  }
  _filter_untradeable(u);
  const std::size_t n = u.symbols.size();
  say(fmt::format("[{}] Stage 2: Evaluating {} tickers...", mode, n));
  scan_event(fmt::format("Tradier pipeline: {} candidates, mode={}", n, mode));
  std::vector<Evaluation> results;
  int passed = 0;
  for (std::size_t i = 1; i <= n; ++i) {
    const std::string& symbol = u.symbols[i - 1];
    auto p = u.prices.find(symbol);
    // Unpriced symbols are skipped but remain in `n`, so the final "evaluated" count can be lower
    // than the stage 2 figure.
    if (p == u.prices.end()) continue;
    // Not guarded per symbol, unlike the worker version: an exception leaves the pipeline before
    // the picks are touched and ends in main() with status 1.
    results.push_back(brask::evaluate_ticker_tradier(symbol, mode, p->second, client));
    passed += results.back().scored.pass_filter ? 1 : 0;
    if (i % 10 == 0) say(fmt::format("{}/{} evaluated, {} passed so far...", i, n, passed), 11);
  }
  sort_by_score(results);
  say(fmt::format("[{}] Done: {} evaluated, {} passed.", mode, results.size(), passed));
  sync_unless_outage(results, {mode});
  return summary(results, mode, u);
}

std::optional<Result> run_watchlist(const std::string& mode) {
  std::vector<std::string> symbols;
  for (const auto& item : brask::get_watchlist()) symbols.push_back(item.value("symbol", ""));
  if (symbols.empty()) {
    say("Brask: watchlist is empty and Tradier is not configured.");
    say("Add TRADIER_TOKEN to .env to enable market-wide screening.", 8);
    scan_event(fmt::format("Brask skipped {} no watchlist and no Tradier token", kDash));
    // Nothing to screen is not an error: main() turns the nullopt into exit status 0.
    return std::nullopt;
  }
  brask::record_run_filters({mode});
  say(fmt::format("Brask: evaluating {} watchlist tickers (mode={})...", symbols.size(), mode));
  std::unique_ptr<tasty_client::TastyTradeClient> tasty;
  try {
    tasty = tasty_client::TastyTradeClient::from_env();
  } catch (const std::exception&) {
    // The client is optional here; when it cannot be built, run_brask() receives a null pointer.
    tasty.reset();
  }
  auto s = brask::run_brask(symbols, mode, tasty.get());
  Result r;
  r.tickers_evaluated = s.tickers_evaluated;
  r.passed_filter = s.passed_filter;
  r.top_ticker = s.top_ticker;
  r.top_score = s.top_score;
  r.mode = s.mode;
  return r;
}

// ---- main ------------------------------------------------------------------------------------

namespace {

std::optional<Result> run(const Options& o) {
  std::unique_ptr<tradier::TradierClient> client;
  if (!o.watchlist_only) {
    if (!tradier::TradierClient::available()) {
      say(fmt::format("TRADIER_TOKEN not set {} falling back to watchlist mode.", kDash));
    } else {
      try {
        // The client is neither copied nor moved: built in place from the factory's value.
        client.reset(new tradier::TradierClient(tradier::TradierClient::from_env()));
        say(fmt::format("Tradier configured ({}) {} running market-wide screen.", client->env(),
                        kDash));
      } catch (const std::exception& e) {
        say(fmt::format("Tradier init failed ({}) {} falling back to watchlist mode.", e.what(),
                        kDash));
      }
    }
  }
  if (client) {
    // A mode named on the command line narrows the market-wide run to that mode; without one, all
    // the active modes run.
    if (o.filter_mode) return run_single_mode(*o.filter_mode, *client);
    say(fmt::format("Running multi-mode screen: {}", kBothModes));
    return run_multi_mode(*client);
  }
  // Reached with --watchlist-only, without a token, or after a failed client set-up. This path
  // handles one mode, so the stored default fills in when none was given.
  std::string mode = o.filter_mode ? *o.filter_mode : db::get_config("brask_default_mode", "Core");
  return run_watchlist(mode);
}

}  // namespace

int main(const std::vector<std::string>& argv) {
  Options o;
  try {
    // Skips the program name; an empty argv is passed on as no arguments, since stepping past its
    // begin would be undefined.
    o = parse_options(std::vector<std::string>(argv.begin() + (argv.empty() ? 0 : 1), argv.end()));
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  // Has to precede run(), whose pipelines fetch their filters at the start.
  brask::set_filter_overrides(o.overrides);
  try {
    auto r = run(o);
    if (!r) return 0;
    // The top ticker is shown whenever something was evaluated, so it can appear next to "0
    // passed"; the literal in the other branch stands for an empty result list.
    std::string tail = r->top_ticker ? fmt::format("top: {} ({:.1f})", *r->top_ticker,
                                                   r->top_score.value_or(0))
                                     : "0 passed";
    if (r->universe_unavailable) {
      tail += fmt::format(" | universe unavailable: {}", kUniverseUnavailable);
    }
    say(fmt::format("Put Screen complete {} {} evaluated | {} passed | {}", kDash,
                    r->tickers_evaluated, r->passed_filter, tail));
    return 0;
  } catch (const std::exception& e) {
    // Goes to standard output, where the progress lines go, while usage errors go to standard
    // error with status 2.
    std::fprintf(stdout, "Error: %s\n", e.what());
    std::fflush(stdout);
    return 1;
  }
}

}  // namespace tamsel::brask_report
