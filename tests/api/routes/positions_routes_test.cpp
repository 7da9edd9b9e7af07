/*
 * Seeds a ledger, sends requests to the position, suggestion and day-change routes, and compares
 * the JSON with amounts worked out by hand. A test writes rows, commits them, may connect a fake
 * quote server, and then reads rows that come from stored positions, from round trips rebuilt out
 * of trades, or from the open lots of a user portfolio. The quote and suggestion caches outlive a
 * single test, so teardown empties them, and the tests of cache lifetimes move the shared clock
 * instead of waiting. A fake server has to be declared before the connection that refers to it, so
 * that the connection is destroyed first.
 */
#include "sidecar/api/routes/positions_routes.h"

#include "common/clock.h"
#include "sidecar/api/quotes/quote_cache.h"
#include "sidecar/api/state.h"
#include "tests/fakes/analytics_fixture.h"
#include "tests/fakes/ledger_rows.h"
#include "tests/fakes/api_fixture.h"
#include "tests/fakes/fake_tradier.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fmt/format.h>
#include <filesystem>
#include <set>
#include <utility>

using namespace tamsel;
using test::kXyzPut;
using nlohmann::json;
using test::add_position;
using test::row_with_symbol;
using test::add_trade;

namespace {

// Option symbols follow the OCC layout: the root padded to six characters, the expiry as yymmdd, P
// or C, and the strike times 1000 in eight digits. This one is a KO put expiring on 2025-06-20
// with strike 60. The padding is part of the key, so a symbol with fewer spaces would not match.
const std::string kKoPut = "KO    250620P00060000";
const std::string kKoCall = "KO    250718C00065000";

}  // namespace

// Base of the route fixtures below. It starts with no quote provider configured, so a test sees
// live prices only after it builds a TradierConnection itself.
class PositionsRoute : public test::AnalyticsTest {
 protected:
  // Cached prices belong to the process and not to the fixture. Without this call a quote fetched
  // in one test could answer a request in the next, because the tests work around the same fixed
  // day.
  void TearDown() override {
    api::_clear_quote_caches();
    AnalyticsTest::TearDown();
  }

  // The status check is EXPECT and not ASSERT because a fatal assertion can only be used in a
  // function returning void. The body is added to the message so that a failing route explains
  // itself. The query is appended as it is and has to bring its own question mark.
  json positions(const std::string& query = "") {
    auto answer = get("/api/positions" + query);
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.json();
  }

  // A hand-computed ledger: STO 2 at 1.50, BTC 1 at 0.50, the other contract expiring.
  void hand_computed_ledger(sql::Db& desk) {
    // The cash is the fill value with the commission taken off: 2 x 1.50 x 100 - 2 = 298, and for
    // the buy-back below -(1 x 0.50 x 100) - 1 = -51. Later tests expect 300 - 50 = 250 as
    // realised P&L, which is the amount before commissions.
    add_trade(desk, {.action = "STO", .symbol = kXyzPut, .quantity = 2, .fill_price = 1.5,
                     .executed_at = "2025-03-03T15:00:00Z", .total_value = 298,
                     .commission = -2});
    add_trade(desk, {.action = "BTC", .symbol = kXyzPut, .quantity = 1, .fill_price = 0.5,
                     .executed_at = "2025-03-10T15:00:00Z", .total_value = -51,
                     .commission = -1});
    // No price and no cash: the contract closes at 0. Together with the buy-back at 0.50 this
    // makes the average close (0.50 + 0) / 2 = 0.25.
    add_trade(desk, {.action = "Expiration", .symbol = kXyzPut, .quantity = 1,
                     .executed_at = "2025-03-21T21:00:00Z"});
  }

  // Goes through db_cat and not through the desk connection, so callers commit their desk rows
  // first. A null colour is stored as SQL NULL, which the route answers as JSON null.
  void add_book(std::int64_t id, const std::string& name, const char* color) {
    auto cat = api::db_cat();
    cat.execute("INSERT INTO books (id, account, name, color) VALUES (?, ?, ?, ?)",
                {id, test::kAccount, name, color ? sql::Value(color) : sql::Value()});
    cat.commit();
  }

  // One trade may sit in several books. The book marked primary gives the position its strategy,
  // while book_ids and the book_id filter count the other memberships too.
  void add_membership(std::int64_t book, std::int64_t trade, bool primary) {
    auto cat = api::db_cat();
    cat.execute("INSERT INTO book_trades (book_id, trade_id, is_primary) VALUES (?, ?, ?)",
                {book, trade, primary ? 1 : 0});
    cat.commit();
  }

  // A null value leaves the variable unset, so credentials on the developer's machine cannot bring
  // real quotes into the expected numbers. As members these are set before SetUp and the test body
  // run, and a TradierConnection made inside a test goes away before they do.
  test::ScopedEnv no_token_{"TRADIER_TOKEN", nullptr};
  test::ScopedEnv no_base_{"TRADIER_BASE_URL", nullptr};
  test::ScopedEnv no_finnhub_{"FINNHUB_API_KEY", nullptr};
};

// Covers the values worked out for a stored row: P&L, days to expiry, share of the entry period
// elapsed and share of the premium captured. The expected day counts rest on the fixture's day, 2
// June 2025.
TEST_F(PositionsRoute, EnrichesOpenPositions) {
  auto desk = open_desk();
  add_position(desk, {.symbol = kKoPut, .quantity = 1, .open_price = 2.0, .current_price = 0.5,
                      .dte_at_entry = 30});
  // Expired the day before the fixture's day, so the plain difference would be -1 day. The answer
  // holds 0 days and 100 % elapsed instead.
  add_position(desk, {.symbol = "KO    250601P00055000", .quantity = 1, .open_price = 1.0,
                      .current_price = 0.0, .dte_at_entry = 30});
  // A long position without dte_at_entry: both percentages have to come back null, not 0.
  add_position(desk, {.symbol = kKoCall, .direction = "Long", .quantity = 2, .open_price = 1.0,
                      .current_price = 1.5});
  // The share row has a second job: its mark of 60 is the underlying price expected on the KO
  // options as well.
  add_position(desk, {.symbol = "KO", .direction = "Long", .quantity = 100, .open_price = 58,
                      .current_price = 60, .instrument_type = "Equity"});
  desk.commit();

  auto list = positions();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list.back()["symbol"], "KO") << "options come before shares";

  // For the first put, (2.0 - 0.5) x 1 x 100 = 150, captured 1.5 / 2.0 = 75 %, and elapsed (30 -
  // 18) / 30 = 40 %. The long call earns (1.5 - 1.0) x 2 x 100 = 100, and the shares (60 - 58) x
  // 100 = 200 without a contract multiplier. The columns that can be null are held as json so that
  // one comparison serves numbers and nulls.
  struct Case {
    std::string symbol;
    double unrealized;
    json current_dte, pct_elapsed, pct_captured;
    const char* type;
  } cases[] = {
      {kKoPut, 150.0, 18, 40.0, 75.0, "Cash Secured Put"},
      {"KO    250601P00055000", 100.0, 0, 100.0, 100.0, "Cash Secured Put"},
      {kKoCall, 100.0, 46, nullptr, nullptr, "Long Call"},
      {"KO", 200.0, nullptr, nullptr, nullptr, "Equity"},
  };
  for (const auto& c : cases) {
    auto r = row_with_symbol(list, c.symbol);
    EXPECT_EQ(r["unrealized_pnl"], c.unrealized) << c.symbol;
    EXPECT_EQ(r["current_dte"], c.current_dte) << c.symbol;
    EXPECT_EQ(r["dte_pct_elapsed"], c.pct_elapsed) << c.symbol;
    EXPECT_EQ(r["pct_captured"], c.pct_captured) << c.symbol;
    EXPECT_EQ(r["position_type"], c.type) << c.symbol;
    EXPECT_EQ(r["underlying_price"], 60.0) << "the share price stands in without Tradier";
    EXPECT_EQ(r["strategy"], "Unassigned");
    EXPECT_EQ(r["book_ids"], json::array());
    EXPECT_EQ(r["realized_pnl"], 0.0);
  }
}

// Reading a missing key from a non-const JSON object yields null, so value checks alone could not
// tell an absent key from a null one. This test therefore looks for the keys in the raw text as
// well as checking the values joined from other tables.
TEST_F(PositionsRoute, RowKeysAndJoinedValues) {
  auto desk = open_desk();
  // The position below points at this cycle through wheel_cycle_id, and its two amounts are
  // expected in the row as effective_cost_basis and wheel_premium_collected.
  desk.execute(
      "INSERT INTO wheel_cycles (id, account_number, underlying_symbol, effective_cost_basis, "
      "total_premium_collected) VALUES (7, ?, 'KO', 57.5, 250)",
      {test::kAccount});
  auto id = add_position(desk, {.symbol = kKoPut, .quantity = 1, .open_price = 2.0,
                                .current_price = 0.5, .wheel_cycle_id = 7});
  // A third decimal is stored on purpose, to show that the answer is rounded to cents: 6000.456
  // becomes 6000.46.
  desk.execute("UPDATE positions SET capital_requirement = 6000.456 WHERE id = ?", {id});
  // The newer snapshot is inserted first, so a query that took the last inserted row instead of
  // the latest snapshot_at would return -0.50 and 50.0.
  desk.execute(
      "INSERT INTO greeks_history (position_id, snapshot_at, delta, underlying_price) VALUES "
      "(?, '2025-06-01 10:00:00', -0.30, 59.0), (?, '2025-05-01 10:00:00', -0.50, 50.0)",
      {id, id});
  // The later trade is also stored first, so opened_at has to come from comparing times. Both
  // openings contribute to open_fees: 1 + 0.14 for this one and 1 for the next, 2.14 in total and
  // positive although the ledger stores costs as negative.
  add_trade(desk, {.action = "STO", .symbol = kKoPut, .fill_price = 1.0,
                   .executed_at = "2025-05-20T15:00:00Z", .commission = -1, .fees = -0.14});
  add_trade(desk, {.action = "STO", .symbol = kKoPut, .fill_price = 3.0,
                   .executed_at = "2025-05-10T15:00:00Z", .commission = -1});
  desk.commit();

  auto r = positions()[0];
  // The JSON reader sorts keys, so the order is checked on the raw body.
  auto body = get("/api/positions").body;
  // The column order is part of the answer's contract. A new key has to be added here at its
  // position to be checked, because the loop does not notice extra keys.
  std::vector<std::string> expected = {
      "id", "account_number", "symbol", "underlying_symbol", "instrument_type", "direction",
      "quantity", "open_price", "current_price", "wheel_phase", "expiration_date", "strike",
      "option_type", "dte_at_entry", "notes", "status", "capital_requirement", "opened_at",
      "closed_at", "close_price", "close_reason", "delta", "gamma", "theta", "vega", "iv",
      "iv_rank", "option_price", "open_fees", "effective_cost_basis",
      "wheel_premium_collected", "unrealized_pnl", "current_dte", "dte_pct_elapsed",
      "pct_captured", "underlying_price", "position_type", "book_ids", "strategy",
      "strategy_id", "strategy_color", "realized_pnl"};
  std::size_t at = 0;
  for (const auto& key : expected) {
    // Each search starts where the previous key was found, so a key that comes too early is
    // reported as missing. The closing quote and colon in the pattern keep strategy from matching
    // strategy_id.
    auto found = body.find("\"" + key + "\":", at);
    ASSERT_NE(found, std::string::npos) << key << " missing or out of order";
    at = found;
  }
  // This value serves the choice of the underlying price inside the route and must not reach the
  // client.
  EXPECT_EQ(body.find("_snapshot_underlying_price"), std::string::npos);

  EXPECT_EQ(r["capital_requirement"], 6000.46);
  EXPECT_EQ(r["opened_at"], "2025-05-10T15:00:00Z") << "the earliest opening trade";
  EXPECT_NEAR(r["open_fees"].get<double>(), 2.14, 1e-9);
  EXPECT_EQ(r["delta"], -0.30) << "the latest snapshot";
  EXPECT_EQ(r["underlying_price"], 59.0) << "the snapshot's underlying price";
  EXPECT_EQ(r["effective_cost_basis"], 57.5);
  EXPECT_EQ(r["wheel_premium_collected"], 250.0);
  EXPECT_EQ(r["realized_pnl"], 0.0);
}

TEST_F(PositionsRoute, LivePricesComeThroughAFiveSecondCache) {
  test::FakeTradier tradier;
  tradier.set_quote("KO", 61.25);
  test::TradierConnection connected(tradier);
  auto desk = open_desk();
  // The put and the shares have the same underlying, which is how the test can also show that a
  // symbol is requested once and not per row.
  add_position(desk, {.symbol = kKoPut, .quantity = 1, .open_price = 2.0, .current_price = 0.5});
  add_position(desk, {.symbol = "KO", .direction = "Long", .quantity = 100, .open_price = 58,
                      .current_price = 60, .instrument_type = "Equity"});
  desk.commit();

  auto first = positions();
  EXPECT_EQ(row_with_symbol(first, kKoPut)["underlying_price"], 61.25);
  EXPECT_EQ(row_with_symbol(first, "KO")["underlying_price"], 61.25) << "live beats the share mark";
  // The clock has not moved since the first request, so this answer has to come from the cache.
  // The result is dropped because only the number of quote calls matters.
  positions();
  auto requests = tradier.quote_requests();
  ASSERT_EQ(requests.size(), 1u) << "two requests within 5 s make one quote call";
  EXPECT_EQ(requests[0], std::vector<std::string>{"KO"});

  // One second past the five-second lifetime. The quote is changed as well, so both the new price
  // and the second call prove that the old entry was given up.
  clock::set_now(test::analytics_day() + std::chrono::seconds(6));
  tradier.set_quote("KO", 62.0);
  EXPECT_EQ(row_with_symbol(positions(), kKoPut)["underlying_price"], 62.0);
  EXPECT_EQ(tradier.quote_requests().size(), 2u);
}

// A price of 0 or null must not replace a usable mark, and must not be cached either, since that
// would hold back a good quote arriving on the next poll.
TEST_F(PositionsRoute, QuotesWithoutAPriceAreNeitherUsedNorKept) {
  test::FakeTradier tradier;
  test::TradierConnection connected(tradier);
  // A halted symbol answers last 0; a quote without `last` (or with null) has no price.
  tradier.server().on("GET", "/markets/quotes",
                      test::FakeAnswer::json(R"({"quotes":{"quote":[
                        {"symbol":"KO","last":0},{"symbol":"PEP","last":null},
                        {"last":150.0}]}})"));
  auto desk = open_desk();
  // The marks, 60 and 151, differ from the open prices and from the 150.0 of the quote that has no
  // symbol, so a wrong source shows up in the compared value.
  add_position(desk, {.symbol = "KO", .direction = "Long", .quantity = 100, .open_price = 58,
                      .current_price = 60, .instrument_type = "Equity"});
  add_position(desk, {.symbol = "PEP", .direction = "Long", .quantity = 10, .open_price = 150,
                      .current_price = 151, .instrument_type = "Equity"});
  desk.commit();

  auto list = positions();
  struct Case {
    const char* symbol;
    double underlying_price;
  } cases[] = {{"KO", 60.0}, {"PEP", 151.0}};
  for (const auto& c : cases) {
    EXPECT_EQ(row_with_symbol(list, c.symbol)["underlying_price"], c.underlying_price) << c.symbol;
  }
  positions();
  // Two polls make two calls, one each for both symbols together. With either symbol's empty quote
  // kept, the second request would have named fewer symbols than the check below expects.
  EXPECT_EQ(tradier.server().count("GET", "/markets/quotes"), 2u)
      << "nothing was kept, so the next poll asks again";
  EXPECT_EQ(tradier.server().last("GET", "/markets/quotes").query_value("symbols"), "KO,PEP");
}

// A server error on the quote call must not fail the list. The answer stays 200, which positions()
// checks, and the row falls back on its mark: (60 - 58) x 100 = 200.
TEST_F(PositionsRoute, FailingTradierLeavesStoredPrices) {
  test::FakeTradier tradier;
  tradier.fail_quotes(500);
  test::TradierConnection connected(tradier);
  auto desk = open_desk();
  add_position(desk, {.symbol = "KO", .direction = "Long", .quantity = 100, .open_price = 58,
                      .current_price = 60, .instrument_type = "Equity"});
  desk.commit();
  auto r = positions()[0];
  EXPECT_EQ(r["underlying_price"], 60.0);
  EXPECT_EQ(r["unrealized_pnl"], 200.0);
}

// A desk with TastyTrade but no Tradier: the sync's last quote of each underlying (from the
// broker's stream) is the underlying price of its options; a live price still wins.
TEST_F(PositionsRoute, StoredQuotesStandInWithoutALivePrice) {
  const std::string pep_put = "PEP   250620P00140000";
  const std::string ko_put = "KO    250620P00060000";
  auto desk = open_desk();
  // PEP has both a stored quote and a Greeks snapshot, at different prices, so the check shows
  // which of the two comes first. KO has the quote alone, and XYZ has neither and must answer
  // null.
  auto pep = add_position(desk, {.symbol = pep_put, .quantity = 1, .open_price = 2.0,
                                 .current_price = 0.5});
  desk.execute("INSERT INTO greeks_history (position_id, snapshot_at, underlying_price) "
               "VALUES (?, '2025-06-01 10:00:00', 139.0)",
               {pep});
  add_position(desk, {.symbol = ko_put, .quantity = 1, .open_price = 2.0, .current_price = 0.5});
  add_position(desk, {.symbol = "XYZ   250620P00050000", .quantity = 1, .open_price = 1.0});
  desk.execute("INSERT INTO underlying_quotes (symbol, mid, bid, ask, snapshot_at) VALUES "
               "('PEP', 141.255, 141.25, 141.26, '2025-06-02T14:00:00Z'), "
               "('KO', 61.5, 61.49, 61.51, '2025-06-02T14:00:00Z')");
  desk.commit();

  auto list = positions();
  EXPECT_EQ(row_with_symbol(list, pep_put)["underlying_price"], 141.255)
      << "the stored quote before the Greeks snapshot";
  EXPECT_EQ(row_with_symbol(list, ko_put)["underlying_price"], 61.5);
  EXPECT_TRUE(row_with_symbol(list, "XYZ   250620P00050000")["underlying_price"].is_null());

  // Connected only now, so that the list above was built without a live source. The same rows are
  // then read again with a live price for KO and none for PEP.
  test::FakeTradier tradier;
  tradier.set_quote("KO", 62.0);
  test::TradierConnection connected(tradier);
  list = positions();
  EXPECT_EQ(row_with_symbol(list, ko_put)["underlying_price"], 62.0) << "live wins";
  EXPECT_EQ(row_with_symbol(list, pep_put)["underlying_price"], 141.255)
      << "Tradier does not know it: the stored quote stays";
}

// With no stored position, the row is built from the trades alone, and therefore has a null id.
// Its quantity is the total opened, 2, although the contracts were closed in two steps.
TEST_F(PositionsRoute, ClosedPositionsRebuiltFromTrades) {
  auto desk = open_desk();
  hand_computed_ledger(desk);
  desk.commit();

  auto list = positions("?status=closed");
  ASSERT_EQ(list.size(), 1u);
  auto r = list[0];
  EXPECT_EQ(r["id"], nullptr);
  EXPECT_EQ(r["status"], "closed");
  EXPECT_EQ(r["direction"], "Short");
  EXPECT_EQ(r["quantity"], 2);
  EXPECT_EQ(r["open_price"], 1.5);
  // The average close of 0.25 serves as current price too. From it follow (1.5 - 0.25) x 2 x 100 =
  // 250 and 1.25 / 1.5 = 83.3 %, rounded to one decimal.
  EXPECT_EQ(r["current_price"], 0.25);
  EXPECT_EQ(r["close_price"], 0.25);
  // The two contracts ended in different ways. The last closing trade gives both the reason and
  // closed_at.
  EXPECT_EQ(r["close_reason"], "Expiration");
  EXPECT_EQ(r["pct_captured"], 83.3);
  EXPECT_EQ(r["unrealized_pnl"], 250.0);
  EXPECT_EQ(r["opened_at"], "2025-03-03T15:00:00Z");
  EXPECT_EQ(r["closed_at"], "2025-03-21T21:00:00Z");
  // Counts the commission of the opening trade alone, not the 1.00 paid on the buy-back.
  EXPECT_EQ(r["open_fees"], 2.0);
  EXPECT_EQ(r["current_dte"], 0);
  EXPECT_EQ(r["position_type"], "Cash Secured Put");
  EXPECT_EQ(r["realized_pnl"], 250.0);
  EXPECT_EQ(r["strike"], 50.0);
  EXPECT_EQ(r["expiration_date"], "2025-03-21");

  EXPECT_EQ(positions().size(), 0u) << "open positions only by default";
  EXPECT_EQ(positions("?status=bogus").size(), 0u) << "an unknown status means open";
}

// Checks which sets of trades count as a finished round trip. Z and +00:00 name the same instant,
// so the first two rows are one fill: counted twice, they would leave one contract open after the
// buy-back and the put would be missing from the list.
TEST_F(PositionsRoute, SyntheticPositionEdges) {
  auto desk = open_desk();
  // The same fill stored twice with two spellings of its time, then closed once.
  add_trade(desk, {.action = "STO", .symbol = kKoPut, .fill_price = 1.0,
                   .executed_at = "2025-05-01T15:00:00Z"});
  add_trade(desk, {.action = "STO", .symbol = kKoPut, .fill_price = 1.0,
                   .executed_at = "2025-05-01T15:00:00+00:00"});
  add_trade(desk, {.action = "BTC", .symbol = kKoPut, .fill_price = 0.4,
                   .executed_at = "2025-05-05T15:00:00Z"});
  // Expired worthless.
  add_trade(desk, {.action = "STO", .symbol = kKoCall, .fill_price = 0.8});
  add_trade(desk,
            {.action = "Expiration", .symbol = kKoCall, .executed_at = "2025-07-18T21:00:00Z"});
  // Still open by the trades: no synthetic row.
  add_trade(desk, {.action = "STO", .symbol = "KO    250919P00050000", .quantity = 2});
  // Two sold and one bought back leaves one contract open. A partly closed symbol stays out of the
  // closed list altogether, which is why two rows are expected and not three.
  add_trade(desk, {.action = "BTC", .symbol = "KO    250919P00050000", .quantity = 1});
  desk.commit();

  auto list = positions("?status=closed");
  ASSERT_EQ(list.size(), 2u) << list.dump();
  EXPECT_EQ(row_with_symbol(list, kKoPut)["quantity"], 1);
  auto expired = row_with_symbol(list, kKoCall);
  EXPECT_EQ(expired["close_reason"], "Expiration");
  // An expiration carries no fill price here, and the row still needs a number: the current price
  // is 0 and not null.
  EXPECT_EQ(expired["current_price"], 0.0);
  EXPECT_EQ(expired["position_type"], "Covered Call");
}

// The same round trip can exist as a stored row and as trades. The stored row wins, and which
// stored rows count depends on the status asked for.
TEST_F(PositionsRoute, StoredRowsHideTheirSyntheticTwins) {
  auto desk = open_desk();
  hand_computed_ledger(desk);
  // The close price of 0 differs from the trades' average of 0.25 so that the source can be seen:
  // (1.5 - 0) x 2 x 100 = 300 from the stored row, 250 from the trades.
  add_position(desk, {.symbol = kXyzPut, .quantity = 2, .open_price = 1.5, .status = "expired",
                      .close_price = 0.0});
  add_trade(desk, {.action = "STO", .symbol = kKoPut, .fill_price = 1.0});
  add_trade(desk, {.action = "BTC", .symbol = kKoPut, .fill_price = 0.5});
  // An open row for a symbol whose trades also form a finished round trip. In the closed list the
  // rebuilt row appears, with a null id. In the full list this stored row takes its place, so the
  // symbol is not shown twice.
  add_position(desk, {.symbol = kKoPut, .quantity = 1, .open_price = 1.0, .current_price = 0.7});
  desk.commit();

  auto closed = positions("?status=closed");
  ASSERT_EQ(closed.size(), 2u) << closed.dump();
  auto stored = row_with_symbol(closed, kXyzPut);
  EXPECT_NE(stored["id"], nullptr);
  EXPECT_EQ(stored["unrealized_pnl"], 300.0) << "a closed row is valued at its close price";
  EXPECT_EQ(row_with_symbol(closed, kKoPut)["id"], nullptr) << "only an open row hides it for all";

  auto all = positions("?status=all");
  ASSERT_EQ(all.size(), 2u) << all.dump();
  EXPECT_NE(row_with_symbol(all, kKoPut)["id"], nullptr);
}

// A position has no book of its own. Its strategy comes from the primary books of the trades in
// its symbol, and trades of one symbol may disagree.
TEST_F(PositionsRoute, StrategiesFromTheBooks) {
  auto desk = open_desk();
  auto t1 = add_trade(desk, {.action = "STO", .symbol = kKoPut, .fill_price = 1.0});
  auto t2 = add_trade(desk, {.action = "STO", .symbol = kKoPut, .fill_price = 1.1});
  auto t3 = add_trade(desk, {.action = "STO", .symbol = kKoCall, .fill_price = 0.5});
  add_trade(desk, {.action = "Buy", .symbol = "KO", .quantity = 100, .fill_price = 50,
                   .instrument_type = "Equity"});
  add_position(desk, {.symbol = kKoPut, .quantity = 2, .open_price = 1.05});
  add_position(desk, {.symbol = kKoCall, .quantity = 1, .open_price = 0.5});
  add_position(desk, {.symbol = "KO", .direction = "Long", .quantity = 100, .open_price = 50,
                      .instrument_type = "Equity"});
  desk.commit();
  add_book(1, "Wheel", "#22aa44");
  add_book(2, "Income", nullptr);
  add_book(3, "Empty", nullptr);
  // The put's two trades have different primary books, which makes it Mixed with a null
  // strategy_id. The call has one primary book, 2, and a secondary membership in 1, so its
  // strategy is Income while book_ids lists both.
  add_membership(1, t1, true);
  add_membership(2, t2, true);
  add_membership(2, t3, true);
  add_membership(1, t3, false);

  auto list = positions();
  auto mixed = row_with_symbol(list, kKoPut);
  EXPECT_EQ(mixed["strategy"], "Mixed");
  EXPECT_EQ(mixed["book_ids"], json::array({1, 2}));
  EXPECT_EQ(mixed["strategy_id"], nullptr);
  auto call = row_with_symbol(list, kKoCall);
  EXPECT_EQ(call["strategy"], "Income");
  EXPECT_EQ(call["strategy_id"], 2);
  EXPECT_EQ(call["strategy_color"], nullptr);
  EXPECT_EQ(call["book_ids"], json::array({1, 2}));
  EXPECT_EQ(row_with_symbol(list, "KO")["strategy"], "Unassigned");

  auto in_wheel = positions("?book_id=1");
  // The call is found through its secondary membership, so the filter does not look at the primary
  // flag.
  ASSERT_EQ(in_wheel.size(), 2u) << "the book's trades name the put and the call";
  // A book with no trades must give an empty list. Dropping the filter when there are no symbols
  // to match would return the three positions instead.
  EXPECT_EQ(positions("?book_id=3"), json::array()) << "a book without trades";
  EXPECT_EQ(positions("?book_id=99"), json::array());
  EXPECT_EQ(positions("?book_id=0").size(), 3u) << "0 means no book";
  // Text that is not a number is refused at the request level, unlike an unknown id, which is a
  // valid question with an empty answer.
  EXPECT_EQ(get("/api/positions?book_id=abc").status, 422);

  // A primary book that no longer exists leaves the position unassigned.
  auto cat = api::db_cat();
  cat.execute("DELETE FROM books WHERE id = 2");
  cat.commit();
  EXPECT_EQ(row_with_symbol(positions(), kKoCall)["strategy"], "Unassigned");
}

// Realised P&L is shown on open and closed rows alike. The shares sold give (52.5 - 50) x 40 = 100
// while 60 stay open, and the finished put gives 250 from the ledger above.
TEST_F(PositionsRoute, RealisedPnlPerRow) {
  auto desk = open_desk();
  hand_computed_ledger(desk);
  add_trade(desk, {.action = "Buy", .symbol = "XYZ", .quantity = 100, .fill_price = 50,
                   .instrument_type = "Equity"});
  add_trade(desk, {.action = "Sell", .symbol = "XYZ", .quantity = 40, .fill_price = 52.5,
                   .instrument_type = "Equity"});
  add_position(desk, {.symbol = "XYZ", .direction = "Long", .quantity = 60, .open_price = 50,
                      .current_price = 51, .instrument_type = "Equity"});
  // The same put in another account, still open and at a very different price. Grouping by symbol
  // alone would mix it into the first account's round trip and change its 250.
  add_trade(desk, {.action = "STO", .symbol = kXyzPut, .fill_price = 9, .account = "OTHER1"});
  desk.commit();

  auto all = positions("?status=all");
  EXPECT_EQ(row_with_symbol(all, "XYZ")["realized_pnl"], 100.0);
  EXPECT_EQ(row_with_symbol(all, kXyzPut)["realized_pnl"], 250.0);
  auto other = positions("?status=all&account=OTHER1");
  EXPECT_EQ(other.size(), 0u) << "OTHER1's put is still open by its trades";
}

// One symbol in two accounts: every row shows its own account's realised P&L, whether the
// list covers all accounts or one (KO +100 in A and -100 in B would both read 0.0 by symbol).
TEST_F(PositionsRoute, RealisedPnlOfEachRowIsItsAccounts) {
  auto desk = open_desk();
  // The accounts mirror each other. In A the shares earn (51 - 50) x 100 = 100, the put (1.0 -
  // 0.5) x 100 = 50 and the partial sale (102 - 100) x 5 = 10. In B each of these is the same
  // amount with a minus sign, so any sum across accounts comes to 0.
  struct Leg {
    const char* account;
    double sale, buy_back;
  };
  for (const Leg& leg : {Leg{"A", 51, 0.5}, Leg{"B", 49, 1.5}}) {
    add_trade(desk, {.action = "Buy", .symbol = "KO", .quantity = 100, .fill_price = 50,
                     .instrument_type = "Equity", .account = leg.account});
    add_trade(desk, {.action = "Sell", .symbol = "KO", .quantity = 100, .fill_price = leg.sale,
                     .executed_at = "2025-03-04T15:00:00Z", .instrument_type = "Equity",
                     .account = leg.account});
    add_trade(desk, {.action = "STO", .symbol = kKoPut, .fill_price = 1.0,
                     .account = leg.account});
    add_trade(desk, {.action = "BTC", .symbol = kKoPut, .fill_price = leg.buy_back,
                     .executed_at = "2025-03-05T15:00:00Z", .account = leg.account});
    // Still open: a stored row whose realised part comes from a partial sale.
    add_trade(desk, {.action = "Buy", .symbol = "PEP", .quantity = 10, .fill_price = 100,
                     .instrument_type = "Equity", .account = leg.account});
    add_trade(desk, {.action = "Sell", .symbol = "PEP", .quantity = 5, .fill_price = leg.sale * 2,
                     .executed_at = "2025-03-04T15:00:00Z", .instrument_type = "Equity",
                     .account = leg.account});
    add_position(desk, {.symbol = "PEP", .direction = "Long", .quantity = 5, .open_price = 100,
                        .current_price = 100, .instrument_type = "Equity",
                        .account = leg.account});
  }
  desk.commit();

  // row_with_symbol is given a symbol and no account, which is not enough when two accounts hold
  // the same one. The list is const, and reading a key from a const JSON object requires that it
  // exists. A missing row is reported and returns null, so the caller's comparison fails too.
  auto realized = [](const json& list, const std::string& symbol, const std::string& account) {
    for (const auto& r : list) {
      if (r["symbol"] == symbol && r["account_number"] == account) return r["realized_pnl"];
    }
    ADD_FAILURE() << "no row for " << symbol << " in " << account << ": " << list.dump();
    return json();
  };
  struct Case {
    const char* query;
    const char* symbol;
    const char* account;
    double realized;
  };
  const Case cases[] = {
      {"?status=closed", "KO", "A", 100},      {"?status=closed", "KO", "B", -100},
      {"?status=closed", "KO    250620P00060000", "A", 50},
      {"?status=closed", "KO    250620P00060000", "B", -50},
      {"?status=all", "PEP", "A", 10},         {"?status=all", "PEP", "B", -10},
      {"", "PEP", "B", -10},                   {"?status=closed&account=B", "KO", "B", -100},
      {"?status=all&account=A", "PEP", "A", 10},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(realized(positions(c.query), c.symbol, c.account), c.realized)
        << c.query << " " << c.symbol << " " << c.account;
  }
  // KO and its put. PEP still has five shares open in B and is therefore not part of the closed
  // list.
  EXPECT_EQ(positions("?status=closed&account=B").size(), 2u);
}

// Index options (SPX, SPXW, XSP, NDX, RUT) are options like any other to the closed list:
// their round trips appear, cash-settled ones closed at their settlement cash; and fractional
// shares sold in full are a closed position too.
TEST_F(PositionsRoute, IndexOptionAndFractionalRoundTripsAreClosedPositions) {
  auto desk = open_desk();
  // The cash is given separately from the fill because the expected results are sums of it: 500 -
  // 1200 = -700 for SPXW, 500 - 200 = 300 for RUT.
  struct Trade {
    const char* action;
    const char* symbol;
    double quantity, fill, cash;
    const char* instrument;
  };
  const Trade trades[] = {
      {"STO", "SPXW  250321P05000000", 1, 5.0, 500, "Index Option"},
      {"Assignment", "SPXW  250321P05000000", 1, 12.0, -1200, "Index Option"},
      {"BTO", "XSP   250321C00500000", 2, 1.0, -200, "Index Option"},
      {"STC", "XSP   250321C00500000", 2, 1.5, 300, "Index Option"},
      {"STO", "NDX   250321P18000000", 1, 10.0, 1000, "Index Option"},
      {"Expiration", "NDX   250321P18000000", 1, 0, 0, "Index Option"},
      {"BTO", "RUT   250321C02000000", 1, 2.0, -200, "Index Option"},
      {"Exercise", "RUT   250321C02000000", 1, 5.0, 500, "Index Option"},
      {"STO", "SPX   250321C06000000", 1, 3.0, 300, "Index Option"},
      {"BTC", "SPX   250321C06000000", 1, 1.0, -100, "Index Option"},
      {"Buy", "KO", 0.1, 10, -1, "Equity"},
      {"Buy", "KO", 0.2, 10, -2, "Equity"},
      {"Sell", "KO", 0.3, 20, 6, "Equity"},
  };
  // One minute per trade gives the fills distinct times, so they stay in the order of the table
  // and openings come before their closings.
  int minute = 0;
  for (const auto& t : trades) {
    add_trade(desk, {.action = t.action, .symbol = t.symbol, .quantity = t.quantity,
                     .fill_price = t.fill,
                     .executed_at = fmt::format("2025-03-03T15:{:02d}:00Z", minute++),
                     .total_value = t.cash, .instrument_type = t.instrument});
  }
  desk.commit();

  auto list = positions("?status=closed");
  struct Case {
    const char* symbol;
    double realized;
    const char* close_reason;
  };
  const Case cases[] = {
      {"SPXW  250321P05000000", -700, "Assignment"}, {"XSP   250321C00500000", 100, "STC"},
      {"NDX   250321P18000000", 1000, "Expiration"}, {"RUT   250321C02000000", 300, "Exercise"},
      {"SPX   250321C06000000", 200, "BTC"},         {"KO", 3, "Sell"},
  };
  // A fatal check on the count: a stray or missing round trip would otherwise show only as a
  // confusing failure in a single row.
  ASSERT_EQ(list.size(), std::size(cases)) << list.dump();
  for (const auto& c : cases) {
    auto r = row_with_symbol(list, c.symbol);
    EXPECT_EQ(r["realized_pnl"], c.realized) << c.symbol;
    EXPECT_EQ(r["close_reason"], c.close_reason) << c.symbol;
  }
  EXPECT_EQ(row_with_symbol(list, "SPXW  250321P05000000")["position_type"], "Cash Secured Put");
  // (1.5 - 1.0) x 2 x 100 = 100. Treated like shares, the same trade would be valued at 1.
  EXPECT_EQ(row_with_symbol(list, "XSP   250321C00500000")["unrealized_pnl"], 100.0)
      << "valued with the option multiplier";
}

// Adds the suggestion caches to the base fixture. They are emptied on both sides of a test, since
// position ids can repeat between fresh ledgers and an old answer would then fit a new position.
class SuggestionRoutes : public PositionsRoute {
 protected:
  void SetUp() override {
    PositionsRoute::SetUp();
    api::_clear_suggestion_caches();
  }
  void TearDown() override {
    api::_clear_suggestion_caches();
    PositionsRoute::TearDown();
  }
  // Counts from the start of the fixture's day and not from the last call, so later(61) after
  // later(59) means second 61.
  static void later(int seconds) {
    clock::set_now(test::analytics_day() + std::chrono::seconds(seconds));
  }
  // Also used for error answers: a suggestion route can report a problem in the body and still
  // answer 200.
  json answer(const std::string& target) {
    auto a = get(target);
    EXPECT_EQ(a.status, 200) << target << ": " << a.body;
    return a.json();
  }
};

// The number of calls for expirations shows whether the candidates were worked out again or taken
// from the cache.
TEST_F(SuggestionRoutes, RollCandidatesKeptAMinutePerPosition) {
  auto desk = open_desk();
  auto put = add_position(desk, {.symbol = kKoPut, .open_price = 1.0, .current_price = 0.5});
  desk.execute("INSERT INTO greeks_history (position_id, option_price) VALUES (?, 0.4)", {put});
  desk.commit();
  test::FakeTradier tradier;
  test::TradierConnection connected(tradier);
  tradier.server().on("GET", "/markets/options/expirations",
                      test::FakeAnswer::json(R"({"expirations":{"date":["2025-06-27"]}})"));
  tradier.server().on("GET", "/markets/options/chains",
                      test::FakeAnswer::json(R"({"options":{"option":[
                          {"option_type":"put","strike":57,"bid":0.6,"ask":0.8},
                          {"option_type":"put","strike":60,"bid":1.0,"ask":1.2}]}})"));
  const std::string target = "/api/positions/" + std::to_string(put) + "/roll-suggestions";

  auto first = answer(target);
  ASSERT_EQ(first["candidates"].size(), 2u) << first.dump();
  // The midpoint of the 60 strike is (1.0 + 1.2) / 2 = 1.10; less the snapshot's 0.40 and times
  // 100 that is 70.00. The 57 strike gives (0.70 - 0.40) x 100 = 30.00 and comes second. From 2
  // June to 27 June are 25 days.
  EXPECT_EQ(first["candidates"][0]["label"], "$60.0 exp 2025-06-27 (25 DTE)");  // net 70.00
  EXPECT_EQ(tradier.server().count("GET", "/markets/options/expirations"), 1u);
  later(59);
  EXPECT_EQ(answer(target), first);
  EXPECT_EQ(tradier.server().count("GET", "/markets/options/expirations"), 1u);
  // The read at second 59 must not have extended the entry: its age counts from the first fetch,
  // so it has run out two seconds after that read.
  later(61);
  answer(target);
  EXPECT_EQ(tradier.server().count("GET", "/markets/options/expirations"), 2u);

  // An unknown id is a normal answer with an error text, while an id that is not a number fails
  // validation.
  EXPECT_EQ(answer("/api/positions/999/roll-suggestions")["error"], "no open position with id 999");
  EXPECT_EQ(get("/api/positions/x/roll-suggestions").status, 422);
}

// The ledger is changed behind the cache, and the limit price shows which snapshot an answer was
// built from.
TEST_F(SuggestionRoutes, ClosePriceKeptHalfAMinuteAndFailuresKeptToo) {
  auto desk = open_desk();
  auto put = add_position(desk, {.symbol = kKoPut, .open_price = 1.0, .current_price = 0.3});
  desk.execute("INSERT INTO greeks_history (position_id, option_price) VALUES (?, 0.3)", {put});
  desk.commit();
  const std::string target = "/api/positions/" + std::to_string(put) + "/close-suggestion";

  auto first = answer(target);
  // (1.0 - 0.3) / 1.0 = 70 % captured. The escaped bytes are the UTF-8 form of the long dash in
  // the message.
  EXPECT_EQ(first["reason"], "Close target hit \xE2\x80\x94 70.0% captured");
  EXPECT_DOUBLE_EQ(first["recommended_limit"].get<double>(), 0.32);  // 0.30 x 1.05
  EXPECT_EQ(first["price_source"], "snapshot");
  {
    // The far-off date makes this the latest snapshot whatever time the first one was given. The
    // inner scope closes this second connection before the next request.
    auto d = open_desk();
    d.execute("INSERT INTO greeks_history (position_id, snapshot_at, option_price) "
              "VALUES (?, '2099-01-01 00:00:00', 0.2)",
              {put});
    d.commit();
  }
  later(29);
  EXPECT_EQ(answer(target), first);
  later(31);
  // Second 31 is past the half minute, so the new snapshot counts: 0.20 x 1.05 = 0.21.
  EXPECT_DOUBLE_EQ(answer(target)["recommended_limit"].get<double>(), 0.21);

  // The ledger file is gone: the close route answers the failure (and keeps it), the roll
  // route fails.
  std::filesystem::remove(dir_ / "desk.db");
  // A different id is needed, because the close suggestion for the first one was cached a moment
  // ago and would be answered without opening the ledger.
  const std::string other = "/api/positions/" + std::to_string(put + 1);
  auto failed = answer(other + "/close-suggestion");
  EXPECT_EQ(failed["error"].get<std::string>().rfind("close suggestion unavailable: ", 0), 0u)
      << failed.dump();
  EXPECT_EQ(get(other + "/roll-suggestions").status, 500);
}

// Calls the helpers directly, without a ledger or a request. A missing direction is treated in two
// ways: the type falls back to plain Option, but the P&L is worked out as for a long position.
TEST(PositionHelpers, TypesAndUnrealisedFormula) {
  struct Case {
    const char* instrument;
    std::optional<std::string> direction, option_type;
    const char* type;
  } types[] = {
      {"Equity", "Long", std::nullopt, "Equity"},
      {"Equity Option", "Short", "P", "Cash Secured Put"},
      {"Equity Option", "Short", "C", "Covered Call"},
      {"Equity Option", "Long", "C", "Long Call"},
      {"Equity Option", "Long", "P", "Long Put"},
      {"Equity Option", std::nullopt, "C", "Option"},
  };
  for (const auto& c : types) {
    EXPECT_EQ(api::_auto_position_type(c.instrument, c.direction, c.option_type), c.type);
  }
  // No direction counts as Long.
  EXPECT_DOUBLE_EQ(api::_unrealized_pnl("Equity Option", std::nullopt, 1, 1.0, 1.5), 50.0);
  EXPECT_DOUBLE_EQ(api::_unrealized_pnl("Equity", std::nullopt, 10, 5, 6), 10.0);
  EXPECT_DOUBLE_EQ(api::_unrealized_pnl("Equity", std::string("Short"), 10, 5, 6), -10.0);
}

class DayChangeRoute : public PositionsRoute {};

// Watches the symbols that reach the fake server, since a cached value and a fresh one look alike
// in the answer.
TEST_F(DayChangeRoute, CleansSymbolsAndCachesAnswers) {
  test::FakeTradier tradier;
  tradier.set_quote("AAPL", 190, 1.25);
  tradier.set_quote("KO", 61);  // no change_percentage
  test::TradierConnection connected(tradier);

  // Decoded, the list is a lower-case name, a blank entry and the same name with a trailing space.
  // Trimming, upper-casing and removing blanks and duplicates leaves the single symbol AAPL.
  auto first = get("/api/quotes/day-change?symbols=aapl,%20,AAPL%20");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.json(), json({{"AAPL", 1.25}}));
  ASSERT_EQ(tradier.quote_requests().size(), 1u);
  EXPECT_EQ(tradier.quote_requests()[0], std::vector<std::string>{"AAPL"});

  // KO is known but has no change, so it appears with null. NOPE is unknown to the server and is
  // left out of the answer.
  EXPECT_EQ(get("/api/quotes/day-change?symbols=KO,AAPL,NOPE").json(),
            json({{"AAPL", 1.25}, {"KO", nullptr}}));
  ASSERT_EQ(tradier.quote_requests().size(), 2u);
  EXPECT_EQ(tradier.quote_requests()[1], (std::vector<std::string>{"KO", "NOPE"}))
      << "AAPL came from the cache";

  // Without symbols there is nothing to ask, so the empty object comes back and the number of
  // quote calls stays at two.
  EXPECT_EQ(get("/api/quotes/day-change").body, "{}");
  EXPECT_EQ(tradier.quote_requests().size(), 2u);
}

// The fixture leaves the token unset and no connection is made here. The route then answers an
// empty object with no error.
TEST_F(DayChangeRoute, NoTradierMeansNoChanges) {
  EXPECT_EQ(get("/api/quotes/day-change?symbols=AAPL").body, "{}");
}

TEST_F(DayChangeRoute, FailingTradierIsSwallowedAndNothingIsKept) {
  test::FakeTradier tradier;
  tradier.set_quote("AAPL", 190, 1.25);
  test::TradierConnection connected(tradier);
  // Both a refused login and a server error end as 200 with an empty object.
  for (int status : {401, 500}) {
    tradier.fail_quotes(status);
    auto answer = get("/api/quotes/day-change?symbols=AAPL");
    EXPECT_EQ(answer.status, 200) << status;
    EXPECT_EQ(answer.body, "{}") << status;
  }
  // Zero turns the failure off. The clock has not moved, so an empty result kept from the failed
  // calls would still be served here.
  tradier.fail_quotes(0);
  EXPECT_EQ(get("/api/quotes/day-change?symbols=AAPL").json(), json({{"AAPL", 1.25}}))
      << "a failed fetch cached nothing";
}

// ---- user portfolios: the open lots of their trades ------------------------------------

class UserPortfolioPositions : public PositionsRoute {
 protected:
  // These trades belong to an account without stored positions, so its open rows have to be
  // derived from the fills.
  static constexpr const char* kUser = test::kUserPortfolio;
  const std::string kBacCall = "BAC   250718C00035000";
  const std::string kKoPutLater = "KO    250718P00055000";

  // Imported fills leaving 100 KO, 100 BAC (lots at 30 and 31), a short KO put and one of two
  // short BAC calls open; an XYZ put expired.
  void imported_ledger(sql::Db& desk) {
    test::add_user_portfolio(desk);
    // The fee is passed as a positive number and stored as a negative commission, matching the
    // sign used elsewhere in the ledger.
    auto fill = [&](const char* action, const std::string& symbol, double qty, double price,
                    const char* at, const char* type = "Equity Option", double fee = 0) {
      add_trade(desk, {.action = action, .symbol = symbol, .quantity = qty, .fill_price = price,
                       .executed_at = at, .commission = -fee, .instrument_type = type,
                       .account = kUser});
    };
    fill("Buy", "KO", 100, 58, "2025-01-10T15:00:00Z", "Equity", 1);
    fill("Buy", "BAC", 100, 30, "2025-02-03T15:00:00Z", "Equity");
    // Taken first in, first out, this sale uses half of the lot bought at 30: (32 - 30) x 50 = 100
    // realised. With the purchase that follows, the average of what is left becomes (50 x 30 + 50
    // x 31) / 100 = 30.5.
    fill("Sell", "BAC", 50, 32, "2025-02-20T15:00:00Z", "Equity");
    fill("Buy", "BAC", 50, 31, "2025-03-03T15:00:00Z", "Equity");
    fill("STO", kKoPut, 1, 1.0, "2025-05-01T15:00:00Z", "Equity Option", 1.14);
    fill("STO", kBacCall, 2, 0.8, "2025-05-02T15:00:00Z");
    fill("BTC", kBacCall, 1, 0.3, "2025-05-20T15:00:00Z");
    fill("STO", kXyzPut, 1, 1.5, "2025-03-03T15:00:00Z");
    fill("Expiration", kXyzPut, 1, 0, "2025-03-21T21:00:00Z");
  }
};

// Quantities, open prices and realised amounts come from the user's own trades, while marks are
// borrowed from prices the desk already holds. The expired XYZ put gives no row, which leaves
// four.
TEST_F(UserPortfolioPositions, OpenLotsAreItsOpenPositions) {
  auto desk = open_desk();
  imported_ledger(desk);
  // The desk's stored prices: KO's quote, and the put's mark from the broker account's own
  // position in it. BAC and the BAC call have none.
  desk.execute("INSERT INTO underlying_quotes (symbol, mid) VALUES ('KO', 60)");
  // The broker's open price of 1.1 differs from the user's 1.0, so the check shows that the mark
  // alone is borrowed: (1.0 - 0.4) x 100 = 60.
  add_position(desk, {.symbol = kKoPut, .quantity = 1, .open_price = 1.1, .current_price = 0.4});
  desk.commit();

  auto list = positions("?account=" + std::string(kUser));
  ASSERT_EQ(list.size(), 4u) << list.dump();
  struct Case {
    std::string symbol;
    const char* direction;
    double quantity, open_price;
    json mark, unrealized, realized, strike;
    const char* type;
  } cases[] = {
      {kKoPut, "Short", 1, 1.0, 0.4, 60.0, 0.0, 60.0, "Cash Secured Put"},
      {kBacCall, "Short", 1, 0.8, nullptr, nullptr, 50.0, 35.0, "Covered Call"},
      {"KO", "Long", 100, 58.0, 60.0, 200.0, 0.0, nullptr, "Equity"},
      // FIFO: the sale took 50 of the lot at 30, leaving 50 at 30 and 50 at 31.
      {"BAC", "Long", 100, 30.5, nullptr, nullptr, 100.0, nullptr, "Equity"},
  };
  for (const auto& c : cases) {
    auto r = row_with_symbol(list, c.symbol);
    EXPECT_TRUE(r["id"].is_null()) << c.symbol;
    EXPECT_EQ(r["account_number"], kUser) << c.symbol;
    EXPECT_EQ(r["status"], "open") << c.symbol;
    EXPECT_EQ(r["direction"], c.direction) << c.symbol;
    EXPECT_EQ(r["quantity"], c.quantity) << c.symbol;
    EXPECT_EQ(r["open_price"], c.open_price) << c.symbol;
    EXPECT_EQ(r["current_price"], c.mark) << c.symbol;
    EXPECT_EQ(r["unrealized_pnl"], c.unrealized) << c.symbol << ": unknown without a mark";
    EXPECT_EQ(r["realized_pnl"], c.realized) << c.symbol;
    EXPECT_EQ(r["strike"], c.strike) << c.symbol;
    EXPECT_EQ(r["position_type"], c.type) << c.symbol;
    // Greeks are not borrowed from the broker's position, even for the put whose mark is.
    for (const char* greek : {"delta", "gamma", "theta", "vega", "iv"}) {
      EXPECT_TRUE(r[greek].is_null()) << c.symbol << " " << greek;
    }
  }
  auto put = row_with_symbol(list, kKoPut);
  EXPECT_EQ(put["expiration_date"], "2025-06-20");
  EXPECT_EQ(put["option_type"], "P");
  EXPECT_EQ(put["underlying_symbol"], "KO");
  EXPECT_EQ(put["opened_at"], "2025-05-01T15:00:00Z");
  EXPECT_EQ(put["open_fees"], 1.14);
  EXPECT_EQ(put["current_dte"], 18);
  EXPECT_EQ(put["pct_captured"], 60.0);
  EXPECT_EQ(put["underlying_price"], 60.0) << "KO's stored quote";
  EXPECT_TRUE(row_with_symbol(list, kBacCall)["pct_captured"].is_null());
  // The first BAC lot is half sold and still open, so its date stands, not that of the purchase in
  // March.
  EXPECT_EQ(row_with_symbol(list, "BAC")["opened_at"], "2025-02-03T15:00:00Z");
  EXPECT_EQ(row_with_symbol(list, "KO")["open_fees"], 1.0);
}

TEST_F(UserPortfolioPositions, WhichAnswersHoldTheLots) {
  auto desk = open_desk();
  imported_ledger(desk);
  // A put the user portfolio does not hold, so the five rows expected for all accounts are four
  // lots and this one stored position.
  add_position(desk, {.symbol = kKoPutLater, .quantity = 1, .open_price = 1.1});
  desk.commit();

  // The broker account keeps its stored rows; all accounts hold both, told apart by account.
  auto broker = positions("?account=" + std::string(test::kAccount));
  ASSERT_EQ(broker.size(), 1u);
  EXPECT_EQ(broker[0]["symbol"], kKoPutLater);
  auto all = positions();
  EXPECT_EQ(all.size(), 5u);
  std::set<std::string> accounts;
  for (const auto& r : all) accounts.insert(r["account_number"].get<std::string>());
  EXPECT_EQ(accounts, (std::set<std::string>{test::kAccount, kUser}));

  // Closed: the rebuilt rows only (the expired put); all: the open lots beside them, no key
  // twice.
  auto closed = positions("?account=" + std::string(kUser) + "&status=closed");
  for (const auto& r : closed) EXPECT_EQ(r["status"], "closed") << r.dump();
  auto every = positions("?account=" + std::string(kUser) + "&status=all");
  std::set<std::pair<std::string, std::string>> keys;
  for (const auto& r : every) {
    // emplace reports false in second when the pair is already there, which makes a repeated
    // symbol and status fail at the row that repeats it.
    EXPECT_TRUE(keys.emplace(r["symbol"].get<std::string>(), r["status"].get<std::string>()).second)
        << r.dump();
  }
  EXPECT_TRUE(keys.count({kXyzPut, "closed"}));
  EXPECT_TRUE(keys.count({"BAC", "open"}));
  // Half a BAC lot was sold at a profit, but the symbol is still held. The sale shows as realised
  // P&L on the open row and adds no closed one.
  EXPECT_FALSE(keys.count({"BAC", "closed"}));
}

// Ends a fractional holding by a sale and an option by expiry. Either must vanish from the open
// list completely, with no row of quantity 0 left behind.
TEST_F(UserPortfolioPositions, NothingOpenGivesNoRow) {
  auto desk = open_desk();
  test::add_user_portfolio(desk);
  for (auto [action, qty] : {std::pair{"Buy", 10.5}, std::pair{"Sell", 10.5}}) {
    add_trade(desk, {.action = action, .symbol = "KO", .quantity = qty, .fill_price = 60,
                     .instrument_type = "Equity", .account = kUser});
  }
  add_trade(desk, {.action = "STO", .symbol = kXyzPut, .quantity = 1, .fill_price = 1.5,
                   .account = kUser});
  add_trade(desk, {.action = "Expiration", .symbol = kXyzPut, .quantity = 1,
                   .executed_at = "2025-03-21T21:00:00Z", .account = kUser});
  desk.commit();
  EXPECT_EQ(positions("?account=" + std::string(kUser)), json::array());
}
