/*
 * Holds the caller back until the database files are on disk: it collects the placeholders, asks
 * once for each download, then polls until none is left or the limit passes. Clock, sleep, test
 * and request come in through CloudGateDeps, so the loop can run without real time or a real cloud
 * drive.
 */
#include "shell/src/cloud_gate.h"

#include <thread>

#include <fmt/format.h>

#include "shell/src/platform/cloud_files.h"
#include "shell/src/platform/folders.h"
#include "shell/src/platform/process.h"

namespace tamsel::shell {

namespace {

// A whole part and up to `digits` fraction digits, trailing zeros dropped.
std::string decimal(std::int64_t value, std::int64_t unit, int digits) {
  std::string text = fmt::format("{}", value / unit);
  // The remainder is padded with zeros to `digits`, which must match the zeros of `unit`. For
  // 12'034'000'000 ns in seconds it is "034000000", trimmed to "034", giving "12.034"; unpadded it
  // would read "12.34".
  std::string fraction = fmt::format("{:0{}}", value % unit, digits);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  return fraction.empty() ? text : text + "." + fraction;
}

bool any_needs_download(const std::vector<std::filesystem::path>& files,
                        const CloudGateDeps& deps) {
  for (const auto& f : files) {
    if (deps.needs_download(f)) return true;
  }
  return false;
}

}  // namespace

CloudGateDeps system_gate_deps() {
  CloudGateDeps deps;
  deps.now = [] { return std::chrono::steady_clock::now(); };
  deps.sleep = [](std::chrono::steady_clock::duration d) { std::this_thread::sleep_for(d); };
  deps.needs_download = platform::needs_download;
  deps.request_download = [](const std::filesystem::path& file) {
    // Without a command for this file nothing is started, and the spawn's outcome is not looked
    // at; a download that does not happen shows up as a timeout.
    if (auto argv = platform::download_argv(file)) {
      platform::SpawnRequest req;
      req.argv = *argv;
      req.discard_output = true;
      platform::spawn_detached(req);
    }
  };
  return deps;
}

bool is_cloud_folder(const std::filesystem::path& data_dir, const std::string& home) {
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  return data_dir.string().rfind(platform::cloud_container_prefix(home), 0) == 0;
}

std::vector<std::filesystem::path> gated_files(const std::filesystem::path& data_dir) {
  return {data_dir / "desk.db", data_dir / "desk.db-wal", data_dir / "categories.db"};
}

GateResult wait_for_cloud_files(const std::vector<std::filesystem::path>& files,
                                const CloudGateDeps& deps, std::ostream& err) {
  std::vector<std::filesystem::path> pending;
  for (const auto& f : files) {
    if (deps.needs_download(f)) pending.push_back(f);
  }
  if (pending.empty()) return GateResult::ready;

  err << "[icloud] " << pending.size() << " file(s) need download before sidecar can start\n";
  for (const auto& f : pending) {
    err << "[icloud]   requesting download: " << f.string() << "\n";
    deps.request_download(f);
  }
  err.flush();

  auto start = deps.now();
  while (true) {
    // The limit is tested before each sleep, so files that arrive during the last interval still
    // count as fetched, even slightly past 30 s.
    if (deps.now() - start >= kGateLimit) {
      err << "[icloud] WARNING: timed out after 30s \xE2\x80\x94 some files still dataless\n";
      err.flush();
      return GateResult::timed_out;
    }
    deps.sleep(kGatePollInterval);
    // Tests every file, not just the pending ones, so one that turned into a placeholder meanwhile
    // is also waited for.
    if (!any_needs_download(files, deps)) break;
  }
  // Taken before the settling pause, so the logged time covers only the wait for the files.
  auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(deps.now() - start);
  err << "[icloud] all files materialized after " << format_elapsed(elapsed) << "\n";
  err.flush();
  deps.sleep(kGateSettle);
  return GateResult::fetched;
}

std::string format_elapsed(std::chrono::nanoseconds elapsed) {
  std::int64_t ns = elapsed.count();
  if (ns < 1'000'000'000) return decimal(ns, 1'000'000, 6) + "ms";
  return decimal(ns, 1'000'000'000, 9) + "s";
}

}  // namespace tamsel::shell
