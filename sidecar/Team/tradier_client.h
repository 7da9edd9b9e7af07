// The read-only client of the Tradier market-data API: bulk equity quotes, option
// expirations, option chains with Greeks, daily history and intraday time-sales bars.
//
// Every call is synchronous and answers the provider's JSON objects unchanged (time-sales
// bars excepted); nothing is cached here. Each client paces its own requests with a private
// limiter, so the threads that share one client (a screen's workers) never exceed its
// per-minute cap between them; two clients do not share a limiter.
#pragma once

#include "sidecar/http/client.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamsel::tradier {

// Seconds slept after an HTTP 429 before the next attempt.
inline constexpr double RATE_LIMIT_RETRY_WAIT = 1.5;
// Attempts per request (only a 429 answer leads to another).
inline constexpr int MAX_RETRIES = 3;
// Symbols per quotes request.
inline constexpr std::size_t BULK_QUOTE_SIZE = 50;
// Time-out of one HTTP request.
inline constexpr std::chrono::seconds REQUEST_TIMEOUT{20};

// The API root of an environment ("sandbox" or "production"); both end in /v1. nullopt for
// any other name. TRADIER_BASE_URL, when set, replaces the root of either environment.
std::optional<std::string_view> base_url_for(std::string_view env);

// Calls per minute allowed to one client: production 120, sandbox 60; nullopt otherwise.
std::optional<int> rate_limit_for(std::string_view env);

// The name Tradier knows a symbol by: an OCC option symbol loses the blanks that pad its root
// ("AAPL  240119C00150000" -> "AAPL240119C00150000"), which Tradier would answer as unmatched;
// any other symbol is sent as it is.
std::string tradier_symbol(std::string_view symbol);

// Even spacing of one client's requests: each acquire() returns at least the minimum interval
// (60 s / calls per minute) after the previous one returned. The wait is taken while holding
// the lock, so concurrent callers queue and leave one interval apart; the very first call
// does not wait, and idle time earns no burst.
class _RateLimiter {
 public:
  explicit _RateLimiter(int calls_per_minute);
  _RateLimiter(const _RateLimiter&) = delete;
  _RateLimiter& operator=(const _RateLimiter&) = delete;

  void acquire();
  std::chrono::duration<double> min_interval() const noexcept { return min_interval_; }

 private:
  using Clock = std::chrono::steady_clock;

  std::mutex mutex_;
  std::chrono::duration<double> min_interval_;
  std::optional<Clock::time_point> last_call_;
};

// An answer outside 200-299 other than 429. The text names the status and the path, never
// the token or the query.
class TradierHttpError : public std::runtime_error {
 public:
  TradierHttpError(int status, const std::string& path);
  int status() const noexcept { return status_; }

 private:
  int status_;
};

// One intraday bar as get_timesales rebuilds it (a missing number reads 0.0).
struct TimeSalesBar {
  std::string date;  // the provider's `time` text, "" when missing
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  double volume = 0;
};

// Safe to share between threads: the limiter's lock is the only shared mutable state.
// Every operation throws http::TransportError when no answer arrives (not retried),
// TradierHttpError for a non-2xx answer other than 429, std::runtime_error
// "TradierClient: exhausted retries for <path>" after three 429 answers in a row, and
// std::runtime_error for a 2xx body that is not JSON. Missing or null containers in an
// answer give empty results, never an error. Symbols are sent percent-encoded, each in the
// form tradier_symbol() gives, and quotes come back under the symbol the caller asked for.
class TradierClient {
 public:
  // Throws std::invalid_argument "env must be 'sandbox' or 'production', got '<env>'" for
  // another environment, and http::BaseUrlError for a TRADIER_BASE_URL that is refused.
  explicit TradierClient(std::string token, std::string env = "sandbox");
  TradierClient(const TradierClient&) = delete;
  TradierClient& operator=(const TradierClient&) = delete;

  // A new client (so a new limiter) from the credential store: TRADIER_TOKEN, and
  // TRADIER_ENV (production when empty), each with the .env file of this program's folder as
  // the last fallback. An empty token throws std::runtime_error with the Keychain-denied text
  // when the store refused the read, else the "not connected" text.
  static TradierClient from_env();
  // True when TRADIER_TOKEN reads non-empty through the same lookup. Callers test it before
  // from_env() and fall back silently when it is false.
  static bool available();

  const std::string& env() const noexcept { return env_; }
  const std::string& base_url() const noexcept { return base_url_; }

  // One request per chunk of 50 symbols, in list order; every `quote` of every answer in
  // chunk order (a single object counts as a list of one), its `symbol` the one asked for
  // (a padded option symbol stays padded). No symbols: no request.
  std::vector<nlohmann::json> get_quotes(const std::vector<std::string>& symbols);
  // The first quote of that one symbol, or nullopt.
  std::optional<nlohmann::json> get_quote(const std::string& symbol);

  // Expiration dates (texts as sent), sorted ascending.
  std::vector<std::string> get_expirations(const std::string& symbol,
                                           bool include_all_roots = false);
  // (days to expiry from today's local date, expiration) with dte_min <= days <= dte_max,
  // sorted by days then date; expirations that are not ISO dates are skipped.
  std::vector<std::pair<int, std::string>> get_expirations_in_range(const std::string& symbol,
                                                                    int dte_min = 7,
                                                                    int dte_max = 60);

  // The options of one expiration (ISO date), with `greeks` when asked for.
  std::vector<nlohmann::json> get_option_chain(const std::string& symbol,
                                               const std::string& expiration,
                                               bool greeks = true);

  // Price history days; interval daily, weekly or monthly; `end` defaults to today's local
  // date and `start` to today minus `days` (texts YYYY-MM-DD).
  std::vector<nlohmann::json> get_history(const std::string& symbol,
                                          const std::string& interval = "daily",
                                          const std::optional<std::string>& start = std::nullopt,
                                          const std::optional<std::string>& end = std::nullopt,
                                          int days = 365);

  // Bars of the regular session from now minus `days` to now (local time); interval 1min,
  // 5min or 15min; in the provider's order.
  std::vector<TimeSalesBar> get_timesales(const std::string& symbol,
                                          const std::string& interval = "15min", int days = 1);

 private:
  // GET base_url + path with the query (its `symbol` and `symbols` in Tradier's names):
  // limiter, up to three attempts on 429 (1.5 s sleep and a fresh acquire between them), the
  // parsed JSON object of a 2xx answer.
  nlohmann::json _request(const std::string& path, const http::QueryList& params);

  std::string token_;
  std::string env_;
  std::string base_url_;
  _RateLimiter limiter_;
  http::HttpClient http_;
};

}  // namespace tamsel::tradier
