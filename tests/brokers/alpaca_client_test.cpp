/*
 * Runs AlpacaClient against a fake Alpaca server and checks both what it asks for and what it
 * makes of the answers. A test seeds the fake with orders, activities, positions or canned
 * answers, calls the client, then compares the returned JSON, which carries dashed broker-record
 * keys, and sometimes the requests the fake recorded. Transactions have the longest path: orders
 * are read to learn the opening or closing intent, activities are read page by page, and the two
 * are joined by order id. The fixture shares one fake, one client and a log of retry waits within
 * a test. The secret store has to be installed before the client is made.
 */
#include "sidecar/Team/alpaca_client.h"

#include "common/memory_secret_store.h"
#include "sidecar/Team/keychain.h"
#include "tests/fakes/fake_alpaca.h"
#include "tests/fakes/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>

using namespace tamsel;
using alpaca_client::AlpacaClient;
using alpaca_client::AlpacaError;
using alpaca_client::alpaca_to_occ_option;
using nlohmann::json;
using test::FakeAlpaca;
using test::FakeAnswer;
using ::testing::HasSubstr;

namespace {

// GoogleTest builds a new fixture object for each test, so seeded activities, queued answers and
// recorded waits do not carry over from one test to the next.
class AlpacaClientTest : public ::testing::Test {
 protected:
  // The memory store goes in first, so that keys handled during the test stay in the process and
  // do not touch a real keychain. The client is created after that.
  void SetUp() override {
    auto owned = std::make_unique<MemorySecretStore>();
    keychain::use_secret_store(std::move(owned));
    client_ = alpaca_.client();
    // The client's pause between retries is replaced by a recorder. Retry tests therefore run
    // without delay and can compare the exact waits.
    client_->set_sleep([this](std::chrono::milliseconds wait) { waits_.push_back(wait); });
  }
  // The store was installed through a free function and is not owned by the fixture, so the end of
  // the fixture object alone would not withdraw it.
  void TearDown() override { keychain::use_secret_store(nullptr); }

  // With no start the whole history is requested. A start such as "2025-01-01" reaches the order
  // and activity requests as their "after" value.
  json transactions(const std::optional<std::string>& start = std::nullopt) {
    return client_->get_transactions(alpaca_.account_number(), start);
  }

  // The transaction with this id; fails the test when there is none.
  static json by_id(const json& rows, const std::string& id) {
    // Returns a copy of the first match. Rows must be objects with an "id", because the const
    // operator[] of nlohmann json may not be given a key that is absent.
    for (const auto& row : rows) {
      if (row["id"] == id) return row;
    }
    // ADD_FAILURE records the failure and goes on. FAIL would not compile here, since it returns
    // without a value and this function has to return json.
    ADD_FAILURE() << "no transaction " << id;
    return json::object();
  }

  // Turns a throw into its message so that a whole error text can be compared with EXPECT_EQ. A
  // call that does not throw yields a marker text instead of an empty string, which makes the
  // mismatch readable in the test output.
  template <typename F>
  std::string error_of(F&& call) {
    try {
      call();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "<no error>";
  }

  // Declared before client_, so it is destroyed after it: members go in reverse order, and the
  // fake outlives the client that talks to it.
  FakeAlpaca alpaca_;
  std::unique_ptr<AlpacaClient> client_;
  // The waits the client asked for, in order; filled by the recorder set in SetUp.
  std::vector<std::chrono::milliseconds> waits_;
};

}  // namespace

// An OCC symbol is a root padded to six places followed by a tail of 15: six date digits, C or P,
// and eight strike digits. Text that does not fit this shape has to come back unchanged, so the
// function can be called on share symbols too.
TEST(AlpacaSymbols, BlankFreeOptionSymbolsArePaddedToTheOccForm) {
  struct Case {
    const char* in;
    const char* out;
  };
  // "AAPL250117C00150000" has 19 characters: 15 of tail leave a root of 4, and two blanks bring
  // the whole to 21. "F" gets five blanks, while "GOOGL1" already fills its six places. The last
  // four cases are share, broken or empty text and pass through.
  const Case cases[] = {
      {"AAPL250117C00150000", "AAPL  250117C00150000"},
      {"GOOGL1250117P00100000", "GOOGL1250117P00100000"},
      {"GOOGLEX250117P00100000", "GOOGLEX250117P00100000"},  // a root over six stays whole
      {"F250117C00012500", "F     250117C00012500"},
      {"AAPL", "AAPL"},
      {"AAPL250117X00150000", "AAPL250117X00150000"},  // the tail does not fit
      {"AAPL25011AC00150000", "AAPL25011AC00150000"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(alpaca_to_occ_option(c.in), c.out) << c.in;
}

TEST_F(AlpacaClientTest, EveryRequestCarriesTheKeysAndTheUserAgent) {
  alpaca_.add_fill("AAPL", "buy", 1, 100, "2025-01-02T15:30:00Z");
  client_->get_accounts();
  client_->get_positions(alpaca_.account_number());
  transactions();
  const auto requests = alpaca_.server().requests();
  // One request for the account, one for the positions and two for the transactions, which read
  // orders as well as activities. The count is asserted first, as the loop below would also pass
  // on an empty list.
  ASSERT_EQ(requests.size(), 4u);
  for (const auto& req : requests) {
    SCOPED_TRACE(req.path);
    EXPECT_EQ(req.header("User-Agent"), "Tamsel/1.0");
    EXPECT_EQ(req.header("Accept"), "application/json");
    EXPECT_EQ(req.header("APCA-API-KEY-ID"), FakeAlpaca::kKeyId);
    EXPECT_EQ(req.header("APCA-API-SECRET-KEY"), FakeAlpaca::kSecret);
  }
}

// The key pair itself selects the account, so the list has one entry at most. An answer without a
// usable account number gives an empty list and does not throw.
TEST_F(AlpacaClientTest, TheKeyPairsAccountIsOneBrokerAccount) {
  EXPECT_EQ(client_->get_accounts(),
            json::parse(R"([{"account-number": "PA3FAKE0001", "account": {
                "account-number": "PA3FAKE0001", "nickname": "Alpaca Paper",
                "account-type-name": "Margin"}}])"));

  struct Case {
    const char* name;
    json blocked;
    const char* type;
  };
  // Just the JSON boolean false yields "Margin". True, null and the text "false" all give "Cash",
  // so an unclear answer is read as the more restricted account type.
  const Case cases[] = {{"blocked", true, "Cash"}, {"unknown", nullptr, "Cash"},
                        {"text false", "false", "Cash"}, {"not blocked", false, "Margin"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    alpaca_.set_account({{"account_blocked", c.blocked}});
    EXPECT_EQ(client_->get_accounts()[0]["account"]["account-type-name"], c.type);
  }
  // The nickname comes from the client's environment name, not from the account data, which is the
  // same fake account here.
  EXPECT_EQ(alpaca_.client("live")->get_accounts()[0]["account"]["nickname"], "Alpaca Live");

  // A null account number means there is no account to list. The canned answer after it is a list
  // where an object belongs, and it ends in the same empty result.
  alpaca_.set_account({{"account_number", nullptr}});
  EXPECT_EQ(client_->get_accounts(), json::array());
  alpaca_.server().on("GET", "/v2/account", FakeAnswer::json("[]"));
  EXPECT_EQ(client_->get_accounts(), json::array());
}

// Alpaca writes amounts as text, and the client turns them into numbers. Null or missing amounts
// become 0.0, while the untouched answer stays available under "_raw_alpaca".
TEST_F(AlpacaClientTest, BalancesAreReadAsNumbers) {
  alpaca_.set_account({{"portfolio_value", "0"},
                       {"equity", "98000.5"},
                       {"cash", "1200.25"},
                       {"buying_power", "4000"},
                       {"regt_buying_power", "3000"},
                       {"daytrading_buying_power", nullptr},
                       {"maintenance_margin", "99000"}});
  const json b = client_->get_balances("ignored");
  EXPECT_EQ(b["net-liquidating-value"], 98000.5);  // portfolio value 0: equity
  EXPECT_EQ(b["cash-balance"], 1200.25);
  EXPECT_EQ(b["buying-power"], 4000.0);
  // Options draw on the general buying power of 4000, whereas shares take the separate
  // regt_buying_power of 3000.
  EXPECT_EQ(b["derivative-buying-power"], 4000.0);
  EXPECT_EQ(b["equity-buying-power"], 3000.0);
  // 98000.5 less 99000 would be -999.5, which is held at zero.
  EXPECT_EQ(b["maintenance-excess"], 0.0);  // equity below the margin: not negative
  EXPECT_EQ(b["pending-cash"], 0.0);
  EXPECT_EQ(b["day-trading-buying-power"], 0.0);
  EXPECT_EQ(b["_raw_alpaca"]["equity"], "98000.5");
  // The target holds neither a query nor the number passed in, which shows that the account
  // argument has no part in the request.
  EXPECT_EQ(alpaca_.server().last("GET", "/v2/account").raw_target, "/v2/account");

  alpaca_.server().on("GET", "/v2/account", FakeAnswer::json("[1]"));
  EXPECT_EQ(client_->get_balances("ignored"), json::object());
}

// Quantities come out as magnitudes, with the side in a field of its own. Prices are repeated
// under several keys, because readers of broker records may look at any of them.
TEST_F(AlpacaClientTest, PositionsTakeTheBrokerRecordShape) {
  alpaca_.add_option_position("AAPL250117P00150000", 2, "short", 3.10, 1.25);
  alpaca_.add_equity_position("MSFT", 100, 410, 0);  // no price: market value stands in
  // This record has neither "qty" nor "side", so the quantity has to come from "qty_available" and
  // the direction from a default.
  alpaca_.add_position({{"symbol", "F"}, {"asset_class", "us_equity"}, {"qty_available", "-7"},
                        {"current_price", "12.5"}});
  const json p = client_->get_positions("ignored");
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0]["symbol"], "AAPL  250117P00150000");
  EXPECT_EQ(p[0]["underlying-symbol"], "AAPL");
  EXPECT_EQ(p[0]["instrument-type"], "Equity Option");
  EXPECT_EQ(p[0]["quantity"], 2.0);
  EXPECT_EQ(p[0]["quantity-direction"], "Short");
  EXPECT_EQ(p[0]["average-open-price"], 3.1);
  EXPECT_EQ(p[0]["mark"], 1.25);
  EXPECT_EQ(p[0]["mark-price"], 1.25);
  EXPECT_EQ(p[0]["close-price"], 1.25);
  // Values Alpaca does not supply are present as null, which a reader can tell apart from a true
  // zero.
  EXPECT_TRUE(p[0]["delta"].is_null());
  EXPECT_TRUE(p[0]["underlying-price"].is_null());
  // The raw copy keeps the symbol as the broker wrote it, without the padding blanks.
  EXPECT_EQ(p[0]["_raw_alpaca"]["symbol"], "AAPL250117P00150000");

  EXPECT_EQ(p[1]["symbol"], "MSFT");
  EXPECT_EQ(p[1]["instrument-type"], "Equity");
  EXPECT_EQ(p[1]["quantity-direction"], "Long");
  EXPECT_EQ(p[1]["mark"], 0.0);  // market value 100 * 0
  // The minus of "-7" is dropped and does not make the position short. Without a side the
  // direction stays "Long".
  EXPECT_EQ(p[2]["quantity"], 7.0);
  EXPECT_EQ(p[2]["quantity-direction"], "Long");

  // An object where a list of positions belongs gives an empty list, not an error.
  alpaca_.server().on("GET", "/v2/positions", FakeAnswer::json(R"({"message":"x"})"));
  EXPECT_EQ(client_->get_positions("ignored"), json::array());
}

// A fill tells buy or sell but not open or close. That part comes from the position intent of the
// order with the same id, giving codes such as STO and BTC.
TEST_F(AlpacaClientTest, OptionFillsTakeTheirCodeFromTheOrdersPositionIntent) {
  const auto sto = alpaca_.add_fill("AAPL250117P00150000", "sell", 2, 3.10,
                                    "2025-01-02T15:30:00Z", "sell_to_open");
  const auto btc = alpaca_.add_fill("AAPL250117P00150000", "buy", 1, 0.55,
                                    "2025-01-10T15:30:00Z", "buy_to_close");
  // No intent is given for this fill, so the action falls back to the bare side, "Sell". The
  // sub-type still needs an open or close word and takes "Sell to Close"; a plain buy takes "Buy
  // to Open".
  const auto unindexed = alpaca_.add_fill("AAPL250117C00160000", "sell", 1, 1.00,
                                          "2025-01-11T15:30:00Z");
  const auto shares = alpaca_.add_fill("AAPL", "buy", 10, 150.25, "2025-01-12T15:30:00Z");
  alpaca_.add_activity({{"activity_type", "FILL"}, {"qty", "1"}, {"price", "1"}});  // no symbol
  alpaca_.add_deposit(5000, "2025-01-03");  // money movements are not this client's
  const json rows = transactions();
  // Six activities were seeded. The fill without a symbol and the deposit give no rows, which
  // leaves four.
  ASSERT_EQ(rows.size(), 4u);

  const json s = by_id(rows, sto);
  EXPECT_EQ(s["transaction-type"], "Trade");
  EXPECT_EQ(s["action"], "STO");
  EXPECT_EQ(s["transaction-sub-type"], "Sell to Open");
  EXPECT_EQ(s["symbol"], "AAPL  250117P00150000");
  EXPECT_EQ(s["underlying-symbol"], "AAPL");
  EXPECT_EQ(s["instrument-type"], "Equity Option");
  // 2 contracts at 3.10 with a multiplier of 100 make 620. EXPECT_DOUBLE_EQ is used because 3.10
  // has no exact binary form.
  EXPECT_DOUBLE_EQ(s["value"].get<double>(), 620.0);
  EXPECT_EQ(s["value-effect"], "Credit");
  EXPECT_DOUBLE_EQ(s["net-value"].get<double>(), 620.0);
  EXPECT_EQ(s["net-value-effect"], "Credit");
  EXPECT_EQ(s["multiplier"], 100.0);
  EXPECT_EQ(s["commission"], 0.0);
  // A zero amount carries the effect "None", since it is neither paid nor received.
  EXPECT_EQ(s["commission-effect"], "None");
  EXPECT_EQ(s["executed-at"], "2025-01-02T15:30:00Z");
  EXPECT_EQ(s["transaction-date"], "2025-01-02");
  EXPECT_EQ(s["order-id"], by_id(rows, sto)["_raw_alpaca"]["order_id"]);

  const json b = by_id(rows, btc);
  EXPECT_EQ(b["action"], "BTC");
  EXPECT_EQ(b["transaction-sub-type"], "Buy to Close");
  EXPECT_EQ(b["value-effect"], "Debit");

  const json u = by_id(rows, unindexed);
  EXPECT_EQ(u["action"], "Sell");
  EXPECT_EQ(u["transaction-sub-type"], "Sell to Close");

  const json e = by_id(rows, shares);
  EXPECT_EQ(e["action"], "Buy");
  EXPECT_EQ(e["transaction-sub-type"], "Buy to Open");
  EXPECT_EQ(e["instrument-type"], "Equity");
  EXPECT_EQ(e["symbol"], "AAPL");
  EXPECT_EQ(e["multiplier"], 1.0);
  // 10 shares at 150.25 with a multiplier of 1 make 1502.5.
  EXPECT_DOUBLE_EQ(e["value"].get<double>(), 1502.5);
  EXPECT_EQ(e["value-effect"], "Debit");
}

// Fills of a multi-leg order name the leg's id, not the parent's. The parent here has no intent of
// its own, so each leg must be indexed separately for its fill to find one.
TEST_F(AlpacaClientTest, LegsOfMultiLegOrdersAreIndexedToo) {
  alpaca_.add_order({{"id", "parent"},
                     {"submitted_at", "2025-01-02T15:00:00Z"},
                     {"order_class", "mleg"},
                     {"legs",
                      {{{"id", "leg-1"}, {"position_intent", "SELL_TO_OPEN"}},
                       {{"id", "leg-2"}, {"position_intent", "buy_to_open"}},
                       {{"id", "leg-3"}, {"position_intent", "exchange"}}}}});
  // Adds a partial fill for the given leg and returns the activity's id. Partial fills must give
  // rows just as full fills do.
  const auto make_fill = [&](const char* order_id, const char* side) {
    return alpaca_.add_activity({{"activity_type", "PARTIAL_FILL"},
                                 {"transaction_time", "2025-01-02T15:00:01Z"},
                                 {"symbol", "SPY250321P00500000"},
                                 {"side", side},
                                 {"qty", "1"},
                                 {"price", "2"},
                                 {"order_id", order_id}});
  };
  const auto a = make_fill("leg-1", "sell");
  const auto b = make_fill("leg-2", "buy");
  const auto c = make_fill("leg-3", "buy");
  const json rows = transactions();
  EXPECT_EQ(by_id(rows, a)["action"], "STO");
  EXPECT_EQ(by_id(rows, b)["action"], "BTO");
  EXPECT_EQ(by_id(rows, c)["action"], "Buy");
}

// The value and the net value are worked out separately. The value's effect follows the side, the
// net value's effect follows the sign of "net_amount", and the two may differ in one row.
TEST_F(AlpacaClientTest, NetAmountOfTheActivityWinsWhenReadable) {
  // A sale of 10 at 100 is a credit, yet "-3.5" as net amount makes a net debit of 3.5. The sign
  // moves into the effect and the number itself turns positive.
  const auto with_net = alpaca_.add_activity({{"activity_type", "FILL"},
                                              {"symbol", "AAPL"},
                                              {"side", "sell"},
                                              {"qty", "10"},
                                              {"price", "100"},
                                              {"net_amount", "-3.5"},
                                              {"date", "2025-02-01"}});
  // "n/a" does not read as a number, so the net value falls back to price times quantity, 1 * 100.
  // The lower-case type also has to be accepted as a fill.
  const auto unreadable = alpaca_.add_activity({{"activity_type", "fill"},
                                                {"symbol", "AAPL"},
                                                {"qty", "1"},
                                                {"price", "100"},
                                                {"net_amount", "n/a"}});
  const json rows = transactions();
  const json w = by_id(rows, with_net);
  EXPECT_EQ(w["value-effect"], "Credit");
  EXPECT_DOUBLE_EQ(w["net-value"].get<double>(), 3.5);
  EXPECT_EQ(w["net-value-effect"], "Debit");
  EXPECT_EQ(w["order-id"], with_net);  // no order id: the activity's
  // Without a transaction time the activity's plain date is used as it stands.
  EXPECT_EQ(w["executed-at"], "2025-02-01");
  const json u = by_id(rows, unreadable);
  EXPECT_EQ(u["action"], "Buy");  // no side counts as a buy
  EXPECT_DOUBLE_EQ(u["net-value"].get<double>(), 100.0);
  EXPECT_EQ(u["net-value-effect"], "Debit");
}

// One assignment activity becomes two rows, the option first and its shares right after. The
// option row carries no money; the whole cash movement sits in the share row.
TEST_F(AlpacaClientTest, AnAssignedPutGivesTheOptionRowAndTheShareRow) {
  const auto id = alpaca_.add_assignment("XYZ250117P00045000", 1, "2025-01-17");
  const json rows = transactions();
  ASSERT_EQ(rows.size(), 2u);
  const json option = rows[0];
  EXPECT_EQ(option["id"], id);
  EXPECT_EQ(option["order-id"], id);
  EXPECT_EQ(option["transaction-type"], "Receive Deliver");
  EXPECT_EQ(option["transaction-sub-type"], "Assignment");
  EXPECT_EQ(option["action"], "Assignment");
  EXPECT_EQ(option["symbol"], "XYZ   250117P00045000");
  EXPECT_EQ(option["underlying-symbol"], "XYZ");
  EXPECT_EQ(option["instrument-type"], "Equity Option");
  EXPECT_EQ(option["quantity"], 1.0);
  EXPECT_EQ(option["value"], 0.0);
  EXPECT_EQ(option["value-effect"], "None");
  EXPECT_EQ(option["multiplier"], 100.0);
  EXPECT_EQ(option["transaction-date"], "2025-01-17");

  const json shares = rows[1];
  // The suffix gives the derived row an id of its own, as both rows come from the same activity
  // and would otherwise share one.
  EXPECT_EQ(shares["id"], id + "-eq");
  EXPECT_EQ(shares["order-id"], id + "-eq");
  EXPECT_EQ(shares["transaction-type"], "Receive Deliver");
  EXPECT_EQ(shares["action"], "Buy");
  EXPECT_EQ(shares["transaction-sub-type"], "Buy to Open");
  EXPECT_EQ(shares["symbol"], "XYZ");
  EXPECT_EQ(shares["underlying-symbol"], "XYZ");
  EXPECT_EQ(shares["instrument-type"], "Equity");
  // One contract delivers 100 shares. The strike digits 00045000 are thousandths, so the price is
  // 45 and the value 100 * 45 = 4500, paid because the put's writer has to take the shares.
  EXPECT_EQ(shares["quantity"], 100.0);
  EXPECT_EQ(shares["price"], 45.0);
  EXPECT_EQ(shares["multiplier"], 1.0);
  EXPECT_DOUBLE_EQ(shares["value"].get<double>(), 4500.0);
  EXPECT_EQ(shares["value-effect"], "Debit");
  EXPECT_DOUBLE_EQ(shares["net-value"].get<double>(), 4500.0);
  EXPECT_EQ(shares["net-value-effect"], "Debit");
  EXPECT_EQ(shares["executed-at"], "2025-01-17");
}

// Shares come in for an assigned short put or an exercised call and go out for an assigned
// short call or an exercised put. An assignment's negative quantity or side tells whether the
// option was held short; an exercise is always the holder's, and its quantity's sign is the
// change of the option position (Alpaca writes -1 for one long call exercised).
TEST_F(AlpacaClientTest, ShareLegsMoveTheWayTheContractDelivers) {
  struct Case {
    const char* name;
    const char* type;
    const char* symbol;
    json qty;
    json side;
    const char* action;  // nullptr: no share row
  };
  // Read the signs with care: a quantity of "-2" on an exercised call still buys, and so does an
  // exercise marked "short". For an assignment the side does count: the put with side "long" sells
  // where the first case buys. The last three cases yield no share row: nothing is delivered on
  // expiry, and the other two symbols cannot be split into root, date, type and strike.
  const Case cases[] = {
      {"assigned put", "OPASN", "XYZ250117P00045000", "1", nullptr, "Buy"},
      {"assigned call", "OPASN", "XYZ250117C00050000", "2", nullptr, "Sell"},
      {"exercised call", "OPXRC", "XYZ250117C00050000", "1", nullptr, "Buy"},
      {"exercised put", "OPEXR", "XYZ250117P00045000", "1", nullptr, "Sell"},
      {"exercise under its documented code", "OPEXC", "XYZ250117C00050000", "1", nullptr, "Buy"},
      {"exercised call, qty the position's change", "OPEXC", "XYZ250117C00050000", "-2", nullptr,
       "Buy"},
      {"exercised put, qty the position's change", "OPEXC", "XYZ250117P00045000", "-1", nullptr,
       "Sell"},
      {"exercised call under another code", "OPXRC", "XYZ250117C00050000", "-1", nullptr, "Buy"},
      {"exercise with side short", "OPXRC", "XYZ250117C00050000", "1", "short", "Buy"},
      {"assignment with side long", "OPASN", "XYZ250117P00045000", "1", "long", "Sell"},
      {"expiration", "OPEXP", "XYZ250117P00045000", "1", nullptr, nullptr},
      {"not an option", "OPASN", "XYZ", "1", nullptr, nullptr},
      {"tail that does not read", "OPASN", "XYZ2501A7P00045000", "1", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fake for each case keeps the activities of earlier cases out of the result. With a shared
    // one the row counts below would grow.
    FakeAlpaca alpaca;
    json activity = {{"activity_type", c.type}, {"symbol", c.symbol}, {"qty", c.qty},
                     {"date", "2025-01-17"}};
    // The key is left out entirely when the case has no side, so the client meets a missing field
    // and not a null one.
    if (!c.side.is_null()) activity["side"] = c.side;
    const auto id = alpaca.add_activity(activity);
    const json rows = alpaca.client()->get_transactions("x", std::nullopt);
    ASSERT_EQ(rows.size(), c.action ? 2u : 1u);
    EXPECT_EQ(rows[0]["id"], id);
    // Without a share row there is no rows[1] to look at.
    if (!c.action) continue;
    const bool buy = std::string(c.action) == "Buy";
    const json shares = rows[1];
    EXPECT_EQ(shares["action"], c.action);
    EXPECT_EQ(shares["transaction-sub-type"], buy ? "Buy to Open" : "Sell to Close");
    EXPECT_EQ(shares["value-effect"], buy ? "Debit" : "Credit");
    // The sign is removed, as the share row holds a magnitude. "-2" at a strike of 50 gives 200
    // shares and a value of 10000.
    const double qty = std::abs(std::stod(c.qty.get<std::string>()));
    EXPECT_EQ(shares["quantity"], qty * 100);
    EXPECT_DOUBLE_EQ(shares["value"].get<double>(), qty * 100 * shares["price"].get<double>());
  }
}

// Two long AAPL calls exercised: OPEXC says qty -2, its paired OPTRD that 200 shares came in
// for 30,000. The shares are bought at the strike.
TEST_F(AlpacaClientTest, AnExercisedCallBuysItsShares) {
  // The helper seeds both the exercise and its share trade. Since the trade gives no row, the
  // result holds two rows and not three, and the shares are not counted twice.
  const auto id = alpaca_.add_paired_exercise("AAPL250117C00150000", 2, 200, 150, "2025-01-17");
  const json rows = transactions();
  ASSERT_EQ(rows.size(), 2u) << "the paired trade is the share row's source, not a row of its own";
  EXPECT_EQ(rows[0]["id"], id);
  EXPECT_EQ(rows[0]["action"], "Exercise");
  // The exercise is reported as -2, and the option row shows 2.
  EXPECT_EQ(rows[0]["quantity"], 2.0);
  const json shares = rows[1];
  EXPECT_EQ(shares["action"], "Buy");
  EXPECT_EQ(shares["transaction-sub-type"], "Buy to Open");
  EXPECT_EQ(shares["symbol"], "AAPL");
  EXPECT_EQ(shares["quantity"], 200.0);
  EXPECT_EQ(shares["price"], 150.0);
  EXPECT_DOUBLE_EQ(shares["value"].get<double>(), 30000.0);
  EXPECT_EQ(shares["value-effect"], "Debit");
  EXPECT_EQ(shares["net-value-effect"], "Debit");
}

// The paired share trade tells which way the shares went; without one (or with two on the
// day, which pair with neither) the option type does.
TEST_F(AlpacaClientTest, AnExercisesPairedShareTradeHasTheLastWord) {
  // A negative quantity means shares went out. When the quantity is zero the cash decides: a
  // negative net amount is money paid, so shares came in.
  struct Trade {
    const char* symbol;
    json qty;
    json net_amount;
  };
  struct Case {
    const char* name;
    const char* option;
    std::vector<Trade> trades;
    const char* action;
  };
  // The third case shows the order of precedence: a call would buy by its type, but the trade says
  // -100, so the row sells. In the last three cases the type decides, because the trade is for
  // another symbol, has zeros in both fields, or is one of two candidates.
  const Case cases[] = {
      {"put, shares out", "XYZ250117P00045000", {{"XYZ", "-100", "4500"}}, "Sell"},
      {"call, told by its cash only", "XYZ250117C00050000", {{"XYZ", "0", "-5000"}}, "Buy"},
      {"call, the trade says out", "XYZ250117C00050000", {{"XYZ", "-100", "5000"}}, "Sell"},
      {"call, a trade of another symbol", "XYZ250117C00050000", {{"ABC", "-100", "5000"}}, "Buy"},
      {"put, a trade that tells nothing", "XYZ250117P00045000", {{"XYZ", "0", "0"}}, "Sell"},
      {"call, two trades that day", "XYZ250117C00050000",
       {{"XYZ", "-100", "5000"}, {"XYZ", "-100", "5000"}}, "Buy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAlpaca alpaca;
    alpaca.add_activity({{"activity_type", "OPEXC"}, {"symbol", c.option}, {"qty", "-1"},
                         {"date", "2025-01-17"}, {"net_amount", "0"}});
    for (const auto& t : c.trades) {
      alpaca.add_activity({{"activity_type", "OPTRD"}, {"symbol", t.symbol}, {"qty", t.qty},
                           {"net_amount", t.net_amount}, {"date", "2025-01-17"}});
    }
    const json rows = alpaca.client()->get_transactions("x", std::nullopt);
    // The count is two in every case, so a share trade gives no row of its own even when it could
    // not be paired.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1]["action"], c.action);
  }
}

// Cryptocurrency is told by the asset class of the position or the order, or by the pair's
// slash, and takes the instrument type the sync leaves out.
TEST_F(AlpacaClientTest, CryptocurrencyIsMarkedAsSuch) {
  // "BTCUSD" has no slash, so the asset class is the sole sign that this is not a share.
  alpaca_.add_position({{"symbol", "BTCUSD"}, {"asset_class", "crypto"}, {"qty", "0.5"},
                        {"side", "long"}, {"avg_entry_price", "60000"},
                        {"current_price", "61000"}});
  alpaca_.add_equity_position("AAPL", 10, 150, 151);
  const json positions = client_->get_positions(alpaca_.account_number());
  ASSERT_EQ(positions.size(), 2u);
  EXPECT_EQ(positions[0]["instrument-type"], "Cryptocurrency");
  EXPECT_EQ(positions[1]["instrument-type"], "Equity");

  const auto order = alpaca_.add_order({{"symbol", "ETHUSD"}, {"asset_class", "crypto"},
                                        {"side", "buy"}, {"submitted_at", "2025-01-02T15:00:00Z"},
                                        {"status", "filled"}});
  // Neither the symbol nor the fill itself says crypto here. The class has to be found through the
  // order id, in the same way as the position intent.
  const auto by_order = alpaca_.add_activity(
      {{"activity_type", "FILL"}, {"symbol", "ETHUSD"}, {"side", "buy"}, {"qty", "1.25"},
       {"price", "3000"}, {"order_id", order}, {"transaction_time", "2025-01-02T15:00:01Z"}});
  // This fill names no order, which leaves the slash in the pair to decide.
  const auto by_pair = alpaca_.add_activity(
      {{"activity_type", "FILL"}, {"symbol", "BTC/USD"}, {"side", "sell"}, {"qty", "0.1"},
       {"price", "61000"}, {"transaction_time", "2025-01-02T15:00:02Z"}});
  const auto shares = alpaca_.add_fill("AAPL", "buy", 10, 150, "2025-01-02T15:00:03Z");
  const json rows = transactions();
  EXPECT_EQ(by_id(rows, by_order)["instrument-type"], "Cryptocurrency");
  EXPECT_EQ(by_id(rows, by_pair)["instrument-type"], "Cryptocurrency");
  EXPECT_EQ(by_id(rows, shares)["instrument-type"], "Equity");
}

// Pages hold 100 activities, and the last id of one page is the token for the next. All the fills
// share one timestamp, so a time could not mark the place to go on from.
TEST_F(AlpacaClientTest, ActivitiesArePagedByTheLastId) {
  std::vector<std::string> ids;
  for (int i = 0; i < 250; ++i) {
    ids.push_back(alpaca_.add_fill("AAPL", i % 2 ? "buy" : "sell", 1, 100 + i,
                                   "2025-01-02T15:30:00Z"));
  }
  const json rows = transactions();
  ASSERT_EQ(rows.size(), 250u);
  EXPECT_EQ(rows[0]["id"], ids[0]);
  EXPECT_EQ(rows[249]["id"], ids[249]);
  const auto pages = alpaca_.server().requests("GET", "/v2/account/activities");
  // 250 activities make pages of 100, 100 and 50. A page that is not full ends the reading, so
  // there is no fourth request.
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].query_value("page_token"), std::nullopt);
  EXPECT_EQ(pages[1].query_value("page_token"), ids[99]);
  EXPECT_EQ(pages[2].query_value("page_token"), ids[199]);
  for (const auto& page : pages) {
    EXPECT_EQ(page.query_value("page_size"), "100");
    EXPECT_EQ(page.query_value("direction"), "asc");
  }
}

// The canned answer is a full page each time, so page length alone would keep the reading going
// without end. The second page ends on the id just used as token, and that stops it after two
// requests.
TEST_F(AlpacaClientTest, ActivityPagingStopsOnARepeatedLastId) {
  json page = json::array();
  for (int i = 0; i < 100; ++i) page.push_back({{"id", "same"}, {"activity_type", "CSD"}});
  alpaca_.server().on("GET", "/v2/account/activities", FakeAnswer::json(page.dump()));
  EXPECT_EQ(transactions().size(), 0u);
  EXPECT_EQ(alpaca_.server().count("GET", "/v2/account/activities"), 2u);
}

// 501 orders, one second apart, are one more than a page of 500 can hold. The single fill belongs
// to the very last order, so its code is right only if the second page was read and indexed.
TEST_F(AlpacaClientTest, OrdersArePagedByTheLastSubmissionTime) {
  char time[32];
  for (int i = 0; i < 501; ++i) {
    // The counter is spread over hours, minutes and seconds, which keeps the times valid and
    // rising. Order 499 gets 00:08:19, the value the second page is asked to start after.
    std::snprintf(time, sizeof time, "2025-01-02T%02d:%02d:%02dZ", i / 3600, (i / 60) % 60,
                  i % 60);
    alpaca_.add_order({{"id", "o" + std::to_string(i)},
                       {"submitted_at", time},
                       {"position_intent", "sell_to_open"}});
  }
  alpaca_.add_activity({{"activity_type", "FILL"}, {"symbol", "AAPL250117P00150000"},
                        {"side", "sell"}, {"qty", "1"}, {"price", "1"}, {"order_id", "o500"},
                        {"transaction_time", "2025-01-03T15:00:00Z"}});
  // A bare date is widened to midnight UTC before it is sent, for the orders and the activities
  // alike.
  const json rows = transactions("2025-01-01");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["action"], "STO");  // indexed from the second page
  const auto pages = alpaca_.server().requests("GET", "/v2/orders");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].query_value("after"), "2025-01-01T00:00:00Z");
  EXPECT_EQ(pages[0].query_value("status"), "all");
  EXPECT_EQ(pages[0].query_value("limit"), "500");
  EXPECT_EQ(pages[0].query_value("nested"), "true");
  EXPECT_EQ(pages[1].query_value("after"), "2025-01-02T00:08:19Z");
  EXPECT_EQ(alpaca_.server().last("GET", "/v2/account/activities").query_value("after"),
            "2025-01-01T00:00:00Z");
}

// Only the rate limit answers are tried again. The others raise at once or, for an empty answer,
// give an empty list.
TEST_F(AlpacaClientTest, RateLimitsAreRetriedAndOtherFailuresRaise) {
  alpaca_.fail_next("GET", "/v2/account", {FakeAnswer::rate_limited()});
  EXPECT_EQ(client_->get_accounts().size(), 1u);
  // One refusal leads to exactly one wait, so there is no pause before the first attempt or after
  // the one that succeeds.
  EXPECT_EQ(waits_, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1100)});

  // Three attempts include the first one. The three queued answers are used up by them, so none is
  // left to disturb the account requests further down.
  alpaca_.fail_next("GET", "/v2/account", std::vector<FakeAnswer>(3, FakeAnswer::rate_limited()));
  EXPECT_EQ(error_of([&] { client_->get_accounts(); }),
            "_request exhausted 3 attempts: GET /v2/account");

  alpaca_.fail_next("GET", "/v2/positions", {FakeAnswer::json(R"({"message":"forbidden."})", 403)});
  // error_of keeps just the message, and the status code has to be checked too, hence a try block
  // of its own. The message names method and path but leaves out the text the broker sent.
  try {
    client_->get_positions("x");
    FAIL() << "expected an error";
  } catch (const AlpacaError& e) {
    EXPECT_EQ(e.status(), 403);
    EXPECT_STREQ(e.what(), "Alpaca API error 403 on GET /v2/positions");
  }
  alpaca_.fail_next("GET", "/v2/positions", {FakeAnswer::malformed_json()});
  EXPECT_EQ(error_of([&] { client_->get_positions("x"); }),
            "Alpaca answered malformed JSON on GET /v2/positions");
  // An answer without a body is treated as having no account in it, not as malformed JSON.
  alpaca_.fail_next("GET", "/v2/account", {FakeAnswer::no_content()});
  EXPECT_EQ(client_->get_accounts(), json::array());

  // Wrong keys: the fake answers 401, which is not retried.
  AlpacaClient wrong("bad-id", "bad-secret");
  EXPECT_EQ(error_of([&] { wrong.get_accounts(); }), "Alpaca API error 401 on GET /v2/account");
}

// An unknown environment is refused by the constructor, before any request. The message names both
// accepted words and the one that was given.
TEST_F(AlpacaClientTest, EnvironmentNamesAndBaseUrls) {
  const std::string error = error_of([] { AlpacaClient("k", "s", "sandbox"); });
  EXPECT_THAT(error, HasSubstr("'paper'"));
  EXPECT_THAT(error, HasSubstr("'live'"));
  EXPECT_THAT(error, HasSubstr("'sandbox'"));
  // The variable is taken away for this test, since the built-in addresses are expected when
  // nothing overrides them.
  test::ScopedEnv unset("ALPACA_BASE_URL", nullptr);
  // Without a third argument the client uses the paper environment, so live trading has to be
  // asked for by name.
  EXPECT_EQ(AlpacaClient("k", "s").base_url(), alpaca_client::PAPER_URL);
  EXPECT_EQ(AlpacaClient("k", "s", "live").base_url(), alpaca_client::LIVE_URL);
}

TEST_F(AlpacaClientTest, FromEnvReadsTheStoreThenTheEnvFileWithoutExportingIt) {
  // Keys set in the shell that runs the tests would otherwise be able to satisfy from_env and hide
  // the error expected first.
  test::ScopedEnv no_id("ALPACA_API_KEY_ID", nullptr);
  test::ScopedEnv no_secret("ALPACA_API_SECRET", nullptr);
  test::ScopedEnv no_env("ALPACA_ENV", nullptr);
  test::TempDir dir;
  const auto env_file = dir / ".env";
  // The file does not exist yet and the store is empty, so both sources fail. In the expected text
  // the blanks after the hex escapes matter: an escape runs on through following hex digits, and C
  // and A are such digits.
  EXPECT_EQ(error_of([&] { AlpacaClient::from_env(env_file); }),
            "ALPACA_API_KEY_ID and ALPACA_API_SECRET are required. Add them in Settings "
            "\xE2\x86\x92 Connections \xE2\x86\x92 API Keys.");

  // The stream is a temporary that closes at the end of the statement, so the line is on disk
  // before from_env reads it. The id alone is not enough; the pair is required together.
  std::ofstream(env_file) << "ALPACA_API_KEY_ID=" << FakeAlpaca::kKeyId << "\n";
  EXPECT_THAT(error_of([&] { AlpacaClient::from_env(env_file); }), HasSubstr("are required"));
  // Opened to append, as the default mode would wipe out the id written above.
  std::ofstream(env_file, std::ios::app) << "ALPACA_API_SECRET=" << FakeAlpaca::kSecret << "\n";
  auto client = AlpacaClient::from_env(env_file);
  EXPECT_EQ(client->env(), "paper");
  EXPECT_EQ(client->get_accounts().size(), 1u);
  // The keys from the file went into the client but not into the process environment, where child
  // processes would inherit them.
  EXPECT_EQ(std::getenv("ALPACA_API_KEY_ID"), nullptr);
  EXPECT_EQ(std::getenv("ALPACA_API_SECRET"), nullptr);

  alpaca_.store_credentials("live");
  // The file named here does not exist, so keys and environment both have to come from the store.
  // "live" differs from the default, which proves it was read.
  EXPECT_EQ(AlpacaClient::from_env(dir / "missing.env")->env(), "live");
}
