/*
 * Takes a covered-call screen from its arguments to an exit status, by one of two routes.
 * owned_run() loads the holdings and evaluate_holdings() scores them through the TastyTrade stream
 * or, when that throws, through Tradier; both paths return an Outcome whose reached flag tells an
 * empty result from an outage. Evaluations are saved and picks replaced only once that flag has
 * been checked, or when there are no holdings at all. buy_write_run() works through Tradier alone
 * and does not replace the picks. Stream options are shared state that streamed_run() reads, so
 * they have to be set before main() is called.
 */
#include "sidecar/zilo_radar_report.h"

#include "common/json_instances.h"
#include "common/text.h"
#include "sidecar/Team/dxlink_streamer.h"
#include "sidecar/Team/init_db.h"
#include "sidecar/Team/screen_common.h"
#include "sidecar/Team/tasty_client.h"
#include "sidecar/Team/tradier_client.h"
#include "sidecar/Team/zilo_radar.h"
#include "sidecar/batch_options.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace tamsel::zilo_radar_report {

namespace {

using nlohmann::json;
using screen_common::Progress;
using screen_common::shortest;
using zilo_radar::CcRow;
using zilo_radar::Holding;
using zilo_radar::Overrides;

constexpr const char* kDash = "\xE2\x80\x94";
constexpr const char* kCheck = "\xE2\x9C\x93";
constexpr const char* kDot = "\xC2\xB7";
constexpr const char* kDown = "\xE2\x96\xBC";
constexpr const char* kUp = "\xE2\x96\xB2";

// Empty means the default options, which streamed_run() fills in. No lock guards it, so it must
// not be changed while a run is in progress.
std::optional<dxlink_streamer::StreamOptions> g_stream_options;

const std::string kRule62 = [] {
  std::string r;
  for (int i = 0; i < 62; ++i) r += "\xE2\x94\x80";
  return r;
}();

// ---- lines -----------------------------------------------------------------------------------

std::string holding_line(const Holding& h, std::size_t i, std::size_t n) {
  // Any position type other than long_call is described as shares. A missing strike prints as $0
  // and a missing expiration as nothing, while a missing debit drops its whole phrase; i is
  // already counted from 1 by the callers.
  if (h.position_type == "long_call") {
    std::string line = fmt::format("[{}/{}] {}  LEAPS ${:.0f} exp {} ({} contract(s))", i, n,
                                   h.symbol, h.leaps_strike.value_or(0),
                                   h.leaps_expiration.value_or(""), h.contracts_available);
    if (h.leaps_debit) line += fmt::format("  debit ${:.2f}", *h.leaps_debit);
    return line + "...";
  }
  return fmt::format("[{}/{}] {}  {} shares ({} contract(s) available)  basis {} ({})...", i, n,
                     h.symbol, h.shares_owned, h.contracts_available,
                     h.cost_basis ? fmt::format("${:.2f}", *h.cost_basis) : "N/A",
                     h.basis_source);
}

std::string delta_of(const CcRow& r, const char* missing) {
  return r.delta ? fmt::format("{:.2f}", *r.delta) : missing;
}

// Yield and gap are already percentages, so 12.34 prints as 12.3% without scaling. The word and
// arrow follow below_basis, not the sign of the gap; with below_basis set, a gap of -2.5 prints as
// BELOW basis -2.5%.
std::string result_line(const CcRow& r) {
  std::string line = fmt::format(
      "#{} {} score={}  ${} {} ({}d)  mid=${}  \xCE\xB4={}  yield\xE2\x89\x88{}", r.rank,
      r.pass_filter ? kCheck : kDot, r.score ? shortest(*r.score) : "?", shortest(r.strike),
      r.expiration, r.dte, shortest(r.mid), delta_of(r, "?"),
      r.annualized_yield_pct ? fmt::format("{:.1f}%", *r.annualized_yield_pct) : "?");
  if (r.basis_gap_pct) {
    line += r.below_basis ? fmt::format("  [{} BELOW basis {:+.1f}%]", kDown, *r.basis_gap_pct)
                          : fmt::format("  [{} above basis {:+.1f}%]", kUp, *r.basis_gap_pct);
  }
  return line;
}

void print_rows(const std::vector<CcRow>& rows, const Progress& say) {
  for (const CcRow& r : rows) say.line(result_line(r), 5);
}

// ---- picks and summary -----------------------------------------------------------------------

void sync_picks(const std::vector<CcRow>& rows, const Progress& say) {
  // One pick is kept for each symbol, but a symbol held more than once can bring several rank-1
  // rows, so the highest score wins. For scores 6.5 and then 7.2 the second replaces the first in
  // its place; a tie keeps the earlier row, and an absent score counts as 0.
  std::vector<screen_common::Pick> picks;
  std::map<std::string, std::size_t> at;
  for (const CcRow& r : rows) {
    if (r.rank != 1) continue;
    auto it = at.find(r.symbol);
    if (it == at.end()) {
      at[r.symbol] = picks.size();
      picks.push_back({r.symbol, r.score, r.current_price});
    } else if (r.score.value_or(0) > picks[it->second].score.value_or(0)) {
      picks[it->second] = {r.symbol, r.score, r.current_price};
    }
  }
  auto conn = init_db::get_connection();
  auto written = screen_common::replace_picks(conn, "zilo", "zilo", picks);
  if (!written) return;
  conn.commit();
  say.line(fmt::format("Covered Call Picks updated: {} symbol(s) written to watchlist.",
                       *written));
}

// Unlike sync_picks(), this does not merge by symbol: a symbol held in two accounts can have two
// lines. The order is that of the rows, and neither score nor pass_filter decides what is shown.
void summary_table(const std::vector<CcRow>& rows, const Progress& say) {
  std::vector<const CcRow*> best;
  for (const CcRow& r : rows) {
    if (r.rank == 1) best.push_back(&r);
  }
  if (best.empty()) return;
  say.bare("");
  say.bare(kRule62);
  say.bare("  Covered Call Screen \xE2\x80\x94 Best Call per Position");
  say.bare(kRule62);
  for (const CcRow* r : best) {
    std::string line = fmt::format(
        "  {} {:<6}  score={:<4}  ${} {}  mid=${}  \xCE\xB4={}  yield\xE2\x89\x88{}  ",
        r->below_basis ? kDown : " ", r->symbol, r->score ? shortest(*r->score) : "?",
        shortest(r->strike), r->expiration, shortest(r->mid), delta_of(*r, "  ?"),
        r->annualized_yield_pct ? fmt::format("{:.1f}%", *r->annualized_yield_pct) : "  ?");
    if (r->basis_gap_pct) line += fmt::format("({:+.1f}% vs basis)", *r->basis_gap_pct);
    say.bare(line);
  }
  say.bare(kRule62);
  say.bare("");
}

// ---- streamed path ---------------------------------------------------------------------------

struct Outcome {
  std::vector<CcRow> rows;
  bool reached = false;  // some market data answered
};

// Keeps the order of first appearance. Several holdings of one symbol then cost one chain request
// and one entry in the streamed list.
std::vector<std::string> distinct_symbols(const std::vector<Holding>& holdings) {
  std::vector<std::string> out;
  for (const Holding& h : holdings) {
    if (std::find(out.begin(), out.end(), h.symbol) == out.end()) out.push_back(h.symbol);
  }
  return out;
}

// A symbol whose chain answered without a fitting call gets an entry with an empty list, while a
// failed one gets no entry. any_chain is only raised here, so the caller must start it at false;
// it rises after parsing, so a chain whose parsing throws counts as failed. The catch sits inside
// the loop to let the other symbols go on.
std::map<std::string, std::vector<zilo_radar::TastyCandidate>> fetch_chains(
    tasty_client::TastyTradeClient& client, const std::vector<std::string>& symbols,
    const Overrides& p, const Progress& say, bool& any_chain) {
  std::map<std::string, std::vector<zilo_radar::TastyCandidate>> out;
  say.line("Phase 1: Fetching option chains from TastyTrade...");
  for (const std::string& symbol : symbols) {
    try {
      auto candidates = zilo_radar::_parse_tasty_call_candidates(client.get_option_chain(symbol),
                                                                 symbol, p);
      any_chain = true;
      say.line(fmt::format("{}: {} call candidate(s) across DTE window", symbol,
                           candidates.size()),
               3);
      out[symbol] = std::move(candidates);
    } catch (const std::exception& e) {
      say.line(fmt::format("{}: chain fetch failed {} {}", symbol, kDash, e.what()), 3);
    }
  }
  return out;
}

// Exceptions from the stream are left to the caller, which then turns to Tradier; those from
// single chains do not get that far, as fetch_chains() absorbs them.
Outcome streamed_run(tasty_client::TastyTradeClient& client, const std::vector<Holding>& holdings,
                     const Overrides& p, const Progress& say) {
  Outcome out;
  const auto symbols = distinct_symbols(holdings);
  bool any_chain = false;
  const auto chains = fetch_chains(client, symbols, p, say, any_chain);
  std::vector<std::string> streamers;
  std::set<std::string> seen;
  for (const auto& [symbol, candidates] : chains) {
    for (const auto& c : candidates) {
      if (seen.insert(c.streamer_symbol).second) streamers.push_back(c.streamer_symbol);
    }
  }
  if (streamers.empty()) {
    // Chains that answered with no call in the window are a verdict, not an outage.
    out.reached = any_chain;
    say.line("No call candidates found across any position.");
    return out;
  }
  say.line(fmt::format("Phase 2: Streaming live data for {} contracts + {} underlying(s)...",
                       streamers.size(), symbols.size()));
  // The underlyings are requested with the options because the scoring loop reads the price of
  // each holding's symbol from this same map.
  const auto live = dxlink_streamer::stream_option_data(
      client, streamers, symbols, std::chrono::seconds(20),
      g_stream_options.value_or(dxlink_streamer::StreamOptions{}));
  say.line(fmt::format("Received data for {} symbol(s).", live.size()), 3);
  // Chains without one streamed value cannot produce rows; counting that as reached would make
  // owned_run() replace earlier results with nothing.
  out.reached = any_chain && !live.empty();
  say.line("Phase 3: Scoring candidates...");
  for (std::size_t i = 0; i < holdings.size(); ++i) {
    const Holding& h = holdings[i];
    say.line(holding_line(h, i + 1, holdings.size()), 3);
    auto quote = live.find(h.symbol);
    if (quote == live.end() || !quote->second.mid) {
      say.line(fmt::format("{} no underlying price from DXLink {} skipping", kDash, kDash), 5);
      continue;
    }
    auto chain = chains.find(h.symbol);
    // Covers a failed fetch, which has no entry, and an answered chain with no call in the window,
    // which has an empty one; the chain phase has already logged which it was.
    if (chain == chains.end() || chain->second.empty()) {
      say.line(fmt::format("{} no candidates from chain {} skipping", kDash, kDash), 5);
      continue;
    }
    const double price = *quote->second.mid;
    auto rows = zilo_radar::evaluate_covered_calls_from_live(h, chain->second, live, price, p);
    if (rows.empty()) {
      say.line(fmt::format("{} no options met mid\xE2\x89\xA5$0.05 filter (price ${:.2f}, {} "
                           "candidate(s) evaluated)",
                           kDash, price, chain->second.size()),
               5);
      continue;
    }
    print_rows(rows, say);
    for (auto& r : rows) out.rows.push_back(std::move(r));
  }
  return out;
}

// ---- Tradier path ----------------------------------------------------------------------------

std::string quoted_dates(const std::vector<std::string>& dates) {
  std::string out = "[";
  for (std::size_t i = 0; i < dates.size(); ++i) out += (i ? ", '" : "'") + dates[i] + "'";
  return out + "]";
}

// The tests run from the earliest cause to the latest, and the later ones rely on those before:
// the price may fall back to last only because an absent or zero last has already returned, and
// the closing message holds only once expirations are known to exist.
std::string diagnosis(const Holding& h, const zilo_radar::TradierTrace& t, const Overrides& p) {
  if (t.error) return fmt::format("{} no candidates ({})", kDash, *t.error);
  if (!t.last || *t.last == 0) return fmt::format("{} no quote returned for {}", kDash, h.symbol);
  const std::string price = shortest(t.price.value_or(*t.last));
  if (t.expirations.empty()) {
    return fmt::format("{} no expirations found within {}\xE2\x80\x93{} DTE for {} (price ${})",
                       kDash, p.window_min(), p.window_max(), h.symbol, price);
  }
  return fmt::format(
      "{} found {} expiration(s) but no option met mid\xE2\x89\xA5$0.05 filter (price ${}, exps: "
      "{})",
      kDash, t.expirations.size(), price, quoted_dates(t.expirations));
}

Outcome tradier_run(tradier::TradierClient& client, const std::vector<Holding>& holdings,
                    const Overrides& p, const Progress& say) {
  Outcome out;
  for (std::size_t i = 0; i < holdings.size(); ++i) {
    const Holding& h = holdings[i];
    say.line(holding_line(h, i + 1, holdings.size()), 3);
    // A fresh trace for each holding keeps an error or quote of the previous one out of this
    // diagnosis.
    zilo_radar::TradierTrace trace;
    auto rows = zilo_radar::evaluate_covered_calls(h, client, p, &trace);
    out.reached = out.reached || trace.quoted;
    if (rows.empty()) {
      say.line(diagnosis(h, trace, p), 5);
      continue;
    }
    print_rows(rows, say);
    for (auto& r : rows) out.rows.push_back(std::move(r));
  }
  return out;
}

// ---- modes -----------------------------------------------------------------------------------

int buy_write_run(const Overrides& p, const Progress& say) {
  std::unique_ptr<tradier::TradierClient> client;
  try {
    client = screen_common::tradier_from_env();
  } catch (const std::exception& e) {
    say.line(fmt::format("ERROR: Tradier init failed {} {}", kDash, e.what()));
    return 1;
  }
  say.line("Tradier connected (" + client->env() + ").");
  say.line("Sourcing ticker universe from the latest Long Call screen results...");
  // Called outside a try block, so an exception here passes through main() to its caller.
  auto found = zilo_radar::get_buy_write_candidates(*client, p);
  say.line(fmt::format("{} symbol(s), {} candidate(s) total.", found.symbols.size(),
                       found.rows.size()));
  for (const std::string& symbol : found.symbols) {
    auto count = std::count_if(found.rows.begin(), found.rows.end(),
                               [&](const CcRow& r) { return r.symbol == symbol; });
    say.line(fmt::format("{}: {} candidate(s)", symbol, count), 3);
  }
  // An empty symbol list is not an outage: it goes on to the save. With symbols but no answer, the
  // return comes before the save.
  if (!found.symbols.empty() && found.reached == 0) {
    say.line("ERROR: No market data reached for any symbol " + std::string(kDash) +
             " previous buy-write results kept.");
    return 1;
  }
  zilo_radar::save_evaluations(found.rows, "buy_write");
  say.line(fmt::format("Saved {} candidate(s) to zilo_cc_evaluations (mode=buy_write).",
                       found.rows.size()));
  return 0;
}

// Positions are counted by symbol and account, since one holding can bring several rows: five rows
// for ABC in one account count once, and the same symbol in a second account counts again. An
// absent account number is treated as an empty one.
void done_line(const std::vector<CcRow>& rows, std::size_t n, const Progress& say) {
  std::set<std::pair<std::string, std::string>> holdings;
  std::size_t passed = 0;
  for (const CcRow& r : rows) {
    holdings.insert({r.symbol, r.account_number.value_or("")});
    if (r.pass_filter) ++passed;
  }
  say.line(fmt::format("Done: {}/{} positions had candidates, {} total options, {} passed filter.",
                       holdings.size(), n, rows.size(), passed));
}

// The streamed path, else Tradier; nullopt when no data source could be built (the ERROR line
// is printed).
std::optional<Outcome> evaluate_holdings(const std::vector<Holding>& holdings, const Overrides& p,
                                         const Progress& say) {
  try {
    // The try spans the whole streamed run, so an exception halfway also leads to Tradier, which
    // starts again from the first holding. An Outcome that comes back with reached false is
    // returned as it stands and does not lead to the fallback.
    auto tasty = tasty_client::TastyTradeClient::from_env();
    say.line(fmt::format("TastyTrade connected ({}) {} using REST+DXLink path.", tasty->env(),
                         kDash));
    return streamed_run(*tasty, holdings, p, say);
  } catch (const std::exception& e) {
    say.line(fmt::format("TastyTrade unavailable ({}) {} trying Tradier fallback...", e.what(),
                         kDash));
  }
  try {
    auto client = tradier::TradierClient::from_env();
    say.line("Tradier connected (" + client.env() + ").");
    say.line("Fetching option chains and scoring...");
    // An exception that leaves the Tradier run ends in the catch below too: the rows gathered so
    // far are dropped and the caller gets nullopt, so it returns before saving.
    return tradier_run(client, holdings, p, say);
  } catch (const std::exception& e) {
    say.line(fmt::format("ERROR: No data source available {} {}", kDash, e.what()));
    return std::nullopt;
  }
}

int owned_run(const Overrides& p, const Progress& say) {
  say.line("Evaluating top-5 covered call candidates across owned equity.");
  const auto holdings = zilo_radar::get_eligible_positions();
  // Having no holdings is a verdict, so the old rows and picks are cleared and the status is 0.
  if (holdings.empty()) {
    say.line("No eligible positions found.");
    say.line(fmt::format("(All equity may already have calls written, or no equity positions in "
                         "DB {} run a sync first.)",
                         kDash),
             3);
    zilo_radar::save_evaluations({}, "owned");
    sync_picks({}, say);
    return 0;
  }
  std::string names;
  for (const Holding& h : holdings) names += (names.empty() ? "" : ", ") + h.symbol;
  say.line(fmt::format("{} eligible position(s): {}", holdings.size(), names));
  auto outcome = evaluate_holdings(holdings, p, say);
  if (!outcome) return 1;
  done_line(outcome->rows, holdings.size(), say);
  if (!outcome->reached) {
    // Every market-data request failed: an outage, not a verdict on the holdings.
    say.line("ERROR: No market data reached for any position " + std::string(kDash) +
             " previous results and picks kept.");
    return 1;
  }
  zilo_radar::save_evaluations(outcome->rows, "owned");
  say.line(fmt::format("Saved {} candidate(s) to zilo_cc_evaluations (mode=owned).",
                       outcome->rows.size()));
  sync_picks(outcome->rows, say);
  summary_table(outcome->rows, say);
  return 0;
}

}  // namespace

// The options are copied, so the pointer need not stay valid after the call.
void set_stream_options(const dxlink_streamer::StreamOptions* options) {
  if (options) {
    g_stream_options = *options;
  } else {
    g_stream_options.reset();
  }
}

int main(const std::vector<std::string>& args, std::FILE* out) {
  auto options = batch_options::parse("zilo_radar_report", args,
                                      {"--cc-mode", "--overrides-json"},
                                      {{"--cc-mode", {"owned", "buy_write"}}});
  if (!options) return 2;
  const std::string mode = options->value("--cc-mode").value_or("owned");
  json overrides = json::object();
  if (auto text = options->value("--overrides-json")) {
    json parsed = json::parse(*text, nullptr, false);
    if (parsed.is_object()) overrides = std::move(parsed);
  }
  const Overrides p = zilo_radar::overrides_from_json(overrides);
  const Progress say(out);
  say.line("Covered Call Screener " + std::string(kDash) + " mode: " + mode);
  zilo_radar::ensure_zilo_cc_table();
  zilo_radar::ensure_zilo_watchlist();
  say.line("DB ready.");
  // The parser admits only the two listed modes, so anything but buy_write here is owned.
  return mode == "buy_write" ? buy_write_run(p, say) : owned_run(p, say);
}

}  // namespace tamsel::zilo_radar_report
