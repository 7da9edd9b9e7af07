// Number and label forms of the Markdown that the assistant's contexts write for the model,
// and the company names they put beside tickers.
#pragma once

#include "common/sqlite.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tamsel::api::prompt {

// "<value>" with `decimals` decimals.
std::string fixed(double value, int decimals);
// Likewise with "+" before values that are not negative.
std::string signed_fixed(double value, int decimals);
// "$" and the value with thousands separators: "$1,234.50".
std::string money(double value, int decimals);
// "$" and the signed value: "$+1,250", "$-3".
std::string signed_money(double value, int decimals);
// fixed() of the value, or "—" when it is missing or 0.
std::string fixed_or_dash(const std::optional<double>& value, int decimals);
// The strike as a decimal number with at least one decimal place: 50 -> "50.0", 52.5 -> "52.5".
std::string strike_text(double strike);

// The lines joined by line breaks.
std::string join_lines(const std::vector<std::string>& lines);

// BEAT for a surprise percentage above 0, MISS below 0, IN-LINE otherwise (none included).
const char* surprise_verdict(const std::optional<double>& surprise_pct);

// The em dash that stands for a missing value.
inline constexpr const char* DASH = "\xE2\x80\x94";

// Company names of the distinct non-empty symbols from the profile cache (no network), for
// rows with a non-empty name; no symbols or any failure give an empty map.
std::map<std::string, std::string> _company_names(sql::Db& conn,
                                                  const std::vector<std::string>& symbols);
// "AAPL (Apple Inc)" when the map has a name, else "AAPL".
std::string _sym_label(const std::string& symbol, const std::map<std::string, std::string>& names);

}  // namespace tamsel::api::prompt
