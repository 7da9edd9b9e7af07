/*
 * Reads an Alpaca account over HTTP and reshapes the answers into records with hyphenated field
 * names and TastyTrade's terms. Every call goes through request, which adds the keys, waits out
 * rate limits and parses the body. Transactions take the longest path: orders and activities are
 * fetched page by page, then each activity becomes a fill row, a lifecycle row with perhaps a
 * share row beside it, or nothing. The helpers that build rows do no I/O. Rows made straight from
 * an Alpaca record keep it under _raw_alpaca; the derived share row has none.
 */
#include "sidecar/Team/alpaca_client.h"

#include "common/json_instances.h"
#include "common/text.h"
#include "sidecar/Team/keychain.h"
#include "sidecar/Team/program_env.h"
#include "sidecar/http/client.h"
#include "sidecar/http/client_url.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <thread>

namespace tamsel::alpaca_client {

namespace {

using broker_client::number;
using broker_client::optional_number;
using broker_client::text;
using nlohmann::json;

// Applies to each attempt, so a call that is retried can take longer in total.
constexpr std::chrono::seconds kRequestTimeout{20};
constexpr std::size_t kOccTail = 15;  // YYMMDD, C or P, eight strike digits

const char* const kMissingKeys =
    "ALPACA_API_KEY_ID and ALPACA_API_SECRET are required. Add them in Settings \xE2\x86\x92 "
    "Connections \xE2\x86\x92 API Keys.";

// Throws, so no client is constructed with another value. The comparison is exact: "Live" is
// refused.
std::string checked_env(std::string env) {
  if (env != "paper" && env != "live") {
    throw std::invalid_argument("Alpaca env must be 'paper' or 'live', not '" + env + "'");
  }
  return env;
}

bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

// The character `n` places from the end (1 is the last).
char from_end(std::string_view s, std::size_t n) { return s[s.size() - n]; }

bool is_call_or_put(char c) { return c == 'C' || c == 'P'; }

// A fill's option test is stricter than a lifecycle activity's: the expiry must start with a
// digit as well.
bool is_fill_option(std::string_view symbol) {
  // In "AAPL250117C00150000" the tail is "250117C00150000": the 15th character from the end is the
  // "2" that starts the expiry and the 9th is the "C". The length test has to come first, as
  // from_end does not check its index.
  return symbol.size() > kOccTail && is_digit(from_end(symbol, kOccTail)) &&
         is_call_or_put(from_end(symbol, 9));
}

bool is_lifecycle_option(std::string_view symbol) {
  return symbol.size() > kOccTail && is_call_or_put(from_end(symbol, 9));
}

// Alpaca's option symbol without its 15-character tail; other symbols as they are.
std::string underlying_of(const std::string& symbol) {
  return symbol.size() > kOccTail ? symbol.substr(0, symbol.size() - kOccTail) : symbol;
}

// The sign is seen from the account: money coming in is a credit, money going out a debit, and
// zero has no effect.
std::string effect_of(double signed_amount) {
  if (signed_amount > 0) return "Credit";
  if (signed_amount < 0) return "Debit";
  return "None";
}

// The four charges every transaction row carries; Alpaca reports none on these activities.
void add_zero_charges(json& row) {
  for (const char* charge :
       {"commission", "clearing-fees", "regulatory-fees", "proprietary-index-option-fees"}) {
    row[charge] = 0.0;
    row[std::string(charge) + "-effect"] = "None";
  }
}

void add_time(json& row, const json& activity) {
  // The exact time is preferred and the plain date fills in for activities without one. The first
  // ten characters are the day, so "2025-01-17T14:30:00Z" gives "2025-01-17"; an empty time gives
  // an empty day.
  std::string at = text(activity, "transaction_time");
  if (at.empty()) at = text(activity, "date");
  row["executed-at"] = at;
  row["transaction-date"] = at.substr(0, 10);
}

// Both paging loops stop on a page that fails this test, so an answer that is not a list ends the
// paging instead of raising an error.
bool is_list_with_items(const json& page) { return page.is_array() && !page.empty(); }

// ---- orders ----

std::optional<std::string> action_code(const json& order) {
  static const std::map<std::string, std::string> kIntent = {
      {"buy_to_open", "BTO"}, {"buy_to_close", "BTC"},
      {"sell_to_open", "STO"}, {"sell_to_close", "STC"}};
  const auto it = kIntent.find(text::lower(text(order, "position_intent")));
  // A missing or unknown intent is not an error: fill_row then keeps the plain Buy or Sell it took
  // from the fill's side.
  if (it == kIntent.end()) return std::nullopt;
  return it->second;
}

bool is_crypto_class(const json& record) {
  return text::lower(text(record, "asset_class")) == "crypto";
}

// Alpaca writes its cryptocurrency pairs with a slash ("BTC/USD"); no share or option does.
bool is_crypto_symbol(std::string_view symbol) {
  return symbol.find('/') != std::string_view::npos;
}

// Walks an order and its nested legs, storing each under its own id so that a leg's fill can be
// looked up directly. An order with neither an action code nor the crypto mark is left out, which
// makes a failed lookup mean that nothing special is known.
void index_order(const json& order, std::map<std::string, OrderFacts>& index) {
  if (!order.is_object()) return;
  const std::string id = text(order, "id");
  OrderFacts facts{action_code(order), is_crypto_class(order)};
  if (!id.empty() && (facts.code || facts.crypto)) index[id] = facts;
  if (order.contains("legs") && order["legs"].is_array()) {
    for (const auto& leg : order["legs"]) index_order(leg, index);
  }
}

// ---- fills ----

// Cryptocurrency takes TastyTrade's instrument type, which the sync leaves out.
const char* instrument_type(bool option, bool crypto) {
  // Tested first, so a record marked as crypto is never reported as an option or a share.
  if (crypto) return "Cryptocurrency";
  return option ? "Equity Option" : "Equity";
}

// Plain Buy and Sell carry no word on opening or closing, so a buy is taken as opening and a sale
// as closing. Only the code of an option's order can say otherwise.
std::string sub_type_of(const std::string& action) {
  if (action == "BTO" || action == "Buy") return "Buy to Open";
  if (action == "STO") return "Sell to Open";
  if (action == "BTC") return "Buy to Close";
  return "Sell to Close";  // STC and Sell
}

// Turns one fill into a trade row, or nullopt when it names no symbol. The order index adds what
// the fill itself doesn't tell: whether an option trade opens or closes, and whether the asset is
// crypto.
std::optional<json> fill_row(const json& activity,
                             const std::map<std::string, OrderFacts>& orders) {
  const std::string symbol = text(activity, "symbol");
  if (symbol.empty()) return std::nullopt;
  const bool option = is_fill_option(symbol);
  const double quantity = std::abs(number(activity, "qty"));
  const double price = number(activity, "price");
  std::string side = text::lower(text(activity, "side"));
  // A missing side counts as a buy; any other word than "buy" counts as a sale.
  if (side.empty()) side = "buy";
  const bool buy = side == "buy";
  std::string order_id = text(activity, "order_id");
  // Without an order id the activity's own id stands in, so the row still has something to be
  // grouped by.
  if (order_id.empty()) order_id = text(activity, "id");

  std::string action = buy ? "Buy" : "Sell";
  const auto order = orders.find(order_id);
  // The order's code is used for options only. Share and crypto fills stay at Buy or Sell even
  // when their order states an intent.
  if (option && order != orders.end() && order->second.code) action = *order->second.code;
  const bool crypto =
      is_crypto_symbol(symbol) || (order != orders.end() && order->second.crypto);
  const double multiplier = option ? 100.0 : 1.0;
  // Buying 2 option contracts at 1.50 gives 2 * 1.50 * 100 = 300, a signed amount of -300 and so a
  // "Debit"; the row itself holds 300 without a sign.
  const double value = quantity * price * multiplier;
  const double signed_amount = buy ? -value : value;
  // A net amount reported by Alpaca wins over the computed one, but only for the net fields; value
  // and value-effect stay with quantity times price.
  const double net = optional_number(activity, "net_amount").value_or(signed_amount);

  json row = {{"id", text(activity, "id")},
              {"order-id", order_id},
              {"transaction-type", "Trade"},
              {"transaction-sub-type", sub_type_of(action)},
              {"action", action},
              {"symbol", option ? alpaca_to_occ_option(symbol) : symbol},
              {"underlying-symbol", option ? underlying_of(symbol) : symbol},
              {"instrument-type", instrument_type(option, crypto)},
              {"quantity", quantity},
              {"price", price},
              {"multiplier", multiplier},
              {"value", value},
              {"value-effect", effect_of(signed_amount)},
              {"net-value", std::abs(net)},
              {"net-value-effect", effect_of(net)}};
  add_zero_charges(row);
  add_time(row, activity);
  row["_raw_alpaca"] = activity;
  return row;
}

// ---- lifecycle ----

std::optional<std::string> lifecycle_sub_type(const std::string& activity_type) {
  if (activity_type == "OPASN") return "Assignment";
  if (activity_type == "OPEXP") return "Expiration";
  // OPEXC is the code Alpaca documents; OPXRC and OPEXR are seen in activity feeds too.
  if (activity_type == "OPEXC" || activity_type == "OPXRC" || activity_type == "OPEXR") {
    return "Exercise";
  }
  return std::nullopt;
}

// Whether an assigned option was held short: what the activity tells (a negative quantity,
// or a side of "short" or "long"), else short, as only a short option is assigned.
bool assigned_short(const json& activity) {
  if (number(activity, "qty") < 0) return true;
  const std::string side = text::lower(text(activity, "side"));
  return side != "long";
}

// The shares that came in (+1) or went out (-1) by an option trade activity (OPTRD), the share
// side of an exercise: its quantity's sign, else its cash (paid out: shares came in); 0 when
// it tells neither.
int share_flow(const json& option_trade) {
  if (double qty = number(option_trade, "qty"); qty != 0) return qty > 0 ? 1 : -1;
  if (double cash = number(option_trade, "net_amount"); cash != 0) return cash < 0 ? 1 : -1;
  return 0;
}

// The day of an activity, which pairs an exercise with its share trade.
std::string activity_day(const json& activity) {
  // The order of the two fields is the reverse of add_time's. Both halves of a pair must get their
  // day from here, or an exercise would miss its share trade.
  std::string at = text(activity, "date");
  if (at.empty()) at = text(activity, "transaction_time");
  return at.substr(0, 10);
}

// The share flow of each (symbol, day) that has exactly one option trade activity with one;
// a day with two of them pairs with neither.
using ShareFlows = std::map<std::pair<std::string, std::string>, int>;

ShareFlows option_trade_flows(const json& activities) {
  ShareFlows flows;
  std::map<std::pair<std::string, std::string>, int> seen;
  for (const auto& a : activities) {
    if (!a.is_object() || text::upper(text(a, "activity_type")) != "OPTRD") continue;
    std::pair<std::string, std::string> key{text(a, "symbol"), activity_day(a)};
    // The count goes up even when a trade tells no direction, so a second trade on that day still
    // rules out the pair. With three trades the first sets the flow, the second erases it and the
    // third finds nothing to erase.
    if (++seen[key] == 1) {
      if (int flow = share_flow(a)) flows[key] = flow;
    } else {
      flows.erase(key);
    }
  }
  return flows;
}

// Whether the shares of an assignment or exercise come in. An assigned short put or an
// exercised call brings them in, an assigned short call or an exercised put sends them out.
// An exercise is the holder's, whatever the sign of its quantity (Alpaca writes the change of
// the option position, -2 for 2 long calls exercised); its paired share trade, when there is
// one, tells what moved.
bool shares_come_in(const json& activity, const std::string& sub_type, bool put,
                    const std::string& underlying, const ShareFlows& flows) {
  // The two flags agree for a short put (true, true), which brings shares in, and differ for a
  // short call (true, false), which sends them out.
  if (sub_type != "Exercise") return assigned_short(activity) == put;
  // The lookup is by the underlying's symbol, since the paired activity is recorded under the
  // symbol of the shares.
  auto paired = flows.find({underlying, activity_day(activity)});
  if (paired != flows.end()) return paired->second > 0;
  // Without a usable pair the contract decides: exercising a call buys shares, exercising a put
  // sells them.
  return !put;
}

// Needs at least eight characters, or the subtraction wraps around; share_row is called only for
// symbols of 21 or more. The digits count thousandths: "00150000" is 150000 / 1000 = 150.0.
// Anything but digits gives 0.
double strike_of(const std::string& occ) {
  const std::string digits = occ.substr(occ.size() - 8);
  if (!all_digits(digits)) return 0.0;
  return std::stod(digits) / 1000.0;
}

// The shares that move, at the strike.
json share_row(const json& activity, const json& option_row, const std::string& sub_type,
               const ShareFlows& flows) {
  // The converted symbol and the unsigned quantity are taken from the finished option row, so that
  // row has to be built first.
  const std::string occ = option_row["symbol"].get<std::string>();
  const std::string underlying = option_row["underlying-symbol"].get<std::string>();
  const bool put = from_end(occ, 9) == 'P';
  const bool receives = shares_come_in(activity, sub_type, put, underlying, flows);
  const double strike = strike_of(occ);
  // Two contracts at a strike of 150 move 200 shares worth 30000, a debit when the shares come in
  // and a credit when they go out.
  const double shares = option_row["quantity"].get<double>() * 100.0;
  const double value = strike * shares;
  const std::string effect = receives ? "Debit" : "Credit";
  // The suffix keeps this row's id apart from that of the option row, which comes from the same
  // activity.
  const std::string id = text(activity, "id") + "-eq";
  json row = {{"id", id},
              {"order-id", id},
              {"transaction-type", "Receive Deliver"},
              {"transaction-sub-type", receives ? "Buy to Open" : "Sell to Close"},
              {"action", receives ? "Buy" : "Sell"},
              {"symbol", underlying},
              {"underlying-symbol", underlying},
              {"instrument-type", "Equity"},
              {"quantity", shares},
              {"price", strike},
              {"multiplier", 1.0},
              {"value", value},
              {"value-effect", effect},
              {"net-value", value},
              {"net-value-effect", effect}};
  add_zero_charges(row);
  add_time(row, activity);
  return row;
}

// Adds the option row and, for an assignment or exercise that moves shares, the share row right
// after it.
void add_lifecycle_rows(const json& activity, const std::string& sub_type,
                        const ShareFlows& flows, json& out) {
  const std::string symbol = text(activity, "symbol");
  const bool option = is_lifecycle_option(symbol);
  const std::string id = text(activity, "id");
  json row = {{"id", id},
              {"order-id", id},
              {"transaction-type", "Receive Deliver"},
              {"transaction-sub-type", sub_type},
              {"action", sub_type},
              {"symbol", alpaca_to_occ_option(symbol)},
              {"underlying-symbol", option ? underlying_of(symbol) : symbol},
              {"instrument-type", "Equity Option"},
              {"quantity", std::abs(number(activity, "qty"))},
              {"price", number(activity, "price")},
              {"multiplier", 100.0},
              {"value", 0.0},
              {"value-effect", "None"},
              {"net-value", 0.0},
              {"net-value-effect", "None"}};
  add_zero_charges(row);
  add_time(row, activity);
  row["_raw_alpaca"] = activity;
  // A converted symbol has at least 21 characters, six for the root and 15 for the tail. A
  // short-rooted symbol whose tail doesn't parse comes back unpadded and falls below that, so no
  // share row is made from a strike that can't be read. An expiration moves no shares at all.
  const bool moves_shares = sub_type != "Expiration" && option &&
                            row["symbol"].get<std::string>().size() >= 21;
  out.push_back(row);
  if (moves_shares) out.push_back(share_row(activity, row, sub_type, flows));
}

// ---- positions ----

json position_row(const json& p) {
  const std::string symbol = text(p, "symbol");
  // Here the asset class decides what is an option, unlike for activities, where the shape of the
  // symbol does.
  const bool option = text::lower(text(p, "asset_class")) == "us_option";
  const bool crypto = is_crypto_class(p) || is_crypto_symbol(symbol);
  double quantity = number(p, "qty");
  // Covers a quantity that is missing as well as one that is zero, since both read as 0 here.
  if (quantity == 0) quantity = number(p, "qty_available");
  std::string side = text::lower(text(p, "side"));
  double price = number(p, "current_price");
  if (price == 0) price = number(p, "market_value");
  json row = {{"symbol", option ? alpaca_to_occ_option(symbol) : symbol},
              {"quantity", std::abs(quantity)},
              {"quantity-direction", side == "short" ? "Short" : "Long"},
              {"average-open-price", number(p, "avg_entry_price")},
              {"mark", price},
              {"mark-price", price},
              {"close-price", price},
              {"instrument-type", instrument_type(option, crypto)},
              {"underlying-symbol", option ? underlying_of(symbol) : symbol},
              {"delta", nullptr},
              {"gamma", nullptr},
              {"theta", nullptr},
              {"vega", nullptr},
              {"underlying-price", nullptr}};
  row["_raw_alpaca"] = p;
  return row;
}

std::string capitalised(std::string word) {
  if (!word.empty()) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
  return word;
}

}  // namespace

// Pads the root to six characters, as OCC symbols have it: "AAPL250117C00150000" becomes "AAPL
// 250117C00150000". A symbol already padded comes back unchanged, so converting twice does no
// harm.
std::string alpaca_to_occ_option(std::string_view symbol) {
  if (symbol.size() <= kOccTail) return std::string(symbol);
  const std::string_view root = symbol.substr(0, symbol.size() - kOccTail);
  const std::string_view tail = symbol.substr(symbol.size() - kOccTail);
  // The whole tail is checked here, while the option tests above look at one or two characters. A
  // symbol can therefore count as an option and still come back as it was.
  if (!all_digits(tail.substr(0, 6)) || !is_call_or_put(tail[6]) || !all_digits(tail.substr(7))) {
    return std::string(symbol);
  }
  std::string padded(root);
  // The length test matters because resize would cut a root longer than six characters.
  if (padded.size() < 6) padded.resize(6, ' ');
  return padded + std::string(tail);
}

AlpacaClient::AlpacaClient(std::string api_key_id, std::string api_secret, std::string env)
    : api_key_id_(std::move(api_key_id)),
      api_secret_(std::move(api_secret)),
      env_(checked_env(std::move(env))),
      base_url_(http::BaseUrl::from_env("ALPACA_BASE_URL", env_ == "live" ? LIVE_URL : PAPER_URL)
                    .str()),
      sleep_([](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }),
      http_(std::make_unique<http::HttpClient>()) {}

// Deleting the client held by http_ needs the complete HttpClient type, which is included here.
AlpacaClient::~AlpacaClient() = default;

std::unique_ptr<AlpacaClient> AlpacaClient::from_env(
    const std::optional<std::filesystem::path>& env_file) {
  // A file given by the caller replaces the program's own .env file for all three lookups.
  const auto file = env_file ? env_file : program_env::env_file();
  std::string key_id = keychain::get_credential("ALPACA_API_KEY_ID", file);
  std::string secret = keychain::get_credential("ALPACA_API_SECRET", file);
  std::string env = keychain::get_credential("ALPACA_ENV", file);
  // Both keys are required, but an empty ALPACA_ENV means paper, so the live account has to be
  // asked for by name. Any other value is left to the constructor, which throws
  // std::invalid_argument.
  if (key_id.empty() || secret.empty()) throw AlpacaError(kMissingKeys);
  return std::make_unique<AlpacaClient>(std::move(key_id), std::move(secret),
                                        env.empty() ? "paper" : std::move(env));
}

// Sends one request and returns the parsed body. Only status 429 is tried again, up to MAX_RETRIES
// attempts; any other status outside success throws at once with its number. The error texts name
// the method and path but not the query, the keys or the body.
broker_client::Record AlpacaClient::request(const std::string& method, const std::string& path,
                                            const Query& query) {
  const std::string what = method + " " + path;
  for (int attempt = 1; attempt <= MAX_RETRIES; ++attempt) {
    http::ClientRequest req;
    req.method = method;
    req.base_url = base_url_;
    req.path = path;
    req.query = query;
    req.headers = {{"User-Agent", USER_AGENT},
                   {"Accept", "application/json"},
                   {"APCA-API-KEY-ID", api_key_id_},
                   {"APCA-API-SECRET-KEY", api_secret_}};
    req.timeout = kRequestTimeout;
    const http::ClientResponse res = http_->send(req);
    if (res.status == 429) {
      // No wait follows the last attempt, as nothing would be sent after it.
      if (attempt < MAX_RETRIES) sleep_(RATE_LIMIT_RETRY_WAIT);
      continue;
    }
    if (!res.ok()) {
      throw AlpacaError("Alpaca API error " + std::to_string(res.status) + " on " + what,
                        res.status);
    }
    // An empty body is not valid JSON and would fail the parse below. The empty object given
    // instead is not a list, so callers that expect one treat it as having no items.
    if (res.status == 204 || res.body.empty()) return json::object();
    json parsed = json::parse(res.body, nullptr, false);
    // The parser's own message would quote the body.
    if (parsed.is_discarded()) throw AlpacaError("Alpaca answered malformed JSON on " + what);
    return parsed;
  }
  throw AlpacaError("_request exhausted 3 attempts: " + what);
}

broker_client::RecordList AlpacaClient::get_accounts() {
  const json account = request("GET", "/v2/account", {});
  json out = json::array();
  const std::string number = text(account, "account_number");
  // An account without a number can't be registered or matched, so the list stays empty.
  if (!account.is_object() || number.empty()) return out;
  const bool margin = account.contains("account_blocked") &&
                      account["account_blocked"].is_boolean() &&
                      !account["account_blocked"].get<bool>();
  out.push_back({{"account-number", number},
                 {"account",
                  {{"account-number", number},
                   {"nickname", "Alpaca " + capitalised(env_)},
                   {"account-type-name", margin ? "Margin" : "Cash"}}}});
  return out;
}

// The account argument is ignored, here and in the positions and transactions calls, because the
// API keys already select the account.
broker_client::Record AlpacaClient::get_balances(const std::string&) {
  const json a = request("GET", "/v2/account", {});
  if (!a.is_object()) return json::object();
  double net_liq = number(a, "portfolio_value");
  if (net_liq == 0) net_liq = number(a, "equity");
  json out = {
      {"net-liquidating-value", net_liq},
      {"cash-balance", number(a, "cash")},
      {"buying-power", number(a, "buying_power")},
      {"equity-buying-power", number(a, "regt_buying_power")},
      {"derivative-buying-power", number(a, "buying_power")},
      {"maintenance-excess", std::max(0.0, number(a, "equity") - number(a, "maintenance_margin"))},
      {"pending-cash", 0.0},
      {"day-trading-buying-power", number(a, "daytrading_buying_power")}};
  out["_raw_alpaca"] = a;
  return out;
}

broker_client::RecordList AlpacaClient::get_positions(const std::string&) {
  const json positions = request("GET", "/v2/positions", {});
  json out = json::array();
  if (!positions.is_array()) return out;
  for (const auto& p : positions) {
    if (p.is_object()) out.push_back(position_row(p));
  }
  return out;
}

// Collects the facts fill_row needs, by order id. Orders are asked for oldest first, so the last
// one on a page marks where the next page starts, and nested legs arrive inside their parent,
// where index_order finds them.
std::map<std::string, OrderFacts> AlpacaClient::order_index(
    const std::optional<std::string>& after) {
  std::map<std::string, OrderFacts> index;
  std::optional<std::string> cursor = after;
  while (true) {
    Query query = {{"status", "all"},
                   {"direction", "asc"},
                   {"limit", std::to_string(ORDER_PAGE_SIZE)},
                   {"nested", "true"}};
    if (cursor) query.emplace_back("after", *cursor);
    const json page = request("GET", "/v2/orders", query);
    if (!is_list_with_items(page)) break;
    for (const auto& order : page) index_order(order, index);
    if (page.size() < static_cast<std::size_t>(ORDER_PAGE_SIZE)) break;
    std::string next = text(page.back(), "submitted_at");
    if (next.empty()) next = text(page.back(), "created_at");
    // Without a time there is nothing to continue from, and an unchanged cursor would fetch the
    // same page forever.
    if (next.empty() || next == cursor) break;
    cursor = next;
  }
  return index;
}

// Pages by the id of the last activity, while the start time is sent again with each page.
// Activities are gathered unchanged, and the caller skips those that are not objects.
broker_client::RecordList AlpacaClient::activities(const std::optional<std::string>& after) {
  json out = json::array();
  std::optional<std::string> token;
  while (true) {
    Query query = {{"page_size", std::to_string(ACTIVITY_PAGE_SIZE)}, {"direction", "asc"}};
    if (after) query.emplace_back("after", *after);
    if (token) query.emplace_back("page_token", *token);
    const json page = request("GET", "/v2/account/activities", query);
    if (!is_list_with_items(page)) break;
    for (const auto& activity : page) out.push_back(activity);
    if (page.size() < static_cast<std::size_t>(ACTIVITY_PAGE_SIZE)) break;
    const std::string last = text(page.back(), "id");
    // A full page that ends on the same id as the one before would repeat without end, so the loop
    // stops there.
    if (last.empty() || last == token) break;
    token = last;
  }
  return out;
}

broker_client::RecordList AlpacaClient::get_transactions(
    const std::string&, const std::optional<std::string>& start_date) {
  std::optional<std::string> after;
  // Expects a plain date: "2025-01-17" becomes midnight UTC of that day. Without a start date both
  // listings go back as far as Alpaca answers.
  if (start_date) after = *start_date + "T00:00:00Z";
  const auto orders = order_index(after);
  const json listed = activities(after);
  // Needs the complete list, since an exercise and its share trade may stand in either order or on
  // different pages.
  const ShareFlows flows = option_trade_flows(listed);
  json out = json::array();
  for (const auto& activity : listed) {
    if (!activity.is_object()) continue;
    const std::string type = text::upper(text(activity, "activity_type"));
    if (type == "FILL" || type == "PARTIAL_FILL") {
      if (auto row = fill_row(activity, orders)) out.push_back(std::move(*row));
    } else if (auto sub_type = lifecycle_sub_type(type)) {
      add_lifecycle_rows(activity, *sub_type, flows, out);
    }
  }
  return out;
}

}  // namespace tamsel::alpaca_client
