// A Yahoo Finance chart-API stand-in for tests: a FakeServer answering
// GET /v8/finance/chart/<symbol> with the candles a test sets, in the API's column layout
// (timestamps plus open/high/low/close/volume arrays, null where a value is missing) and with
// the exchange's time zone in `meta`. A symbol without an answer is answered 404.
//
//   FakeYahoo yahoo;
//   yahoo.set_bars("AAPL", {{1700000000, 1, 2, 0.5, 1.5, 100}});
//   ScopedEnv base("YAHOO_CHART_BASE_URL", yahoo.base_url().c_str());
#pragma once

#include "tests/fakes/fake_server.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tamsel::test {

struct YahooBar {
  std::int64_t timestamp;  // epoch seconds
  std::optional<double> open, high, low, close, volume;
};

class FakeYahoo {
 public:
  FakeYahoo() = default;
  FakeYahoo(const FakeYahoo&) = delete;
  FakeYahoo& operator=(const FakeYahoo&) = delete;

  // Answers that symbol's chart with these bars (whatever the interval and period asked).
  void set_bars(const std::string& symbol, const std::vector<YahooBar>& bars,
                const std::string& time_zone = "America/New_York", int gmt_offset = -18000);
  // Answers that symbol's chart with this answer.
  void set_answer(const std::string& symbol, FakeAnswer answer);

  std::string base_url() const { return server_.base_url(); }
  FakeServer& server() { return server_; }
  // The chart requests of that symbol, in arrival order.
  std::vector<ReceivedRequest> requests(const std::string& symbol) const;

 private:
  FakeServer server_;
};

}  // namespace tamsel::test
