// Screen runs against a local fake Tradier that answers at once, one child each, in the order a
// desk runs them: the put screen (orvell-api --mode brask, both modes) and the long-call screen
// (--mode zilo_lc) over 40 symbols, then the covered-call radar owned over 40 holdings of
// shares and buy-write over the 40 long-call passers. For each: the run's wall time, the floor
// that Tradier's pacing sets for the calls it made (calls x the spacing of one production
// client), their ratio, and the child's peak resident memory. One line per figure.
#include "bench/bench_util.h"
#include "common/clock.h"
#include "common/json_instances.h"
#include "sidecar/Team/db.h"
#include "sidecar/Team/init_db.h"
#include "sidecar/Team/iso_day.h"
#include "sidecar/Team/tradier_client.h"

#include <fmt/format.h>
#include <httplib.h>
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
#include <optional>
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

// Quotes at 40 for every symbol; expirations at 30 and 40 days (the put screen's and the
// radar's) and at 200, 400 and 700 days (the long-call screen's); the near chains hold twenty
// puts and twelve calls to write, the far ones ten deep in-the-money calls. Every call counted.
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
      // One symbol is answered as a single object, as Tradier does.
      json quote = quotes.size() == 1 ? quotes[0] : quotes;
      res.set_content(json{{"quotes", {{"quote", quote}}}}.dump(), "application/json");
    });
    const std::string today = tamsel::clock::today_local_iso();
    json dates = json::array();
    for (int dte : {30, 40, 200, 400, 700}) {
      dates.push_back(*tamsel::ledger::shift_iso_date(today, dte));
    }
    const std::string far_from = *tamsel::ledger::shift_iso_date(today, 100);
    server_.Get("/markets/options/expirations",
                [this, dates](const httplib::Request&, httplib::Response& res) {
                  ++calls_;
                  res.set_content(json{{"expirations", {{"date", dates}}}}.dump(),
                                  "application/json");
                });
    json near = json::array();
    for (int strike = 28; strike < 48; ++strike) {
      near.push_back({{"option_type", "put"}, {"strike", strike}, {"bid", 0.9}, {"ask", 1.0},
                      {"open_interest", 500}, {"volume", 200},
                      {"greeks", {{"delta", -0.2}, {"smv_vol", 0.45}}}});
    }
    for (int i = 0; i < 12; ++i) {
      const double bid = 1.2 - 0.1 * i;
      near.push_back({{"option_type", "call"}, {"strike", 39 + i}, {"bid", bid},
                      {"ask", bid + 0.04}, {"open_interest", 500}, {"volume", 200},
                      {"greeks", {{"delta", 0.45 - 0.03 * i}, {"mid_iv", 0.35}}}});
    }
    json far = json::array();
    for (int i = 0; i < 10; ++i) {
      const double strike = 20 + 2 * i;
      const double mid = 40 - strike + 1.0;
      far.push_back({{"option_type", "call"}, {"strike", strike}, {"bid", mid - 0.1},
                     {"ask", mid + 0.1}, {"open_interest", 600}, {"volume", 50},
                     {"greeks", {{"delta", 0.95 - 0.015 * i}, {"mid_iv", 0.30}}}});
    }
    const std::string near_chain = json{{"options", {{"option", near}}}}.dump();
    const std::string far_chain = json{{"options", {{"option", far}}}}.dump();
    server_.Get("/markets/options/chains", [this, near_chain, far_chain, far_from](
                                               const httplib::Request& req,
                                               httplib::Response& res) {
      ++calls_;
      const bool is_far = req.get_param_value("expiration") >= far_from;
      res.set_content(is_far ? far_chain : near_chain, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FakeTradier() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  // The calls counted since the last take.
  int take_calls() { return calls_.exchange(0); }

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
  conn.execute("INSERT INTO accounts (account_number, label, tracked) VALUES ('5WX01', 'Main', 1)");
  json symbols = json::array();
  for (int i = 0; i < kSymbols; ++i) {
    symbols.push_back(symbol_name(i));
    // The radar's holdings: a lot of shares of every symbol, no call written yet.
    conn.execute(
        "INSERT INTO positions (account_number, symbol, underlying_symbol, instrument_type, "
        "quantity, direction, open_price, status) VALUES ('5WX01', ?, ?, 'Equity', 100, 'Long', "
        "38, 'open')",
        {symbol_name(i), symbol_name(i)});
  }
  conn.commit();
  std::ofstream(folder / "universe_cache.json")
      << json{{"date", tamsel::clock::today_local_iso()}, {"symbols", symbols}}.dump();
}

// The environment of a child: this one's, with the data folder, the fake Tradier and no
// TastyTrade, Finnhub or Secret Service to reach.
std::vector<std::string> child_env(const fs::path& folder, int tradier_port) {
  std::vector<std::string> env = {
      "ORVELL_DATA_DIR=" + folder.string(),
      fmt::format("TRADIER_BASE_URL=http://127.0.0.1:{}", tradier_port),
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
  return env;
}

struct Figures {
  double wall = 0;  // seconds
  int calls = 0;    // Tradier calls made
  double peak_mb = 0;
};

// Runs `orvell-api <args>` to its end, its output in <folder>/<log>; nullopt when it cannot
// start or fails (the reason on standard error).
std::optional<Figures> run_child(const fs::path& folder, FakeTradier& tradier,
                                 std::vector<std::string> args, const std::string& log) {
  std::vector<std::string> env = child_env(folder, tradier.port());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  args.insert(args.begin(), TAMSEL_ORVELL_API);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, (folder / log).c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  tradier.take_calls();
  const auto started = Clock::now();
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::fprintf(stderr, "could not start %s\n", argv[0]);
    return std::nullopt;
  }
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  Figures f;
  f.wall = std::chrono::duration<double>(Clock::now() - started).count();
  f.calls = tradier.take_calls();
  f.peak_mb = usage.ru_maxrss / 1024.0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "the run failed; its log is %s\n", (folder / log).c_str());
    return std::nullopt;
  }
  return f;
}

void print_figures(const std::string& run, const std::string& name, const Figures& f) {
  const double spacing = 60.0 / *tamsel::tradier::rate_limit_for("production");
  const double floor = f.calls * spacing;
  std::printf("%s: wall time %.2f s\n", run.c_str(), f.wall);
  std::printf("%s: Tradier pacing floor %.2f s (%d calls x %.2f s)\n", name.c_str(), floor,
              f.calls, spacing);
  std::printf("%s: wall time / floor %.3f (goal: at most 1.05)\n", name.c_str(),
              f.wall / floor);
  std::printf("%s: child peak resident memory %.1f MB\n", name.c_str(), f.peak_mb);
  std::fflush(stdout);
}

}  // namespace

int main() {
  fs::path folder = fs::temp_directory_path() / fmt::format("bench-screen-{}", ::getpid());
  fs::create_directories(folder);
  make_desk(folder);
  FakeTradier tradier;

  struct Run {
    std::string title, name;
    std::vector<std::string> args;
  };
  const std::string n = std::to_string(kSymbols);
  // The buy-write run writes against the long-call screen's passers: it comes after it.
  const Run runs[] = {
      {"put screen, " + n + " symbols, both modes", "put screen", {"--mode", "brask"}},
      {"long-call screen, " + n + " symbols", "long-call screen", {"--mode", "zilo_lc"}},
      {"covered-call radar, " + n + " holdings, owned", "covered-call radar owned",
       {"--mode", "zilo", "--cc-mode", "owned"}},
      {"covered-call radar, " + n + " long-call passers, buy-write",
       "covered-call radar buy-write", {"--mode", "zilo", "--cc-mode", "buy_write"}},
  };
  int log_number = 0;
  for (const Run& run : runs) {
    auto figures = run_child(folder, tradier, run.args, fmt::format("run{}.log", ++log_number));
    if (!figures) return 1;
    print_figures(run.title, run.name, *figures);
  }
  fs::remove_all(folder);
  return 0;
}
