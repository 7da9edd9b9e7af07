// The desktop program's own small file logs (tamsel.log for fatal errors, frontend.log for the
// page's error reports), kept in the logs folder beside the sidecar's orvell-api.log.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tamsel::shell {

// A file larger than this is moved aside to "<name>.old" before the next entry.
inline constexpr std::uintmax_t kLogRotateBytes = 5'000'000;

// The logs folder: the program's fixed folder + "/logs" (on Linux $XDG_DATA_HOME/Tamsel/logs).
// Every call creates it with its missing parents; errors are ignored.
std::filesystem::path log_dir();

// "[2025-01-31 14:05:09.123] <message>\n" in local time. A message may hold line feeds of its
// own; they are kept as they are.
std::string format_log_entry(std::chrono::system_clock::time_point when, std::string_view message);

// Appends one entry to `file_name` in the logs folder. Never fails and reports nothing: every
// error (folder, rename, clock, open, write) is swallowed. Safe from any thread; concurrent
// calls are not serialised beyond each entry being one append write.
void append_log(std::string_view file_name, std::string_view message);

// append_log into `folder` at time `when`: the same steps, for callers that choose both.
void append_log_at(const std::filesystem::path& folder, std::string_view file_name,
                   std::string_view message, std::chrono::system_clock::time_point when);

}  // namespace tamsel::shell
