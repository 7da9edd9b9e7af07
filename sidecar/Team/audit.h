// The FIFO audit: a maintenance command that walks every fill of one underlying in time
// order through the desk's one FIFO matcher (audit rules: fees carried per unit, full
// premium kept at expiration and assignment, adjusted roots followed back to their plain
// root) and writes a fill-by-fill Markdown ledger of the realised P&L, for comparison with
// the broker's or another tracker's figures. Reads desk.db only (a read-only connection).
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tamsel::api::fifo {
struct FifoTrade;
}

namespace tamsel::audit {

struct LotMatchEntry {
  double open_price = 0, open_fee = 0, close_price = 0, close_fee = 0;  // fees per unit, 4 dp
  double matched_qty = 0;
  double realized = 0;  // cents
};

// One fill of the walk. Money in cents.
struct LedgerEntry {
  int seq = 0;  // from 1
  std::string date;
  std::string action;
  std::string instrument_type;
  std::string symbol;  // after alias resolution
  bool option = false;
  double qty = 0, fill_price = 0;
  double multiplier = 1;  // 100 for options
  double gross = 0;       // fill x quantity x multiplier
  double fees = 0;        // |commission| + |fees|, 4 decimals
  double net_cash = 0;
  std::string lot_event;  // OPEN, CLOSE, CLOSE_UNMATCHED, EXPIRED, ASSIGNED, ...
  std::vector<LotMatchEntry> lot_matches;
  double realized_this = 0;
  double running_realized = 0;
  double running_fees = 0;
  std::string open_lots_after;  // "SYM ×2 @$1.50, KO ×100sh @$50.00", or "—"
};

struct AuditWalk {
  std::vector<LedgerEntry> ledger;
  std::vector<std::string> open_lots;  // the lots open after the last fill, one text each
  double total_realized = 0;
  double total_fees = 0;
};

// The walk over fills already in time order.
AuditWalk walk(const std::vector<api::fifo::FifoTrade>& fills);

// fmt_dollars: "—" for 0 unless `always`; else "+" (0 and above) or "−" (U+2212), "$" and
// the absolute value with thousands separators and two decimals.
std::string fmt_dollars(double amount, bool always = false);

// The report text. `account_label` names the account in its header; `today` is YYYY-MM-DD;
// `with_open` adds the open-lots section.
std::string render_report(const std::string& underlying, const std::string& account_label,
                          const std::string& today, const AuditWalk& audit, bool with_open);

// The command line, `args` without the program name: --underlying <symbol> (required;
// trimmed and upper-cased), --account <number or label>, --open. Without --account the first
// tracked account is audited (all accounts when none is tracked). Prints "No trades found for
// <U>[ in account <n>]." when there is nothing to walk; else "Found <n> fills for <U>. Running
// FIFO…", writes Audit_<U>_<account text>_<date>.md into the reports folder (the parts of the
// name reduced to safe characters) and prints "Report saved → <path>", "Total realized:
// <amount>" and "Total fees:    −$<fees>". Returns the exit status: 2 for a usage error, 1
// for a database or writing error (printed on `err`), else 0.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tamsel::audit
