/*
 * Checks the trade list and the profit figures of the overview, the per-symbol table, the
 * cumulative curve and the positions against ledgers small enough to work out by hand. The views
 * measure different things: the overview and the per-symbol table realise price differences by
 * matching lots, the curve takes fees into account, and net proceeds are plain cash. The same
 * ledger therefore gives 250 in one view and 247 in another, and both are right. The fixture's
 * helpers write trades and positions through open_desk and books through api::db_cat; a test
 * commits its rows before it asks a route.
 */
#include "common/clock.h"
#include "sidecar/api/quotes/quote_cache.h"
#include "sidecar/api/state.h"
#include "tests/fakes/ledger_rows.h"
#include "tests/fakes/analytics_fixture.h"

#include <gtest/gtest.h>

using namespace tamsel;
using nlohmann::json;
using test::add_position;
using test::row_with_symbol;
using test::add_trade;
using test::kXyzPut;

namespace {

// The option symbol pads its root to six characters, followed by the expiry as yymmdd, P for put
// and the strike times 1,000: expiry 2025-03-21, strike 50.
const std::string kAbcPut = "ABC   250321P00050000";
// The same contract under the root it has after the symbol change in mixed_ledger.
const std::string kAbc1Put = "ABC1  250321P00050000";

}  // namespace

class PnlRoutes : public test::AnalyticsTest {
 protected:
  // A hand-computed ledger: STO 2 puts at 1.50 (value 298, commission -2), BTC 1 at 0.50 (value
  // -51, commission -1), the other contract expiring. Returns the three trade ids.
  std::vector<std::int64_t> hand_computed_ledger() {
    // By price the buy-back gains (1.50 - 0.50) x 100 = 100 and the expiry 150, together 250. With
    // fees each contract brought in 298 / 2 = 149, so the closes give 149 - 51 = 98 and 149,
    // together 247. The ids are returned in the order STO, BTC, Expiration, which the book tests
    // index by position.
    auto desk = open_desk();
    std::vector<std::int64_t> ids = {
        add_trade(desk, {.action = "STO", .symbol = kXyzPut, .quantity = 2, .fill_price = 1.5,
                         .executed_at = "2025-03-03T15:00:00Z", .total_value = 298,
                         .commission = -2}),
        add_trade(desk, {.action = "BTC", .symbol = kXyzPut, .quantity = 1, .fill_price = 0.5,
                         .executed_at = "2025-03-10T15:00:00Z", .total_value = -51,
                         .commission = -1}),
        add_trade(desk, {.action = "Expiration", .symbol = kXyzPut, .quantity = 1,
                         .executed_at = "2025-03-21T21:00:00Z"}),
    };
    desk.commit();
    return ids;
  }

  // Partial closes across several lots, a symbol change, shares transferred in (ACAT) and
  // shares bought in two lots and sold across all three.
  void mixed_ledger() {
    // First in, first out, the two ABC puts bought at 1.00 close the lot sold at 3.00 and one sold
    // at 2.00: 200 + 100 = 300. The one left moves to ABC1 and closes at 0.50 for 150, so ABC
    // realises 450.
    auto desk = open_desk();
    add_trade(desk, {.action = "STO", .symbol = kAbcPut, .quantity = 1, .fill_price = 3.0,
                     .executed_at = "2025-01-06T15:00:00Z", .total_value = 299,
                     .commission = -1});
    add_trade(desk, {.action = "STO", .symbol = kAbcPut, .quantity = 2, .fill_price = 2.0,
                     .executed_at = "2025-01-07T15:00:00Z", .total_value = 398,
                     .commission = -2});
    add_trade(desk, {.action = "BTC", .symbol = kAbcPut, .quantity = 2, .fill_price = 1.0,
                     .executed_at = "2025-01-15T15:00:00Z", .total_value = -202,
                     .commission = -2});
    // The underlying is given as ABC here and on the close below, which keeps the renamed contract
    // in ABC's row.
    add_trade(desk, {.action = "Symbol Change", .symbol = kAbc1Put, .quantity = 1,
                     .executed_at = "2025-02-03T12:00:00Z", .underlying = "ABC"});
    add_trade(desk, {.action = "BTC", .symbol = kAbc1Put, .quantity = 1, .fill_price = 0.5,
                     .executed_at = "2025-02-10T15:00:00Z", .total_value = -51,
                     .commission = -1, .underlying = "ABC"});
    // The transfer has no price, so its shares cost nothing. The later sale of 250 at 65 realises
    // 100 x 65 + 100 x 5 + 50 x 3 = 7,150.
    add_trade(desk, {.action = "ACAT", .symbol = "KO", .quantity = 100,
                     .executed_at = "2025-01-10T12:00:00Z", .instrument_type = "Equity"});
    add_trade(desk, {.action = "Buy", .symbol = "KO", .quantity = 100, .fill_price = 60,
                     .executed_at = "2025-01-20T15:00:00Z", .total_value = -6000,
                     .instrument_type = "Equity"});
    add_trade(desk, {.action = "Buy", .symbol = "KO", .quantity = 100, .fill_price = 62,
                     .executed_at = "2025-01-21T15:00:00Z", .total_value = -6200,
                     .instrument_type = "Equity"});
    add_trade(desk, {.action = "Sell", .symbol = "KO", .quantity = 250, .fill_price = 65,
                     .executed_at = "2025-03-03T15:00:00Z", .total_value = 16250,
                     .instrument_type = "Equity"});
    // The 50 shares left from the lot bought at 62. Unrealised profit comes from this position
    // row: 50 x (64 - 62) = 100.
    add_position(desk, {.symbol = "KO", .direction = "Long", .quantity = 50, .open_price = 62,
                        .current_price = 64, .instrument_type = "Equity"});
    desk.commit();
  }

  // The caller picks the id, so that queries can name a book by a known number. The book belongs
  // to kAccount.
  void add_book(std::int64_t id, const std::string& name) {
    auto cat = api::db_cat();
    cat.execute("INSERT INTO books (id, account, name) VALUES (?, ?, ?)",
                {id, test::kAccount, name});
    cat.commit();
  }

  // A trade may be in several books. The order of these calls is the stored order that the trade
  // list reports.
  void add_membership(std::int64_t book, std::int64_t trade, bool primary) {
    auto cat = api::db_cat();
    cat.execute("INSERT INTO book_trades (book_id, trade_id, is_primary) VALUES (?, ?, ?)",
                {book, trade, primary ? 1 : 0});
    cat.commit();
  }

  // Passes a null token for the length of a test, so that one set on the machine running the tests
  // has no part in the expected prices.
  test::ScopedEnv no_token_{"TRADIER_TOKEN", nullptr};
};

// ---- /api/trades ------------------------------------------------------------------------

TEST_F(PnlRoutes, TradeRowsNewestFirstWithProceedsAndBooks) {
  auto ids = hand_computed_ledger();
  add_book(1, "Wheel");
  add_book(2, "Income");
  // Book 2 is added before book 1 on purpose: the list must come back as 2, 1, with the primary
  // marked separately and not moved to the front.
  add_membership(2, ids[0], false);
  add_membership(1, ids[0], true);

  auto page = ok("/api/trades");
  EXPECT_EQ(page["total"], 3);
  ASSERT_EQ(page["trades"].size(), 3u);
  auto newest = page["trades"][0];
  EXPECT_EQ(newest["action"], "Expiration");
  EXPECT_EQ(newest["book_ids"], json::array());
  EXPECT_EQ(newest["primary_book_id"], nullptr);
  auto sto = page["trades"][2];
  EXPECT_EQ(sto["id"], ids[0]);
  // 2 contracts x 1.50 x 100 = 300 gross, less 2 in fees, is 298. The buy-back further down shows
  // 51 although its stored value is -51, so the sign is left to the action.
  EXPECT_EQ(sto["gross_proceeds"], 300.0);
  EXPECT_EQ(sto["fees"], 2.0);
  EXPECT_EQ(sto["net_proceeds"], 298.0);
  EXPECT_EQ(sto["strike"], 50.0);
  EXPECT_EQ(sto["book_ids"], json::array({2, 1})) << "in stored order";
  EXPECT_EQ(sto["primary_book_id"], 1);
  EXPECT_EQ(page["trades"][1]["net_proceeds"], 51.0);

  // Key order is checked on the raw text, because a parsed nlohmann json object sorts its keys.
  // The search position only moves forward, so a key found too early in the row fails the next
  // lookup.
  auto body = get("/api/trades?limit=1").body;
  std::size_t at = 0;
  for (const char* key : {"id", "executed_at", "symbol", "underlying_symbol", "instrument_type",
                          "option_type", "strike", "expiration_date", "action", "quantity",
                          "fill_price", "gross_proceeds", "fees", "net_proceeds",
                          "tasty_order_id", "book_ids", "primary_book_id"}) {
    at = body.find("\"" + std::string(key) + "\":", at);
    ASSERT_NE(at, std::string::npos) << key << " missing or out of order";
  }
}

TEST_F(PnlRoutes, TradeFiltersAndPaging) {
  auto ids = hand_computed_ledger();
  auto desk = open_desk();
  // A fourth trade in another account, an hour after the buy-back on the same day, to tell the
  // account, underlying and date filters apart.
  add_trade(desk, {.action = "Buy", .symbol = "KO", .quantity = 10, .fill_price = 60,
                   .executed_at = "2025-03-10T16:00:00Z", .total_value = -600,
                   .instrument_type = "Equity", .account = "OTHER1"});
  desk.commit();
  add_book(1, "Wheel");
  add_book(2, "Empty");
  add_membership(1, ids[1], false);

  // The total counts the matches before paging, the rows only what the page holds. An end date
  // includes its whole day: up to 2025-03-10 finds the STO, the BTC and the 16:00 share purchase.
  // A limit of 0 is raised to 1 and a negative offset becomes 0. An empty account or book 0 means
  // no filter, whereas an empty book matches nothing.
  struct Case {
    std::string query;
    int total;
    std::size_t rows;
  } cases[] = {
      {"", 4, 4},
      {"?account=OTHER1", 1, 1},
      {"?account=", 4, 4},
      {"?underlying=%20xyz%20", 3, 3},
      {"?from_date=2025-03-10", 3, 3},
      {"?to_date=2025-03-10", 3, 3},
      {"?from_date=2025-03-04&to_date=2025-03-10", 2, 2},
      {"?limit=2", 4, 2},
      {"?limit=0", 4, 1},
      {"?limit=2&offset=3", 4, 1},
      {"?offset=-5&limit=1", 4, 1},
      {"?book_id=1", 1, 1},
      {"?book_id=2", 0, 0},
      {"?book_id=0", 4, 4},
  };
  for (const auto& c : cases) {
    auto page = ok("/api/trades" + c.query);
    EXPECT_EQ(page["total"], c.total) << c.query;
    EXPECT_EQ(page["trades"].size(), c.rows) << c.query;
  }
  // Rows run newest first, so skipping three of four leaves the oldest trade, the opening sale.
  EXPECT_EQ(ok("/api/trades?limit=2&offset=3")["trades"][0]["id"], ids[0]);
  // A malformed underlying is a 400 with its own message, while a limit that is not a number fails
  // parameter validation with 422.
  expect_400("/api/trades?underlying=a%20b", "Invalid underlying: 'a b'");
  EXPECT_EQ(get("/api/trades?limit=x").status, 422);
}

TEST_F(PnlRoutes, TradeLimitIsCappedAtTenThousand) {
  auto desk = open_desk();
  // One prepared statement is bound again for each row, and a single commit covers them all.
  sql::Stmt insert(desk,
                   "INSERT INTO trades (account_number, symbol, underlying_symbol, "
                   "instrument_type, action, quantity, fill_price, total_value, executed_at) "
                   "VALUES ('A', 'KO', 'KO', 'Equity', 'Buy', 1, 1, -1, ?)");
  // Five rows more than the cap, so that the capped page and the uncapped total differ.
  for (int i = 0; i < 10005; ++i) insert.bind({"2025-01-01T00:00:00Z"}).run();
  desk.commit();
  auto page = ok("/api/trades?limit=20000");
  EXPECT_EQ(page["total"], 10005);
  EXPECT_EQ(page["trades"].size(), 10000u);
}

// ---- /api/pnl ---------------------------------------------------------------------------

TEST_F(PnlRoutes, OverviewOfTheIssueLedger) {
  hand_computed_ledger();
  auto pnl = ok("/api/pnl");
  // Credits and debits are cash after fees, 298 and 51, while the realised 250 comes from prices
  // alone.
  EXPECT_EQ(pnl["total_credits"], 298.0);
  EXPECT_EQ(pnl["total_debits"], 51.0);
  EXPECT_EQ(pnl["net_realized"], 250.0);
  EXPECT_EQ(pnl["unrealized"], 0.0);
  ASSERT_EQ(pnl["by_underlying"].size(), 1u);
  // The cost basis is the contract bought back at 0.50, thus 50. From March 3, 15:00 to March 21,
  // 21:00 is 18.25 days, shown as 18.2. No underlying shares are held, so there is no price for
  // them.
  json expected = {{"symbol", "XYZ"},          {"realized", 250.0},    {"net_proceeds", 247.0},
                   {"unrealized", 0.0},        {"cost_basis", 50.0},   {"fees", 3.0},
                   {"avg_days", 18.2},         {"last_trade", "2025-03-21"},
                   {"underlying_price", nullptr}};
  EXPECT_EQ(pnl["by_underlying"][0], expected);

  // A period with a start reports its net proceeds as realised.
  auto period = ok("/api/pnl?from_date=2025-03-05");
  // From March 5 on, the cash is the -51 of the buy-back and nothing for the expiry. The opening
  // sale lies outside the period.
  EXPECT_EQ(period["by_underlying"][0]["realized"], -51.0);
  EXPECT_EQ(period["net_realized"], -51.0);
  EXPECT_EQ(period["total_credits"], 0.0);
  // An end date alone keeps the lot matching: the buy-back realises 100 against the sale before
  // it, not the cash total of 247.
  EXPECT_EQ(ok("/api/pnl?to_date=2025-03-10")["net_realized"], 100.0);

  // The first date lacks its leading zeros, and the second has the right shape but names a day
  // that does not exist.
  expect_400("/api/pnl?from_date=2025-2-3", "Invalid date for 'from_date': expected YYYY-MM-DD");
  expect_400("/api/pnl?to_date=2025-02-30", "Invalid date for 'to_date': expected YYYY-MM-DD");
}

TEST_F(PnlRoutes, OverviewOfTheMixedLedger) {
  mixed_ledger();
  auto pnl = ok("/api/pnl");
  // KO's 7,150 plus ABC's 450.
  EXPECT_EQ(pnl["net_realized"], 7600.0);
  EXPECT_EQ(pnl["unrealized"], 100.0);
  auto rows = pnl["by_underlying"];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["symbol"], "KO") << "largest realised first";
  EXPECT_EQ(rows[0]["realized"], 7150.0);
  // 16,250 from the sale less 6,000 and 6,200 for the purchases leaves 4,050, and the two
  // purchases make up the cost basis of 12,200. The price of 64 is the one in the position row.
  EXPECT_EQ(rows[0]["net_proceeds"], 4050.0);
  EXPECT_EQ(rows[0]["cost_basis"], 12200.0);
  EXPECT_EQ(rows[0]["unrealized"], 100.0);
  EXPECT_EQ(rows[0]["underlying_price"], 64.0);
  EXPECT_EQ(rows[0]["avg_days"], nullptr);
  EXPECT_EQ(rows[1]["symbol"], "ABC");
  EXPECT_EQ(rows[1]["realized"], 450.0) << "the changed symbol's close counts for ABC";
  // 299 + 398 - 202 - 51 = 444, which is 6 below the realised 450: exactly the fees of the four
  // fills.
  EXPECT_EQ(rows[1]["net_proceeds"], 444.0);
  EXPECT_EQ(rows[1]["fees"], 6.0);
}

TEST_F(PnlRoutes, OverviewOfOneBookUsesItsPrimaryTrades) {
  auto ids = hand_computed_ledger();
  add_book(1, "Wheel");
  add_book(2, "Empty");
  add_book(3, "Secondary only");
  // The expiry is left out of book 1, so one of the two contracts sold stays open there. Book 3
  // holds it only as a secondary member, which this view ignores, and so looks like an empty book.
  add_membership(1, ids[0], true);
  add_membership(1, ids[1], true);
  add_membership(3, ids[2], false);

  auto wheel = ok("/api/pnl?book_id=1");
  EXPECT_EQ(wheel["net_realized"], 100.0) << "only the BTC closes a lot of the book";
  EXPECT_EQ(wheel["total_credits"], 298.0);
  // Integer zeros are enough, since nlohmann json compares integers and floats by value.
  json empty = {{"total_credits", 0}, {"total_debits", 0}, {"net_realized", 0},
                {"unrealized", 0},    {"by_underlying", json::array()}};
  EXPECT_EQ(ok("/api/pnl?book_id=2"), empty);
  EXPECT_EQ(ok("/api/pnl?book_id=3"), empty);
}

TEST_F(PnlRoutes, ImportedRowsKeepTheirSign) {
  auto desk = open_desk();
  // The signs run against the actions: a purchase with +40 and a sale with -80. Cash is sorted
  // into credits and debits by sign, not by action, which nets -40. The times end in +00:00
  // instead of Z, and the later trade is stored first.
  add_trade(desk, {.action = "BTC", .symbol = kXyzPut, .fill_price = 0.5,
                   .executed_at = "2025-03-10T15:00:00+00:00", .total_value = 40});
  add_trade(desk, {.action = "STO", .symbol = kXyzPut, .fill_price = 1.0,
                   .executed_at = "2025-03-03T15:00:00+00:00", .total_value = -80});
  desk.commit();
  auto pnl = ok("/api/pnl");
  EXPECT_EQ(pnl["total_credits"], 40.0);
  EXPECT_EQ(pnl["total_debits"], 80.0);
  EXPECT_EQ(pnl["by_underlying"][0]["net_proceeds"], -40.0);
}

// ---- /api/pnl/by-symbol -----------------------------------------------------------------

TEST_F(PnlRoutes, FifoByUnderlying) {
  mixed_ledger();
  auto desk = open_desk();
  // A position without any trade still gets a row. With no direction given it counts as short:
  // (1.00 - 0.25) x 100 = 75 unrealised, nothing realised, and so last in the list.
  add_position(desk, {.symbol = "ZZZ   250620P00010000", .quantity = 1, .open_price = 1.0,
                      .current_price = 0.25});
  desk.commit();
  json expected = json::array({
      {{"symbol", "KO"}, {"realized", 7150.0}, {"unrealized", 100.0}},
      {{"symbol", "ABC"}, {"realized", 450.0}, {"unrealized", 0.0}},
      {{"symbol", "ZZZ"}, {"realized", 0.0}, {"unrealized", 75.0}},
  });
  EXPECT_EQ(ok("/api/pnl/by-symbol"), expected);
  EXPECT_EQ(ok("/api/pnl/by-symbol?account=NOBODY"), json::array());
}

TEST_F(PnlRoutes, FifoByUnderlyingOfOneBook) {
  auto ids = hand_computed_ledger();
  auto desk = open_desk();
  // Two share positions, each 10 ahead. Only XYZ is an underlying of the book's trades, so KO must
  // not appear in the result.
  add_position(desk, {.symbol = "XYZ", .direction = "Long", .quantity = 10, .open_price = 40,
                      .current_price = 41, .instrument_type = "Equity"});
  add_position(desk, {.symbol = "KO", .direction = "Long", .quantity = 10, .open_price = 40,
                      .current_price = 41, .instrument_type = "Equity"});
  desk.commit();
  add_book(1, "Wheel");
  add_book(2, "Empty");
  // Every membership counts here, primary or not.
  add_membership(1, ids[0], false);
  // The book holds the opening sale and the expiry but not the buy-back, so the one contract
  // closed within it realises 150.
  add_membership(1, ids[2], false);

  EXPECT_EQ(ok("/api/pnl/by-symbol?book_id=1"),
            json::array({{{"symbol", "XYZ"}, {"realized", 150.0}, {"unrealized", 10.0}}}));
  EXPECT_EQ(ok("/api/pnl/by-symbol?book_id=2"), json::array());
}

// ---- /api/pnl/history -------------------------------------------------------------------

TEST_F(PnlRoutes, CurveOfTheIssueLedger) {
  hand_computed_ledger();
  // The curve opens at zero on the day before the first close. The buy-back adds 149 - 51 = 98,
  // and the expiry adds the remaining 149 to reach 247.
  json expected = json::array({{{"date", "2025-03-09"}, {"cumulative", 0.0}},
                               {{"date", "2025-03-10"}, {"cumulative", 98.0}},
                               {{"date", "2025-03-21"}, {"cumulative", 247.0}}});
  EXPECT_EQ(ok("/api/pnl/history"), expected);
  EXPECT_EQ(ok("/api/pnl/history?underlying=xyz"), expected);
  EXPECT_EQ(ok("/api/pnl/history?underlying=KO"), json::array());
  expect_400("/api/pnl/history?underlying=%24%24%24%24%24%24%24%24%24%24%24%24%24",
             "Invalid underlying: '$$$$$$$$$$$$$'");
}

TEST_F(PnlRoutes, CurveOfTheMixedLedger) {
  mixed_ledger();
  // Fee-aware; the curve does not follow symbol changes, so the ABC1 close finds no lot.
  json expected = json::array({{{"date", "2025-01-14"}, {"cumulative", 0.0}},
                               {{"date", "2025-01-15"}, {"cumulative", 296.0}},
                               {{"date", "2025-03-03"}, {"cumulative", 7446.0}}});
  EXPECT_EQ(ok("/api/pnl/history"), expected);
}

TEST_F(PnlRoutes, CurveOfOneBook) {
  auto ids = hand_computed_ledger();
  add_book(1, "Wheel");
  add_book(2, "Empty");
  add_membership(1, ids[0], true);
  add_membership(1, ids[1], true);
  // The expiry is not in the book, so the curve stops at the buy-back.
  json expected = json::array({{{"date", "2025-03-09"}, {"cumulative", 0.0}},
                               {{"date", "2025-03-10"}, {"cumulative", 98.0}}});
  EXPECT_EQ(ok("/api/pnl/history?book_id=1"), expected);
  EXPECT_EQ(ok("/api/pnl/history?book_id=2"), json::array());
}

TEST_F(PnlRoutes, PositionsShowTheMixedLedgersRealisedPnl) {
  mixed_ledger();
  auto desk = open_desk();
  // The row's own averages would give (2.33 - 1.00) x 3 x 100 = 399. The expected 300 shows that
  // the realised figure comes from the matched trades and not from the stored prices.
  add_position(desk, {.symbol = kAbcPut, .quantity = 3, .open_price = 2.33, .status = "closed",
                      .close_price = 1.0});
  // The renamed contract carries on the lot sold at 2.00 under the old symbol: (2.00 - 0.50) x 100
  // = 150.
  add_position(desk, {.symbol = kAbc1Put, .quantity = 1, .open_price = 2.0, .status = "closed",
                      .close_price = 0.5, .underlying = "ABC"});
  desk.commit();
  auto list = ok("/api/positions?status=all");
  ASSERT_EQ(list.size(), 3u) << list.dump();
  EXPECT_EQ(row_with_symbol(list, "KO")["realized_pnl"], 7150.0);
  EXPECT_EQ(row_with_symbol(list, kAbcPut)["realized_pnl"], 300.0);
  EXPECT_EQ(row_with_symbol(list, kAbc1Put)["realized_pnl"], 150.0) << "lots followed the change";
}

TEST_F(PnlRoutes, SyntheticPositionUsesThePlainMeanOfFills) {
  mixed_ledger();
  auto desk = open_desk();
  // No position row is stored for this put, so the closed position has to be put together from its
  // trades. This expiry accounts for the third contract.
  add_trade(desk, {.action = "Expiration", .symbol = kAbcPut, .quantity = 1,
                   .executed_at = "2025-03-21T21:00:00Z"});
  desk.commit();
  auto abc = row_with_symbol(ok("/api/positions?status=closed"), kAbcPut);
  EXPECT_EQ(abc["quantity"], 3);
  // The fills at 3.00 and 2.00 average 2.50; weighted by one and two contracts they would give
  // 2.33. On the closing side, 1.00 and the expiry at zero average 0.50.
  EXPECT_EQ(abc["open_price"], 2.5) << "not weighted by quantity";
  EXPECT_EQ(abc["current_price"], 0.5);
  EXPECT_EQ(abc["close_reason"], "Expiration");
}

TEST_F(PnlRoutes, AccountsDoNotCloseEachOthersLots) {
  auto desk = open_desk();
  // B's lot is older and dearer. If lots were matched across accounts, A's purchase would close it
  // for (5 - 1) x 100 = 400 instead of 100.
  add_trade(desk, {.action = "STO", .symbol = kXyzPut, .fill_price = 5.0,
                   .executed_at = "2025-03-01T15:00:00Z", .total_value = 500, .account = "B"});
  add_trade(desk, {.action = "STO", .symbol = kXyzPut, .fill_price = 2.0,
                   .executed_at = "2025-03-02T15:00:00Z", .total_value = 200, .account = "A"});
  add_trade(desk, {.action = "BTC", .symbol = kXyzPut, .fill_price = 1.0,
                   .executed_at = "2025-03-03T15:00:00Z", .total_value = -100, .account = "A"});
  desk.commit();
  EXPECT_EQ(ok("/api/pnl")["net_realized"], 100.0) << "A's close against A's own lot";
  EXPECT_EQ(ok("/api/pnl/by-symbol")[0]["realized"], 100.0);
  EXPECT_EQ(ok("/api/pnl/history").back()["cumulative"], 100.0);
  EXPECT_EQ(ok("/api/pnl?account=B")["net_realized"], 0.0);
}

// The overview groups by underlying text and its holding days by (underlying, symbol): one
// option symbol booked under two underlyings keeps two holding periods, and an empty
// underlying adds its cash to the "OTHER" row.
TEST_F(PnlRoutes, OverviewKeysByTheUnderlyingTexts) {
  auto desk = open_desk();
  const std::string put = "AAA   250620P00010000";
  // AAA and BBB share one option symbol and one opening day but close on March 11 and March 5.
  // Days kept by symbol alone would mix the 10 and the 4.
  const struct {
    const char* underlying;
    const char* action;
    const char* day;
    double total;
  } rows[] = {
      {"AAA", "STO", "2025-03-01", 100}, {"AAA", "BTC", "2025-03-11", -40},
      {"BBB", "STO", "2025-03-01", 50},  {"BBB", "BTC", "2025-03-05", -10},
      {"-", "STO", "2025-03-02", 7},     {"OTHER", "STO", "2025-03-03", 5},
  };
  for (const auto& r : rows) {
    test::add_trade(desk, {.action = r.action, .symbol = put, .fill_price = 1,
                           .executed_at = std::string(r.day) + "T15:00:00Z",
                           .total_value = r.total, .underlying = r.underlying});
  }
  // The row entered with "-" gets its empty underlying here, after the inserts. Its 7 then joins
  // the 5 of the row really named OTHER, giving 12.
  desk.execute("UPDATE trades SET underlying_symbol = '' WHERE underlying_symbol = '-'");
  desk.commit();

  auto pnl = ok("/api/pnl");
  // Looked up by symbol, so the test does not depend on the order of the rows.
  std::map<std::string, json> by_symbol;
  for (const auto& row : pnl["by_underlying"]) by_symbol[row["symbol"]] = row;
  ASSERT_EQ(by_symbol.size(), 3u);
  EXPECT_EQ(by_symbol["AAA"]["avg_days"], 10.0);
  EXPECT_EQ(by_symbol["BBB"]["avg_days"], 4.0);
  EXPECT_EQ(by_symbol["AAA"]["net_proceeds"], 60.0);
  EXPECT_EQ(by_symbol["BBB"]["net_proceeds"], 40.0);
  EXPECT_EQ(by_symbol["OTHER"]["net_proceeds"], 12.0);
}

// One symbol in two accounts (KO +100 in A, -150 in B): an all-accounts row sums both
// accounts' own results, and a chosen account shows its own.
TEST_F(PnlRoutes, OneSymbolInTwoAccounts) {
  auto desk = open_desk();
  // Both accounts buy at 50, so the sale price alone decides the result: (51 - 50) x 100 and
  // (48.50 - 50) x 100.
  for (const auto& [account, sale] : {std::pair{"A", 51.0}, std::pair{"B", 48.5}}) {
    add_trade(desk, {.action = "Buy", .symbol = "KO", .quantity = 100, .fill_price = 50,
                     .executed_at = "2025-03-03T15:00:00Z", .total_value = -5000,
                     .instrument_type = "Equity", .account = account});
    add_trade(desk, {.action = "Sell", .symbol = "KO", .quantity = 100, .fill_price = sale,
                     .executed_at = "2025-03-04T15:00:00Z", .total_value = sale * 100,
                     .instrument_type = "Equity", .account = account});
  }
  desk.commit();
  struct Case {
    const char* account_query;
    double realized;
  };
  // All four figures must agree for a given choice of account. Without one, 100 - 150 = -50.
  for (const Case& c : {Case{"", -50}, Case{"?account=A", 100}, Case{"?account=B", -150}}) {
    std::string q = c.account_query;
    EXPECT_EQ(ok("/api/pnl" + q)["by_underlying"][0]["realized"], c.realized) << q;
    EXPECT_EQ(ok("/api/pnl" + q)["net_realized"], c.realized) << q;
    EXPECT_EQ(ok("/api/pnl/by-symbol" + q)[0]["realized"], c.realized) << q;
    EXPECT_EQ(ok("/api/pnl/history" + q).back()["cumulative"], c.realized) << q;
  }
}

// 100 KO transferred in at the cost the ACAT cost tool set (50) and sold at 60 realise
// 1,000.00 in every view.
TEST_F(PnlRoutes, TransferredSharesRealiseAgainstTheirCostInEveryView) {
  auto desk = open_desk();
  // The fill price holds the cost per share, and there is no total value because a transfer moves
  // no cash. Unlike the unpriced transfer in mixed_ledger, only the 10 gained per share counts,
  // not the full 6,000 of the sale.
  add_trade(desk, {.action = "ACAT", .symbol = "KO", .quantity = 100, .fill_price = 50,
                   .executed_at = "2025-03-03T12:00:00Z", .instrument_type = "Equity"});
  add_trade(desk, {.action = "Sell", .symbol = "KO", .quantity = 100, .fill_price = 60,
                   .executed_at = "2025-03-10T15:00:00Z", .total_value = 6000,
                   .instrument_type = "Equity"});
  desk.commit();
  EXPECT_EQ(ok("/api/pnl")["net_realized"], 1000.0);
  EXPECT_EQ(ok("/api/pnl/by-symbol")[0]["realized"], 1000.0);
  // The sale is the latest event in the ledger, so the last entry of the curve, and likewise of
  // the calendar, carries the result.
  EXPECT_EQ(ok("/api/pnl/history").back()["cumulative"], 1000.0);
  EXPECT_EQ(ok("/api/summary")["net_realized"], 1000.0);
  EXPECT_EQ(ok("/api/calendar").back()["pnl"], 1000.0);
  EXPECT_EQ(ok("/api/audit?underlying=KO")["summary"]["total_realized"], 1000.0);
}
