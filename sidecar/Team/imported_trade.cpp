/*
 * Turns imported trade rows into keys by which two fills can be compared, and normalises their
 * times to UTC text. Both key_of overloads choose the fields, pass the time through
 * composite_time_view and let fill_key reduce the money amounts to whole cents. Times already in
 * the canonical 25-character form skip conversion; others go through db::to_utc_iso.
 * export_time_utc is a separate, stricter path that parses an export's zoned time itself and
 * reports failure by its return value.
 */
#include "sidecar/Team/imported_trade.h"

#include "sidecar/Team/csv_reader.h"
#include "sidecar/Team/db.h"
#include "sidecar/Team/trade_actions.h"

#include <date/date.h>
#include <fmt/format.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <iterator>

namespace tamsel::csv_import {

namespace {

// Does no bounds check, so callers must first make sure that `s` reaches pos + n.
bool digits_at(std::string_view s, std::size_t pos, std::size_t n) {
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

// "YYYY-MM-DDTHH:MM:SS", the first 19 characters of every time text read here.
bool is_date_time(std::string_view s) {
  return s.size() >= 19 && digits_at(s, 0, 4) && s[4] == '-' && digits_at(s, 5, 2) &&
         s[7] == '-' && digits_at(s, 8, 2) && s[10] == 'T' && digits_at(s, 11, 2) &&
         s[13] == ':' && digits_at(s, 14, 2) && s[16] == ':' && digits_at(s, 17, 2);
}

int two_digits(std::string_view s, std::size_t pos) { return (s[pos] - '0') * 10 + (s[pos + 1] - '0'); }

// Money in whole cents; NaN and amounts beyond any account count as 0.
long long cents(double amount) {
  // Rounding absorbs binary noise, so 0.1 + 0.2 gives 30. The limit also keeps the cast within the
  // range of long long.
  double c = std::round(amount * 100);
  return std::isfinite(c) && std::fabs(c) < 1e17 ? static_cast<long long>(c) : 0;
}

}  // namespace

bool is_canonical_time(std::string_view s) {
  return s.size() == 25 && is_date_time(s) && s.substr(19) == "+00:00";
}

// The view points into `executed_at` or `buffer`, so both must outlive it and `buffer` must not be
// reused meanwhile.
std::string_view composite_time_view(const std::string& executed_at, std::string& buffer) {
  if (is_canonical_time(executed_at)) return executed_at;
  buffer = composite_time(executed_at);
  return buffer;
}

FillKey fill_key(std::string_view symbol, std::string_view action, double quantity,
                 double fill_price, std::string_view instrument_type, double commission,
                 double fees, std::string_view time) {
  // Two option contracts at 1.25 are worth 2 × 1.25 × 100 = 250 dollars, so 25000 cents. For ACAT
  // the value is 0, which keeps differing prices from separating two keys.
  double size = ledger::is_option_instrument(instrument_type) ? 100 : 1;
  long long value = action == "ACAT" ? 0 : cents(fill_price * quantity * size);
  return FillKey{symbol, action, quantity, value, cents(commission), cents(fees), time};
}

FillKey key_of(const ImportedTrade& row, std::string& buffer) {
  return fill_key(row.symbol, row.action, row.quantity, row.fill_price, row.instrument_type,
                  row.commission, row.fees, composite_time_view(row.executed_at, buffer));
}

FillKey key_of(const ImportedTrade& row, const EarlierForm& form, std::string& buffer) {
  // A form without its own time takes the row's; symbol and instrument type come from the row in
  // either case.
  const std::string& time = form.executed_at.empty() ? row.executed_at : form.executed_at;
  return fill_key(row.symbol, form.action, form.quantity, form.fill_price, row.instrument_type,
                  form.commission, form.fees, composite_time_view(time, buffer));
}

std::string composite_time(const std::string& executed_at) {
  if (is_canonical_time(executed_at)) return executed_at;
  return db::to_utc_iso(executed_at);
}

// On false `out` is left untouched. A text without a zone is refused, as is one with fractional
// seconds.
bool export_time_utc(std::string_view s, std::string& out) {
  if (!is_date_time(s)) return false;
  std::string_view zone = s.substr(19);
  int offset = 0;
  if (zone != "Z") {
    bool colon = zone.size() == 6 && zone[3] == ':';
    // The length is tested first, which makes the indexing that follows valid.
    if (!(zone.size() == 5 || colon) || (zone[0] != '+' && zone[0] != '-') ||
        !digits_at(zone, 1, 2) || !digits_at(zone, colon ? 4 : 3, 2)) {
      return false;
    }
    int oh = two_digits(zone, 1), om = two_digits(zone, colon ? 4 : 3);
    if (oh > 23 || om > 59) return false;
    offset = (oh * 60 + om) * (zone[0] == '-' ? -1 : 1);
  }
  int y = two_digits(s, 0) * 100 + two_digits(s, 2);
  int h = two_digits(s, 11), mi = two_digits(s, 14), sec = two_digits(s, 17);
  date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(two_digits(s, 5))},
                           date::day{static_cast<unsigned>(two_digits(s, 8))}};
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return false;
  // Local time minus offset: 2024-03-01T00:30:00+02:00 becomes 2024-02-29T22:30:00. Seconds are
  // unaffected, as offsets are whole minutes.
  auto at = date::sys_days{ymd} + std::chrono::minutes{h * 60 + mi - offset};
  // Floor, not truncation, keeps `minutes` within 0 to 1439 for times before 1970 too.
  auto day = date::floor<date::days>(at);
  date::year_month_day utc{day};
  auto minutes = (at - day).count();
  int year = static_cast<int>(utc.year());
  // The offset can push year 0 or 9999 over the edge.
  if (year < 0 || year > 9999) {  // not four digits: the rare form keeps the format string
    out.clear();
    fmt::format_to(std::back_inserter(out), "{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}+00:00",
                   year, static_cast<unsigned>(utc.month()), static_cast<unsigned>(utc.day()),
                   minutes / 60, minutes % 60, sec);
    return true;
  }
  char text[] = "0000-00-00T00:00:00+00:00";
  csv::write_digits(text, 4, year);
  csv::write_digits(text + 5, 2, static_cast<int>(static_cast<unsigned>(utc.month())));
  csv::write_digits(text + 8, 2, static_cast<int>(static_cast<unsigned>(utc.day())));
  csv::write_digits(text + 11, 2, static_cast<int>(minutes / 60));
  csv::write_digits(text + 14, 2, static_cast<int>(minutes % 60));
  csv::write_digits(text + 17, 2, sec);
  // Leaves out the terminating NUL, giving 25 characters.
  out.assign(text, sizeof text - 1);
  return true;
}

}  // namespace tamsel::csv_import
