/*
 * Runs `import_robinhood` on fixture exports and on files written in place, then reads the trades
 * table, the agent log and the realized gains to see what was stored. A row is turned into a
 * symbol and an action, compared with the fills already stored, and then inserted, skipped or
 * ignored; rows go in oldest first within a file. A single bad file throws, while in a folder it
 * is listed in `refused` as long as another file is good. Tests that import repeatedly depend on
 * what the earlier call left, so some empty the table between rounds.
 */
#include "sidecar/Team/csv_import.h"
#include "sidecar/Team/robinhood_import.h"
#include "sidecar/Team/set_acat_cost.h"

#include "sidecar/Team/fifo.h"
#include "tests/imports/import_fixture.h"

#include <gtest/gtest.h>

using namespace tamsel;
using robinhood_import::import_robinhood;

namespace {

const char* kHeader =
    "\"Activity Date\",\"Process Date\",\"Settle Date\",\"Instrument\",\"Description\","
    "\"Trans Code\",\"Quantity\",\"Price\",\"Amount\"\n";

// Builds one export line with the same date in the three date columns. The quotes let a value hold
// a comma, as in $1,234.56, or a line break; a quote inside a value is not doubled, so callers
// must not pass one.
std::string rh_row(const std::string& date, const std::string& instrument,
                   const std::string& description, const std::string& code,
                   const std::string& quantity, const std::string& price,
                   const std::string& amount) {
  auto q = [](const std::string& s) { return "\"" + s + "\""; };
  return q(date) + "," + q(date) + "," + q(date) + "," + q(instrument) + "," + q(description) +
         "," + q(code) + "," + q(quantity) + "," + q(price) + "," + q(amount) + "\n";
}

}  // namespace

class RobinhoodImport : public test::ImportTest {
 protected:
  std::filesystem::path folder() const { return test::csv_fixture("robinhood"); }
};

TEST_F(RobinhoodImport, ImportsAFolderOfExports) {
  // The arguments after the path are an account taken as written, the dry-run switch, the switch
  // for removing the ACAT rows this import replaces, and an account that is trimmed and raised to
  // upper case.
  auto r = import_robinhood(folder(), std::nullopt, false, true, "usr-001");
  EXPECT_EQ(r.account, "USR-001");
  // a: STO, Buy AAPL, Buy SOFI twice, MSFT 0.286, ACATI, MSFT 3, OEXP (inserted); the
  // undescribed BTC (skipped); CDIV (ignored); the disclaimer closing the file is its footer,
  // no row.
  // b: MSFT 3 again (skipped), BTC and Sell (inserted).
  EXPECT_EQ(r.inserted, 10);
  EXPECT_EQ(r.skipped, 2);
  EXPECT_EQ(r.ignored, 1);
  EXPECT_EQ(r.acat_removed, 0);

  struct Want {
    const char* symbol;
    const char* action;
    double quantity;
    double fill_price;
    double total_value;
    const char* executed_at;
    const char* instrument_type;
  };
  // Rows are sorted by day within a file, not across the folder: the expiration of 17 April from
  // the first file has a lower id than the buy-back of 14 April from the second. Totals are the
  // export's Amount, not price times quantity: 2 contracts at 1.20 come to 240.00, yet 239.90 is
  // stored.
  std::vector<Want> want = {
      {"RKLB  250417C00009000", "STO", 2, 1.2, 239.9, "2025-04-01T00:00:00+00:00", "Equity Option"},
      {"AAPL", "BTO", 10, 170.0, -1700.0, "2025-04-02T00:00:00+00:00", "Equity"},
      {"SOFI", "BTO", 5, 10.0, -50.0, "2025-04-03T00:00:00+00:00", "Equity"},
      {"SOFI", "BTO", 5, 10.0, -50.0, "2025-04-03T00:00:00+00:00", "Equity"},
      {"MSFT", "BTO", 0.286, 380.0, -108.68, "2025-04-04T00:00:00+00:00", "Equity"},
      {"NVDA", "ACAT", 50, 0.0, 0.0, "2025-04-08T00:00:00+00:00", "Equity"},
      {"MSFT", "BTO", 3, 411.52, -1234.56, "2025-04-10T00:00:00+00:00", "Equity"},
      {"RKLB  250417C00009000", "Expiration", 2, 0.0, 0.0, "2025-04-17T00:00:00+00:00",
       "Equity Option"},
      {"RKLB  250417P00008500", "BTC", 1, 0.1, -10.05, "2025-04-14T00:00:00+00:00", "Equity Option"},
      {"AAPL", "STC", 10, 181.25, 1812.49, "2025-04-15T00:00:00+00:00", "Equity"},
  };
  auto rows = trades("USR-001");
  // Must stop the test on a mismatch, since the loop indexes `want` by the row's position.
  ASSERT_EQ(rows.size(), want.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i]["symbol"].as_text(), want[i].symbol);
    EXPECT_EQ(rows[i]["action"].as_text(), want[i].action);
    EXPECT_DOUBLE_EQ(rows[i]["quantity"].as_double(), want[i].quantity);
    EXPECT_DOUBLE_EQ(rows[i]["fill_price"].as_double(), want[i].fill_price);
    EXPECT_DOUBLE_EQ(rows[i]["total_value"].as_double(), want[i].total_value);
    EXPECT_EQ(rows[i]["executed_at"].as_text(), want[i].executed_at);
    EXPECT_EQ(rows[i]["instrument_type"].as_text(), want[i].instrument_type);
    // This note marks a row as coming from this import, and the ACAT clean-up leaves rows that
    // carry it alone.
    EXPECT_EQ(rows[i]["notes"].as_text(), "robinhood");
    // The export has no order id to store, so a repeated import has to recognise a fill by its own
    // values.
    EXPECT_TRUE(rows[i]["tasty_order_id"].is_null());
    // What the broker kept is already inside the total, so commission and fees stay zero and are
    // not taken off twice.
    EXPECT_DOUBLE_EQ(rows[i]["commission"].as_double(), 0.0);
    EXPECT_DOUBLE_EQ(rows[i]["fees"].as_double(), 0.0);
  }
  EXPECT_EQ(rows[0]["underlying_symbol"].as_text(), "RKLB");
  EXPECT_EQ(rows[0]["option_type"].as_text(), "C");
  EXPECT_DOUBLE_EQ(rows[0]["strike"].as_double(), 9.0);
  EXPECT_EQ(rows[0]["expiration_date"].as_text(), "2025-04-17");
  EXPECT_TRUE(rows[1]["strike"].is_null());

  auto log = events("robinhood_import");
  // One event covers the whole folder, not one per file, and its detail holds just the folder's
  // last name instead of the full path.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["summary"].as_text(),
            "Robinhood import: 10 inserted, 2 skipped, 0 ACAT records removed");
  EXPECT_EQ(log[0]["detail"].as_text(), "account=USR-001, dir=robinhood");
}

TEST_F(RobinhoodImport, ASecondImportAddsNothing) {
  import_robinhood(folder(), std::nullopt, false, true, "USR-001");
  auto again = import_robinhood(folder(), std::nullopt, false, true, "USR-001");
  EXPECT_EQ(again.inserted, 0);
  // The 10 stored rows, the undescribed option that is skipped on each run, and the MSFT buy that
  // both files contain.
  EXPECT_EQ(again.skipped, 12);
  EXPECT_EQ(trades("USR-001").size(), 10u);
  // One file of the folder on its own: nothing new either.
  auto one = import_robinhood(folder() / "activity_2025_04b.csv", std::nullopt, false, true,
                              "USR-001");
  EXPECT_EQ(one.inserted, 0);
  // The MSFT buy, the buy-back and the sale, which are the second file's three rows.
  EXPECT_EQ(one.skipped, 3);
}

// A transfer's fill price is set by hand after the import; the transfer is still the same
// fill when its export is imported again.
TEST_F(RobinhoodImport, ATransferWhosePriceWasSetIsNotStoredAgain) {
  import_robinhood(folder(), std::nullopt, false, true, "USR-001");
  // The stored price is now 95.5 while the export still gives none. If price took part in matching
  // a transfer, the next import would see a new fill and store the 50 shares twice.
  EXPECT_EQ(set_acat_cost::set_acat_cost("USR-001", "NVDA", 95.5), 1);
  auto again = import_robinhood(folder(), std::nullopt, false, true, "USR-001");
  EXPECT_EQ(again.inserted, 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trades WHERE action = 'ACAT'"), 1);
}

// Equal fills are matched by number, not by mere presence. With 3 in the file and none stored, 3
// go in; with 3 against 3, none; with 4 against 3, one. Testing just whether such a fill exists
// would lose real repeated trades.
TEST_F(RobinhoodImport, RepeatedFillsOfOneDayAreAllKept) {
  std::string fill = rh_row("5/1/2025", "F", "Ford", "Buy", "1", "$10.00", "($10.00)");
  auto file = write("rh/a.csv", kHeader + fill + fill + fill);
  EXPECT_EQ(import_robinhood(file, "USR-001").inserted, 3);
  auto again = import_robinhood(file, "USR-001");
  EXPECT_EQ(again.inserted, 0);
  EXPECT_EQ(again.skipped, 3);
  auto more = write("rh/b.csv", kHeader + fill + fill + fill + fill);
  EXPECT_EQ(import_robinhood(more, "USR-001").inserted, 1);
}

// A symbol is the root padded to six characters, the date as YYMMDD, C or P, and the strike times
// 1000 in eight digits: SPY, 12/19/2025, put, $585.50 gives 251219, P and 00585500. Case, runs of
// blanks, line breaks and trailing words are tolerated, and an empty instrument takes its root
// from the description. A two-digit year, an impossible date or a strike without its dollar sign
// gives no symbol.
TEST_F(RobinhoodImport, OptionSymbolsFromDescriptions) {
  struct Case {
    const char* instrument;
    const char* description;
    std::optional<std::string> symbol;
  };
  const Case cases[] = {
      {"RKLB", "RKLB 4/17/2025 Call $9.00", "RKLB  250417C00009000"},
      {"SPY", "spy 12/19/2025 put $585.50", "SPY   251219P00585500"},
      {"", "TSLA 1/16/2026 Call $1,250.00", "TSLA  260116C01250000"},
      {"F", "F\n5/16/2025\nPut\n$9.50 extra words", "F     250516P00009500"},
      {"GME", "GME  3/21/2025   Call  $25 ", "GME   250321C00025000"},
      {"RKLB", "Option Expiration for RKLB 4/17/2025 Call $9.00", std::nullopt},
      {"RKLB", "RKLB 4/17/25 Call $9.00", std::nullopt},
      {"RKLB", "RKLB 2/30/2025 Call $9.00", std::nullopt},
      {"RKLB", "RKLB 4/17/2025 Straddle $9.00", std::nullopt},
      {"RKLB", "RKLB 4/17/2025 Call 9.00", std::nullopt},
      {"RKLB", "RKLB 4/17/2025 Call $abc", std::nullopt},
      {"RKLB", "RKLB 4/17/2025 Call", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = robinhood_import::option_from_description(c.instrument, c.description);
    // Reduced to an optional symbol, so that a missing result and a wrong symbol are caught by the
    // same comparison.
    EXPECT_EQ(got ? std::optional(got->symbol) : std::nullopt, c.symbol) << c.description;
  }
}

TEST_F(RobinhoodImport, RowsThatCannotBeStoredAreSkipped) {
  // Seven rows: the MSFT buy and the put sold are stored, three cannot be, and two are ignored,
  // namely the one with a date but no code and the dividend. None of them refuses the file, unlike
  // text in a number column.
  std::string text = std::string(kHeader) +
                     rh_row("5/1/2025", "MSFT", "Microsoft", "Buy", "0.286", "$380", "($108.68)") +
                     rh_row("5/1/2025", "RKLB", "Option Expiration for RKLB", "BTC", "1", "", "") +
                     rh_row("", "MSFT", "Microsoft", "Buy", "1", "$380", "($380.00)") +
                     rh_row("5/1/2025", "", "Interest", "Buy", "1", "$1", "($1.00)") +
                     rh_row("5/1/2025", "RKLB", "RKLB 5/16/2025 Put $8.00", "STO", "2s", "$0.50", "$99.95") +
                     rh_row("5/2/2025", "", "", "", "", "", "") +
                     rh_row("5/2/2025", "AAPL", "Dividend", "CDIV", "", "", "$2.50");
  auto r = import_robinhood(write("rh/x.csv", text), "USR-001");
  EXPECT_EQ(r.skipped, 3) << "undescribed option, no date, no instrument";
  EXPECT_EQ(r.inserted, 2);
  EXPECT_EQ(r.ignored, 2);
  auto rows = trades("USR-001");
  ASSERT_EQ(rows.size(), 2u);
  // The put stands below the MSFT buy in the file yet is stored first: exports run newest first,
  // so within a day the lower line is the earlier one.
  EXPECT_EQ(rows[0]["action"].as_text(), "STO");
  EXPECT_EQ(rows[0]["quantity"].as_int(), 2) << "the short marker is dropped";
}

TEST_F(RobinhoodImport, TheTastyTradeAcatRowsItReplacesAreRemoved) {
  auto conn = open_desk();
  // A null `notes` is stored as SQL NULL and "" as an empty text. Both count as not coming from
  // Robinhood, so the clean-up has to match both.
  auto insert = [&](const char* account, const char* action, const char* notes, const char* at) {
    conn.execute(
        "INSERT INTO trades (account_number, symbol, underlying_symbol, instrument_type, action, "
        "quantity, fill_price, total_value, executed_at, notes) "
        "VALUES (?, 'AAPL', 'AAPL', 'Equity', ?, 10, 0, 0, ?, ?)",
        {account, action, at, notes ? sql::Value(notes) : sql::Value()});
  };
  insert("USR-001", "ACAT", nullptr, "2025-05-01T00:00:00Z");     // removed
  // The last second before the cut-off of 1 June 2025. The rows are AAPL while the transfer in the
  // export is NVDA, so removal goes by account, action, note and date, not by symbol.
  insert("USR-001", "ACAT", "", "2025-05-31T23:59:59+00:00");     // removed
  insert("USR-001", "ACAT", "robinhood", "2025-04-01T00:00:00+00:00");
  insert("USR-001", "BTO", nullptr, "2025-05-01T00:00:00Z");      // a fractional transfer
  insert("USR-001", "ACAT", nullptr, "2025-06-01T00:00:00Z");     // on the cut-off day
  insert("USR-002", "ACAT", nullptr, "2025-05-01T00:00:00Z");     // another account
  // The import opens its own connection, so these rows must be committed before it can see them;
  // an open write transaction would also block its writes.
  conn.commit();

  auto dry = import_robinhood(folder(), std::nullopt, true, true, "USR-001");
  EXPECT_EQ(dry.acat_removed, 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 6) << "a dry run removes nothing";

  auto r = import_robinhood(folder(), std::nullopt, false, true, "USR-001");
  EXPECT_EQ(r.acat_removed, 2);
  // Left are the BTO row, the one on the cut-off day and the one of USR-002. The imported rows and
  // the seeded Robinhood transfer have a note and are not counted.
  EXPECT_EQ(count("SELECT COUNT(*) FROM trades WHERE notes IS NULL OR notes = ''"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trades WHERE account_number = 'USR-002'"), 1);
  // The first event belongs to the real import, so the dry run before it logged nothing.
  EXPECT_EQ(events("robinhood_import")[0]["summary"].as_text(),
            "Robinhood import: 10 inserted, 2 skipped, 2 ACAT records removed");

  insert("USR-001", "ACAT", nullptr, "2025-05-01T00:00:00Z");
  conn.commit();
  // The fourth argument is false here, so the transfer just added stays.
  auto kept = import_robinhood(folder(), std::nullopt, false, false, "USR-001");
  EXPECT_EQ(kept.acat_removed, 0);
  // The BTO row and the new transfer; the row on the cut-off day falls outside the date condition.
  EXPECT_EQ(count("SELECT COUNT(*) FROM trades WHERE account_number = 'USR-001' AND "
                  "notes IS NULL AND executed_at < '2025-06-01'"),
            2);
}

TEST_F(RobinhoodImport, PathAndAccount) {
  auto named = write("Robinhood 5QR12345/activity.csv",
                     std::string(kHeader) + rh_row("5/1/2025", "F", "Ford", "Buy", "1", "$1", "$1"));
  // With no account passed, the number is read from the folder's name. The calls in this part are
  // dry runs, so they store nothing.
  EXPECT_EQ(import_robinhood(named, std::nullopt, true).account, "5QR12345");
  EXPECT_EQ(import_robinhood(named.parent_path(), "acct77", true).account, "acct77")
      << "a given account number is taken as given";
  // The last argument wins over the second and is cleaned up, while the second is used as written:
  // acct77 keeps its lower case above.
  EXPECT_EQ(import_robinhood(named, "X", true, true, " usr-004 ").account, "USR-004");

  struct Case {
    const char* name;
    std::filesystem::path path;
    // Compared in full, not as a prefix.
    std::string error_start;
  };
  // The folder's name holds an account number, so that the lack of CSV files is the one thing left
  // to complain about.
  std::filesystem::create_directories(dir_ / "empty 5QR12345");
  auto unnamed = write("exports/a.csv", std::string(kHeader));
  const Case cases[] = {
      {"nothing there", dir_ / "missing", "Not a file or directory: " + (dir_ / "missing").string()},
      {"no CSV files", dir_ / "empty 5QR12345",
       "No CSV files found in " + (dir_ / "empty 5QR12345").string()},
      {"no account in the path", unnamed,
       "Cannot determine account number from path '" + unnamed.parent_path().string() +
           "'. Pass --account ACCOUNT_NUMBER."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::error_of([&] { import_robinhood(c.path); }), c.error_start) << c.name;
  }
}

TEST_F(RobinhoodImport, SyncedAccountsAreRefused) {
  // The 0 is `is_user_created`, which makes this a synced account.
  add_account("5WX12345", 0, "tastytrade");
  EXPECT_THROW(import_robinhood(folder(), std::nullopt, false, true, "5WX12345"),
               csv_import::PermissionError);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 0);
  // With this variable set to 1 the same call goes through. The 10 inserted also confirm that the
  // refused attempt stored nothing, or they would count as skipped.
  test::ScopedEnv allow("ORVELL_ALLOW_SYNCED_IMPORT", "1");
  EXPECT_EQ(import_robinhood(folder(), std::nullopt, false, true, "5WX12345").inserted,
            10);
}

// Real exports end with a line holding one empty quoted field and a disclaimer row, which
// comes in three widths; none of it is a row of the account.
TEST_F(RobinhoodImport, ExportsEndingInTheirFooterImportWhole) {
  struct Case {
    const char* file;
    const char* account;  // one per file, so that no file's rows count as stored already
  };
  for (const Case& c : {Case{"footer_one_field.csv", "USR-001"},
                        Case{"footer_header_width.csv", "USR-002"},
                        Case{"footer_one_more.csv", "USR-003"}}) {
    SCOPED_TRACE(c.file);
    auto r = import_robinhood(test::csv_fixture("robinhood_exports") / c.file, c.account);
    EXPECT_EQ(r.inserted, 3) << "the put sold, the shares bought and the last row's sale";
    EXPECT_EQ(r.skipped, 0);
    EXPECT_EQ(r.ignored, 1) << "the interest payment; the footer is no row";
    auto rows = trades(c.account);
    ASSERT_EQ(rows.size(), 3u);
    // This sale is the file's last data row, so a footer cut off one line too early would take it
    // along and leave two rows.
    EXPECT_EQ(rows[2]["symbol"].as_text(), "F");
    EXPECT_DOUBLE_EQ(rows[2]["total_value"].as_double(), 200.99);
  }
}

TEST_F(RobinhoodImport, AShortRowAmongTheDataStillRefusesTheFile) {
  EXPECT_EQ(test::error_of([&] {
              import_robinhood(test::csv_fixture("robinhood_exports") / "short_row.csv",
                               "USR-001");
            }),
            "short_row.csv, line 5: the row has 5 fields, the header 9");
  // A row that would pass for the footer is a data row once more data follows it.
  auto row = rh_row("5/1/2025", "F", "Ford", "Buy", "1", "$1", "($1.00)");
  auto file = write("rh/note.csv", kHeader + row + "\"A note in the middle\"\n" + row);
  EXPECT_EQ(test::error_of([&] { import_robinhood(file, "USR-001"); }),
            "note.csv, line 3: the row has 1 fields, the header 9");
  // The good rows around the bad line are not stored either: one unreadable row refuses its whole
  // file.
  EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 0);
}

TEST_F(RobinhoodImport, MalformedFilesOfAFolderAreLeftOut) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  // The binary text is given its length because it contains zero bytes, at which a plain C string
  // would end. The missing-columns message leaves out Description and Quantity, which both kinds
  // of export have, and also Process Date and Settle Date, which the import does not require.
  const Case cases[] = {
      {"empty file", "", "b.csv: the file is empty"},
      {"binary file", std::string("PK\x03\x04\0\0", 6), "b.csv: not a CSV text file"},
      {"TastyTrade columns", test::tasty_file({test::tasty_row()}),
       "b.csv: not a Robinhood activity export (missing columns: Activity Date, Instrument, "
       "Trans Code, Price, Amount)"},
      {"truncated row", std::string(kHeader) + "\"5/1/2025\",\"5/1/2025\"\n",
       "b.csv, line 2: the row has 2 fields, the header 9"},
      {"text as amount", std::string(kHeader) + rh_row("5/1/2025", "F", "Ford", "Buy", "1", "$1", "one dollar"),
       "b.csv, line 2: Amount is not a number"},
      {"text as price", std::string(kHeader) + rh_row("5/1/2025", "F", "Ford", "Buy", "1", "1 USD", "$1"),
       "b.csv, line 2: Price is not a number"},
      {"text as quantity", std::string(kHeader) + rh_row("5/1/2025", "F", "Ford", "Buy", "two", "$1", "$1"),
       "b.csv, line 2: Quantity is not a number"},
      {"unreadable date", std::string(kHeader) + rh_row("2025-05-01", "F", "Ford", "Buy", "1", "$1", "$1"),
       "b.csv, line 2: Activity Date '2025-05-01' is not a date (M/D/YYYY or M/D/YY)"},
      {"day out of range", std::string(kHeader) + rh_row("13/45/23", "F", "Ford", "Buy", "1", "$1", "$1"),
       "b.csv, line 2: Activity Date '13/45/23' is not a date (M/D/YYYY or M/D/YY)"},
  };
  auto good = std::string(kHeader) + rh_row("5/1/2025", "F", "Ford", "Buy", "1", "$1", "($1.00)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write("run/a.csv", good);
    auto bad = write("run/b.csv", c.text);
    // The same bad file is tried twice: alone, where its reason is thrown, and beside a good one,
    // where the same text must appear in `refused`.
    EXPECT_EQ(test::error_of([&] { import_robinhood(bad, "USR-001"); }), c.error)
        << "a single file is refused";
    EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 0);

    auto r = import_robinhood(dir_ / "run", "USR-001");
    EXPECT_EQ(r.inserted, 1) << "a.csv is imported";
    // Stops the test here if the list is empty, as the next lines read its first entry.
    ASSERT_EQ(r.refused.size(), 1u);
    EXPECT_EQ(r.refused[0].file, "b.csv");
    EXPECT_EQ(r.refused[0].reason, c.error);
    EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 1);

    // A folder of refused files only is refused, and its ACAT clean-up does not run.
    std::filesystem::remove(dir_ / "run" / "a.csv");
    // A second bad file, so that the thrown message has two reasons to join.
    write("run/c.csv", "");
    {
      // Seeds a transfer the clean-up would remove: right account, no note, dated before 1 June
      // 2025. The inner scope ends this connection before the import opens its own.
      auto conn = open_desk();
      conn.execute("DELETE FROM trades");
      conn.execute(
          "INSERT INTO trades (account_number, symbol, underlying_symbol, instrument_type, "
          "action, quantity, fill_price, total_value, executed_at) VALUES ('USR-001', 'AAPL', "
          "'AAPL', 'Equity', 'ACAT', 10, 0, 0, '2025-05-01T00:00:00Z')");
      conn.commit();
    }
    EXPECT_EQ(test::error_of([&] { import_robinhood(dir_ / "run", "USR-001"); }),
              std::string(c.error) + "; c.csv: the file is empty");
    EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 1) << "the ACAT row stays";
    // Puts files and table back to nothing for the next case. A leftover row would break its count
    // of 0, and the good file's fill would be skipped instead of inserted.
    std::filesystem::remove_all(dir_ / "run");
    auto conn = open_desk();
    conn.execute("DELETE FROM trades");
    conn.commit();
  }
}

// A wheel as Robinhood exports it, newest first: a put sold and assigned, calls sold that
// expire, are bought back on the day they were sold and are assigned, and long calls bought,
// sold and exercised. Each row is stored oldest first, within a day in the order it happened,
// and the option's expiration, assignment and exercise are stored as events of the option.
TEST_F(RobinhoodImport, AWheelExportIsStoredInTheOrderItHappened) {
  auto r = import_robinhood(test::csv_fixture("robinhood_wheel"), "USR-009");
  EXPECT_EQ(r.inserted, 15);
  EXPECT_EQ(r.skipped, 0);
  EXPECT_EQ(r.ignored, 0);

  struct Want {
    const char* day;
    const char* symbol;
    const char* action;
    long long quantity;
    double fill_price;
  };
  // An assignment or exercise comes as two rows, the option's event at price 0 and then 100 shares
  // at the strike: the put 00004000 is assigned and 100 NIO are bought at 4.0. On 9 June the sale
  // must precede the buy-back, or there would be no open short for the buy-back to close.
  const Want want[] = {
      {"2025-05-01", "NIO   250516P00004000", "STO", 1, 0.2},
      {"2025-05-16", "NIO   250516P00004000", "Assignment", 1, 0},
      {"2025-05-16", "NIO", "BTO", 100, 4.0},
      {"2025-05-19", "NIO   250606C00004500", "STO", 1, 0.15},
      {"2025-06-06", "NIO   250606C00004500", "Expiration", 1, 0},
      {"2025-06-09", "NIO   250620C00004500", "STO", 1, 0.2},
      {"2025-06-09", "NIO   250620C00004500", "BTC", 1, 0.1},
      {"2025-06-10", "NIO   250620C00005000", "STO", 1, 0.25},
      {"2025-06-20", "NIO   250620C00005000", "Assignment", 1, 0},
      {"2025-06-20", "NIO", "STC", 100, 5.0},
      {"2025-06-23", "NIO   250718C00006000", "BTO", 1, 0.3},
      {"2025-06-24", "NIO   250718C00005500", "BTO", 1, 0.4},
      {"2025-07-01", "NIO   250718C00006000", "STC", 1, 0.5},
      {"2025-07-18", "NIO   250718C00005500", "Exercise", 1, 0},
      {"2025-07-18", "NIO", "BTO", 100, 5.5},
  };
  auto rows = trades("USR-009");
  ASSERT_EQ(rows.size(), std::size(want));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i]["executed_at"].as_text(), std::string(want[i].day) + "T00:00:00+00:00");
    EXPECT_EQ(rows[i]["symbol"].as_text(), want[i].symbol);
    EXPECT_EQ(rows[i]["action"].as_text(), want[i].action);
    EXPECT_EQ(rows[i]["quantity"].as_int(), want[i].quantity);
    EXPECT_DOUBLE_EQ(rows[i]["fill_price"].as_double(), want[i].fill_price);
    // An option symbol has 6 + 6 + 1 + 8 = 21 characters, so its length tells it from a plain
    // ticker such as NIO.
    bool option = std::string(want[i].symbol).size() == 21;
    EXPECT_EQ(rows[i]["instrument_type"].as_text(), option ? "Equity Option" : "Equity");
    // Events move no cash of their own; the money is in the share row beside them.
    if (want[i].fill_price == 0) {
      EXPECT_DOUBLE_EQ(rows[i]["total_value"].as_double(), 0.0);
    }
  }
  EXPECT_EQ(rows[4]["expiration_date"].as_text(), "2025-06-06");
  EXPECT_DOUBLE_EQ(rows[4]["strike"].as_double(), 4.5);
  EXPECT_EQ(rows[4]["option_type"].as_text(), "C");

  // The short options' lots close: at expiry and assignment the premium is kept, and the
  // call sold and bought back on one day realises the difference.
  auto conn = open_desk();
  // Gains are kept per symbol at 100 shares a contract: the put sold at 0.20 and assigned leaves
  // 20, the call sold at 0.20 and bought back at 0.10 leaves 10. Premiums are not worked into the
  // share price, so NIO makes (5 - 4) x 100 = 100; the 100 shares exercised at 5.50 are still held
  // and add nothing.
  auto realized = api::fifo::_fifo_realized(conn, std::string("USR-009"));
  EXPECT_DOUBLE_EQ(realized["NIO   250516P00004000"], 20.0);
  EXPECT_DOUBLE_EQ(realized["NIO   250606C00004500"], 15.0);
  EXPECT_DOUBLE_EQ(realized["NIO   250620C00004500"], 10.0);
  EXPECT_DOUBLE_EQ(realized["NIO   250620C00005000"], 25.0);
  EXPECT_DOUBLE_EQ(realized["NIO"], 100.0) << "assigned at 4, called away at 5";

  auto again = import_robinhood(test::csv_fixture("robinhood_wheel"), "USR-009");
  EXPECT_EQ(again.inserted, 0);
  EXPECT_EQ(again.skipped, 15);
}

// Fractional buys are rows of their own: bought in fractions and sold as whole shares, the
// underlying closes at the cash it made.
TEST_F(RobinhoodImport, FractionalSharesAreStoredAsWritten) {
  // Listed newest first, as an export is. The three buys add up to 3 + 0.123456 + 1.876544 = 5
  // shares, and the letter after the 3 is dropped on reading.
  std::string text = std::string(kHeader) +
                     rh_row("3/2/2020", "KO", "Coca-Cola", "Sell", "2", "$123.20", "$246.40") +
                     rh_row("2/3/2020", "KO", "Coca-Cola", "Buy", "1.876544", "$100.00",
                            "($187.65)") +
                     rh_row("1/6/2020", "KO", "Coca-Cola", "Buy", "0.123456", "$100.00",
                            "($12.35)") +
                     rh_row("1/6/2020", "KO", "Coca-Cola", "Buy", "3S", "$100.00", "($300.00)");
  auto file = write("rh/fractions.csv", text);
  auto r = import_robinhood(file, "USR-001");
  EXPECT_EQ(r.inserted, 4);
  EXPECT_EQ(r.skipped, 0);
  auto rows = trades("USR-001");
  ASSERT_EQ(rows.size(), 4u);
  // Oldest first, which is the file read from the bottom up: the two buys of 6 January keep that
  // order as well.
  const double want[] = {3, 0.123456, 1.876544, 2};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_DOUBLE_EQ(rows[i]["quantity"].as_double(), want[i]) << i;
  }
  EXPECT_EQ(import_robinhood(file, "USR-001").inserted, 0) << "a second import adds nothing";

  auto conn = open_desk();
  auto realized = api::fifo::_fifo_realized(conn, std::string("USR-001"));
  // First in, first out: the 2 sold come from the oldest lot of 3, so the gain is (123.20 -
  // 100.00) x 2 = 46.40. The comparison allows for rounding in the arithmetic.
  EXPECT_NEAR(realized["KO"], 46.40, 1e-6) << "2 of the 5 shares sold at 123.20, bought at 100";
}

// A spreadsheet that opened the export and saved it again writes two-digit years and pads
// the amounts with blanks; the rows read as they did before.
TEST_F(RobinhoodImport, AnExportSavedByASpreadsheetReadsAsExported) {
  struct Case {
    const char* date;
    const char* quantity;
    const char* price;
    const char* amount;
    const char* day;
    double fill_price;
    double total_value;
  };
  // Two-digit years fall in this century, even 99, which becomes 2099. Parentheses make an amount
  // negative whether the dollar sign stands inside or outside them. The sign comes from the amount
  // and not from the code: the buy with a plain 12.00 is stored as +12.
  const Case cases[] = {
      {"1/3/23", "1", "$10.00", "($10.00)", "2023-01-03", 10.0, -10.0},
      {"01/03/2023", "1", "$10.00", "($10.00)", "2023-01-03", 10.0, -10.0},
      {"2/29/24", " 2 ", " $ 10.00 ", " ($20.00) ", "2024-02-29", 10.0, -20.0},
      {"12/31/99", "1", "$ 1,234.56", "$ (1,234.56)", "2099-12-31", 1234.56, -1234.56},
      {"3/4/25", "1", "$12.00 ", "$ 12.00 ", "2025-03-04", 12.0, 12.0},
      {"3/5/25", "1", "$1.00", "( $1.00 )", "2025-03-05", 1.0, -1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    auto file = write("rh/saved.csv", std::string(kHeader) + rh_row(c.date, "F", "Ford", "Buy",
                                                                     c.quantity, c.price, c.amount));
    auto r = import_robinhood(file, "USR-001");
    EXPECT_EQ(r.inserted, 1);
    auto rows = trades("USR-001");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["executed_at"].as_text(), std::string(c.day) + "T00:00:00+00:00");
    EXPECT_DOUBLE_EQ(rows[0]["fill_price"].as_double(), c.fill_price);
    EXPECT_DOUBLE_EQ(rows[0]["total_value"].as_double(), c.total_value);
    auto conn = open_desk();
    // The first two cases are the same fill with its date written in two ways, so without this the
    // second would be skipped as already stored.
    conn.execute("DELETE FROM trades");
    conn.commit();
  }
}
