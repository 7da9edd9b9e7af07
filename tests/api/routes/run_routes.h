// Fixtures of the run-control route tests: a fresh rate-limit window per start, the children
// this test process has not reaped, polling a run's log, and a real orvell-api child screening
// a cached universe against a fake Tradier on the fixture desk.
#pragma once

#include "common/clock.h"
#include "sidecar/api/runs/run_slot.h"
#include "tests/fakes/api_fixture.h"
#include "tests/fakes/fake_tradier.h"
#include "tests/fakes/sidecar_process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tamsel::test {

// The rate limiters live for the process: every start takes its own ten-minute window.
inline clock::TimePoint fresh_window() {
  static int n = 0;
  // In the past, one window apart, so a later test on the real clock finds them all expired.
  return clock::TimePoint(std::chrono::seconds(1'000'000'000 + 1000 * ++n));
}

// Children of this test process that have not been reaped (zombies included).
inline std::vector<pid_t> own_children() {
  std::vector<pid_t> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(e.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t ppid;
    rest >> state >> ppid;
    if (ppid == ::getpid()) out.push_back(std::stoi(e.path().filename().string()));
  }
  return out;
}

class RunRoutes : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    pin_.emplace(fresh_window());
  }
  void TearDown() override {
    api::stop_all_runs();
    api::set_run_program(std::nullopt);
    pin_.reset();
    ApiTest::TearDown();
  }

  // A stand-in child: a shell script that gets "--mode <mode> <options...>".
  void child_script(const std::string& body) {
    auto path = dir_ / "child.sh";
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0700);
    api::set_run_program(path.string());
  }

  nlohmann::json log(const std::string& route) { return get(route).json(); }

  // Polls the log until `done` holds; fails after a generous bound.
  nlohmann::json wait_log(const std::string& route,
                          const std::function<bool(const nlohmann::json&)>& done) {
    nlohmann::json l;
    for (int i = 0; i < 3000; ++i) {
      l = log(route);
      if (done(l)) return l;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "log never got there: " << l.dump();
    return l;
  }

  nlohmann::json wait_end(const std::string& route) {
    return wait_log(route, [](const nlohmann::json& l) { return !l["running"].get<bool>(); });
  }

  static bool has_line(const nlohmann::json& l, const std::string& text) {
    for (const auto& line : l["lines"]) {
      if (line.get<std::string>().find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::optional<clock::Pin> pin_;
};

// The real orvell-api as the child, on the fixture's data folder, with no TastyTrade, Finnhub
// or Secret Service to reach and Tradier pointed at the fake the derived fixture connects.
// The child's dates are today's: only the starts take a window of their own.
class ScreenChildRun : public RunRoutes {
 protected:
  void SetUp() override {
    RunRoutes::SetUp();
    pin_.reset();
    api::set_run_program(orvell_api_path());
    env_.emplace_back("ORVELL_DATA_DIR", dir_.path().c_str());
    env_.emplace_back("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    env_.emplace_back("FINNHUB_API_KEY", nullptr);
    env_.emplace_back("TASTYTRADE_REFRESH_TOKEN", nullptr);
  }
  void TearDown() override {
    api::stop_all_runs();
    connected_.reset();
    env_.clear();
    RunRoutes::TearDown();
  }

  void connect(const FakeTradier& tradier) { connected_.emplace(tradier); }

  // Today's universe cache, so the child asks no index page for its symbols.
  void cache_universe(const std::vector<std::string>& symbols) {
    std::ofstream(dir_ / "universe_cache.json")
        << nlohmann::json{{"date", clock::today_local_iso()}, {"symbols", symbols}}.dump();
  }

  // POST of a start route in a rate-limit window of its own.
  std::string start(const std::string& route,
                    const nlohmann::json& body = nlohmann::json::object()) {
    clock::Pin window(fresh_window());
    return post(route, body).body;
  }

  // The log's lines with the "[HH:MM:SS] " of progress lines cut off.
  static std::vector<std::string> texts(const nlohmann::json& l) {
    std::vector<std::string> out;
    for (const auto& line : l["lines"]) {
      std::string s = line.get<std::string>();
      out.push_back(s.size() > 11 && s[0] == '[' && s[9] == ']' ? s.substr(11) : s);
    }
    return out;
  }

  std::optional<TradierConnection> connected_;
  std::list<ScopedEnv> env_;
};

}  // namespace tamsel::test
