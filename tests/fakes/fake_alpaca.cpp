/*
 * Plays Alpaca's trading API over a local HTTP server, for tests of the broker client. The add_
 * methods append JSON records to lists in memory, and the GET routes serve those lists, whole or
 * in pages, so a test decides what the client sees. Every route passes through one wrapper that
 * deals with injected failures and credentials before the real answer. Tests and request handlers
 * share the lists, the account and the id counter, so each access to them holds mutex_.
 */
#include "tests/fakes/fake_alpaca.h"

#include "common/pyfmt.h"
#include "sidecar/Team/alpaca_client.h"
#include "sidecar/Team/broker_client.h"
#include "sidecar/Team/keychain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tamsel::test {

namespace {

using nlohmann::json;

// Alpaca writes numbers as text.
std::string amount(double value) { return pyfmt::float_repr(value); }

// Tells an option by the shape of its OCC symbol: a root, then 15 characters made of a six-digit
// date, C or P, and an eight-digit strike. In AAPL250620C00150000, 19 characters long, the ninth
// from the end is the C. A symbol of 15 characters or fewer has no room for a root and counts as
// equity.
bool is_option(const std::string& symbol) {
  if (symbol.size() <= 15) return false;
  const char right = symbol[symbol.size() - 9];
  return right == 'C' || right == 'P';
}

// A bare date counts as its midnight, so it compares with the client's "...T00:00:00Z".
std::string time_of(const json& record) {
  // Fills carry transaction_time, orders submitted_at, and lifecycle and cash records only a date;
  // the first one that is not empty is used.
  std::string t = broker_client::text(record, "transaction_time");
  if (t.empty()) t = broker_client::text(record, "submitted_at");
  if (t.empty()) t = broker_client::text(record, "date");
  return t.size() == 10 ? t + "T00:00:00Z" : t;
}

// A missing or empty parameter gives the fallback. Text that is not a number gives 0 from atoi,
// which the callers raise to 1.
int query_int(const ReceivedRequest& req, const char* name, int fallback) {
  const auto value = req.query_value(name);
  return value && !value->empty() ? std::atoi(value->c_str()) : fallback;
}

}  // namespace

FakeAlpaca::FakeAlpaca(std::string account_number)
    : base_url_env_("ALPACA_BASE_URL", nullptr), account_number_(std::move(account_number)) {
  // server_ is a member and already built here, so its address is known. The final 1 replaces a
  // value that is already set.
  setenv("ALPACA_BASE_URL", server_.base_url().c_str(), 1);
  account_ = {{"id", "0d4f1c2e-fake-account"},
              {"account_number", account_number_},
              {"status", "ACTIVE"},
              {"currency", "USD"},
              {"cash", "25000"},
              {"portfolio_value", "100000"},
              {"equity", "100000"},
              {"last_equity", "99000"},
              {"buying_power", "50000"},
              {"regt_buying_power", "50000"},
              {"daytrading_buying_power", "0"},
              {"maintenance_margin", "10000"},
              {"multiplier", "2"},
              {"account_blocked", false},
              {"trading_blocked", false},
              {"pattern_day_trader", false}};
  route("GET", "/v2/account", [this](const ReceivedRequest&) {
    std::lock_guard lock(mutex_);
    return FakeAnswer::json(account_.dump());
  });
  route("GET", "/v2/positions", [this](const ReceivedRequest&) {
    std::lock_guard lock(mutex_);
    return FakeAnswer::json(positions_.dump());
  });
  route("GET", "/v2/orders", [this](const ReceivedRequest& req) { return orders_page(req); });
  route("GET", "/v2/account/activities",
        [this](const ReceivedRequest& req) { return activities_page(req); });
}

FakeAlpaca::~FakeAlpaca() = default;

std::unique_ptr<alpaca_client::AlpacaClient> FakeAlpaca::client(const std::string& env) const {
  auto c = std::make_unique<alpaca_client::AlpacaClient>(kKeyId, kSecret, env);
  // Pauses the client asks for return at once, so tests of retries take no real time.
  c->set_sleep([](std::chrono::milliseconds) {});
  return c;
}

// Stores the same key pair the routes check, so a client built from the keychain is let in.
void FakeAlpaca::store_credentials(const std::string& env) const {
  keychain::set_credentials(
      {{"ALPACA_API_KEY_ID", kKeyId}, {"ALPACA_API_SECRET", kSecret}, {"ALPACA_ENV", env}});
}

// ---- routing ----

void FakeAlpaca::route(const std::string& method, const std::string& path,
                       std::function<FakeAnswer(const ReceivedRequest&)> answer) {
  server_.on(method, path, [this, method, path, answer](const ReceivedRequest& req) {
    // An injected failure is taken before the credentials are looked at, so even a request with
    // wrong keys uses one up.
    if (auto failure = injected_.take(method, path)) return *failure;
    if (req.header("APCA-API-KEY-ID") != kKeyId || req.header("APCA-API-SECRET-KEY") != kSecret) {
      return FakeAnswer::unauthorized(R"({"code":40110000,"message":"request is not authorized"})");
    }
    return answer(req);
  });
}

// Plans answers for one method and path. Each matching request takes one, and when none are left
// the route answers normally again.
void FakeAlpaca::fail_next(const std::string& method, const std::string& path,
                           std::vector<FakeAnswer> answers) {
  injected_.push(method, path, std::move(answers));
}

// ---- account and positions ----

void FakeAlpaca::set_account(const json& fields) {
  std::lock_guard lock(mutex_);
  // Only the given keys change, and the other account fields keep their values. A nested object is
  // replaced whole, not merged.
  account_.update(fields);
}

void FakeAlpaca::add_position(json position) {
  std::lock_guard lock(mutex_);
  positions_.push_back(std::move(position));
}

void FakeAlpaca::add_equity_position(const std::string& symbol, double qty,
                                     double avg_entry_price, double current_price,
                                     const std::string& side) {
  // The sign comes from `side` alone, whatever sign qty had. Short 10 shares entered at 50 and now
  // at 45 give qty -10, market_value -450 and cost_basis -500.
  const double signed_qty = side == "short" ? -std::fabs(qty) : std::fabs(qty);
  add_position({{"asset_id", "asset-" + symbol},
                {"symbol", symbol},
                {"exchange", "NASDAQ"},
                {"asset_class", "us_equity"},
                {"avg_entry_price", amount(avg_entry_price)},
                {"qty", amount(signed_qty)},
                {"qty_available", amount(signed_qty)},
                {"side", side},
                {"market_value", amount(signed_qty * current_price)},
                {"cost_basis", amount(signed_qty * avg_entry_price)},
                {"current_price", amount(current_price)},
                {"lastday_price", amount(current_price)}});
}

void FakeAlpaca::add_option_position(const std::string& symbol, double qty,
                                     const std::string& side, double avg_entry_price,
                                     double current_price) {
  // Prices are per share and a contract covers 100 shares, hence the factor in both values. Long 2
  // contracts entered at 1.5 and now at 2.0 give cost_basis 300 and market_value 400, while the
  // price fields stay 1.5 and 2.0.
  const double signed_qty = side == "short" ? -std::fabs(qty) : std::fabs(qty);
  add_position({{"asset_id", "asset-" + symbol},
                {"symbol", symbol},
                {"exchange", ""},
                {"asset_class", "us_option"},
                {"avg_entry_price", amount(avg_entry_price)},
                {"qty", amount(signed_qty)},
                {"qty_available", amount(signed_qty)},
                {"side", side},
                {"market_value", amount(signed_qty * current_price * 100)},
                {"cost_basis", amount(signed_qty * avg_entry_price * 100)},
                {"current_price", amount(current_price)},
                {"lastday_price", amount(current_price)}});
}

// ---- orders and activities ----

std::string FakeAlpaca::add_order(json order) {
  std::lock_guard lock(mutex_);
  // An id supplied by the test is kept. Made-up ids draw on the counter that activities use too,
  // so order numbers can have gaps.
  if (!order.contains("id")) order["id"] = "order-" + std::to_string(next_id_++);
  // The id is read before the record is moved into the list, since `order` must not be relied on
  // after that.
  const std::string id = broker_client::text(order, "id");
  orders_.push_back(std::move(order));
  return id;
}

std::string FakeAlpaca::add_activity(json activity) {
  std::lock_guard lock(mutex_);
  if (!activity.contains("id")) {
    char id[40];
    // Counter value 7 gives 20250101000000000::000007. The date part is fixed and says nothing
    // about when the activity happened; the padding makes ids sort as text in the order they were
    // made, up to 999999.
    std::snprintf(id, sizeof id, "20250101000000000::%06lld", next_id_++);
    activity["id"] = id;
  }
  const std::string id = broker_client::text(activity, "id");
  activities_.push_back(std::move(activity));
  return id;
}

// Records one complete fill as two linked entries: a filled order, and a FILL activity whose
// order_id names it. The order has to be added first, because its id is needed for the activity.
// The id returned is the activity's, not the order's.
std::string FakeAlpaca::add_fill(const std::string& symbol, const std::string& side, double qty,
                                 double price, const std::string& time,
                                 const std::string& intent) {
  json order = {{"client_order_id", "client-" + symbol + "-" + time},
                {"created_at", time},
                {"submitted_at", time},
                {"filled_at", time},
                {"symbol", symbol},
                {"asset_class", is_option(symbol) ? "us_option" : "us_equity"},
                {"qty", amount(qty)},
                {"filled_qty", amount(qty)},
                {"filled_avg_price", amount(price)},
                {"order_class", "simple"},
                {"type", "limit"},
                {"side", side},
                {"status", "filled"},
                {"legs", nullptr}};
  // Without an intent the key is left out altogether, so a client can be tested against orders
  // that lack it.
  if (!intent.empty()) order["position_intent"] = intent;
  const std::string order_id = add_order(std::move(order));
  return add_activity({{"activity_type", "FILL"},
                       {"transaction_time", time},
                       {"type", "fill"},
                       {"price", amount(price)},
                       {"qty", amount(qty)},
                       {"side", side},
                       {"symbol", symbol},
                       {"leaves_qty", "0"},
                       {"cum_qty", amount(qty)},
                       {"order_id", order_id},
                       {"order_status", "filled"}});
}

// Shared by the option events: an activity with a bare date and no cash. As it has no
// transaction_time, filtering treats it as happening at midnight UTC of that date.
std::string FakeAlpaca::lifecycle(const std::string& type, const std::string& symbol, double qty,
                                  const std::string& date, const std::string& description) {
  return add_activity({{"activity_type", type},
                       {"date", date},
                       {"net_amount", "0"},
                       {"description", description},
                       {"symbol", symbol},
                       {"qty", amount(qty)},
                       {"status", "executed"}});
}

std::string FakeAlpaca::add_assignment(const std::string& symbol, double qty,
                                       const std::string& date) {
  return lifecycle("OPASN", symbol, qty, date, "Option Assignment");
}

std::string FakeAlpaca::add_expiration(const std::string& symbol, double qty,
                                       const std::string& date) {
  return lifecycle("OPEXP", symbol, qty, date, "Option Expiry");
}

std::string FakeAlpaca::add_exercise(const std::string& symbol, double qty,
                                     const std::string& date) {
  return lifecycle("OPXRC", symbol, qty, date, "Option Exercise");
}

// Writes an exercise as two activities: the contracts leaving, then the shares moving at the
// strike. For 1 contract, 100 shares and strike 150, the first has qty -1 and the second qty 100
// with net_amount -15000. Negative shares, as for an exercised put, turn the cash positive. The id
// returned belongs to the contract entry.
std::string FakeAlpaca::add_paired_exercise(const std::string& symbol, double contracts,
                                            double shares, double strike,
                                            const std::string& date) {
  const std::string id = lifecycle("OPEXC", symbol, -std::fabs(contracts), date, "Option Exercise");
  // Cutting the 15 characters of date, right and strike leaves the root: AAPL250620C00150000
  // becomes AAPL. A shorter symbol is used as it is.
  const std::string underlying = symbol.size() > 15 ? symbol.substr(0, symbol.size() - 15) : symbol;
  add_activity({{"activity_type", "OPTRD"},
                {"date", date},
                {"net_amount", amount(-shares * strike)},
                {"description", "Option Trade"},
                {"symbol", underlying},
                {"qty", amount(shares)},
                {"per_share_amount", amount(strike)},
                {"status", "executed"}});
  return id;
}

std::string FakeAlpaca::add_deposit(double value, const std::string& date) {
  // The sign picks the type and also stays in net_amount: -500 is written as a CSW of "-500.0".
  // Zero counts as a deposit.
  return add_activity({{"activity_type", value >= 0 ? "CSD" : "CSW"},
                       {"date", date},
                       {"net_amount", amount(value)},
                       {"description", ""},
                       {"status", "executed"}});
}

FakeAnswer FakeAlpaca::orders_page(const ReceivedRequest& req) {
  std::lock_guard lock(mutex_);
  // The minimum of 1 is applied before the cast, as a negative limit would otherwise become a huge
  // unsigned number.
  const auto limit = static_cast<std::size_t>(std::max(1, query_int(req, "limit", 50)));
  const std::string after = req.query_value("after").value_or("");
  json page = json::array();
  for (const auto& order : orders_) {
    if (page.size() == limit) break;
    // The comparison is strict: an order submitted exactly at `after` is left out, whereas
    // activities_page keeps a record at that instant. Comparing text works because timestamps of
    // the same UTC layout sort by time.
    if (after.empty() || time_of(order) > after) page.push_back(order);
  }
  return FakeAnswer::json(page.dump());
}

// Serves activities in the order they were added, continuing after the one whose id is the page
// token. With five activities, page_size 2 and the second one's id as token, start is 2 and the
// page holds the third and fourth. A token that matches nothing starts from the beginning, and a
// token naming the last activity gives an empty array.
FakeAnswer FakeAlpaca::activities_page(const ReceivedRequest& req) {
  std::lock_guard lock(mutex_);
  const auto size = static_cast<std::size_t>(std::max(1, query_int(req, "page_size", 100)));
  const std::string after = req.query_value("after").value_or("");
  const auto token = req.query_value("page_token");
  std::size_t start = 0;
  if (token) {
    for (std::size_t i = 0; i < activities_.size(); ++i) {
      if (broker_client::text(activities_[i], "id") == *token) start = i + 1;
    }
  }
  json page = json::array();
  for (std::size_t i = start; i < activities_.size() && page.size() < size; ++i) {
    // Records older than `after` are skipped without counting towards the page size, so a page is
    // short only when the list runs out.
    if (after.empty() || time_of(activities_[i]) >= after) page.push_back(activities_[i]);
  }
  return FakeAnswer::json(page.dump());
}

}  // namespace tamsel::test
