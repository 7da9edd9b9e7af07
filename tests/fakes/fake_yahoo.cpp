/*
 * Turns a test's bars into a chart reply and registers it on the fake server under the symbol's
 * path. Setting bars ends in the same call as setting a raw answer, and the request log is read
 * back by that same path, so a symbol must be spelled alike throughout.
 */
#include "tests/fakes/fake_yahoo.h"

#include "common/json_instances.h"

namespace tamsel::test {

namespace {

// The member pointer picks the field, so one loop serves all five columns. A missing value becomes
// null rather than being skipped, which keeps index i of each column on timestamp i: opens of 1
// and nothing give [1.0, null].
nlohmann::json column(const std::vector<YahooBar>& bars,
                      std::optional<double> YahooBar::*member) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& bar : bars) {
    const auto& value = bar.*member;
    out.push_back(value ? nlohmann::json(*value) : nlohmann::json());
  }
  return out;
}

}  // namespace

void FakeYahoo::set_bars(const std::string& symbol, const std::vector<YahooBar>& bars,
                         const std::string& time_zone, int gmt_offset) {
  nlohmann::json stamps = nlohmann::json::array();
  for (const auto& bar : bars) stamps.push_back(bar.timestamp);
  nlohmann::json quote = {{"open", column(bars, &YahooBar::open)},
                          {"high", column(bars, &YahooBar::high)},
                          {"low", column(bars, &YahooBar::low)},
                          {"close", column(bars, &YahooBar::close)},
                          {"volume", column(bars, &YahooBar::volume)}};
  nlohmann::json result = {
      {"meta",
       {{"currency", "USD"},
        {"symbol", symbol},
        {"exchangeTimezoneName", time_zone},
        {"gmtoffset", gmt_offset}}},
      {"timestamp", stamps},
      {"indicators", {{"quote", nlohmann::json::array({quote})}}}};
  nlohmann::json body = {{"chart", {{"result", nlohmann::json::array({result})}, {"error", nullptr}}}};
  // The body is serialized now, so later changes to the caller's bars do not reach the reply.
  set_answer(symbol, FakeAnswer::json(body.dump()));
}

void FakeYahoo::set_answer(const std::string& symbol, FakeAnswer answer) {
  server_.on("GET", "/v8/finance/chart/" + symbol, std::move(answer));
}

std::vector<ReceivedRequest> FakeYahoo::requests(const std::string& symbol) const {
  return server_.requests("GET", "/v8/finance/chart/" + symbol);
}

}  // namespace tamsel::test
