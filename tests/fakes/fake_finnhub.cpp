/*
 * Serves four GET endpoints, each backed by its own table from symbol to JSON text. A request is
 * answered under the mutex by the first rule that applies: a wrong key, a failure set for the
 * symbol, a failure set for all symbols, the table's text, and last the endpoint's empty answer.
 * Tests may therefore change tables and failures between requests, and read back what was asked
 * from the server's log.
 */
#include "tests/fakes/fake_finnhub.h"

#include "common/json_instances.h"

namespace tamsel::test {

FakeFinnhub::FakeFinnhub() {
  serve("/stock/profile2", &FakeFinnhub::profiles_, "{}");
  serve("/stock/metric", &FakeFinnhub::metrics_, R"({"metric":{},"metricType":"all","series":{}})");
  serve("/stock/earnings", &FakeFinnhub::earnings_, "[]");
  serve("/calendar/earnings", &FakeFinnhub::calendars_, R"({"earningsCalendar":[]})");
}

void FakeFinnhub::serve(const std::string& path,
                        std::map<std::string, std::string> FakeFinnhub::*table,
                        std::string unknown_answer) {
  // The handler keeps a pointer to the member and looks the table up at request time, so texts set
  // after construction are served.
  server_.on("GET", "/api/v1" + path,
             [this, table, unknown_answer](const ReceivedRequest& req) {
               std::lock_guard lock(mutex_);
               return answer(req, this->*table, unknown_answer);
             });
}

FakeAnswer FakeFinnhub::answer(const ReceivedRequest& req,
                               const std::map<std::string, std::string>& table,
                               const std::string& unknown_answer) {
  // A missing token is an empty optional and compares unequal to the key, so it is refused too.
  // Expects the caller to hold mutex_.
  if (req.query_value("token") != kKey) {
    return FakeAnswer::json(R"({"error":"Invalid API key"})", 401);
  }
  const std::string symbol = req.query_value("symbol").value_or("");
  // The symbol's own failure wins over the general one: with both "" and "AAPL" set, AAPL gets its
  // own answer and KO the general one. Failures apply to all four endpoints.
  if (auto f = failures_.find(symbol); f != failures_.end()) return f->second;
  if (auto f = failures_.find(""); f != failures_.end()) return f->second;
  auto it = table.find(symbol);
  return FakeAnswer::json(it != table.end() ? it->second : unknown_answer);
}

void FakeFinnhub::set_profile(const std::string& symbol, std::string json_text) {
  std::lock_guard lock(mutex_);
  profiles_[symbol] = std::move(json_text);
}

void FakeFinnhub::set_metric(const std::string& symbol, std::string json_text) {
  std::lock_guard lock(mutex_);
  metrics_[symbol] = std::move(json_text);
}

void FakeFinnhub::set_earnings(const std::string& symbol, std::string json_text) {
  std::lock_guard lock(mutex_);
  earnings_[symbol] = std::move(json_text);
}

void FakeFinnhub::set_calendar(const std::string& symbol, std::string rows_json) {
  std::lock_guard lock(mutex_);
  // The rows are pasted in unparsed, so they must be a complete JSON array; "[]" gives the same
  // text as an unknown symbol.
  calendars_[symbol] = R"({"earningsCalendar":)" + rows_json + "}";
}

void FakeFinnhub::fail(const std::string& symbol, std::optional<FakeAnswer> answer) {
  std::lock_guard lock(mutex_);
  if (answer) {
    failures_[symbol] = std::move(*answer);
  } else {
    // Lifts just this entry; a failure set under "" still covers the symbol.
    failures_.erase(symbol);
  }
}

FakeAnswer FakeFinnhub::limit_reached() {
  return FakeAnswer::json(
      R"({"error":"API limit reached. Please try again later. Remaining Limit: 0"})", 429);
}

std::vector<std::string> FakeFinnhub::symbols_asked(const std::string& path) const {
  std::vector<std::string> out;
  // A request without a symbol yields "", which keeps the list aligned with requests(path).
  for (const auto& req : requests(path)) out.push_back(req.query_value("symbol").value_or(""));
  return out;
}

std::vector<ReceivedRequest> FakeFinnhub::requests(const std::string& path) const {
  return server_.requests("GET", "/api/v1" + path);
}

FinnhubConnection::FinnhubConnection(const FakeFinnhub& fake, const char* key)
    : base_("FINNHUB_BASE_URL", fake.api_root().c_str()), key_("FINNHUB_API_KEY", key) {}

}  // namespace tamsel::test
