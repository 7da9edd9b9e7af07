// The FIFO audit and the fill scan on hand-made ledgers: realised P&L per fill with fees,
// unmatched closes, expirations, adjusted roots, the reports and their file names.
#include "sidecar/Team/audit.h"
#include "sidecar/Team/fill_scan.h"

#include "common/clock.h"
#include "sidecar/Team/fifo.h"
#include "tests/fakes/desk_fixture.h"
#include "tests/fakes/ledger_rows.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace tamsel;
using namespace tamsel::test;

namespace {

// The symbol is a root padded with spaces to six characters, then the expiry as yymmdd, P or C,
// and the strike in thousandths in eight digits. Here that is a put at 20 expiring 2025-01-17,
// which the report prints as "GME Put $20 01/17/25".
const char* const kGme = "GME   250117P00020000";
// The same expiry, type and strike under the root GME1. It takes one space less of padding, so the
// rest of the symbol stays in the same columns.
const char* const kGme1 = "GME1  250117P00020000";

// Binary mode keeps the bytes as written, because the reports are compared down to their line ends
// and UTF-8 characters. A file that can't be opened gives an empty string, so a missing report
// shows up as a failed comparison.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Builds a trade in memory, without a database. The underlying stays GME even when the symbol has
// the root GME1, and the instrument type is that of an option, so prices count per share of a
// 100-share contract.
api::fifo::FifoTrade fill(const std::string& action, const std::string& symbol, double qty,
                          double price, double fee, const std::string& at) {
  api::fifo::FifoTrade t;
  t.account_number = kAccount;
  t.action = action;
  t.instrument_type = "Equity Option";
  t.symbol = symbol;
  t.underlying_symbol = "GME";
  t.quantity = qty;
  t.fill_price = price;
  t.fee = fee;
  t.executed_at = at;
  return t;
}

// Each case feeds a short list of fills to the walk, then checks the last ledger row and the
// realised total. In the first case the sale brings 2 x 1.50 x 100 - 2.00 = 298 and the buy-back
// costs 2 x 0.50 x 100 + 2.00 = 102, which leaves 196.
TEST(AuditWalk, RealisedPerFill) {
  struct Case {
    const char* name;
    std::vector<api::fifo::FifoTrade> fills;
    const char* last_event;
    double realized;
    const char* last_symbol;
  };
  // In the second case only the two contracts that were open realise anything, (1.50 - 0.50) x 2 x
  // 100 = 200, and the third adds nothing. The expiration keeps 80.00 - 1.10 = 78.90. In the last
  // case (1.00 - 0.25) x 100 = 75, and the closing row carries the plain root's symbol although
  // the fill came in under GME1.
  const Case cases[] = {
      {"close with fees on both sides",
       {fill("STO", kGme, 2, 1.50, 2.00, "2025-01-02"), fill("BTC", kGme, 2, 0.50, 2.00, "2025-01-03")},
       "CLOSE", 196.00, kGme},
      {"close of more than was open",
       {fill("STO", kGme, 2, 1.50, 0, "2025-01-02"), fill("BTC", kGme, 3, 0.50, 0, "2025-01-03")},
       "CLOSE_UNMATCHED", 200.00, kGme},
      {"expiration keeps the premium less the open fee",
       {fill("STO", kGme, 1, 0.80, 1.10, "2025-01-02"), fill("Expiration", kGme, 1, 0, 0, "2025-01-17")},
       "EXPIRED", 78.90, kGme},
      {"a close under the adjusted root takes the plain root's lots",
       {fill("STO", kGme, 1, 1.00, 0, "2025-01-02"), fill("BTC", kGme1, 1, 0.25, 0, "2025-01-03")},
       "CLOSE", 75.00, kGme},
  };
  for (const auto& c : cases) {
    auto w = audit::walk(c.fills);
    // This has to stop the test on failure, since back() on an empty ledger is undefined.
    ASSERT_FALSE(w.ledger.empty()) << c.name;
    EXPECT_EQ(w.ledger.back().lot_event, c.last_event) << c.name;
    EXPECT_DOUBLE_EQ(w.total_realized, c.realized) << c.name;
    EXPECT_EQ(w.ledger.back().symbol, c.last_symbol) << c.name;
    // The bytes are a UTF-8 dash, the text the ledger shows when no lot is left open.
    EXPECT_EQ(w.ledger.back().open_lots_after, "\xE2\x80\x94") << c.name;
  }
}

// The expiration of five meets no open put and still gives no warning. The final buy-back under
// GME1 is covered by the sale under GME, so it must not become a second warning.
TEST(FillScanWalk, UnmatchedClosesOnly) {
  // BTC 3 against 2 open: matched 2, missing 1. Expirations and long options warn of nothing.
  auto warnings = fill_scan::scan_fifo({
      fill("STO", kGme, 2, 1.50, 0, "2025-01-02"),
      fill("BTC", kGme, 3, 0.50, 0, "2025-01-03"),
      fill("BTO", "GME   250117C00030000", 1, 0.50, 0, "2025-01-04"),
      fill("STC", "GME   250117C00030000", 1, 0.90, 0, "2025-01-05"),
      fill("Expiration", kGme, 5, 0, 0, "2025-01-17"),
      fill("STO", kGme, 1, 1.00, 0, "2025-01-06"),
      fill("BTC", kGme1, 1, 0.10, 0, "2025-01-07"),
  });
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].date, "2025-01-03");
  EXPECT_DOUBLE_EQ(warnings[0].close_qty, 3);
  EXPECT_DOUBLE_EQ(warnings[0].matched_qty, 2);
  EXPECT_DOUBLE_EQ(warnings[0].unmatched_qty, 1);
}

// Seeds one account with a closed put trade and a closed share trade. The clock is pinned for the
// whole life of the fixture, because the report's "Generated" line and the file names carry the
// current date.
class Reports : public DeskTest {
 protected:
  Reports() : pin_(clock::parse_utc("2025-06-02T12:00:00Z").value()) {}
  void SetUp() override {
    // This override replaces the base version, so the base setup has to be called by hand, and
    // before the desk is opened.
    DeskTest::SetUp();
    auto db = open_desk();
    db.execute("INSERT INTO accounts (account_number, label) VALUES (?, 'Joint')", {kAccount});
    // The stored fees are negative here, yet the report shows a cost of 2.00 for this fill: the
    // commission of 1.00 plus the size of the fees, not 1.00 - 1.00 = 0.
    add_trade(db, {.action = "STO", .symbol = kGme, .quantity = 2, .fill_price = 1.50,
                   .executed_at = "2025-01-02T15:00:00Z", .commission = 1.00, .fees = -1.00});
    add_trade(db, {.action = "BTC", .symbol = kGme, .quantity = 2, .fill_price = 0.50,
                   .executed_at = "2025-01-03T15:00:00Z", .fees = 2.00});
    add_trade(db, {.action = "Buy", .symbol = "GME", .quantity = 100, .fill_price = 20,
                   .executed_at = "2025-01-06T15:00:00Z", .instrument_type = "Equity"});
    add_trade(db, {.action = "Sell", .symbol = "GME", .quantity = 100, .fill_price = 21.5,
                   .executed_at = "2025-01-08T15:00:00Z", .instrument_type = "Equity"});
    // The audit gets no database handle from the test, so the rows must be committed before it can
    // read them.
    db.commit();
  }
  // Both streams are emptied first, so a test that audits several times compares the text of the
  // latest run alone. The return value is the exit code.
  int audit(const std::vector<std::string>& args) {
    out_.str("");
    err_.str("");
    return audit::run(args, out_, err_);
  }
  std::ostringstream out_, err_;
  clock::Pin pin_;
};

TEST_F(Reports, AuditReportOfAHandMadeLedger) {
  // The underlying is given in lower case with spaces around it and must still find GME. No
  // account is named, so the run falls back to 5WX00001.
  ASSERT_EQ(audit({"--underlying", " gme ", "--open"}), 0) << err_.str();
  auto path = dir_ / "reports" / "Audit_GME_5WX00001_2025-06-02.md";
  // The total is 196 from the put plus (21.50 - 20.00) x 100 = 150 from the shares. The fees are
  // 2.00 on each of the two option fills.
  EXPECT_EQ(out_.str(),
            "Found 4 fills for GME. Running FIFO\xE2\x80\xA6\n"
            "Report saved \xE2\x86\x92 " + path.string() + "\n"
            "Total realized: +$346.00\n"
            "Total fees:    \xE2\x88\x92$4.00\n");
  std::string report = slurp(path);
  // Whole table rows are looked up, so a changed column or number format fails too. The last
  // column is the running total: 0 after the opening sale, 196 after the buy-back, 346 after the
  // shares. Some literals are split after \x97 because a hex escape would otherwise swallow the
  // digit that follows.
  for (const char* line : {
           "# P&L Audit \xE2\x80\x94 GME\n**Account:** Joint (5WX00001)  \n**Generated:** 2025-06-02  \n",
           "| **Total Realized P&L** | **+$346.00** |\n| Total Fees Paid | \xE2\x88\x92$4.00 |\n",
           "| 1 | 2025-01-02 | **STO** | OPT | GME Put $20 01/17/25 | 2 | $1.5000 | $300.00 | "
           "\xE2\x88\x92$2.00 | +$298.00 | Opens lot | \xE2\x80\x94 | \xE2\x80\x94 | **+$0.00** |\n",
           "| 2 | 2025-01-03 | **BTC** | OPT | GME Put $20 01/17/25 | 2 | $0.5000 | $100.00 | "
           "\xE2\x88\x92$2.00 | \xE2\x88\x92$102.00 | Closes lot | @$1.50 \xC3\x97" "2 \xE2\x86\x92 "
           "+$196.00 | +$196.00 | **+$196.00** |\n",
           "| 4 | 2025-01-08 | **Sell** | EQ | GME | 100 | $21.5000 | $2,150.00 | \xE2\x80\x94 | "
           "+$2,150.00 | Closes lot | @$20.00 \xC3\x97" "100 \xE2\x86\x92 +$150.00 | +$150.00 | "
           "**+$346.00** |\n",
           "> All lots closed \xE2\x80\x94 no open positions remaining for GME.\n",
       }) {
    EXPECT_NE(report.find(line), std::string::npos) << line << "\n---\n" << report;
  }
}

TEST_F(Reports, AuditMessagesAndSafeFileNames) {
  // Finding no trades counts as success and gives a message, while leaving out the required option
  // gives exit code 2 and names it on the error stream.
  EXPECT_EQ(audit({"--underlying", "MSFT"}), 0);
  EXPECT_EQ(out_.str(), "No trades found for MSFT in account 5WX00001.\n");
  EXPECT_EQ(audit({"--account", "Joint"}), 2);
  EXPECT_NE(err_.str().find("--underlying"), std::string::npos);
  // An account text with separators stays inside the reports folder.
  EXPECT_EQ(audit({"--underlying", "GME", "--account", "../../x y"}), 0);
  EXPECT_EQ(out_.str(), "No trades found for GME in account ../../x y.\n");
  {
    // The block ends the connection's life before the next audit runs. The row is stored under the
    // odd account text itself, so that this time there is a fill and a file gets written.
    auto db = open_desk();
    add_trade(db, {.action = "STO", .symbol = kGme, .executed_at = "2025-01-02T15:00:00Z",
                   .account = "../../x y"});
    db.commit();
  }
  EXPECT_EQ(audit({"--underlying", "GME", "--account", "../../x y"}), 0) << err_.str();
  // Each slash and the space become a dash, and so does the second dot of each pair: "../../x y"
  // turns into ".--.--x-y", with no separator and no double dot left.
  EXPECT_TRUE(std::filesystem::exists(dir_ / "reports" / "Audit_GME_.--.--x-y_2025-06-02.md"))
      << out_.str();
}

TEST_F(Reports, FillScanFindsOneMissingClose) {
  EXPECT_EQ(fill_scan::scan_and_report(), 0);  // a clean ledger writes nothing
  EXPECT_FALSE(std::filesystem::exists(dir_ / "reports" / "FillScan_2025-06-02.md"));
  {
    auto db = open_desk();
    // The close is inserted before its opening sale but executed two days later. Matching 2 of the
    // 3 therefore depends on reading the fills by execution time; in insertion order nothing would
    // be open yet.
    add_trade(db, {.action = "BTC", .symbol = "GME   250221P00018000", .quantity = 3,
                   .fill_price = 0.2, .executed_at = "2025-02-03T15:00:00Z"});
    add_trade(db, {.action = "STO", .symbol = "GME   250221P00018000", .quantity = 2,
                   .fill_price = 0.9, .executed_at = "2025-02-01T15:00:00Z"});
    db.commit();
  }
  EXPECT_EQ(fill_scan::scan_and_report(), 1);
  EXPECT_EQ(slurp(dir_ / "reports" / "FillScan_2025-06-02.md"),
            "# \xE2\x9A\xA0\xEF\xB8\x8F Fill Imbalance Alert \xE2\x80\x94 2025-06-02\n"
            "\n"
            "Scan found **1 unmatched-close event(s)** across **1 position(s)**. Each indicates "
            "one or more missing STO fills that may affect realized P&L calculations.\n"
            "\n"
            "Run `fill_scan --account <account>` for full detail, or re-import the relevant CSV "
            "exports for these accounts.\n"
            "\n"
            "## Joint / GME\n"
            "\n"
            "| Date | Symbol | BTC Qty | Matched | Missing |\n"
            "|------|--------|---------|---------|---------|\n"
            "| 2025-02-03 | GME   250221P00018000 | 3 | 2 | **1** |\n"
            "\n");

  std::ostringstream out, err;
  // The account is chosen by its label, and an unmatched close still exits with 0. The exact
  // comparison of the error text below also proves that this first run wrote nothing there, as the
  // streams are not emptied in between.
  EXPECT_EQ(fill_scan::run({"--account", "Joint"}, out, err), 0);
  EXPECT_NE(out.str().find("Scanned **1** account/underlying pairs.  \nFound **1 unmatched-close "
                           "event(s)** across **1 position(s)**"),
            std::string::npos)
      << out.str();
  EXPECT_EQ(fill_scan::run({"--account", "NOPE"}, out, err), 1);
  EXPECT_EQ(err.str(), "No tracked account matches NOPE\n");
}

}  // namespace
