/*
 * Finds closing option fills that exceed the contracts open at that moment and turns them into
 * Markdown text. scan splits each selected account's fills by underlying and hands each list to
 * scan_fifo, whose warnings become a block when there are some. Both scan_and_report and run start
 * from a ScanResult and share the count and table texts, but they differ in when a file is
 * written. The matcher lives for one scan_fifo call, so no open contracts carry over between
 * underlyings or accounts.
 */
#include "sidecar/Team/fill_scan.h"

#include "common/clock.h"
#include "common/pyfmt.h"
#include "sidecar/Team/account_manager.h"
#include "sidecar/Team/db.h"
#include "sidecar/Team/reports_folder.h"
#include "sidecar/Team/fifo.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace tamsel::fill_scan {

namespace fifo = api::fifo;

namespace {

const char* const kDash = "\xE2\x80\x94";
const char* const kArrow = "\xE2\x86\x92";

std::string counts_text(const ScanResult& r) {
  return fmt::format("**{} unmatched-close event(s)** across **{} position(s)**",
                     r.warning_count(), r.position_count());
}

// Serves both the console output and the saved alert, so their tables stay alike. The blank line
// pushed after the rows ends the Markdown table before the next heading.
void blocks_text(std::vector<std::string>& lines, const ScanResult& r) {
  for (const auto& b : r.blocks) {
    lines.push_back(fmt::format("## {} / {}", b.account_name, b.underlying));
    lines.push_back("");
    lines.push_back("| Date | Symbol | BTC Qty | Matched | Missing |");
    lines.push_back("|------|--------|---------|---------|---------|");
    for (const auto& w : b.warnings) {
      lines.push_back(fmt::format("| {} | {} | {} | {} | **{}** |", w.date, w.symbol,
                                  pyfmt::count_text(w.close_qty), pyfmt::count_text(w.matched_qty),
                                  pyfmt::count_text(w.unmatched_qty)));
    }
    lines.push_back("");
  }
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

}  // namespace

int ScanResult::warning_count() const {
  int n = 0;
  for (const auto& b : blocks) n += static_cast<int>(b.warnings.size());
  return n;
}

// Repeated failed closes of one symbol in one account are one position: three warnings on the same
// option give three events but one position.
int ScanResult::position_count() const {
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& b : blocks) {
    for (const auto& w : b.warnings) seen.emplace(b.account_name, w.symbol);
  }
  return static_cast<int>(seen.size());
}

std::vector<FillWarning> scan_fifo(const std::vector<fifo::FifoTrade>& fills) {
  std::vector<FillWarning> out;
  fifo::FifoMatcher matcher(fifo::FifoRules::fill_scan());
  fifo::FillOutcome outcome;
  for (const auto& t : fills) {
    if (!t.is_option()) continue;
    // Opening fills must go through the matcher as well, since later closes are measured against
    // the contracts they leave open.
    matcher.apply(t, outcome);
    if ((t.action == "BTC" || t.action == "STC") && outcome.unmatched > 0) {
      // With 3 contracts open, a close of 5 leaves 2 unmatched, so the warning holds 5 closed, 3
      // matched and 2 missing.
      out.push_back({t.date(), t.symbol, t.action, t.quantity, t.quantity - outcome.unmatched,
                     outcome.unmatched});
    }
  }
  return out;
}

ScanResult scan(const std::string& account) {
  ScanResult result;
  auto conn = sql::Db::open(db::db_path().string(), {.read_only = true});
  for (const auto& a : account_manager::get_tracked_accounts()) {
    if (!account.empty() && a.account_number != account && a.label != account) continue;
    // One walk per underlying, fills in time order.
    std::map<std::string, std::vector<fifo::FifoTrade>> by_underlying;
    // Appending keeps the order in which the fills arrive, which the FIFO walk depends on; the map
    // sorts the underlyings alone.
    fifo::scan_fifo_trades(conn, {.account = a.account_number}, [&](const fifo::FifoTrade& t) {
      by_underlying[t.underlying()].push_back(t);
    });
    std::string name = a.label.empty() ? a.account_number : a.label;
    for (const auto& [underlying, fills] : by_underlying) {
      // Counted before the test for warnings, so pairs without any still appear in the scanned
      // total.
      ++result.pairs;
      auto warnings = scan_fifo(fills);
      if (!warnings.empty()) result.blocks.push_back({name, underlying, std::move(warnings)});
    }
  }
  return result;
}

std::string render_alert(const ScanResult& r, const std::string& today) {
  std::vector<std::string> lines = {
      fmt::format("# \xE2\x9A\xA0\xEF\xB8\x8F Fill Imbalance Alert {} {}", kDash, today),
      "",
      fmt::format("Scan found {}. Each indicates one or more missing STO fills that may affect "
                  "realized P&L calculations.",
                  counts_text(r)),
      "",
      "Run `fill_scan --account <account>` for full detail, or re-import the relevant CSV "
      "exports for these accounts.",
      ""};
  blocks_text(lines, r);
  return joined(lines);
}

int scan_and_report() {
  ScanResult r = scan();
  int n = r.warning_count();
  if (n == 0) return 0;
  // One date serves both the file name and the heading, so the two agree even around midnight.
  std::string today = clock::today_local_iso();
  reports_folder::write_report("FillScan_" + today + ".md", render_alert(r, today));
  return n;
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string account;
  bool save = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--save") {
      save = true;
    } else if (a.rfind("--account=", 0) == 0) {
      // Skips the 10 characters of "--account="; nothing after the sign leaves the account empty,
      // which scans all accounts.
      account = a.substr(10);
    } else if (a == "--account" && i + 1 < args.size()) {
      account = args[++i];
    } else {
      err << "usage: fill_scan [--account LABEL_OR_NUMBER] [--save]\n"
          << "error: unrecognized argument: " << a << "\n";
      return 2;
    }
  }
  try {
    if (!account.empty()) {
      // scan would return an empty result for an unknown account, which would read as no
      // imbalances, so the name is checked first.
      auto tracked = account_manager::get_tracked_accounts();
      bool known = std::any_of(tracked.begin(), tracked.end(), [&](const auto& t) {
        return t.account_number == account || t.label == account;
      });
      if (!known) {
        err << "No tracked account matches " << account << "\n";
        return 1;
      }
    }
    ScanResult r = scan(account);
    std::string today = clock::today_local_iso();
    std::vector<std::string> lines = {
        fmt::format("# Fill Imbalance Scan {} {}", kDash, today), "",
        fmt::format("Scanned **{}** account/underlying pairs.  ", r.pairs),
        fmt::format("Found {} {} each indicates one or more missing STO fills.", counts_text(r),
                    kDash),
        ""};
    if (r.blocks.empty()) {
      lines.push_back("No imbalances detected.");
    } else {
      blocks_text(lines, r);
    }
    out << joined(lines);
    if (save) {
      // Unlike scan_and_report, this writes the alert even when the scan found nothing, under the
      // same file name for the day.
      auto path = reports_folder::write_report("FillScan_" + today + ".md", render_alert(r, today));
      out << "Report saved " << kArrow << " " << path.string() << "\n";
    }
    return 0;
  } catch (const std::exception& e) {
    err << "Error: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace tamsel::fill_scan
