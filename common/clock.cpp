/*
 * Answers every question about the current time from one function, now(), which returns either a
 * pinned instant or the system clock. The formatting functions take their instant from it, or from
 * the caller in utc_iso_z, and break it into local or UTC fields. The pin is shared by all
 * threads: a mutex guards its value, and an atomic flag tells readers whether they need the mutex
 * at all.
 */
#include "common/clock.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace tamsel::clock {

namespace {
std::mutex g_mutex;
std::optional<TimePoint> g_pinned;
std::atomic<bool> g_has_pin{false};

// localtime_r fills the caller's own tm, so threads don't share a static buffer.
std::tm local_tm(TimePoint t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}
}  // namespace

TimePoint now() {
  // Without a pin, callers skip the mutex.
  if (g_has_pin.load(std::memory_order_acquire)) {
    std::lock_guard lock(g_mutex);
    // Checked again under the lock, because the pin may have been lifted since the flag was read.
    if (g_pinned) return *g_pinned;
  }
  return std::chrono::system_clock::now();
}

void set_now(std::optional<TimePoint> pinned) {
  std::lock_guard lock(g_mutex);
  g_pinned = pinned;
  g_has_pin.store(pinned.has_value(), std::memory_order_release);
}

double now_seconds() {
  using namespace std::chrono;
  return duration_cast<duration<double>>(now().time_since_epoch()).count();
}

std::string today_local_iso() {
  std::tm tm = local_tm(now());
  return fmt::format("{:04d}-{:02d}-{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::string now_local_iso_micro() {
  using namespace std::chrono;
  // Read once, so the seconds and the microseconds belong to the same instant.
  TimePoint t = now();
  std::tm tm = local_tm(t);
  auto micros = duration_cast<microseconds>(t.time_since_epoch()).count() % 1000000;
  if (micros < 0) micros += 1000000;
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:06d}", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
}

std::string now_utc_sql() {
  std::time_t secs = std::chrono::system_clock::to_time_t(now());
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string utc_iso_z(TimePoint t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string now_local_hms() {
  std::tm tm = local_tm(now());
  return fmt::format("{:02d}:{:02d}:{:02d}", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::optional<TimePoint> parse_utc(const std::string& text) {
  int y, mo, d, h, mi, s;
  // All six fields are required, so a bare date gives nullopt; text after the seconds is not read.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s) != 6) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // timegm takes the fields as UTC whatever TZ says, and carries over out-of-range ones: month 13
  // of 2025 becomes January 2026.
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

}  // namespace tamsel::clock
