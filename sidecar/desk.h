// The desk batch program (mode `brief` of orvell-api): opens the trading day by syncing the
// tracked accounts and writing the desk brief of each. Started by the sidecar's brief route,
// it always gets --brief and only writes briefs; run by hand without --brief it also syncs
// and scans for missing fills, and with --loop it keeps syncing until interrupted.
//
// Progress goes to standard output, one line per step, most beginning with the local time
// "[HH:MM:SS] "; the page reads their wording ("Syncing <label>... ", "Brief [<label>]... →
// <file>", "ERROR — <error>").
#pragma once

#include "sidecar/Team/zilo.h"

#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace tamsel::desk {

inline constexpr int DEFAULT_INTERVAL_MINUTES = 5;

// The command line of the desk program.
struct Options {
  bool brief = false;  // brief only, no sync
  bool loop = false;   // sync every `interval` minutes until interrupted, then brief
  int interval = DEFAULT_INTERVAL_MINUTES;
  std::optional<std::string> account;   // one tracked account number
  std::optional<std::string> accounts;  // numbers joined by commas; wins over `account`
  std::optional<std::string> sections;  // names joined by commas; empty or absent: all
  zilo::Thresholds thresholds;          // omitted ones keep the formula's defaults
};

// Parses the arguments that follow "--mode brief". Every option takes its value as the next
// argument or after "=" (`--accounts=5WX01,5WX02`, `--sections=`), so a value beginning with
// "-" is passed safely in the "=" form. Options: --brief, --loop, --interval <minutes, 1 or
// more>, --account <number>, --accounts <numbers>, --sections <names>, --roll-dte <int>,
// --put-close-target <int>, --floor-breach-threshold <int>, --tes-close-threshold <real>,
// --cc-above-cb-close-target <int>, --cc-below-cb-close-target <int>,
// --roll-captured-ceiling <real>. Anything else is a usage error (its text).
std::variant<Options, std::string> parse_options(const std::vector<std::string>& args);

// The section set of a --sections value: nullopt (all) for an absent or empty value, else
// the names given (trimmed; unknown ones match nothing).
std::optional<std::vector<std::string>> section_list(const std::optional<std::string>& value);

// What the brief route hands to the child: the request body's fields once the route has
// validated them (the account upper-cased and checked, the section names known, the
// thresholds in range). Unset fields are left out of the command line.
struct BriefRun {
  std::optional<std::vector<std::string>> accounts = std::nullopt;  // when non-empty, wins over `account`
  std::optional<std::string> account = std::nullopt;
  std::optional<std::vector<std::string>> sections = std::nullopt;  // an empty list means all sections
  std::optional<int> roll_dte = std::nullopt;
  std::optional<int> put_close_target = std::nullopt;
  std::optional<int> floor_breach_threshold = std::nullopt;
  std::optional<double> tes_close_threshold = std::nullopt;
  std::optional<int> cc_above_cb_close_target = std::nullopt;
  std::optional<int> cc_below_cb_close_target = std::nullopt;
  std::optional<double> roll_captured_ceiling = std::nullopt;
};

// The arguments after `_make_cmd("brief")` for one brief run, one element per option with
// its value after "=": "--brief", then "--accounts=<numbers joined by ','>" (the accounts
// when non-empty, else the account when given), "--sections=<names joined by ','>" when
// sections are given (an empty list gives "--sections=", read as all), and each threshold
// that is set as "--roll-dte=7", "--tes-close-threshold=1.5", ... (reals in their shortest
// form). parse_options reads them back to the same options.
std::vector<std::string> brief_child_args(const BriefRun& run);

// The program: returns its exit status. 2 for a usage error (on standard error); 1 when no
// tracked account matches --accounts ("No tracked accounts matched: <value>") or --account
// ("Account <value> not found in tracked accounts."), or when the accounts cannot be read;
// else 0, also when single accounts failed (their lines say "ERROR — <error>"). Brokers that
// are not connected are skipped: their accounts are not synced, but still briefed. In loop
// mode SIGINT or SIGTERM ends the loop at the next account or pause, and the final brief is
// written (a second signal ends the program at once; reports are written whole or not at
// all).
int main(const std::vector<std::string>& args, std::ostream& out);

}  // namespace tamsel::desk
