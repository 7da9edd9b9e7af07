// Trade action codes and cash categories, shared by the sync, the importers and the
// analytics.
#pragma once

#include <string>
#include <string_view>

namespace tamsel::ledger {

// The code of a broker action ("Sell to Open" -> "STO", "Transfer" -> "BTO", ...); the text
// is trimmed first, and any text outside the table comes back trimmed and otherwise as is.
std::string normalize_action(std::string_view action);

// BTO, Buy and BTC pay money out; every other code (STO, STC, Sell, receive/deliver codes,
// anything unknown) counts as money in.
bool is_debit_action(std::string_view code);
// STO, STC and Sell.
bool is_credit_action(std::string_view code);

// The category of a money movement by its broker sub-type: deposit, withdrawal, transfer,
// dividend, interest, adjustment, fee or other.
std::string normalize_cash_category(std::string_view sub_type);

// An option instrument type ("Equity Option", "Future Option", ...): it contains "Option".
bool is_option_instrument(std::string_view instrument_type);

}  // namespace tamsel::ledger
