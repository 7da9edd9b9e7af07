// Resident memory of orvell-api under load: the sidecar runs on a fresh data folder, imports a
// generated TastyTrade export once and answers each reader's route once (the size "before");
// then eight clients read /api/summary, /api/positions and /api/pnl in a loop while the same
// file is imported again and again, and once all of that has ended the size is taken again
// ("after"), at once and settled. One line per figure: the sizes and the ratio of the
// settled ones.
// BENCH_MEMORY_ROWS (default 200000), BENCH_MEMORY_IMPORTS (default 32) and
// BENCH_MEMORY_SECONDS (the readers' least time, default 30) scale the run down. An argument
// names another orvell-api program to measure (an earlier build, to compare).
#include "bench/bench_util.h"
#include "bench/sidecar_child.h"
#include "common/json_instances.h"

#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kReaders = 8;
constexpr const char* kKey = "bench-key";
constexpr const char* kReads[] = {"/api/summary", "/api/positions", "/api/pnl"};

long setting(const char* name, long fallback, long most) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 1 || value > most) {
    std::fprintf(stderr, "%s must be a whole number from 1 to %ld, not '%s'\n", name, most, text);
    std::exit(2);
  }
  return value;
}

const httplib::Headers& headers() {
  static const httplib::Headers h = {{"X-API-Key", kKey}};
  return h;
}

// True when the import answered 200 having seen every row of the file.
bool import_once(int port, const fs::path& file, long rows) {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(600, 0);
  const nlohmann::json body = {{"path", file.string()}, {"account_override", "USR-001"}};
  auto r = c.Post("/api/csv-import", headers(), body.dump(), "application/json");
  if (!r || r->status != 200) {
    std::fprintf(stderr, "import failed: %s\n", r ? r->body.c_str() : "no answer");
    return false;
  }
  const auto answer = nlohmann::json::parse(r->body);
  const long long seen = answer["inserted"].get<long long>() +
                         answer["skipped"].get<long long>() + answer["ignored"].get<long long>();
  if (seen != rows) std::fprintf(stderr, "unexpected answer: %s\n", r->body.c_str());
  return seen == rows;
}

// Reads each route once on `c`; false when one does not answer 200.
bool read_round(httplib::Client& c) {
  for (const char* route : kReads) {
    auto r = c.Get(route, headers());
    if (!r || r->status != 200) {
      std::fprintf(stderr, "%s failed: %s\n", route, r ? r->body.c_str() : "no answer");
      return false;
    }
  }
  return true;
}

// The resident size once it has stopped falling for 2 s (sampled every 50 ms, for at most
// 10 s): the sidecar gives memory back a second after the last request of a burst.
long settled_rss_kib(pid_t pid) {
  long low = tamsel::bench::rss_kib(pid);
  auto low_since = Clock::now();
  const auto limit = low_since + std::chrono::seconds(10);
  while (Clock::now() < limit && Clock::now() - low_since < std::chrono::seconds(2)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const long now = tamsel::bench::rss_kib(pid);
    if (now < low - 256) {  // more than noise: still falling
      low = now;
      low_since = Clock::now();
    }
  }
  return low;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = argc > 1 ? argv[1] : TAMSEL_ORVELL_API;
  const long rows = setting("BENCH_MEMORY_ROWS", 200000, 2000000);
  const long imports = setting("BENCH_MEMORY_IMPORTS", 32, 1000);
  const long seconds = setting("BENCH_MEMORY_SECONDS", 30, 3600);
  const fs::path root =
      fs::temp_directory_path() / ("tamsel-bench-memory-" + std::to_string(getpid()));
  const fs::path data = root / "data";
  fs::create_directories(data);
  const fs::path file = root / "tastytrade_transactions_x5WX12345.csv";
  tamsel::bench::write_export(file, static_cast<int>(rows));

  // Its own home, and every outside service pointed at a closed local port: nothing of the
  // machine's desk is read and nothing leaves it.
  const std::string nowhere = "http://127.0.0.1:9";
  const int port = tamsel::bench::free_port();
  const pid_t pid = tamsel::bench::spawn(
      {program, "--port", std::to_string(port)},
      {"ORVELL_DATA_DIR=" + data.string(), "API_KEY=" + std::string(kKey),
       "HOME=" + root.string(), "XDG_DATA_HOME=" + (root / "share").string(),
       "XDG_CONFIG_HOME=" + (root / "config").string(), "TASTYTRADE_BASE_URL=" + nowhere,
       "ALPACA_BASE_URL=" + nowhere, "ALPACA_DATA_BASE_URL=" + nowhere,
       "TRADIER_BASE_URL=" + nowhere, "FINNHUB_BASE_URL=" + nowhere,
       "YAHOO_CHART_BASE_URL=" + nowhere, "ANTHROPIC_BASE_URL=" + nowhere},
      true);
  bool ok = pid > 0 && tamsel::bench::wait_until_up(port, headers());

  long before = -1, after_at_once = -1, after = -1;
  std::atomic<long> reads{0};
  std::atomic<bool> reads_failed{false};
  long imported = 0;
  if (ok) {
    httplib::Client warm("127.0.0.1", port);
    warm.set_read_timeout(600, 0);
    ok = import_once(port, file, rows) && read_round(warm);
    before = settled_rss_kib(pid);
  }
  if (ok) {
    std::atomic<bool> imports_done{false};
    const auto readers_until = Clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i) {
      readers.emplace_back([&] {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(600, 0);
        while (!reads_failed && (!imports_done || Clock::now() < readers_until)) {
          if (!read_round(c)) reads_failed = true;
          reads += 1;
        }
      });
    }
    while (imported < imports && import_once(port, file, rows)) ++imported;
    imports_done = true;
    for (auto& t : readers) t.join();
    after_at_once = tamsel::bench::rss_kib(pid);
    after = settled_rss_kib(pid);
    ok = imported == imports && !reads_failed;
  }
  if (pid > 0) {
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  fs::remove_all(root);

  if (!ok || before <= 0 || after <= 0) {
    std::printf("memory: %ld-row TastyTrade export imported %ld times under %d readers: failed\n",
                rows, imports, kReaders);
    return 1;
  }
  std::printf("memory: resident size after one import of a %ld-row TastyTrade export and one "
              "read of each route, settled: %.1f MiB\n", rows, before / 1024.0);
  std::printf("memory: resident size after %ld more imports of it while %d clients read "
              "summary, positions and P&L (%ld rounds of reads): %.1f MiB at once, %.1f MiB "
              "settled\n",
              imported, kReaders, reads.load(), after_at_once / 1024.0, after / 1024.0);
  std::printf("memory: settled after / before: %.2f (goal: at most 1.20)\n",
              static_cast<double>(after) / static_cast<double>(before));
  return 0;
}
