/*
 * Replays the stored fills of one underlying through a FIFO matcher and writes the result as a
 * Markdown ledger. run drives it: parse_args reads the command line, choose_account settles the
 * account, the fills are loaded over a read-only connection, walk turns them into an AuditWalk and
 * render_report turns that into text. The matcher inside walk carries the open lots from fill to
 * fill, so a row depends on the fills before it and they must arrive in time order. Amounts are
 * rounded when they enter a row, while the running sums stay unrounded.
 */
#include "sidecar/Team/audit.h"

#include "common/clock.h"
#include "common/pyfmt.h"
#include "common/text.h"
#include "sidecar/Team/account_manager.h"
#include "sidecar/Team/db.h"
#include "sidecar/Team/lifecycle.h"
#include "sidecar/Team/option_symbol.h"
#include "sidecar/Team/reports_folder.h"
#include "sidecar/Team/trade_actions.h"
#include "sidecar/Team/fifo.h"

#include <fmt/format.h>

#include <cmath>

namespace tamsel::audit {

namespace fifo = api::fifo;
using pyfmt::round2;

namespace {

const char* const kDash = "\xE2\x80\x94";
const char* const kMinus = "\xE2\x88\x92";
const char* const kTimes = "\xC3\x97";
const char* const kArrow = "\xE2\x86\x92";

// Fees are kept per unit, and cents are too coarse for that: $1.13 over 2 contracts is 0.565 each.
double round4(double v) { return pyfmt::round_half_even(v, 4); }

// Shows the matcher's state at the moment of the call, options first and then shares, so walk has
// to call it after apply. With nothing open the text is the dash rather than a blank.
std::string lots_text(const fifo::FifoMatcher& matcher) {
  std::string out;
  auto add = [&](const std::string& key, const fifo::Lot& lot, const char* unit) {
    out += fmt::format("{}{} {}{}{} @${:.2f}", out.empty() ? "" : ", ", key, kTimes,
                       pyfmt::count_text(lot.quantity), unit, lot.price);
  };
  for (const auto& [key, lots] : matcher.open_option_lots()) {
    for (const auto& lot : lots) add(key, lot, "");
  }
  for (const auto& [key, lots] : matcher.open_share_lots()) {
    for (const auto& lot : lots) add(key, lot, "sh");
  }
  return out.empty() ? kDash : out;
}

std::vector<std::string> open_lot_list(const fifo::FifoMatcher& matcher) {
  std::vector<std::string> out;
  for (const auto& [key, lots] : matcher.open_option_lots()) {
    for (const auto& lot : lots) {
      out.push_back(fmt::format("{} {}{} @${:.2f}", key, kTimes, pyfmt::count_text(lot.quantity),
                                lot.price));
    }
  }
  for (const auto& [key, lots] : matcher.open_share_lots()) {
    for (const auto& lot : lots) {
      out.push_back(fmt::format("{} {}{}sh @${:.2f}", key, kTimes, pyfmt::count_text(lot.quantity),
                                lot.price));
    }
  }
  return out;
}

LedgerEntry entry_of(const fifo::FifoTrade& t, const fifo::FillOutcome& outcome, int seq) {
  LedgerEntry e;
  e.seq = seq;
  e.date = t.date();
  e.action = t.action;
  e.instrument_type = t.instrument_type;
  e.option = t.is_option();
  e.symbol = t.symbol;
  // A fill matched through an adjusted root is listed under its plain root. If no plain root can
  // be derived, the stored symbol stays.
  if (outcome.via_alias) e.symbol = fifo::plain_root_symbol(t.symbol).value_or(t.symbol);
  e.qty = t.quantity;
  e.fill_price = t.fill_price;
  e.multiplier = e.option ? 100 : 1;
  // Taken from the raw price before rounding: 2 contracts at $1.50 give 1.50 x 2 x 100 = $300. The
  // action plays no part here, so gross does not tell a buy from a sale; net_cash below is worked
  // out from the action and the fee as well.
  double gross = t.fill_price * t.quantity * e.multiplier;
  e.gross = round2(gross);
  e.fees = round4(t.fee);
  e.net_cash = round2(ledger::fill_net_cash(
      {t.action, t.is_option(), t.fill_price, t.quantity, t.total_value}, t.fee));
  e.lot_event = std::string(fifo::lot_event_name(outcome.event));
  // One fill can close several lots, each with its own opening price and fee, so the parts are
  // kept separately. realized_this below rounds the matcher's own total instead of adding up these
  // rounded parts.
  for (const auto& m : outcome.matches) {
    e.lot_matches.push_back({m.open_price, round4(m.open_fee_per_unit), m.close_price,
                             round4(m.close_fee_per_unit), m.quantity, round2(m.realized)});
  }
  e.realized_this = round2(outcome.realized);
  return e;
}

// ---- Report ----------------------------------------------------------------------------------

const char* event_label(const std::string& event) {
  // The names come from fifo::lot_event_name through entry_of; a name missing from this list shows
  // as a dash, so a new event needs a line here.
  if (event == "OPEN") return "Opens lot";
  if (event == "CLOSE") return "Closes lot";
  if (event == "EXPIRED") return "Expired worthless";
  if (event == "ASSIGNED") return "Assigned \xE2\x80\x94 full premium kept";
  if (event == "ASSIGNED_IN") return "Equity acquired via assignment";
  if (event == "TRANSFER_IN") return "Transfer / ACAT in";
  if (event == "CLOSE_UNMATCHED") return "\xE2\x9A\xA0\xEF\xB8\x8F  No matching open lot found";
  if (event == "SYMBOL_CHANGE") return "Symbol change";
  return kDash;
}

// Options as "<root> Put|Call $<strike> MM/DD/YY"; anything else as stored.
std::string short_symbol(const std::string& symbol) {
  auto o = ledger::parse_option_symbol(symbol);
  if (!o) return symbol;
  // A whole strike loses its trailing ".0" (50.0 prints as 50), while 52.5 stays as it is.
  std::string strike = pyfmt::float_repr(o->strike);
  if (strike.size() > 2 && strike.compare(strike.size() - 2, 2, ".0") == 0) {
    strike.resize(strike.size() - 2);
  }
  const std::string& d = o->expiration_date;  // YYYY-MM-DD
  return fmt::format("{} {} ${} {}/{}/{}", o->underlying_symbol,
                     o->option_type == 'C' ? "Call" : "Put", strike, d.substr(5, 2),
                     d.substr(8, 2), d.substr(2, 2));
}

// Builds one table row, whose fourteen cells must stay in the order of the header in
// render_report. A zero price, gross, fee, net cash or realized amount shows as a dash, while the
// running total passes `always` and prints +$0.00.
std::string ledger_row(const LedgerEntry& e) {
  std::string matches;
  for (const auto& m : e.lot_matches) {
    matches += fmt::format("{}@${:.2f} {}{} {} {}", matches.empty() ? "" : "; ", m.open_price,
                           kTimes, pyfmt::count_text(m.matched_qty), kArrow, fmt_dollars(m.realized, true));
  }
  return fmt::format(
      "| {} | {} | **{}** | {} | {} | {} | {} | {} | {} | {} | {} | {} | {} | **{}** |", e.seq,
      e.date, e.action, e.option ? "OPT" : "EQ", e.option ? short_symbol(e.symbol) : e.symbol,
      pyfmt::count_text(e.qty), e.fill_price != 0 ? fmt::format("${:.4f}", e.fill_price) : kDash,
      e.gross != 0 ? fmt::format("${}", lifecycle::dollars(e.gross)) : kDash,
      e.fees != 0 ? fmt::format("{}${:.2f}", kMinus, e.fees) : kDash, fmt_dollars(e.net_cash),
      event_label(e.lot_event), matches.empty() ? kDash : matches, fmt_dollars(e.realized_this),
      fmt_dollars(e.running_realized, true));
}

// --underlying, --account, --open; nullopt and a message for anything else.
struct Args {
  std::string underlying;
  std::optional<std::string> account;
  bool with_open = false;
};

// Accepts both "--account X" and "--account=X". A repeated option overwrites the earlier value,
// and on an error the message is already on `err` when nullopt comes back.
std::optional<Args> parse_args(const std::vector<std::string>& args, std::ostream& err) {
  Args a;
  bool have_underlying = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::optional<std::string> value;
    if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    // A value is not allowed here: "--open=yes" fails this test and is then refused as
    // unrecognized.
    if (arg == "--open" && !value) {
      a.with_open = true;
      continue;
    }
    if (arg != "--underlying" && arg != "--account") {
      err << "error: unrecognized argument: " << args[i] << "\n";
      return std::nullopt;
    }
    if (!value) {
      if (i + 1 >= args.size()) {
        err << "error: argument " << arg << ": expected one argument\n";
        return std::nullopt;
      }
      // The increment consumes the value, so the loop does not read it as an option of its own.
      value = args[++i];
    }
    if (arg == "--underlying") {
      a.underlying = text::upper(text::trim(*value));
      have_underlying = true;
    } else {
      a.account = *value;
    }
  }
  if (!have_underlying || a.underlying.empty()) {
    err << "usage: audit --underlying SYMBOL [--account NUMBER_OR_LABEL] [--open]\n"
           "error: the following arguments are required: --underlying\n";
    return std::nullopt;
  }
  return a;
}

struct AccountChoice {
  std::optional<std::string> number;  // nullopt: every account
  std::string label;                  // for the report header
  std::string file_text;              // for the file name
};

AccountChoice choose_account(const std::optional<std::string>& text) {
  auto tracked = account_manager::get_tracked_accounts();
  if (!text) {
    if (tracked.empty()) return {std::nullopt, "All accounts", "all"};
    const auto& first = tracked.front();
    return {first.account_number, fmt::format("{} ({})", first.label, first.account_number),
            first.account_number};
  }
  for (const auto& a : tracked) {
    if (a.account_number == *text || a.label == *text) {
      return {a.account_number, fmt::format("{} ({})", a.label, a.account_number), *text};
    }
  }
  // Text that matches no tracked number or label is taken as an account number itself, so an
  // untracked account can still be audited if its fills are stored.
  return {*text, *text, *text};
}

}  // namespace

std::string fmt_dollars(double amount, bool always) {
  if (amount == 0 && !always) return kDash;
  // The sign is printed separately, hence fabs: -1234.5 becomes a minus sign and $1,234.50. Zero
  // counts as not negative, so with `always` it prints +$0.00.
  return (amount < 0 ? std::string(kMinus) : std::string("+")) + "$" +
         lifecycle::dollars(std::fabs(amount));
}

// Applies each fill once, in the given order, to a fresh matcher, since a fill can only close lots
// opened by fills before it. Empty input gives an empty ledger and zero totals.
AuditWalk walk(const std::vector<fifo::FifoTrade>& fills) {
  AuditWalk w;
  fifo::FifoMatcher matcher(fifo::FifoRules::audit());
  double realized = 0, fees = 0;
  int seq = 0;
  for (const auto& t : fills) {
    fifo::FillOutcome outcome = matcher.apply(t);
    LedgerEntry e = entry_of(t, outcome, ++seq);
    // The sums add the unrounded amounts and only the copies in the row are rounded, so rounding
    // does not build up: three fees of 0.004 give running fees of 0.00, 0.01 and 0.01.
    realized += outcome.realized;
    fees += t.fee;
    e.running_realized = round2(realized);
    e.running_fees = round2(fees);
    e.open_lots_after = lots_text(matcher);
    w.ledger.push_back(std::move(e));
  }
  w.open_lots = open_lot_list(matcher);
  w.total_realized = round2(realized);
  w.total_fees = round2(fees);
  return w;
}

std::string render_report(const std::string& underlying, const std::string& account_label,
                          const std::string& today, const AuditWalk& audit, bool with_open) {
  // The two blanks that end some header lines are Markdown hard line breaks; without them the
  // lines would flow together. The empty "| | |" row is there because a Markdown table needs a
  // header. Both P&L rows print total_realized, since the fees are already deducted in it, and the
  // fees are negated to show a minus sign.
  std::vector<std::string> lines = {
      fmt::format("# P&L Audit {} {}", kDash, underlying),
      fmt::format("**Account:** {}  ", account_label),
      fmt::format("**Generated:** {}  ", today),
      "**Purpose:** Side-by-side FIFO verification of every fill, for comparison with an "
      "outside P&L tracker.",
      "",
      "## Summary",
      "",
      "| | |",
      "|---|---|",
      fmt::format("| Fills | {} |", audit.ledger.size()),
      fmt::format("| **Total Realized P&L** | **{}** |", fmt_dollars(audit.total_realized, true)),
      fmt::format("| Total Fees Paid | {} |", fmt_dollars(-audit.total_fees, true)),
      fmt::format("| Net (after fees) | {} |", fmt_dollars(audit.total_realized, true)),
      "",
      fmt::format("> *Realized P&L already includes fees {} it is the net figure.*", kDash),
      "",
      "## Fill-by-Fill Ledger",
      "",
      "| # | Date | Action | Type | Symbol | Qty | Fill | Gross | Fees | Net Cash | Lot Event | "
      "Matched Open | Realized | Running Total |",
      "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|",
  };
  for (const auto& e : audit.ledger) lines.push_back(ledger_row(e));
  lines.push_back("");
  if (with_open) {
    if (audit.open_lots.empty()) {
      lines.push_back(fmt::format("> All lots closed {} no open positions remaining for {}.",
                                  kDash, underlying));
    } else {
      lines.push_back("## Open Lots Remaining (Unrealized)");
      lines.push_back("");
      for (const auto& lot : audit.open_lots) lines.push_back("- " + lot);
    }
    lines.push_back("");
  }
  for (const char* line : {
           "---", "", "## Methodology Notes", "",
           "- **FIFO matching:** Each closing fill is matched against the earliest open lot for "
           "that symbol.",
           "- **Fee attribution:** The opening fee is recorded per contract (or share) when the "
           "lot opens; when the lot is closed both the open and the close fees are deducted, so "
           "round-trip fees are recognized at close.",
           "- **Option assignment:** Full premium collected recognized as realized P&L at "
           "assignment date. Equity lot opens at strike price.",
           "- **Expiration:** Full premium recognized as realized P&L at expiration date.",
           ""}) {
    lines.emplace_back(line);
  }
  lines.push_back(fmt::format("*Generated by the FIFO audit tool (audit) on {}.*", today));
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  auto parsed = parse_args(args, err);
  if (!parsed) return 2;
  try {
    AccountChoice account = choose_account(parsed->account);
    std::vector<fifo::FifoTrade> fills;
    {
      // The block ends the connection's life as soon as the fills are in memory, so it is not held
      // while the report is written.
      auto conn = sql::Db::open(db::db_path().string(), {.read_only = true});
      fills = fifo::load_fifo_trades(conn, {.account = account.number,
                                            .underlying = parsed->underlying});
    }
    if (fills.empty()) {
      out << "No trades found for " << parsed->underlying
          << (account.number ? " in account " + *account.number : std::string()) << ".\n";
      return 0;
    }
    out << "Found " << fills.size() << " fills for " << parsed->underlying
        << ". Running FIFO\xE2\x80\xA6\n";
    AuditWalk audit = walk(fills);
    // Read once, so the file name and the dates inside the report agree even when the run crosses
    // midnight.
    std::string today = clock::today_local_iso();
    std::string name = fmt::format(
        "Audit_{}_{}_{}.md", reports_folder::safe_name_part(parsed->underlying),
        reports_folder::safe_name_part(account.file_text), today);
    auto path = reports_folder::write_report(
        name, render_report(parsed->underlying, account.label, today, audit, parsed->with_open));
    out << "Report saved " << kArrow << " " << path.string() << "\n";
    out << "Total realized: " << fmt_dollars(audit.total_realized, true) << "\n";
    out << "Total fees:    " << kMinus << "$" << lifecycle::dollars(audit.total_fees) << "\n";
    return 0;
  } catch (const std::exception& e) {
    err << "Error: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace tamsel::audit
