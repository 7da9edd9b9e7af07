/*
 * Turns calls for accounts, positions, transactions and the like into authorised HTTP requests and
 * hands back the JSON inside the broker's envelope. A read goes either through request, for a
 * single answer, or through paginate, which joins the pages of a long list. Both call ensure_token
 * before each attempt, so access_token_ and expires_at_ are the state that ties calls together:
 * refresh_token writes them, and request resets the expiry to force a renewal. Failures surface as
 * TastyTradeError, except in the equity restriction lookup, which drops the failed chunk and
 * carries on.
 */
#include "sidecar/Team/tasty_client.h"

#include "common/clock.h"
#include "common/json_instances.h"
#include "common/text.h"
#include "sidecar/Team/keychain.h"
#include "sidecar/Team/program_env.h"
#include "sidecar/http/client.h"
#include "sidecar/http/client_url.h"
#include "sidecar/http/outbound_symbol.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <thread>
#include <vector>

namespace tamsel::tasty_client {

namespace {

using nlohmann::json;
using Query = std::vector<std::pair<std::string, std::string>>;

constexpr std::chrono::seconds kTokenTimeout{15};
constexpr std::chrono::seconds kRequestTimeout{20};
constexpr std::chrono::seconds kPageTimeout{30};

// The hex escapes are the UTF-8 bytes of a dash and of arrows. A hex escape swallows any hex
// digits that follow it, so keep a space after each when editing the text.
const char* const kAccessDenied =
    "TastyTrade credentials could not be read from macOS Keychain \xE2\x80\x94 access was "
    "denied. This usually happens after a macOS update revokes Tamsel's Keychain permission. "
    "Open Keychain Access, find 'Tamsel' \xE2\x86\x92 'secrets', and re-approve Tamsel under "
    "Access Control (or re-enter your TastyTrade credentials in Settings \xE2\x86\x92 "
    "Connections to recreate the entry).";
const char* const kNotConnected =
    "TastyTrade isn't connected. Add your credentials in Settings \xE2\x86\x92 Connections.";

// The match is exact, so "Production" is refused. Returning the value lets the constructor check
// it while initialising env_, before any URL is chosen.
std::string checked_env(std::string env) {
  if (env != "sandbox" && env != "production") {
    throw std::invalid_argument("TastyTrade env must be 'sandbox' or 'production', not '" + env +
                                "'");
  }
  return env;
}

std::string base_url_for(const std::string& env) {
  return http::BaseUrl::from_env("TASTYTRADE_BASE_URL",
                                 env == "production" ? PRODUCTION_URL : SANDBOX_URL)
      .str();
}

// What TastyTrade said of a refused renewal: its OAuth error code ("invalid_grant"), with its
// description when there is one ("invalid_grant: Refresh token revoked by user"), so that a
// revoked token and a wrong client id read differently. A server may echo what was sent, so a
// description holding any of `sent` (the credentials), or one that is not a short line of
// text, is left out; so is a code that is not a plain word.
std::optional<std::string> oauth_error_text(const std::string& body,
                                            const std::vector<std::string>& sent) {
  // Parsing without exceptions gives a discarded value on bad JSON; that is not an object, so an
  // HTML error page ends here as no text at all.
  const json answer = json::parse(body, nullptr, false);
  if (!answer.is_object() || !answer.contains("error") || !answer["error"].is_string()) {
    return std::nullopt;
  }
  const auto code = answer["error"].get<std::string>();
  const bool plain = !code.empty() && code.size() <= 64 &&
                     std::all_of(code.begin(), code.end(), [](char c) {
                       // The cast matters: isalnum is undefined for a negative char, which a byte
                       // above 0x7f can be.
                       return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' ||
                              c == '-' || c == '.';
                     });
  if (!plain) return std::nullopt;
  const auto found = answer.find("error_description");
  if (found == answer.end() || !found->is_string()) return code;
  const std::string description = text::strip(found->get<std::string>());
  // Length is counted in bytes. Line breaks and other control characters fail the test, while
  // UTF-8 letters pass because their bytes are 0x80 or higher.
  const bool line = !description.empty() && description.size() <= 200 &&
                    std::none_of(description.begin(), description.end(), [](char c) {
                      return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
                    });
  // An empty credential is skipped because find("") matches every string; with an empty client
  // secret no description would ever be shown.
  const bool echoes = std::any_of(sent.begin(), sent.end(), [&](const std::string& secret) {
    return !secret.empty() && description.find(secret) != std::string::npos;
  });
  return line && !echoes ? code + ": " + description : code;
}

// The parsed body; an empty body is an empty object. The parser's own message quotes the
// body, so it is not passed on.
json parse_body(const std::string& body, const std::string& what) {
  if (body.empty()) return json::object();
  json parsed = json::parse(body, nullptr, false);
  if (parsed.is_discarded()) throw TastyTradeError("TastyTrade answered malformed JSON on " + what);
  return parsed;
}

// The answer without its envelope: data, or data's items list.
json unwrap(json body) {
  // {"data":{"items":[...]}} gives the list, {"data":{...}} gives the inner object, and a body
  // without data comes back whole. The explicit move of items avoids copying the list, since a
  // part of a local variable is not moved on return by itself.
  if (!body.is_object() || !body.contains("data")) return body;
  json data = std::move(body["data"]);
  if (data.is_object() && data.contains("items")) return std::move(data["items"]);
  return data;
}

// Kept as the broker's number: a total far outside any page count must not overflow the
// stop test.
std::optional<double> total_pages(const json& body, const json& data) {
  // The pagination object may sit inside data or beside it; data is asked first, and the body is
  // still tried when data gives no number. The contains test must come before the lookup, as
  // operator[] on a const object requires the key to exist.
  for (const json* holder : {&data, &body}) {
    if (!holder->is_object() || !holder->contains("pagination")) continue;
    const json& pagination = (*holder)["pagination"];
    if (auto total = broker_client::optional_number(pagination, "total-pages")) return total;
  }
  return std::nullopt;
}

bool has_param(const Query& query, const std::string& name) {
  return std::any_of(query.begin(), query.end(), [&](const auto& p) { return p.first == name; });
}

std::string param(const Query& query, const std::string& name) {
  for (const auto& [key, value] : query) {
    if (key == name) return value;
  }
  return {};
}

std::string segment(const std::string& value) { return http::percent_encode(value); }

}  // namespace

// Members are initialised in the order the class declares them, so env_ must stay declared before
// base_url_, which reads it. The argument is env_ and not env, because the parameter has been
// moved from by then.
TastyTradeClient::TastyTradeClient(std::string client_id, std::string client_secret,
                                   std::string refresh_token, std::string env)
    : client_id_(std::move(client_id)),
      client_secret_(std::move(client_secret)),
      refresh_token_(std::move(refresh_token)),
      env_(checked_env(std::move(env))),
      base_url_(base_url_for(env_)),
      sleep_([](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }),
      http_(std::make_unique<http::HttpClient>()) {}

// Defined here because the header only forward-declares HttpClient, and unique_ptr needs the
// complete type to delete it.
TastyTradeClient::~TastyTradeClient() = default;

std::unique_ptr<TastyTradeClient> TastyTradeClient::from_env(
    const std::optional<std::filesystem::path>& env_file) {
  const auto file = env_file ? env_file : program_env::env_file();
  std::string id = keychain::get_credential("TASTYTRADE_CLIENT_ID", file);
  std::string secret = keychain::get_credential("TASTYTRADE_CLIENT_SECRET", file);
  std::string token = keychain::get_credential("TASTYTRADE_REFRESH_TOKEN", file);
  std::string env = keychain::get_credential("TASTYTRADE_ENV", file);
  // An empty client secret is let through. Denied access is asked about only after the reads, when
  // an empty value needs explaining.
  if (id.empty() || token.empty()) {
    throw TastyTradeError(keychain::access_denied() ? kAccessDenied : kNotConnected);
  }
  // An unknown environment name in the store throws std::invalid_argument from the constructor,
  // not TastyTradeError.
  return std::make_unique<TastyTradeClient>(std::move(id), std::move(secret), std::move(token),
                                            env.empty() ? "sandbox" : std::move(env));
}

void TastyTradeClient::ensure_token() {
  // With a lifetime of 900 s the token is renewed from 840 s on, so it does not run out while a
  // request is under way. A lifetime of 60 s or less means a renewal before every attempt.
  if (access_token_.empty() || clock::now() >= expires_at_ - TOKEN_EXPIRY_BUFFER_SECONDS) {
    refresh_token();
  }
}

// Makes one attempt only: a rate limit here throws like any other refusal. The stored token and
// expiry change only after the answer has been checked, so a failed renewal leaves both as they
// were.
void TastyTradeClient::refresh_token() {
  http::ClientRequest req;
  req.method = "POST";
  req.base_url = base_url_;
  req.path = TOKEN_ENDPOINT;
  req.headers = {{"User-Agent", USER_AGENT}};
  req.set_form({{"grant_type", "refresh_token"},
                {"refresh_token", refresh_token_},
                {"client_id", client_id_},
                {"client_secret", client_secret_}});
  req.timeout = kTokenTimeout;
  const http::ClientResponse res = http_->send(req);
  if (!res.ok()) {
    std::string message = "Token refresh failed (" + std::to_string(res.status) +
                          "): check .env credentials.";
    // The credentials are passed along so that a description repeating one of them is dropped. A
    // full message reads "Token refresh failed (400): check .env credentials. TastyTrade said:
    // invalid_grant: Refresh token revoked by user".
    if (auto said = oauth_error_text(res.body, {refresh_token_, client_id_, client_secret_})) {
      message += " TastyTrade said: " + *said;
    }
    throw TastyTradeError(message, res.status);
  }
  const json answer = json::parse(res.body, nullptr, false);
  // An empty token counts as none: ensure_token would take it for a missing one and renew again on
  // every attempt.
  if (!answer.is_object() || !answer.contains("access_token") ||
      !answer["access_token"].is_string() || answer["access_token"].get<std::string>().empty()) {
    throw TastyTradeError("Token refresh failed: TastyTrade's answer carried no access token",
                          res.status);
  }
  access_token_ = answer["access_token"].get<std::string>();
  // The broker's lifetime is held to [0 s, a year]: the clock cannot hold just any number of
  // seconds, and no token lives that long anyway.
  constexpr double kLongestLifetime = 365.0 * 24 * 3600;
  // A missing expires_in gives 900 s, a negative one 0 s, which makes the next call renew, and
  // 1e300 gives 31,536,000 s.
  const double lifetime = std::clamp(
      broker_client::optional_number(answer, "expires_in")
          .value_or(static_cast<double>(ACCESS_TOKEN_TTL.count())),
      0.0, kLongestLifetime);
  expires_at_ = clock::now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                   std::chrono::duration<double>(lifetime));
}

// Rate limits and the one renewal share the same three attempts. The token check and the request
// are rebuilt inside the loop, so a retry carries the new token in its header.
broker_client::Record TastyTradeClient::request(const std::string& method, const std::string& path,
                                                const Query& query) {
  const std::string what = method + " " + path;
  bool renewed_after_401 = false;
  for (int attempt = 1; attempt <= MAX_RETRIES; ++attempt) {
    ensure_token();
    http::ClientRequest req;
    req.method = method;
    req.base_url = base_url_;
    req.path = path;
    req.query = query;
    req.headers = {{"User-Agent", USER_AGENT}, {"Authorization", "Bearer " + access_token_}};
    req.timeout = kRequestTimeout;
    const http::ClientResponse res = http_->send(req);
    if (res.status == 429) {
      // No wait follows the last attempt, as nothing would come after it; the waits add up to 2.2
      // s at most.
      if (attempt < MAX_RETRIES) sleep_(RATE_LIMIT_RETRY_WAIT);
      continue;
    }
    // A token can be refused before its computed expiry, for instance when revoked. A second 401
    // comes from a freshly renewed token, so it falls through and is thrown with its status.
    if (res.status == 401 && !renewed_after_401) {
      renewed_after_401 = true;
      expires_at_ = {};  // the next attempt renews the token
      continue;
    }
    if (!res.ok()) {
      throw TastyTradeError(
          "TastyTrade API error " + std::to_string(res.status) + " on " + what, res.status);
    }
    return unwrap(parse_body(res.body, what));
  }
  throw TastyTradeError("_request exhausted 3 attempts: " + what);
}

// Returns one flat array of the items of all pages. Only a 429 is tried again here; any other
// refusal, 401 included, throws, and the pages already read are discarded.
broker_client::RecordList TastyTradeClient::paginate(const std::string& path, Query query) {
  if (!has_param(query, "per-page")) query.emplace_back("per-page", std::to_string(PAGE_SIZE));
  // The caller's own per-page wins over the default. Text that is not a number reads as 0 and is
  // raised to 1, so the short-page test below then stops on nothing but an empty page.
  const long long per_page = std::max(1LL, std::atoll(param(query, "per-page").c_str()));
  const std::string what = "GET " + path;
  json result = json::array();
  // The cap ends the loop even if the broker never signals a last page: 200 pages of 250 are
  // 50,000 records.
  for (int page = 0; page < MAX_PAGES; ++page) {
    // A fresh copy for each page keeps page-offset in the query once; the offset counts pages from
    // 0, not records.
    Query page_query = query;
    page_query.emplace_back("page-offset", std::to_string(page));
    std::optional<http::ClientResponse> answer;
    for (int attempt = 1; attempt <= MAX_RETRIES && !answer; ++attempt) {
      ensure_token();
      http::ClientRequest req;
      req.base_url = base_url_;
      req.path = path;
      req.query = page_query;
      req.headers = {{"User-Agent", USER_AGENT}, {"Authorization", "Bearer " + access_token_}};
      req.timeout = kPageTimeout;
      http::ClientResponse res = http_->send(req);
      if (res.status == 429) {
        if (attempt < MAX_RETRIES) sleep_(RATE_LIMIT_RETRY_WAIT);
        continue;
      }
      if (!res.ok()) {
        throw TastyTradeError(
            "TastyTrade API error " + std::to_string(res.status) + " on " + what, res.status);
      }
      answer = std::move(res);
    }
    // Attempts are counted per page, so each page gets three of its own. Giving up throws, so a
    // caller never takes a cut-off list for a complete one.
    if (!answer) throw TastyTradeError("_paginate exhausted 3 attempts on 429: " + what);

    const json body = parse_body(answer->body, what);
    // An answer without data, or without an items array, becomes an empty page, which ends the
    // paging instead of throwing.
    const json data = body.is_object() && body.contains("data") ? body["data"] : json::object();
    const json items =
        data.is_object() && data.contains("items") && data["items"].is_array() ? data["items"]
                                                                               : json::array();
    for (const auto& item : items) result.push_back(item);
    const auto total = total_pages(body, data);
    if (items.empty()) break;
    // Pages count from 0, so with a total of 3 the loop stops after page 2 (2 >= 3 - 1).
    if (total && page >= *total - 1.0) break;
    // With no total, 120 items on a page of 250 mark the end. A last page that is exactly full
    // costs one more request, whose empty answer stops the loop.
    if (static_cast<long long>(items.size()) < per_page) break;
  }
  return result;
}

broker_client::RecordList TastyTradeClient::get_accounts() {
  return request("GET", "/customers/me/accounts", {});
}

broker_client::Record TastyTradeClient::get_balances(const std::string& account_number) {
  return request("GET", "/accounts/" + segment(account_number) + "/balances", {});
}

broker_client::RecordList TastyTradeClient::get_positions(const std::string& account_number) {
  return request("GET", "/accounts/" + segment(account_number) + "/positions", {});
}

broker_client::RecordList TastyTradeClient::get_transactions(
    const std::string& account_number, const std::optional<std::string>& start_date) {
  Query query;
  if (start_date) query.emplace_back("start-date", *start_date);
  return paginate("/accounts/" + segment(account_number) + "/transactions", std::move(query));
}

broker_client::Record TastyTradeClient::get_margin_requirements(
    const std::string& account_number) {
  return request("GET", "/margin/accounts/" + segment(account_number) + "/requirements", {});
}

broker_client::Record TastyTradeClient::get_option_chain(const std::string& symbol) {
  return request("GET", "/option-chains/" + http::symbol_segment(symbol) + "/nested", {});
}

broker_client::Record TastyTradeClient::get_quote_streamer_token() {
  return request("GET", "/api-quote-tokens", {});
}

// A symbol absent from the result was unsendable, unknown to the broker or in a chunk that failed;
// absence does not mean unrestricted.
std::map<std::string, EquityRestriction> TastyTradeClient::get_equity_restrictions(
    const std::vector<std::string>& symbols) {
  std::map<std::string, EquityRestriction> out;
  // 450 symbols go out as 0-199, 200-399 and 400-449. A chunk of 200 is below the page size of
  // 250, so one record per symbol fits on a single page.
  for (std::size_t start = 0; start < symbols.size(); start += RESTRICTION_CHUNK) {
    const std::size_t end = std::min(symbols.size(), start + RESTRICTION_CHUNK);
    Query query;
    // A symbol no service could know is left out, not sent; it gets no entry.
    for (std::size_t i = start; i < end; ++i) {
      // The key repeats once per symbol, which is why a query is a list of pairs and not a map.
      if (http::is_outbound_symbol(symbols[i])) query.emplace_back("symbol[]", symbols[i]);
    }
    if (query.empty()) continue;  // without a symbol the listing would be of every equity
    json instruments;
    try {
      instruments = paginate("/instruments/equities", std::move(query));
    } catch (const std::exception&) {
      continue;  // a partial map is still useful to the screens
    }
    for (const auto& instrument : instruments) {
      // Entries are keyed by the symbol as the broker spells it in the answer, not as the caller
      // passed it.
      const std::string symbol = broker_client::text(instrument, "symbol");
      if (symbol.empty()) continue;
      // A flag that is absent or not a JSON boolean reads as false.
      auto flag = [&](const char* key) {
        return instrument.contains(key) && instrument[key].is_boolean() &&
               instrument[key].get<bool>();
      };
      // The values are matched to the fields of EquityRestriction by position, and all three are
      // bool, so a changed order would still compile. If a symbol comes twice, the later record
      // wins.
      out[symbol] = {flag("is-closing-only"), flag("is-options-closing-only"),
                     flag("is-illiquid")};
    }
  }
  return out;
}

}  // namespace tamsel::tasty_client
