// The sidecar's log: a rotating file orvell-api.log in the log folder, 5,000,000 bytes per
// file with 2 old files (orvell-api.log.1, .2), lines "YYYY-MM-DD HH:MM:SS,mmm LEVEL name:
// message" with the level names INFO, WARNING, ERROR, DEBUG, CRITICAL.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace spdlog {
class logger;
}

namespace tamsel::api {

inline constexpr std::size_t kLogMaxBytes = 5'000'000;
inline constexpr std::size_t kLogBackups = 2;

// The log folder: ORVELL_LOG_DIR ("~" expanded) when set and not empty, else
// <data folder>/logs; created with its parents (throws when that fails).
std::filesystem::path log_dir(const std::filesystem::path& data_folder);

// Attaches the rotating file to the logger "orvell" (level INFO) and to the HTTP server's
// loggers "httpd", "httpd.error" and "httpd.access". Safe to call again (tests): the loggers
// are replaced.
void configure_logging(const std::filesystem::path& folder);

// The logger "orvell" (a no-op logger before configure_logging).
std::shared_ptr<spdlog::logger> logger();
std::shared_ptr<spdlog::logger> access_logger();

// Start-up warnings: "[orvell] <text>" on standard output.
void print_startup_warning(const std::string& text);

}  // namespace tamsel::api
