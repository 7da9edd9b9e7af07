// The pipeline end to end through the real TastyTrade client against the fake TastyTrade
// server: OAuth, balances, positions, paged transactions and the margin report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sidecar/Team/account_manager.h"
#include "sidecar/Team/db.h"
#include "sidecar/Team/quor.h"
#include "sidecar/Team/quote_router.h"
#include "sidecar/Team/sync.h"
#include "sidecar/Team/tasty_client.h"
#include "sidecar/Team/zilo.h"
#include "tests/fakes/fake_dxlink.h"
#include "tests/fakes/fake_tastytrade.h"
#include "tests/ledger/paper_account.h"

using namespace tamsel;
using namespace tamsel::test;
using ::testing::ElementsAre;

namespace {

// The wheel test sells and is assigned on this put, and the quote test holds it too. There the
// feed names the same contract .KO250620P50, so the sync has to match two spellings of one option.
const std::string kKoJunePut = paper::occ("KO", "2025-06-20", 'P', 50);
const std::string kKoJulyCall = paper::occ("KO", "2025-07-18", 'C', 55);

// Joins the ledger fixture's database to a fake broker server. Both live as long as one test, so
// several run() calls in a test build on each other: what an earlier sync stored decides what the
// next one inserts, skips or clears.
class TastySyncTest : public LedgerTest {
 protected:
  void SetUp() override {
    LedgerTest::SetUp();
    tasty.add_account(kAccount);
  }

  // The broker's position list for the next sync only.
  void lists(const json& positions) {
    // Despite its name, fail_next serves here to queue a successful answer: the positions wrapped
    // the way the broker wraps a list. The answer is used up by one request, so each run() in
    // these tests is preceded by its own lists() call, even when the list is empty.
    tasty.fail_next("GET", std::string("/accounts/") + kAccount + "/positions",
                    {FakeAnswer::json(tasty_items(positions))});
  }

  // Builds a new client for every sync, so each run signs in again and shows up in
  // tokens_issued(). The captured output has to be released on the throwing path as well:
  // GoogleTest allows one stdout capture at a time, and a test that expects a throw would
  // otherwise leave it open.
  sync::SyncResult run() {
    auto client = tasty.client();
    ::testing::internal::CaptureStdout();
    try {
      auto result = sync::run_full_sync(*client, kAccount);
      ::testing::internal::GetCapturedStdout();
      return result;
    } catch (...) {
      ::testing::internal::GetCapturedStdout();
      throw;
    }
  }

  // A symbol can have several rows, since a closed position keeps its row when the symbol is held
  // again. Ordering by id descending picks the newest one, and at(0) makes an absent row fail the
  // test instead of handing back an empty value.
  sql::Row position(const std::string& symbol) const {
    return rows("SELECT * FROM positions WHERE symbol = ? ORDER BY id DESC LIMIT 1", {symbol})
        .at(0);
  }

  FakeTastyTrade tasty;
};

// Follows one account through six syncs: first fills, no change, shares gone, put assigned,
// covered call sold, shares called away. Each stage relies on the rows left by the one before, and
// pin_day() only moves forward, so the stages can't be reordered or run alone.
TEST_F(TastySyncTest, AWheelFromFirstFillsToCallAway) {
  const std::string txs = std::string("/accounts/") + kAccount + "/transactions";
  const json put = paper::option_position(kKoJunePut, 1, "Short", 1.0, 0.6);
  const json msft = paper::equity_position("MSFT", 100, 400, 410);
  // Discovery uses a client of its own, which is the first of the sign-ins counted at the end of
  // the test.
  auto accounts = account_manager::discover_accounts(*tasty.client());
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0].account_number, kAccount);

  // Two fills and a deposit; the margin report gives each underlying its requirement.
  tasty.add_fill(kAccount, kKoJunePut, "Sell to Open", 1, 1.0, "2025-06-02T15:00:00.000Z", "O-1");
  tasty.add_fill(kAccount, "MSFT", "Buy", 100, 400, "2025-06-02T15:05:00.000Z", "O-2");
  tasty.add_deposit(kAccount, 5000, "2025-06-02T13:00:00.000Z");
  // The report gives buying power as negative strings, and the stored requirement is the positive
  // amount: "-5000.0" for KO becomes 5000 on the put, matched through its underlying. PEP has
  // neither an amount nor a position and must pass without a warning.
  tasty.set_margin_groups(kAccount,
                          json::array({{{"underlying-symbol", "KO"}, {"buying-power", "-5000.0"}},
                                       {{"underlying-symbol", "MSFT"}, {"buying-power", "-20000"}},
                                       {{"underlying-symbol", "PEP"}}}));
  lists(json::array({put, msft}));
  auto first = run();

  EXPECT_EQ(first.positions_inserted, 2);
  EXPECT_EQ(first.trades_inserted, 2);
  EXPECT_EQ(first.cash_inserted, 1);
  EXPECT_DOUBLE_EQ(first.nlv, 100000.0);
  EXPECT_DOUBLE_EQ(first.buying_power, 25000.0);  // derivative buying power first
  EXPECT_TRUE(first.warnings.empty());
  // With no history flag stored yet, the first read goes back to 2015-01-01 instead of starting
  // near the current day.
  EXPECT_EQ(tasty.server().requests("GET", txs).at(0).query_value("start-date"), "2015-01-01");
  EXPECT_DOUBLE_EQ(position(kKoJunePut)["capital_requirement"].as_double(), 5000.0);
  EXPECT_DOUBLE_EQ(position("MSFT")["capital_requirement"].as_double(), 20000.0);
  auto fill = rows("SELECT * FROM trades WHERE symbol = ?", {kKoJunePut}).at(0);
  EXPECT_EQ(fill["action"].as_text(), "STO");
  EXPECT_DOUBLE_EQ(fill["fill_price"].as_double(), 1.0);
  // One contract at 1.00 is 1 x 100 = 100, and the commission of 1 leaves 99. The commission is
  // also stored on its own as a negative amount, so adding it to total_value again would count it
  // twice.
  EXPECT_DOUBLE_EQ(fill["total_value"].as_double(), 99.0);  // after the 1.00 commission
  EXPECT_DOUBLE_EQ(fill["commission"].as_double(), -1.0);
  // The flag holds the day of the sync. It is set although these fills contain no finished wheel,
  // so having nothing to rebuild also counts as done.
  EXPECT_EQ(db::get_config("cycles_history_backfilled_5WX01"), "2025-06-02");

  // A second sync that changes nothing.
  lists(json::array({put, msft}));
  auto second = run();
  // Neither counter goes below zero, so a zero sum means that both are zero.
  EXPECT_EQ(second.positions_inserted + second.positions_cleared, 0);
  EXPECT_EQ(second.trades_inserted + second.cash_inserted, 0);
  // The two fills are read again and recognised, which is why they count as skipped. A count of 0
  // here would mean that they were never fetched, and the test would then say nothing about
  // duplicates.
  EXPECT_EQ(second.trades_skipped, 2);
  EXPECT_EQ(tasty.server().requests("GET", txs).back().query_value("start-date"), "2025-06-01");
  EXPECT_EQ(count("SELECT count(*) FROM trades"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM cash_transactions"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM positions"), 2);

  // The shares are sold elsewhere: the broker stops listing them.
  pin_day("2025-06-03");
  // MSFT is absent from the list and no sale of it is in the transactions, so its row can only be
  // closed with the general reason position_cleared.
  lists(json::array({put}));
  EXPECT_EQ(run().positions_cleared, 1);
  EXPECT_EQ(position("MSFT")["status"].as_text(), "closed");
  EXPECT_EQ(position("MSFT")["close_reason"].as_text(), "position_cleared");

  // The put is assigned: the broker lists the shares instead.
  tasty.add_assignment(kAccount, kKoJunePut, 1, "2025-06-20T21:00:00.000Z");
  pin_day("2025-06-21");
  // The put has left the list and 100 KO shares have taken its place, as they do at the broker
  // after an assignment.
  lists(json::array({paper::equity_position("KO", 100, 50, 51)}));
  auto assigned = run();
  EXPECT_EQ(assigned.assignments, 1);
  // The put counts as cleared because it is no longer listed, and as an assignment because of its
  // transaction. Its row must end with the more specific status and reason, assigned, and not with
  // position_cleared as MSFT did above.
  EXPECT_EQ(assigned.positions_cleared, 1);
  EXPECT_EQ(position(kKoJunePut)["status"].as_text(), "assigned");
  EXPECT_EQ(position(kKoJunePut)["close_reason"].as_text(), "assigned");
  // The assignment also brings a share purchase: one contract is 100 shares, bought at the strike
  // of 50 and not at the 51 mark of the position list.
  auto share_row = rows("SELECT * FROM trades WHERE symbol = 'KO'").at(0);
  EXPECT_EQ(share_row["action"].as_text(), "BTO");
  EXPECT_EQ(share_row["quantity"].as_int(), 100);
  EXPECT_DOUBLE_EQ(share_row["fill_price"].as_double(), 50.0);
  // The put now has two trade rows, the opening STO and the assignment, so the filter leaves out
  // the first.
  EXPECT_EQ(rows("SELECT action FROM trades WHERE symbol = ? AND action != 'STO'", {kKoJunePut})
                .at(0)["action"]
                .as_text(),
            "Assignment");
  // The assignment alone opens the cycle. It starts in the shares phase, with the strike as the
  // price against which the later gain is measured.
  auto cycle = rows("SELECT * FROM wheel_cycles").at(0);
  EXPECT_EQ(cycle["phase"].as_text(), "shares");
  EXPECT_EQ(cycle["shares_held"].as_int(), 100);
  EXPECT_DOUBLE_EQ(cycle["assignment_strike"].as_double(), 50.0);

  // A covered call; the premium keeper would bring the cycle's premium to 210 by now.
  tasty.add_fill(kAccount, kKoJulyCall, "Sell to Open", 1, 1.10, "2025-06-23T15:00:00.000Z", "O-3");
  pin_day("2025-06-23");
  lists(json::array({paper::equity_position("KO", 100, 50, 52),
                     paper::option_position(kKoJulyCall, 1, "Short", 1.1, 0.9)}));
  run();
  // This test installs no upkeep hooks, so the premium is written by hand: 1.00 x 100 from the put
  // plus 1.10 x 100 from the call is 210. The completion notes below are calculated from this
  // value.
  exec("UPDATE wheel_cycles SET total_premium_collected = 210");

  // The call is assigned and the shares called away.
  tasty.add_assignment(kAccount, kKoJulyCall, 1, "2025-07-18T21:00:00.000Z");
  pin_day("2025-07-19");
  // Both the call and the shares leave the list in the same sync, and both must end as
  // called_away.
  lists(json::array());
  auto called = run();
  EXPECT_EQ(called.call_exercises, 1);
  EXPECT_EQ(position(kKoJulyCall)["close_reason"].as_text(), "called_away");
  EXPECT_EQ(position("KO")["status"].as_text(), "closed");
  EXPECT_EQ(position("KO")["close_reason"].as_text(), "called_away");
  // The shares close at the call's strike of 55, although the last listed mark was 52.
  EXPECT_DOUBLE_EQ(position("KO")["close_price"].as_double(), 55.0);
  cycle = rows("SELECT * FROM wheel_cycles").at(0);
  EXPECT_EQ(cycle["status"].as_text(), "completed");
  EXPECT_EQ(cycle["completion_reason"].as_text(), "called_away");
  // Completion carries the time of the assignment and not the day of the sync, which is 19 July.
  EXPECT_EQ(cycle["completed_at"].as_text(), "2025-07-18T21:00:00.000Z");
  // The gain is (55 - 50) x 100 = 500, and with the premium of 210 the total return is 710. The
  // text is compared as a whole, so key order, spacing and the trailing .0 are part of what is
  // checked.
  EXPECT_EQ(cycle["notes"].as_text(),
            R"({"call_strike": 55.0, "assignment_strike": 50.0, "equity_gain": 500.0, )"
            R"("total_premium": 210.0, "total_return": 710.0})");
  EXPECT_EQ(count("SELECT count(*) FROM wheel_cycles"), 1);
  // Account discovery used one client and the six syncs one each.
  EXPECT_EQ(tasty.tokens_issued(), 7);  // one sign-in per client
}

// Builds a broker row for an instrument that add_fill is not used for. The value and its effect
// are repeated as net value, so the row carries no costs, and the transaction date is cut from the
// first ten characters of the timestamp.
json untracked_row(const std::string& symbol, const std::string& type, const std::string& action,
                   double quantity, double price, double value, const std::string& effect,
                   const std::string& at) {
  return {{"transaction-type", "Trade"}, {"transaction-sub-type", action},
          {"action", action},           {"symbol", symbol},
          {"instrument-type", type},    {"quantity", quantity},
          {"price", price},
          {"value", value},             {"value-effect", effect},
          {"net-value", value},         {"net-value-effect", effect},
          {"executed-at", at},          {"transaction-date", at.substr(0, 10)}};
}

// The desk does not track futures, futures options or cryptocurrency: the broker's rows of
// them are counted and left out of trades and positions, whatever they hold.
TEST_F(TastySyncTest, FuturesAndCryptocurrencyAreLeftOut) {
  // A crude-oil round trip (the price column of a future holds the settled cash), a
  // futures-option put sold (multiplier 1 of its own), a coin bought, and shares.
  tasty.add_transaction(kAccount, untracked_row("/CLJ4", "Future", "Buy to Open", 1, -160.0, 0,
                                                "None", "2025-06-02T14:00:00.000Z"));
  tasty.add_transaction(kAccount, untracked_row("/CLJ4", "Future", "Sell to Close", 1, 0.0, 0,
                                                "None", "2025-06-02T15:00:00.000Z"));
  tasty.add_transaction(kAccount, untracked_row("./MESU4 MESU4 240920P4900", "Future Option",
                                                "Sell to Open", 1, 171.5, 171.5, "Credit",
                                                "2025-06-02T15:10:00.000Z"));
  tasty.add_transaction(kAccount, untracked_row("BTC/USD", "Cryptocurrency", "Buy to Open", 0.01,
                                                65000, 650, "Debit", "2025-06-02T15:20:00.000Z"));
  // The one tracked row among the untracked ones. It shows that the filter drops single rows and
  // does not give up on the whole page.
  tasty.add_fill(kAccount, "KO", "Buy", 100, 60, "2025-06-02T15:30:00.000Z", "O-9");
  // The list needs no matching trades, since positions and transactions are filtered separately.
  // Of its four entries only the KO shares are kept. The untracked ones give their quantity both
  // as numbers and as a string.
  lists(json::array({paper::equity_position("KO", 100, 60, 61),
                     {{"symbol", "/CLQ5"}, {"instrument-type", "Future"}, {"quantity", 1},
                      {"quantity-direction", "Long"}, {"average-open-price", "79.69"}},
                     {{"symbol", "./MESU4 MESU4 240920P4900"},
                      {"instrument-type", "Future Option"}, {"quantity", 1},
                      {"quantity-direction", "Short"}, {"underlying-symbol", "/MESU4"}},
                     {{"symbol", "ETH/USD"}, {"instrument-type", "Cryptocurrency"},
                      {"quantity", "0.5"}, {"quantity-direction", "Long"}}}));

  auto r = run();

  EXPECT_EQ(r.trades_inserted, 1);
  EXPECT_EQ(r.trades_skipped, 0) << "left out apart from the skipped rows";
  EXPECT_EQ(r.positions_inserted, 1);
  // The counter adds up both steps, while trades_skipped stays at 0 because that count is for rows
  // of tracked instruments.
  EXPECT_EQ(r.untracked_skipped, 7) << "4 trade rows and 3 positions";
  ASSERT_EQ(rows("SELECT symbol FROM trades").size(), 1u);
  EXPECT_EQ(rows("SELECT symbol FROM trades").at(0)["symbol"].as_text(), "KO");
  EXPECT_EQ(rows("SELECT symbol FROM positions").size(), 1u);
  auto log = events("sync");
  EXPECT_THAT(log, ::testing::Contains(
                       "Transactions sync: 4 futures or cryptocurrency rows skipped: futures and "
                       "cryptocurrency are not tracked"));
  EXPECT_THAT(log, ::testing::Contains(
                       "Positions sync: 3 futures or cryptocurrency positions skipped: futures "
                       "and cryptocurrency are not tracked"));
  // The closing event keeps the whole result as JSON in its detail, so the new counter must appear
  // there too. It is searched as text, without a space after the colon.
  auto done = rows("SELECT detail FROM agent_log WHERE summary LIKE 'Full sync complete%'");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_THAT(done[0]["detail"].as_text(), ::testing::HasSubstr(R"("untracked_skipped":7)"));
}

// A short SPXW put sold for +500 and settled in cash for -1,200 with one clearing fee of 5:
// the settlement is one row of the option carrying its cash and its fee once.
TEST_F(TastySyncTest, CashSettledIndexOptionsCarryTheirSettlementCash) {
  // In the OCC format the root is padded to six characters, hence the two spaces after SPXW. The
  // last eight digits are the strike in thousandths: 05700000 is 5700.
  const std::string put = "SPXW  250620P05700000";
  const std::string call = "SPXW  250620C07500000";
  tasty.add_fill(kAccount, put, "Sell to Open", 1, 5.0, "2025-06-02T15:00:00.000Z", "O-1");
  tasty.add_fill(kAccount, call, "Buy to Open", 2, 1.0, "2025-06-02T15:01:00.000Z", "O-2");
  tasty.add_cash_settlement(kAccount, put, 1, 5580.0, -1200.0, 5.0, "2025-06-20T21:00:00.000Z");
  // This settlement is queued with a final true and is expected as an Exercise, while the put's,
  // without it, is expected as an Assignment.
  tasty.add_cash_settlement(kAccount, call, 2, 7540.0, 728.0, 5.0, "2025-06-20T21:00:00.000Z",
                            true);
  lists(json::array());

  auto r = run();
  // Two opening fills and two settlements make four rows. A settlement split into an option row
  // and a cash row would raise the count.
  EXPECT_EQ(r.trades_inserted, 4);

  // The symbol pointers refer to the strings put and call above, which must outlive the table. The
  // amounts are signed from the account's side: cash paid out and fees are negative.
  struct Want {
    const char* symbol;
    const char* action;
    double quantity, fill_price, total_value, fees;
  };
  // The fill price is worked back from the settled cash per share: 1200 / (1 x 100) = 12.00 for
  // the put and 728 / (2 x 100) = 3.64 for the call. The fee stays out of total_value, which
  // remains -1200 and does not become -1205.
  const Want want[] = {
      {put.c_str(), "Assignment", 1, 12.0, -1200.0, -5.0},
      {call.c_str(), "Exercise", 2, 3.64, 728.0, -5.0},
  };
  for (const auto& w : want) {
    SCOPED_TRACE(w.action);
    auto stored =
        rows("SELECT * FROM trades WHERE symbol = ? AND action = ?", {w.symbol, w.action});
    // The exact count has to hold before stored[0] is read. It also shows that the settlement was
    // not stored twice.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_DOUBLE_EQ(stored[0]["quantity"].as_double(), w.quantity);
    EXPECT_DOUBLE_EQ(stored[0]["fill_price"].as_double(), w.fill_price);
    EXPECT_DOUBLE_EQ(stored[0]["total_value"].as_double(), w.total_value);
    EXPECT_DOUBLE_EQ(stored[0]["fees"].as_double(), w.fees);
    EXPECT_DOUBLE_EQ(stored[0]["commission"].as_double(), 0.0);
    // The underlying is the option's own root, SPXW, and is not mapped to SPX.
    EXPECT_EQ(stored[0]["underlying_symbol"].as_text(), "SPXW");
    EXPECT_EQ(stored[0]["option_type"].as_text(),
              w.action == std::string("Assignment") ? "P" : "C");
  }

  lists(json::array());
  // A settlement read a second time must be recognised like any other transaction.
  auto again = run();
  EXPECT_EQ(again.trades_inserted, 0);
  EXPECT_EQ(count("SELECT count(*) FROM trades"), 4);
}

// The whole wheel, from the put sold on 3 March to the call assigned on 16 May, lies before the
// first sync on 2 June, and nothing of it is still held. The cycle can therefore come only from
// the transaction history.
TEST_F(TastySyncTest, FirstSyncRebuildsAWheelCompletedBeforeTheDesk) {
  const std::string put = paper::occ("KO", "2025-03-21", 'P', 40);
  const std::string call1 = paper::occ("KO", "2025-04-17", 'C', 45);
  const std::string call2 = paper::occ("KO", "2025-05-16", 'C', 45);
  const std::string call3 = paper::occ("KO", "2025-05-16", 'C', 46);
  tasty.add_fill(kAccount, put, "Sell to Open", 1, 0.95, "2025-03-03T15:00:00.000Z");
  tasty.add_assignment(kAccount, put, 1, "2025-03-21T21:00:00.000Z");
  // Three covered calls: one expires, one is bought back, one is assigned.
  tasty.add_fill(kAccount, call1, "Sell to Open", 1, 1.50, "2025-03-24T15:00:00.000Z");
  tasty.add_expiration(kAccount, call1, 1, "2025-04-17T21:00:00.000Z");
  tasty.add_fill(kAccount, call2, "Sell to Open", 1, 1.20, "2025-04-21T15:00:00.000Z");
  tasty.add_fill(kAccount, call2, "Buy to Close", 1, 0.30, "2025-05-01T15:00:00.000Z");
  tasty.add_fill(kAccount, call3, "Sell to Open", 1, 0.80, "2025-05-02T15:00:00.000Z");
  tasty.add_assignment(kAccount, call3, 1, "2025-05-16T21:00:00.000Z");
  lists(json::array());

  auto r = run();

  EXPECT_EQ(r.cycles_backfilled, 1);
  auto cycle = rows("SELECT * FROM wheel_cycles").at(0);
  // By hand: premium 150 + 120 - 30 + 80 = 320 (the put before the assignment excluded);
  // equity 100 x (46 - 40) = 600; effective cost basis 40 - 320 / 100 = 36.8.
  EXPECT_EQ(cycle["status"].as_text(), "completed");
  EXPECT_DOUBLE_EQ(cycle["assignment_strike"].as_double(), 40.0);
  EXPECT_DOUBLE_EQ(cycle["total_premium_collected"].as_double(), 320.0);
  EXPECT_DOUBLE_EQ(cycle["effective_cost_basis"].as_double(), 36.8);
  // A wheel rebuilt from history starts on the day of the assignment, and its dates have no time.
  // A cycle completed by a regular sync stores the full timestamp instead.
  EXPECT_EQ(cycle["started_at"].as_text(), "2025-03-21");
  EXPECT_EQ(cycle["completed_at"].as_text(), "2025-05-16");
  EXPECT_EQ(cycle["notes"].as_text(),
            R"({"call_strike": 46.0, "assignment_strike": 40.0, "equity_gain": 600.0, )"
            R"("total_premium": 320.0, "total_return": 920.0})");

  lists(json::array());
  // The first sync has set the history flag, so the same transactions do not produce a second
  // cycle.
  EXPECT_EQ(run().cycles_backfilled, 0);
  EXPECT_EQ(count("SELECT count(*) FROM wheel_cycles"), 1);
}

// The desk is installed while a wheel is under way: 500 KO shares assigned at 31 from a put
// sold before, a covered call open at 29.
TEST_F(TastySyncTest, FirstSyncStartsTheWheelUnderWayAtItsPutsSale) {
  // Installs the real upkeep functions. Without them the sync would have nothing to create the
  // running cycle, which is reported in cycles_created and not in cycles_backfilled.
  sync::set_zilo_upkeep(zilo::upkeep_hooks());
  const std::string put = paper::occ("KO", "2025-04-17", 'P', 31);
  const std::string call1 = paper::occ("KO", "2025-05-16", 'C', 33);
  const std::string call2 = paper::occ("KO", "2025-06-20", 'C', 29);
  const std::string long_call = paper::occ("KO", "2025-06-20", 'C', 35);
  tasty.add_fill(kAccount, put, "Sell to Open", 5, 1.23, "2025-04-01T15:00:00.000Z");
  tasty.add_assignment(kAccount, put, 5, "2025-04-17T21:00:00.000Z");
  tasty.add_fill(kAccount, call1, "Sell to Open", 5, 1.1718, "2025-04-22T15:00:00.000Z");
  tasty.add_fill(kAccount, call1, "Buy to Close", 5, 0.29, "2025-05-06T15:00:00.000Z");
  tasty.add_fill(kAccount, call2, "Sell to Open", 5, 0.60, "2025-05-08T15:00:00.000Z");
  // A long call bought and sold at a profit of 150: no premium of the wheel.
  tasty.add_fill(kAccount, long_call, "Buy to Open", 1, 2.00, "2025-05-12T15:00:00.000Z");
  tasty.add_fill(kAccount, long_call, "Sell to Close", 1, 3.50, "2025-05-20T15:00:00.000Z");
  // The list agrees with the history: five assigned contracts are 500 shares, the call at 33 has
  // been bought back, and the five calls at 29 are still short.
  lists(json::array({paper::equity_position("KO", 500, 31, 30),
                     paper::option_position(call2, 5, "Short", 0.60, 0.40)}));

  auto r = run();

  // Five contracts cover 500 shares, so 1.23 gives 615.00, 1.1718 gives 585.90, buying back at
  // 0.29 costs 145.00, and 0.60 gives 300.00. The put's premium counts here, unlike in the
  // finished wheel rebuilt by the previous test.
  EXPECT_EQ(r.cycles_created, 1);
  // By hand: premium 615.00 + 585.90 - 145.00 + 300.00 = 1,355.90; wheel basis
  // 31 - 1,355.90 / 500 = 28.2882.
  auto expect_wheel = [&](const char* when) {
    // The row is read anew on every call, so the second check sees what the premium keeper has
    // written since the first.
    auto cycle = rows("SELECT * FROM wheel_cycles").at(0);
    EXPECT_EQ(cycle["status"].as_text(), "active") << when;
    EXPECT_EQ(cycle["phase"].as_text(), "covered_call") << when;
    EXPECT_EQ(cycle["started_at"].as_text(), "2025-04-01T15:00:00.000Z") << when;
    EXPECT_EQ(cycle["shares_held"].as_int(), 500) << when;
    EXPECT_DOUBLE_EQ(cycle["assignment_strike"].as_double(), 31.0) << when;
    EXPECT_DOUBLE_EQ(cycle["total_premium_collected"].as_double(), 1355.90) << when;
    EXPECT_DOUBLE_EQ(cycle["effective_cost_basis"].as_double(), 28.2882) << when;
  };
  expect_wheel("as the sync created it");
  // The brief's premium keeper and cost-basis check see the same wheel: a call at 29 is above
  // its basis, so nothing is flagged.
  quor::update_wheel_cycle_premiums();
  expect_wheel("after the premium keeper");
  EXPECT_TRUE(zilo::check_cost_basis_flags(kAccount).empty());
}

// The desk followed the account's latest wheel before its history was ever bootstrapped (a
// desk carried over from an earlier install); the shares are called away three days before
// the sync, inside the lifecycle's window.
TEST_F(TastySyncTest, FirstBootstrapKeepsOlderWheelsBesideTheOneItsLifecycleCompletes) {
  // One finished wheel: a put assigned at put_strike on its expiry, then a call assigned at
  // call_strike on its own.
  struct Wheel {
    const char* underlying;
    const char* put_expiry;
    double put_strike;
    const char* call_expiry;
    double call_strike;
  };
  const Wheel wheels[] = {
      {"PEP", "2025-02-21", 150, "2025-03-21", 155},  // older wheels, before the desk
      {"KO", "2025-03-21", 60, "2025-04-17", 62},
      {"KO", "2025-05-16", 65, "2025-06-13", 67},  // called away three days ago
  };
  for (const auto& w : wheels) {
    const std::string put = paper::occ(w.underlying, w.put_expiry, 'P', w.put_strike);
    const std::string call = paper::occ(w.underlying, w.call_expiry, 'C', w.call_strike);
    tasty.add_assignment(kAccount, put, 1, std::string(w.put_expiry) + "T21:00:00.000Z");
    // Cutting the put's expiry to "2025-02-" and adding 28 puts the call's sale on 28 February,
    // after the assignment and before the call expires on 21 March. The other two rows work the
    // same way. Each sale brings 0.80 x 100 = 80.
    tasty.add_fill(kAccount, call, "Sell to Open", 1, 0.80,
                   std::string(w.put_expiry).substr(0, 8) + "28T15:00:00.000Z");
    tasty.add_assignment(kAccount, call, 1, std::string(w.call_expiry) + "T21:00:00.000Z");
  }
  const std::string last_call = paper::occ("KO", "2025-06-13", 'C', 67);
  // Stored by hand is what the desk would hold from following the last wheel: the shares and the
  // short call, both still open.
  exec("INSERT INTO positions (account_number, symbol, underlying_symbol, instrument_type, "
       "quantity, direction, open_price, option_type, strike, expiration_date) VALUES "
       "(?, 'KO', 'KO', 'Equity', 100, 'Long', 65, NULL, NULL, NULL), "
       "(?, ?, 'KO', 'Equity Option', 1, 'Short', 0.8, 'C', 67, '2025-06-13')",
       {kAccount, kAccount, last_call});
  // The active cycle is seeded without any history flag, so the coming sync must complete this
  // cycle and run the history bootstrap as well.
  exec("INSERT INTO wheel_cycles (account_number, underlying_symbol, status, phase, shares_held, "
       "assignment_strike, total_premium_collected, started_at) "
       "VALUES (?, 'KO', 'active', 'covered_call', 100, 65, 80, '2025-05-19 14:00:00')",
       {kAccount});
  pin_day("2025-06-16");
  lists(json::array());

  auto first = run();

  EXPECT_EQ(first.call_exercises, 1);
  // The lifecycle step completes the seeded cycle before the bootstrap looks at the history. That
  // fresh completion must not stop the two older wheels from being added, and the bootstrap must
  // not add the June one again.
  EXPECT_EQ(first.cycles_backfilled, 2);
  EXPECT_TRUE(first.warnings.empty());
  // Rebuilt cycles store a bare date and the lifecycle a full timestamp. Cutting to ten characters
  // makes the two comparable and keeps the sort order right.
  auto cycles = rows(
      "SELECT underlying_symbol, substr(completed_at, 1, 10) AS done, total_premium_collected "
      "FROM wheel_cycles WHERE status = 'completed' ORDER BY done");
  ASSERT_EQ(cycles.size(), 3u);
  EXPECT_EQ(cycles[0]["underlying_symbol"].as_text(), "PEP");
  EXPECT_EQ(cycles[1]["done"].as_text(), "2025-04-17");
  EXPECT_EQ(cycles[2]["done"].as_text(), "2025-06-13");
  EXPECT_DOUBLE_EQ(cycles[2]["total_premium_collected"].as_double(), 80.0)
      << "the cycle the desk followed, completed by the lifecycle, not a second copy of it";
  EXPECT_EQ(count("SELECT count(*) FROM wheel_cycles"), 3);

  pin_day("2025-06-17");
  lists(json::array());
  auto second = run();
  EXPECT_EQ(second.cycles_backfilled, 0);
  EXPECT_EQ(count("SELECT count(*) FROM wheel_cycles WHERE status = 'completed'"), 3);
}

// A refused margin report costs only the requirements: the position is still stored, with an empty
// value, and the failure goes to the log and not to the warnings.
TEST_F(TastySyncTest, RefusedMarginReportLeavesRequirementsEmpty) {
  tasty.fail_next("GET", std::string("/margin/accounts/") + kAccount + "/requirements",
                  {FakeAnswer::server_error()});
  lists(json::array({paper::equity_position("MSFT", 100, 400, 410)}));
  // These groups would be returned by any later request. A requirement of 1 on MSFT would
  // therefore mean that the refused report had been fetched again.
  tasty.set_margin_groups(kAccount,
                          json::array({{{"underlying-symbol", "MSFT"}, {"buying-power", "-1"}}}));

  auto r = run();

  EXPECT_TRUE(r.warnings.empty());
  EXPECT_TRUE(position("MSFT")["capital_requirement"].is_null());
  auto failed = events("sync");
  EXPECT_TRUE(std::any_of(failed.begin(), failed.end(), [](const std::string& s) {
    // rfind with position 0 tests for a prefix; the rest of the message depends on the error.
    return s.rfind("Margin requirements fetch failed: ", 0) == 0;
  }));
}

TEST_F(TastySyncTest, BrokerFailureDuringTheIngestFailsTheSync) {
  // Three refusals are queued so that repeated requests for the transactions fail as well and the
  // error reaches the caller.
  tasty.fail_next(
      "GET", std::string("/accounts/") + kAccount + "/transactions",
      {FakeAnswer::server_error(), FakeAnswer::server_error(), FakeAnswer::server_error()});
  tasty.add_fill(kAccount, "MSFT", "Buy", 1, 400, "2025-06-02T15:05:00.000Z");
  lists(json::array());
  EXPECT_THROW(run(), std::exception);
  EXPECT_EQ(count("SELECT count(*) FROM trades"), 0);
  // With the flag unset, the full cash history is still due at the next sync. Setting it before
  // the rows are stored would lose everything older than the usual window.
  EXPECT_FALSE(db::get_config("cash_history_backfilled_5WX01"));
}

// Runs the quote step against a fake feed, from the token the broker hands out to the stored
// Greeks, prices and portfolio totals.
TEST_F(TastySyncTest, TheQuoteStepStreamsGreeksFromTheFeed) {
  FakeDxLink feed;
  tasty.set_quote_token(feed.url(), FakeDxLink::kToken);
  feed.add_event({{"eventType", "Greeks"}, {"eventSymbol", ".KO250620P50"}, {"price", 0.55},
                  {"volatility", 0.27}, {"delta", -0.3}, {"gamma", 0.05}, {"theta", -0.02},
                  {"rho", -0.01}, {"vega", 0.06}});
  // Three symbols are quoted although two positions are held, because the put's underlying KO is
  // quoted as well. That makes the three quotes expected below.
  for (const char* symbol : {"KO", "MSFT", ".KO250620P50"}) {
    feed.add_event({{"eventType", "Quote"}, {"eventSymbol", symbol}, {"bidPrice", 10.0},
                    {"askPrice", 10.2}, {"bidSize", 1}, {"askSize", 1}});
  }
  lists(json::array({paper::option_position(kKoJunePut, 1, "Short", 1.0, 0.6),
                     paper::equity_position("MSFT", 10, 400, 410)}));
  quote_router::hook_into_sync();

  auto r = run();

  EXPECT_TRUE(r.warnings.empty());
  EXPECT_EQ(r.greeks_written, 1);
  EXPECT_EQ(r.quotes_written, 3);
  auto put = position(kKoJunePut);
  // The condition on iv picks the row written from the feed's volatility.
  auto greeks = rows("SELECT * FROM greeks_history WHERE position_id = ? AND iv IS NOT NULL",
                     {put["id"].as_int()});
  ASSERT_EQ(greeks.size(), 1u);
  EXPECT_DOUBLE_EQ(greeks[0]["delta"].as_double(), -0.3);
  // The feed also quotes the put at 10.0 to 10.2, but the price in its Greeks event, 0.55, is the
  // one stored. MSFT has no Greeks and gets the middle of its quote, (10.0 + 10.2) / 2 = 10.1.
  EXPECT_DOUBLE_EQ(put["current_price"].as_double(), 0.55);
  EXPECT_DOUBLE_EQ(position("MSFT")["current_price"].as_double(), 10.1);
  // The put has a delta of -0.3 and is held short, so it adds +0.3 for its one contract, without
  // the multiplier of 100. Only the option counts as an open position here; the MSFT shares do
  // not.
  auto totals = rows("SELECT * FROM portfolio_greeks_history WHERE open_position_count = 1 AND "
                     "total_delta = 0.3");
  EXPECT_EQ(totals.size(), 1u);
}

}  // namespace
