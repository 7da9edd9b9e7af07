#include "tests/fakes/fake_tastytrade.h"

#include "common/pyfmt.h"
#include "sidecar/Team/keychain.h"
#include "sidecar/Team/option_symbol.h"
#include "sidecar/Team/tasty_client.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tamsel::test {

namespace {

using nlohmann::json;

// TastyTrade writes amounts as text.
std::string amount(double value) { return pyfmt::float_repr(value); }

// The four charges of a transaction, each paid (a debit) when above 0.
void add_charges(nlohmann::json& row, double commission, double clearing) {
  const std::pair<const char*, double> charges[] = {{"commission", commission},
                                                    {"clearing-fees", clearing},
                                                    {"regulatory-fees", 0},
                                                    {"proprietary-index-option-fees", 0}};
  for (const auto& [name, value] : charges) {
    row[name] = value > 0 ? amount(value) : "0.0";
    row[std::string(name) + "-effect"] = value > 0 ? "Debit" : "None";
  }
}

int query_int(const ReceivedRequest& req, const char* name, int fallback) {
  const auto value = req.query_value(name);
  return value && !value->empty() ? std::atoi(value->c_str()) : fallback;
}

FakeAnswer stale_token() {
  return FakeAnswer::unauthorized(
      R"({"error":{"code":"token_invalid","message":"This token is invalid or has expired"}})");
}

}  // namespace

std::string tasty_items(const json& items) { return json{{"data", {{"items", items}}}}.dump(); }
std::string tasty_data(const json& data) { return json{{"data", data}}.dump(); }

FakeTastyTrade::FakeTastyTrade() : base_url_env_("TASTYTRADE_BASE_URL", nullptr) {
  setenv("TASTYTRADE_BASE_URL", server_.base_url().c_str(), 1);
  route("POST", tasty_client::TOKEN_ENDPOINT,
        [this](const ReceivedRequest& req) { return token_answer(req); }, false);
  route("GET", "/customers/me/accounts", [this](const ReceivedRequest&) {
    std::lock_guard lock(mutex_);
    json items = json::array();
    for (const auto& number : account_order_) items.push_back(accounts_.at(number).record);
    return FakeAnswer::json(tasty_items(items));
  });
  route("GET", "/instruments/equities",
        [this](const ReceivedRequest& req) { return equities_answer(req); });
  route("GET", "/api-quote-tokens", [this](const ReceivedRequest&) {
    std::lock_guard lock(mutex_);
    return FakeAnswer::json(tasty_data(quote_token_));
  });
  set_quote_token("wss://127.0.0.1/dxlink", "fake-quote-token");
}

FakeTastyTrade::~FakeTastyTrade() = default;

std::unique_ptr<tasty_client::TastyTradeClient> FakeTastyTrade::client(
    const std::string& env) const {
  auto c = std::make_unique<tasty_client::TastyTradeClient>(kClientId, kClientSecret,
                                                            kRefreshToken, env);
  c->set_sleep([](std::chrono::milliseconds) {});
  return c;
}

void FakeTastyTrade::store_credentials(const std::string& env) const {
  keychain::set_credentials({{"TASTYTRADE_CLIENT_ID", kClientId},
                             {"TASTYTRADE_CLIENT_SECRET", kClientSecret},
                             {"TASTYTRADE_REFRESH_TOKEN", kRefreshToken},
                             {"TASTYTRADE_ENV", env}});
}

// ---- routing ----

void FakeTastyTrade::route(const std::string& method, const std::string& path,
                           std::function<FakeAnswer(const ReceivedRequest&)> answer,
                           bool needs_token) {
  server_.on(method, path, [this, method, path, answer, needs_token](const ReceivedRequest& req) {
    if (auto failure = injected_.take(method, path)) return *failure;
    if (needs_token) {
      std::lock_guard lock(mutex_);
      if (current_token_.empty() || req.header("Authorization") != "Bearer " + current_token_) {
        return stale_token();
      }
    }
    return answer(req);
  });
}

void FakeTastyTrade::fail_next(const std::string& method, const std::string& path,
                              std::vector<FakeAnswer> answers) {
  injected_.push(method, path, std::move(answers));
}

// ---- tokens ----

FakeAnswer FakeTastyTrade::token_answer(const ReceivedRequest& req) {
  std::lock_guard lock(mutex_);
  if (token_refusal_) return *token_refusal_;
  std::map<std::string, std::string> form;
  for (const auto& [key, value] : req.form()) form.emplace(key, value);
  if (form["grant_type"] != "refresh_token" || form["refresh_token"] != kRefreshToken ||
      form["client_id"] != kClientId || form["client_secret"] != kClientSecret) {
    // Real servers may echo what was sent; the client must not pass that on.
    return FakeAnswer::json(json{{"error", "invalid_grant"},
                                 {"error_description",
                                  "Grant invalid: refresh token " + form["refresh_token"] +
                                      " for client " + form["client_id"]}}
                                .dump(),
                            401);
  }
  current_token_ = "access-" + std::to_string(++tokens_issued_);
  json answer = {{"access_token", current_token_},
                 {"token_type", "Bearer"},
                 {"refresh_token", "rotated-refresh-token"}};
  if (token_lifetime_) {
    const double seconds = *token_lifetime_;
    if (std::abs(seconds) < 1e15 && seconds == std::floor(seconds)) {
      answer["expires_in"] = static_cast<long long>(seconds);
    } else {
      answer["expires_in"] = seconds;
    }
  }
  return FakeAnswer::json(answer.dump());
}

void FakeTastyTrade::set_token_lifetime(std::optional<double> seconds) {
  std::lock_guard lock(mutex_);
  token_lifetime_ = seconds;
}

void FakeTastyTrade::refuse_tokens(std::optional<FakeAnswer> answer) {
  std::lock_guard lock(mutex_);
  token_refusal_ = std::move(answer);
}

void FakeTastyTrade::revoke_tokens() {
  std::lock_guard lock(mutex_);
  current_token_ = "revoked";
}

int FakeTastyTrade::tokens_issued() const {
  std::lock_guard lock(mutex_);
  return tokens_issued_;
}

// ---- accounts ----

void FakeTastyTrade::add_account(const std::string& number, const std::string& type_name,
                                 const std::string& authority, const std::string& nickname) {
  {
    std::lock_guard lock(mutex_);
    Account account;
    account.record = {{"account",
                       {{"account-number", number},
                        {"nickname", nickname.empty() ? type_name : nickname},
                        {"account-type-name", type_name},
                        {"margin-or-cash", "Margin"}}},
                      {"authority-level", authority}};
    account.balances = {{"account-number", number},
                        {"net-liquidating-value", "100000.0"},
                        {"cash-balance", "25000.0"},
                        {"buying-power", "50000.0"},
                        {"equity-buying-power", "50000.0"},
                        {"derivative-buying-power", "25000.0"},
                        {"maintenance-excess", "40000.0"},
                        {"pending-cash", "0.0"},
                        {"day-trading-buying-power", "0.0"}};
    if (!accounts_.count(number)) account_order_.push_back(number);
    accounts_[number] = std::move(account);
  }
  const std::string base = "/accounts/" + number;
  route("GET", base + "/balances", [this, number](const ReceivedRequest&) {
    std::lock_guard lock(mutex_);
    return FakeAnswer::json(tasty_data(accounts_.at(number).balances));
  });
  route("GET", base + "/positions", [this, number](const ReceivedRequest&) {
    std::lock_guard lock(mutex_);
    return FakeAnswer::json(tasty_items(accounts_.at(number).positions));
  });
  route("GET", base + "/transactions",
        [this, number](const ReceivedRequest& req) { return transactions_page(number, req); });
  route("GET", "/margin/accounts/" + number + "/requirements",
        [this, number](const ReceivedRequest&) {
          std::lock_guard lock(mutex_);
          return FakeAnswer::json(tasty_data(
              {{"account-number", number}, {"groups", accounts_.at(number).margin_groups}}));
        });
}

void FakeTastyTrade::set_balances(const std::string& number, const json& fields) {
  std::lock_guard lock(mutex_);
  accounts_.at(number).balances.update(fields);
}

void FakeTastyTrade::add_position(const std::string& number, json position) {
  std::lock_guard lock(mutex_);
  position["account-number"] = number;
  accounts_.at(number).positions.push_back(std::move(position));
}

void FakeTastyTrade::add_equity_position(const std::string& number, const std::string& symbol,
                                         double quantity, double average_open_price,
                                         double mark, const std::string& direction) {
  add_position(number, {{"symbol", symbol},
                        {"instrument-type", "Equity"},
                        {"underlying-symbol", symbol},
                        {"quantity", amount(quantity)},
                        {"quantity-direction", direction},
                        {"average-open-price", amount(average_open_price)},
                        {"close-price", amount(mark)},
                        {"mark", amount(mark)},
                        {"mark-price", amount(mark)},
                        {"multiplier", 1}});
}

void FakeTastyTrade::add_option_position(const std::string& number, const std::string& occ,
                                         double quantity, const std::string& direction,
                                         double average_open_price, double mark) {
  const auto parsed = ledger::parse_option_symbol(occ);
  add_position(number, {{"symbol", occ},
                        {"instrument-type", "Equity Option"},
                        {"underlying-symbol", parsed ? parsed->underlying_symbol : occ},
                        {"quantity", amount(quantity)},
                        {"quantity-direction", direction},
                        {"average-open-price", amount(average_open_price)},
                        {"close-price", amount(mark)},
                        {"mark", amount(mark)},
                        {"mark-price", amount(mark)},
                        {"multiplier", 100},
                        {"expires-at", parsed ? parsed->expiration_date + "T20:15:00.000+00:00"
                                              : std::string()}});
}

void FakeTastyTrade::set_margin_groups(const std::string& number, json groups) {
  std::lock_guard lock(mutex_);
  accounts_.at(number).margin_groups = std::move(groups);
}

// ---- transactions ----

std::string FakeTastyTrade::next_id() { return std::to_string(next_id_++); }

std::string FakeTastyTrade::add_transaction(const std::string& number, json transaction) {
  std::lock_guard lock(mutex_);
  if (!transaction.contains("id")) transaction["id"] = std::atoll(next_id().c_str());
  transaction["account-number"] = number;
  const std::string id = broker_client::text(transaction, "id");
  accounts_.at(number).transactions.push_back(std::move(transaction));
  return id;
}

std::string FakeTastyTrade::add_fill(const std::string& number, const std::string& symbol,
                                     const std::string& action, double quantity, double price,
                                     const std::string& executed_at,
                                     const std::string& order_id) {
  const auto option = ledger::parse_option_symbol(symbol);
  const double multiplier = option ? 100 : 1;
  const double value = quantity * price * multiplier;
  const bool credit = action.rfind("Sell", 0) == 0;
  const double commission = option ? quantity : 0;
  const double net = credit ? value - commission : value + commission;
  json row = {{"transaction-type", "Trade"},
              {"transaction-sub-type", action},
              {"action", action},
              {"symbol", symbol},
              {"instrument-type", option ? "Equity Option" : "Equity"},
              {"underlying-symbol", option ? option->underlying_symbol : symbol},
              {"quantity", amount(quantity)},
              {"price", amount(price)},
              {"value", amount(value)},
              {"value-effect", credit ? "Credit" : "Debit"},
              {"net-value", amount(std::fabs(net))},
              {"net-value-effect", net == 0 ? "None" : (credit && net > 0 ? "Credit" : "Debit")},
              {"executed-at", executed_at},
              {"transaction-date", executed_at.substr(0, 10)},
              {"description", action + " " + amount(quantity) + " " + symbol + " @ " +
                                  amount(price)}};
  add_charges(row, commission, 0);
  if (!order_id.empty()) row["order-id"] = order_id;
  return add_transaction(number, std::move(row));
}

std::string FakeTastyTrade::add_deposit(const std::string& number, double value,
                                        const std::string& executed_at) {
  const bool deposit = value >= 0;
  return add_transaction(number, {{"transaction-type", "Money Movement"},
                                  {"transaction-sub-type", deposit ? "Deposit" : "Withdrawal"},
                                  {"symbol", nullptr},
                                  {"value", amount(std::fabs(value))},
                                  {"value-effect", deposit ? "Credit" : "Debit"},
                                  {"net-value", amount(std::fabs(value))},
                                  {"net-value-effect", deposit ? "Credit" : "Debit"},
                                  {"executed-at", executed_at},
                                  {"transaction-date", executed_at.substr(0, 10)},
                                  {"description", deposit ? "ACH DEPOSIT" : "ACH WITHDRAWAL"}});
}

std::string FakeTastyTrade::add_assignment(const std::string& number, const std::string& occ,
                                           double quantity, const std::string& executed_at) {
  const auto option = ledger::parse_option_symbol(occ);
  const std::string underlying = option ? option->underlying_symbol : occ;
  const std::string id = add_transaction(
      number, {{"transaction-type", "Receive Deliver"},
               {"transaction-sub-type", "Assignment"},
               {"action", ""},
               {"symbol", occ},
               {"instrument-type", "Equity Option"},
               {"underlying-symbol", underlying},
               {"quantity", amount(quantity)},
               {"price", "0.0"},
               {"value", "0.0"},
               {"value-effect", "None"},
               {"net-value", "0.0"},
               {"net-value-effect", "None"},
               {"executed-at", executed_at},
               {"transaction-date", executed_at.substr(0, 10)},
               {"description", "Removal of option due to assignment"}});
  const bool put = option && option->option_type == 'P';
  const double strike = option ? option->strike : 0;
  const double shares = quantity * 100;
  add_transaction(number, {{"transaction-type", "Receive Deliver"},
                           {"transaction-sub-type", put ? "Buy to Open" : "Sell to Close"},
                           {"action", put ? "Buy to Open" : "Sell to Close"},
                           {"symbol", underlying},
                           {"instrument-type", "Equity"},
                           {"underlying-symbol", underlying},
                           {"quantity", amount(shares)},
                           {"price", amount(strike)},
                           {"value", amount(shares * strike)},
                           {"value-effect", put ? "Debit" : "Credit"},
                           {"net-value", amount(shares * strike)},
                           {"net-value-effect", put ? "Debit" : "Credit"},
                           {"executed-at", executed_at},
                           {"transaction-date", executed_at.substr(0, 10)},
                           {"description", std::string(put ? "Buy to Open " : "Sell to Close ") +
                                               amount(shares) + " " + underlying + " @ " +
                                               amount(strike)}});
  return id;
}

std::string FakeTastyTrade::add_expiration(const std::string& number, const std::string& occ,
                                           double quantity, const std::string& executed_at) {
  const auto option = ledger::parse_option_symbol(occ);
  return add_transaction(number,
                         {{"transaction-type", "Receive Deliver"},
                          {"transaction-sub-type", "Expiration"},
                          {"action", ""},
                          {"symbol", occ},
                          {"instrument-type", "Equity Option"},
                          {"underlying-symbol", option ? option->underlying_symbol : occ},
                          {"quantity", amount(quantity)},
                          {"price", "0.0"},
                          {"value", "0.0"},
                          {"value-effect", "None"},
                          {"net-value", "0.0"},
                          {"net-value-effect", "None"},
                          {"executed-at", executed_at},
                          {"transaction-date", executed_at.substr(0, 10)},
                          {"description", "Removal of " + occ + " due to expiration."}});
}

std::string FakeTastyTrade::add_cash_settlement(const std::string& number, const std::string& occ,
                                                double quantity, double index_level, double cash,
                                                double fee, const std::string& executed_at,
                                                bool exercise) {
  const auto option = ledger::parse_option_symbol(occ);
  const double net = cash - fee;
  auto effect = [](double v) { return v > 0 ? "Credit" : v < 0 ? "Debit" : "None"; };
  json row =
      {{"transaction-type", "Receive Deliver"},
       {"transaction-sub-type", exercise ? "Cash Settled Exercise" : "Cash Settled Assignment"},
       {"action", nullptr},
       {"symbol", occ},
       {"instrument-type", "Equity Option"},
       {"underlying-symbol", option ? option->underlying_symbol : occ},
       {"quantity", amount(quantity)},
       {"price", amount(index_level)},
       {"multiplier", 100},
       {"value", amount(std::fabs(cash))},
       {"value-effect", effect(cash)},
       {"net-value", amount(std::fabs(net))},
       {"net-value-effect", effect(net)},
       {"executed-at", executed_at},
       {"transaction-date", executed_at.substr(0, 10)},
       {"description",
        std::string(exercise ? "Cash settlement of " : "Cash settled assignment of ") + occ}};
  add_charges(row, 0, fee);
  return add_transaction(number, std::move(row));
}

FakeAnswer FakeTastyTrade::transactions_page(const std::string& number,
                                             const ReceivedRequest& req) {
  std::lock_guard lock(mutex_);
  const int per_page = std::max(1, query_int(req, "per-page", 250));
  const int page = std::max(0, query_int(req, "page-offset", 0));
  const std::string start = req.query_value("start-date").value_or("");
  json matching = json::array();
  for (const auto& t : accounts_.at(number).transactions) {
    if (start.empty() || broker_client::transaction_date(t) >= start) matching.push_back(t);
  }
  const auto total = static_cast<int>(matching.size());
  json items = json::array();
  for (int i = page * per_page; i < std::min(total, (page + 1) * per_page); ++i) {
    items.push_back(matching[static_cast<std::size_t>(i)]);
  }
  const int total_pages = (total + per_page - 1) / per_page;
  return FakeAnswer::json(json{{"data",
                                {{"items", items},
                                 {"pagination",
                                  {{"per-page", per_page},
                                   {"page-offset", page},
                                   {"item-offset", page * per_page},
                                   {"total-items", total},
                                   {"total-pages", total_pages}}}}}}
                              .dump());
}

// ---- market reads ----

void FakeTastyTrade::set_option_chain(const std::string& symbol, json chain) {
  route("GET", "/option-chains/" + symbol + "/nested", [chain](const ReceivedRequest&) {
    return FakeAnswer::json(tasty_items(json::array({chain})));
  });
}

void FakeTastyTrade::add_equity(const std::string& symbol, bool closing_only,
                                bool options_closing_only, bool illiquid) {
  std::lock_guard lock(mutex_);
  equities_[symbol] = {{"symbol", symbol},
                       {"instrument-type", "Equity"},
                       {"is-closing-only", closing_only},
                       {"is-options-closing-only", options_closing_only},
                       {"is-illiquid", illiquid},
                       {"active", true}};
}

FakeAnswer FakeTastyTrade::equities_answer(const ReceivedRequest& req) {
  std::lock_guard lock(mutex_);
  json items = json::array();
  for (const auto& symbol : req.query_values("symbol[]")) {
    if (auto it = equities_.find(symbol); it != equities_.end()) items.push_back(it->second);
  }
  return FakeAnswer::json(tasty_items(items));
}

void FakeTastyTrade::set_quote_token(const std::string& dxlink_url, const std::string& token) {
  std::lock_guard lock(mutex_);
  quote_token_ = {{"dxlink-url", dxlink_url}, {"token", token}, {"level", "api"}};
}

}  // namespace tamsel::test
