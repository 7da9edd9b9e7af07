/*
 * Renders a symbol's dossier JSON as a Markdown report, and builds the texts that go into an AI
 * fundamentals brief. The report is made by section writers that append to one shared list of
 * lines, so the order in which render_intel_report calls them is the order on the page. A section
 * without data adds nothing, not even its heading. Fields are read through small lenient readers,
 * so a missing key or wrong type ends as a dash, a default or an omitted row. The brief's pieces
 * are gathered separately from the database and the fmp module, then passed to brief_user_message
 * as finished strings.
 */
#include "sidecar/api/assistant/intel_report.h"

#include "common/json_instances.h"
#include "common/pyfmt.h"
#include "common/text.h"
#include "sidecar/Team/fmp.h"
#include "sidecar/api/assistant/prompt_text.h"
#include "sidecar/api/assistant/symbol_context.h"
#include "sidecar/api/ledger/cost_basis.h"
#include "sidecar/api/request_helpers.h"

#include <cmath>

namespace tamsel::api {

using namespace prompt;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

using Lines = std::vector<std::string>;

// Hands back a reference into the object, or to one shared static null when the key is absent or
// the value is not an object, so lookups can be chained without checks. The reference is valid
// only while the object lives; do not keep one taken from a temporary.
const json& member(const json& object, const char* key) {
  static const json null_value;
  if (!object.is_object()) return null_value;
  auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

// Only real JSON numbers count: an integer is widened to double, while a numeric string such as
// "12.5" gives nullopt just like a missing key.
std::optional<double> number(const json& object, const char* key) {
  const json& v = member(object, key);
  if (v.is_number()) return v.get<double>();
  return std::nullopt;
}

// A value as the report prints it unformatted: numbers in their shortest form, texts as they
// are, anything missing "—".
std::string plain(const json& v) {
  // Only null becomes a dash; an empty string stays empty, which is why account_of tests for that
  // case itself.
  if (v.is_null()) return DASH;
  if (v.is_string()) return v.get<std::string>();
  // True for signed and unsigned integers alike, so a quantity of 100 prints as "100" and only
  // floating-point values go on to float_repr.
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  if (v.is_number_float()) return pyfmt::float_repr(v.get<double>());
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  // Arrays and objects end here and print as compact JSON text instead of raising an error.
  return v.dump();
}

// The dossier form of the call above: a missing key and an explicit null both print as a dash.
std::string plain(const json& object, const char* key) { return plain(member(object, key)); }

// The scale is applied before rounding, so 0.82 with scale 100 and no decimals prints "82".
// Callers add the unit themselves, so a missing value shows as a dash followed by that unit.
std::string dec(const json& object, const char* key, int decimals, double scale = 1) {
  auto v = number(object, key);
  return v ? fixed(*v * scale, decimals) : DASH;
}

// Only null and empty arrays, objects or strings count as empty; the number 0 and false are values
// and pass.
bool non_empty(const json& v) {
  return !(v.is_null() || ((v.is_array() || v.is_object() || v.is_string()) && v.empty()));
}

// Joins price levels, so 410 and 425.5 become "$410, $425.5". Anything but an array gives an empty
// string, which technicals takes as a sign to drop that bullet.
std::string levels(const json& list) {
  std::string out;
  if (!list.is_array()) return out;
  for (const auto& level : list) out += (out.empty() ? "$" : ", $") + plain(level);
  return out;
}

void technicals(const json& t, Lines& out) {
  // An "error" key rejects the whole block, even if other fields came with it.
  if (!t.is_object() || t.empty() || t.contains("error")) return;
  const auto change = number(t, "change_pct");
  out.push_back("## Technicals");
  out.push_back("");
  // The plus is added by hand because fixed writes only a minus: 1.3 prints "+1.3% today" and -0.8
  // prints "-0.8% today". A missing change leaves a dash before the percent sign.
  out.push_back("**Current Price:** $" + plain(t, "current_price") + " (" +
                (change ? (*change >= 0 ? "+" : "") + fixed(*change, 1) : std::string(DASH)) +
                "% today)");
  out.push_back("**Trend:** " + plain(t, "trend"));
  out.push_back("**RSI (14):** " + plain(t, "rsi") + " \xE2\x80\x94 " + plain(t, "rsi_signal"));
  out.push_back("**MACD:** " + plain(t, "macd_signal"));
  out.push_back("");
  out.push_back("| Indicator | Value |");
  out.push_back("|---|---|");
  out.push_back("| 20-day SMA | $" + plain(t, "sma_20") + " |");
  out.push_back("| 50-day SMA | $" + plain(t, "sma_50") + " |");
  out.push_back("| 200-day SMA | $" + plain(t, "sma_200") + " |");
  out.push_back("| 52-week High | $" + plain(t, "week52_high") + " (" +
                dec(t, "pct_from_52w_high", 1) + "% from high) |");
  out.push_back("| 52-week Low | $" + plain(t, "week52_low") + " (" +
                dec(t, "pct_from_52w_low", 1) + "% from low) |");
  out.push_back("");
  const std::string resistance = levels(member(t, "resistance"));
  const std::string support = levels(member(t, "support"));
  // The heading needs at least one side; each bullet is then decided on its own, so resistance can
  // appear without support.
  if (!resistance.empty() || !support.empty()) {
    out.push_back("**Key Levels:**");
    if (!resistance.empty()) out.push_back("- Resistance: " + resistance);
    if (!support.empty()) out.push_back("- Support: " + support);
    out.push_back("");
  }
}

// A null, empty or non-string label falls back to the account number, and that to a dash, so a
// table cell is never blank for want of a label.
std::string account_of(const json& row) {
  const json& label = member(row, "account_label");
  if (label.is_string() && !label.get<std::string>().empty()) return label.get<std::string>();
  return plain(row, "account_number");
}

void positions(const json& list, Lines& out) {
  if (!list.is_array() || list.empty()) return;
  out.push_back("## Open Positions");
  out.push_back("");
  out.push_back("| Account | Type | Details | Unrealized |");
  out.push_back("|---|---|---|---|");
  for (const auto& p : list) {
    std::string type, details;
    // Only the exact text "Equity Option" gets the contract layout; any other type, or none, is
    // laid out as shares.
    if (plain(p, "instrument_type") == "Equity Option") {
      type = plain(p, "direction") + " " + plain(p, "option_type");
      // Missing days to expiry print as "?d" here, where other missing fields of the row print a
      // dash.
      const json& dte = member(p, "current_dte");
      details = plain(p, "quantity") + " \xC3\x97 $" + plain(p, "strike") + " " +
                plain(p, "option_type") + " exp " + plain(p, "expiration_date") + " (" +
                (dte.is_null() ? std::string("?") : plain(dte)) + "d, " +
                dec(p, "pct_captured", 0) + "% captured)";
    } else {
      type = "Equity";
      details = plain(p, "quantity") + " shares @ $" + dec(p, "open_price", 2);
    }
    // A P&L of 0 is printed as a number; only a missing one becomes a dash, and then without the
    // dollar sign.
    const auto unrealized = number(p, "unrealized_pnl");
    out.push_back("| " + account_of(p) + " | " + type + " | " + details + " | " +
                  (unrealized ? "$" + signed_fixed(*unrealized, 2) : std::string(DASH)) + " |");
  }
  out.push_back("");
}

// Takes the whole dossier because the account list and the realized option P&L are separate
// top-level keys. Lines are collected locally first, so the heading appears only once some account
// is known to hold shares.
void cost_basis(const json& data, Lines& out) {
  const json& list = member(data, "cost_basis");
  Lines lines;
  if (list.is_array()) {
    for (const auto& c : list) {
      // Missing, non-numeric and zero share counts are treated alike: the account is passed over.
      if (!number(c, "shares").value_or(0)) continue;
      const auto per_share = number(c, "cost_basis_per_share");
      lines.push_back("- **" + account_of(c) + "**: " + plain(c, "shares") + " shares, cost basis " +
                      (per_share ? "$" + fixed(*per_share, 2) + "/share" : std::string(DASH)));
    }
  }
  if (lines.empty()) return;
  out.push_back("## Cost Basis");
  out.push_back("");
  out.insert(out.end(), lines.begin(), lines.end());
  // One figure for the symbol, not per account. It defaults to 0 when missing, and it disappears
  // with the section when no account holds shares.
  out.push_back("- Realized option P&L: $" + signed_fixed(number(data, "realized_pnl").value_or(0), 2));
  out.push_back("");
}

void key_metrics(const json& f, Lines& out) {
  if (!f.is_object()) return;
  bool any = false;
  // An object whose values are all null counts as no data, which avoids a table with a header and
  // no rows.
  for (const auto& [key, value] : f.items()) any = any || !value.is_null();
  if (!any) return;
  out.push_back("## Key Metrics");
  out.push_back("");
  out.push_back("| Metric | Value |");
  out.push_back("|---|---|");
  // Unlike the technicals table, a metric without a number loses its row instead of showing a
  // dash. Values are taken as percentages already: a roe of 14.3 gives "| ROE | 14.3% |". The sign
  // flag is set for the two growth rates only.
  auto row = [&](const char* name, const char* key, int decimals, const char* suffix,
                 bool sign = false) {
    auto v = number(f, key);
    if (!v) return;
    out.push_back(std::string("| ") + name + " | " +
                  (sign ? signed_fixed(*v, decimals) : fixed(*v, decimals)) + suffix + " |");
  };
  row("P/E (TTM)", "pe", 1, "");
  row("P/B", "pb", 1, "");
  row("Rev Growth YoY", "revenue_growth_yoy", 1, "%", true);
  row("EPS Growth YoY", "eps_growth_yoy", 1, "%", true);
  row("Gross Margin", "gross_margin", 1, "%");
  row("Net Margin", "net_margin", 1, "%");
  row("ROE", "roe", 1, "%");
  row("Beta", "beta", 2, "");
  row("Div Yield", "dividend_yield", 1, "%");
  const auto low = number(f, "week52_low"), high = number(f, "week52_high");
  // The range needs both ends; with one of them missing the row is left out.
  if (low && high) {
    out.push_back("| 52W Range | $" + fixed(*low, 2) + " \xE2\x80\x93 $" + fixed(*high, 2) + " |");
  }
  out.push_back("");
}

void earnings(const json& data, Lines& out) {
  const json& next = member(data, "earnings");
  const json& surprises = member(data, "earnings_surprises");
  const bool has_next = non_empty(next);
  // The array check matters because the table loop below reads each element as one quarter.
  const bool has_surprises = surprises.is_array() && !surprises.empty();
  if (!has_next && !has_surprises) return;
  out.push_back("## Earnings");
  out.push_back("");
  if (has_next) {
    // Any other code, including the dash that plain returns for a missing one, adds no suffix.
    const std::string when = plain(next, "time_of_day");
    out.push_back("**Next:** " + plain(next, "earnings_date") +
                  (when == "BMO" ? " (Before Open)" : when == "AMC" ? " (After Close)" : ""));
    const json& confirmed = member(next, "confirmed");
    // The flag may arrive as a JSON boolean or as a 0/1 number, and both are accepted. Null or
    // text reads as unconfirmed.
    const bool yes = confirmed.is_boolean() ? confirmed.get<bool>()
                     : confirmed.is_number() ? confirmed.get<double>() != 0
                                             : false;
    out.push_back(std::string("**Confirmed:** ") + (yes ? "Yes" : "Unconfirmed"));
    out.push_back("");
  }
  if (has_surprises) {
    out.push_back("**EPS History:**");
    out.push_back("");
    out.push_back("| Quarter | Estimate | Actual | Surprise |");
    out.push_back("|---|---|---|---|");
    for (const auto& s : surprises) {
      // Each of the three figures is dashed on its own, so a quarter with an estimate but no
      // actual still gets its row. A surprise of 4.3 prints "BEAT (+4.3%)" and one of -2 prints
      // "MISS (-2.0%)".
      const auto pct = number(s, "surprise_pct");
      const auto est = number(s, "estimate"), act = number(s, "actual");
      out.push_back("| " + plain(s, "period") + " | " +
                    (est ? "$" + fixed(*est, 2) : std::string(DASH)) + " | " +
                    (act ? "$" + fixed(*act, 2) : std::string(DASH)) + " | " +
                    (pct ? std::string(*pct > 0 ? "BEAT" : "MISS") + " (" +
                               (*pct >= 0 ? "+" : "") + fixed(*pct, 1) + "%)"
                         : std::string(DASH)) +
                    " |");
    }
    out.push_back("");
  }
}

void desk_intelligence(const json& data, Lines& out) {
  const json& brask = member(data, "brask");
  const json& radar = member(data, "zilo_radar");
  const json& puts = member(data, "brask_puts");
  // The three sources are independent, and one of them is enough to open the section.
  if (!non_empty(brask) && !non_empty(radar) && !non_empty(puts)) return;
  out.push_back("## Desk Intelligence");
  out.push_back("");
  if (non_empty(brask)) {
    out.push_back("**Put Screen:** Score " + plain(brask, "brask_score") + "/10 | IV Rank " +
                  plain(brask, "iv_rank") + "% | Mode: " + plain(brask, "filter_mode"));
    out.push_back("");
  }
  if (puts.is_array() && !puts.empty()) {
    out.push_back("**Put Opportunities:**");
    out.push_back("");
    out.push_back("| Strike | Exp | DTE | Delta | Mid | OTM% | Score |");
    out.push_back("|---|---|---|---|---|---|---|");
    for (const auto& r : puts) {
      // otm_probability is a fraction and is scaled by 100 for display, so 0.82 shows as "82%";
      // the other columns are printed in the units they arrive in.
      out.push_back("| $" + plain(r, "strike_suggested") + " | " + plain(r, "expiration_suggested") +
                    " | " + plain(r, "dte_suggested") + " | " + dec(r, "delta_suggested", 2) +
                    " | $" + dec(r, "premium_suggested", 2) + " | " +
                    dec(r, "otm_probability", 0, 100) + "% | " + dec(r, "brask_score", 1) + "/10 |");
    }
    out.push_back("");
  }
  // One line per holding account: each account's best-ranked call.
  if (radar.is_array()) {
    // The first row met for an account wins, so the result depends on the list arriving best
    // first. Rows without an account number share the key "—" and together give one line.
    std::vector<std::string> seen;
    for (const auto& r : radar) {
      const std::string account = plain(r, "account_number");
      if (std::find(seen.begin(), seen.end(), account) != seen.end()) continue;
      seen.push_back(account);
      out.push_back("**Covered Call:** $" + plain(r, "strike") + " call exp " +
                    plain(r, "expiration") + " | Mid $" + dec(r, "mid", 2) + " | Yield " +
                    dec(r, "annualized_yield_pct", 1) + "% ann. | Score " + plain(r, "score") +
                    "/10");
      out.push_back("");
    }
  }
}

}  // namespace

std::string render_intel_report(const std::string& symbol, const std::string& date,
                                const json& data, const std::optional<std::string>& fundamentals) {
  // Title, date and a blank line are always present, so a dossier without data still gives a
  // valid, if short, report. Each section ends with its own blank line, which keeps the next
  // heading apart.
  Lines out = {"# Intel \xE2\x80\x94 " + symbol, "**Date:** " + date, ""};
  technicals(member(data, "technicals"), out);
  positions(member(data, "positions"), out);
  cost_basis(data, out);
  key_metrics(member(data, "financials"), out);
  earnings(data, out);
  desk_intelligence(data, out);
  if (fundamentals) {
    // Stripped before the test, so a brief made only of whitespace is treated like no brief at
    // all.
    const std::string text = text::strip(*fundamentals);
    if (!text.empty()) {
      out.push_back("## Fundamentals");
      out.push_back("");
      out.push_back(text);
      out.push_back("");
    }
  }
  return join_lines(out);
}

// ---- fundamentals brief ------------------------------------------------------------------------

std::string brief_portfolio_snippet(sql::Db& conn, const std::string& symbol) {
  Lines out;
  const ordered_json positions = symbol_positions(conn, symbol);
  if (!positions.empty()) {
    out.push_back("**Current positions:**");
    for (const auto& p : positions) {
      const std::string label = p.value("account_label", std::string());
      if (p.value("instrument_type", "") == "Equity Option") {
        // p is an ordered_json, so each plain call converts it to a temporary json. That works
        // because plain returns a string; a reference kept from member here would dangle.
        out.push_back("  - " + label + ": " + plain(p, "direction") + " " + plain(p, "quantity") +
                      " $" + plain(p, "strike") + " " + plain(p, "option_type") + " exp " +
                      plain(p, "expiration_date") + " (opened @ $" + plain(p, "open_price") + ")");
      } else {
        out.push_back("  - " + label + ": " + plain(p, "quantity") + " shares @ $" +
                      plain(p, "open_price"));
      }
    }
    out.push_back("");
  }
  // The latest started active cycle is used, and the higher id decides between equal start times.
  auto cycle = conn.query_one(
      "SELECT assignment_strike, shares_held FROM wheel_cycles WHERE underlying_symbol = ? "
      "AND status = 'active' ORDER BY started_at DESC, id DESC LIMIT 1",
      {symbol});
  if (cycle) {
    auto strike = (*cycle)["assignment_strike"].opt_double();
    std::string line = "**Wheel cycle:** Assigned at " +
                       (strike ? "$" + fixed(*strike, 2) : std::string(DASH)) + ", " +
                       (*cycle)["shares_held"].text_or("0") + " shares held";
    // Finds an account to compute the basis for: the open share position with the lowest id whose
    // symbol or underlying matches.
    auto shares = conn.query_one(
        "SELECT account_number, quantity FROM positions WHERE status = 'open' "
        "AND instrument_type = 'Equity' AND (underlying_symbol = ? OR symbol = ?) "
        "ORDER BY id LIMIT 1",
        {symbol, symbol});
    if (shares) {
      // The share count is passed without its sign, and a null quantity counts as 0.
      const BasisRecord basis = _compute_all_in_basis(
          conn, symbol, (*shares)["account_number"].text_or(""),
          std::abs((*shares)["quantity"].double_or(0)));
      // A missing or zero basis only drops this part; the assignment strike and share count are
      // still reported.
      if (basis.cost_basis_per_share && *basis.cost_basis_per_share != 0) {
        line += ", all-in basis $" + fixed(*basis.cost_basis_per_share, 2) + "/share";
      }
    }
    out.push_back(line);
    out.push_back("");
  }
  auto next = conn.query_one(
      "SELECT earnings_date, confirmed FROM earnings_calendar WHERE symbol = ? "
      "ORDER BY earnings_date LIMIT 1",
      {symbol});
  if (next) {
    out.push_back("**Next earnings:** " + (*next)["earnings_date"].text_or("") +
                  ((*next)["confirmed"].int_or(0) ? " (confirmed)" : " (unconfirmed)"));
    out.push_back("");
  }
  return join_lines(out);
}

// One try covers both fetches, so an exception in the second also discards metrics already
// collected. The caller then gets an empty string, and brief_user_message leaves the live data
// out.
std::string brief_live_block(const std::string& symbol) {
  try {
    Lines financial;
    const fmp::BasicFinancials f = fmp::get_basic_financials(symbol);
    // An absent figure adds no line, which lets the heading below depend on whether anything was
    // added.
    auto add = [&](const char* name, const std::optional<double>& v, int decimals,
                   const char* suffix, bool sign = false) {
      if (!v) return;
      financial.push_back(std::string(name) +
                          (sign ? signed_fixed(*v, decimals) : fixed(*v, decimals)) + suffix);
    };
    add("- P/E (TTM): ", f.pe, 1, "");
    add("- P/B: ", f.pb, 1, "");
    add("- Revenue growth YoY: ", f.revenue_growth_yoy, 1, "%", true);
    add("- EPS growth YoY: ", f.eps_growth_yoy, 1, "%", true);
    add("- Gross margin: ", f.gross_margin, 1, "%");
    add("- Net margin: ", f.net_margin, 1, "%");
    add("- ROE: ", f.roe, 1, "%");
    add("- Beta: ", f.beta, 2, "");
    add("- Dividend yield: ", f.dividend_yield, 1, "%");
    Lines eps;
    for (const auto& s : fmp::get_earnings_surprises(symbol, 4)) {
      const char* verdict = surprise_verdict(s.surprise_pct);
      std::string line = "- " + s.period + ": actual=" +
                         (s.actual ? pyfmt::float_repr(*s.actual) : "?") + " vs est=" +
                         (s.estimate ? pyfmt::float_repr(*s.estimate) : "?") + " \xE2\x86\x92 " +
                         verdict;
      // All three appends act on the same string, because += and append both return it: a surprise
      // of 4.3 adds " +4.3%" after the verdict.
      if (s.surprise_pct) (line += ' ').append(signed_fixed(*s.surprise_pct, 1)) += '%';
      eps.push_back(line);
    }
    Lines out;
    if (!financial.empty()) {
      out.push_back("**Live financial metrics (Finnhub):**");
      out.insert(out.end(), financial.begin(), financial.end());
      out.push_back("");
    }
    if (!eps.empty()) {
      out.push_back("**Recent EPS history:**");
      out.insert(out.end(), eps.begin(), eps.end());
      out.push_back("");
    }
    return join_lines(out);
  } catch (const std::exception&) {
    return "";
  }
}

// The date is the only variable part. The six headings sit at the same level as those of the
// report, so a brief placed under its "## Fundamentals" shows them as sibling sections.
std::string brief_system_prompt(const std::string& today) {
  return "You write concise, structured fundamentals briefs for one stock ticker, in Markdown. "
         "Be specific and data-driven; prefer the live data you are given over your own "
         "knowledge. Today's date is " +
         today +
         ".\n\nUse exactly these six sections, in this order, each short:\n"
         "## Business Overview\nOne or two sentences on the company and its market position.\n"
         "## Revenue & Growth\nThe trajectory and recent growth rate, accelerating or "
         "decelerating, citing the metrics.\n"
         "## Profitability\nMargins, profitability and the EPS trend.\n"
         "## Key Catalysts\nTwo to four near-term catalysts.\n"
         "## Key Risks\nTwo or three specific risks.\n"
         "## Options & Volatility Context\nTypical implied-volatility behaviour, moves around "
         "earnings, and features relevant to selling premium.\n\n"
         "Keep the whole brief under 450 words, without filler or disclaimers.";
}

// Both blocks are optional; with neither, the message is just its first sentence. Each comes with
// its own lead-in, so the model can tell market data from the trader's holdings.
std::string brief_user_message(const std::string& symbol, const std::string& live_block,
                               const std::string& snippet) {
  std::string out = "Generate a fundamentals brief for **" + symbol + "**.";
  if (!live_block.empty()) out += "\n\nHere is live financial data to reference:\n\n" + live_block;
  if (!snippet.empty()) out += "\nCurrent portfolio exposure:\n\n" + snippet;
  return out;
}

}  // namespace tamsel::api
