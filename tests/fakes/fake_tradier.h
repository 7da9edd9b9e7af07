// A Tradier stand-in for tests: a FakeServer whose quotes endpoint answers from a table of
// prices the test fills, shaped as Tradier shapes them (one symbol: a single `quote` object;
// several: a list; none known: no `quote` at all; names it does not know under
// `unmatched_symbols`), with a log of what each quotes request asked for and when it arrived.
// Options are listed under Tradier's names, OCC symbols without the root's padding: a request
// for the padded form is unmatched, as at Tradier. Other endpoints are scripted on server().
//
//   FakeTradier tradier;
//   tradier.set_quote("AAPL", 190.5, 1.25);
//   TradierConnection connected(tradier);   // env: base URL, token, production
//   ... GET /api/positions ...
//   EXPECT_EQ(tradier.quote_requests().size(), 1u);
#pragma once

#include "tests/fakes/fake_server.h"
#include "tests/fakes/temp_dir.h"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tamsel::test {

class FakeTradier {
 public:
  FakeTradier();
  FakeTradier(const FakeTradier&) = delete;
  FakeTradier& operator=(const FakeTradier&) = delete;

  // Sets or replaces the quote of a symbol (symbol, last, close, bid, ask and, when given,
  // change_percentage); an option symbol may be given padded and is listed unpadded.
  void set_quote(const std::string& symbol, double last,
                 std::optional<double> change_percentage = std::nullopt);
  // Answers every quotes request with this status from now on (0 restores the table).
  void fail_quotes(int status);

  FakeServer& server() { return server_; }
  std::string base_url() const { return server_.base_url(); }

  // The symbols of each quotes request, in arrival order.
  std::vector<std::vector<std::string>> quote_requests() const;
  // The arrival time of each quotes request.
  std::vector<std::chrono::steady_clock::time_point> quote_times() const;

 private:
  FakeServer server_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> quotes_;  // symbol -> JSON object text
  int fail_status_ = 0;
  std::vector<std::vector<std::string>> requests_;
  std::vector<std::chrono::steady_clock::time_point> times_;
};

// For its lifetime, points TRADIER_BASE_URL at the fake and sets TRADIER_TOKEN and
// TRADIER_ENV in the environment (the credential store's fallback), so both
// TradierClient::from_env() and the routes reach the fake.
class TradierConnection {
 public:
  explicit TradierConnection(const FakeTradier& fake, const char* env = "production",
                             const char* token = "fake-tradier-token");

 private:
  ScopedEnv base_;
  ScopedEnv token_;
  ScopedEnv env_;
};

}  // namespace tamsel::test
