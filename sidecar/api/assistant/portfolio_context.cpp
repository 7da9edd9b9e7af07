/*
 * Builds the trader's whole situation as one Markdown text, and supplies the P&L rule and cached
 * sector names it needs. Open positions of tracked accounts are loaded once with their newest
 * greeks and given a P&L; the balance, position and exposure sections share that list, while later
 * sections run their own queries. The screen sections are buffered, so one that throws just
 * disappears, whereas an exception elsewhere replaces the whole text with a short notice. Sectors
 * come from the cache as it stands, and a single background thread refreshes what is missing or
 * old for a later build.
 */
#include "sidecar/api/assistant/portfolio_context.h"

#include "common/clock.h"
#include "common/pyfmt.h"
#include "sidecar/Team/fmp.h"
#include "sidecar/Team/iso_day.h"
#include "sidecar/api/assistant/prompt_text.h"

#include <date/date.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <set>
#include <thread>

namespace tamsel::api {

using namespace prompt;

namespace {

using Lines = std::vector<std::string>;

// The choice between the user's label and the default one is already made in the SQL; this adds
// the account number as fallback. The result can still be empty, which aggregate and covered_calls
// each replace with a placeholder.
std::string label_of(const sql::Row& row) {
  auto label = row["account_label"].opt_text();
  if (label && !label->empty()) return *label;
  return row["account_number"].text_or("");
}

// ---- inputs ---------------------------------------------------------------------------------

struct ContextPosition {
  // Read by column name across this file and handed to zilo::position_input, so check those
  // readers before dropping or renaming a column in kPositionsQuery.
  sql::Row row;
  // Dollars for the whole position; empty when an option has no price to compare with.
  std::optional<double> unrealized_pnl;
  // Gain as a percentage of the opening price, for options only; empty when that price is missing
  // or not above 0.
  std::optional<double> pct_captured;
};

// The greeks subquery picks one id, the newest snapshot with the higher id breaking ties, so a
// position appears once however many snapshots it has. The left joins keep positions without
// greeks or sector, with NULL in those columns, while the inner join drops accounts that are not
// tracked. NULLIF turns an empty user label into NULL so that the default label takes over.
constexpr const char* kPositionsQuery =
    "SELECT p.id, p.symbol, p.underlying_symbol, p.instrument_type, p.option_type, "
    "p.direction, p.quantity, p.strike, p.expiration_date, p.dte_at_entry, p.wheel_phase, "
    "p.notes, p.current_price, p.open_price, p.account_number, "
    "COALESCE(NULLIF(a.user_label, ''), a.label) AS account_label, "
    "g.delta, g.theta, g.gamma, g.iv, g.dte AS current_dte, g.option_price, "
    "(SELECT w.effective_cost_basis FROM wheel_cycles w WHERE w.status = 'active' "
    " AND w.account_number = p.account_number AND w.underlying_symbol = p.underlying_symbol "
    " ORDER BY w.id DESC LIMIT 1) AS effective_cost_basis, "
    "s.sector AS sector "
    "FROM positions p "
    "JOIN accounts a ON a.account_number = p.account_number AND a.tracked = 1 "
    "LEFT JOIN greeks_history g ON g.id = (SELECT h.id FROM greeks_history h "
    " WHERE h.position_id = p.id ORDER BY h.snapshot_at DESC, h.id DESC LIMIT 1) "
    "LEFT JOIN sector_map s ON s.symbol = p.underlying_symbol "
    "WHERE p.status = 'open' ORDER BY p.underlying_symbol, p.id";

bool is_equity(const sql::Row& row) { return row["instrument_type"].text_or("") == "Equity"; }
// An exact match; a missing direction therefore counts as long.
bool is_short(const sql::Row& row) { return row["direction"].text_or("") == "Short"; }

// The P&L has to be computed before the row is moved into the result, since afterwards the row can
// no longer be read.
ContextPosition with_pnl(sql::Row row) {
  const PositionPnl pnl = position_pnl(is_equity(row), is_short(row), row["quantity"].double_or(0),
                                       row["open_price"].opt_double(),
                                       row["current_price"].opt_double(),
                                       row["option_price"].opt_double());
  return ContextPosition{std::move(row), pnl.unrealized_pnl, pnl.pct_captured};
}

// Covers short options only, keyed by position id. A position without an entry is still listed by
// open_positions, just without the exit part of its line.
std::map<std::int64_t, zilo::ExitAnalysis> exit_analyses(
    sql::Db& conn, const std::vector<ContextPosition>& positions,
    const zilo::Thresholds& thresholds) {
  std::map<std::int64_t, zilo::ExitAnalysis> out;
  try {
    // Looked up once and shared by all positions. It sits inside the try, so if it fails the map
    // stays empty and the context is built without analyses.
    const auto best_score = zilo::_best_brask_score(conn);
    for (const auto& p : positions) {
      if (!is_short(p.row)) continue;
      // Accepts any type with "Option" in its name, which is wider than the exact "Equity Option"
      // test used for the printed lines.
      if (p.row["instrument_type"].text_or("").find("Option") == std::string::npos) continue;
      if (auto a = zilo::compute_exit_analysis(zilo::position_input(p.row), {}, thresholds,
                                               best_score)) {
        out[p.row["id"].as_int()] = std::move(*a);
      }
    }
  } catch (const std::exception&) {
    // the analyses made so far are kept
  }
  return out;
}

// ---- 1. balances ----------------------------------------------------------------------------

double csp_notional_of(const std::vector<ContextPosition>& positions) {
  // Cash owed if every short put were assigned: 2 contracts at a strike of 50 give 2 * 100 * 50 =
  // 10,000. The absolute quantity makes the stored sign irrelevant, and a missing strike adds 0.
  double total = 0;
  for (const auto& p : positions) {
    const sql::Row& r = p.row;
    if (r["instrument_type"].text_or("") != "Equity Option" || !is_short(r)) continue;
    if (r["option_type"].text_or("") != "P") continue;
    total += std::abs(r["quantity"].double_or(0)) * 100.0 * r["strike"].double_or(0);
  }
  return total;
}

void balances(sql::Db& conn, const std::vector<ContextPosition>& positions, Lines& out) {
  // MAX(id) picks the snapshot inserted last for each account. An account without a snapshot has
  // no line and adds nothing to the total.
  auto snapshots = conn.query(
      "SELECT s.net_liquidating_value, s.buying_power, a.account_number, a.is_ira, a.is_lta, "
      "a.broker, COALESCE(NULLIF(a.user_label, ''), a.label) AS account_label "
      "FROM account_snapshots s JOIN accounts a ON a.account_number = s.account_number "
      "WHERE a.tracked = 1 AND s.id = (SELECT MAX(s2.id) FROM account_snapshots s2 "
      "WHERE s2.account_number = s.account_number) ORDER BY a.account_number");
  if (snapshots.empty()) return;
  out.push_back("### Account Balances");
  out.push_back(
      "(IRA = retirement, no wash sale rule, gains tax-deferred. LTA = long-term account, "
      "holding for tax efficiency. Taxable = ordinary brokerage.)");
  double total_nlv = 0;
  for (const auto& s : snapshots) {
    // IRA is tested first, so an account with both flags is tagged IRA.
    const char* tag = s["is_ira"].int_or(0) ? "IRA" : s["is_lta"].int_or(0) ? "LTA" : "taxable";
    std::string broker = s["broker"].text_or("");
    // The unsigned char parameter is required: passing a negative char to std::tolower is
    // undefined behaviour.
    std::transform(broker.begin(), broker.end(), broker.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const double nlv = s["net_liquidating_value"].double_or(0);
    total_nlv += nlv;
    out.push_back("- " + label_of(s) + " (" + tag + ", " + broker + "): NLV " + money(nlv, 2) +
                  ", Buying Power " + money(s["buying_power"].double_or(0), 2));
  }
  const double csp = csp_notional_of(positions);
  // Both checks are needed: without short puts there is nothing to report, and the total is the
  // divisor. A notional of 30,000 against 120,000 of net value prints 25.0%.
  if (csp > 0 && total_nlv > 0) {
    out.push_back("Capital utilization: " + fixed(csp / total_nlv * 100.0, 1) +
                  "% (CSP notional " + money(csp, 0) + ")");
  }
  out.push_back("");
}

// ---- 2. positions ---------------------------------------------------------------------------

std::string option_line(const ContextPosition& p, const zilo::ExitAnalysis* analysis) {
  const sql::Row& r = p.row;
  // The id leads the line so that each position can be referred to exactly, even when two lines
  // otherwise look the same.
  std::string line = "- [id=" + r["id"].as_text() + "] " + label_of(r) + ": " +
                     r["direction"].text_or("") + " " + r["quantity"].text_or("0") + " " +
                     r["underlying_symbol"].text_or("") + " $" +
                     strike_text(r["strike"].double_or(0)) + " " + r["option_type"].text_or("") +
                     " exp " + r["expiration_date"].text_or("");
  // Taken from the newest greeks snapshot, not counted from today, so it is as old as that
  // snapshot and absent without one.
  if (auto dte = r["current_dte"].opt_int()) line += ", " + std::to_string(*dte) + "d";
  if (p.pct_captured) line += ", " + fixed(*p.pct_captured, 0) + "% captured";
  if (auto phase = r["wheel_phase"].opt_text(); phase && !phase->empty()) {
    line += " [" + *phase + "]";
  }
  // A null pointer means no analysis was made, as for long options, and the line ends before the
  // arrow.
  if (analysis) {
    line += "  \xE2\x86\x92  TES " + pyfmt::float_repr(analysis->tes) + ", threshold " +
            fixed(analysis->close_threshold, 0) + "%, **action: " + analysis->action + "**";
    if (analysis->floor_breach) line += " \xE2\x9A\xA0 FLOOR BREACH";
  }
  return line;
}

void open_positions(const std::vector<ContextPosition>& positions,
                    const std::map<std::int64_t, zilo::ExitAnalysis>& analyses, Lines& out) {
  if (positions.empty()) return;
  out.push_back("### Open Positions");
  out.push_back(
      "Each short option line shows the exit analysis (TES, applicable close threshold, "
      "recommended action) \xE2\x80\x94 use these directly rather than re-computing.");
  for (const auto& p : positions) {
    const sql::Row& r = p.row;
    const std::string type = r["instrument_type"].text_or("");
    if (type == "Equity Option") {
      // find is used rather than operator[], which the const map does not offer and which would
      // insert an empty analysis.
      auto it = analyses.find(r["id"].as_int());
      out.push_back(option_line(p, it == analyses.end() ? nullptr : &it->second));
    } else if (type == "Equity") {
      // A price of 0 counts as not fetched and the opening price stands in, the same rule
      // position_pnl applies, so the price shown agrees with the P&L beside it.
      const double current = r["current_price"].double_or(0);
      const double price = current != 0 ? current : r["open_price"].double_or(0);
      std::string line = "- [id=" + r["id"].as_text() + "] " + label_of(r) + ": " +
                         r["quantity"].text_or("0") + " shares " +
                         r["underlying_symbol"].text_or("") + " @ " + money(price, 2);
      // Zero is left out because it is also the result when no current price exists and the
      // position was compared with its own opening price.
      if (p.unrealized_pnl && *p.unrealized_pnl != 0) {
        line += ", unrealized " + signed_money(*p.unrealized_pnl, 2);
      }
      out.push_back(line);
    } else {
      // Leaves the loop body before the note is reached, so other instrument types are skipped
      // together with their notes.
      continue;
    }
    if (auto notes = r["notes"].opt_text(); notes && !notes->empty()) {
      out.push_back("    note: " + *notes);
    }
  }
  out.push_back("");
}

// ---- 3. aggregates --------------------------------------------------------------------------

struct Bucket {
  // The first known sector met for the underlying; add_to never replaces it.
  std::optional<std::string> sector;
  // In share equivalents: one contract counts as 100 times its delta.
  double net_delta = 0;
  double csp_notional = 0;
  double shares = 0;
  double share_value = 0;
};

// Every position is added to both maps, so by_underlying holds the same amounts as by_account with
// the accounts merged. The ordered maps also give the report a steady alphabetical order.
struct Aggregates {
  double delta = 0, theta = 0, gamma = 0;
  // Tells "no greeks known" from sums that happen to net to zero, which a test of the totals could
  // not do.
  bool any_greeks = false;
  std::map<std::string, std::map<std::string, Bucket>> by_account;  // account -> underlying
  std::map<std::string, Bucket> by_underlying;
};

// A sector from the profile cache wins over the one from sector_map that came with the row. An
// empty result is printed as a dash per underlying and as "Unclassified" in the sector totals.
std::optional<std::string> sector_for(const sql::Row& r,
                                      const std::map<std::string, std::string>& profiles) {
  auto it = profiles.find(r["underlying_symbol"].text_or(""));
  if (it != profiles.end()) return it->second;
  auto mapped = r["sector"].opt_text();
  if (mapped && !mapped->empty()) return mapped;
  return std::nullopt;
}

void add_to(Bucket& b, const std::optional<std::string>& sector, double delta, double csp,
            double shares, double value) {
  if (!b.sector && sector) b.sector = sector;
  b.net_delta += delta;
  b.csp_notional += csp;
  b.shares += shares;
  b.share_value += value;
}

// Signs follow the side held. Two short contracts with a stored delta of -0.30 give -1 * -0.30 * 2
// * 100 = +60, and 100 long shares add +100, so the underlying nets +160.
Aggregates aggregate(const std::vector<ContextPosition>& positions,
                     const std::map<std::string, std::string>& profiles) {
  Aggregates agg;
  for (const auto& p : positions) {
    const sql::Row& r = p.row;
    std::string account = label_of(r);
    if (account.empty()) account = "Unknown";
    std::string underlying = r["underlying_symbol"].text_or("");
    if (underlying.empty()) underlying = "?";
    const auto sector = sector_for(r, profiles);
    const std::string type = r["instrument_type"].text_or("");
    const double qty = r["quantity"].double_or(0);
    double delta = 0, csp = 0, shares = 0, value = 0;
    if (type == "Equity Option") {
      const double sign = is_short(r) ? -1.0 : 1.0;
      const double q = std::abs(qty);
      // Without a delta the snapshot is treated as absent, so theta and gamma are skipped too. The
      // put notional below does not depend on it and still counts.
      if (auto d = r["delta"].opt_double()) {
        delta = sign * *d * q * 100.0;
        agg.delta += delta;
        agg.theta += sign * r["theta"].double_or(0) * q * 100.0;
        agg.gamma += sign * r["gamma"].double_or(0) * q * 100.0;
        agg.any_greeks = true;
      }
      if (is_short(r) && r["option_type"].text_or("") == "P") {
        csp = q * r["strike"].double_or(0) * 100.0;
      }
    } else if (type == "Equity") {
      const double current = r["current_price"].double_or(0);
      const double price = current != 0 ? current : r["open_price"].double_or(0);
      // One delta a share, signed by side whichever way the quantity is stored.
      delta = is_short(r) ? -std::abs(qty) : std::abs(qty);
      shares = qty;
      value = qty * price;
      agg.delta += delta;
      // A row of zero shares does not by itself bring up the greeks section.
      if (qty != 0) agg.any_greeks = true;
    } else {
      continue;
    }
    // operator[] creates the bucket on first use. Both calls take the same amounts, which keeps
    // the two maps in step.
    add_to(agg.by_account[account][underlying], sector, delta, csp, shares, value);
    add_to(agg.by_underlying[underlying], sector, delta, csp, shares, value);
  }
  return agg;
}

// The three blocks have separate conditions: exposure is listed even when no greeks are known, and
// the sector block needs a positive total.
void greeks_and_exposure(const Aggregates& agg, Lines& out) {
  if (agg.any_greeks) {
    out.push_back("### Portfolio Greeks (aggregate, all accounts)");
    out.push_back("Delta " + signed_fixed(agg.delta, 0) + ", Theta " + signed_fixed(agg.theta, 0) +
                  "/day, Gamma " + signed_fixed(agg.gamma, 1));
    out.push_back("");
  }
  if (!agg.by_account.empty()) {
    out.push_back("### Exposure by Underlying (per account \xE2\x80\x94 use for per-account recommendations)");
    out.push_back(
        "Each account is independent. Net \xCE\x94 = share-equivalent. CSP notional = cash "
        "obligation if short puts assigned.");
    for (const auto& [account, buckets] : agg.by_account) {
      out.push_back("**" + account + "**");
      for (const auto& [underlying, b] : buckets) {
        out.push_back("- " + underlying + ": \xCE\x94 " + signed_fixed(b.net_delta, 0) +
                      ", CSP notional " + (b.csp_notional != 0 ? money(b.csp_notional, 0) : DASH) +
                      ", shares " + (b.shares != 0 ? pyfmt::grouped(b.shares, 0) : DASH) +
                      ", sector " + b.sector.value_or(DASH));
      }
      out.push_back("");
    }
  }
  // Built from the merged map, so accounts are combined. Exposure is put notional plus share
  // value: 100 shares at 180 with one short put at 170 make 18,000 + 17,000 = 35,000. Long options
  // and short calls add nothing.
  std::map<std::string, double> by_sector;
  double total = 0;
  for (const auto& [underlying, b] : agg.by_underlying) {
    const double exposure = b.csp_notional + b.share_value;
    by_sector[b.sector.value_or("Unclassified")] += exposure;
    total += exposure;
  }
  // Guards the division below, and also ends the section when negative share values outweigh the
  // rest.
  if (total <= 0) return;
  std::vector<std::pair<std::string, double>> sectors(by_sector.begin(), by_sector.end());
  // The pairs start in alphabetical order and the sort is stable, so sectors of equal size stay
  // alphabetical.
  std::stable_sort(sectors.begin(), sectors.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  out.push_back("### Sector Concentration (% of total at-risk exposure, all accounts combined)");
  out.push_back("Cross-account total for portfolio-wide awareness only \xE2\x80\x94 not a per-account limit.");
  for (const auto& [sector, dollars] : sectors) {
    out.push_back("- " + sector + ": " + fixed(dollars / total * 100.0, 1) + "% (" +
                  money(dollars, 0) + ")");
  }
  out.push_back("- Total at-risk exposure: " + money(total, 0));
  out.push_back("");
}

// ---- 4. put-screen picks ---------------------------------------------------------------------

std::string or_dash(const std::optional<double>& v, const std::function<std::string(double)>& f) {
  // Treats 0 as missing, unlike value_or_dash further down, which prints a zero.
  return v && *v != 0 ? f(*v) : DASH;
}

// Absent metrics are skipped along with their separator; when all are absent the text is empty and
// the caller drops the symbol.
std::string financial_pieces(const fmp::BasicFinancials& f) {
  std::vector<std::string> pieces;
  if (f.pe) pieces.push_back("P/E " + fixed(*f.pe, 1));
  if (f.revenue_growth_yoy) pieces.push_back("Rev " + signed_fixed(*f.revenue_growth_yoy, 0) + "%");
  if (f.gross_margin) pieces.push_back("GM " + fixed(*f.gross_margin, 0) + "%");
  if (f.net_margin) pieces.push_back("NM " + fixed(*f.net_margin, 1) + "%");
  if (f.roe) pieces.push_back("ROE " + fixed(*f.roe, 1) + "%");
  if (f.beta) pieces.push_back("\xCE\xB2" + fixed(*f.beta, 2));
  std::string text;
  for (const auto& p : pieces) text += (text.empty() ? "" : " | ") + p;
  return text;
}

// Writes up to three blocks, all in the order of the picks: the list, the best evaluated strike of
// each symbol, and company metrics. It is called through optional_section, so an exception in a
// later block discards the earlier ones too.
void put_screen_picks(sql::Db& conn, Lines& out) {
  // The IS NULL term sorts as 0 or 1 ahead of the score, which puts unscored symbols last.
  auto picks = conn.query(
      "SELECT i.symbol, i.brask_score, i.filter_mode, i.price, i.iv, i.iv_rank "
      "FROM watchlist_items i JOIN watchlists w ON w.id = i.watchlist_id "
      "WHERE w.owner = 'brask' AND i.status = 'active' "
      "ORDER BY i.brask_score IS NULL, i.brask_score DESC, i.id");
  if (picks.empty()) return;
  std::vector<std::string> symbols;
  for (const auto& p : picks) symbols.push_back(p["symbol"].text_or(""));
  const auto names = _company_names(conn, symbols);
  out.push_back("### Put Screen Picks (current)");
  out.push_back("Symbol (Company) | Score | Mode | Price | IV | IV Rank");
  for (const auto& p : picks) {
    const auto mode = p["filter_mode"].opt_text();
    // iv is a fraction and is scaled, so 0.425 shows as "42.5%"; iv_rank is on a percent scale
    // already and is only rounded.
    out.push_back("- " + _sym_label(p["symbol"].text_or(""), names) + ": score " +
                  fixed_or_dash(p["brask_score"].opt_double(), 1) + ", mode " +
                  (mode && !mode->empty() ? *mode : std::string(DASH)) + ", price $" +
                  fixed_or_dash(p["price"].opt_double(), 2) + ", IV " +
                  or_dash(p["iv"].opt_double(), [](double v) { return fixed(v * 100, 1) + "%"; }) +
                  ", IVR " +
                  or_dash(p["iv_rank"].opt_double(), [](double v) { return fixed(v, 0) + "%"; }));
  }
  out.push_back("");

  Lines recs;
  for (const auto& p : picks) {
    const std::string symbol = p["symbol"].text_or("");
    // Takes the best score among all evaluations of the symbol's most recent evaluation day, so
    // several runs on one day compete with each other. That day can differ from symbol to symbol.
    auto best = conn.query_one(
        "SELECT strike_suggested, expiration_suggested, dte_suggested, premium_suggested, "
        "delta_suggested, brask_score FROM brask_evaluations WHERE symbol = ? AND "
        "date(evaluated_at) = (SELECT date(MAX(evaluated_at)) FROM brask_evaluations "
        "WHERE symbol = ?) ORDER BY brask_score DESC, id DESC LIMIT 1",
        {symbol, symbol});
    // A pick that was never evaluated keeps its line in the first block and just gets none here.
    if (!best) continue;
    const auto& b = *best;
    auto exp = b["expiration_suggested"].opt_text();
    auto dte = b["dte_suggested"].opt_int();
    std::string line = "- " + symbol + ": $" + fixed_or_dash(b["strike_suggested"].opt_double(), 2) +
                       " exp " + (exp && !exp->empty() ? *exp : std::string(DASH)) + " (" +
                       (dte && *dte != 0 ? std::to_string(*dte) : std::string(DASH)) +
                       "d), premium $" + fixed_or_dash(b["premium_suggested"].opt_double(), 2) +
                       ", delta " + fixed_or_dash(b["delta_suggested"].opt_double(), 2) +
                       ", score " + fixed_or_dash(b["brask_score"].opt_double(), 1);
    // The rank comes from the watchlist row, not from the evaluation, so it matches the figure in
    // the first block.
    if (auto ivr = p["iv_rank"].opt_double()) line += ", IVR " + fixed(*ivr, 0) + "%";
    recs.push_back(line);
  }
  if (!recs.empty()) {
    out.push_back("### Put Screen Recommendations (top strike per symbol)");
    out.insert(out.end(), recs.begin(), recs.end());
    out.push_back("");
  }

  Lines financials;
  for (const auto& symbol : symbols) {
    // Asked symbol by symbol while the context is being built, so the time this takes grows with
    // the number of picks.
    const std::string pieces = financial_pieces(fmp::get_basic_financials(symbol));
    if (!pieces.empty()) financials.push_back("- " + symbol + ": " + pieces);
  }
  if (!financials.empty()) {
    out.push_back("### Put Screen Pick Financials");
    out.insert(out.end(), financials.begin(), financials.end());
    out.push_back("");
  }
}

// ---- 5, 6. covered and long calls ------------------------------------------------------------

std::string dte_text(const sql::Row& r, const char* column) {
  // Both NULL and 0 give a dash; long_calls formats its own days and prints 0 as 0.
  auto dte = r[column].opt_int();
  return dte && *dte != 0 ? std::to_string(*dte) : DASH;
}

std::string text_or_dash(const sql::Row& r, const char* column) {
  auto t = r[column].opt_text();
  return t && !t->empty() ? *t : DASH;
}

void covered_calls(sql::Db& conn, Lines& out) {
  // The table is absent until the screen has stored something, and then the section is simply left
  // out.
  if (!conn.table_exists("zilo_cc_evaluations")) return;
  // Keeps the top-ranked row of the newest run per symbol and account. The timestamps are compared
  // for equality, so the rows of one run must share the same evaluated_at; if the newest run has
  // no row of rank 1, an older run does not step in.
  auto rows = conn.query(
      "SELECT z.symbol, z.strike, z.expiration, z.dte, z.mid, z.annualized_yield_pct, z.score, "
      "z.below_basis, z.basis_gap_pct, z.account_number, "
      "COALESCE(NULLIF(a.user_label, ''), a.label) AS account_label "
      "FROM zilo_cc_evaluations z JOIN accounts a ON a.account_number = z.account_number "
      "AND a.tracked = 1 WHERE z.rank = 1 AND z.evaluated_at = (SELECT MAX(z2.evaluated_at) "
      "FROM zilo_cc_evaluations z2 WHERE z2.symbol = z.symbol "
      "AND z2.account_number = z.account_number) "
      "ORDER BY z.score IS NULL, z.score DESC, z.id");
  if (rows.empty()) return;
  std::vector<std::string> symbols;
  for (const auto& r : rows) symbols.push_back(r["symbol"].text_or(""));
  const auto names = _company_names(conn, symbols);
  out.push_back("### Covered Call Opportunities (top strike per position)");
  for (const auto& r : rows) {
    std::string account = label_of(r);
    if (account.empty()) account = DASH;
    std::string line = "- " + _sym_label(r["symbol"].text_or(""), names) + " [" + account +
                       "]: $" + fixed_or_dash(r["strike"].opt_double(), 2) + " exp " +
                       text_or_dash(r, "expiration") + " (" + dte_text(r, "dte") + "d), mid $" +
                       fixed_or_dash(r["mid"].opt_double(), 2) + ", yield " +
                       fixed_or_dash(r["annualized_yield_pct"].opt_double(), 1) +
                       "% ann., score " + fixed_or_dash(r["score"].opt_double(), 1);
    // The plus is added only when the strike is not flagged as below basis; a negative gap brings
    // its own minus. So 4.1 prints "+4.1% vs basis", and -3.2 with the flag set prints "-3.2% vs
    // basis".
    if (auto gap = r["basis_gap_pct"].opt_double()) {
      line += std::string(", ") + (r["below_basis"].int_or(0) ? "" : "+") + fixed(*gap, 1) +
              "% vs basis";
    }
    out.push_back(line);
  }
  out.push_back("");
}

std::string value_or_dash(const sql::Row& r, const char* column, int decimals, double scale = 1) {
  auto v = r[column].opt_double();
  return v ? fixed(*v * scale, decimals) : DASH;
}

void long_calls(sql::Db& conn, Lines& out) {
  if (!conn.table_exists("zilo_lc_evaluations")) return;
  // Lets the query work on a table without the iv_rank column: NULL is selected under the same
  // name, so the code reading the rows needs no second branch.
  const bool has_ivr = conn.column_exists("zilo_lc_evaluations", "iv_rank");
  // These candidates belong to no account, hence no join to accounts. The limit of 15 applies
  // after sorting, so the best scores are the ones kept.
  auto rows = conn.query(
      std::string("SELECT symbol, strike, expiration, dte, mid, delta, intrinsic_ratio, score, ") +
      (has_ivr ? "iv_rank" : "NULL AS iv_rank") +
      " FROM zilo_lc_evaluations WHERE rank = 1 AND pass_filter = 1 "
      "ORDER BY score IS NULL, score DESC, id LIMIT 15");
  if (rows.empty()) return;
  std::vector<std::string> symbols;
  for (const auto& r : rows) symbols.push_back(r["symbol"].text_or(""));
  const auto names = _company_names(conn, symbols);
  out.push_back("### Top LEAPS Candidates (PMCC long leg)");
  for (const auto& r : rows) {
    auto dte = r["dte"].opt_int();
    std::string line = "- " + _sym_label(r["symbol"].text_or(""), names) + ": $" +
                       value_or_dash(r, "strike", 2) + " exp " + text_or_dash(r, "expiration") +
                       " (" + (dte ? std::to_string(*dte) : std::string(DASH)) + "d), mid $" +
                       value_or_dash(r, "mid", 2) + ", \xCE\xB4 " + value_or_dash(r, "delta", 2) +
                       ", intrinsic " + value_or_dash(r, "intrinsic_ratio", 0, 100) +
                       "%, score " + value_or_dash(r, "score", 1);
    if (auto ivr = r["iv_rank"].opt_double()) line += ", IVR " + fixed(*ivr, 0) + "%";
    out.push_back(line);
  }
  out.push_back("");
}

// ---- 7. wheel cycles ----------------------------------------------------------------------------

void wheel_cycles(sql::Db& conn, Lines& out) {
  // Only active cycles of tracked accounts. A symbol can appear several times, once per cycle,
  // which is why the account is part of each line.
  auto rows = conn.query(
      "SELECT w.underlying_symbol, w.phase, w.assignment_strike, w.total_premium_collected, "
      "w.account_number, COALESCE(NULLIF(a.user_label, ''), a.label) AS account_label "
      "FROM wheel_cycles w JOIN accounts a ON a.account_number = w.account_number "
      "AND a.tracked = 1 WHERE w.status = 'active' ORDER BY w.underlying_symbol, w.id");
  if (rows.empty()) return;
  std::vector<std::string> symbols;
  for (const auto& r : rows) symbols.push_back(r["underlying_symbol"].text_or(""));
  const auto names = _company_names(conn, symbols);
  out.push_back("### Active Wheel Cycles");
  out.push_back(
      "Compact view \xE2\x80\x94 phase + assignment strike + premium collected only. For cost "
      "basis call list_positions(symbol=X, instrument='equity'); for the fills that make up a "
      "cycle call historical_trades(symbol=X).");
  for (const auto& r : rows) {
    // Read directly rather than through label_of, so a missing label shows as a dash here and not
    // as the account number.
    auto label = r["account_label"].opt_text();
    auto strike = r["assignment_strike"].opt_double();
    std::string line = "- " + _sym_label(r["underlying_symbol"].text_or(""), names) + " [" +
                       (label && !label->empty() ? *label : std::string(DASH)) + "] [" +
                       r["phase"].text_or("") + "]: assigned " +
                       (strike && *strike != 0 ? money(*strike, 0) : std::string(DASH));
    const double premium = r["total_premium_collected"].double_or(0);
    // A cycle that has collected nothing yet omits the premium instead of showing zero.
    if (premium != 0) line += ", prem " + money(premium, 0);
    out.push_back(line);
  }
  out.push_back("");
}

// ---- 8. trading performance ----------------------------------------------------------------------

long long days_between(const std::string& first, const std::string& last) {
  // Only the date part is used, so the result counts calendar days: an evening trade closed the
  // next morning is 1 day, and one closed the same day is 0. Text that does not parse also gives
  // 0.
  auto a = ledger::parse_iso_day(first.substr(0, 10));
  auto b = ledger::parse_iso_day(last.substr(0, 10));
  if (!a || !b) return 0;
  return (*b - *a).count();
}

void trading_performance(sql::Db& conn, Lines& out) {
  // One group is one option contract in one account. Cash direction comes from the action and not
  // from the stored sign: sales add, everything else subtracts, so selling for 250 and buying back
  // for 100 nets 150. Transfers and symbol changes are excluded, as they are not trades.
  auto groups = conn.query(
      "SELECT MAX(underlying_symbol) AS underlying, "
      "SUM(CASE WHEN action IN ('STO', 'STC', 'Sell') THEN ABS(total_value) "
      "ELSE -ABS(total_value) END) AS net, "
      "SUM(CASE WHEN action IN ('BTO', 'BTC', 'Buy') THEN ABS(quantity) ELSE 0 END) AS buys, "
      "SUM(CASE WHEN action IN ('STO', 'STC', 'Sell') THEN ABS(quantity) ELSE 0 END) AS sells, "
      "SUM(CASE WHEN action IN ('Assignment', 'Expiration', 'Exercise', 'Deliver') "
      "THEN ABS(quantity) ELSE 0 END) AS lifecycle, "
      "MIN(executed_at) AS first_at, MAX(executed_at) AS last_at "
      "FROM trades WHERE instrument_type LIKE '%Option%' "
      "AND action NOT IN ('ACAT', 'Symbol Change') GROUP BY symbol, account_number");
  int cycles = 0, wins = 0;
  double total = 0;
  long long days = 0;
  std::map<std::string, double> by_underlying;
  for (const auto& g : groups) {
    const double net = g["net"].double_or(0);
    const double buys = g["buys"].double_or(0), sells = g["sells"].double_or(0);
    const double lifecycle = g["lifecycle"].double_or(0);
    // A group is finished when lifecycle events account for exactly the contracts not closed by
    // trading. Selling 2, buying back 1 and letting 1 expire gives |1 - 2| = 1 and counts; without
    // the expiration it is 1 against 0, the position is still open, and the group is skipped.
    if (std::abs(buys - sells) != lifecycle) continue;
    if (buys == 0 && sells == 0 && lifecycle == 0) continue;
    // A result within a cent of zero is neither win nor loss and is kept out of the averages too.
    if (std::abs(net) <= 0.01) continue;
    ++cycles;
    if (net > 0) ++wins;
    total += net;
    days += days_between(g["first_at"].text_or(""), g["last_at"].text_or(""));
    by_underlying[g["underlying"].text_or("?")] += net;
  }
  // Also protects the divisions by cycles below.
  if (cycles == 0) return;
  std::vector<std::pair<std::string, double>> ranked(by_underlying.begin(), by_underlying.end());
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  out.push_back("### Trading Performance (All-Time)");
  // The casts to double avoid integer division: 3 wins in 4 cycles print 75.0% rather than 0.
  out.push_back(std::to_string(cycles) + " cycles | " +
                fixed(static_cast<double>(wins) / cycles * 100.0, 1) + "% win rate (" +
                std::to_string(wins) + "W " + std::to_string(cycles - wins) + "L) | avg " +
                signed_money(total / cycles, 0) + "/cycle | avg " +
                fixed(static_cast<double>(days) / cycles, 0) + "d | " + signed_money(total, 0) +
                " total");
  // Generic over the iterator type, so it serves both the sorted list and the list of losers.
  auto items = [](auto first, auto last) {
    std::string text;
    for (auto it = first; it != last; ++it) {
      text += (text.empty() ? "" : ", ") + it->first + " " + signed_money(it->second, 0);
    }
    return text;
  };
  // The minimum keeps the end iterator inside the list when fewer than five underlyings exist.
  // With so few, losing ones can appear here as well.
  out.push_back("Best: " + items(ranked.begin(), ranked.begin() + std::min<std::size_t>(5, ranked.size())));
  std::vector<std::pair<std::string, double>> losers;
  // Walking backwards from the end of the descending list yields the largest loss first; at most
  // three are taken, and gains never qualify.
  for (auto it = ranked.rbegin(); it != ranked.rend() && losers.size() < 3; ++it) {
    if (it->second < 0) losers.push_back(*it);
  }
  if (!losers.empty()) out.push_back("Worst: " + items(losers.begin(), losers.end()));
  out.push_back("");
}

// ---- 9. earnings ---------------------------------------------------------------------------------

void upcoming_earnings(sql::Db& conn, Lines& out) {
  const std::string today = clock::today_local_iso();
  // Both limits are inclusive ISO dates that compare correctly as text. If the shift fails, the
  // window shrinks to today instead of the section failing.
  const std::string until = ledger::shift_iso_date(today, 30).value_or(today);
  auto rows = conn.query(
      "SELECT DISTINCT e.symbol, e.earnings_date, e.time_of_day, e.confirmed "
      "FROM earnings_calendar e WHERE e.symbol IN (SELECT underlying_symbol FROM positions "
      "WHERE status = 'open') AND e.earnings_date >= ? AND e.earnings_date <= ? "
      "ORDER BY e.earnings_date, e.symbol",
      {today, until});
  if (rows.empty()) return;
  out.push_back("### Upcoming Earnings (next 30 days, held underlyings)");
  for (const auto& r : rows) {
    std::string line = "- " + r["symbol"].text_or("") + ": " + r["earnings_date"].text_or("");
    if (auto t = r["time_of_day"].opt_text(); t && !t->empty()) line += " " + *t;
    // NULL counts as unconfirmed, so a date is marked as estimated unless the calendar says
    // otherwise.
    if (!r["confirmed"].int_or(0)) line += " (estimated)";
    out.push_back(line);
  }
  out.push_back("");
}

// A screen's section: a table it reads may not exist on a desk where it never ran.
void optional_section(const std::function<void(Lines&)>& section, Lines& out) {
  // The section writes to its own buffer, so when it throws halfway its heading and partial rows
  // never reach the context.
  Lines lines;
  try {
    section(lines);
  } catch (const std::exception&) {
    return;
  }
  out.insert(out.end(), lines.begin(), lines.end());
}

}  // namespace

// For an option sold at 2.00 and now at 0.50, the gain is 1.50 a share; 2 contracts give 1.50 * 2
// * 100 = 300 dollars and 1.50 / 2.00 = 75.0% captured. Bought options use the opposite
// difference. Shares get a dollar figure only.
PositionPnl position_pnl(bool equity, bool short_side, double quantity,
                         std::optional<double> open_price, std::optional<double> current_price,
                         std::optional<double> option_price) {
  PositionPnl out;
  const double open = open_price.value_or(0);
  if (equity) {
    // A mark of 0 is a price never fetched, not a worthless stock.
    const double current = current_price && *current_price != 0 ? *current_price : open;
    out.unrealized_pnl = (current - open) * quantity;
    return out;
  }
  // The price from the greeks snapshot goes first. Unlike a share price, a 0 here is taken as
  // real: a short option worth nothing is 100% captured. With neither price known, both results
  // stay empty.
  const std::optional<double> reference = option_price ? option_price : current_price;
  if (!reference) return out;
  const double gain = short_side ? open - *reference : *reference - open;
  out.unrealized_pnl = gain * std::abs(quantity) * 100.0;
  // The check avoids dividing by a missing opening price. The figure is not clamped: an option
  // sold at 1.00 and now at 3.00 gives -200.0.
  if (open > 0) out.pct_captured = pyfmt::round_half_even(gain / open * 100.0, 1);
  return out;
}

std::map<std::string, std::string> cached_sectors(sql::Db& conn,
                                                  const std::vector<std::string>& symbols) {
  // Two things are decided per symbol: whether a sector is known, which an old row can still
  // answer, and whether the row is recent enough to skip a refresh.
  std::map<std::string, std::string> sectors;
  std::set<std::string> wanted(symbols.begin(), symbols.end());
  // Positions without an underlying symbol arrive as empty strings and must not be looked up.
  wanted.erase("");
  if (wanted.empty()) return sectors;
  std::set<std::string> fresh;
  try {
    const auto cutoff = clock::now() - std::chrono::hours(24 * fmp::_CACHE_TTL_DAYS);
    const std::string cutoff_text = clock::utc_iso_z(cutoff);
    for (const auto& row : conn.query("SELECT symbol, sector, cached_at FROM fmp_cache")) {
      const std::string symbol = row["symbol"].text_or("");
      if (!wanted.count(symbol)) continue;
      const std::string sector = row["sector"].text_or("");
      // "Unknown" is withheld so that sector_for can fall back to sector_map. The row may still
      // count as fresh below, so such a symbol is not requested again until it ages out.
      if (!sector.empty() && sector != "Unknown") sectors[symbol] = sector;
      // cached_at is UTC ISO with "+00:00"; its first 19 characters compare as text.
      if (row["cached_at"].text_or("").substr(0, 19) >= cutoff_text.substr(0, 19)) {
        fresh.insert(symbol);
      }
    }
  } catch (const std::exception&) {
    // no cache table yet: every symbol is missing
  }
  std::vector<std::string> stale;
  // Covers symbols with an outdated row as well as those never cached.
  for (const auto& s : wanted) {
    if (!fresh.count(s)) stale.push_back(s);
  }
  // Returns without waiting, so this call answers from the old cache and the refreshed sectors
  // appear in a later one.
  if (!stale.empty()) refresh_profiles_later(std::move(stale));
  return sectors;
}

namespace {
// Shared by the whole process: true from the moment a refresh is claimed until its thread has
// finished.
std::atomic<bool> g_refreshing{false};
}

void refresh_profiles_later(std::vector<std::string> symbols) {
  if (symbols.empty() || fmp::finnhub_key().empty()) return;
  bool expected = false;
  // The exchange is atomic, so of several simultaneous callers exactly one starts a thread. The
  // symbols of the others are dropped, not queued; they are still stale at the next call and come
  // up again.
  if (!g_refreshing.compare_exchange_strong(expected, true)) return;
  try {
    // The symbols are moved into the lambda because the detached thread outlives this call; it
    // takes no reference to the caller's data or connection. The inner catch must take everything,
    // since an exception leaving a thread function terminates the process.
    std::thread([symbols = std::move(symbols)] {
      try {
        fmp::get_profiles_bulk(symbols);
      } catch (...) {
        // the profile module degrades on its own; nothing else to do here
      }
      // Placed after the try block so that it runs on failure too; otherwise no later refresh
      // could start.
      g_refreshing = false;
    }).detach();
  } catch (const std::exception&) {
    // Starting the thread can itself throw, and then the lambda never runs to clear the flag.
    g_refreshing = false;
  }
}

std::string _build_portfolio_context(sql::Db& conn, const zilo::Thresholds& thresholds) {
  try {
    std::vector<ContextPosition> positions;
    // Rows are moved out of the query result, which lives until the loop ends, so none is copied.
    for (auto& row : conn.query(kPositionsQuery)) positions.push_back(with_pnl(std::move(row)));
    const auto analyses = exit_analyses(conn, positions, thresholds);

    Lines out = {"## Portfolio Context", ""};
    balances(conn, positions, out);
    open_positions(positions, analyses, out);
    if (!positions.empty()) {
      std::vector<std::string> underlyings;
      for (const auto& p : positions) underlyings.push_back(p.row["underlying_symbol"].text_or(""));
      // The sectors are looked up first because aggregate needs them to fill its buckets. With no
      // positions the step is skipped, and no profile refresh is triggered.
      greeks_and_exposure(aggregate(positions, cached_sectors(conn, underlyings)), out);
    }
    // These three depend on screens that may never have run, so each may fail on its own. The
    // sections after them are called directly, and an exception there reaches the catch below.
    optional_section([&](Lines& l) { put_screen_picks(conn, l); }, out);
    optional_section([&](Lines& l) { covered_calls(conn, l); }, out);
    optional_section([&](Lines& l) { long_calls(conn, l); }, out);
    wheel_cycles(conn, out);
    trading_performance(conn, out);
    upcoming_earnings(conn, out);
    return join_lines(out);
  } catch (const std::exception& error) {
    // The failure becomes the context text itself, so the caller always gets a string that can be
    // used, and everything built up to that point is discarded.
    return std::string("(Portfolio context unavailable: ") + error.what() + ")";
  }
}

}  // namespace tamsel::api
