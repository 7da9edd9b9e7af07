// A Finnhub stand-in for tests: a FakeServer under /api/v1 whose company-profile, metric,
// earnings-history and earnings-calendar endpoints answer per symbol from tables the test
// fills, shaped as Finnhub shapes them (an unknown symbol gets `{}`, an empty metric object,
// `[]` or an empty calendar), and which refuses a wrong `token` with 401 as Finnhub does.
//
//   FakeFinnhub finnhub;
//   finnhub.set_profile("AAPL", R"({"name":"Apple Inc","finnhubIndustry":"Technology"})");
//   FinnhubConnection connected(finnhub);   // env: FINNHUB_BASE_URL, FINNHUB_API_KEY
//   ... fmp::get_profile("AAPL") ...
//   EXPECT_EQ(finnhub.symbols_asked("/stock/profile2"), std::vector<std::string>{"AAPL"});
#pragma once

#include "tests/fakes/fake_server.h"
#include "tests/fakes/temp_dir.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tamsel::test {

class FakeFinnhub {
 public:
  // The key the fake accepts.
  static constexpr const char* kKey = "fh-secret-key-123";

  FakeFinnhub();
  FakeFinnhub(const FakeFinnhub&) = delete;
  FakeFinnhub& operator=(const FakeFinnhub&) = delete;

  // Answers of one symbol, JSON texts as Finnhub would send them.
  void set_profile(const std::string& symbol, std::string json_text);   // /stock/profile2
  void set_metric(const std::string& symbol, std::string json_text);    // /stock/metric
  void set_earnings(const std::string& symbol, std::string json_text);  // /stock/earnings
  // The `earningsCalendar` list of /calendar/earnings (the fake wraps it).
  void set_calendar(const std::string& symbol, std::string rows_json);

  // From now on, requests of that symbol (every symbol when "") get this answer instead;
  // nullopt lifts it.
  void fail(const std::string& symbol, std::optional<FakeAnswer> answer);
  // Finnhub's answer once the free tier's calls are used up.
  static FakeAnswer limit_reached();

  // FINNHUB_BASE_URL for this fake.
  std::string api_root() const { return server_.base_url() + "/api/v1"; }
  FakeServer& server() { return server_; }

  // The `symbol` of each request to `path` ("/stock/profile2", ...), in arrival order.
  std::vector<std::string> symbols_asked(const std::string& path) const;
  std::vector<ReceivedRequest> requests(const std::string& path) const;

 private:
  void serve(const std::string& path, std::map<std::string, std::string> FakeFinnhub::*table,
             std::string unknown_answer);
  FakeAnswer answer(const ReceivedRequest& req,
                    const std::map<std::string, std::string>& table,
                    const std::string& unknown_answer);

  FakeServer server_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> profiles_, metrics_, earnings_, calendars_;
  std::map<std::string, FakeAnswer> failures_;
};

// For its lifetime, points FINNHUB_BASE_URL at the fake and sets FINNHUB_API_KEY (the
// credential store's environment fallback) to `key`; nullptr leaves the key unset.
class FinnhubConnection {
 public:
  explicit FinnhubConnection(const FakeFinnhub& fake, const char* key = FakeFinnhub::kKey);

 private:
  ScopedEnv base_;
  ScopedEnv key_;
};

}  // namespace tamsel::test
