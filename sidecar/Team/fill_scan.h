// The fill scan: walks the option fills of every tracked account and underlying through the
// desk's one FIFO matcher, counting open contracts per option symbol, and reports each close
// that finds fewer open contracts than it closes. Such a close points to opening fills missing
// from desk.db (a partial import, a gap in the broker's history), which would understate the
// realised P&L. Reads desk.db only (a read-only connection).
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tamsel::api::fifo {
struct FifoTrade;
}

namespace tamsel::fill_scan {

// A close (BTC or STC) with more contracts than were open.
struct FillWarning {
  std::string date;  // first 10 characters of the fill's time
  std::string symbol;
  std::string action;
  double close_qty = 0;
  double matched_qty = 0;
  double unmatched_qty = 0;
};

// The walk over one account's fills of one underlying, already in time order: STO and BTO
// open contracts, BTC and STC close them (with a warning for the rest), Assignment and
// Expiration close at most their quantity without a warning. Closes of an adjusted root
// (GME1) take the plain root's (GME) open contracts when their own symbol has none. Fills
// other than options are skipped.
std::vector<FillWarning> scan_fifo(const std::vector<api::fifo::FifoTrade>& fills);

// The warnings of one account and underlying.
struct ScanBlock {
  std::string account_name;  // the label, or the number when the label is empty
  std::string underlying;
  std::vector<FillWarning> warnings;
};

struct ScanResult {
  int pairs = 0;                  // account/underlying pairs scanned
  std::vector<ScanBlock> blocks;  // only those with warnings, accounts in tracked order,
                                  // underlyings sorted
  int warning_count() const;
  int position_count() const;  // distinct account and option symbol among the warnings
};

// The scan over every tracked account, or only the one whose label or number is `account`
// (an empty text means all). Database errors reach the caller.
ScanResult scan(const std::string& account = "");

// The report FillScan_<date>.md: the alert heading, the counts, a pointer to the fill-scan
// command, one table per account and underlying.
std::string render_alert(const ScanResult& result, const std::string& today);

// Scans every tracked account; with warnings writes FillScan_<today>.md into the reports
// folder (replacing the day's earlier one) and returns their number; 0 writes nothing.
int scan_and_report();

// The command line, `args` without the program name: --account <label or number>, --save.
// Prints the scan ("Fill Imbalance Scan — <date>", the counts, then "No imbalances detected."
// or the tables); with --save also writes the alert report and prints "Report saved →
// <path>". Returns 2 for a usage error, 1 for an unknown account or a database error, else 0.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tamsel::fill_scan
