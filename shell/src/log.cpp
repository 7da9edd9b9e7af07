/*
 * Appends time-stamped entries to files in an owner-only logs folder, moving an oversized file
 * aside first. append_log supplies the folder and the current time; append_log_at then checks the
 * size, formats and writes. The file is opened and closed for each entry, so calls share no
 * descriptor and no lock.
 */
#include "shell/src/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <system_error>

#include <fmt/format.h>

#include "common/private_files.h"
#include "shell/src/platform/folders.h"

namespace tamsel::shell {

std::filesystem::path log_dir() {
  auto dir = platform::shell_files_dir() / "logs";
  std::error_code ec;
  files::create_private_directories(dir, ec);  // the logs name positions and accounts
  return dir;
}

std::string format_log_entry(std::chrono::system_clock::time_point when, std::string_view message) {
  using namespace std::chrono;
  std::time_t secs = system_clock::to_time_t(when);
  auto millis = duration_cast<milliseconds>(when.time_since_epoch()).count() % 1000;
  if (millis < 0) millis += 1000;
  std::tm local{};
  localtime_r(&secs, &local);
  // tm_year counts from 1900 and tm_mon from 0, so 125 and 0 print as 2025-01.
  return fmt::format("[{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}] {}\n", local.tm_year + 1900,
                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                     millis, message);
}

void append_log_at(const std::filesystem::path& folder, std::string_view file_name,
                   std::string_view message, std::chrono::system_clock::time_point when) {
  try {
    std::filesystem::path path = folder / std::string(file_name);
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    // A missing file sets ec and skips the rotation. A file of exactly 5,000,000 bytes stays; one
    // byte more moves it, replacing an earlier .old. If the rename fails, the entry still goes
    // onto the large file.
    if (!ec && size > kLogRotateBytes) {
      std::filesystem::rename(path, path.string() + ".old", ec);
    }
    std::string entry = format_log_entry(when, message);
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // One write per entry, so that entries of concurrent writers do not interleave.
    [[maybe_unused]] auto written = ::write(fd, entry.data(), entry.size());
    ::close(fd);
  } catch (...) {
    // Logging never fails.
  }
}

void append_log(std::string_view file_name, std::string_view message) {
  // Finding the folder can throw before the try in append_log_at is entered, so it needs this one.
  try {
    append_log_at(log_dir(), file_name, message, std::chrono::system_clock::now());
  } catch (...) {
  }
}

}  // namespace tamsel::shell
