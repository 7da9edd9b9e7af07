/*
 * Takes a long-call screen from its arguments to an exit status. run() gathers first and writes
 * last: it gets a Tradier client and a universe of symbols with prices, drops what cannot be
 * traded, and evaluate_all() collects the rows and counters in a Walk. Saving the evaluations,
 * replacing the picks and printing the table all work from those same rows. The order matters
 * because an error on the way returns before any stored result is replaced.
 */
#include "sidecar/zilo_long_call_report.h"

#include "common/json_instances.h"
#include "sidecar/Team/init_db.h"
#include "sidecar/Team/screen_common.h"
#include "sidecar/Team/tradier_client.h"
#include "sidecar/Team/universe.h"
#include "sidecar/Team/zilo_long_call.h"
#include "sidecar/batch_options.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <set>

namespace tamsel::zilo_long_call_report {

namespace {

using nlohmann::json;
using screen_common::Progress;
using screen_common::shortest;
using zilo_long_call::LcRow;

const std::string kRule68 = [] {
  std::string r;
  for (int i = 0; i < 68; ++i) r += "\xE2\x94\x80";
  return r;
}();

// A number as given in the overrides (its own text), or the default.
std::string as_given(const json& overrides, const char* key, const std::string& fallback) {
  // The key is tested before the lookup because operator[] on a const json must not be given a
  // missing key. A number prints as its JSON text, so 0.9 gives "0.9"; the string "0.9" is not a
  // number and gives the fallback.
  if (overrides.is_object() && overrides.contains(key) && overrides[key].is_number()) {
    return overrides[key].dump();
  }
  return fallback;
}

std::string target_line(const json& overrides, const zilo_long_call::Params& p) {
  return fmt::format(
      "Target: delta \xE2\x89\xA5 {} | intrinsic ratio \xE2\x89\xA5 {:.0f}% | DTE {}\xE2\x80\x93{}d "
      "| price \xE2\x89\xA4 ${:.0f}",
      as_given(overrides, "delta_min", "0.82"),
      p.ratio_min.value_or(zilo_long_call::RATIO_IDEAL) * 100,
      as_given(overrides, "dte_min", "150"), as_given(overrides, "dte_max", "800"),
      p.price_max.value_or(zilo_long_call::_PRICE_MAX));
}

std::string delta_text(const LcRow& r) {
  return r.delta ? fmt::format("{:.2f}", *r.delta) : "?";
}

std::string ratio_text(const LcRow& r) { return fmt::format("{:.0f}%", r.intrinsic_ratio * 100); }

std::string check_mark(bool passed) { return passed ? "\xE2\x9C\x93" : "\xC2\xB7"; }

// Picks are chosen by rank and score alone; pass_filter plays no part, so a pick can be missing
// from summary_table(), which asks for pass_filter and no minimum score. The 8.0 in the message is
// plain text and does not follow DISPLAY_SCORE_THRESHOLD.
std::size_t sync_picks(const std::vector<LcRow>& rows, const Progress& say) {
  std::vector<screen_common::Pick> picks;
  for (const LcRow& r : rows) {
    if (r.rank == 1 && r.score >= zilo_long_call::DISPLAY_SCORE_THRESHOLD) {
      picks.push_back({r.symbol, r.score, r.current_price});
    }
  }
  auto conn = init_db::get_connection();
  auto written = screen_common::replace_picks(conn, "zilo_lc", "zilo_lc", picks);
  if (!written) return 0;
  conn.commit();
  say.line(fmt::format("Long Call Picks updated: {} symbol(s) written to watchlist "
                       "(score \xE2\x89\xA5 8.0, matching table display).",
                       *written));
  return *written;
}

void summary_table(const std::vector<LcRow>& rows, const Progress& say) {
  std::vector<const LcRow*> best;
  for (const LcRow& r : rows) {
    if (r.rank == 1 && r.pass_filter) best.push_back(&r);
  }
  if (best.empty()) return;
  std::stable_sort(best.begin(), best.end(),
                   [](const LcRow* a, const LcRow* b) { return a->score > b->score; });
  // The cut comes after the sort, so the 20 kept are the highest scores; tied scores stay in the
  // order the symbols were walked.
  if (best.size() > 20) best.resize(20);
  say.bare("");
  say.bare(kRule68);
  say.bare("  Long Call Screen \xE2\x80\x94 Top Passing LEAPS Candidates");
  say.bare(kRule68);
  for (const LcRow* r : best) {
    say.bare(fmt::format("  {:<6}  score={:<4}  ${} {}  \xCE\xB4={}  ratio={}  mid=${}", r->symbol,
                         shortest(r->score), shortest(r->strike), r->expiration,
                         r->delta ? fmt::format("{:.2f}", *r->delta) : "  ?", ratio_text(*r),
                         shortest(r->mid)));
  }
  say.bare(kRule68);
  say.bare("");
}

// Empties the table and the picks: a run that found nothing to screen.
void save_nothing(const Progress& say) {
  zilo_long_call::save_lc_evaluations({});
  sync_picks({}, say);
}

// with_pass cannot exceed with_rows, as it rises only for a symbol already counted there. reached
// is counted apart, so a symbol that answered without candidates still shows that the data source
// worked.
struct Walk {
  std::vector<LcRow> rows;
  int with_rows = 0;
  int with_pass = 0;
  int reached = 0;  // symbols whose market data answered
};

Walk evaluate_all(const std::vector<std::string>& symbols,
                  const std::map<std::string, double>& prices, tradier::TradierClient& client,
                  const zilo_long_call::Params& p, const Progress& say) {
  Walk w;
  const std::size_t n = symbols.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& symbol = symbols[i];
    auto price = prices.find(symbol);
    // A symbol without a price is skipped silently but keeps its place in the counter: if the
    // second of three has none, the log shows [1/3] and then [3/3].
    if (price == prices.end()) continue;
    bool reached = false;
    auto rows = zilo_long_call::evaluate_symbol(symbol, price->second, client,
                                                zilo_long_call::TOP_N, p, &reached);
    if (reached) ++w.reached;
    const std::string counter = fmt::format("[{}/{}] {}", i + 1, n, symbol);
    if (rows.empty()) {
      say.line(counter + "  \xE2\x80\x94 no LEAPS candidates", 3);
      continue;
    }
    const LcRow& top = rows.front();
    say.line(fmt::format("{}  ${} {} ({}d)  \xCE\xB4={}  ratio={}  mid=${}  score={} {}", counter,
                         shortest(top.strike), top.expiration, top.dte, delta_text(top),
                         ratio_text(top), shortest(top.mid), shortest(top.score),
                         check_mark(top.pass_filter)),
             3);
    ++w.with_rows;
    // Any passing row counts the symbol, whereas the mark on the line above is that of the first
    // row, so a symbol marked with a dot can still be in with_pass.
    if (std::any_of(rows.begin(), rows.end(), [](const LcRow& r) { return r.pass_filter; })) {
      ++w.with_pass;
    }
    // The move comes last because it takes the contents of rows, which top refers to.
    for (auto& r : rows) w.rows.push_back(std::move(r));
  }
  return w;
}

int run(const json& overrides, const Progress& say) {
  const zilo_long_call::Params p = zilo_long_call::params_from_json(overrides);
  say.line("Long Call Screen: Universe-wide Deep ITM LEAPS Scanner");
  say.line(target_line(overrides, p));
  zilo_long_call::ensure_zilo_lc_table();
  zilo_long_call::ensure_zilo_lc_watchlist();
  say.line("DB ready.");

  std::unique_ptr<tradier::TradierClient> client;
  try {
    client = screen_common::tradier_from_env();
  } catch (const std::exception& e) {
    say.line(std::string("ERROR: Tradier init failed \xE2\x80\x94 ") + e.what());
    return 1;
  }
  say.line("Tradier connected (" + client->env() + ").");

  const double lo = p.price_min.value_or(zilo_long_call::_PRICE_MIN);
  const double hi = p.price_max.value_or(zilo_long_call::_PRICE_MAX);
  std::vector<std::string> symbols;
  std::map<std::string, double> prices;
  try {
    std::tie(symbols, prices) = universe::build_candidate_universe(lo, hi, *client);
  } catch (const std::exception& e) {
    say.line(std::string("ERROR: Universe build failed \xE2\x80\x94 ") + e.what());
    return 1;
  }
  if (symbols.empty()) {
    // No universe is a data-source failure (the index pages and their cache all failed):
    // yesterday's results stay.
    say.line("No candidates in universe.");
    return 0;
  }
  if (std::size_t dropped = screen_common::drop_untradeable(symbols, prices)) {
    say.line(fmt::format("Filtered {} untradeable symbol(s) (closing-only or illiquid).", dropped),
             3);
  }
  // An empty list at this point is a result of the filter, not an outage, so the stored rows and
  // picks are cleared; the empty universe above leaves them.
  if (symbols.empty()) {
    say.line("No tradeable candidates after restriction filter.");
    save_nothing(say);
    return 0;
  }
  say.line(fmt::format("{} candidates to evaluate (price ${:.0f}\xE2\x80\x93${:.0f})",
                       symbols.size(), lo, hi));
  Walk w = evaluate_all(symbols, prices, *client, p, say);
  // One symbol that answered is enough to go on: with 1 of 500 reached, the save and the picks
  // below rest on that symbol's rows alone.
  if (w.reached == 0) {
    say.line("ERROR: No market data reached for any candidate \xE2\x80\x94 previous results and "
             "picks kept.");
    return 1;
  }
  // The literal is split before the 1 because a hex escape takes in every hex digit that follows;
  // joined, the 1 would become part of the escape and make it too large for a char.
  say.line(fmt::format("Done: {}/{} had LEAPS candidates, {} with \xE2\x89\xA5" "1 passing filter, "
                       "{} total.",
                       w.with_rows, symbols.size(), w.with_pass, w.rows.size()));
  zilo_long_call::save_lc_evaluations(w.rows);
  say.line(fmt::format("Saved {} candidate(s) to zilo_lc_evaluations.", w.rows.size()));
  sync_picks(w.rows, say);
  summary_table(w.rows, say);
  return 0;
}

}  // namespace

int main(const std::vector<std::string>& args, std::FILE* out) {
  auto options = batch_options::parse("zilo_long_call_report", args, {"--overrides-json"}, {});
  if (!options) return 2;
  json overrides = json::object();
  if (auto text = options->value("--overrides-json")) {
    // With exceptions turned off, bad text yields a discarded value, which is not an object; it
    // and valid JSON of another kind, such as [1], leave the overrides empty.
    json parsed = json::parse(*text, nullptr, false);
    if (parsed.is_object()) overrides = std::move(parsed);
  }
  return run(overrides, Progress(out));
}

}  // namespace tamsel::zilo_long_call_report
