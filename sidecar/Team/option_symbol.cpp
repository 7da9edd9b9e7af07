/*
 * Converts between OCC option symbols and their parts, and counts the days to an expiry. Parsing
 * works from the right, because the last 15 characters have a fixed layout while the root before
 * them varies in length; any failed test ends in nullopt.
 */
#include "sidecar/Team/option_symbol.h"

#include "sidecar/Team/iso_day.h"

#include "common/clock.h"
#include "common/text.h"

#include <date/date.h>
#include <fmt/format.h>

#include <cmath>

namespace tamsel::ledger {

namespace {

bool digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

int to_int(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

bool root_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/'; }


}  // namespace

std::optional<OptionSymbol> parse_option_symbol(std::string_view symbol) {
  if (symbol.size() < 16) return std::nullopt;
  // In the tail, 0-5 are the date, 6 the type and 7-14 the strike.
  std::string_view tail = symbol.substr(symbol.size() - 15);
  std::string_view root = text::trim(symbol.substr(0, symbol.size() - 15));
  std::string_view yymmdd = tail.substr(0, 6), strike = tail.substr(7, 8);
  char type = tail[6];
  if (root.empty() || root.size() > 6 || (type != 'C' && type != 'P') || !digits(yymmdd) ||
      !digits(strike)) {
    return std::nullopt;
  }
  for (char c : root) {
    if (!root_char(c)) return std::nullopt;
  }
  std::string iso = fmt::format("20{}-{}-{}", yymmdd.substr(0, 2), yymmdd.substr(2, 2),
                                yymmdd.substr(4, 2));
  if (!parse_iso_day(iso)) return std::nullopt;
  // Eight digits fit an int, and "00450000" becomes 450000 / 1000.0 = 450.0.
  return OptionSymbol{std::string(root), iso, type, to_int(strike) / 1000.0};
}

std::string occ_symbol(std::string_view root, std::string_view expiration_iso, char option_type,
                       double strike) {
  std::string yymmdd = fmt::format("{}{}{}", expiration_iso.substr(2, 2),
                                   expiration_iso.substr(5, 2), expiration_iso.substr(8, 2));
  // Rounding keeps a product that lands a hair under a whole number from losing a thousandth, as a
  // plain cast would. A strike of 450 gives 450000, padded to "00450000".
  auto thousandths = static_cast<long long>(std::llround(strike * 1000));
  return fmt::format("{:<6}{}{}{:08d}", root, yymmdd, option_type, thousandths);
}

std::optional<int> compute_dte(std::string_view text) {
  auto when = parse_iso_day(text::trim(text));
  if (!when) return std::nullopt;
  auto today = parse_iso_day(clock::today_local_iso());
  return static_cast<int>((*when - *today).count());
}

}  // namespace tamsel::ledger
