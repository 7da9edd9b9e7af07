// The cloud-drive gate: before the sidecar opens a database that lives in the cloud drive,
// every file of it must really be on disk, not a placeholder still in the cloud.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace tamsel::shell {

inline constexpr std::chrono::milliseconds kGatePollInterval{250};
inline constexpr std::chrono::seconds kGateLimit{30};
inline constexpr std::chrono::seconds kGateSettle{3};

// What the gate works with; tests replace each.
struct CloudGateDeps {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::steady_clock::duration)> sleep;
  std::function<bool(const std::filesystem::path&)> needs_download;
  std::function<void(const std::filesystem::path&)> request_download;  // failures ignored
};

// The platform's clock, sleep, placeholder test and download command.
CloudGateDeps system_gate_deps();

enum class GateResult {
  ready,      // nothing needed a download
  fetched,    // downloads were needed and every file arrived (then 3 s to settle)
  timed_out,  // some file was still a placeholder after 30 s
};

// True when the data folder's path begins with the cloud drive's container prefix.
bool is_cloud_folder(const std::filesystem::path& data_dir, const std::string& home);

// desk.db, desk.db-wal and categories.db in the data folder.
std::vector<std::filesystem::path> gated_files(const std::filesystem::path& data_dir);

// With nothing to fetch: `ready` at once, nothing written. Else writes to `err`
// "[icloud] <n> file(s) need download before sidecar can start" and, per file,
// "[icloud]   requesting download: <path>", asks for each download, then every 250 ms tests
// all files again until none needs a download ("[icloud] all files materialized after
// <elapsed>", then a 3 s pause: `fetched`) or 30 s have passed ("[icloud] WARNING: timed out
// after 30s — some files still dataless": `timed_out`).
GateResult wait_for_cloud_files(const std::vector<std::filesystem::path>& files,
                                const CloudGateDeps& deps, std::ostream& err);

// A duration as "<n>ms" below one second and "<n>s" from there on, each with the fraction it
// needs ("250ms", "1.5s", "12.034s").
std::string format_elapsed(std::chrono::nanoseconds elapsed);

}  // namespace tamsel::shell
