// Calendar days in the ledger's text form "YYYY-MM-DD" (a time may follow the date), read
// and written in one way by every module that compares, counts or shifts dates.
#pragma once

#include <date/date.h>

#include <optional>
#include <string>
#include <string_view>

namespace tamsel::ledger {

// The day `text` begins with: four, two and two digits joined by dashes, naming a day that
// exists; nullopt for anything else (shorter text, other separators, 2025-02-30).
std::optional<date::sys_days> parse_iso_day(std::string_view text);

// "YYYY-MM-DD".
std::string iso_day_text(date::sys_days day);

// The ISO date `days` days after the date `iso_date` begins with (negative: before); nullopt
// when it does not begin with a valid date.
std::optional<std::string> shift_iso_date(std::string_view iso_date, int days);

}  // namespace tamsel::ledger
