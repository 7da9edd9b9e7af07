/*
 * Turns calls for quotes, expirations, option chains and price bars into paced GET requests to
 * Tradier, and unpacks the JSON that comes back. Each public fetch builds a query and hands it to
 * _request, which filters out names that are not tickers, rewrites symbols into Tradier's form,
 * waits for the limiter, sends and parses. The answer then goes through nested_list, which evens
 * out the provider's varying shapes into plain vectors. Token, base URL and pace are fixed at
 * construction, so what concurrent calls contend for is the limiter's time of the last call.
 */
#include "sidecar/Team/tradier_client.h"

#include "common/json_instances.h"
#include "sidecar/Team/program_env.h"

#include "sidecar/Team/iso_day.h"

#include "common/clock.h"
#include "sidecar/Team/keychain.h"
#include "sidecar/Team/option_symbol.h"
#include "sidecar/http/client_url.h"
#include "sidecar/http/outbound_symbol.h"

#include <date/date.h>
#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <thread>

namespace tamsel::tradier {

using nlohmann::json;

namespace {

constexpr std::string_view kSandboxRoot = "https://sandbox.tradier.com/v1";
constexpr std::string_view kProductionRoot = "https://api.tradier.com/v1";
constexpr std::string_view kTokenPage = "https://dash.tradier.com/settings/api";

// The provider sends a lone object where a list of one is expected.
std::vector<json> as_list(const json& value) {
  if (value.is_array()) return value.get<std::vector<json>>();
  // Null means no entries. Without this test it would fall through and become a list holding one
  // null.
  if (value.is_null()) return {};
  return {value};
}

// Tradier answers under its own name of a symbol; the caller looks its quote up by the name it
// asked with, so the first asked symbol of that Tradier name goes back into `symbol`.
void restore_asked_symbol(json& quote, std::vector<std::string>::const_iterator first,
                          std::vector<std::string>::const_iterator last) {
  if (!quote.is_object()) return;
  auto it = quote.find("symbol");
  if (it == quote.end() || !it->is_string()) return;
  const std::string answered = it->get<std::string>();
  for (; first != last; ++first) {
    // Asked names go through the same rewriting as the request did, so "AAPL  240119C00150000"
    // matches the answer "AAPL240119C00150000" and the padded text is put back. A quote that
    // matches nothing keeps the provider's symbol.
    if (tradier_symbol(*first) == answered) {
      // The string in place: assigning a whole json value here makes GCC 12 warn falsely.
      it->get_ref<std::string&>() = *first;
      return;
    }
  }
}

// container[member] as a list; empty when either is missing or null.
std::vector<json> nested_list(const json& body, const char* container, const char* member) {
  if (!body.is_object()) return {};
  auto outer = body.find(container);
  // Each level is tested before it is entered, so an answer such as {"quotes": null} gives an
  // empty list instead of an exception.
  if (outer == body.end() || !outer->is_object()) return {};
  auto inner = outer->find(member);
  if (inner == outer->end()) return {};
  return as_list(*inner);
}

// A missing, null or textual value reads as zero, where get<double> on a null would throw. The
// caller cannot tell such a zero from a real one.
double number_or_zero(const json& bar, const char* key) {
  auto it = bar.find(key);
  if (it == bar.end() || !it->is_number()) return 0.0;
  return it->get<double>();
}

// The shift is by -days: on 2024-03-01, one day gives 2024-02-29. A shift that fails gives an
// empty text.
std::string local_date_minus(int days) {
  return ledger::shift_iso_date(clock::today_local_iso(), -days).value_or("");
}

// Seconds are cut off, not rounded. localtime_r fills a struct of this call, where localtime would
// share one buffer among threads.
std::string local_minutes(clock::TimePoint at) {
  std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

std::string true_false(bool v) { return v ? "true" : "false"; }

// A comma-separated symbol list in Tradier's names.
std::string tradier_symbol_list(std::string_view list) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = list.find(',', start);
    // For the last item comma is npos, so the count is huge and substr cuts it at the end of the
    // text. An empty list comes back as an empty text.
    out += tradier_symbol(list.substr(start, comma - start));
    if (comma == std::string_view::npos) return out;
    out += ',';
    start = comma + 1;
  }
}

}  // namespace

// The search for a blank settles ordinary tickers without parsing them. Blanks are removed only
// when the whole text parses as an option symbol; any other text with a blank is returned
// untouched.
std::string tradier_symbol(std::string_view symbol) {
  std::string out(symbol);
  if (out.find(' ') == std::string::npos || !ledger::parse_option_symbol(symbol)) return out;
  out.erase(std::remove(out.begin(), out.end(), ' '), out.end());
  return out;
}

// The match is exact, so "Production" gives nullopt, which the constructor turns into an
// exception.
std::optional<std::string_view> base_url_for(std::string_view env) {
  if (env == "sandbox") return kSandboxRoot;
  if (env == "production") return kProductionRoot;
  return std::nullopt;
}

std::optional<int> rate_limit_for(std::string_view env) {
  if (env == "sandbox") return 60;
  if (env == "production") return 120;
  return std::nullopt;
}

// 120 calls a minute give 0.5 s between calls, 60 give 1 s. The argument must be above zero, since
// it is the divisor.
_RateLimiter::_RateLimiter(int calls_per_minute)
    : min_interval_(60.0 / static_cast<double>(calls_per_minute)) {}

void _RateLimiter::acquire() {
  std::lock_guard lock(mutex_);
  if (last_call_) {
    // With a 0.5 s interval and 0.2 s gone since the last call, 0.3 s is slept; after a longer
    // pause the difference is negative and nothing is. The steady clock keeps a change of the
    // system time from stretching or cancelling the wait.
    auto wait = min_interval_ - (Clock::now() - *last_call_);
    if (wait.count() > 0) std::this_thread::sleep_for(wait);
  }
  // The clock is read again after the sleep, so the next interval counts from when this caller was
  // let go, not from when it arrived.
  last_call_ = Clock::now();
}

TradierHttpError::TradierHttpError(int status, const std::string& path)
    : std::runtime_error(fmt::format("Tradier answered HTTP {} for {}", status, path)),
      status_(status) {}

// limiter_ reads the member env_ because the parameter has already been moved from. This relies on
// env_ being declared before limiter_ in the class. The fallback of 60 serves an unknown
// environment just until the check below throws.
TradierClient::TradierClient(std::string token, std::string env)
    : token_(std::move(token)),
      env_(std::move(env)),
      limiter_(rate_limit_for(env_).value_or(60)) {
  auto root = base_url_for(env_);
  if (!root) {
    throw std::invalid_argument("env must be 'sandbox' or 'production', got '" + env_ + "'");
  }
  base_url_ = http::BaseUrl::from_env("TRADIER_BASE_URL", *root).str();
}

TradierClient TradierClient::from_env() {
  auto env_file = program_env::env_file();
  std::string token = keychain::get_credential("TRADIER_TOKEN", env_file);
  if (token.empty()) {
    // An empty token can mean a missing entry or a refused read, so the store is asked which it
    // was before the user is told what to do.
    if (keychain::access_denied()) {
      throw std::runtime_error(
          "Tradier token could not be read from macOS Keychain — access was denied. This "
          "usually happens after a macOS update revokes Tamsel's Keychain permission. Open "
          "Keychain Access, find 'Tamsel' → 'secrets', and re-approve Tamsel under Access "
          "Control (or re-enter your Tradier token in Settings → Connections to recreate the "
          "entry).");
    }
    throw std::runtime_error(fmt::format(
        "Tradier isn't connected. Add your token in Settings → Connections (get a token at {})",
        kTokenPage));
  }
  // The value is not checked here: a name other than the two known ones makes the constructor
  // throw.
  std::string env = keychain::get_credential("TRADIER_ENV", env_file);
  if (env.empty()) env = "production";
  // The class can be neither copied nor moved, so the object is returned as a temporary, which is
  // built directly in the caller's storage.
  return TradierClient(std::move(token), std::move(env));
}

bool TradierClient::available() {
  return !keychain::get_credential("TRADIER_TOKEN", program_env::env_file()).empty();
}

json TradierClient::_request(const std::string& path, const http::QueryList& given) {
  // Only tickers travel: a single symbol that is none is refused; from a list of them it is
  // left out (it gets no quote), and a list left empty asks nothing.
  http::QueryList params;
  for (const auto& [name, value] : given) {
    // This runs before the limiter is reached, so a refused symbol uses up no request slot.
    if (name == "symbol") http::require_outbound_symbol(value);
    if (name != "symbols") {
      params.emplace_back(name, value);
      continue;
    }
    std::string sendable;
    for (std::size_t at = 0; at <= value.size();) {
      // The last item has no comma after it and ends at value.size(), which puts `at` one past the
      // size and stops the loop.
      const std::size_t comma = std::min(value.find(',', at), value.size());
      const std::string_view one = std::string_view(value).substr(at, comma - at);
      // A comma is added only after something has been kept, so leaving out the first item leaves
      // no leading comma.
      if (http::is_outbound_symbol(one)) (sendable.empty() ? sendable : sendable += ',') += one;
      at = comma + 1;
    }
    // An empty object has no containers, so nested_list finds no quotes in it and get_quotes goes
    // on to its next chunk.
    if (sendable.empty()) return json::object();
    params.emplace_back(name, std::move(sendable));
  }
  http::ClientRequest request;
  request.base_url = base_url_;
  request.path = path;
  request.query = params;
  // Renaming follows the ticker check, which therefore sees the names as the caller wrote them.
  for (auto& [name, value] : request.query) {
    if (name == "symbol") value = tradier_symbol(value);
    if (name == "symbols") value = tradier_symbol_list(value);
  }
  request.headers = {{"Authorization", "Bearer " + token_}, {"Accept", "application/json"}};
  request.timeout = REQUEST_TIMEOUT;
  request.connect_timeout = REQUEST_TIMEOUT;

  limiter_.acquire();
  // Three 429 answers cost two pauses of 1.5 s plus the limiter's waits before the final throw.
  // Each retry takes its own limiter slot, so it counts against the cap like a first call.
  for (int attempt = 1; attempt <= MAX_RETRIES; ++attempt) {
    http::ClientResponse answer = http_.send(request);
    if (answer.status == 429) {
      // No request follows the last attempt, so there is nothing to wait for then.
      if (attempt == MAX_RETRIES) break;
      std::this_thread::sleep_for(std::chrono::duration<double>(RATE_LIMIT_RETRY_WAIT));
      limiter_.acquire();
      continue;
    }
    if (!answer.ok()) throw TradierHttpError(answer.status, path);
    // With exceptions turned off, bad text comes back as a discarded value, which lets the error
    // name the path.
    json body = json::parse(answer.body, nullptr, false);
    if (body.is_discarded()) {
      throw std::runtime_error("TradierClient: answer of " + path + " is not JSON");
    }
    return body;
  }
  throw std::runtime_error("TradierClient: exhausted retries for " + path);
}

std::vector<json> TradierClient::get_quotes(const std::vector<std::string>& symbols) {
  std::vector<json> out;
  // 120 symbols go out as chunks of 50, 50 and 20. If one chunk throws, the quotes gathered before
  // it are lost with the call.
  for (std::size_t start = 0; start < symbols.size(); start += BULK_QUOTE_SIZE) {
    std::size_t end = std::min(symbols.size(), start + BULK_QUOTE_SIZE);
    std::string joined;
    for (std::size_t i = start; i < end; ++i) {
      if (i > start) joined += ',';
      joined += symbols[i];
    }
    json body = _request("/markets/quotes", {{"symbols", joined}, {"greeks", "false"}});
    for (auto& quote : nested_list(body, "quotes", "quote")) {
      restore_asked_symbol(quote, symbols.begin() + static_cast<std::ptrdiff_t>(start),
                           symbols.begin() + static_cast<std::ptrdiff_t>(end));
      out.push_back(std::move(quote));
    }
  }
  return out;
}

std::optional<json> TradierClient::get_quote(const std::string& symbol) {
  // This goes through the list parameter, so a name that is not a ticker is left out and ends as
  // nullopt here, not as a refusal.
  auto quotes = get_quotes({symbol});
  if (quotes.empty()) return std::nullopt;
  return quotes.front();
}

std::vector<std::string> TradierClient::get_expirations(const std::string& symbol,
                                                        bool include_all_roots) {
  json body = _request("/markets/options/expirations",
                       {{"symbol", symbol},
                        {"includeAllRoots", true_false(include_all_roots)},
                        {"strikes", "false"}});
  std::vector<std::string> dates;
  for (const auto& d : nested_list(body, "expirations", "date")) {
    if (d.is_string()) dates.push_back(d.get<std::string>());
  }
  // Year-first dates sort correctly as text: "2024-02-16" comes before "2024-10-18".
  std::sort(dates.begin(), dates.end());
  return dates;
}

std::vector<std::pair<int, std::string>> TradierClient::get_expirations_in_range(
    const std::string& symbol, int dte_min, int dte_max) {
  std::vector<std::pair<int, std::string>> out;
  for (const auto& expiration : get_expirations(symbol)) {
    auto days = ledger::compute_dte(expiration);
    // Besides having a day count, the text must be ten characters long, the length of YYYY-MM-DD.
    if (!days || expiration.size() != 10) continue;
    if (*days >= dte_min && *days <= dte_max) out.emplace_back(*days, expiration);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<json> TradierClient::get_option_chain(const std::string& symbol,
                                                  const std::string& expiration, bool greeks) {
  json body = _request("/markets/options/chains", {{"symbol", symbol},
                                                   {"expiration", expiration},
                                                   {"greeks", true_false(greeks)}});
  return nested_list(body, "options", "option");
}

std::vector<json> TradierClient::get_history(const std::string& symbol,
                                             const std::string& interval,
                                             const std::optional<std::string>& start,
                                             const std::optional<std::string>& end, int days) {
  std::string to = end.value_or(clock::today_local_iso());
  std::string from = start.value_or(local_date_minus(days));
  json body = _request("/markets/history",
                       {{"symbol", symbol}, {"interval", interval}, {"start", from}, {"end", to}});
  return nested_list(body, "history", "day");
}

std::vector<TimeSalesBar> TradierClient::get_timesales(const std::string& symbol,
                                                       const std::string& interval, int days) {
  // One clock reading serves both ends. The window counts spans of 24 hours, not calendar days, so
  // across a daylight-saving change its start and end differ by an hour on the clock.
  auto now = clock::now();
  json body = _request("/markets/timesales",
                       {{"symbol", symbol},
                        {"interval", interval},
                        {"start", local_minutes(now - std::chrono::hours(24) * days)},
                        {"end", local_minutes(now)},
                        {"session_filter", "open"}});
  std::vector<TimeSalesBar> bars;
  for (const auto& bar : nested_list(body, "series", "data")) {
    if (!bar.is_object()) continue;
    TimeSalesBar b;
    // A bar without a usable time is kept with an empty date; only entries that are not objects
    // are dropped.
    if (auto t = bar.find("time"); t != bar.end() && t->is_string()) b.date = t->get<std::string>();
    b.open = number_or_zero(bar, "open");
    b.high = number_or_zero(bar, "high");
    b.low = number_or_zero(bar, "low");
    b.close = number_or_zero(bar, "close");
    b.volume = number_or_zero(bar, "volume");
    bars.push_back(std::move(b));
  }
  return bars;
}

}  // namespace tamsel::tradier
