/*
 * Builds an account's Markdown report from three analyses and records the run in the agent log.
 * run_desk_briefing runs zilo, quor and mirel, has synthesize draw the headline figures from them,
 * and passes everything to generate_desk_brief, which looks up the label, renders the text and
 * writes it. Rendering goes through small block functions that append lines to one shared list, so
 * the order of the calls in render_desk_brief is the order of the report. Zilo's result is loose
 * JSON, read through helpers that replace a missing or mistyped field with a default, while the
 * other two results are typed structs.
 */
#include "sidecar/Team/orvell.h"

#include "common/clock.h"
#include "common/json_instances.h"
#include "common/pyfmt.h"
#include "sidecar/Team/db.h"
#include "sidecar/Team/lifecycle.h"
#include "sidecar/Team/reports_folder.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cctype>
#include <functional>
#include <map>

namespace tamsel::orvell {

using nlohmann::ordered_json;

namespace {

const char* const kAgent = "Orvell";
// UTF-8 bytes of the dash that stands for a missing value in table cells and also separates the
// parts of headings.
const char* const kDash = "\xE2\x80\x94";
// How a reader of the brief fills the put-screen list (in the desk's window, or from a
// terminal: the brief cannot tell where it is read) and refreshes the brief.
const char* const kPutScreenCommand =
    "**Radar \xE2\x86\x92 Run Scan** in the desk (or `orvell-api --mode brask` in a terminal)";
const char* const kRefreshCommand = "`orvell-api --mode brief --brief`";

using Lines = std::vector<std::string>;

// ---- Reading the Zilo summary ---------------------------------------------------------------

int count_of(const ordered_json& zilo, const char* key) {
  // A missing key and a value of another type both count as 0, so the callers need no checks of
  // their own. A fractional number is cut to its whole part.
  auto it = zilo.find(key);
  return it != zilo.end() && it->is_number() ? it->get<int>() : 0;
}

// Returns a reference into zilo, not a copy, so the result may be used only while zilo lives and
// is left unchanged. The fallback is static because a reference to a local array would dangle
// after the return.
const ordered_json& list_of(const ordered_json& zilo, const char* key) {
  static const ordered_json empty = ordered_json::array();
  auto it = zilo.find(key);
  return it != zilo.end() && it->is_array() ? *it : empty;
}

// Keeps "no number" apart from 0, which lets each caller decide between a dash and a default.
std::optional<double> num(const ordered_json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// The fallback covers a missing or non-string field only; an empty string in the JSON comes back
// empty, which is why many callers add or_dash.
std::string str(const ordered_json& entry, const char* key, const std::string& fallback = "") {
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// ---- Cell forms -----------------------------------------------------------------------------

std::string or_dash(const std::string& text) { return text.empty() ? kDash : text; }

std::string type_word(const ordered_json& entry) {
  std::string t = str(entry, "option_type");
  if (t == "P") return "Put";
  if (t == "C") return "Call";
  return kDash;
}

std::string cents(double v) { return fmt::format("${:.2f}", v); }

std::string cents_or_dash(std::optional<double> v) { return v ? cents(*v) : kDash; }

// Returns the bare number without a unit. Callers append "%" or " DTE" themselves, and those that
// must not print a dash followed by a unit test the value first.
std::string whole(std::optional<double> v) {
  return v ? fmt::format("{:.0f}", *v) : std::string(kDash);
}

// $1,234.56 / $-50.00. (fmt rather than "$" + text: GCC 12 warns falsely on the latter.)
std::string money(double v) { return fmt::format("${}", lifecycle::dollars(v)); }
// $+1,234.56 / $-50.00: the sign after the dollar sign.
std::string signed_money(double v) { return fmt::format("${}", lifecycle::dollars(v, true)); }
// +$1,234.56 / $-1,234.56.
std::string underlying_pnl(double v) {
  // A negative amount brings its own minus from lifecycle::dollars, so only the plus is added
  // here. Zero takes the plus as well.
  return fmt::format("{}${}", v >= 0 ? "+" : "", lifecycle::dollars(v));
}

// Only a count of exactly 1 stays singular: "1 position", but "0 positions" and "2 positions". The
// word must form its plural with a plain "s".
std::string plural(int n, const char* word) {
  return fmt::format("{} {}{}", n, word, n == 1 ? "" : "s");
}

// Python's str.title() over ASCII letters: a letter after a letter is lower-cased, any other
// letter upper-cased; other bytes (the warning sign, the dash) are left alone.
std::string title_case(const std::string& text) {
  std::string out = text;
  bool after_letter = false;
  for (char& c : out) {
    // The explicit ASCII ranges keep the bytes of multi-byte UTF-8 characters out of the case
    // change, whatever the locale.
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (letter) {
      c = after_letter ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
                       : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // Any non-letter restarts a word, so "ROLL-UP now" becomes "Roll-Up Now".
    after_letter = letter;
  }
  return out;
}

// Sort key for the position table, most urgent first. The text must equal one of the zilo
// constants exactly; anything else, including a missing action, gets 9 and sorts after plain
// holds.
int action_rank(const std::string& action) {
  if (action == zilo::FLOOR_BREACH) return 0;
  if (action == zilo::CLOSE) return 1;
  if (action == zilo::EVALUATE_ROLL) return 2;
  if (action == zilo::HOLD_MONITOR) return 3;
  if (action == zilo::HOLD) return 4;
  return 9;
}

// Uses the same constants as action_rank, so a new action needs an entry in both. HOLD and unknown
// actions share the final white mark.
const char* action_mark(const std::string& action) {
  if (action == zilo::FLOOR_BREACH) return "\xF0\x9F\x9A\xA8";   // 🚨
  if (action == zilo::CLOSE) return "\xF0\x9F\x9F\xA2";          // 🟢
  if (action == zilo::EVALUATE_ROLL) return "\xF0\x9F\x94\x84";  // 🔄
  if (action == zilo::HOLD_MONITOR) return "\xF0\x9F\x9F\xA1";   // 🟡
  return "\xE2\x9A\xAA";                                          // ⚪
}

// An unset selection means that every optional section is printed. A selection that is set but
// empty turns them all off, so the two must not be confused.
bool wants(const Sections& sections, const char* name) {
  return !sections || sections->count(name) > 0;
}

// Each string is one line without its newline, since the lines are joined at the end. An empty
// string gives the blank line that Markdown needs to close a table or a paragraph.
void add(Lines& out, std::initializer_list<std::string> lines) {
  out.insert(out.end(), lines.begin(), lines.end());
}

// ---- Blocks of the brief --------------------------------------------------------------------

void position_table(Lines& out, const ordered_json& entries) {
  // The cells pushed below must match these six columns in number and order. The caller adds the
  // heading before the table and the blank line after it.
  add(out, {"| Underlying | Type | Strike | Expiration | DTE | % Captured |",
            "|---|---|---|---|---|---|"});
  for (const auto& e : entries) {
    auto captured = num(e, "pct_captured");
    // The percent sign is added only to a real value: 63 prints as "63%", while a missing one
    // prints as the dash alone.
    out.push_back(fmt::format("| **{}** | {} | {} | {} | {} | {} |",
                              or_dash(str(e, "underlying")), type_word(e),
                              cents_or_dash(num(e, "strike")), or_dash(str(e, "expiration")),
                              whole(num(e, "dte")), captured ? whole(captured) + "%" : kDash));
  }
}

void header(Lines& out, const std::string& account, const std::string& label,
            const std::string& today) {
  add(out, {"# Portfolio Report",
            fmt::format("**Account:** {} ({}) | **Date:** {}", label, account, today), ""});
}

// Prints the blocks in a fixed order, each under its own condition. Floor breaches and cost basis
// flags come from zilo's lists with a row for each entry; the other alerts are single headings
// built from mirel's figures.
void alerts(Lines& out, const ordered_json& zilo, const mirel::MirelSummary& m) {
  const auto& floors = list_of(zilo, "floor_list");
  const auto& flags = list_of(zilo, "cb_flags_list");
  add(out, {"## \xF0\x9F\x9A\xA8 Alerts", ""});
  // This test has to cover the condition of each block below. A new alert left out of it would be
  // cut off by the early return whenever it was the only one.
  bool any = !floors.empty() || !flags.empty() || m.expiring_soon > 0 || m.earnings_flags > 0 ||
             m.util_pct > 60;
  if (!any) {
    add(out, {"_No alerts. All positions within parameters._", ""});
    return;
  }
  if (!floors.empty()) {
    add(out, {fmt::format("### Floor Breach {} Close Immediately", kDash), ""});
    position_table(out, floors);
    out.push_back("");
  }
  if (!flags.empty()) {
    add(out, {fmt::format("### Cost Basis Flag {} Strike Below Effective Cost Basis", kDash), "",
              "| Underlying | Strike | Eff. Cost Basis | Gap |", "|---|---|---|---|"});
    // A missing number prints as $0.00 in this table, not as a dash, because cents takes a plain
    // double.
    for (const auto& f : flags) {
      out.push_back(fmt::format("| **{}** | {} | {} | {} |", str(f, "underlying"),
                                cents(num(f, "cc_strike").value_or(0)),
                                cents(num(f, "effective_cb").value_or(0)),
                                cents(num(f, "gap").value_or(0))));
    }
    add(out, {"", "_Assignment at these strikes locks in a loss. Close or roll above cost basis._",
              ""});
  }
  if (m.earnings_flags > 0) {
    add(out, {fmt::format("### Earnings Risk {} {} Position(s) Report Within 7 Days", kDash,
                          m.earnings_flags),
              "", "_Consider closing or reducing size before earnings._", ""});
  }
  if (m.expiring_soon > 0) {
    add(out, {fmt::format("### Expiring Soon {} {} Position(s) Expire Within 7 Days", kDash,
                          m.expiring_soon),
              "", fmt::format("_Review each {} close, roll, or let expire._", kDash), ""});
  }
  // The limit is strict: exactly 60 raises no alert, while 60.04 does and prints as "60.0%".
  // synthesize applies the same limit for alert_count, so the two have to change together.
  if (m.util_pct > 60) {
    add(out, {fmt::format("### Capital Concentration {} {:.1f}% of NLV Committed", kDash,
                          m.util_pct),
              "",
              "_CSP notional obligation exceeds 60% of NLV. Avoid adding new puts until this "
              "clears._",
              ""});
  }
}

// Covers the close, roll and monitor lists; floor breaches get their table in alerts. Each group
// appears only when it has entries, and the placeholder line stands in when all three are empty.
void recommended_actions(Lines& out, const ordered_json& zilo) {
  const auto& closes = list_of(zilo, "close_list");
  const auto& rolls = list_of(zilo, "roll_list");
  const auto& monitors = list_of(zilo, "hold_monitor_list");
  add(out, {"---", "", "## \xF0\x9F\x93\x8B Recommended Actions", ""});
  if (closes.empty() && rolls.empty() && monitors.empty()) {
    add(out, {"_No actions required at this time._", ""});
    return;
  }
  if (!closes.empty()) {
    add(out, {fmt::format("### \xF0\x9F\x9F\xA2 Close {} Premium Target Reached", kDash), ""});
    position_table(out, closes);
    out.push_back("");
  }
  if (!rolls.empty()) {
    add(out, {fmt::format("### \xF0\x9F\x94\x84 Evaluate Roll {} DTE Running Short", kDash), ""});
    position_table(out, rolls);
    // The literal is split before "45" because a hex escape takes in every hex digit that follows
    // it. Joined up, "\x9345" would be read as one oversized escape instead of a dash followed by
    // 45.
    add(out, {"",
              "_Pull the option chain for each. Look for 30\xE2\x80\x93" "45 DTE roll with "
              "\xE2\x89\xA5 $0.30 net credit._",
              ""});
  }
  if (!monitors.empty()) {
    add(out, {"### \xF0\x9F\x9F\xA1 Hold & Monitor", ""});
    position_table(out, monitors);
    out.push_back("");
  }
}

void position_summary(Lines& out, const ordered_json& zilo) {
  add(out, {"---", "", "## Position Summary", "", "| Category | Count |", "|---|---|"});
  // Pairs of printed label and zilo key. The table's row order is the order here.
  const std::pair<const char*, const char*> rows[] = {
      {"Short options", "short_options"},
      {"\xF0\x9F\x9A\xA8 Floor breach", "floor_breaches"},
      {"\xF0\x9F\x9F\xA2 Close", "close_recs"},
      {"\xF0\x9F\x94\x84 Evaluate roll", "roll_recs"},
      {"\xF0\x9F\x9F\xA1 Hold \xE2\x80\x94 monitor", "hold_monitor"},
      {"\xE2\x9A\xAA Hold", "hold_recs"},
      {"Equity positions", "equity_positions"},
      {"Long options", "long_options"},
  };
  // Every row is printed even when its count is 0, and a key that zilo does not supply shows as 0
  // too.
  for (const auto& [name, key] : rows) {
    out.push_back(fmt::format("| {} | {} |", name, count_of(zilo, key)));
  }
  out.push_back("");
}

// Prints quor's amounts as received and adds nothing up. The closing notes explain in words how
// Combined is formed and that fees are left out, so they must be kept in step with the calculation
// behind q.
void pnl_summary(Lines& out, const quor::QuorSummary& q) {
  add(out,
      {"## P&L Summary", "", "| | Amount |", "|---|---|",
       fmt::format("| Option premium net (STO credits \xE2\x88\x92 BTC debits) | {} |",
                   signed_money(q.option_net)),
       fmt::format("| Equity cash flow (share sales \xE2\x88\x92 share purchases) | {} |",
                   signed_money(q.equity_net)),
       fmt::format("| Net cash flow {} all trades, before fees | {} |", kDash,
                   signed_money(q.net_cash_flow)),
       fmt::format("| Opening cash of open positions (taken back) | {} |",
                   signed_money(q.open_cash)),
       fmt::format("| Unrealized (open positions) | {} |", signed_money(q.total_unrealized)),
       fmt::format("| Combined | {} |", signed_money(q.combined_pnl)), "",
       fmt::format("_Equity cash flow is negative when assigned shares are still held {} the cost "
                   "is real but the shares are an asset, not a loss._",
                   kDash),
       "",
       fmt::format("_Combined = net cash flow + the opening cash of the open positions (which "
                   "Unrealized measures from) + Unrealized. The cash flows are before "
                   "commissions and fees ({} over all trades)._",
                   money(q.fees)),
       ""});
}

// util_pct is already on a 0-100 scale, the same one the limit of 60 in alerts uses, so it is
// printed without multiplying.
void portfolio_health(Lines& out, const mirel::MirelSummary& m) {
  add(out, {"## Portfolio Health", "", "| Metric | Value |", "|---|---|",
            fmt::format("| Net Liquidity | {} |", money(m.nlv)),
            fmt::format("| Buying power | {} |", money(m.buying_power)),
            fmt::format("| CSP notional obligation | {} |", money(m.csp_notional)),
            fmt::format("| Capital utilization | {:.1f}% |", m.util_pct),
            fmt::format("| Underlyings in book | {} |", m.underlyings),
            fmt::format("| Earnings flags (7 days) | {} |", m.earnings_flags),
            fmt::format("| Expiring within 7 days | {} |", m.expiring_soon), ""});
}

void notes(Lines& out, const Synthesis& s) {
  // Returning before the rule and heading are added keeps an empty "Notes" block out of the
  // report.
  if (s.confidence_notes.empty()) return;
  add(out, {"---", "", "**Notes:**"});
  for (const auto& note : s.confidence_notes) out.push_back("- " + note);
  out.push_back("");
}

// Distinguishes four states: never scanned, scanned with no active picks, a best score of at least
// 7, and a best score below that or absent. The first two tell the reader which command to run.
void brask_section(Lines& out, const BraskStatus& b) {
  add(out, {"---", "", fmt::format("## Put Screen {} Watchlist Status", kDash), ""});
  // An unset last_run_at means that no scan was found in the log. In that case the watchlist count
  // and score are not shown, even if b carries them.
  if (b.last_run_at) {
    std::string best = b.best_score ? pyfmt::float_repr(*b.best_score) : kDash;
    add(out, {fmt::format("**Last scan:** {}  |  **Active picks:** {}  |  **Best score:** {}",
                          *b.last_run_at, b.active_count, best),
              ""});
    // The empty list is tested before the score, because without active picks there is no best
    // score and the reader needs the hint to run a scan instead.
    if (b.active_count == 0) {
      out.push_back(fmt::format("> _The put-screen watchlist is empty {} run {} to fill it._",
                                kDash, kPutScreenCommand));
    } else if (b.best_score && *b.best_score >= 7) {
      // The comparison uses the score after _get_brask_status has rounded it to one decimal, so a
      // stored 6.96 arrives as 7.0 and counts as live.
      out.push_back("> Step 3 opportunity cost checks are live.");
    } else {
      out.push_back(fmt::format("> No watchlist entry scores \xE2\x89\xA5 7 {} Step 3 opportunity "
                                "cost adjustments inactive.",
                                kDash));
    }
  } else {
    out.push_back(fmt::format("> _The put screen has not run yet {} run {} to score candidates._",
                              kDash, kPutScreenCommand));
  }
  out.push_back("");
}

void sector_section(Lines& out, const ordered_json& zilo, const mirel::MirelSummary& m) {
  // A copy, because it may be filled from zilo and is sorted below, while m is const.
  std::vector<std::pair<std::string, int>> distribution = m.sector_distribution;
  // Mirel's data comes first and zilo's is the fallback. The distribution, the overweight list and
  // the missing list each make this choice on their own, so one section can mix both sources.
  if (distribution.empty()) {
    auto it = zilo.find("sector_distribution");
    if (it != zilo.end() && it->is_object()) {
      for (const auto& [sector, n] : it->items()) {
        // A sector whose count is not a number keeps its row with 0 and adds nothing to the total.
        distribution.emplace_back(sector, n.is_number() ? n.get<int>() : 0);
      }
    }
  }
  if (distribution.empty()) return;
  // Reads a zilo list as sector names and skips entries that are not strings.
  auto names = [&](const char* key) {
    std::vector<std::string> out_names;
    for (const auto& v : list_of(zilo, key)) {
      if (v.is_string()) out_names.push_back(v.get<std::string>());
    }
    return out_names;
  };
  std::vector<std::string> overweight =
      !m.overweight_sectors.empty() ? m.overweight_sectors : names("overweight_sectors");
  std::vector<std::string> missing =
      !m.missing_sectors.empty() ? m.missing_sectors : names("missing_sectors");
  // Largest sector first. The stable sort leaves sectors with equal counts in the order in which
  // they came.
  std::stable_sort(distribution.begin(), distribution.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  int total = 0;
  for (const auto& [sector, n] : distribution) total += n;
  add(out, {"---", "", "## Sector Distribution", "", "| Sector | Underlyings | % | Status |",
            "|---|---|---|---|"});
  for (const auto& [sector, n] : distribution) {
    // Starting with 100.0 makes the division floating-point. Counts of 3, 2 and 1 give a total of
    // 6 and shares of 50.0, 33.3 and 16.7. The test on total avoids dividing by zero when all
    // counts are 0.
    double share = total > 0 ? pyfmt::round_half_even(100.0 * n / total, 1) : 0.0;
    // The mark depends on the sector's name being in the overweight list, not on the share
    // computed above, so the names must match exactly.
    bool heavy = std::find(overweight.begin(), overweight.end(), sector) != overweight.end();
    out.push_back(fmt::format("| {} | {} | {:.1f}% | {} |", sector, n, share,
                              heavy ? "\xE2\x9A\xA0\xEF\xB8\x8F Overweight" : ""));
  }
  auto joined = [](const std::vector<std::string>& list) {
    std::string s;
    // The separator goes before every item but the first: "Energy" and "Utilities" become "Energy,
    // Utilities". The parentheses are needed, since + binds tighter than the conditional operator.
    for (const auto& item : list) s += (s.empty() ? "" : ", ") + item;
    return s;
  };
  if (!overweight.empty()) {
    add(out, {"", fmt::format("> **Overweight (>30%):** {} {} close threshold reduced by 5% for "
                              "these positions.",
                              joined(overweight), kDash)});
  }
  if (!missing.empty()) {
    add(out, {"", fmt::format("> **No exposure:** {} {} consider for next entry to improve "
                              "diversification.",
                              joined(missing), kDash)});
  }
  out.push_back("");
}

void all_positions(Lines& out, const ordered_json& zilo) {
  const auto& shorts = list_of(zilo, "all_short_options");
  const auto& equity = list_of(zilo, "equity_positions_list");
  // Either table may be missing on its own; only when both lists are empty does the heading go
  // too.
  if (shorts.empty() && equity.empty()) return;
  add(out, {"---", "", "## All Positions", ""});
  if (!shorts.empty()) {
    // Sorts pointers so that the JSON entries are neither copied nor moved. They point into zilo,
    // which stays unchanged for the whole call.
    std::vector<const ordered_json*> order;
    for (const auto& e : shorts) order.push_back(&e);
    // Orders by urgency and then by underlying. Two options on the same underlying with the same
    // action keep zilo's order, because the sort is stable.
    std::stable_sort(order.begin(), order.end(), [](const ordered_json* a, const ordered_json* b) {
      int ra = action_rank(str(*a, "action")), rb = action_rank(str(*b, "action"));
      if (ra != rb) return ra < rb;
      return str(*a, "underlying") < str(*b, "underlying");
    });
    add(out, {"| Action | Underlying | Company | Sector | Type | Strike | Expiration | DTE | % Cap "
              "| TES |",
              "|---|---|---|---|---|---|---|---|---|---|"});
    for (const ordered_json* e : order) {
      std::string action = str(*e, "action");
      std::string sector = str(*e, "sector", "Unknown");
      auto overweight = e->find("sector_overweight");
      // The type is checked before get<bool>, which throws on a value that is not a boolean. The
      // order of the three tests matters.
      if (overweight != e->end() && overweight->is_boolean() && overweight->get<bool>()) {
        sector += " \xE2\x9A\xA0\xEF\xB8\x8F";
      }
      auto tes = num(*e, "tes");
      // The percent sign is fixed in the format, so a missing pct_captured is shown as "0%" here,
      // where position_table shows a dash. A missing tes still gets the dash.
      out.push_back(fmt::format(
          "| {} {} | **{}** | {} | {} | {} | {} | {} | {} | {}% | {} |", action_mark(action),
          title_case(action), str(*e, "underlying"), or_dash(str(*e, "company_name")), sector,
          type_word(*e), cents_or_dash(num(*e, "strike")), or_dash(str(*e, "expiration")),
          whole(num(*e, "dte")), whole(num(*e, "pct_captured").value_or(0)),
          tes ? fmt::format("{:.2f}", *tes) : std::string(kDash)));
    }
    out.push_back("");
  }
  if (!equity.empty()) {
    add(out, {"### Equity Positions", "", "| Underlying | Quantity | Open Price | Current Price |",
              "|---|---|---|---|"});
    for (const auto& e : equity) {
      // Quantity is tested before it is dereferenced, so an entry without a numeric quantity shows
      // a dash.
      out.push_back(fmt::format("| **{}** | {} | {} | {} |", str(e, "underlying"),
                                num(e, "quantity") ? pyfmt::count_text(*num(e, "quantity")) : std::string(kDash),
                                cents_or_dash(num(e, "open_price")),
                                cents_or_dash(num(e, "current_price"))));
    }
    out.push_back("");
  }
}

void pnl_by_underlying(Lines& out, const quor::QuorSummary& q) {
  if (q.pnl_by_underlying.empty()) return;
  // Copied because q is const and the rows are reordered below.
  auto rows = q.pnl_by_underlying;
  // Sorts by size regardless of sign, so that large losses stand beside large gains: -900 comes
  // before 400, and 400 before -50.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return std::fabs(a.second) > std::fabs(b.second);
  });
  add(out, {"---", "", "## P&L by Underlying", "", "| Underlying | Net P&L (all trades) |",
            "|---|---|"});
  for (const auto& [symbol, value] : rows) {
    out.push_back(fmt::format("| **{}** | {} |", symbol, underlying_pnl(value)));
  }
  out.push_back("");
}

// Counterpart of type_word for mirel's typed entries. An empty optional compares unequal to any
// text, so it falls through to the dash without a separate test.
std::string option_type_word(const std::optional<std::string>& t) {
  if (t == "P") return "Put";
  if (t == "C") return "Call";
  return kDash;
}

void expiring_list(Lines& out, const mirel::MirelSummary& m) {
  // The whole section, heading included, is left out when the list is empty. This depends on the
  // list itself, while the matching alert near the top depends on the expiring_soon count.
  if (m.expiring_list.empty()) return;
  int n = static_cast<int>(m.expiring_list.size());
  add(out, {"---", "",
            fmt::format("## \xE2\x8F\xB0 Expiring Within 7 Days ({})", plural(n, "position")), "",
            "| Underlying | Type | DTE | Expiration |", "|---|---|---|---|"});
  for (const auto& o : m.expiring_list) {
    out.push_back(fmt::format("| **{}** | {} | {} | {} |", o.underlying,
                              option_type_word(o.option_type), o.dte, o.expiration));
  }
  add(out, {"", fmt::format("_Review each {} close, roll, or let expire per the exit formula._",
                            kDash),
            ""});
}

void earnings_list(Lines& out, const mirel::MirelSummary& m) {
  if (m.earnings_list.empty()) return;
  int n = static_cast<int>(m.earnings_list.size());
  add(out, {"---", "", fmt::format("## \xF0\x9F\x93\x85 Earnings Risk ({})", plural(n, "position")),
            "", "| Symbol | Earnings Date | Days Away | Time | Confirmed |",
            "|---|---|---|---|---|"});
  for (const auto& e : m.earnings_list) {
    // Only these two codes are printed. Any other text, including an empty one, is shown as a
    // dash.
    bool known = e.time_of_day == "BMO" || e.time_of_day == "AMC";
    out.push_back(fmt::format("| **{}** | {} | {}d | {} | {} |", e.symbol, e.earnings_date,
                              e.days_away, known ? e.time_of_day : kDash,
                              e.confirmed ? "Yes" : "Unconfirmed"));
  }
  add(out, {"", "_Consider closing or reducing size before earnings._", ""});
}

// Writes the rows shared by the tables of the exit summary. The first five columns are the same
// for each, and the callback supplies the sixth, so a change of columns here must be matched by
// the head and rule lines in signal_summary.
void signal_rows(Lines& out, const ordered_json& entries,
                 const std::function<std::string(const ordered_json&)>& note) {
  for (const auto& e : entries) {
    out.push_back(fmt::format("| **{}** | {} | {} | {} | {} | {} |", str(e, "underlying"),
                              type_word(e), cents_or_dash(num(e, "strike")),
                              or_dash(str(e, "expiration")), whole(num(e, "dte")), note(e)));
  }
}

// Groups zilo's flagged positions by what to do with them: close, roll or accept assignment.
// Entries on the monitor list are not counted here; they appear under the recommended actions.
void signal_summary(Lines& out, const ordered_json& zilo) {
  const auto& floors = list_of(zilo, "floor_list");
  const auto& closes = list_of(zilo, "close_list");
  const auto& rolls = list_of(zilo, "roll_list");
  const auto& assigns = list_of(zilo, "accept_assign_list");
  add(out, {"---", "", "## Exit Signal Summary", ""});
  // The sizes are simply added, so an entry present in two of the lists would count twice.
  int flagged = static_cast<int>(floors.size() + closes.size() + rolls.size() + assigns.size());
  if (flagged == 0) {
    add(out, {"_No positions flagged for action. All signals are HOLD or LET EXPIRE._", ""});
    return;
  }
  add(out, {fmt::format("_{} flagged for action._", plural(flagged, "position")), ""});
  const char* head = "| Underlying | Type | Strike | Expiry | DTE | Note |";
  const char* rule = "|---|---|---|---|---|---|";
  auto captured = [](const ordered_json& e) { return num(e, "pct_captured"); };
  if (!floors.empty() || !closes.empty()) {
    // Floor breaches and premium targets both mean closing, so they share one table and one count.
    // The breaches are written first, and the note column tells the two apart.
    add(out, {fmt::format("### CLOSE ({})", floors.size() + closes.size()), head, rule});
    signal_rows(out, floors, [&](const ordered_json& e) {
      // Turns the captured share into what remains: 30 captured gives "70% remaining", and a loss
      // of -120 gives "220% remaining". A missing value is taken as 0 captured and so gives 100.
      return fmt::format("\xE2\x9A\xA0 Floor breach {} {}% remaining", kDash,
                         whole(100 - captured(e).value_or(0)));
    });
    signal_rows(out, closes, [&](const ordered_json& e) {
      auto c = captured(e);
      return c ? whole(c) + "% captured" : std::string(kDash);
    });
    out.push_back("");
  }
  if (!rolls.empty()) {
    add(out, {fmt::format("### ROLL ({})", rolls.size()), head, rule});
    // With 42 captured and 18 days left the note reads "42% captured, 18 DTE"; without a captured
    // value it is just "18 DTE".
    signal_rows(out, rolls, [&](const ordered_json& e) {
      auto c = captured(e);
      std::string dte = whole(num(e, "dte"));
      return c ? fmt::format("{}% captured, {} DTE", whole(c), dte) : dte + " DTE";
    });
    out.push_back("");
  }
  if (!assigns.empty()) {
    add(out, {fmt::format("### ACCEPT ASSIGNMENT ({})", assigns.size()), head, rule});
    // The entry is ignored because the note is the same for each row of this table.
    signal_rows(out, assigns, [](const ordered_json&) {
      return fmt::format("ITM {} pending assignment", kDash);
    });
    out.push_back("");
  }
}

// The last block of the report, hence no blank line after it. The joined text therefore ends with
// this line and has no trailing newline.
void footer(Lines& out, const std::string& today) {
  add(out, {"---", "",
            fmt::format("_Generated {} \xC2\xB7 {} to refresh_", today, kRefreshCommand)});
}

// Falls back to the account number when there is no row, or the label is null or empty. Opening
// the connection is inside the try as well, so a database error here does not stop the report.
std::string account_label(const std::string& account_number) {
  try {
    auto conn = db::get_connection();
    auto label = conn.scalar("SELECT label FROM accounts WHERE account_number = ?",
                             {account_number});
    if (label && !label->is_null() && !label->as_text().empty()) return label->as_text();
  } catch (const std::exception&) {
    // An unreadable label leaves the number, in the brief and in its file name.
  }
  return account_number;
}

// The headline figures in a fixed key order, stored with the completion event. The path of the
// brief is not among them.
ordered_json result_json(const BriefingResult& r) {
  return {{"account_number", r.account_number}, {"nlv", r.nlv},
          {"buying_power", r.buying_power},     {"net_option_pnl", r.net_option_pnl},
          {"combined_pnl", r.combined_pnl},     {"alert_count", r.alert_count},
          {"action_count", r.action_count}};
}

}  // namespace

// Condenses the three results into the figures that the log and the caller see. It does no I/O,
// and the money fields are copied over unchanged.
Synthesis synthesize(const ordered_json& zilo, const quor::QuorSummary& q,
                     const mirel::MirelSummary& m) {
  Synthesis s;
  // Each comparison adds 0 or 1, so this counts kinds of alert, not positions: three floor
  // breaches and two options about to expire make 2. The highest possible value is 5.
  s.alert_count = (count_of(zilo, "floor_breaches") > 0) + (count_of(zilo, "cost_basis_flags") > 0) +
                  (m.expiring_soon > 0) + (m.earnings_flags > 0) + (m.util_pct > 60);
  // Counts kinds in the same way, from 0 to 3.
  s.action_count = (count_of(zilo, "close_recs") > 0) + (count_of(zilo, "roll_recs") > 0) +
                   (count_of(zilo, "hold_monitor") > 0);
  // The note needs a loss of more than 5,000; exactly -5000 adds none.
  if (q.equity_unrealized < -5000) {
    s.confidence_notes.push_back(fmt::format(
        "Equity unrealized loss is ${}. Covered calls are reducing cost basis {} track "
        "effective_cost_basis per cycle in Quor reports.",
        lifecycle::dollars(q.equity_unrealized), kDash));
  }
  s.combined_pnl = q.combined_pnl;
  s.net_option_pnl = q.net_option_pnl;
  s.nlv = m.nlv;
  s.buying_power = m.buying_power;
  return s;
}

// Gathers the state of the put screen from two independent queries. Errors are not caught here, so
// unlike a failed label lookup, a failed query ends the report.
BraskStatus _get_brask_status() {
  BraskStatus b;
  auto conn = db::get_connection();
  // Takes the newest scan; the id decides between entries logged at the same time. Without any
  // scan both last_run fields stay unset, which brask_section reads as "not run yet".
  if (auto scan = conn.query_one(
          "SELECT logged_at, summary FROM agent_log WHERE agent = 'Brask' AND event_type = 'scan' "
          "ORDER BY logged_at DESC, id DESC LIMIT 1")) {
    // Sixteen characters keep date, hour and minute: "2025-09-19 14:30:05" becomes "2025-09-19
    // 14:30". A shorter text is kept whole.
    b.last_run_at = (*scan)["logged_at"].text_or("").substr(0, 16);
    b.last_run_summary = (*scan)["summary"].opt_text();
  }
  // An aggregate without GROUP BY yields one row even when nothing matches. The count is then 0
  // and the maximum null, which leaves best_score unset.
  if (auto row = conn.query_one(
          "SELECT count(*) AS n, max(i.brask_score) AS best FROM watchlist_items i "
          "JOIN watchlists w ON w.id = i.watchlist_id WHERE w.owner = 'brask' "
          "AND i.status = 'active'")) {
    b.active_count = static_cast<int>((*row)["n"].int_or(0));
    if (auto best = (*row)["best"].opt_double()) b.best_score = pyfmt::round_half_even(*best, 1);
  }
  return b;
}

// Date, label and screen status arrive as arguments and are not looked up here. Five blocks depend
// on the requested sections, and their names must match the strings below exactly, since an
// unknown name is ignored without an error. The other blocks are called regardless, though some
// add nothing when their data is empty.
std::string render_desk_brief(const std::string& account_number, const std::string& label,
                              const std::string& today, const Synthesis& synthesis,
                              const ordered_json& zilo, const quor::QuorSummary& quor,
                              const mirel::MirelSummary& mirel, const BraskStatus& brask,
                              const Sections& sections) {
  Lines out;
  header(out, account_number, label, today);
  alerts(out, zilo, mirel);
  recommended_actions(out, zilo);
  position_summary(out, zilo);
  pnl_summary(out, quor);
  portfolio_health(out, mirel);
  notes(out, synthesis);
  if (wants(sections, "brask_status")) brask_section(out, brask);
  if (wants(sections, "sector_distribution")) sector_section(out, zilo, mirel);
  if (wants(sections, "all_positions")) all_positions(out, zilo);
  if (wants(sections, "pnl_by_underlying")) pnl_by_underlying(out, quor);
  expiring_list(out, mirel);
  earnings_list(out, mirel);
  if (wants(sections, "signal_summary")) signal_summary(out, zilo);
  footer(out, today);
  std::string text;
  for (std::size_t i = 0; i < out.size(); ++i) {
    // The newline goes between lines only, never before the first or after the last.
    if (i) text += '\n';
    text += out[i];
  }
  return text;
}

// Makes a label usable as part of a file name by replacing single bytes, so the length in bytes
// stays the same. An empty label gives an empty result.
std::string label_slug(const std::string& label) {
  std::string out;
  for (char c : label) {
    // Where char is signed, bytes of non-ASCII letters are negative and would pass the test for
    // control characters. As unsigned values they are 0x80 or more and are kept.
    auto u = static_cast<unsigned char>(c);
    // A dot right after a kept dot is replaced, so the result has no two dots in a row: "a..b"
    // becomes "a._b" and "..." becomes "._.".
    bool unsafe = c == ' ' || c == '/' || c == '\\' || u < 0x20 || u == 0x7f ||
                  (c == '.' && !out.empty() && out.back() == '.');
    out += unsafe ? '_' : c;
  }
  return out;
}

std::filesystem::path generate_desk_brief(const std::string& account_number,
                                          const Synthesis& synthesis, const ordered_json& zilo,
                                          const quor::QuorSummary& quor,
                                          const mirel::MirelSummary& mirel,
                                          const Sections& sections) {
  std::string label = account_label(account_number);
  // Read once and used for both the text and the file name, so the two agree even if midnight
  // passes in between.
  std::string today = clock::today_local_iso();
  // The queries are skipped when the section is not wanted. The empty status passed on instead is
  // not read in that case.
  BraskStatus brask = wants(sections, "brask_status") ? _get_brask_status() : BraskStatus{};
  std::string text = render_desk_brief(account_number, label, today, synthesis, zilo, quor,
                                       mirel, brask, sections);
  // A label "Main Roth" on 2025-09-19 gives "Portfolio_Report_Main_Roth_2025-09-19.md". Another
  // run for the same label on the same day produces the same name.
  std::string name = "Portfolio_Report_" + label_slug(label) + "_" + today + ".md";
  auto path = reports_folder::write_report(name, text);
  // Logged after the write, so the event is not recorded if writing throws.
  db::log_agent_event(kAgent, "analysis", "Desk brief written: " + name);
  return path;
}

// The entry point for a full run. Exceptions from the analyses or the writing pass through to the
// caller, so a start event without a matching completion event points to a run that broke off.
BriefingResult run_desk_briefing(const std::string& account_number, const Sections& sections,
                                 const zilo::Thresholds& thresholds) {
  db::log_agent_event(kAgent, "analysis",
                      fmt::format("Desk briefing started {} account {}", kDash, account_number));
  // The thresholds affect zilo alone; quor and mirel take only the account number.
  ordered_json z = zilo::run_zilo(account_number, thresholds);
  quor::QuorSummary q = quor::run_quor(account_number);
  mirel::MirelSummary m = mirel::run_mirel(account_number);
  // Needs all three results, so it comes after the analyses and before the brief, which prints its
  // notes.
  Synthesis s = synthesize(z, q, m);
  BriefingResult r;
  r.brief_path = generate_desk_brief(account_number, s, z, q, m, sections);
  r.account_number = account_number;
  r.nlv = s.nlv;
  r.buying_power = s.buying_power;
  r.net_option_pnl = s.net_option_pnl;
  r.combined_pnl = s.combined_pnl;
  r.alert_count = s.alert_count;
  r.action_count = s.action_count;
  // The message carries a short readable line, and the JSON holds the same figures and a few more
  // for programs to read.
  db::log_agent_event(
      kAgent, "analysis",
      fmt::format("Desk brief complete | NLV: ${} | P&L: ${} | Alerts: {} | Actions: {}",
                  lifecycle::dollars(r.nlv), lifecycle::dollars(r.combined_pnl, true),
                  r.alert_count, r.action_count),
      result_json(r).dump());
  return r;
}

}  // namespace tamsel::orvell
