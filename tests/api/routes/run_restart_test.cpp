// A screen's last run as the page reads it after the sidecar has been restarted: the real
// orvell-api serving, running a desk brief as its child, stopped and started again on the same
// data folder.
#include "common/json_instances.h"
#include "tests/fakes/sidecar_process.h"
#include "tests/fakes/temp_dir.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

constexpr const char* kKey = "run-restart-key-0123456789abcdefghijklmnop";
// Every outside service on a closed loopback port: nothing the brief asks leaves the machine.
constexpr const char* kNowhere = "http://127.0.0.1:9";

class Desk {
 public:
  explicit Desk(const tamsel::test::TempDir& data) : data_(data) { start(); }

  void restart() {
    proc_.reset();
    start();
  }

  json get(const std::string& path) {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(20);
    auto res = c.Get(path, {{"X-API-Key", kKey}});
    if (!res) return json();
    return json::parse(res->body, nullptr, false);
  }

  json post(const std::string& path) {
    httplib::Client c("127.0.0.1", port_);
    auto res = c.Post(path, {{"X-API-Key", kKey}}, "{}", "application/json");
    if (!res) return json();
    return json::parse(res->body, nullptr, false);
  }

 private:
  void start() {
    port_ = tamsel::test::free_port();
    std::map<std::string, std::string> env = {
        {"ORVELL_DATA_DIR", data_.path().string()}, {"HOME", data_.path().string()},
        {"ORVELL_LOG_DIR", ""}, {"API_KEY", kKey},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"},
        {"http_proxy", ""}, {"https_proxy", ""}};
    for (const char* service : {"TASTYTRADE_BASE_URL", "ALPACA_BASE_URL", "ALPACA_DATA_BASE_URL",
                                "TRADIER_BASE_URL", "FINNHUB_BASE_URL", "YAHOO_CHART_BASE_URL",
                                "ANTHROPIC_BASE_URL"}) {
      env[service] = kNowhere;
    }
    proc_ = std::make_unique<tamsel::test::SidecarProcess>(
        tamsel::test::orvell_api_path(), std::vector<std::string>{"--port", std::to_string(port_)},
        env, data_.path());
    // A sanitizer build on a busy machine may take a while to serve.
    ASSERT_TRUE(proc_->wait_for_http(port_, 90s)) << proc_->stderr_text();
  }

  const tamsel::test::TempDir& data_;
  int port_ = 0;
  std::unique_ptr<tamsel::test::SidecarProcess> proc_;
};

}  // namespace

TEST(RunAcrossRestart, TheLastRunItsOutcomeAndItsLinesSurviveARestart) {
  tamsel::test::TempDir data;
  Desk desk(data);
  ASSERT_EQ(desk.post("/api/brief/run"), (json{{"status", "started"}}));
  json ended;
  for (int i = 0; i < 2400; ++i) {  // a generous bound for a loaded machine
    ended = desk.get("/api/brief/run/log");
    if (ended.is_object() && !ended["running"].get<bool>()) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(ended["running"].get<bool>()) << ended.dump();
  ASSERT_TRUE(ended["last_run"].is_object()) << ended.dump();
  ASSERT_FALSE(ended["lines"].empty()) << ended.dump();

  desk.restart();
  const json after = desk.get("/api/brief/run/log");
  EXPECT_FALSE(after["running"].get<bool>());
  EXPECT_EQ(after["last_run"], ended["last_run"]);
  EXPECT_EQ(after["last_completed"], ended["last_completed"]);
  EXPECT_EQ(after["lines"], ended["lines"]);
  // The other screens never ran on this desk and say so.
  EXPECT_TRUE(desk.get("/api/zilo/long-call/run/log")["last_run"].is_null());
}
