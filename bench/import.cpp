// Import figures: a generated TastyTrade transaction-history export of 100,000 rows imported
// through POST /api/csv-import of a running orvell-api, in rows per second, beside the rate
// of the sqlite3 shell's .import of the same file into a plain table (the physical limit of
// getting those bytes into SQLite). Each side runs several times, alternating, each time into
// a fresh folder, so that a moment of noise on the machine reaches both sides alike; the
// figures are the medians. BENCH_IMPORT_RUNS sets the runs per side (default 5). One line
// per figure.
#include "bench/bench_util.h"
#include "bench/sidecar_child.h"
#include "common/json_instances.h"

#include <fmt/format.h>
#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using tamsel::bench::spawn;
using tamsel::bench::write_export;

namespace {

constexpr int kRows = 100000;

// Seconds the route takes for the file, or -1 when it fails.
double route_import(const fs::path& folder, const fs::path& file) {
  int port = tamsel::bench::free_port();
  const std::string key = "bench-key";
  pid_t pid = spawn({TAMSEL_ORVELL_API, "--port", std::to_string(port)},
                    {"ORVELL_DATA_DIR=" + folder.string(), "API_KEY=" + key}, true);
  if (pid < 0) return -1;
  httplib::Headers headers = {{"X-API-Key", key}};
  const bool up = tamsel::bench::wait_until_up(port, headers);
  double seconds = -1;
  if (up) {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(600, 0);
    nlohmann::json body = {{"path", file.string()}, {"account_override", "USR-001"}};
    auto t0 = Clock::now();
    auto r = c.Post("/api/csv-import", headers, body.dump(), "application/json");
    auto t1 = Clock::now();
    if (r && r->status == 200) {
      auto answer = nlohmann::json::parse(r->body);
      long long seen = answer["inserted"].get<long long>() + answer["skipped"].get<long long>() +
                       answer["ignored"].get<long long>();
      if (seen == kRows) {
        seconds = std::chrono::duration<double>(t1 - t0).count();
      } else {
        std::fprintf(stderr, "unexpected answer: %s\n", r->body.c_str());
      }
    } else {
      std::fprintf(stderr, "import failed: %s\n", r ? r->body.c_str() : "no answer");
    }
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return seconds;
}

// Seconds of `sqlite3 <db> ".import --csv <file> plain"` (the table made from the header).
double shell_import(const fs::path& folder, const fs::path& file) {
  auto t0 = Clock::now();
  pid_t pid = spawn({"sqlite3", (folder / "plain.db").string(),
                     ".import --csv " + file.string() + " plain"},
                    {}, false);
  if (pid < 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  auto t1 = Clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(t1 - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t mid = v.size() / 2;
  return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

int runs_per_side() {
  const char* text = std::getenv("BENCH_IMPORT_RUNS");
  if (!text || !*text) return 5;
  char* end = nullptr;
  const long runs = std::strtol(text, &end, 10);
  if (*end != '\0' || runs < 1 || runs > 100) {
    std::fprintf(stderr, "BENCH_IMPORT_RUNS must be a whole number from 1 to 100, not '%s'\n",
                 text);
    std::exit(2);
  }
  return static_cast<int>(runs);
}

}  // namespace

int main() {
  const int runs = runs_per_side();
  fs::path root = fs::temp_directory_path() / ("tamsel-bench-import-" + std::to_string(getpid()));
  fs::create_directories(root);
  fs::path file = root / "tastytrade_transactions_x5WX12345.csv";
  write_export(file, kRows);

  // Alternating, and the side that goes first alternating too, so neither always meets a
  // page cache the other just warmed.
  std::vector<double> routes, shells;
  bool route_failed = false, shell_failed = false;
  for (int i = 0; i < runs && !route_failed && !shell_failed; ++i) {
    const fs::path desk = root / ("desk-" + std::to_string(i));
    const fs::path plain = root / ("shell-" + std::to_string(i));
    fs::create_directories(desk);
    fs::create_directories(plain);
    double route = 0, shell = 0;
    if (i % 2 == 0) {
      route = route_import(desk, file);
      shell = shell_import(plain, file);
    } else {
      shell = shell_import(plain, file);
      route = route_import(desk, file);
    }
    fs::remove_all(desk);
    fs::remove_all(plain);
    route_failed = route <= 0;
    shell_failed = shell <= 0;
    routes.push_back(route);
    shells.push_back(shell);
  }
  fs::remove_all(root);

  if (route_failed) {
    std::printf("import: %d-row TastyTrade export through POST /api/csv-import: failed\n", kRows);
  }
  if (shell_failed) std::printf("import: sqlite3 shell .import of the same file: failed\n");
  if (route_failed || shell_failed) return 1;
  const double route = median(routes), shell = median(shells);
  const auto [route_min, route_max] = std::minmax_element(routes.begin(), routes.end());
  const auto [shell_min, shell_max] = std::minmax_element(shells.begin(), shells.end());
  std::printf("import: %d-row TastyTrade export through POST /api/csv-import: %.0f rows/s "
              "(median %.2f s of %d runs, %.2f-%.2f s)\n",
              kRows, kRows / route, route, runs, *route_min, *route_max);
  std::printf("import: sqlite3 shell .import of the same file into a plain table: %.0f rows/s "
              "(median %.2f s of %d runs, %.2f-%.2f s)\n",
              kRows / shell, shell, runs, *shell_min, *shell_max);
  std::printf("import: route rate / .import rate: %.2f (medians of %d alternating runs; goal: "
              "at least 0.9)\n", shell / route, runs);
  return 0;
}
