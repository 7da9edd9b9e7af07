/*
 * Checks the sync step by step against a scripted broker object and a real test database, without
 * any server. A test fills the broker's positions and transactions, calls run(), and then compares
 * the returned counters with the stored rows and the event log. The database and the broker keep
 * their contents between runs of one test, which is how repeated syncs are checked. The broker
 * also records the start date of each transaction read, in the order ingest, lifecycle and cycle
 * backfill, so an index into that list stands for a step. Failures fall into two groups: a failed
 * snapshot or ingest ends the sync, while later steps leave warnings or log entries and let it
 * finish.
 */
#include "sidecar/Team/sync.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "sidecar/Team/db.h"
#include "tests/ledger/paper_account.h"

using namespace tamsel;
using namespace tamsel::test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Expires 46 days after 2 June 2025, the day on which these syncs run unless a test pins another:
// 28 days to the end of June and 18 in July.
const std::string kAaplPut = paper::occ("AAPL", "2025-07-18", 'P', 150);

// Unlike a queued server answer, the broker's lists stay in place after a sync, so a second run()
// reads the same data unless the test changes it.
class SyncTest : public LedgerTest {
 protected:
  // Passes the optional start date through to the sync. Both exits end the capture, because
  // several tests expect run() to throw and then call it again, and a second capture can't begin
  // while the first is open.
  sync::SyncResult run(const std::optional<std::string>& since = std::nullopt) {
    ::testing::internal::CaptureStdout();  // the cycle backfill prints its progress
    try {
      auto result = sync::run_full_sync(broker, kAccount, since);
      ::testing::internal::GetCapturedStdout();
      return result;
    } catch (...) {
      ::testing::internal::GetCapturedStdout();
      throw;
    }
  }

  // Stands for a TastyTrade account by default. That matters for the one-time history reads, which
  // a broker of another kind does not get.
  PaperAccount broker;
};

// ---- The pipeline ---------------------------------------------------------------------------

TEST_F(SyncTest, FirstSyncStoresSnapshotFillsAndDeposit) {
  // One option, one share position and a deposit, so that each kind of row is checked field by
  // field once. The later tests look only at what differs.
  broker.positions = json::array({paper::option_position(kAaplPut, 1, "Short", 2.5, 1.1),
                                  paper::equity_position("MSFT", 10, 400, 410)});
  broker.transactions = json::array(
      {paper::fill("9001", kAaplPut, "Sell to Open", 1, 2.5, "2025-05-30T15:30:00.000Z", "O-1"),
       paper::fill("9002", "MSFT", "Buy", 10, 400, "2025-05-30T15:31:00.000Z", "O-2"),
       paper::money("9003", 5000, "2025-05-29")});

  auto r = run();

  EXPECT_EQ(r.account_number, kAccount);
  EXPECT_DOUBLE_EQ(r.nlv, 100000.0);
  EXPECT_DOUBLE_EQ(r.buying_power, 50000.0);  // derivative BP is 0: the equity BP counts
  EXPECT_EQ(r.positions_inserted, 2);
  EXPECT_EQ(r.trades_inserted, 2);
  EXPECT_EQ(r.cash_inserted, 1);
  EXPECT_TRUE(r.warnings.empty());
  // The one-time full pull of a TastyTrade account.
  ASSERT_FALSE(broker.starts.empty());
  EXPECT_EQ(broker.starts[0], "2015-01-01");
  // The flag stores the day of the sync, not the start of the history that was read.
  EXPECT_EQ(db::get_config("cash_history_backfilled_5WX01"), "2025-06-02");

  auto put = rows("SELECT * FROM trades WHERE symbol = ?", {kAaplPut});
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(put[0]["action"].as_text(), "STO");
  EXPECT_EQ(put[0]["tasty_transaction_id"].as_text(), "9001");
  EXPECT_EQ(put[0]["tasty_order_id"].as_text(), "O-1");
  EXPECT_EQ(put[0]["underlying_symbol"].as_text(), "AAPL");
  EXPECT_EQ(put[0]["option_type"].as_text(), "P");
  EXPECT_DOUBLE_EQ(put[0]["strike"].as_double(), 150.0);
  EXPECT_EQ(put[0]["expiration_date"].as_text(), "2025-07-18");
  EXPECT_DOUBLE_EQ(put[0]["fill_price"].as_double(), 2.5);
  // One contract at 2.50 is 2.5 x 100 = 250, positive because it was sold.
  EXPECT_DOUBLE_EQ(put[0]["total_value"].as_double(), 250.0);
  EXPECT_EQ(put[0]["executed_at"].as_text(), "2025-05-30T15:30:00.000Z");
  auto shares = rows("SELECT * FROM trades WHERE symbol = 'MSFT'");
  ASSERT_EQ(shares.size(), 1u);
  // A plain "Buy" of shares keeps its wording, while "Sell to Open" is shortened to STO. Code that
  // looks for purchases has to accept both forms.
  EXPECT_EQ(shares[0]["action"].as_text(), "Buy");
  // Money spent is negative, and shares have no multiplier: 10 x 400 = 4000.
  EXPECT_DOUBLE_EQ(shares[0]["total_value"].as_double(), -4000.0);

  auto cash = rows("SELECT * FROM cash_transactions");
  ASSERT_EQ(cash.size(), 1u);
  EXPECT_EQ(cash[0]["category"].as_text(), "deposit");
  EXPECT_DOUBLE_EQ(cash[0]["amount"].as_double(), 5000.0);
  EXPECT_EQ(cash[0]["transaction_date"].as_text(), "2025-05-29");
  EXPECT_EQ(cash[0]["transaction_type"].as_text(), "Money Movement");

  auto snapshot = rows("SELECT * FROM account_snapshots");
  ASSERT_EQ(snapshot.size(), 1u);
  // The snapshot column holds the buying power chosen for the result, here the equity figure,
  // while raw_json keeps the broker's answer with its numbers as strings.
  EXPECT_DOUBLE_EQ(snapshot[0]["buying_power"].as_double(), 50000.0);
  EXPECT_DOUBLE_EQ(snapshot[0]["maintenance_excess"].as_double(), 40000.0);
  EXPECT_EQ(json::parse(snapshot[0]["raw_json"].as_text())["cash-balance"], "25000.0");

  // Compares the complete list of events, so an added, dropped or reordered message fails here.
  // The refused margin report appears in the log although the warnings are empty.
  EXPECT_THAT(events("sync"),
              ElementsAre("Full sync started \xE2\x80\x94 account 5WX01",
                          "Account snapshot: NLV=$100,000.00  BP=$50,000.00",
                          "Margin requirements fetch failed: the tastytrade client offers no "
                          "margin report",
                          "Positions sync: +2 new, ~0 updated, -0 cleared",
                          "Backfilling full cash history (one-time, may take a moment)",
                          "Transactions sync: 2 trades inserted, 0 skipped, 1 cash inserted, 0 "
                          "cash skipped",
                          "Full sync complete | NLV=$100,000.00 | BP=$50,000.00 | Positions: +2 "
                          "~0 -0 | Trades: +2 | Cash: +1 | Greeks: 0 | Lifecycle: 0A 0E 0X | "
                          "Earnings: 0 updated"));
  // All three rows were fetched by one read from 2015-01-01, the deposit together with the fills.
  EXPECT_EQ(detail_of("Transactions sync: 2 trades inserted, 0 skipped, 1 cash inserted, 0 "
                      "cash skipped"),
            "account=5WX01, since=2015-01-01, fetched=3");
  auto complete = json::parse(*detail_of(events("sync").back()));
  EXPECT_EQ(complete.begin().key(), "account_number");
  EXPECT_EQ(complete["trades_inserted"], 2);
  EXPECT_EQ(complete["warnings"], json::array());

  // The backup is named after the day of the sync, so a second sync on that day finds the same
  // name.
  EXPECT_TRUE(std::filesystem::exists(dir_ / "backups" / "desk_2025-06-02.db"));
}

// Repeating a sync must add no trades, cash or positions. The interest row has no broker id, so it
// has to be recognised by its contents, while the other rows can be matched by id.
TEST_F(SyncTest, SecondSyncChangesNothing) {
  broker.positions = json::array({paper::option_position(kAaplPut, 1, "Short", 2.5, 1.1)});
  broker.transactions = json::array(
      {paper::fill("9001", kAaplPut, "Sell to Open", 1, 2.5, "2025-05-30T15:30:00.000Z", "O-1"),
       paper::fill("9002", "MSFT", "Buy", 10, 400, "2025-05-30T15:31:00.000Z", "O-2"),
       paper::money("9003", 5000, "2025-05-29"),
       paper::money("", 0.12, "2025-05-30", "Credit Interest", "INTEREST")});
  run();
  // Gathers the three counts in a single row, so before and after can be compared in one step.
  auto before = rows(
      "SELECT (SELECT count(*) FROM trades) t, (SELECT count(*) FROM "
      "cash_transactions) c, (SELECT count(*) FROM positions) p");

  auto r = run();

  EXPECT_EQ(r.trades_inserted, 0);
  EXPECT_EQ(r.trades_skipped, 2);
  EXPECT_EQ(r.cash_inserted, 0);
  EXPECT_EQ(r.cash_skipped, 2);  // with and without a broker id
  EXPECT_EQ(r.positions_inserted, 0);
  // A position that is still listed counts as updated even when none of its values changed.
  EXPECT_EQ(r.positions_updated, 1);
  auto after = rows(
      "SELECT (SELECT count(*) FROM trades) t, (SELECT count(*) FROM "
      "cash_transactions) c, (SELECT count(*) FROM positions) p");
  EXPECT_EQ(before[0].values(), after[0].values());
  // From the day before the latest stored trade (after the first sync's three reads).
  EXPECT_EQ(broker.starts[3], "2025-05-29");
  // Snapshots are a history, so each sync adds one even when the balances are the same.
  EXPECT_EQ(count("SELECT count(*) FROM account_snapshots"), 2);
}

// A broker other than TastyTrade has no one-time history pull: its start date depends only on
// whether trades are stored. The sync is called directly because run() is tied to the fixture's
// own broker.
TEST_F(SyncTest, OtherBrokersStartAtTheBeginningOnlyWithoutTrades) {
  PaperAccount alpaca("alpaca");
  alpaca.transactions =
      json::array({paper::fill("a-1", "SPY", "Buy", 1, 500, "2025-05-20T15:00:00Z")});
  sync::run_full_sync(alpaca, kAccount);
  sync::run_full_sync(alpaca, kAccount);

  EXPECT_EQ(alpaca.starts[0], "2015-01-01");  // no trades yet
  // Without a cycle backfill each sync reads transactions twice, so index 2 is the second ingest.
  // The stored trade is from 20 May, and reading starts one day earlier.
  EXPECT_EQ(alpaca.starts[2], "2025-05-19");  // the second sync's ingest
  EXPECT_FALSE(db::get_config("cash_history_backfilled_5WX01"));
  EXPECT_FALSE(db::get_config("cycles_history_backfilled_5WX01"));
  EXPECT_THAT(events("sync"), ::testing::Contains("Margin requirements fetch failed: the alpaca "
                                                  "client offers no margin report"));
}

TEST_F(SyncTest, GivenSinceDateStartsTheIngestOnceTheFullPullIsDone) {
  // Set in advance because an account without this flag is read from 2015-01-01. The stored date
  // only marks the pull as done; it does not become the start date.
  db::set_config("cash_history_backfilled_5WX01", "2025-01-01");
  run(std::string("2025-04-01"));
  EXPECT_EQ(broker.starts[0], "2025-04-01");
}

// ---- Positions ------------------------------------------------------------------------------

TEST_F(SyncTest, NewPositionsAreStoredAsTheBrokerSendsThem) {
  // Without a mark the price comes from mark-price, sent as a string, so "1.25" must arrive as the
  // number 1.25.
  json no_mark = paper::option_position(kAaplPut, 2, "Short", 2.5, 0);
  no_mark.erase("mark");
  no_mark["mark-price"] = "1.25";
  json fractional = paper::equity_position("VTI", 0.5, 250, 255);
  // A position without a direction is taken as Long.
  fractional.erase("quantity-direction");
  // Four entries leave two rows: the one with quantity 0 is dropped, and the second VTI entry
  // replaces the first, so 0.5 shares are stored and not 3 or 3.5.
  broker.positions = json::array({paper::equity_position("DROP", 0, 1, 1),  // quantity 0
                                  paper::equity_position("VTI", 3, 250, 255), no_mark,
                                  fractional});  // a later duplicate replaces

  auto r = run();

  EXPECT_EQ(r.positions_inserted, 2);
  auto put = rows("SELECT * FROM positions WHERE symbol = ?", {kAaplPut});
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(put[0]["status"].as_text(), "open");
  EXPECT_EQ(put[0]["direction"].as_text(), "Short");
  EXPECT_EQ(put[0]["quantity"].as_int(), 2);
  EXPECT_DOUBLE_EQ(put[0]["open_price"].as_double(), 2.5);
  EXPECT_DOUBLE_EQ(put[0]["current_price"].as_double(), 1.25);
  EXPECT_EQ(put[0]["option_type"].as_text(), "P");
  EXPECT_DOUBLE_EQ(put[0]["strike"].as_double(), 150.0);
  EXPECT_EQ(put[0]["expiration_date"].as_text(), "2025-07-18");
  // Days to expiry are counted from the day the position is first seen: 2 June to 18 July is 46.
  EXPECT_EQ(put[0]["dte_at_entry"].as_int(), 46);
  EXPECT_EQ(put[0]["underlying_symbol"].as_text(), "AAPL");
  EXPECT_TRUE(put[0]["capital_requirement"].is_null());  // no margin report
  auto vti = rows("SELECT * FROM positions WHERE symbol = 'VTI'");
  ASSERT_EQ(vti.size(), 1u);
  // Checks the stored type as well as the value, since a column read or written as a whole number
  // would turn 0.5 shares into 0.
  EXPECT_TRUE(vti[0]["quantity"].is_real());  // fractional shares are not truncated
  EXPECT_DOUBLE_EQ(vti[0]["quantity"].as_double(), 0.5);
  EXPECT_EQ(vti[0]["direction"].as_text(), "Long");
  EXPECT_TRUE(vti[0]["option_type"].is_null());
  EXPECT_EQ(count("SELECT count(*) FROM positions WHERE symbol = 'DROP'"), 0);
}

// Covers Greeks sent with the position list, which is a different path from the quote feed. They
// are stored only for positions already known, so the test needs two syncs.
TEST_F(SyncTest, ListedPositionsGetGreeksAndTheAccountAPortfolioRow) {
  const std::string call = paper::occ("AAPL", "2025-07-18", 'C', 200);
  broker.positions = json::array({paper::option_position(kAaplPut, 1, "Short", 2.5, 1.1),
                                  paper::option_position(call, 1, "Short", 3.0, 2.0),
                                  paper::equity_position("AAPL", 100, 180, 190)});
  run();  // new positions get no Greeks row
  EXPECT_EQ(count("SELECT count(*) FROM greeks_history"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM portfolio_greeks_history"), 0);

  // Mixes strings and numbers on purpose, since both must be read. Gamma and vega are left out and
  // must stay empty instead of becoming 0.
  broker.positions[0].update({{"mark", "0.9"},
                              {"delta", "0.30"},
                              {"theta", -0.05},
                              {"underlying-price", 0},
                              {"quantity", "2"}});
  broker.positions[1].update(
      {{"delta", -0.4}, {"gamma", 0.02}, {"vega", 0.1}, {"underlying-price", "190.5"}});
  auto r = run();

  EXPECT_EQ(r.positions_updated, 3);
  auto put = rows("SELECT * FROM positions WHERE symbol = ?", {kAaplPut});
  EXPECT_DOUBLE_EQ(put[0]["current_price"].as_double(), 0.9);
  EXPECT_EQ(put[0]["quantity"].as_int(), 2);
  auto greeks = rows(
      "SELECT g.* FROM greeks_history g JOIN positions p ON p.id = g.position_id "
      "WHERE p.symbol = ?",
      {kAaplPut});
  ASSERT_EQ(greeks.size(), 1u);
  EXPECT_DOUBLE_EQ(greeks[0]["delta"].as_double(), 0.30);
  EXPECT_DOUBLE_EQ(greeks[0]["theta"].as_double(), -0.05);
  EXPECT_TRUE(greeks[0]["gamma"].is_null());
  EXPECT_TRUE(greeks[0]["underlying_price"].is_null());  // 0 means none
  EXPECT_DOUBLE_EQ(greeks[0]["option_price"].as_double(), 0.9);
  EXPECT_EQ(greeks[0]["dte"].as_int(), 46);
  // Two options sent Greeks. The share position was updated too, but it gets no row.
  EXPECT_EQ(count("SELECT count(*) FROM greeks_history"), 2);  // the shares sent no Greeks

  auto portfolio = rows("SELECT * FROM portfolio_greeks_history");
  ASSERT_EQ(portfolio.size(), 1u);
  EXPECT_EQ(portfolio[0]["account_number"].as_text(), kAccount);
  // The sum is 0.30 - 0.40 = -0.10: values are added as sent, without turning the sign for short
  // positions or multiplying by the put's quantity of 2. The tolerance allows for rounding in
  // binary fractions.
  EXPECT_NEAR(portfolio[0]["total_delta"].as_double(), -0.10, 1e-12);  // summed as stored
  EXPECT_DOUBLE_EQ(portfolio[0]["total_gamma"].as_double(), 0.02);
  EXPECT_DOUBLE_EQ(portfolio[0]["total_theta"].as_double(), -0.05);
  EXPECT_DOUBLE_EQ(portfolio[0]["total_vega"].as_double(), 0.1);
  // Counts the positions that contributed Greeks, so the 100 shares are left out.
  EXPECT_EQ(portfolio[0]["open_position_count"].as_int(), 2);
}

TEST_F(SyncTest, VanishedPositionIsClearedAndAReturnIsANewPosition) {
  broker.positions = json::array({paper::equity_position("MSFT", 10, 400, 410)});
  run();
  broker.positions = json::array();
  // Moves the clock so that closed_at can be told apart from the day the position was opened. The
  // pinned time is noon.
  pin_day("2025-06-03");
  auto r = run();

  EXPECT_EQ(r.positions_cleared, 1);
  auto gone = rows("SELECT * FROM positions WHERE symbol = 'MSFT'");
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0]["status"].as_text(), "closed");
  EXPECT_EQ(gone[0]["close_reason"].as_text(), "position_cleared");
  EXPECT_EQ(gone[0]["closed_at"].as_text(), "2025-06-03 12:00:00");

  broker.positions = json::array({paper::equity_position("MSFT", 5, 420, 421)});
  r = run();
  EXPECT_EQ(r.positions_inserted, 1);
  // The returning symbol gets a row of its own, and the closed one keeps its closing date and
  // reason. Reopening the old row would lose that history.
  EXPECT_EQ(count("SELECT count(*) FROM positions WHERE symbol = 'MSFT' AND status = 'open'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM positions WHERE symbol = 'MSFT'"), 2);
}

// ---- Transactions ---------------------------------------------------------------------------

TEST_F(SyncTest, TradeRowsFromTransactions) {
  // The description has spaces around it and extra words, and must still be reduced to Assignment.
  json cash_settled = paper::option_event("r-1", paper::occ("SPX", "2025-05-30", 'P', 5000),
                                          " Cash Settled Assignment ", 1, "2025-05-30T21:00:00Z");
  // With no description to go by, an option event is stored as Deliver, and the share leg below,
  // which has no action either, as Receive.
  json delivered = paper::option_event("r-2", paper::occ("QQQ", "2025-05-30", 'C', 500), "", 1,
                                       "2025-05-30T21:00:00Z");
  json received = paper::share_leg("r-3", "XYZ", "ACAT", "", 20, 10, "2025-05-30T21:00:00Z");
  json transfer = paper::fill("t-1", "ABC", "Transfer", 5, 10, "2025-05-30T15:00:00Z");
  json fractional = paper::fill("t-2", "VTI", "Buy", 0.25, 240, "2025-05-30T15:00:00Z");
  // The adjusted root GME1 ends in a digit, so the date can't be found by looking for the first
  // digit. The strike 00010000 is in thousandths, which makes 10.
  json adjusted =
      paper::fill("t-3", "GME1  250620C00010000", "Sell to Open", 2, 0.5, "2025-05-30T15:00:00Z");
  // Here the root is not padded to six characters, so fixed column positions would cut the symbol
  // in the wrong place.
  json compact =
      paper::fill("t-4", "SPY250620P00450000", "Buy to Close", 1, 1.0, "2025-05-30T15:00:00Z");
  json untyped = paper::fill("t-5", "NOTYPE", "Sell", 3, 2, "2025-05-30T15:00:00Z");
  untyped.erase("instrument-type");
  json fees = paper::fill("t-6", "FEE", "Buy", 1, 10, "2025-05-30T15:00:00Z");
  // Each charge comes as a positive amount with a separate effect that gives its sign. One of them
  // is a credit, so that adding up bare amounts would give a wrong total.
  fees.update({{"commission", "1.0"},
               {"commission-effect", "Debit"},
               {"clearing-fees", "0.1"},
               {"clearing-fees-effect", "Debit"},
               {"regulatory-fees", "0.02"},
               {"regulatory-fees-effect", "Debit"},
               {"proprietary-index-option-fees", "0.3"},
               {"proprietary-index-option-fees-effect", "Credit"},
               {"net-value", "11.12"}});
  json other = paper::fill("t-7", "ABC", "Buy", 1, 1, "2025-05-30T15:00:00Z");
  other["transaction-type"] = "Fee";
  json untimed = paper::fill("t-8", "NOTIME", "Buy", 1, 5, "2025-05-30T15:00:00Z");
  untimed.erase("executed-at");
  broker.transactions = json::array({cash_settled, delivered, received, transfer, fractional,
                                     adjusted, compact, untyped, fees, other, untimed});

  auto r = run();
  // Eleven rows go in. Ten are stored, including the one without a time, and only the row of type
  // Fee is skipped.
  EXPECT_EQ(r.trades_inserted, 10);
  EXPECT_EQ(r.trades_skipped, 1);  // a type the ledger does not store

  // An empty strike and an empty expiration text stand for database nulls, so one table can hold
  // both shares and options.
  struct Case {
    const char* id;
    const char* action;
    double quantity;
    double fill_price;
    const char* instrument_type;
    std::optional<double> strike;
    const char* expiration;
  };
  const Case cases[] = {
      {"r-1", "Assignment", 1, 0, "Equity Option", 5000, "2025-05-30"},
      {"r-2", "Deliver", 1, 0, "Equity Option", 500, "2025-05-30"},
      {"r-3", "Receive", 20, 10, "Equity", std::nullopt, ""},
      {"t-1", "BTO", 5, 10, "Equity", std::nullopt, ""},
      {"t-2", "Buy", 0.25, 240, "Equity", std::nullopt, ""},       // fractional shares
      {"t-3", "STO", 2, 0.5, "Equity Option", 10, "2025-06-20"},   // root with a digit
      {"t-4", "BTC", 1, 1.0, "Equity Option", 450, "2025-06-20"},  // unpadded symbol
      {"t-5", "Sell", 3, 2, "Equity", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto row = rows("SELECT * FROM trades WHERE tasty_transaction_id = ?", {c.id});
    ASSERT_EQ(row.size(), 1u) << c.id;
    EXPECT_EQ(row[0]["action"].as_text(), c.action) << c.id;
    EXPECT_DOUBLE_EQ(row[0]["quantity"].as_double(), c.quantity) << c.id;
    EXPECT_DOUBLE_EQ(row[0]["fill_price"].as_double(), c.fill_price) << c.id;
    EXPECT_EQ(row[0]["instrument_type"].as_text(), c.instrument_type) << c.id;
    // Compared as optionals, so a strike stored as 0 for shares would fail where null is expected.
    EXPECT_EQ(row[0]["strike"].opt_double(), c.strike) << c.id;
    EXPECT_EQ(row[0]["expiration_date"].text_or(""), c.expiration) << c.id;
  }
  auto fee_row = rows("SELECT * FROM trades WHERE tasty_transaction_id = 't-6'");
  EXPECT_DOUBLE_EQ(fee_row[0]["commission"].as_double(), -1.0);
  // The commission is kept apart. The other charges are -0.10 - 0.02 + 0.30 = 0.18, a net credit,
  // so this column can be positive.
  EXPECT_NEAR(fee_row[0]["fees"].as_double(), -0.1 - 0.02 + 0.3, 1e-12);
  // The total is taken from the broker's net value with the sign of a debit. Adding up the parts
  // would give -10 - 1 + 0.18 = -10.82 instead.
  EXPECT_DOUBLE_EQ(fee_row[0]["total_value"].as_double(), -11.12);
  // A fill without a time is kept, with an empty one.
  auto untimed_row = rows("SELECT executed_at FROM trades WHERE tasty_transaction_id = 't-8'");
  ASSERT_EQ(untimed_row.size(), 1u);
  EXPECT_EQ(untimed_row[0]["executed_at"].as_text(), "");
}

// A trade that was stored without a broker id must be recognised when the broker reports the same
// fill. Otherwise every imported trade would be counted twice.
TEST_F(SyncTest, ImportedFillAdoptsTheBrokerIdInsteadOfRepeating) {
  exec(
      "INSERT INTO trades (account_number, symbol, underlying_symbol, instrument_type, action, "
      "quantity, fill_price, total_value, executed_at) VALUES (?, ?, 'AAPL', 'Equity Option', "
      "'STO', 1, 2.5, 248.9, '2025-05-30T15:30:00+00:00')",
      {kAccount, kAaplPut});
  // The broker's time has milliseconds and a Z, the stored one an offset and whole seconds, and
  // the stored total of 248.9 also differs. None of this may prevent the match.
  broker.transactions =
      json::array({paper::fill("9001", kAaplPut, "Sell to Open", 1, 2.5, "2025-05-30T15:30:00.417Z")});

  auto r = run();

  EXPECT_EQ(r.trades_inserted, 0);
  EXPECT_EQ(r.trades_skipped, 1);
  auto stored = rows("SELECT * FROM trades");
  ASSERT_EQ(stored.size(), 1u);
  // Only the id is taken over; the imported row keeps its own time. From then on the fill can be
  // matched by id.
  EXPECT_EQ(stored[0]["tasty_transaction_id"].as_text(), "9001");
  EXPECT_EQ(stored[0]["executed_at"].as_text(), "2025-05-30T15:30:00+00:00");
}

// An order filled in two parts gives two transactions with one order id. Both must be stored, but
// only the first row keeps the order id, so a lookup by order finds only part of the quantity.
TEST_F(SyncTest, SecondFillOfAnOrderIsStoredWithoutTheOrderId) {
  broker.transactions = json::array(
      {paper::fill("9001", kAaplPut, "Sell to Open", 1, 2.5, "2025-05-30T15:30:00Z", "O-7"),
       paper::fill("9002", kAaplPut, "Sell to Open", 1, 2.45, "2025-05-30T15:30:01Z", "O-7")});

  auto r = run();

  EXPECT_EQ(r.trades_inserted, 2);
  auto stored = rows("SELECT tasty_transaction_id, tasty_order_id FROM trades ORDER BY id");
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0]["tasty_order_id"].as_text(), "O-7");
  EXPECT_TRUE(stored[1]["tasty_order_id"].is_null());
  // The row without an order id is still recognised on the next sync, through its transaction id.
  EXPECT_EQ(run().trades_inserted, 0);
}

// Rows without an id can be compared only by their contents, yet equal contents do not prove a
// repeat. The sync has to compare how many equal rows the broker lists with how many are stored.
TEST_F(SyncTest, RowsWithoutBrokerIdsAreNotAddedTwice) {
  broker.transactions =
      json::array({paper::fill("", "MSFT", "Buy", 10, 400, "2025-05-30T15:31:00.000Z"),
                   // Two equal movements on one day are two movements.
                   paper::money("", 25, "2025-05-30", "Dividend", "MSFT DIVIDEND"),
                   paper::money("", 25, "2025-05-30", "Dividend", "MSFT DIVIDEND"),
                   paper::money("", 25, "2025-05-30", "Dividend", "AAPL DIVIDEND"),
                   paper::money("", -3, "2025-05-30", "Stock Loan Fee", "FEE"),
                   paper::money("", 10, "", "Deposit", "undated")});

  auto first = run();
  EXPECT_EQ(first.trades_inserted, 1);
  // Two MSFT dividends, one AAPL dividend and the fee make four. The undated deposit is the one
  // skipped.
  EXPECT_EQ(first.cash_inserted, 4);
  EXPECT_EQ(first.cash_skipped, 1);  // no date

  auto again = run();  // re-reads the same day
  EXPECT_EQ(again.trades_inserted, 0);
  EXPECT_EQ(again.cash_inserted, 0);
  EXPECT_EQ(count("SELECT count(*) FROM cash_transactions"), 4);
  EXPECT_EQ(count("SELECT count(*) FROM cash_transactions WHERE category = 'fee' AND amount = -3"),
            1);

  // A third dividend that day, arriving later, is new.
  broker.transactions.push_back(paper::money("", 25, "2025-05-30", "Dividend", "MSFT DIVIDEND"));
  // The broker now lists three equal dividends and two are stored, so exactly one is added.
  // Treating equal rows as duplicates would add none, and ignoring the stored ones would add
  // three.
  EXPECT_EQ(run().cash_inserted, 1);
  EXPECT_EQ(count("SELECT count(*) FROM cash_transactions WHERE description = 'MSFT DIVIDEND'"), 3);
}

// Shows where the sync commits: the snapshot and the positions each stand on their own, while
// trades, cash and the history flag are written together or not at all.
TEST_F(SyncTest, FailedIngestWritesNothingOfItAndEndsTheSync) {
  broker.positions = json::array({paper::equity_position("MSFT", 10, 400, 410)});
  broker.transactions =
      json::array({paper::fill("9001", "MSFT", "Buy", 10, 400, "2025-05-30T15:31:00Z"),
                   paper::money("9002", 100, "2025-05-30"),
                   paper::fill("9003", "BOOM", "Buy", 1, 1, "2025-05-30T15:32:00Z")});
  // The trigger rejects only the third transaction, so a trade and a deposit have already been
  // processed when the error comes. Without a rollback those two would remain.
  exec(
      "CREATE TRIGGER boom BEFORE INSERT ON trades WHEN NEW.symbol = 'BOOM' "
      "BEGIN SELECT RAISE(ABORT, 'disk says no'); END");

  EXPECT_THROW(run(), sql::Error);

  // The snapshot and positions steps were committed; the ingest left nothing behind.
  EXPECT_EQ(count("SELECT count(*) FROM account_snapshots"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM positions"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM trades"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM cash_transactions"), 0);
  EXPECT_FALSE(db::get_config("cash_history_backfilled_5WX01"));

  exec("DROP TRIGGER boom");
  auto r = run();
  EXPECT_EQ(r.trades_inserted, 2);
  EXPECT_EQ(r.cash_inserted, 1);
  // The failed sync stopped after its ingest read, index 0, so index 1 is the ingest of the retry.
  EXPECT_EQ(broker.starts[1], "2015-01-01");  // the full pull is still due
}

TEST_F(SyncTest, FailedSnapshotEndsTheSyncBeforeAnythingElse) {
  broker.fail_balances = true;
  EXPECT_THROW(run(), std::runtime_error);
  // No start date was recorded, so the transactions were never requested.
  EXPECT_TRUE(broker.starts.empty());
  EXPECT_EQ(count("SELECT count(*) FROM account_snapshots"), 0);
}

// ---- Later steps ----------------------------------------------------------------------------

TEST_F(SyncTest, FailuresOfLaterStepsBecomeWarningsInTheirOrder) {
  // Counts the transaction reads: the first is the ingest and must succeed, the second belongs to
  // the lifecycle and the third to the cycle backfill.
  broker.before_transactions = [](int call) {
    if (call == 2) throw std::runtime_error("receive/deliver timed out");
    if (call == 3) throw std::runtime_error("history unavailable");
  };
  // This hook reports its failure in the outcome instead of throwing. It also returns counts of 7
  // and 3, which must not reach the result.
  sync::set_quotes_snapshot([](broker_client::BrokerClient&, const std::string&, int timeout) {
    EXPECT_EQ(timeout, 15);
    return sync::QuotesOutcome{7, 3, std::string("stream closed")};
  });
  sync::set_earnings_sync(
      []() -> sync::EarningsOutcome { throw std::runtime_error("finnhub down"); });
  // The first and last upkeep calls succeed and the middle one throws, to show that their counts
  // are taken together or not at all.
  sync::set_zilo_upkeep(
      {[] { return 4; }, []() -> int { throw std::runtime_error("no table"); }, [] { return 1; }});

  auto r = run();

  // The quotes warning comes first although, as the next test shows, that hook is called after the
  // others. The list therefore has a fixed order of its own and is not a record of when things
  // failed.
  EXPECT_THAT(r.warnings,
              ElementsAre("Greeks stream: stream closed", "Lifecycle: receive/deliver timed out",
                          "Cycle history backfill: history unavailable", "Earnings: finnhub down"));
  EXPECT_EQ(r.greeks_written, 0);
  EXPECT_EQ(r.quotes_written, 0);
  EXPECT_EQ(r.trades_linked, 0);  // one failing upkeep call voids all three counts
  EXPECT_EQ(r.cycles_created, 0);
  // An upkeep failure is only logged: it has an event here but no entry among the warnings above.
  EXPECT_THAT(events("Sync"), ElementsAre("Cycle history bootstrap failed: history unavailable",
                                          "Zilo maintenance tasks failed: no table"));
  EXPECT_THAT(events("Lifecycle"),
              ::testing::Contains("Lifecycle fetch failed: receive/deliver timed out"));
  // The bootstrap is tried again at the next sync.
  EXPECT_FALSE(db::get_config("cycles_history_backfilled_5WX01"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "backups" / "desk_2025-06-02.db"));
}

// Each hook returns different numbers, so a count that lands in the wrong field of the result is
// noticed.
TEST_F(SyncTest, HookedStepsReportTheirCounts) {
  std::vector<std::string> order;
  sync::set_zilo_upkeep({[&] {
                           order.push_back("link");
                           return 4;
                         },
                         [&] {
                           order.push_back("dte");
                           return 2;
                         },
                         [&] {
                           order.push_back("cycles");
                           return 1;
                         }});
  sync::set_earnings_sync([&] {
    order.push_back("earnings");
    return sync::EarningsOutcome{5, 2};
  });
  sync::set_quotes_snapshot(
      [&](broker_client::BrokerClient& client, const std::string& account, int) {
        order.push_back("quotes");
        // Comparing addresses shows that the quote step is given the sync's own client and not a
        // new one.
        EXPECT_EQ(&client, &broker);
        EXPECT_EQ(account, kAccount);
        return sync::QuotesOutcome{6, 3, std::nullopt};
      });

  auto r = run();

  // The order matters to anyone adding a hook: upkeep runs before earnings, and quotes come last,
  // after trades have been linked and cycles created.
  EXPECT_THAT(order, ElementsAre("link", "dte", "cycles", "earnings", "quotes"));
  EXPECT_EQ(r.trades_linked, 4);
  EXPECT_EQ(r.dte_corrected, 2);
  EXPECT_EQ(r.cycles_created, 1);
  EXPECT_EQ(r.earnings_updated, 5);
  EXPECT_EQ(r.earnings_not_found, 2);
  EXPECT_EQ(r.greeks_written, 6);
  EXPECT_EQ(r.quotes_written, 3);
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_THAT(events("sync").back(), HasSubstr("| Greeks: 6 | Lifecycle: 0A 0E 0X | Earnings: 5 "
                                               "updated"));
}

// An exception and an error in the outcome must lead to the same kind of warning, so a hook may
// use either way to report a failure.
TEST_F(SyncTest, AQuotesHookThatThrowsIsAWarningToo) {
  sync::set_quotes_snapshot(
      [](broker_client::BrokerClient&, const std::string&, int) -> sync::QuotesOutcome {
        throw std::runtime_error("token refused");
      });
  EXPECT_THAT(run().warnings, ElementsAre("Greeks stream: token refused"));
}

// A wheel that was finished before the first sync: put assigned at 60, one call sold, shares
// called away at 65. The bootstrap must find it once and then leave the history alone.
TEST_F(SyncTest, CycleHistoryIsBootstrappedOncePerTastyTradeAccount) {
  const std::string put = paper::occ("KO", "2025-03-21", 'P', 60);
  const std::string call = paper::occ("KO", "2025-04-17", 'C', 65);
  broker.transactions = json::array(
      {paper::option_event("1", put, "Assignment", 1, "2025-03-21T21:00:00Z"),
       paper::share_leg("2", "KO", "Buy to Open", "Buy to Open", 100, 60, "2025-03-21T21:00:00Z"),
       paper::fill("3", call, "Sell to Open", 1, 1.1, "2025-03-24T15:00:00Z"),
       paper::option_event("4", call, "Assignment", 1, "2025-04-17T21:00:00Z"),
       paper::share_leg("5", "KO", "Sell to Close", "Sell to Close", 100, 65,
                        "2025-04-17T21:00:00Z")});

  auto first = run();
  EXPECT_EQ(first.cycles_backfilled, 1);
  EXPECT_EQ(db::get_config("cycles_history_backfilled_5WX01"), "2025-06-02");
  // The backfill makes a read of its own, starting at 2025-01-01, and does not reuse the rows that
  // the ingest fetched from 2015.
  EXPECT_EQ(broker.starts.size(), 3u);  // ingest, lifecycle, backfill
  EXPECT_EQ(broker.starts[2], "2025-01-01");
  auto cycle = rows("SELECT * FROM wheel_cycles");
  ASSERT_EQ(cycle.size(), 1u);
  // Only the covered call counts, at 1.10 x 100 = 110. The sale of the put is not in the history.
  EXPECT_DOUBLE_EQ(cycle[0]["total_premium_collected"].as_double(), 110.0);

  auto second = run();
  EXPECT_EQ(second.cycles_backfilled, 0);
  // Three reads in the first sync and two in the second, ingest and lifecycle, since the flag
  // stops the backfill before it fetches anything.
  EXPECT_EQ(broker.starts.size(), 5u);  // no backfill fetch this time
}

// An account that already had a completed cycle before the sync is treated as bootstrapped: the
// flag is set without a read, and nothing is added beside the existing cycle.
TEST_F(SyncTest, CompletedCyclesAlreadyPresentOnlySetTheFlag) {
  exec(
      "INSERT INTO wheel_cycles (account_number, underlying_symbol, status, phase) "
      "VALUES (?, 'KO', 'completed', 'covered_call')",
      {kAccount});
  auto r = run();
  EXPECT_EQ(r.cycles_backfilled, 0);
  EXPECT_EQ(broker.starts.size(), 2u);
  EXPECT_EQ(db::get_config("cycles_history_backfilled_5WX01"), "2025-06-02");
}

// A setting that is not a number means no backup that day, without a warning. An empty setting
// behaves like none at all, and the backup is written.
TEST_F(SyncTest, BackupFollowsTheKeepDaysSettingAndNeverFailsTheSync) {
  db::set_config("backup_keep_days", "a week");
  EXPECT_TRUE(run().warnings.empty());
  // Checked before the second run, because both syncs fall on the same day and would write the
  // same file name.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "backups" / "desk_2025-06-02.db"));

  db::set_config("backup_keep_days", "");
  run();
  EXPECT_TRUE(std::filesystem::exists(dir_ / "backups" / "desk_2025-06-02.db"));
}

// Needs no database, so it is a plain test without the fixture. The text is parsed with
// ordered_json because the library's default type sorts keys by name and would hide a change of
// order. A new field of the result has to be added to this list in its place.
TEST(SyncResultJson, KeysInTheirDocumentedOrder) {
  sync::SyncResult r;
  r.account_number = "A1";
  r.nlv = 1234.5;
  r.warnings = {"Earnings: x"};
  auto parsed = nlohmann::ordered_json::parse(sync::to_json(r));
  std::vector<std::string> keys;
  for (auto it = parsed.begin(); it != parsed.end(); ++it) keys.push_back(it.key());
  EXPECT_THAT(
      keys, ElementsAre("account_number", "nlv", "buying_power", "positions_inserted",
                        "positions_updated", "positions_cleared", "trades_inserted",
                        "trades_skipped", "cash_inserted", "cash_skipped", "untracked_skipped",
                        "greeks_written",
                        "quotes_written", "assignments", "expirations", "call_exercises",
                        "earnings_updated", "earnings_not_found", "trades_linked", "dte_corrected",
                        "cycles_created", "cycles_backfilled", "warnings"));
  EXPECT_EQ(parsed["nlv"], 1234.5);
  EXPECT_EQ(parsed["warnings"][0], "Earnings: x");
}

}  // namespace
