// A put-screen run (orvell-api --mode brask, both modes) over 40 symbols against a local fake
// Tradier that answers at once: the run's wall time, the floor that Tradier's pacing sets for
// the calls it made (calls x the spacing of one production client), their ratio, and the
// child's peak resident memory. One line per figure.
#include "bench/bench_util.h"
#include "common/clock.h"
#include "sidecar/Team/db.h"
#include "sidecar/Team/init_db.h"
#include "sidecar/Team/iso_day.h"
#include "sidecar/Team/tradier_client.h"

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

constexpr int kSymbols = 40;

std::string symbol_name(int i) { return fmt::format("S{:02d}", i); }

// Quotes, two expirations and a chain of twenty puts for every symbol; every call counted.
class FakeTradier {
 public:
  FakeTradier() {
    server_.Get("/markets/quotes", [this](const httplib::Request& req, httplib::Response& res) {
      ++calls_;
      json quotes = json::array();
      std::string symbols = req.get_param_value("symbols");
      for (std::size_t start = 0; start <= symbols.size();) {
        auto comma = symbols.find(',', start);
        if (comma == std::string::npos) comma = symbols.size();
        quotes.push_back({{"symbol", symbols.substr(start, comma - start)}, {"last", 40.0}});
        start = comma + 1;
      }
      res.set_content(json{{"quotes", {{"quote", quotes}}}}.dump(), "application/json");
    });
    const std::string today = tamsel::clock::today_local_iso();
    const json dates = {*tamsel::ledger::shift_iso_date(today, 30),
                        *tamsel::ledger::shift_iso_date(today, 40)};
    server_.Get("/markets/options/expirations",
                [this, dates](const httplib::Request&, httplib::Response& res) {
                  ++calls_;
                  res.set_content(json{{"expirations", {{"date", dates}}}}.dump(),
                                  "application/json");
                });
    json puts = json::array();
    for (int strike = 28; strike < 48; ++strike) {
      puts.push_back({{"option_type", "put"}, {"strike", strike}, {"bid", 0.9}, {"ask", 1.0},
                      {"open_interest", 500}, {"volume", 200},
                      {"greeks", {{"delta", -0.2}, {"smv_vol", 0.45}}}});
    }
    const std::string chain = json{{"options", {{"option", puts}}}}.dump();
    server_.Get("/markets/options/chains",
                [this, chain](const httplib::Request&, httplib::Response& res) {
                  ++calls_;
                  res.set_content(chain, "application/json");
                });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FakeTradier() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  int calls() const { return calls_.load(); }

 private:
  httplib::Server server_;
  std::atomic<int> calls_{0};
  int port_ = 0;
  std::thread thread_;
};

void make_desk(const fs::path& folder) {
  tamsel::db::set_data_dir(folder);
  auto conn = tamsel::init_db::get_connection();
  tamsel::bench::with_stdout_silenced([&] { tamsel::init_db::init_schema(conn); });
  conn.commit();
  json symbols = json::array();
  for (int i = 0; i < kSymbols; ++i) symbols.push_back(symbol_name(i));
  std::ofstream(folder / "universe_cache.json")
      << json{{"date", tamsel::clock::today_local_iso()}, {"symbols", symbols}}.dump();
}

}  // namespace

int main() {
  fs::path folder = fs::temp_directory_path() / fmt::format("bench-screen-{}", ::getpid());
  fs::create_directories(folder);
  make_desk(folder);
  FakeTradier tradier;

  std::vector<std::string> env = {
      "ORVELL_DATA_DIR=" + folder.string(),
      fmt::format("TRADIER_BASE_URL=http://127.0.0.1:{}", tradier.port()),
      "TRADIER_TOKEN=bench", "TRADIER_ENV=production",
      "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus", "HOME=" + folder.string()};
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (name.rfind("TRADIER_", 0) == 0 || name.rfind("TASTYTRADE_", 0) == 0 ||
        name == "FINNHUB_API_KEY" || name == "ORVELL_DATA_DIR" || name == "HOME" ||
        name == "DBUS_SESSION_BUS_ADDRESS") {
      continue;
    }
    env.push_back(entry);
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {TAMSEL_ORVELL_API, "--mode", "brask"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, (folder / "run.log").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const auto started = Clock::now();
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::fprintf(stderr, "could not start %s\n", argv[0]);
    return 1;
  }
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  const double wall = std::chrono::duration<double>(Clock::now() - started).count();
  const double spacing = 60.0 / *tamsel::tradier::rate_limit_for("production");
  const double floor = tradier.calls() * spacing;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "the run failed; its log is %s\n", (folder / "run.log").c_str());
    return 1;
  }
  std::printf("put screen, %d symbols, both modes: wall time %.2f s\n", kSymbols, wall);
  std::printf("put screen: Tradier pacing floor %.2f s (%d calls x %.2f s)\n", floor,
              tradier.calls(), spacing);
  std::printf("put screen: wall time / floor %.3f (goal: at most 1.05)\n", wall / floor);
  std::printf("put screen: child peak resident memory %.1f MB\n", usage.ru_maxrss / 1024.0);
  fs::remove_all(folder);
  return 0;
}
