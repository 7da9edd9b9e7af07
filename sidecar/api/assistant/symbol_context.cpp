/*
 * Builds the Markdown about one symbol: first what the desk database holds, then financial ratios
 * and EPS history from the fmp client. symbol_positions reads the open positions once as JSON
 * rows, and both the position list and the cost basis section work from that result. Each database
 * section appends its heading, its lines and a closing blank line to one shared list, or nothing
 * when it has no data, so the call order is the order of the text. An exception from the database
 * half replaces the whole text with a message, while a failure in the market half just leaves that
 * half out.
 */
#include "sidecar/api/assistant/symbol_context.h"

#include "common/clock.h"
#include "common/json_instances.h"
#include "common/pyfmt.h"
#include "sidecar/Team/fmp.h"
#include "sidecar/api/assistant/portfolio_context.h"
#include "sidecar/api/assistant/prompt_text.h"
#include "sidecar/api/ledger/cost_basis.h"
#include "sidecar/api/request_helpers.h"

#include <algorithm>
#include <cmath>

namespace tamsel::api {

using namespace prompt;
using nlohmann::ordered_json;

namespace {

using Lines = std::vector<std::string>;

// A missing key, a null and a non-numeric value all give nullopt; text such as "12" is not parsed.
std::optional<double> num(const ordered_json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// Numbers come out in their JSON form, so an integer 100 reads "100" and a floating-point 100
// reads "100.0". Null and a missing key both become "", which callers treat as no value.
std::string str(const ordered_json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

// The queries already prefer the user's label over the account's own, so the account number shows
// up when both are blank.
std::string label_of(const ordered_json& row) {
  std::string label = str(row, "account_label");
  return label.empty() ? str(row, "account_number") : label;
}

// Unlike fixed_or_dash, a value of 0 is printed as a number. The scale turns stored fractions into
// percentages: 0.35 with scale 100 and no decimals gives "35".
std::string or_dash(const std::optional<double>& v, int decimals, double scale = 1) {
  return v ? fixed(*v * scale, decimals) : DASH;
}

std::string text_or_dash(const ordered_json& row, const char* key) {
  std::string t = str(row, key);
  return t.empty() ? DASH : t;
}

void current_positions(const ordered_json& positions, Lines& out) {
  if (positions.empty()) return;
  std::vector<ordered_json> sorted(positions.begin(), positions.end());
  // The query orders by account first; this regroups the rows by type and expiration across
  // accounts. Both keys compare as text, and the stable sort keeps the query's order among equal
  // rows.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    return std::make_pair(str(a, "instrument_type"), str(a, "expiration_date")) <
           std::make_pair(str(b, "instrument_type"), str(b, "expiration_date"));
  });
  out.push_back("### Current Positions");
  for (const auto& p : sorted) {
    const std::string head = "- [id=" + str(p, "id") + "] " + label_of(p) + ": ";
    if (str(p, "instrument_type") == "Equity") {
      const auto current = num(p, "current_price");
      // A price of 0 counts as missing, the same rule position_pnl applies to shares, so the mark
      // shown and the gain beside it rest on the same price. With no current price and an open
      // price of 50, the mark is $50.00, the gain is 0 and no unrealized part is added.
      const double mark = current && *current != 0 ? *current : num(p, "open_price").value_or(0);
      std::string line = head + str(p, "quantity") + " shares (last-sync mark " +
                         money(mark, 2) + ")";
      if (auto u = num(p, "unrealized_pnl"); u && *u != 0) line += ", unrealized " + signed_money(*u, 2);
      out.push_back(line);
    } else {
      std::string line = head + str(p, "direction") + " " + str(p, "quantity") + " $" +
                         strike_text(num(p, "strike").value_or(0)) + " " + str(p, "option_type") +
                         " exp " + str(p, "expiration_date");
      // The days left come from the newest Greeks snapshot and are not recomputed from today, so
      // they are as old as that snapshot and absent for a position without one.
      if (auto dte = num(p, "current_dte")) line += ", " + fixed(*dte, 0) + "d";
      if (auto pct = num(p, "pct_captured")) line += ", " + fixed(*pct, 0) + "% captured";
      out.push_back(line);
    }
  }
  out.push_back("");
}

void cost_basis(sql::Db& conn, const std::string& symbol, const ordered_json& positions,
                Lines& out) {
  // Collected apart from the output so that the heading is written only once some account has a
  // basis to show.
  Lines lines;
  for (const auto& p : positions) {
    if (str(p, "instrument_type") != "Equity") continue;
    const double qty = num(p, "quantity").value_or(0);
    const BasisRecord basis = _compute_all_in_basis(conn, symbol, str(p, "account_number"), qty);
    if (!basis.cost_basis_per_share) continue;
    lines.push_back("- " + label_of(p) + ": " + str(p, "quantity") + " shares, " +
                    money(*basis.cost_basis_per_share, 2) + "/share (trade history)");
  }
  if (lines.empty()) return;
  out.push_back("### Cost Basis");
  out.insert(out.end(), lines.begin(), lines.end());
  out.push_back("");
}

void put_screen(sql::Db& conn, const std::string& symbol, Lines& out) {
  // The lowest item id wins when the symbol is active on several of these watchlists.
  auto item = one(conn,
                  "SELECT i.brask_score, i.filter_mode, i.price, i.iv_rank FROM watchlist_items i "
                  "JOIN watchlists w ON w.id = i.watchlist_id WHERE w.owner = 'brask' "
                  "AND i.status = 'active' AND i.symbol = ? ORDER BY i.id LIMIT 1",
                  {symbol});
  const ordered_json puts = brask_puts(conn, symbol);
  // Either source is enough for the section: a listed symbol may have no suggested strikes, and
  // strikes may exist without an active list entry.
  if (item.is_null() && puts.empty()) return;
  out.push_back("### Put Screen Recommendations");
  // Taken from the watchlist entry and repeated on each strike line below, so the strikes carry no
  // IV rank when there is no entry.
  std::optional<double> ivr;
  if (!item.is_null()) {
    ivr = num(item, "iv_rank");
    std::string line = "Put Screen score: " + or_dash(num(item, "brask_score"), 1) + "/10";
    if (ivr) line += ", IV Rank " + fixed(*ivr, 0) + "%";
    line += ", mode: " + text_or_dash(item, "filter_mode") + ", price: $" +
            or_dash(num(item, "price"), 2);
    out.push_back(line);
  }
  if (!puts.empty()) {
    out.push_back("Suggested put strikes (ranked by score):");
    for (const auto& r : puts) {
      // The probability is stored as a fraction: 0.82 is printed as "82.0%".
      std::string line = "  \xE2\x80\xA2 $" + or_dash(num(r, "strike_suggested"), 2) + " exp " +
                         text_or_dash(r, "expiration_suggested") + " (" +
                         text_or_dash(r, "dte_suggested") + "d): premium $" +
                         or_dash(num(r, "premium_suggested"), 2) + ", delta " +
                         or_dash(num(r, "delta_suggested"), 2) + ", OTM prob " +
                         or_dash(num(r, "otm_probability"), 1, 100) + "%, score " +
                         or_dash(num(r, "brask_score"), 1);
      if (ivr) line += ", IVR " + fixed(*ivr, 0) + "%";
      out.push_back(line);
    }
  }
  out.push_back("");
}

void covered_calls(sql::Db& conn, const std::string& symbol, Lines& out) {
  const ordered_json rows = zilo_radar_rows(conn, symbol);
  if (rows.empty()) return;
  out.push_back("### Covered Call Recommendations");
  for (const auto& r : rows) {
    // A row without a rank loses the "#" prefix altogether.
    std::string rank = str(r, "rank");
    out.push_back("  \xE2\x80\xA2 " + (rank.empty() ? std::string() : "#" + rank + " ") +
                  label_of(r) + ": $" + or_dash(num(r, "strike"), 2) + " exp " +
                  text_or_dash(r, "expiration") + " (" + text_or_dash(r, "dte") + "d), mid $" +
                  or_dash(num(r, "mid"), 2) + ", yield " +
                  or_dash(num(r, "annualized_yield_pct"), 1) + "% ann., score " +
                  or_dash(num(r, "score"), 1));
  }
  out.push_back("");
}

void long_calls(sql::Db& conn, const std::string& symbol, Lines& out) {
  if (!conn.table_exists("zilo_lc_evaluations")) return;
  // Naming an absent column would make the query fail, so NULL is selected under the same name and
  // the code below sees one row shape either way.
  const bool has_ivr = conn.column_exists("zilo_lc_evaluations", "iv_rank");
  // The api:: qualifier is needed because the variable being declared hides the function of the
  // same name. The query keeps the rows whose timestamp equals the symbol's newest one, so rows of
  // one evaluation must share the exact same evaluated_at to appear together.
  const ordered_json rows = api::rows(
      conn,
      std::string("SELECT rank, strike, expiration, dte, mid, delta, intrinsic_ratio, score, "
                  "pass_filter, ") +
          (has_ivr ? "iv_rank" : "NULL AS iv_rank") +
          " FROM zilo_lc_evaluations WHERE symbol = ? AND evaluated_at = "
          "(SELECT MAX(evaluated_at) FROM zilo_lc_evaluations WHERE symbol = ?) ORDER BY rank, id",
      {symbol, symbol});
  if (rows.empty()) return;
  std::string title = "### Long Call (LEAPS) Candidates";
  // The first row that has an IV rank supplies the one in the heading; without any, the heading
  // stays plain.
  for (const auto& r : rows) {
    if (auto ivr = num(r, "iv_rank")) {
      title += " (IVR " + fixed(*ivr, 0) + "%)";
      break;
    }
  }
  out.push_back(title);
  for (const auto& r : rows) {
    std::string line = "  \xE2\x80\xA2 #" + str(r, "rank") + " $" + or_dash(num(r, "strike"), 2) +
                       " exp " + text_or_dash(r, "expiration") + " (" + text_or_dash(r, "dte") +
                       "d): mid $" + or_dash(num(r, "mid"), 2) + ", \xCE\xB4 " +
                       or_dash(num(r, "delta"), 2) + ", intrinsic " +
                       or_dash(num(r, "intrinsic_ratio"), 0, 100) + "%, score " +
                       or_dash(num(r, "score"), 1);
    if (num(r, "pass_filter").value_or(0) == 1) line += " \xE2\x9C\x93";
    out.push_back(line);
  }
  out.push_back("");
}

void earnings(sql::Db& conn, const std::string& symbol, Lines& out) {
  // Today's date still counts as upcoming. The comparison is on text, so it relies on
  // earnings_date being stored in ISO form.
  auto row = one(conn,
                 "SELECT earnings_date, time_of_day, confirmed FROM earnings_calendar "
                 "WHERE symbol = ? AND earnings_date >= ? ORDER BY earnings_date LIMIT 1",
                 {symbol, clock::today_local_iso()});
  if (row.is_null()) return;
  std::string line = str(row, "earnings_date");
  const std::string when = str(row, "time_of_day");
  // Any other time of day is left out of the line.
  if (when == "BMO" || when == "AMC") line += " " + when;
  // A missing flag reads as estimated.
  line += num(row, "confirmed").value_or(0) != 0 ? " (confirmed)" : " (estimated)";
  out.push_back("### Upcoming Earnings");
  out.push_back(line);
  out.push_back("");
}

std::string number_text(const std::optional<double>& v) {
  return v ? pyfmt::float_repr(*v) : "?";
}

}  // namespace

// A position matches by its underlying or by its own symbol. The inner join drops accounts that
// are not tracked, while the left join keeps positions that have no Greeks yet, with nulls in
// those columns. The subquery picks a single snapshot, the newest with the higher id breaking
// ties, so a position never appears twice.
ordered_json symbol_positions(sql::Db& conn, const std::string& symbol) {
  ordered_json out = rows(
      conn,
      "SELECT p.id, p.symbol, p.underlying_symbol, p.instrument_type, p.option_type, "
      "p.direction, p.quantity, p.open_price, p.current_price, p.strike, p.expiration_date, "
      "p.dte_at_entry, p.status, COALESCE(NULLIF(a.user_label, ''), a.label) AS account_label, "
      "p.account_number, g.delta, g.theta, g.iv, g.dte AS current_dte, g.underlying_price, "
      "g.option_price "
      "FROM positions p JOIN accounts a ON a.account_number = p.account_number AND a.tracked = 1 "
      "LEFT JOIN greeks_history g ON g.id = (SELECT h.id FROM greeks_history h "
      "WHERE h.position_id = p.id ORDER BY h.snapshot_at DESC, h.id DESC LIMIT 1) "
      "WHERE p.status = 'open' AND (p.underlying_symbol = ? OR p.symbol = ?) "
      "ORDER BY p.account_number, p.instrument_type, p.expiration_date, p.id",
      {symbol, symbol});
  for (auto& row : out) {
    // A short contract opened at 2.00 with an option price of 0.50 and quantity 1 gains (2.00 −
    // 0.50) × 1 × 100 = 150, and 1.50 / 2.00 × 100 gives 75.0 percent captured.
    const PositionPnl pnl =
        position_pnl(str(row, "instrument_type") == "Equity", str(row, "direction") == "Short",
                     num(row, "quantity").value_or(0), num(row, "open_price"),
                     num(row, "current_price"), num(row, "option_price"));
    // Needed as an input to the calculation above, but not part of the rows handed to callers.
    row.erase("option_price");
    // Unknown results are stored as explicit nulls, so both keys exist in every row.
    row["unrealized_pnl"] = pnl.unrealized_pnl ? ordered_json(pyfmt::round2(*pnl.unrealized_pnl))
                                               : ordered_json(nullptr);
    row["pct_captured"] = pnl.pct_captured ? ordered_json(*pnl.pct_captured) : ordered_json(nullptr);
  }
  return out;
}

// Works on the symbol's latest evaluation day, not its latest timestamp, so several runs on one
// day are pooled. Within a strike the highest score wins, even over a later run, and the id only
// breaks ties. With strike 50 scored 7.1 and 6.8 and strike 45 scored 6.9, the result is 50 at
// 7.1, then 45 at 6.9.
ordered_json brask_puts(sql::Db& conn, const std::string& symbol) {
  return rows(conn,
              "SELECT * FROM brask_evaluations WHERE id IN ("
              "  SELECT id FROM (SELECT id, ROW_NUMBER() OVER (PARTITION BY strike_suggested "
              "    ORDER BY brask_score DESC, id DESC) AS rank_in_strike "
              "  FROM brask_evaluations WHERE symbol = ?1 AND date(evaluated_at) = "
              "    (SELECT date(max(evaluated_at)) FROM brask_evaluations WHERE symbol = ?1)) "
              "  WHERE rank_in_strike = 1) "
              "ORDER BY brask_score DESC, id DESC LIMIT 5",
              {symbol});
}

// The newest evaluation is found per account, so accounts evaluated at different times each
// contribute their own latest rows. Without the table the result is an empty array, which makes
// covered_calls skip its section.
ordered_json zilo_radar_rows(sql::Db& conn, const std::string& symbol) {
  if (!conn.table_exists("zilo_cc_evaluations")) return ordered_json::array();
  return rows(conn,
              "SELECT z.symbol, z.strike, z.expiration, z.dte, z.mid, z.delta, "
              "z.annualized_yield_pct, z.score, z.below_basis, z.basis_gap_pct, "
              "z.account_number, z.cost_basis, z.current_price, z.contracts_available, z.iv, "
              "z.rank, z.pass_filter, COALESCE(NULLIF(a.user_label, ''), a.label) AS account_label "
              "FROM zilo_cc_evaluations z JOIN accounts a ON a.account_number = z.account_number "
              "AND a.tracked = 1 WHERE z.symbol = ?1 AND z.evaluated_at = "
              "(SELECT MAX(z2.evaluated_at) FROM zilo_cc_evaluations z2 WHERE z2.symbol = ?1 "
              "AND z2.account_number = z.account_number) ORDER BY z.account_number, z.rank, z.id",
              {symbol});
}

std::string symbol_context_from_db(sql::Db& conn, const std::string& symbol) {
  const auto names = _company_names(conn, {symbol});
  // The title is written even when every section turns out empty, so the text is never blank.
  Lines out = {"## Symbol Context: " + _sym_label(symbol, names), ""};
  const ordered_json positions = symbol_positions(conn, symbol);
  current_positions(positions, out);
  cost_basis(conn, symbol, positions, out);
  put_screen(conn, symbol, out);
  covered_calls(conn, symbol, out);
  long_calls(conn, symbol, out);
  earnings(conn, symbol, out);
  return join_lines(out);
}

// The text is returned only after both fetches succeed, so an exception while reading the EPS
// history also discards ratios already collected. No data from either source gives "" as well.
std::string symbol_context_market(const std::string& symbol) {
  try {
    Lines out;
    const fmp::BasicFinancials f = fmp::get_basic_financials(symbol);
    std::vector<std::string> pieces;
    // Missing ratios are skipped, so the line holds just the known ones; a ratio of 0 is known and
    // is printed.
    auto add = [&](const char* name, const std::optional<double>& v, int decimals,
                   const char* suffix = "", bool sign = false) {
      if (!v) return;
      pieces.push_back(std::string(name) + (sign ? signed_fixed(*v, decimals) : fixed(*v, decimals)) +
                       suffix);
    };
    add("P/E ", f.pe, 1);
    add("P/B ", f.pb, 1);
    add("P/S ", f.ps, 1);
    add("Rev growth ", f.revenue_growth_yoy, 1, "%", true);
    add("EPS growth ", f.eps_growth_yoy, 1, "%", true);
    add("Gross margin ", f.gross_margin, 1, "%");
    add("Net margin ", f.net_margin, 1, "%");
    add("ROE ", f.roe, 1, "%");
    add("Beta ", f.beta, 2);
    add("52W H $", f.week52_high, 1);
    add("52W L $", f.week52_low, 1);
    add("Div yield ", f.dividend_yield, 1, "%");
    if (!pieces.empty()) {
      std::string line;
      for (const auto& p : pieces) line += (line.empty() ? "" : " | ") + p;
      out.push_back("### Financials");
      out.push_back(line);
      out.push_back("");
    }
    const auto surprises = fmp::get_earnings_surprises(symbol, 8);
    if (!surprises.empty()) {
      out.push_back("### EPS History");
      for (const auto& s : surprises) {
        const char* verdict = surprise_verdict(s.surprise_pct);
        std::string line = "  \xE2\x80\xA2 " + s.period + ": actual=" + number_text(s.actual) +
                           " est=" + number_text(s.estimate) + " \xE2\x86\x92 " + verdict;
        // Without a percentage the verdict reads IN-LINE and stands alone, which tells it apart
        // from a surprise of exactly 0, shown with "+0.0%".
        if (s.surprise_pct) (line += ' ').append(signed_fixed(*s.surprise_pct, 1)) += '%';
        out.push_back(line);
      }
      out.push_back("");
    }
    return join_lines(out);
  } catch (const std::exception&) {
    return "";
  }
}

std::string _build_symbol_context(sql::Db& conn, const std::string& symbol) {
  try {
    std::string text = symbol_context_from_db(conn, symbol);
    const std::string market = symbol_context_market(symbol);
    // The database text already ends in a line break because its last line is empty, so one more
    // leaves exactly one blank line before the market headings.
    if (!market.empty()) text += "\n" + market;
    return text;
  } catch (const std::exception& error) {
    return std::string("(Symbol context unavailable: ") + error.what() + ")";
  }
}

}  // namespace tamsel::api
