// Trade action codes and cash categories, shared by the sync, the importers and the
// analytics.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamsel::ledger {

// The code of a broker action ("Sell to Open" -> "STO", "Transfer" -> "BTO", ...); the text
// is trimmed first, and any text outside the table comes back trimmed and otherwise as is.
std::string normalize_action(std::string_view action);

// The code of an option's receive/deliver event by its broker sub type: "Cash Settled
// Assignment" and "Cash Settled Exercise" are the Assignment and Exercise of an index option;
// any other sub type comes back trimmed (Expiration, Assignment, Exercise, ...).
std::string option_event_code(std::string_view sub_type);

// BTO, Buy and BTC pay money out; every other code (STO, STC, Sell, receive/deliver codes,
// anything unknown) counts as money in.
bool is_debit_action(std::string_view code);
// STO, STC and Sell.
bool is_credit_action(std::string_view code);

// The cash one trade row moved, positive for money received. A broker-synced row (executed_at
// ending in "Z") stores no reliable sign: its amount is -|total_value| for a debit action and
// +|total_value| otherwise. An imported row keeps total_value's own sign. A NULL total_value
// counts as 0; pass a NULL executed_at as "".
double signed_cash_flow(std::string_view action, std::optional<double> total_value,
                        std::string_view executed_at);

// The category of a money movement by its broker sub-type: deposit, withdrawal, transfer,
// dividend, interest, adjustment, fee or other.
std::string normalize_cash_category(std::string_view sub_type);

// An option instrument type ("Equity Option", "Future Option", ...): it contains "Option".
bool is_option_instrument(std::string_view instrument_type);

}  // namespace tamsel::ledger
