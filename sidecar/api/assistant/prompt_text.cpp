/*
 * Turns numbers, strikes and tickers into the short pieces of text that the assistant's contexts
 * are assembled from. The formatting helpers are pure functions of their arguments. _company_names
 * reads the profile cache in a single query and returns a map, which _sym_label then consults
 * without touching the database again, so a caller looks names up once and labels as many tickers
 * as it likes.
 */
#include "sidecar/api/assistant/prompt_text.h"

#include "common/pyfmt.h"

#include <fmt/format.h>

#include <set>

namespace tamsel::api::prompt {

std::string fixed(double value, int decimals) { return fmt::format("{:.{}f}", value, decimals); }

std::string signed_fixed(double value, int decimals) {
  return fmt::format("{:+.{}f}", value, decimals);
}

std::string money(double value, int decimals) {
  return fmt::format("${}", pyfmt::grouped(value, decimals));
}

std::string signed_money(double value, int decimals) {
  return fmt::format("${}", pyfmt::grouped(value, decimals, true));
}

// Zero is tested before rounding, so 0.004 at 2 decimals still prints "0.00" and not the dash.
std::string fixed_or_dash(const std::optional<double>& value, int decimals) {
  return value && *value != 0 ? fixed(*value, decimals) : DASH;
}

std::string strike_text(double strike) {
  std::string text = pyfmt::float_repr(strike);
  return text;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) text += '\n';
    text += lines[i];
  }
  return text;
}

// The sign of the unrounded percentage decides: 0.04 is a BEAT even though it prints as "+0.0" at
// one decimal.
const char* surprise_verdict(const std::optional<double>& surprise_pct) {
  if (!surprise_pct || *surprise_pct == 0) return "IN-LINE";
  return *surprise_pct > 0 ? "BEAT" : "MISS";
}

std::map<std::string, std::string> _company_names(sql::Db& conn,
                                                  const std::vector<std::string>& symbols) {
  std::map<std::string, std::string> names;
  std::set<std::string> distinct;
  for (const auto& s : symbols) {
    if (!s.empty()) distinct.insert(s);
  }
  if (distinct.empty()) return names;
  try {
    std::string marks;
    sql::Params params;
    for (const auto& s : distinct) {
      // One placeholder per bound value, so three symbols give "?, ?, ?" and the two must grow
      // together.
      marks += marks.empty() ? "?" : ", ?";
      params.emplace_back(s);
    }
    for (const auto& row : conn.query(
             "SELECT symbol, company_name FROM fmp_cache WHERE symbol IN (" + marks + ")",
             params)) {
      auto name = row["company_name"].opt_text();
      // Rows without a name stay out of the map, which lets _sym_label fall back to the bare
      // ticker instead of "AAPL ()".
      if (name && !name->empty()) names[row["symbol"].as_text()] = *name;
    }
  } catch (const std::exception&) {
    // Names read before the failure are dropped as well.
    names.clear();  // no cache table yet, or an unreadable one: tickers go without names
  }
  return names;
}

std::string _sym_label(const std::string& symbol,
                       const std::map<std::string, std::string>& names) {
  auto it = names.find(symbol);
  return it == names.end() ? symbol : symbol + " (" + it->second + ")";
}

}  // namespace tamsel::api::prompt
