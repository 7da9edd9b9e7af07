// The one source of "now" and "today" for every rule that depends on the date, so tests can
// pin the time. Production code never reads the system clock directly.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace tamsel::clock {

using TimePoint = std::chrono::system_clock::time_point;

// The current instant: the pinned one when a test has set it, else the system clock.
TimePoint now();

// Pins "now" (nullopt unpins). Process-wide; meant for tests.
void set_now(std::optional<TimePoint> pinned);

// RAII pin for a test body.
class Pin {
 public:
  explicit Pin(TimePoint at) { set_now(at); }
  ~Pin() { set_now(std::nullopt); }
  Pin(const Pin&) = delete;
  Pin& operator=(const Pin&) = delete;
};

// Seconds since the epoch as a double (what the rate limiters keep).
double now_seconds();

// Local calendar date of now() as "YYYY-MM-DD" (the machine's time zone, honouring TZ).
std::string today_local_iso();

// Local date and time of now() in ISO form "YYYY-MM-DDTHH:MM:SS.ffffff".
std::string now_local_iso_micro();

// UTC "YYYY-MM-DD HH:MM:SS" of now(), the form of SQLite's datetime('now').
std::string now_utc_sql();

// UTC "YYYY-MM-DDTHH:MM:SSZ" of an instant (seconds truncated), the form of the stream and
// sync-state time stamps.
std::string utc_iso_z(TimePoint t);

// Local "HH:MM:SS" of now(), the time stamp of progress lines.
std::string now_local_hms();

// Parses "YYYY-MM-DDTHH:MM:SSZ" (or with +00:00) into a TimePoint; for tests and fixtures.
std::optional<TimePoint> parse_utc(const std::string& text);

}  // namespace tamsel::clock
