#include "sidecar/Team/csv_import.h"
#include "sidecar/Team/db.h"
#include "sidecar/Team/fifo.h"

#include "tests/imports/import_fixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>

using namespace tamsel;
using csv_import::import_csv;
using csv_import::import_csv_files;

namespace {

struct Stored {
  const char* symbol;
  const char* action;
  long long quantity;
  double fill_price;
  double total_value;
  const char* executed_at;
  std::optional<std::string> order_id;
  std::optional<double> strike;
  std::optional<std::string> expiration_date;
  std::optional<std::string> option_type;
};

}  // namespace

class CsvImport : public test::ImportTest {};

TEST_F(CsvImport, ImportsTheCurrentExport) {
  auto r = import_csv(test::csv_fixture("tastytrade_x5WX12345_2025.csv"));
  EXPECT_EQ(r.account, "5WX12345");
  EXPECT_EQ(r.inserted, 8);
  EXPECT_EQ(r.skipped, 0);
  EXPECT_EQ(r.ignored, 1) << "the money movement";

  const Stored want[] = {
      {"RKLB  250417P00020000", "STO", 1, 1.5, 148.86, "2025-03-20T19:35:23+00:00", "1001", 20.0,
       "2025-04-17", "P"},
      {"RKLB  250417P00020000", "BTC", 1, 0.75, -75.13, "2025-03-27T14:02:11+00:00", "1002",
       20.0, "2025-04-17", "P"},
      {"SOFI  250516C00012000", "STO", 1, 0.4, 38.88, "2025-03-28T15:59:59+00:00", "1003", 12.0,
       "2025-05-16", "C"},
      // The second fill of order 1003 cannot keep the order id (unique per symbol).
      {"SOFI  250516C00012000", "STO", 1, 0.4, 38.88, "2025-03-28T15:59:59+00:00", std::nullopt,
       12.0, "2025-05-16", "C"},
      {"RKLB  250417P00020000", "Assignment", 1, 0.0, 0.0, "2025-04-17T00:00:00Z", std::nullopt,
       20.0, "2025-04-17", "P"},
      {"RKLB", "BTO", 100, 20.0, -2000.0, "2025-04-17T00:00:00Z", std::nullopt, std::nullopt,
       std::nullopt, std::nullopt},
      // No strike, expiry or type columns filled: all from the OCC symbol.
      {"HOOD  250620P00045500", "STO", 1, 2.1, 208.86, "2025-04-01T15:30:00+00:00", "1004", 45.5,
       "2025-06-20", "P"},
      {"AAPL", "BTO", 10, 172.5, -1725.02, "2025-04-02T16:00:00+00:00", "1005", std::nullopt,
       std::nullopt, std::nullopt},
  };
  auto rows = trades("5WX12345");
  ASSERT_EQ(rows.size(), std::size(want));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    const auto& w = want[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(row["symbol"].as_text(), w.symbol);
    EXPECT_EQ(row["action"].as_text(), w.action);
    EXPECT_EQ(row["quantity"].as_int(), w.quantity);
    EXPECT_DOUBLE_EQ(row["fill_price"].as_double(), w.fill_price);
    EXPECT_DOUBLE_EQ(row["total_value"].as_double(), w.total_value);
    EXPECT_EQ(row["executed_at"].as_text(), w.executed_at);
    EXPECT_EQ(row["tasty_order_id"].opt_text(), w.order_id);
    EXPECT_EQ(row["strike"].opt_double(), w.strike);
    EXPECT_EQ(row["expiration_date"].opt_text(), w.expiration_date);
    EXPECT_EQ(row["option_type"].opt_text(), w.option_type);
    EXPECT_TRUE(row["tasty_transaction_id"].is_null());
    EXPECT_TRUE(row["notes"].is_null());
  }
  EXPECT_EQ(rows[0]["underlying_symbol"].as_text(), "RKLB");
  EXPECT_EQ(rows[0]["instrument_type"].as_text(), "Equity Option");
  EXPECT_DOUBLE_EQ(rows[0]["commission"].as_double(), -1.0);
  EXPECT_DOUBLE_EQ(rows[0]["fees"].as_double(), -0.14);
  EXPECT_EQ(rows[5]["instrument_type"].as_text(), "Equity");

  auto log = events("csv_import");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["summary"].as_text(), "CSV import: 8 inserted, 0 skipped, 1 ignored");
  EXPECT_EQ(log[0]["detail"].as_text(), "account=5WX12345, file=tastytrade_x5WX12345_2025.csv");
  EXPECT_EQ(log[0]["event_type"].as_text(), "import");
}

TEST_F(CsvImport, ASecondImportSkipsEveryRow) {
  import_csv(test::csv_fixture("tastytrade_x5WX12345_2025.csv"));
  auto again = import_csv(test::csv_fixture("tastytrade_x5WX12345_2025.csv"));
  EXPECT_EQ(again.inserted, 0);
  EXPECT_EQ(again.skipped, 8);
  EXPECT_EQ(again.ignored, 1);
  EXPECT_EQ(trades("5WX12345").size(), 8u);
}

TEST_F(CsvImport, IdenticalFillsAreKeptAndCountedPerFile) {
  std::string fill = test::tasty_row({{"Order #", ""}});
  auto two = write("two_x5WX1.csv", test::tasty_file({fill, fill}));
  auto r = import_csv(two);
  EXPECT_EQ(r.inserted, 2) << "two 1-lot executions at the same second and price";
  r = import_csv(two);
  EXPECT_EQ(r.inserted, 0);
  EXPECT_EQ(r.skipped, 2);
  auto three = write("three_x5WX1.csv", test::tasty_file({fill, fill, fill}));
  r = import_csv(three);
  EXPECT_EQ(r.inserted, 1) << "a third identical fill in a later file";
  EXPECT_EQ(r.skipped, 2);

  // Within one batch the counts are per file too.
  auto batch = import_csv_files({two, three});
  EXPECT_EQ(batch[0].skipped, 2);
  EXPECT_EQ(batch[1].skipped, 3);
  EXPECT_EQ(trades("5WX1").size(), 3u);
}

TEST_F(CsvImport, ABatchOverSeveralAccountsKeepsTheirRowsApart) {
  std::string row = test::tasty_row({{"Order #", ""}});
  auto a1 = write("a_x1AAA.csv", test::tasty_file({row}));
  auto b = write("b_x2BBB.csv", test::tasty_file({row}));
  auto a2 = write("c_x1AAA.csv", test::tasty_file({row, row}));
  auto first = import_csv_files({a1, b, a2});
  EXPECT_EQ(first[0].inserted, 1);
  EXPECT_EQ(first[1].inserted, 1) << "the same fill in another account is another trade";
  EXPECT_EQ(first[2].inserted, 1);
  EXPECT_EQ(first[2].skipped, 1);
  auto again = import_csv_files({a2, b});
  EXPECT_EQ(again[0].inserted + again[1].inserted, 0);
  EXPECT_EQ(trades("1AAA").size(), 2u);
  EXPECT_EQ(trades("2BBB").size(), 1u);
}

TEST_F(CsvImport, ARowAlreadySyncedFromTheBrokerIsSkipped) {
  // The same instant written as the broker and other tools write it.
  const char* forms[] = {"2025-03-20T19:35:23Z", "2025-03-20T19:35:23.512Z",
                         "2025-03-20T14:35:23-05:00", "2025-03-20T19:35:23+00:00"};
  for (const char* form : forms) {
    auto conn = open_desk();
    conn.execute("DELETE FROM trades");
    conn.execute(
        "INSERT INTO trades (account_number, tasty_transaction_id, symbol, underlying_symbol, "
        "instrument_type, action, quantity, fill_price, total_value, commission, fees, "
        "executed_at) VALUES ('5WX1', 'tx9', 'RKLB  250417P00020000', 'RKLB', 'Equity Option', "
        "'STO', 1, 1.5, 148.86, -1.0, -0.14, ?)",
        {form});
    conn.commit();
    auto r = import_csv(write("one_x5WX1.csv", test::tasty_file({test::tasty_row()})));
    EXPECT_EQ(r.skipped, 1) << form;
    EXPECT_EQ(r.inserted, 0) << form;
    EXPECT_EQ(csv_import::_count_by_composite(conn, "5WX1", "2025-03-20T19:35:23+00:00",
                                              "RKLB  250417P00020000", 1, 148.86, -1.0, -0.14),
              1)
        << form;
  }
  // Other amounts are another fill.
  auto r = import_csv(write("fee_x5WX1.csv", test::tasty_file({test::tasty_row({{"Fees", "-0.15"}})})));
  EXPECT_EQ(r.inserted, 1);
}

// A stored trade of the account with an empty symbol is a key like any other (no file row
// can match it, since a row needs a symbol) and must not trip the import over.
TEST_F(CsvImport, AStoredTradeWithAnEmptySymbolIsKeptApart) {
  auto conn = open_desk();
  conn.execute(
      "INSERT INTO trades (account_number, symbol, underlying_symbol, instrument_type, action, "
      "quantity, fill_price, total_value, commission, fees, executed_at) VALUES ('5WX1', '', "
      "'', 'Equity', 'Buy', 1, 1, -1, 0, 0, '2025-03-20T19:35:23+00:00')");
  conn.commit();
  auto r = import_csv(write("one_x5WX1.csv", test::tasty_file({test::tasty_row()})));
  EXPECT_EQ(r.inserted, 1);
  EXPECT_EQ(r.skipped, 0);
}

TEST_F(CsvImport, TimesAreStoredInTheirUtcForm) {
  const char* forms[] = {
      "2025-03-20T14:35:23-0500", "2025-12-31T22:00:00-0500", "2024-02-28T23:30:00-0130",
      "2025-01-01T00:10:00+0100", "2025-03-20T14:35:23Z",     "2025-03-20T14:35:23+05:30",
      "2025-03-20T14:35:23-23:59", "2025-03-20T14:35:23.123-0500", "2025-03-20T14:35:23",
      "2025-03-20T14:35:23.500000Z", "2024-02-29T12:00:00+0000"};
  std::vector<std::string> lines;
  for (const char* form : forms) lines.push_back(test::tasty_row({{"Date", form}}));
  import_csv(write("times_x5WX1.csv", test::tasty_file(lines)));
  auto rows = trades("5WX1");
  ASSERT_EQ(rows.size(), std::size(forms));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i]["executed_at"].as_text(), db::to_utc_iso(forms[i])) << forms[i];
  }
  EXPECT_EQ(rows[1]["executed_at"].as_text(), "2026-01-01T03:00:00+00:00");
  EXPECT_EQ(rows[2]["executed_at"].as_text(), "2024-02-29T01:00:00+00:00");
}

TEST_F(CsvImport, ADryRunCountsAndWritesNothing) {
  auto r = import_csv(test::csv_fixture("tastytrade_x5WX12345_2025.csv"), true);
  EXPECT_EQ(r.inserted, 8);
  EXPECT_EQ(r.ignored, 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 0);
  EXPECT_TRUE(events("csv_import").empty());
}

// The agent event is written in the import's own transaction: an event that fails alone is
// left out and the rows stay, while a failure that ends the transaction fails the import.
TEST_F(CsvImport, AFailingAgentEventAndTheRows) {
  struct Case {
    const char* name;
    const char* raise;
    bool rows_kept;
  };
  for (const Case& c : {Case{"the event alone fails", "RAISE(ABORT, 'no log')", true},
                        Case{"the transaction ends", "RAISE(ROLLBACK, 'no log')", false}}) {
    SCOPED_TRACE(c.name);
    {
      auto conn = open_desk();
      conn.exec_script("DELETE FROM trades; DROP TRIGGER IF EXISTS refuse_log;");
      conn.exec_script(std::string("CREATE TRIGGER refuse_log BEFORE INSERT ON agent_log "
                                   "BEGIN SELECT ") +
                       c.raise + "; END");
      conn.commit();
    }
    const auto file = test::csv_fixture("tastytrade_x5WX12345_2025.csv");
    if (c.rows_kept) {
      EXPECT_EQ(import_csv(file).inserted, 8);
    } else {
      EXPECT_THROW(import_csv(file), sql::Error);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), c.rows_kept ? 8 : 0);
    EXPECT_TRUE(events("csv_import").empty());
  }
}

TEST_F(CsvImport, TheAccount) {
  struct Case {
    const char* file;
    std::optional<std::string> override_;
    const char* account;
  };
  const Case cases[] = {
      {"tastytrade_transactions_history_x5WX12345_240101_to_241231.csv", std::nullopt, "5WX12345"},
      {"History-X4ab123.csv", std::nullopt, "4AB123"},
      {"whatever.csv", " usr-001 ", "USR-001"},
      {"history_x5WX12345.csv", "USR-002", "USR-002"},
      {"history_x5WX12345.csv", "   ", "5WX12345"},
  };
  for (const auto& c : cases) {
    auto path = write(c.file, test::tasty_file({}));
    EXPECT_EQ(import_csv(path, true, c.override_).account, c.account) << c.file;
  }
  auto bad = write("history.csv", test::tasty_file({}));
  EXPECT_EQ(test::error_of([&] { import_csv(bad); }).rfind(
                "Cannot find account number in filename 'history.csv'.", 0),
            0u);
}

TEST_F(CsvImport, SyncedAccountsAreRefused) {
  add_account("5WX12345", 0, "tastytrade");
  add_account("USR-001", 1, "manual");
  auto file = test::csv_fixture("tastytrade_x5WX12345_2025.csv");
  try {
    import_csv(file);
    ADD_FAILURE() << "imported into a synced account";
  } catch (const csv_import::PermissionError& e) {
    EXPECT_STREQ(e.what(),
                 "Account 5WX12345 is API-synced. Create a user portfolio in the Sidebar and "
                 "import the CSV there instead.");
  }
  EXPECT_THROW(import_csv(file, false, "5wx12345"), csv_import::PermissionError)
      << "also when named explicitly";
  EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 0);
  EXPECT_EQ(import_csv(file, false, "USR-001").inserted, 8);
  EXPECT_EQ(import_csv(file, true, "NEW-ACCOUNT").inserted, 8) << "no row: allowed";
  {
    test::ScopedEnv allow("ORVELL_ALLOW_SYNCED_IMPORT", " Yes ");
    EXPECT_EQ(import_csv(file).inserted, 8);
  }
}

TEST_F(CsvImport, OlderExportsWithFewerColumns) {
  auto r = import_csv(test::csv_fixture("tastytrade_legacy_x4AB12345.csv"));
  EXPECT_EQ(r.inserted, 2);
  auto rows = trades("4AB12345");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["action"].as_text(), "STO") << "from Action when there is no Sub Type";
  EXPECT_EQ(rows[0]["quantity"].as_int(), 2);
  EXPECT_DOUBLE_EQ(rows[0]["fill_price"].as_double(), 0.22);
  EXPECT_DOUBLE_EQ(rows[0]["total_value"].as_double(), 41.76)
      << "without a Total column the net cash is value plus commissions and fees";
  EXPECT_TRUE(rows[0]["tasty_order_id"].is_null());
  EXPECT_EQ(rows[1]["action"].as_text(), "Buy");
  EXPECT_DOUBLE_EQ(rows[1]["fill_price"].as_double(), 63.1);
  EXPECT_DOUBLE_EQ(rows[1]["total_value"].as_double(), -315.51);
}

namespace {

// The stored rows' actions, in id order.
std::vector<std::string> actions_of(const std::vector<sql::Row>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r["action"].as_text());
  return out;
}

}  // namespace

// The older form (18 columns, no Sub Type) writes an option's removal without an action;
// the event is only in the description. The row is stored as the current form's Sub Type
// gives it, so the option's lots close.
TEST_F(CsvImport, OlderExportsTellRemovalsByTheirDescription) {
  auto r = import_csv(test::csv_fixture("tastytrade_2021_x7CD12345.csv"));
  EXPECT_EQ(r.inserted, 8);
  auto rows = trades("7CD12345");
  EXPECT_EQ(actions_of(rows), (std::vector<std::string>{"STO", "Expiration", "STO", "Assignment",
                                                        "BTO", "BTO", "Exercise", "BTO"}));
  const auto& expired = rows[1];
  EXPECT_EQ(expired["symbol"].as_text(), "WKHS  211223C00005500");
  EXPECT_EQ(expired["quantity"].as_int(), 1);
  EXPECT_DOUBLE_EQ(expired["fill_price"].as_double(), 0.0);
  EXPECT_DOUBLE_EQ(expired["total_value"].as_double(), 0.0);
  EXPECT_EQ(expired["executed_at"].as_text(), "2021-12-23T22:00:00+00:00");

  auto conn = open_desk();
  auto realized = api::fifo::_fifo_realized(conn, std::string("7CD12345"));
  EXPECT_DOUBLE_EQ(realized["WKHS  211223C00005500"], 30.0) << "the premium, kept at expiry";
  EXPECT_DOUBLE_EQ(realized["F     211217P00020000"], 45.0) << "the premium, kept at assignment";
}

// Symbol changes, mergers and splits come as pairs of Receive Deliver rows whose Action
// names the trade: the old instrument is closed and the new one opened, so a later close of
// the new symbol finds its lot.
TEST_F(CsvImport, ConversionPairsAreStoredAsTheirTrades) {
  import_csv(test::csv_fixture("tastytrade_conversions_x6EF12345.csv"));
  auto rows = trades("6EF12345");
  EXPECT_EQ(actions_of(rows), (std::vector<std::string>{"STO", "BTC", "STO", "BTC", "BTO", "STC",
                                                        "BTO", "STC"}));
  EXPECT_EQ(rows[2]["symbol"].as_text(), "PARA  220401P00029000");
  EXPECT_DOUBLE_EQ(rows[2]["fill_price"].as_double(), 1.2);
  EXPECT_EQ(rows[6]["quantity"].as_int(), 4);
  EXPECT_DOUBLE_EQ(rows[6]["fill_price"].as_double(), 12.5);

  auto conn = open_desk();
  auto realized = api::fifo::_fifo_realized(conn, std::string("6EF12345"));
  EXPECT_DOUBLE_EQ(realized["VIAC  220401P00029000"], 0.0) << "closed at the value it moved at";
  EXPECT_DOUBLE_EQ(realized["PARA  220401P00029000"], 80.0) << "opened at 1.20, bought back at 0.40";
  EXPECT_DOUBLE_EQ(realized["MULN"], 10.0) << "4 shares at 12.50 after the split, sold at 15";

  struct Case {
    const char* sub_type;
    const char* action;
    const char* stored;
  };
  const Case cases[] = {
      {"Symbol Change", "SELL_TO_OPEN", "STO"}, {"Stock Merger", "BUY_TO_CLOSE", "BTC"},
      {"Reverse Split", "BUY_TO_OPEN", "BTO"},  {"Forward Split", "SELL_TO_CLOSE", "STC"},
      {"Symbol Change", "", "Symbol Change"},   {"ACAT", "BUY_TO_OPEN", "ACAT"},
      // Index options settle in cash: their lots close as at any assignment or exercise.
      {"Cash Settled Assignment", "", "Assignment"},
      {"Cash Settled Exercise", "", "Exercise"},
  };
  std::vector<std::string> lines;
  for (const auto& c : cases) {
    lines.push_back(test::tasty_row({{"Type", "Receive Deliver"}, {"Sub Type", c.sub_type},
                                     {"Action", c.action}, {"Order #", ""},
                                     {"Average Price", std::to_string(lines.size() + 1)},
                                     {"Value", std::to_string(lines.size() + 1)}}));
  }
  import_csv(write("pairs_x5WX1.csv", test::tasty_file(lines)));
  auto stored = trades("5WX1");
  ASSERT_EQ(stored.size(), std::size(cases));
  for (std::size_t i = 0; i < stored.size(); ++i) {
    EXPECT_EQ(stored[i]["action"].as_text(), cases[i].stored) << cases[i].sub_type;
  }
}

// Exports of one account in the 20-column form (no Total: value plus charges) and the
// 21-column form (Total a cent away from that sum, or the sum carrying float noise) share
// fills; each is stored once, whichever is imported first.
TEST_F(CsvImport, OverlappingExportsInEitherFormStoreEachFillOnce) {
  auto twenty = test::csv_fixture("tastytrade_20col_x9JK12345.csv");
  auto twenty_one = test::csv_fixture("tastytrade_21col_x9JK12345.csv");
  struct Case {
    const char* account;
    std::filesystem::path first, second;
  };
  for (const auto& c : {Case{"USR-A", twenty, twenty_one}, Case{"USR-B", twenty_one, twenty}}) {
    SCOPED_TRACE(c.account);
    EXPECT_EQ(import_csv(c.first, false, c.account).inserted, 4);
    auto second = import_csv(c.second, false, c.account);
    EXPECT_EQ(second.inserted, 1) << "only the fill the first export does not hold";
    EXPECT_EQ(second.skipped, 3);
    EXPECT_EQ(trades(c.account).size(), 5u);
    for (const auto& again : {c.first, c.second}) {
      EXPECT_EQ(import_csv(again, false, c.account).inserted, 0);
    }
    EXPECT_EQ(trades(c.account).size(), 5u);
  }
}

// Rows an earlier version stored under other actions (an older export's removals without
// action, conversion pairs under their sub type) are the same fills: a re-import stores
// nothing new and gives them their action.
TEST_F(CsvImport, ReimportingMendsRowsStoredUnderEarlierActions) {
  auto older = test::csv_fixture("tastytrade_2021_x7CD12345.csv");
  auto pairs = test::csv_fixture("tastytrade_conversions_x6EF12345.csv");
  import_csv(older);
  import_csv(pairs);
  {
    auto conn = open_desk();
    conn.execute("UPDATE trades SET action = '' WHERE account_number = '7CD12345' AND "
                 "action IN ('Expiration', 'Assignment', 'Exercise')");
    conn.execute("UPDATE trades SET action = 'Symbol Change' WHERE account_number = '6EF12345' "
                 "AND executed_at LIKE '2022-02-17%'");
    conn.execute("UPDATE trades SET action = 'Reverse Split' WHERE account_number = '6EF12345' "
                 "AND executed_at LIKE '2022-03-10%'");
    conn.commit();
  }
  for (const auto& file : {older, pairs}) {
    auto r = import_csv(file);
    EXPECT_EQ(r.inserted, 0) << file.filename();
    EXPECT_EQ(r.skipped, 8) << file.filename();
  }
  EXPECT_EQ(actions_of(trades("7CD12345")), (std::vector<std::string>{"STO", "Expiration", "STO",
                                                                     "Assignment", "BTO", "BTO",
                                                                     "Exercise", "BTO"}));
  EXPECT_EQ(actions_of(trades("6EF12345")),
            (std::vector<std::string>{"STO", "BTC", "STO", "BTC", "BTO", "STC", "BTO", "STC"}));
}

TEST_F(CsvImport, ActionsFromEitherColumn) {
  struct Case {
    const char* sub_type;
    const char* action;
    const char* stored;
  };
  const Case cases[] = {
      {"Sell to Open", "SELL_TO_OPEN", "STO"}, {"", "SELL_TO_OPEN", "STO"},
      {"", "BUY_TO_CLOSE", "BTC"},             {"", "BUY_TO_OPEN", "BTO"},
      {"", "SELL_TO_CLOSE", "STC"},            {"", "Buy to Close", "BTC"},
      {"Assignment", "", "Assignment"},        {"Expiration", "", "Expiration"},
      {"", "SELL", "Sell"},                    {"", "", ""},
  };
  std::vector<std::string> lines;
  for (const auto& c : cases) {
    lines.push_back(test::tasty_row(
        {{"Sub Type", c.sub_type}, {"Action", c.action}, {"Order #", ""},
         {"Total", std::to_string(lines.size())}}));  // distinct rows
  }
  import_csv(write("actions_x5WX1.csv", test::tasty_file(lines)));
  auto rows = trades("5WX1");
  ASSERT_EQ(rows.size(), std::size(cases));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i]["action"].as_text(), cases[i].stored) << cases[i].action;
  }
}

TEST_F(CsvImport, FillPriceRules) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> row;
    double fill_price;
  };
  const Case cases[] = {
      {"one contract: its value", {{"Average Price", "-150.00"}, {"Value", "-150.00"}}, 1.5},
      {"contracts: the value, not the rounded average",
       {{"Quantity", "3"}, {"Value", "100.00"}, {"Average Price", "33.33"}}, 100.0 / 300},
      {"shares: the value, not the rounded average",
       {{"Instrument Type", "Equity"}, {"Symbol", "SPYG"}, {"Quantity", "100"},
        {"Value", "\"-7,057.54\""}, {"Average Price", "-70.58"}, {"Multiplier", "1"}},
       7057.54 / 100},
      {"options are 100 a contract whatever the multiplier column says",
       {{"Multiplier", "10"}, {"Value", "150.00"}}, 1.5},
      {"fractional shares: the value over the quantity as written",
       {{"Instrument Type", "Equity"}, {"Symbol", "KO"}, {"Quantity", "0.123456"},
        {"Value", "-7.65"}, {"Average Price", "-61.97"}, {"Multiplier", "1"}},
       7.65 / 0.123456},
      {"no value: the average price of one contract", {{"Value", "0.00"}}, 1.5},
      {"no value, multiplier missing: 100 for options", {{"Multiplier", ""}, {"Value", "--"}},
       1.5},
      {"no value: the average price of shares",
       {{"Instrument Type", "Equity"}, {"Symbol", "KO"}, {"Average Price", "-63.10"},
        {"Multiplier", "1"}, {"Value", ""}}, 63.1},
      {"no average price: the value", {{"Average Price", "--"}, {"Value", "-300.00"},
                                       {"Quantity", "2"}}, 1.5},
      {"empty instrument type counts as shares",
       {{"Instrument Type", ""}, {"Symbol", "KO"}, {"Average Price", "63.10"},
        {"Value", "-631.00"}, {"Quantity", "10"}, {"Multiplier", ""}}, 63.1},
      {"thousands separators", {{"Value", "\"1,050.00\""}}, 10.5},
  };
  for (const auto& c : cases) {
    auto conn = open_desk();
    conn.execute("DELETE FROM trades");
    conn.commit();
    import_csv(write("fill_x5WX1.csv", test::tasty_file({test::tasty_row(c.row)})));
    auto rows = trades("5WX1");
    ASSERT_EQ(rows.size(), 1u) << c.name;
    EXPECT_DOUBLE_EQ(rows[0]["fill_price"].as_double(), c.fill_price) << c.name;
  }
}

TEST_F(CsvImport, OptionFieldsMissingOrUnreadableComeFromTheSymbol) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> row;
    std::optional<std::string> expiration_date;
    std::optional<double> strike;
  };
  const Case cases[] = {
      {"columns win", {}, "2025-04-17", 20.0},
      {"no expiry", {{"Expiration Date", ""}}, "2025-04-17", 20.0},
      {"unreadable expiry", {{"Expiration Date", "soon"}}, "2025-04-17", 20.0},
      {"a day that does not exist", {{"Expiration Date", "2/30/25"}}, "2025-04-17", 20.0},
      {"expiry column differs from the symbol", {{"Expiration Date", "4/18/25"}}, "2025-04-18",
       20.0},
      {"no strike", {{"Strike Price", ""}}, "2025-04-17", 20.0},
      {"unreadable expiry, symbol not OCC",
       {{"Expiration Date", "soon"}, {"Symbol", "RKLB_PUT"}}, std::nullopt, 20.0},
  };
  for (const auto& c : cases) {
    auto conn = open_desk();
    conn.execute("DELETE FROM trades");
    conn.commit();
    import_csv(write("opt_x5WX1.csv", test::tasty_file({test::tasty_row(c.row)})));
    auto rows = trades("5WX1");
    ASSERT_EQ(rows.size(), 1u) << c.name;
    EXPECT_EQ(rows[0]["expiration_date"].opt_text(), c.expiration_date) << c.name;
    EXPECT_EQ(rows[0]["strike"].opt_double(), c.strike) << c.name;
  }
}

TEST_F(CsvImport, MalformedFilesAreRefusedAndWriteNothing) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"empty file", "", "bad_x5WX1.csv: the file is empty"},
      {"binary file", std::string("\x89PNG\r\n\x1a\n\0\0\0", 11), "bad_x5WX1.csv: not a CSV text file"},
      {"another export's columns",
       "\"Activity Date\",\"Instrument\",\"Trans Code\",\"Quantity\"\n\"4/1/2025\",\"A\",\"Buy\",\"1\"\n",
       "bad_x5WX1.csv: not a TastyTrade transaction history export (missing columns: Type, Date, "
       "Symbol, Sub Type or Action, Total or Value)"},
      {"truncated row", test::tasty_file({test::tasty_row(), "2025-03-20T14:35:23-0500,Trade,Sell"}),
       "bad_x5WX1.csv, line 3: the row has 3 fields, the header 21"},
      {"unclosed quote", test::tasty_file({test::tasty_row({{"Description", "\"Sold 1"}})}),
       "bad_x5WX1.csv, line 2: a quoted field is never closed"},
      {"text as quantity", test::tasty_file({test::tasty_row({{"Quantity", "one"}})}),
       "bad_x5WX1.csv, line 2: Quantity is not a number"},
      {"text as total", test::tasty_file({test::tasty_row(), test::tasty_row({{"Total", "1.2.3"}})}),
       "bad_x5WX1.csv, line 3: Total is not a number"},
      {"text as fees", test::tasty_file({test::tasty_row({{"Fees", "n/a"}})}),
       "bad_x5WX1.csv, line 2: Fees is not a number"},
      {"text as average price", test::tasty_file({test::tasty_row({{"Average Price", "1.50x"}})}),
       "bad_x5WX1.csv, line 2: Average Price is not a number"},
      {"text as strike", test::tasty_file({test::tasty_row({{"Strike Price", "twenty"}})}),
       "bad_x5WX1.csv, line 2: Strike Price is not a number"},
      {"unreadable time", test::tasty_file({test::tasty_row({{"Date", "2025-13-40T10:00:00Z"}})}),
       "bad_x5WX1.csv, line 2: Date is not a readable date and time"},
      {"unreadable date", test::tasty_file({test::tasty_row({{"Date", "yesterday"}})}),
       "bad_x5WX1.csv, line 2: Date is not a readable date"},
      {"four-digit year", test::tasty_file({test::tasty_row({{"Date", "3/20/2026"}})}),
       "bad_x5WX1.csv, line 2: Date is not a readable date"},
      {"no date", test::tasty_file({test::tasty_row({{"Date", ""}})}),
       "bad_x5WX1.csv, line 2: Date is empty"},
      {"no symbol", test::tasty_file({test::tasty_row({{"Symbol", ""}})}),
       "bad_x5WX1.csv, line 2: Symbol is empty"},
      {"absurd quantity", test::tasty_file({test::tasty_row({{"Quantity", "1e300"}})}),
       "bad_x5WX1.csv, line 2: Quantity is out of range"},
  };
  auto good = write("good_x5WX1.csv", test::tasty_file({test::tasty_row()}));
  for (const auto& c : cases) {
    auto bad = write("bad_x5WX1.csv", c.text);
    EXPECT_EQ(test::error_of([&] { import_csv(bad); }), c.error) << c.name;
    EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 0) << c.name;
    EXPECT_TRUE(events("csv_import").empty()) << c.name;

    // In a batch the refused file stores nothing and does not stop the good one.
    auto batch = import_csv_files({bad, good});
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[0].file, "bad_x5WX1.csv");
    EXPECT_EQ(batch[0].refused, c.error) << c.name;
    EXPECT_EQ(batch[0].inserted, 0) << c.name;
    EXPECT_EQ(batch[1].refused, std::nullopt) << c.name;
    EXPECT_EQ(batch[1].inserted, 1) << c.name;
    EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 1) << c.name << ": the good file's row";
    auto conn = open_desk();
    conn.execute("DELETE FROM trades");
    conn.execute("DELETE FROM agent_log");
    conn.commit();
  }
}

TEST_F(CsvImport, RowsThatAreNotImportedAreNotChecked) {
  // A money movement's cells are not read, so odd text there is no reason to refuse the file.
  auto file = write("mm_x5WX1.csv",
                    test::tasty_file({test::tasty_row({{"Type", "Money Movement"},
                                                       {"Quantity", "n/a"},
                                                       {"Date", "someday"}}),
                                      test::tasty_row()}));
  auto r = import_csv(file);
  EXPECT_EQ(r.ignored, 1);
  EXPECT_EQ(r.inserted, 1);
}

TEST_F(CsvImport, ErrorTextsNeverQuoteTheFile) {
  const std::string secret = "SECRET-CELL-7731";
  for (const char* column : {"Quantity", "Date", "Total", "Strike Price"}) {
    auto bad = write("s_x5WX1.csv", test::tasty_file({test::tasty_row({{column, secret}})}));
    auto error = test::error_of([&] { import_csv(bad); });
    EXPECT_NE(error, "<no error>") << column;
    EXPECT_EQ(error.find(secret), std::string::npos) << error;
  }
}

TEST_F(CsvImport, HeaderOnlyImportsNothing) {
  auto r = import_csv(write("h_x5WX1.csv", test::tasty_file({})));
  EXPECT_EQ(r.inserted + r.skipped + r.ignored, 0);
}

// ---- rows written in batches -------------------------------------------------------------

namespace {

// `n` distinct fills, row i with Total i + 1, average price 1000 + i and order number
// 5000 + i; `changes` apply column values to single rows.
std::vector<std::string> fills(int n, const std::map<int, std::map<std::string, std::string>>&
                                          changes = {}) {
  std::vector<std::string> rows;
  for (int i = 0; i < n; ++i) {
    std::map<std::string, std::string> row = {{"Total", std::to_string(i + 1)},
                                              {"Average Price", std::to_string(1000 + i)},
                                              {"Value", std::to_string(1000 + i)},
                                              {"Order #", std::to_string(5000 + i)}};
    if (auto it = changes.find(i); it != changes.end()) {
      for (const auto& [k, v] : it->second) row[k] = v;
    }
    rows.push_back(test::tasty_row(row));
  }
  return rows;
}

}  // namespace

class CsvImportBatches : public test::ImportTest {
 protected:
  // The stored rows in id order, checked to have ids first, first + 1, ... and the sequence
  // of trades at the last of them.
  std::vector<sql::Row> consecutive(const std::string& account, long long first = 1) {
    auto rows = trades(account);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i]["id"].as_int(), first + static_cast<long long>(i)) << "row " << i;
    }
    if (!rows.empty()) {
      EXPECT_EQ(count("SELECT seq FROM sqlite_sequence WHERE name = 'trades'"),
                rows.back()["id"].as_int());
    }
    return rows;
  }
};

// The edges of the writer's batches (64 rows) and of the reader's, which hands rows over from
// its own thread (256).
TEST_F(CsvImportBatches, EveryRowIsStoredInFileOrderAcrossBatchEdges) {
  for (int n : {1, 63, 64, 65, 128, 129, 255, 256, 257, 513}) {
    {
      auto conn = open_desk();
      conn.execute("DELETE FROM trades");
      conn.execute("DELETE FROM sqlite_sequence");
      conn.commit();
    }
    auto r = import_csv(write("n_x5WX1.csv", test::tasty_file(fills(n))));
    EXPECT_EQ(r.inserted, n);
    auto rows = consecutive("5WX1");
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      EXPECT_DOUBLE_EQ(rows[i]["total_value"].as_double(), i + 1) << n << " rows, row " << i;
      EXPECT_EQ(rows[i]["tasty_order_id"].as_text(), std::to_string(5000 + i));
      EXPECT_EQ(rows[i]["executed_at"].as_text(), "2025-03-20T19:35:23+00:00");
    }
  }
}

TEST_F(CsvImportBatches, ATakenOrderIdInsideABatchIsLeftOffThatRowAlone) {
  struct Case {
    const char* name;
    std::map<int, std::map<std::string, std::string>> changes;
    std::vector<int> without_order_id;
  };
  const Case cases[] = {
      {"a second fill of an order in the first batch", {{10, {{"Order #", "5003"}}}}, {10}},
      {"the last row of a full batch", {{63, {{"Order #", "5000"}}}}, {63}},
      {"in the second batch, of an order of the first", {{70, {{"Order #", "5001"}}}}, {70}},
      {"two in one batch", {{65, {{"Order #", "5064"}}}, {90, {{"Order #", "5064"}}}}, {65, 90}},
      {"the same order for another symbol is another fill",
       {{12, {{"Order #", "5002"}, {"Symbol", "RKLB  250417C00025000"}}}}, {}},
  };
  for (const auto& c : cases) {
    {
      auto conn = open_desk();
      conn.execute("DELETE FROM trades");
      conn.execute("DELETE FROM sqlite_sequence");
      conn.commit();
    }
    auto r = import_csv(write("o_x5WX1.csv", test::tasty_file(fills(130, c.changes))));
    EXPECT_EQ(r.inserted, 130) << c.name;
    auto rows = consecutive("5WX1");
    ASSERT_EQ(rows.size(), 130u) << c.name;
    for (int i = 0; i < 130; ++i) {
      std::optional<std::string> order = std::to_string(5000 + i);
      if (auto it = c.changes.find(i); it != c.changes.end()) order = it->second.at("Order #");
      if (std::count(c.without_order_id.begin(), c.without_order_id.end(), i)) order.reset();
      EXPECT_DOUBLE_EQ(rows[i]["total_value"].as_double(), i + 1) << c.name << ", row " << i;
      EXPECT_EQ(rows[i]["tasty_order_id"].opt_text(), order) << c.name << ", row " << i;
    }
  }
}

TEST_F(CsvImportBatches, AnOrderIdStoredBeforeIsLeftOffTheNewRow) {
  import_csv(write("a_x5WX1.csv", test::tasty_file(fills(3))));
  // The first three rows are the stored fills; row 40 is another fill of the stored order 5001.
  auto r = import_csv(write("b_x5WX1.csv", test::tasty_file(fills(
                                               100, {{40, {{"Order #", "5001"}, {"Total", "999"}}}}))));
  EXPECT_EQ(r.inserted, 97);
  EXPECT_EQ(r.skipped, 3);
  auto rows = consecutive("5WX1");
  ASSERT_EQ(rows.size(), 100u);
  ASSERT_EQ(rows[40]["total_value"].as_double(), 999.0);
  EXPECT_TRUE(rows[40]["tasty_order_id"].is_null());
  EXPECT_EQ(rows[39]["tasty_order_id"].as_text(), "5039");
  EXPECT_EQ(rows[41]["tasty_order_id"].as_text(), "5041");
}

TEST_F(CsvImportBatches, IdenticalFillsAcrossBatchesAndFiles) {
  std::string fill = test::tasty_row({{"Order #", ""}, {"Total", "7.77"}});
  std::vector<std::string> first = fills(70);
  for (int at : {5, 6, 63, 64, 65}) first.insert(first.begin() + at, fill);
  std::vector<std::string> second = fills(70);
  second.push_back(
      test::tasty_row({{"Order #", "9000"}, {"Total", "8.88"}, {"Average Price", "88.80"},
                       {"Value", "88.80"}}));
  for (int k = 0; k < 6; ++k) second.push_back(fill);
  for (int k = 0; k < 3; ++k) {
    second.push_back(
        test::tasty_row({{"Order #", ""}, {"Total", "6.66"}, {"Average Price", "66.60"},
                         {"Value", "66.60"}}));
  }
  auto a = write("a_x5WX1.csv", test::tasty_file(first));
  auto b = write("b_x5WX1.csv", test::tasty_file(second));

  auto batch = import_csv_files({a, b});
  EXPECT_EQ(batch[0].inserted, 75) << "identical fills within one file are all kept";
  EXPECT_EQ(batch[1].skipped, 75) << "the first file's fills, each counted once";
  EXPECT_EQ(batch[1].inserted, 5) << "the new order, a sixth copy and three of a new fill";
  consecutive("5WX1");
  EXPECT_EQ(count("SELECT COUNT(*) FROM trades WHERE total_value = 7.77"), 6);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trades WHERE total_value = 6.66"), 3);

  auto again = import_csv_files({b, a});
  EXPECT_EQ(again[0].inserted + again[1].inserted, 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 80);
}

TEST_F(CsvImportBatches, AFileFailingAfterStoredBatchesLeavesNothingOfItself) {
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    const char* file;
    const char* error;
  };
  const Case cases[] = {
      {"a malformed row after two batches", fills(150, {{140, {{"Quantity", "many"}}}}),
       "bad_x5WX1.csv", "bad_x5WX1.csv, line 142: Quantity is not a number"},
      {"a truncated last row", [] {
         auto rows = fills(150);
         rows.push_back("2025-03-20T14:35:23-0500,Trade");
         return rows;
       }(), "cut_x5WX1.csv", "cut_x5WX1.csv, line 152: the row has 2 fields, the header 21"},
  };
  for (const auto& c : cases) {
    auto bad = write(c.file, test::tasty_file(c.rows));
    EXPECT_EQ(test::error_of([&] { import_csv(bad); }), c.error) << c.name;
    EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 0) << c.name;
    EXPECT_EQ(import_csv_files({bad})[0].refused, c.error) << c.name;
    EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 0) << c.name;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_sequence WHERE name = 'trades'"), 0);
  auto good = write("good_x5WX1.csv", test::tasty_file(fills(150)));
  EXPECT_EQ(import_csv(good).inserted, 150);
  consecutive("5WX1");
}

// A file too large for the import's page cache has its first pages written to the log
// before its last row is read: a bad last row still leaves the desk as it was.
TEST_F(CsvImportBatches, ALargeFileFailingAtItsEndLeavesTheDeskAsItWas) {
  ASSERT_EQ(import_csv(write("kept_x5WX2.csv", test::tasty_file(fills(3)))).inserted, 3);
  constexpr int kRows = 30000;
  auto bad = write("big_x5WX1.csv",
                   test::tasty_file(fills(kRows, {{kRows - 1, {{"Quantity", "many"}}}})));
  EXPECT_EQ(test::error_of([&] { import_csv(bad); }),
            "big_x5WX1.csv, line 30001: Quantity is not a number");
  EXPECT_EQ(count("SELECT COUNT(*) FROM trades WHERE account_number = '5WX1'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trades WHERE account_number = '5WX2'"), 3);
  auto conn = open_desk();
  EXPECT_EQ(conn.scalar("PRAGMA integrity_check")->as_text(), "ok");
}

// The rows are read on another thread while they are stored: a write that fails while the
// reading is still going stops it, and the file stores nothing.
TEST_F(CsvImportBatches, AWriteFailingMidFileStopsTheReadingAndStoresNothing) {
  {
    auto conn = open_desk();
    conn.exec_script(
        "CREATE TRIGGER refuse_one BEFORE INSERT ON trades WHEN NEW.total_value = 600 "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    conn.commit();
  }
  auto file = write("refused_x5WX1.csv", test::tasty_file(fills(3000)));
  EXPECT_THROW(import_csv(file), sql::Error);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 0);
}

// The guard runs for every file before any is read: a synced target anywhere in the batch
// stores nothing at all.
TEST_F(CsvImportBatches, ASyncedTargetInTheBatchStoresNothing) {
  add_account("5WX9", 0, "tastytrade");
  auto good = write("good_x5WX1.csv", test::tasty_file(fills(150)));
  auto synced = write("synced_x5WX9.csv", test::tasty_file(fills(10)));
  EXPECT_THROW(import_csv_files({good, synced}), csv_import::PermissionError);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 0);
}

// A value SQL refuses (a NOT NULL fill price: SQLite stores NaN as NULL) in a row inside a
// batch fails the write as it did row by row, instead of leaving the row out.
TEST_F(CsvImportBatches, ARowSqlRefusesInsideABatchFailsTheWrite) {
  auto conn = csv_import::begin_import();
  csv_import::TradeWriter writer(conn);
  writer.begin_file();
  csv_import::ImportedTrade row;
  row.account = "5WX1";
  row.symbol = row.underlying_symbol = "KO";
  row.instrument_type = "Equity";
  row.action = "BTO";
  row.quantity = 1;
  row.executed_at = "2025-03-20T19:35:23+00:00";
  auto store_all = [&] {
    for (int i = 0; i < 64; ++i) {
      row.total_value = i;
      row.fill_price = i == 20 ? std::nan("") : 60.0;
      writer.store(row);
    }
    writer.flush();
  };
  try {
    store_all();
    ADD_FAILURE() << "the row was left out";
  } catch (const sql::Error& e) {
    EXPECT_EQ(e.code(), SQLITE_CONSTRAINT_NOTNULL) << e.what();
  }
}
