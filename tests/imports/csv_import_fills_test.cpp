// What the TastyTrade importer stores for a fill's money: prices from the cash in every export
// form, quantities as written, cash-settled index options, and the instruments it leaves out.
#include "sidecar/Team/csv_import.h"
#include "sidecar/Team/fifo.h"

#include "tests/imports/import_fixture.h"

#include <gtest/gtest.h>

using namespace tamsel;
using csv_import::import_csv;
using Cells = std::map<std::string, std::string>;

namespace {

// The columns each export form lacks.
struct Form {
  const char* name;
  std::vector<std::string> dropped;
};
const Form kForms[] = {
    {"21 columns", {}},
    {"20 columns, no Total", {"Total"}},
    {"18 columns, no Sub Type", {"Sub Type", "Total", "Currency"}},
    {"16 columns", {"Sub Type", "Total", "Currency", "Root Symbol", "Order #"}},
    {"Total without Value", {"Value"}},
};

// 100 SPYG bought for 7,057.54 (the price column says 70.58) and sold for 6,396.00.
std::vector<Cells> spyg_round_trip() {
  Cells shares = {{"Instrument Type", "Equity"}, {"Symbol", "SPYG"}, {"Underlying Symbol", "SPYG"},
                  {"Root Symbol", ""},           {"Expiration Date", ""}, {"Strike Price", ""},
                  {"Call or Put", ""},           {"Multiplier", "1"}, {"Quantity", "100"},
                  {"Commissions", "0.00"}};
  Cells buy = shares, sell = shares;
  for (auto [k, v] : std::initializer_list<std::pair<const char*, const char*>>{
           {"Date", "2024-05-01T14:30:00-0400"}, {"Sub Type", "Buy to Open"},
           {"Action", "BUY_TO_OPEN"}, {"Value", "\"-7,057.54\""}, {"Average Price", "-70.58"},
           {"Fees", "-0.08"}, {"Total", "\"-7,057.62\""}, {"Order #", "501"}}) {
    buy[k] = v;
  }
  for (auto [k, v] : std::initializer_list<std::pair<const char*, const char*>>{
           {"Date", "2024-06-03T10:00:00-0400"}, {"Sub Type", "Sell to Close"},
           {"Action", "SELL_TO_CLOSE"}, {"Value", "\"6,396.00\""}, {"Average Price", "63.96"},
           {"Fees", "-0.13"}, {"Total", "\"6,395.87\""}, {"Order #", "502"}}) {
    sell[k] = v;
  }
  return {buy, sell};
}

// A short SPXW put: sold for +500, then the event rows given.
Cells spxw(const Cells& changes) {
  Cells row = {{"Symbol", "SPXW  250117P06000000"}, {"Instrument Type", "Index Option"},
               {"Root Symbol", "SPXW"}, {"Underlying Symbol", "SPX"},
               {"Expiration Date", "1/17/25"}, {"Strike Price", "6000"}, {"Call or Put", "PUT"},
               {"Multiplier", "100"}, {"Order #", ""}};
  for (const auto& [k, v] : changes) row[k] = v;
  return row;
}

Cells spxw_sold() {
  return spxw({{"Date", "2025-01-10T10:00:00-0500"}, {"Type", "Trade"}, {"Sub Type", "Sell to Open"},
               {"Action", "SELL_TO_OPEN"}, {"Value", "500.00"}, {"Quantity", "1"},
               {"Average Price", "500.00"}, {"Commissions", "-1.00"}, {"Fees", "-0.62"},
               {"Total", "498.38"}, {"Order #", "601"}});
}

// The event of the put in one row: settled 12.00 in the money (index at 5,988.00), one
// clearing fee.
Cells spxw_settled(const Cells& changes = {}) {
  Cells row = spxw({{"Date", "2025-01-17T16:00:00-0500"}, {"Type", "Receive Deliver"},
                    {"Sub Type", "Cash Settled Assignment"}, {"Action", ""},
                    {"Description", "Removal of 1.0 SPXW 01/17/25 Put 6000.00 due to cash settled assignment"},
                    {"Value", "\"-1,200.00\""}, {"Quantity", "1"}, {"Average Price", "5988.00"},
                    {"Commissions", "0.00"}, {"Fees", "-5.00"}, {"Total", "\"-1,205.00\""}});
  for (const auto& [k, v] : changes) row[k] = v;
  return row;
}

// The same event as a value-0 removal row and a cash-only row.
Cells spxw_removal() {
  return spxw_settled({{"Value", "0.00"}, {"Fees", "0.00"}, {"Total", "0.00"}});
}
Cells spxw_cash() {
  return spxw_settled({{"Date", "2025-01-17T16:05:00-0500"}, {"Quantity", "0"},
                       {"Description", "Cash settlement of SPXW 01/17/25 Put 6000.00"}});
}

struct Event {
  std::string action;
  double quantity, total_value, fill_price, fees;
};

Event event_of(const sql::Row& row) {
  return {row["action"].as_text(), row["quantity"].as_double(), row["total_value"].as_double(),
          row["fill_price"].as_double(), row["fees"].as_double()};
}

void expect_event(const sql::Row& row, const Event& want, const std::string& name) {
  Event got = event_of(row);
  EXPECT_EQ(got.action, want.action) << name;
  EXPECT_DOUBLE_EQ(got.quantity, want.quantity) << name;
  EXPECT_DOUBLE_EQ(got.total_value, want.total_value) << name;
  EXPECT_DOUBLE_EQ(got.fill_price, want.fill_price) << name;
  EXPECT_DOUBLE_EQ(got.fees, want.fees) << name;
}

const Event kSettled{"Assignment", 1, -1200.0, 12.0, -5.0};

}  // namespace

class CsvImportFills : public test::ImportTest {
 protected:
  void clear() {
    auto conn = open_desk();
    conn.execute("DELETE FROM trades");
    conn.execute("DELETE FROM agent_log");
    conn.commit();
  }
};

// The price column is rounded to the cent; the cash is not. A round trip realises exactly
// its cash in every export form.
TEST_F(CsvImportFills, EveryExportFormPricesFillsFromTheirCash) {
  for (const auto& form : kForms) {
    clear();
    auto file = write("spyg_x5WX1.csv", test::tasty_form_file(form.dropped, spyg_round_trip()));
    auto r = import_csv(file);
    EXPECT_EQ(r.inserted, 2) << form.name;
    auto rows = trades("5WX1");
    ASSERT_EQ(rows.size(), 2u) << form.name;
    EXPECT_DOUBLE_EQ(rows[0]["fill_price"].as_double(), 7057.54 / 100) << form.name;
    EXPECT_DOUBLE_EQ(rows[1]["fill_price"].as_double(), 63.96) << form.name;
    EXPECT_DOUBLE_EQ(rows[0]["total_value"].as_double(), -7057.62) << form.name;
    auto conn = open_desk();
    auto realized = api::fifo::_fifo_realized(conn, std::string("5WX1"));
    EXPECT_NEAR(realized["SPYG"], -661.54, 1e-9) << form.name << ": the cash, not -662.00";
  }
}

// Rows an earlier version stored at the rounded price or with the quantity cut to whole
// shares are the same fills: a re-import adds nothing and mends them.
TEST_F(CsvImportFills, ReimportingMendsRowsStoredAtTheRoundedPriceOrWholeShares) {
  auto fills = spyg_round_trip();
  Cells ko = {{"Instrument Type", "Equity"}, {"Symbol", "KO"}, {"Underlying Symbol", "KO"},
              {"Sub Type", "Buy to Open"},   {"Action", "BUY_TO_OPEN"}, {"Multiplier", "1"},
              {"Strike Price", ""},          {"Call or Put", ""}, {"Expiration Date", ""},
              {"Average Price", "-61.97"},   {"Commissions", "0.00"}, {"Fees", "0.00"}};
  Cells part = ko, more = ko;
  part.insert_or_assign("Quantity", "0.5");
  part.insert_or_assign("Value", "-30.99");
  part.insert_or_assign("Total", "-30.99");
  part.insert_or_assign("Order #", "503");
  more.insert_or_assign("Quantity", "2.5");
  more.insert_or_assign("Value", "-154.93");
  more.insert_or_assign("Total", "-154.93");
  more.insert_or_assign("Order #", "504");
  fills.push_back(part);
  fills.push_back(more);
  auto current = write("all_x5WX1.csv", test::tasty_form_file({}, fills));
  ASSERT_EQ(import_csv(current).inserted, 4);
  {
    // As the version before stored them: the price column, whole shares.
    auto conn = open_desk();
    conn.execute("UPDATE trades SET fill_price = 70.58 WHERE symbol = 'SPYG' AND action = 'BTO'");
    conn.execute("UPDATE trades SET fill_price = 61.97, quantity = 0 WHERE tasty_order_id = '503'");
    conn.execute("UPDATE trades SET fill_price = 61.97, quantity = 2 WHERE tasty_order_id = '504'");
    conn.commit();
  }
  for (const auto& form : kForms) {
    auto again = import_csv(write("again_x5WX1.csv", test::tasty_form_file(form.dropped, fills)));
    EXPECT_EQ(again.inserted, 0) << form.name;
    EXPECT_EQ(again.skipped, 4) << form.name;
  }
  auto rows = trades("5WX1");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_DOUBLE_EQ(rows[0]["fill_price"].as_double(), 7057.54 / 100);
  EXPECT_DOUBLE_EQ(rows[2]["quantity"].as_double(), 0.5);
  EXPECT_DOUBLE_EQ(rows[2]["fill_price"].as_double(), 30.99 / 0.5);
  EXPECT_DOUBLE_EQ(rows[3]["quantity"].as_double(), 2.5);
  EXPECT_DOUBLE_EQ(rows[3]["fill_price"].as_double(), 154.93 / 2.5);
}

// A fill stored in its current form is no earlier form of an identical fill: a file with a
// second copy stores it.
TEST_F(CsvImportFills, AStoredFillIsNoEarlierFormOfItsCopy) {
  std::string fill = test::tasty_row({{"Order #", ""}, {"Quantity", "3"}, {"Value", "100.00"},
                                      {"Average Price", "33.33"}});
  EXPECT_EQ(import_csv(write("one_x5WX1.csv", test::tasty_file({fill}))).inserted, 1);
  auto two = write("two_x5WX1.csv", test::tasty_file({fill, fill}));
  EXPECT_EQ(import_csv(two).inserted, 1);
  EXPECT_EQ(import_csv(two).inserted, 0);
  EXPECT_EQ(trades("5WX1").size(), 2u);
}

TEST_F(CsvImportFills, FractionalQuantitiesAreStoredAsWritten) {
  const char* quantities[] = {"0.123456", "1.5", "0.1", "3"};
  std::vector<std::string> lines;
  for (const char* q : quantities) {
    lines.push_back(test::tasty_row({{"Instrument Type", "Equity"}, {"Symbol", "KO"},
                                     {"Multiplier", "1"}, {"Quantity", q}, {"Order #", ""},
                                     {"Value", "-10.00"}}));
  }
  auto file = write("frac_x5WX1.csv", test::tasty_file(lines));
  EXPECT_EQ(import_csv(file).inserted, 4);
  EXPECT_EQ(import_csv(file).inserted, 0) << "a fractional quantity is a fill's fact like any other";
  auto rows = trades("5WX1");
  ASSERT_EQ(rows.size(), 4u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    double q = std::stod(quantities[i]);
    EXPECT_DOUBLE_EQ(rows[i]["quantity"].as_double(), q) << quantities[i];
    EXPECT_DOUBLE_EQ(rows[i]["fill_price"].as_double(), 10.0 / q) << quantities[i];
  }
  EXPECT_TRUE(rows[3]["quantity"].is_int()) << "a whole quantity stays an integer";
}

TEST_F(CsvImportFills, FuturesAndCryptocurrencyAreSkippedAndCounted) {
  struct Case {
    const char* name;
    Cells row;
    const char* outcome;  // "stored", "futures" or "crypto"
  };
  const Case cases[] = {
      {"a crude-oil future bought",
       {{"Instrument Type", "Future"}, {"Symbol", "/CLJ4"}, {"Underlying Symbol", "/CL"},
        {"Sub Type", "Buy to Open"}, {"Action", "BUY_TO_OPEN"}, {"Value", "0.00"},
        {"Average Price", "-160.00"}, {"Multiplier", "1000"}, {"Order #", "701"}},
       "futures"},
      {"and sold", {{"Instrument Type", "Future"}, {"Symbol", "/CLJ4"}, {"Sub Type", "Sell to Close"},
                    {"Action", "SELL_TO_CLOSE"}, {"Value", "0.00"}, {"Average Price", "0.00"},
                    {"Order #", "702"}},
       "futures"},
      {"a futures-option put sold",
       {{"Instrument Type", "Future Option"}, {"Symbol", "./MESU4 MESU4 240920P4900"},
        {"Underlying Symbol", "/MESU4"}, {"Value", "171.50"}, {"Average Price", "171.50"},
        {"Multiplier", "1"}, {"Order #", "703"}},
       "futures"},
      {"a future without an instrument type",
       {{"Instrument Type", ""}, {"Symbol", "/ESZ4"}, {"Order #", "704"}}, "futures"},
      {"a futures option by its symbol", {{"Instrument Type", ""}, {"Symbol", "./ESZ4 EW4Z4"},
                                          {"Order #", "705"}},
       "futures"},
      {"cells no other row could have",
       {{"Instrument Type", "Future"}, {"Symbol", "/CLJ4"}, {"Quantity", "n/a"}}, "futures"},
      {"cryptocurrency", {{"Instrument Type", "Cryptocurrency"}, {"Symbol", "BTC/USD"},
                          {"Quantity", "0.0125"}, {"Order #", "706"}},
       "crypto"},
      {"an equity option", {}, "stored"},
      {"shares whose symbol has a slash inside",
       {{"Instrument Type", "Equity"}, {"Symbol", "BRK/B"}, {"Order #", "707"}}, "stored"},
  };
  std::vector<std::string> lines;
  long long futures = 0, crypto = 0, stored = 0;
  for (const auto& c : cases) {
    lines.push_back(test::tasty_row(c.row));
    std::string outcome = c.outcome;
    (outcome == "futures" ? futures : outcome == "crypto" ? crypto : stored) += 1;
  }
  auto file = write("fut_x5WX1.csv", test::tasty_file(lines));
  auto dry = import_csv(file, true);
  EXPECT_EQ(dry.futures_skipped, futures);
  EXPECT_EQ(dry.crypto_skipped, crypto);
  EXPECT_EQ(dry.inserted, stored);

  auto r = import_csv(file);
  EXPECT_EQ(r.futures_skipped, futures);
  EXPECT_EQ(r.crypto_skipped, crypto);
  EXPECT_EQ(r.inserted, stored);
  EXPECT_EQ(r.skipped, 0) << "untracked rows are not duplicates";
  EXPECT_EQ(r.ignored, 0);
  auto rows = trades("5WX1");
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(stored));
  EXPECT_EQ(rows[0]["symbol"].as_text(), "RKLB  250417P00020000");
  EXPECT_EQ(rows[1]["symbol"].as_text(), "BRK/B");
  auto log = events("csv_import");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["summary"].as_text(),
            "CSV import: 2 inserted, 0 skipped, 0 ignored, 6 futures rows skipped, 1 "
            "cryptocurrency rows skipped");
}

// A short SPXW put sold for +500 and settled for -1,200 closes at the settlement cash, its
// fee once, in each form the export writes the event.
TEST_F(CsvImportFills, CashSettledIndexOptionsAreStoredAtTheirCash) {
  struct Case {
    const char* name;
    std::vector<std::string> dropped;
    std::vector<Cells> event;
    Event want;
  };
  Cells two = spxw_settled({{"Quantity", "2"}, {"Value", "-728.00"}, {"Total", "-733.00"}});
  Cells exercised = spxw_settled({{"Sub Type", "Cash Settled Exercise"}, {"Value", "364.00"},
                                  {"Total", "359.00"}});
  // The form without Sub Type names the event in the description only.
  Cells described = spxw_settled({{"Action", ""}});
  const Case cases[] = {
      {"one row", {}, {spxw_settled()}, kSettled},
      {"one row, 20 columns", {"Total"}, {spxw_settled()}, kSettled},
      {"one row, Total without Value", {"Value"}, {spxw_settled()}, kSettled},
      {"one row, 18 columns", {"Sub Type", "Total", "Currency"}, {described}, kSettled},
      {"one row, 16 columns", {"Sub Type", "Total", "Currency", "Root Symbol", "Order #"},
       {described}, kSettled},
      {"two contracts, one fee", {}, {two}, {"Assignment", 2, -728.0, 3.64, -5.0}},
      {"an exercise", {}, {exercised}, {"Exercise", 1, 364.0, 3.64, -5.0}},
      {"a removal row, then the cash", {}, {spxw_removal(), spxw_cash()}, kSettled},
      {"the cash, then the removal row", {}, {spxw_cash(), spxw_removal()}, kSettled},
      {"the pair with the fee on the removal", {},
       {spxw_settled({{"Value", "0.00"}, {"Total", "-5.00"}}),
        spxw_settled({{"Date", "2025-01-17T16:05:00-0500"}, {"Quantity", "0"}, {"Fees", "0.00"},
                      {"Total", "\"-1,200.00\""}})},
       kSettled},
  };
  for (const auto& c : cases) {
    clear();
    std::vector<Cells> rows = {spxw_sold()};
    rows.insert(rows.end(), c.event.begin(), c.event.end());
    auto file = write("spx_x5WX1.csv", test::tasty_form_file(c.dropped, rows));
    EXPECT_EQ(import_csv(file, true).inserted, 2) << c.name << ": the pair counts once";
    auto r = import_csv(file);
    EXPECT_EQ(r.inserted, 2) << c.name;
    auto stored = trades("5WX1");
    ASSERT_EQ(stored.size(), 2u) << c.name;
    EXPECT_EQ(stored[0]["action"].as_text(), "STO") << c.name;
    expect_event(stored[1], c.want, c.name);
    EXPECT_EQ(stored[1]["symbol"].as_text(), "SPXW  250117P06000000") << c.name;
    EXPECT_EQ(stored[1]["instrument_type"].as_text(), "Index Option") << c.name;
    EXPECT_EQ(import_csv(file).inserted, 0) << c.name << ": a re-import adds nothing";
    EXPECT_EQ(trades("5WX1").size(), 2u) << c.name;
  }
}

// Halves of different options or days are not one event; a half alone is stored as it is.
TEST_F(CsvImportFills, HalvesOfOtherEventsAreNotFolded) {
  Cells other_day = spxw_cash();
  other_day["Date"] = "2025-01-18T09:00:00-0500";
  Cells other_option = spxw_cash();
  other_option["Symbol"] = "SPXW  250117P05900000";
  auto file = write("halves_x5WX1.csv",
                    test::tasty_form_file({}, {spxw_removal(), other_day, other_option}));
  EXPECT_EQ(import_csv(file).inserted, 3);
  auto rows = trades("5WX1");
  ASSERT_EQ(rows.size(), 3u);
  expect_event(rows[0], {"Assignment", 1, 0.0, 0.0, 0.0}, "the removal alone");
  expect_event(rows[1], {"Assignment", 0, -1200.0, 0.0, -5.0}, "cash of another day");
  EXPECT_EQ(rows[2]["symbol"].as_text(), "SPXW  250117P05900000");
}

// What earlier versions stored for a cash-settled event (the lots closed at the index level
// over 100, or the two rows apart) is the same fill: a re-import mends it into the one row.
TEST_F(CsvImportFills, CashSettledEventsStoredBeforeAreMended) {
  struct Case {
    const char* name;
    std::vector<Cells> event;
    std::vector<const char*> earlier;  // SQL that turns the stored rows into the earlier form
  };
  const Case cases[] = {
      {"one row at the index level",
       {spxw_settled()},
       {"UPDATE trades SET fill_price = 59.88, total_value = -1205 WHERE action = 'Assignment'"}},
      {"the pair as two rows",
       {spxw_removal(), spxw_cash()},
       {"UPDATE trades SET fill_price = 59.88, total_value = 0, fees = 0 WHERE action = "
        "'Assignment'",
        "INSERT INTO trades (account_number, symbol, underlying_symbol, instrument_type, "
        "option_type, strike, expiration_date, action, quantity, fill_price, total_value, "
        "commission, fees, executed_at) VALUES ('5WX1', 'SPXW  250117P06000000', 'SPX', 'Index "
        "Option', 'P', 6000, '2025-01-17', 'Assignment', 0, 59.88, -1205, 0, -5, "
        "'2025-01-17T21:05:00+00:00')"}},
      {"the removal alone, from an export without the cash",
       {spxw_removal(), spxw_cash()},
       {"UPDATE trades SET fill_price = 0, total_value = 0, fees = 0 WHERE action = "
        "'Assignment'"}},
  };
  for (const auto& c : cases) {
    clear();
    std::vector<Cells> rows = {spxw_sold()};
    rows.insert(rows.end(), c.event.begin(), c.event.end());
    auto file = write("spx_x5WX1.csv", test::tasty_form_file({}, rows));
    ASSERT_EQ(import_csv(file).inserted, 2) << c.name;
    {
      auto conn = open_desk();
      for (const char* sql : c.earlier) conn.execute(sql);
      conn.commit();
    }
    auto again = import_csv(file);
    EXPECT_EQ(again.inserted, 0) << c.name;
    EXPECT_EQ(again.skipped, 2) << c.name;
    auto stored = trades("5WX1");
    ASSERT_EQ(stored.size(), 2u) << c.name;
    expect_event(stored[1], kSettled, c.name);
  }
}

// Index option round trips are options like any other: their terms from the symbol, their
// prices from the cash, realised as the cash says.
TEST_F(CsvImportFills, IndexOptionRoundTripsImportCleanly) {
  struct Case {
    const char* symbol;
    const char* root;
    const char* underlying;
    double strike;
  };
  const Case cases[] = {
      {"SPX   250321P05600000", "SPX", "SPX", 5600},
      {"SPXW  250321P05600000", "SPXW", "SPX", 5600},
      {"XSP   250321P00560000", "XSP", "XSP", 560},
      {"NDX   250321P19000000", "NDX", "NDX", 19000},
      {"RUT   250321P02000000", "RUT", "RUT", 2000},
  };
  std::vector<Cells> rows;
  int order = 800;
  for (const auto& c : cases) {
    Cells leg = {{"Symbol", c.symbol}, {"Instrument Type", "Index Option"},
                 {"Root Symbol", c.root}, {"Underlying Symbol", c.underlying},
                 {"Expiration Date", ""}, {"Strike Price", ""}, {"Call or Put", ""}};
    Cells sold = leg, bought = leg;
    for (auto [k, v] : std::initializer_list<std::pair<const char*, std::string>>{
             {"Value", "\"1,234.56\""}, {"Average Price", "\"1,234.56\""}, {"Quantity", "3"},
             {"Total", "\"1,231.20\""}, {"Order #", std::to_string(order++)}}) {
      sold[k] = v;
    }
    for (auto [k, v] : std::initializer_list<std::pair<const char*, std::string>>{
             {"Date", "2025-03-21T11:00:00-0400"}, {"Sub Type", "Buy to Close"},
             {"Action", "BUY_TO_CLOSE"}, {"Value", "-300.30"}, {"Average Price", "-100.10"},
             {"Quantity", "3"}, {"Total", "-301.69"}, {"Order #", std::to_string(order++)}}) {
      bought[k] = v;
    }
    rows.push_back(sold);
    rows.push_back(bought);
  }
  auto r = import_csv(write("index_x5WX1.csv", test::tasty_form_file({}, rows)));
  EXPECT_EQ(r.inserted, 10);
  auto stored = trades("5WX1");
  ASSERT_EQ(stored.size(), 10u);
  auto conn = open_desk();
  auto realized = api::fifo::_fifo_realized(conn, std::string("5WX1"));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const auto& sold = stored[2 * i];
    EXPECT_EQ(sold["action"].as_text(), "STO") << c.symbol;
    EXPECT_DOUBLE_EQ(sold["fill_price"].as_double(), 1234.56 / 300) << c.symbol;
    EXPECT_EQ(sold["underlying_symbol"].as_text(), c.underlying) << c.symbol;
    EXPECT_EQ(sold["strike"].opt_double(), c.strike) << c.symbol;
    EXPECT_EQ(sold["expiration_date"].opt_text(), "2025-03-21") << c.symbol;
    EXPECT_EQ(sold["option_type"].opt_text(), "P") << c.symbol;
    EXPECT_NEAR(realized[c.symbol], 1234.56 - 300.30, 1e-9) << c.symbol;
  }
}
