/*
 * Checks how option expirations, assignments and exercises reported by a broker change stored
 * positions and wheel cycles. The fixture tests first store positions, cycles or fills, then put
 * broker rows into a paper account, run a scan and read the database, result and event log back.
 * The order matters because a scan decides by what is already stored, and a second scan in the
 * same test meets the changes of the first. The remaining tests call the building blocks directly:
 * grouping of rows into events, wheel start, premium and cost basis, and the money and date
 * helpers.
 */
#include "sidecar/Team/iso_day.h"
#include "sidecar/Team/lifecycle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "sidecar/Team/db.h"
#include "tests/fakes/ledger_rows.h"
#include "tests/ledger/paper_account.h"

using namespace tamsel;
using namespace tamsel::test;
using ::testing::Contains;
using ::testing::ElementsAre;

namespace {

// The strike of 50 differs from the 45 that the share rows carry as price, so a test can tell
// which of the two ended up in a cycle.
const std::string kKoMayPut = paper::occ("KO", "2025-05-30", 'P', 50);
const std::string kKoMayCall = paper::occ("KO", "2025-05-30", 'C', 45);
// Within the window of a repeated scan (the day before the last one).
const std::string kWhen = "2025-06-01T21:00:00.000Z";

// Each helper that writes opens its own connection and commits before it returns, so the rows are
// visible to the connection the scan uses. GoogleTest builds a new fixture for each test, so the
// broker's rows and recorded calls do not carry over.
class LifecycleTest : public LedgerTest {
 protected:
  // Stores one position and returns its row id. An option symbol is parsed to fill the underlying,
  // type, strike and expiration; a symbol that does not parse, such as "KO", becomes its own
  // underlying and leaves the three option columns NULL. An empty reason is stored as NULL too,
  // not as an empty text.
  std::int64_t position(const std::string& symbol, const std::string& instrument_type,
                        const std::string& direction, double quantity,
                        const std::string& status = "open", const std::string& reason = "") {
    auto parsed = ledger::parse_option_symbol(symbol);
    auto conn = open_desk();
    conn.execute(
        "INSERT INTO positions (account_number, symbol, underlying_symbol, instrument_type, "
        "option_type, strike, expiration_date, quantity, direction, open_price, status, "
        "close_reason) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 1.0, ?, ?)",
        {kAccount, symbol, parsed ? parsed->underlying_symbol : symbol, instrument_type,
         parsed ? sql::Value(std::string(1, parsed->option_type)) : sql::Value(),
         parsed ? sql::Value(parsed->strike) : sql::Value(),
         parsed ? sql::Value(parsed->expiration_date) : sql::Value(), quantity, direction, status,
         reason.empty() ? sql::Value() : sql::Value(reason)});
    // Must be read on the connection that did the insert, since SQLite keeps the last row id per
    // connection.
    auto id = conn.last_insert_rowid();
    conn.commit();
    return id;
  }
  // Stores an active KO cycle and returns its row id. The start is fixed at 2025-03-01, which the
  // premium sum in the call exercise test depends on: fills before that day do not count. A
  // missing strike is stored as NULL, as for a cycle that holds no shares yet.
  std::int64_t cycle(const std::string& phase, std::optional<double> strike, int shares,
                     double premium) {
    auto conn = open_desk();
    conn.execute(
        "INSERT INTO wheel_cycles (account_number, underlying_symbol, status, phase, shares_held, "
        "assignment_strike, total_premium_collected, started_at) "
        "VALUES (?, 'KO', 'active', ?, ?, ?, ?, '2025-03-01')",
        {kAccount, phase, shares, strike, premium});
    auto id = conn.last_insert_rowid();
    conn.commit();
    return id;
  }
  // The table name is joined into the text because SQL cannot bind an identifier; the id is bound.
  // A missing row makes at(0) throw, which fails the test at once.
  sql::Row row(const std::string& table, std::int64_t id) const {
    return rows("SELECT * FROM " + table + " WHERE id = ?", {id}).at(0);
  }
  // Each call uses the same broker rows and the same database, so calling it twice replays the
  // same events against the state the first call left.
  lifecycle::LifecycleResult scan() { return lifecycle::run_lifecycle_events(broker, kAccount); }
  // A fill of this account as the ingest stored it (options: fill x quantity x 100).
  void trade(const std::string& action, const std::string& symbol, double quantity, double fill,
             const std::string& when, const std::string& account = kAccount) {
    auto conn = open_desk();
    // The instrument type follows from the symbol's length: an OCC option symbol has 21
    // characters, made of a root padded to 6, 6 date digits, P or C, and 8 strike digits. A share
    // symbol is shorter.
    add_trade(conn, {.action = action,
                     .symbol = symbol,
                     .quantity = quantity,
                     .fill_price = fill,
                     .executed_at = when,
                     .instrument_type = symbol.size() == 21 ? "Equity Option" : "Equity",
                     .account = account});
    conn.commit();
  }

  // Supplies the transactions a test assigns to it and records in starts the since date of each
  // request.
  PaperAccount broker;
};

// ---- Handlers -------------------------------------------------------------------------------

TEST_F(LifecycleTest, ExpirationOfAClearedPositionIsProcessedOnce) {
  // The position is already closed as cleared, yet the expiration still has to overwrite its
  // status and reason. It is the new status "expired", not the mere fact of being closed, that
  // makes the second scan skip the same event.
  auto id = position(kKoMayPut, "Equity Option", "Short", 1, "closed", "position_cleared");
  broker.transactions = json::array({paper::option_event("1", kKoMayPut, "Expiration", 1, kWhen)});

  auto first = scan();
  EXPECT_EQ(first.expirations, 1);
  EXPECT_THAT(first.details, ElementsAre("expired: " + kKoMayPut));
  auto p = row("positions", id);
  EXPECT_EQ(p["status"].as_text(), "expired");
  EXPECT_EQ(p["close_reason"].as_text(), "expired_worthless");
  // Worthless expiry is stored as a real zero, so the type is checked as well as the value.
  EXPECT_TRUE(p["close_price"].is_real());
  EXPECT_DOUBLE_EQ(p["close_price"].as_double(), 0.0);
  EXPECT_EQ(p["closed_at"].as_text(), kWhen);

  auto second = scan();  // the same days again
  EXPECT_EQ(second.expirations, 0);
  EXPECT_EQ(second.skipped, 1);
  EXPECT_THAT(second.details,
              ElementsAre("skipped (position not found or already processed: " + kKoMayPut + ")"));
  // Skipped rows are counted apart from the event total, so a scan that only skips reports 0
  // events and still logs its completion.
  EXPECT_THAT(events("Lifecycle"),
              Contains("Lifecycle complete \xE2\x80\x94 0 events: 0 expirations, 0 assignments, "
                       "0 exercises, 1 skipped"));
}

// When the sold call lapses the 100 shares are still held, so the cycle steps back from
// covered_call to shares and stays ready for another call.
TEST_F(LifecycleTest, ExpiringCoveredCallReturnsTheCycleToShares) {
  auto covered = cycle("covered_call", 40.0, 100, 0);
  position(kKoMayCall, "Equity Option", "Short", 1);
  broker.transactions = json::array({paper::option_event("1", kKoMayCall, "Expiration", 1, kWhen)});
  scan();
  EXPECT_EQ(row("wheel_cycles", covered)["phase"].as_text(), "shares");
}

// A lapsed put brings no shares, so the cycle has no phase to move to and keeps "put", although
// the position itself is counted as expired.
TEST_F(LifecycleTest, ExpiringPutLeavesThePhase) {
  auto selling = cycle("put", std::nullopt, 0, 0);
  position(kKoMayPut, "Equity Option", "Short", 1);
  broker.transactions = json::array({paper::option_event("1", kKoMayPut, "Expiration", 1, kWhen)});
  EXPECT_EQ(scan().expirations, 1);
  EXPECT_EQ(row("wheel_cycles", selling)["phase"].as_text(), "put");
}

// The option row says which put was assigned, and the share row of the same day gives the price
// and the number of shares. No fills are stored here, so the new cycle falls back to a premium of
// 0 and to the time of the assignment as its start.
TEST_F(LifecycleTest, PutAssignmentTakesTheSharePriceAndStartsACycle) {
  auto put = position(kKoMayPut, "Equity Option", "Short", 1);
  broker.transactions =
      json::array({paper::option_event("1", kKoMayPut, "Assignment", 1, kWhen),
                   paper::share_leg("2", "KO", "Buy to Open", "Buy to Open", 100, 45, kWhen)});

  auto r = scan();

  EXPECT_EQ(r.put_assignments, 1);
  EXPECT_THAT(r.details, ElementsAre("put assigned: " + kKoMayPut + " @ $45.0 \xE2\x86\x92 100 shares"));
  auto p = row("positions", put);
  EXPECT_EQ(p["status"].as_text(), "assigned");
  EXPECT_EQ(p["close_reason"].as_text(), "assigned");
  EXPECT_DOUBLE_EQ(p["close_price"].as_double(), 0.0);
  auto cycles = rows("SELECT * FROM wheel_cycles");
  ASSERT_EQ(cycles.size(), 1u);
  EXPECT_EQ(cycles[0]["status"].as_text(), "active");
  EXPECT_EQ(cycles[0]["phase"].as_text(), "shares");
  EXPECT_EQ(cycles[0]["underlying_symbol"].as_text(), "KO");
  EXPECT_EQ(cycles[0]["shares_held"].as_int(), 100);
  EXPECT_DOUBLE_EQ(cycles[0]["assignment_strike"].as_double(), 45.0);  // not the strike of 50
  EXPECT_DOUBLE_EQ(cycles[0]["total_premium_collected"].as_double(), 0.0);
  EXPECT_EQ(cycles[0]["started_at"].as_text(), kWhen);
}

// With fills in the ledger, the new cycle takes its start and premium from them instead of from
// the event. The other account's sale would add 40 and move the start to April if the lookup did
// not filter by account.
TEST_F(LifecycleTest, PutAssignmentWithoutACycleStartsItAtThePutsSale) {
  position(kKoMayPut, "Equity Option", "Short", 2);
  trade("STO", kKoMayPut, 2, 1.10, "2025-05-02T15:00:00Z");  // +220, the wheel's opening trade
  trade("STO", kKoMayCall, 1, 0.40, "2025-04-01T15:00:00Z", "5WX09");  // another account's
  trade("Assignment", kKoMayPut, 2, 0, kWhen);
  trade("BTO", "KO", 200, 45, kWhen);
  broker.transactions =
      json::array({paper::option_event("1", kKoMayPut, "Assignment", 2, kWhen),
                   paper::share_leg("2", "KO", "Buy to Open", "Buy to Open", 200, 45, kWhen)});

  EXPECT_EQ(scan().put_assignments, 1);

  auto c = rows("SELECT * FROM wheel_cycles").at(0);
  EXPECT_EQ(c["started_at"].as_text(), "2025-05-02T15:00:00Z");
  EXPECT_DOUBLE_EQ(c["total_premium_collected"].as_double(), 220.0);
  EXPECT_DOUBLE_EQ(c["effective_cost_basis"].as_double(), 43.9);  // 45 - 220 / 200
}

// An active cycle for the underlying is updated in place, so no second one appears and its stored
// premium of 120 stays. The 200 shares match 2 contracts of 100.
TEST_F(LifecycleTest, PutAssignmentMovesTheActiveCycle) {
  auto selling = cycle("put", std::nullopt, 0, 120);
  position(kKoMayPut, "Equity Option", "Short", 2);
  json option = paper::option_event("1", kKoMayPut, "Assignment", 2, kWhen);
  // Only the timestamp is removed. The option still pairs with the share row of its day, and the
  // closing time has to be made up from the date.
  option.erase("executed-at");
  broker.transactions =
      json::array({option, paper::share_leg("2", "KO", "Assignment", "Receive", 200, 0, kWhen)});

  EXPECT_EQ(scan().put_assignments, 1);

  auto c = row("wheel_cycles", selling);
  EXPECT_EQ(c["phase"].as_text(), "shares");
  EXPECT_EQ(c["shares_held"].as_int(), 200);
  EXPECT_DOUBLE_EQ(c["assignment_strike"].as_double(), 50.0);  // no share price: the strike
  EXPECT_DOUBLE_EQ(c["total_premium_collected"].as_double(), 120.0);
  EXPECT_EQ(count("SELECT count(*) FROM wheel_cycles"), 1);
  EXPECT_EQ(rows("SELECT closed_at FROM positions")[0]["closed_at"].as_text(),
            "2025-06-01T21:00:00.000Z");  // no executed-at: the close of the day
}

// The total return adds the gain on the shares to the premium: (45 - 40) x 100 = 500, plus 310,
// gives 810. The completion also replaces the stored premium of 0 with 310, which brings the basis
// to 40 - 310 / 100 = 36.9.
TEST_F(LifecycleTest, CallExerciseCompletesTheCycle) {
  // Stored before Quor has run: the completion reads the premium from the trades.
  auto wheel = cycle("covered_call", 40.0, 100, 0);
  // Since the cycle's start on 2025-03-01, by hand: +200 -40 +150 = 310. A call sold before
  // the start, a long call's profit and a call sold after the call-away day are no part of it.
  const std::string earlier = paper::occ("KO", "2025-04-17", 'C', 42);
  // Bought and sold again for a gain of 200. Counting it would turn the premium of 310 into 510.
  const std::string long_call = paper::occ("KO", "2025-05-16", 'C', 48);
  // Sold on 2 June, the day after the shares were called away, so its 125 belongs to whatever
  // follows this cycle.
  const std::string next = paper::occ("KO", "2025-06-20", 'C', 46);
  trade("STO", earlier, 1, 0.90, "2025-02-27T15:00:00Z");
  trade("STO", earlier, 1, 2.00, "2025-03-03T15:00:00Z");
  // Written with the offset +00:00 while the other fills end in Z. Both forms have to fall inside
  // the cycle's time range for the sum to come out at 310.
  trade("BTC", earlier, 1, 0.40, "2025-03-20T15:00:00+00:00");
  trade("BTO", long_call, 1, 1.00, "2025-04-02T15:00:00Z");
  trade("STC", long_call, 1, 3.00, "2025-04-09T15:00:00Z");
  trade("STO", kKoMayCall, 1, 1.50, "2025-04-20T15:00:00Z");
  trade("STO", next, 1, 1.25, "2025-06-02T15:00:00Z");
  auto call = position(kKoMayCall, "Equity Option", "Short", 1);
  // The share position was already closed as cleared. The exercise supplies the real reason and
  // the price of 45, where the option itself closes at 0.
  auto shares = position("KO", "Equity", "Long", 100, "closed", "position_cleared");
  broker.transactions =
      json::array({paper::option_event("1", kKoMayCall, "Assignment", 1, kWhen),
                   paper::share_leg("2", "KO", "Sell to Close", "Sell to Close", 100, 45, kWhen)});

  auto r = scan();

  EXPECT_EQ(r.call_exercises, 1);
  EXPECT_THAT(r.details, ElementsAre("call exercised: " + kKoMayCall +
                                     " @ $45.0 \xE2\x80\x94 cycle complete, total return "
                                     "$+810.00"));
  auto c = row("positions", call);
  EXPECT_EQ(c["status"].as_text(), "closed");
  EXPECT_EQ(c["close_reason"].as_text(), "called_away");
  EXPECT_DOUBLE_EQ(c["close_price"].as_double(), 0.0);
  auto s = row("positions", shares);
  EXPECT_EQ(s["status"].as_text(), "closed");
  EXPECT_EQ(s["close_reason"].as_text(), "called_away");
  EXPECT_DOUBLE_EQ(s["close_price"].as_double(), 45.0);
  auto w = row("wheel_cycles", wheel);
  EXPECT_EQ(w["status"].as_text(), "completed");
  EXPECT_EQ(w["completion_reason"].as_text(), "called_away");
  EXPECT_EQ(w["completed_at"].as_text(), kWhen);
  // The notes are compared as text, so key order, the space after each colon and comma, and the
  // trailing ".0" are part of what is checked.
  EXPECT_EQ(w["notes"].as_text(),
            R"({"call_strike": 45.0, "assignment_strike": 40.0, "equity_gain": 500.0, )"
            R"("total_premium": 310.0, "total_return": 810.0})");
  EXPECT_DOUBLE_EQ(w["total_premium_collected"].as_double(), 310.0);
  EXPECT_DOUBLE_EQ(w["effective_cost_basis"].as_double(), 36.9);
}

// The broker delivers 100 of 200 shares, and the position is still open in the ledger. Unlike a
// position already cleared, it must not be marked called_away, since the remaining shares are
// still held. Without a cycle there is no return to compute, so the detail text ends after the
// symbol.
TEST_F(LifecycleTest, CallExerciseLeavesSharesTheBrokerStillLists) {
  position(kKoMayCall, "Equity Option", "Short", 1);
  auto shares = position("KO", "Equity", "Long", 200);
  broker.transactions =
      json::array({paper::option_event("1", kKoMayCall, "Assignment", 1, kWhen),
                   paper::share_leg("2", "KO", "Sell to Close", "Sell to Close", 100, 45, kWhen)});

  auto r = scan();

  EXPECT_THAT(r.details, ElementsAre("call exercised: " + kKoMayCall));  // no active cycle
  EXPECT_EQ(row("positions", shares)["status"].as_text(), "open");
}

// Without a share row the assignment has neither price nor share count. It is skipped and the
// option position stays open, so a scan that does find the share row can still handle it.
TEST_F(LifecycleTest, AssignmentWithoutAShareRowIsSkipped) {
  position(kKoMayPut, "Equity Option", "Short", 1);
  broker.transactions = json::array({paper::option_event("1", kKoMayPut, "Assignment", 1, kWhen)});
  auto r = scan();
  EXPECT_EQ(r.skipped, 1);
  EXPECT_THAT(r.details, ElementsAre("unknown event type: unknown_assignment (KO)"));
  EXPECT_EQ(count("SELECT count(*) FROM positions WHERE status = 'open'"), 1);
}

// Each event is applied as a unit: when one step fails, the steps before it are undone, the error
// goes into the details and the log, and the next event is still processed.
TEST_F(LifecycleTest, AFailingEventIsUndoneAndTheScanGoesOn) {
  cycle("covered_call", 40.0, 100, 0);
  auto call = position(kKoMayCall, "Equity Option", "Short", 1);
  auto put = position(kKoMayPut, "Equity Option", "Short", 1);
  // Fires when an update sets the cycle's status, which completing the cycle does. By then the
  // option's close has been written, so the test can see it being rolled back. The text given to
  // RAISE comes back as the error message.
  exec(
      "CREATE TRIGGER boom BEFORE UPDATE OF status ON wheel_cycles "
      "BEGIN SELECT RAISE(ABORT, 'cycle table locked'); END");
  broker.transactions =
      json::array({paper::option_event("1", kKoMayCall, "Assignment", 1, kWhen),
                   paper::share_leg("2", "KO", "Sell to Close", "Sell to Close", 100, 45, kWhen),
                   paper::option_event("3", kKoMayPut, "Expiration", 1, "2025-06-02T15:00:00.000Z")});

  auto r = scan();

  EXPECT_EQ(r.call_exercises, 0);
  EXPECT_EQ(r.expirations, 1);
  EXPECT_THAT(r.details, ElementsAre("ERROR processing call_exercise for KO: cycle table locked",
                                     "expired: " + kKoMayPut));
  EXPECT_THAT(events("Lifecycle"), Contains("ERROR processing call_exercise for KO: cycle "
                                            "table locked"));
  EXPECT_EQ(row("positions", call)["status"].as_text(), "open");  // its close was rolled back
  EXPECT_EQ(row("positions", put)["status"].as_text(), "expired");
  // The date advances in spite of the failed event. The retry works because the next scan starts
  // one day earlier, on 2025-06-01, which is the day of the failed exercise.
  EXPECT_EQ(db::get_config("lifecycle_last_synced_date_5WX01"), "2025-06-02");

  exec("DROP TRIGGER boom");
  // The exercise now succeeds, while the put's expiration from the first scan is met again and
  // counted as skipped.
  auto again = scan();
  EXPECT_EQ(again.call_exercises, 1);
  EXPECT_EQ(again.skipped, 1);
  EXPECT_EQ(count("SELECT count(*) FROM wheel_cycles WHERE status = 'completed'"), 1);
}

// With no stored date the scan reaches back 7 days, from 2025-06-02 to 2025-05-26. With one it
// starts the day before, so rows that arrived late or failed are read again; processing an event
// twice is harmless because the second time it is skipped.
TEST_F(LifecycleTest, ScanStartsADayBeforeTheLastOneOrAWeekBack) {
  scan();
  EXPECT_EQ(broker.starts.at(0), "2025-05-26");
  EXPECT_EQ(db::get_config("lifecycle_last_synced_date_5WX01"), "2025-06-02");
  EXPECT_THAT(events("Lifecycle"),
              Contains("Lifecycle scan started \xE2\x80\x94 account 5WX01, since 2025-05-26"));

  // The key ends in the account number, so each account keeps its own date.
  db::set_config("lifecycle_last_synced_date_5WX01", "2025-03-01");
  scan();
  EXPECT_EQ(broker.starts.at(1), "2025-02-28");
}

// A failed request is returned in the result's error instead of being thrown. The stored date must
// stay where it was, or the days that were never fetched would fall out of later scans.
TEST_F(LifecycleTest, FailedFetchKeepsTheSinceDate) {
  db::set_config("lifecycle_last_synced_date_5WX01", "2025-05-20");
  broker.before_transactions = [](int) { throw std::runtime_error("503 from broker"); };

  auto r = scan();

  EXPECT_EQ(r.error, "503 from broker");
  EXPECT_EQ(db::get_config("lifecycle_last_synced_date_5WX01"), "2025-05-20");
  EXPECT_THAT(events("Lifecycle"), Contains("Lifecycle fetch failed: 503 from broker"));
}

TEST_F(LifecycleTest, CompletionEventCountsByType) {
  position(kKoMayPut, "Equity Option", "Short", 1);
  position(kKoMayCall, "Equity Option", "Short", 1);
  // The third option, on ZZ, has no stored position, so it ends up under skipped and the total is
  // 2, not 3.
  broker.transactions = json::array(
      {paper::option_event("1", kKoMayPut, "Expiration", 1, kWhen),
       paper::option_event("2", kKoMayCall, "Expiration", 1, kWhen),
       paper::option_event("3", paper::occ("ZZ", "2025-05-30", 'P', 5), "Expiration", 1, kWhen)});
  scan();
  const std::string summary =
      "Lifecycle complete \xE2\x80\x94 2 events: 2 expirations, 0 assignments, 0 exercises, 1 "
      "skipped";
  EXPECT_THAT(events("Lifecycle"), Contains(summary));
  // The event's detail is compared as text, here in compact form without spaces, so the order of
  // the keys matters.
  EXPECT_EQ(detail_of(summary),
            R"({"expirations":2,"put_assignments":0,"call_exercises":0,"skipped":1})");
}

// ---- Wheel cycle figures ---------------------------------------------------------------------

TEST_F(LifecycleTest, WheelOpensAtThePutsSaleOrWhereTheLedgerShowsItBegan) {
  // No fill price is given, because the start of a wheel follows from actions, quantities and
  // times alone. Account is last and has a default, so that only a row of another account needs to
  // name it.
  struct Row {
    const char* action;
    std::string symbol;  // an OCC symbol for options, the root for shares
    double quantity;
    const char* when;
    const char* account = "5WX01";
  };
  // An empty opened means that no wheel is running. A through value ends the lookup at that time,
  // so later fills are ignored.
  struct Case {
    const char* name;
    std::vector<Row> trades;
    std::optional<std::string> opened;
    std::optional<std::string> through = std::nullopt;
  };
  auto put = [](const char* root, const char* expiry, double strike) {
    return paper::occ(root, expiry, 'P', strike);
  };
  auto call = [](const char* root, const char* expiry, double strike) {
    return paper::occ(root, expiry, 'C', strike);
  };
  // A wheel runs from the first short put or share purchase until neither is left. In FF the
  // shares are gone on 16 May at 21:00, but a put sold at 15:00 is still open, so the wheel starts
  // at that sale. In DD the old put is bought back and the new one sold at the same timestamp, and
  // the moment with nothing open does not end the wheel. In JJ the sale of 18 April would leave no
  // wheel if the lookup were not cut off on the 17th.
  const Case cases[] = {
      {"put sold, assigned, call sold: the put's sale",
       {{"STO", put("AA", "2025-03-01", 20), 1, "2025-02-10T15:00:00Z", "5WX09"},
        {"STO", put("AA", "2025-04-17", 31), 5, "2025-04-01T15:00:00Z"},
        {"Assignment", put("AA", "2025-04-17", 31), 5, "2025-04-17T21:00:00Z"},
        {"BTO", "AA", 500, "2025-04-17T21:00:00Z"},
        {"STO", call("AA", "2025-05-16", 33), 5, "2025-04-22T15:00:00Z"}},
       "2025-04-01T15:00:00Z"},
      {"assigned shares without the put's sale: the assignment",
       {{"Assignment", put("BB", "2025-04-17", 31), 5, "2025-04-17T21:00:00Z"},
        {"BTO", "BB", 500, "2025-04-17T21:00:00Z"},
        {"STO", call("BB", "2025-05-16", 33), 5, "2025-04-22T15:00:00Z"}},
       "2025-04-17T21:00:00Z"},
      {"shares bought outright: the purchase",
       {{"Buy", "CC", 100, "2025-03-10T15:00:00+00:00"},
        {"STO", call("CC", "2025-04-17", 60), 1, "2025-03-11T15:00:00+00:00"}},
       "2025-03-10T15:00:00+00:00"},
      {"a roll in one order keeps the first put",
       {{"STO", put("DD", "2025-04-17", 31), 1, "2025-04-01T15:00:00Z"},
        {"BTC", put("DD", "2025-04-17", 31), 1, "2025-04-10T15:00:00Z"},
        {"STO", put("DD", "2025-05-16", 30), 1, "2025-04-10T15:00:00Z"}},
       "2025-04-01T15:00:00Z"},
      {"an expired put ends the wheel, the next put starts another",
       {{"STO", put("EE", "2025-03-21", 31), 1, "2025-03-01T15:00:00Z"},
        {"Expiration", put("EE", "2025-03-21", 31), 1, "2025-03-21T21:00:00Z"},
        {"STO", put("EE", "2025-04-17", 30), 1, "2025-03-24T15:00:00Z"}},
       "2025-03-24T15:00:00Z"},
      {"shares called away while a new put is open: that put's sale",
       {{"STO", put("FF", "2025-04-17", 31), 1, "2025-04-01T15:00:00Z"},
        {"Assignment", put("FF", "2025-04-17", 31), 1, "2025-04-17T21:00:00Z"},
        {"BTO", "FF", 100, "2025-04-17T21:00:00Z"},
        {"STO", call("FF", "2025-05-16", 33), 1, "2025-04-22T15:00:00Z"},
        {"STO", put("FF", "2025-06-20", 30), 1, "2025-05-16T15:00:00Z"},
        {"Assignment", call("FF", "2025-05-16", 33), 1, "2025-05-16T21:00:00Z"},
        {"STC", "FF", 100, "2025-05-16T21:00:00Z"}},
       "2025-05-16T15:00:00Z"},
      {"part of the shares sold: the wheel goes on",
       {{"Buy", "GG", 200, "2025-03-10T15:00:00Z"}, {"Sell", "GG", 100, "2025-03-12T15:00:00Z"}},
       "2025-03-10T15:00:00Z"},
      {"everything closed: none",
       {{"STO", put("HH", "2025-04-17", 31), 1, "2025-04-01T15:00:00Z"},
        {"BTC", put("HH", "2025-04-17", 31), 1, "2025-04-03T15:00:00Z"}},
       std::nullopt},
      {"a long put is no wheel",
       {{"BTO", put("II", "2025-04-17", 31), 1, "2025-04-01T15:00:00Z"}}, std::nullopt},
      {"through the assignment day, before the shares were called away",
       {{"STO", put("JJ", "2025-04-17", 31), 1, "2025-04-01T15:00:00Z"},
        {"Assignment", put("JJ", "2025-04-17", 31), 1, "2025-04-17T21:00:00Z"},
        {"BTO", "JJ", 100, "2025-04-17T21:00:00Z"},
        {"Sell", "JJ", 100, "2025-04-18T15:00:00Z"}},
       "2025-04-01T15:00:00Z", "2025-04-17T21:00:00.000Z"},
  };
  // The fills are added and looked up on this one connection, which sees its own rows without a
  // commit. Rows of earlier cases stay in the table, so each case uses its own root.
  auto conn = open_desk();
  for (const auto& c : cases) {
    std::string root;
    for (const auto& t : c.trades) {
      // The fills of a case share one root, so the value left after the loop is the underlying to
      // look up.
      root = paper::underlying_of(t.symbol);
      add_trade(conn, {.action = t.action,
                       .symbol = t.symbol,
                       .quantity = t.quantity,
                       .executed_at = t.when,
                       .instrument_type = t.symbol.size() == 21 ? "Equity Option" : "Equity",
                       .account = t.account});
    }
    EXPECT_EQ(lifecycle::wheel_opening_time(conn, std::string(kAccount), root, c.through),
              c.opened)
        << c.name;
  }
}

// The premium and basis of a wheel, which the cycles, the cost basis, the brief and the chat
// tools all take from these two.
TEST(WheelPremium, ShortOptionPremiumOnly) {
  struct Case {
    const char* name;
    const char* action;
    bool option;
    double fill, quantity, premium;
  };
  // Premium is fill x quantity x 100, positive for STO and negative for BTC: 1.25 x 2 x 100 = 250.
  // The sign comes from the action alone, so a buyback stored with quantity -1 still gives -40 and
  // not +40. Long options, shares and settlements give 0 even when they carry a price.
  const Case cases[] = {
      {"put sold", "STO", true, 1.25, 2, 250},
      {"call bought back", "BTC", true, 0.40, 1, -40},
      {"quantity stored negative", "BTC", true, 0.40, -1, -40},
      {"a long call bought is no premium", "BTO", true, 3.00, 1, 0},
      {"nor its sale", "STC", true, 5.00, 1, 0},
      {"expiration", "Expiration", true, 0, 1, 0},
      {"cash-settled assignment", "Assignment", true, 3.64, 1, 0},
      {"shares sold short", "STO", false, 50, 100, 0},
      {"shares bought", "Buy", false, 50, 100, 0},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(lifecycle::wheel_premium_of(c.action, c.option, c.fill, c.quantity), c.premium,
                1e-9)
        << c.name;
  }
}

TEST(WheelPremium, CostBasisPerShare) {
  // Basis is the exact figure and stored the one rounded for the database. Both are empty under
  // the same conditions.
  struct Case {
    const char* name;
    std::optional<double> strike;
    double shares, premium;
    std::optional<double> basis, stored;
  };
  // The basis is strike - premium / shares, so 50 - 320 / 100 = 46.8. With a strike of 1 and a
  // premium of 500 it would be -4 and is held at 0. A missing or zero strike gives no basis, and
  // neither do zero shares, which would otherwise be a division by zero.
  const Case cases[] = {
      {"strike less premium per share", 50, 100, 320, 46.8, 46.8},
      {"two contracts spread the premium", 45, 200, 220, 43.9, 43.9},
      {"no premium: the strike", 50, 100, 0, 50.0, 50.0},
      {"a loss of premium raises it", 50, 100, -150, 51.5, 51.5},
      {"never below 0", 1, 100, 500, 0.0, 0.0},
      {"stored to 4 decimals", 40, 300, 100, 40 - 100.0 / 300, 39.6667},
      {"no strike", std::nullopt, 100, 320, std::nullopt, std::nullopt},
      {"strike 0", 0, 100, 320, std::nullopt, std::nullopt},
      {"no shares", 50, 0, 320, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto basis = lifecycle::wheel_cost_basis(c.strike, c.shares, c.premium);
    auto stored = lifecycle::effective_cost_basis(c.strike, c.shares, c.premium);
    // Asserted rather than expected, because the lines below dereference both values.
    ASSERT_EQ(basis.has_value(), c.basis.has_value()) << c.name;
    ASSERT_EQ(stored.has_value(), c.stored.has_value()) << c.name;
    if (!basis) continue;
    EXPECT_NEAR(*basis, *c.basis, 1e-9) << c.name;
    EXPECT_NEAR(*stored, *c.stored, 1e-9) << c.name;
  }
}

// ---- Grouping -------------------------------------------------------------------------------

TEST(GroupEvents, PairsTheAssignedOptionWithItsShareRow) {
  struct Case {
    const char* name;
    const char* option;  // occ of the assigned option
    const char* share_sub_type;
    const char* share_action;
    const char* type;
  };
  // The cases keep pointers into these two strings, so they have to outlive the table.
  const std::string put = paper::occ("KO", "2025-05-30", 'P', 50);
  const std::string call = paper::occ("KO", "2025-05-30", 'C', 45);
  // Shares coming in mean a put was assigned, shares going out mean a call was exercised. When the
  // share row's sub type is just "Assignment" it shows no direction, and the option's own type
  // decides. A sub type that says nothing leaves the action, Receive or Deliver, and with neither
  // the event stays unknown.
  const Case cases[] = {
      {"bought shares", put.c_str(), "Buy to Open", "", "put_assignment"},
      {"sold shares", call.c_str(), "Sell to Close", "", "call_exercise"},
      {"shares sold to open", call.c_str(), "Sell to Open", "", "call_exercise"},
      {"assigned shares of a put", put.c_str(), "Assignment", "", "put_assignment"},
      {"assigned shares of a call", call.c_str(), "Assignment", "", "call_exercise"},
      {"received shares", put.c_str(), "ACAT", "Receive", "put_assignment"},
      {"delivered shares", call.c_str(), "ACAT", "Deliver", "call_exercise"},
      {"unreadable share row", put.c_str(), "ACAT", "", "unknown_assignment"},
  };
  for (const auto& c : cases) {
    json rows = json::array(
        {paper::option_event("1", c.option, "Assignment", 1, kWhen),
         paper::share_leg("2", "KO", c.share_sub_type, c.share_action, 100, 45, kWhen)});
    auto events = lifecycle::_group_events(rows);
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events[0].type, c.type) << c.name;
    EXPECT_EQ(events[0].underlying, "KO") << c.name;
    EXPECT_EQ(events[0].date, "2025-06-01") << c.name;
    EXPECT_EQ(events[0].executed_at, kWhen) << c.name;
    // Compared as a std::string, since two char pointers would compare addresses. An unknown
    // assignment must carry no share row, even though one was present that day.
    bool paired = std::string(c.type) != "unknown_assignment";
    EXPECT_EQ(events[0].equity_tx.has_value(), paired) << c.name;
  }
}

TEST(GroupEvents, GroupsByDateAndUnderlyingInOrderOfAppearance) {
  const std::string ko_put = paper::occ("KO", "2025-05-30", 'P', 50);
  const std::string ko_put2 = paper::occ("KO", "2025-05-30", 'P', 52);
  const std::string pep_call = paper::occ("PEP", "2025-05-30", 'C', 150);
  // A row without an underlying cannot be put in a group, so it is dropped and yields no event,
  // not even a skipped one.
  json no_underlying = paper::option_event("9", ko_put, "Expiration", 1, kWhen);
  no_underlying.erase("underlying-symbol");
  json rows = json::array({
      paper::option_event("1", pep_call, "Expiration", 1, kWhen),
      paper::option_event("2", ko_put, "Assignment", 1, kWhen), no_underlying,
      paper::option_event("3", ko_put2, "Assignment", 1, kWhen),
      paper::share_leg("4", "KO", "Buy to Open", "Buy to Open", 200, 51, kWhen),
      // The next day's share row does not pair with this day's options.
      paper::option_event("5", ko_put, "Assignment", 1, "2025-06-02T21:00:00Z"),
      paper::share_leg("6", "KO", "Buy to Open", "Buy to Open", 100, 50, kWhen),
      paper::option_event("7", ko_put, "Exercise", 1, kWhen),  // no event
  });
  // Index 6 is the share row with id "6". Moved to 3 June, it lies a day after option "5", which
  // therefore finds no partner and becomes unknown_assignment.
  rows[6]["transaction-date"] = "2025-06-03";

  auto events = lifecycle::_group_events(rows);

  // Of the eight rows, two are share rows, one lacks its underlying and one is an Exercise, which
  // leaves four events. PEP comes first because it appeared first; sorting by symbol would put KO
  // ahead.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].type, "expiration");
  EXPECT_EQ(events[0].underlying, "PEP");
  EXPECT_FALSE(events[0].equity_tx);
  EXPECT_EQ(events[1].type, "put_assignment");
  EXPECT_EQ(events[2].type, "put_assignment");  // one share row serves both options
  EXPECT_EQ(broker_client::text(*events[2].equity_tx, "id"), "4");
  EXPECT_EQ(events[3].type, "unknown_assignment");
  EXPECT_EQ(events[3].date, "2025-06-02");
}

// The trade fill and the money movement are filtered out here, so grouping sees only
// receive/deliver rows. The since date goes to the broker unchanged; the step back by a day is
// taken before this call.
TEST(FetchReceiveDeliver, KeepsOnlyReceiveDeliverRows) {
  PaperAccount broker;
  broker.transactions =
      json::array({paper::fill("1", "KO", "Buy", 1, 1, kWhen), paper::money("2", 5, "2025-06-01"),
                   paper::option_event("3", kKoMayPut, "Expiration", 1, kWhen)});
  auto rows = lifecycle::_fetch_receive_deliver(broker, "5WX01", "2025-05-01");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["id"], "3");
  EXPECT_EQ(broker.starts.at(0), "2025-05-01");
}

// ---- Texts ----------------------------------------------------------------------------------

TEST(Dollars, ThousandsSeparatorsAndTwoDecimals) {
  struct Case {
    double amount;
    bool sign;
    const char* text;
  };
  // The flag adds a plus to positive amounts, while a minus is shown with or without it.
  // 100,000.00 checks that a full group of three digits gets no comma in front, and infinities
  // keep their sign but get neither separators nor decimals.
  const Case cases[] = {
      {0, false, "0.00"},
      {999.5, false, "999.50"},
      {1234.5, false, "1,234.50"},
      {-1234567.891, false, "-1,234,567.89"},
      {810, true, "+810.00"},
      {-5, true, "-5.00"},
      {1000000, true, "+1,000,000.00"},
      {100000, false, "100,000.00"},
      {std::numeric_limits<double>::infinity(), true, "+inf"},
      {-std::numeric_limits<double>::infinity(), false, "-inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lifecycle::dollars(c.amount, c.sign), c.text) << c.amount;
  }
}

// Month ends, leap years and year ends have to carry over, and a time after the date is dropped
// from the result. Text that is no valid date, including month 13 and an empty string, gives an
// empty result instead of a wrong day.
TEST(ShiftIsoDate, CalendarArithmetic) {
  EXPECT_EQ(ledger::shift_iso_date("2025-03-01", -1), "2025-02-28");
  EXPECT_EQ(ledger::shift_iso_date("2024-03-01", -1), "2024-02-29");
  EXPECT_EQ(ledger::shift_iso_date("2025-12-31T23:59:00Z", 1), "2026-01-01");
  EXPECT_EQ(ledger::shift_iso_date("2025-06-02", -7), "2025-05-26");
  EXPECT_EQ(ledger::shift_iso_date("2025-13-01", 1), std::nullopt);
  EXPECT_EQ(ledger::shift_iso_date("soon", 1), std::nullopt);
  EXPECT_EQ(ledger::shift_iso_date("", 1), std::nullopt);
}

}  // namespace
