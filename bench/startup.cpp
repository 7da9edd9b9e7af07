// Start-up figures of orvell-api: time from spawn to the first 200 answer of /api/ping, and
// resident memory after 10 requests, on a fresh data folder and on desk.db files holding
// 10,000 and 100,000 trades; on those also the resident memory once the ledger views have
// answered (they keep the decoded trades). One line per figure.
#include "bench/bench_util.h"
#include "bench/sidecar_child.h"
#include "common/sqlite.h"
#include "sidecar/Team/db.h"
#include "sidecar/Team/init_db.h"

#include <fmt/format.h>
#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// measure() copies this list to build the child's environment, so the child inherits the
// benchmark's own variables.
extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using tamsel::bench::rss_kib;

// Fills a desk.db in `folder` with `count` generated trades. set_data_dir must come before
// get_connection, since it decides which folder the connection opens; main() runs this before
// measure() so that the child starts on a finished ledger.
void fill_trades(const fs::path& folder, int count) {
  tamsel::db::set_data_dir(folder);
  auto conn = tamsel::init_db::get_connection();
  tamsel::bench::with_stdout_silenced([&] { tamsel::init_db::init_schema(conn); });
  // Prepared once and run again for each row with fresh bindings, which spares parsing the SQL up
  // to 100,000 times.
  tamsel::sql::Stmt insert(conn,
                           "INSERT INTO trades (account_number, tasty_order_id, symbol, "
                           "underlying_symbol, instrument_type, option_type, strike, "
                           "expiration_date, action, quantity, fill_price, total_value, "
                           "executed_at) VALUES ('5WX00001', ?, ?, ?, 'Equity Option', 'P', ?, "
                           "'2025-06-20', ?, 1, ?, ?, ?)");
  const char* roots[] = {"AAPL", "MSFT", "F", "KO", "T", "PFE", "INTC", "BAC"};
  for (int i = 0; i < count; ++i) {
    std::string root = roots[i % 8];
    double strike = 10 + (i % 40);
    // The root is padded to six characters and the strike is written in thousandths over eight
    // digits: for i = 0, AAPL at strike 10 gives "AAPL  250620P00010000".
    std::string sym = fmt::format("{:<6}250620P{:08d}", root, static_cast<int>(strike * 1000));
    double price = 0.5 + (i % 100) / 100.0;
    // The day stays within 1 to 28, so every month from 1 to 12 forms a valid date. The total is
    // the price times 100 because each row holds one contract.
    insert.bind({std::to_string(1000000 + i), sym, root, strike, i % 2 ? "BTC" : "STO", price,
                 price * 100, fmt::format("2025-{:02d}-{:02d}T15:{:02d}:00Z", 1 + i % 12,
                                          1 + i % 28, i % 60)})
        .run();
  }
  // The child is another process and can read only committed rows.
  conn.commit();
}

// The views that keep the decoded trades, each asked once.
constexpr const char* kLedgerViews[] = {"/api/pnl", "/api/pnl/by-symbol", "/api/metrics",
                                        "/api/cost-basis", "/api/calendar"};

// Starts the sidecar on `folder`, polls it until it answers, then reads its resident size from
// outside through /proc. The size after the pings is taken before the views are asked, so the two
// memory figures differ by what the views leave behind.
void measure(const std::string& label, const fs::path& folder, bool with_views) {
  int port = tamsel::bench::free_port();
  std::string key = "bench-key";
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.push_back("ORVELL_DATA_DIR=" + folder.string());
  env_text.push_back("API_KEY=" + key);
  // These pointers lead into the strings of env_text, so it must not grow from here on and must
  // outlive the spawn; args and argv below follow the same rule.
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {TAMSEL_ORVELL_API, "--port", std::to_string(port)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 1 is opened with flag 1, O_WRONLY on Linux. Standard error is left alone, so the
  // child's complaints stay visible.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 1, 0);
  pid_t pid = -1;
  // Taken before the spawn, so the figure includes creating the process and loading the program.
  auto started = Clock::now();
  posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);

  httplib::Headers headers = {{"X-API-Key", key}};
  // Stays -1 in the printed line when no 200 comes within 30 seconds.
  double first_ms = -1;
  while (Clock::now() - started < std::chrono::seconds(30)) {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(0, 50000);
    auto r = c.Get("/api/ping", headers);
    if (r && r->status == 200) {
      first_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
      break;
    }
    // The short pause bounds the error that polling adds to the figure to about a millisecond plus
    // one request.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  httplib::Client c("127.0.0.1", port);
  for (int i = 0; i < 10; ++i) c.Get("/api/ping", headers);
  long rss = rss_kib(pid);
  long rss_views = -1;
  if (with_views) {
    // A view over 100,000 trades may answer far more slowly than a ping.
    c.set_read_timeout(60, 0);
    for (const char* view : kLedgerViews) {
      auto r = c.Get(view, headers);
      // A failed view is only reported; the memory is still read and printed.
      if (!r || r->status != 200) std::fprintf(stderr, "%s failed\n", view);
    }
    rss_views = rss_kib(pid);
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::printf("startup %s: first ping 200 after %.1f ms\n", label.c_str(), first_ms);
  std::printf("startup %s: resident memory after 10 requests %.1f MB\n", label.c_str(),
              rss / 1024.0);
  if (with_views) {
    std::printf("startup %s: resident memory after the ledger views %.1f MB\n", label.c_str(),
                rss_views / 1024.0);
  }
}

}  // namespace

// The process id in the folder name keeps simultaneous runs apart. Each measure() ends its child
// before the next begins.
int main() {
  fs::path root = fs::temp_directory_path() / ("tamsel-bench-" + std::to_string(getpid()));
  fs::create_directories(root / "fresh");
  // No ledger views here: without trades they would have nothing to keep.
  measure("fresh data folder", root / "fresh", false);
  for (auto [count, label] : {std::pair{10000, "10,000 trades"}, std::pair{100000, "100,000 trades"}}) {
    fs::path folder = root / std::to_string(count);
    fs::create_directories(folder);
    fill_trades(folder, count);
    measure(label, folder, true);
  }
  fs::remove_all(root);
}
