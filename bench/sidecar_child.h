// What the benchmarks that run orvell-api as a child share: the generated TastyTrade export
// they import, starting a program, waiting for the sidecar's first answer, its resident size.
#pragma once

#include <fmt/format.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tamsel::bench {

// Rows as a busy options account writes them: opens and closes of puts and calls over many
// roots and expiries, share buys, money movements; times to the second, offsets as exported.
inline void write_export(const std::filesystem::path& file, int rows) {
  std::ofstream out(file, std::ios::binary);
  out << "Date,Type,Sub Type,Action,Symbol,Instrument Type,Description,Value,Quantity,"
         "Average Price,Commissions,Fees,Multiplier,Root Symbol,Underlying Symbol,"
         "Expiration Date,Strike Price,Call or Put,Order #,Total,Currency\n";
  const char* roots[] = {"AAPL", "MSFT", "F", "KO", "T", "PFE", "INTC", "BAC", "SOFI", "RKLB",
                         "HOOD", "PLTR", "AMD", "NVDA", "SPY", "QQQ"};
  for (int i = 0; i < rows; ++i) {
    std::string root = roots[i % 16];
    int month = 1 + (i / 28) % 12, day = 1 + i % 28;
    std::string when = fmt::format("2025-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}-0500", month, day,
                                   9 + i % 7, (i / 7) % 60, i % 60);
    if (i % 10 == 9) {
      out << when << ",Money Movement,Deposit,,,,\"ACH deposit, thank you\",500.00,0,,--,--,,,,,,,,"
          << "500.00,USD\n";
      continue;
    }
    if (i % 10 == 8) {
      double price = 20 + i % 200;
      out << when << ",Trade,Buy to Open,BUY_TO_OPEN," << root << ",Equity,\"Bought 10 " << root
          << " @ " << price << "\"," << fmt::format("{:.2f}", -10 * price) << ",10,"
          << fmt::format("{:.2f}", -price) << ",0.00,-0.01,1,," << root << ",,,,"
          << 500000 + i << "," << fmt::format("\"{:.2f}\"", -10 * price - 0.01) << ",USD\n";
      continue;
    }
    bool put = i % 2 == 0;
    bool open = i % 4 < 2;
    double strike = 10 + i % 90 + (i % 3) * 0.5;
    int exp_month = 1 + (i / 13) % 12;
    std::string expiry = fmt::format("{}/{}/25", exp_month, 15 + i % 7);
    std::string occ = fmt::format("{:<6}25{:02d}{:02d}{}{:08d}", root, exp_month, 15 + i % 7,
                                  put ? 'P' : 'C', static_cast<int>(strike * 1000));
    double premium = 0.25 + (i % 300) / 100.0;
    int qty = 1 + i % 3;
    double value = (open ? 1 : -1) * premium * 100 * qty;
    double total = value - 1.0 * qty - 0.14 * qty;
    out << when << ",Trade," << (open ? "Sell to Open" : "Buy to Close") << ","
        << (open ? "SELL_TO_OPEN" : "BUY_TO_CLOSE") << "," << occ << ",Equity Option,\""
        << (open ? "Sold " : "Bought ") << qty << " " << root << " " << expiry
        << (put ? " Put " : " Call ") << strike << " @ " << premium << "\","
        << fmt::format("{:.2f}", value) << "," << qty << ","
        << fmt::format("{:.2f}", (open ? 1 : -1) * premium * 100) << ","
        << fmt::format("{:.2f}", -1.0 * qty) << "," << fmt::format("{:.2f}", -0.14 * qty)
        << ",100," << root << "," << root << "," << expiry << "," << strike << ","
        << (put ? "PUT" : "CALL") << "," << 1000000 + i << "," << fmt::format("{:.2f}", total)
        << ",USD\n";
  }
}

// Starts `args` (found on PATH when a bare name) with this environment plus `extra_env`;
// standard output goes to /dev/null when `quiet`. The child's id, or -1.
inline pid_t spawn(std::vector<std::string> args, const std::vector<std::string>& extra_env,
                   bool quiet) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  for (const auto& e : extra_env) env_text.push_back(e);
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 1, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Waits up to `limit` for /api/ping on 127.0.0.1:`port` to answer 200.
inline bool wait_until_up(int port, const httplib::Headers& headers,
                          std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto started = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - started < limit) {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(0, 50000);
    auto r = c.Get("/api/ping", headers);
    if (r && r->status == 200) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The resident size of process `pid` in KiB, or -1.
inline long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace tamsel::bench
