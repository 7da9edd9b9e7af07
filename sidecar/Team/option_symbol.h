// The OCC option symbol and days to expiry, shared by the sync, the importers, the analytics
// and the agents.
//
// OCC form, 21 characters: root left-aligned and blank-padded to 6, expiry YYMMDD, C or P,
// strike x 1000 in 8 digits ("SPY   250919P00450000"). The compact form without the padding
// ("SPY250919P00450000") and roots with digits (adjusted roots such as "GME1") read too.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamsel::ledger {

struct OptionSymbol {
  std::string underlying_symbol;  // the root without padding
  std::string expiration_date;    // ISO date
  char option_type = 'P';         // 'C' or 'P'
  double strike = 0;
};

// nullopt for anything that is not an option symbol: a plain ticker, a lower-case root, a
// root longer than 6 characters or with characters other than A-Z, 0-9 and "/", an
// impossible date.
std::optional<OptionSymbol> parse_option_symbol(std::string_view symbol);

// The 21-character OCC symbol of an option.
std::string occ_symbol(std::string_view root, std::string_view expiration_iso, char option_type,
                       double strike);

// Whole days from today's local date to the date in the first 10 characters of an ISO date
// or date-time text (negative after expiry); nullopt for empty or unreadable text.
std::optional<int> compute_dte(std::string_view text);

}  // namespace tamsel::ledger
