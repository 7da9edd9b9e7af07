/*
 * Turns date text into a day count and back, so that shifting a date is plain addition between
 * parsing and formatting.
 */
#include "sidecar/Team/iso_day.h"

namespace tamsel::ledger {

namespace {

// The number in text[at, at + len), or -1 when any of it is not a digit.
int digits_at(std::string_view text, std::size_t at, std::size_t len) {
  // The caller must ensure that at + len lies within the text.
  int n = 0;
  for (std::size_t i = at; i < at + len; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    n = n * 10 + (text[i] - '0');
  }
  return n;
}

}  // namespace

std::optional<date::sys_days> parse_iso_day(std::string_view text) {
  // The length test comes first, which keeps the indexing here and below in range.
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  int y = digits_at(text, 0, 4), m = digits_at(text, 5, 2), d = digits_at(text, 8, 2);
  if (y < 0 || m < 0 || d < 0) return std::nullopt;
  date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(m)},
                           date::day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return std::nullopt;
  return date::sys_days(ymd);
}

std::string iso_day_text(date::sys_days day) { return date::format("%F", day); }

std::optional<std::string> shift_iso_date(std::string_view iso_date, int days) {
  auto day = parse_iso_day(iso_date);
  if (!day) return std::nullopt;
  // Months and leap days carry over: 2024-02-28 plus 2 gives 2024-03-01.
  return iso_day_text(*day + date::days{days});
}

}  // namespace tamsel::ledger
