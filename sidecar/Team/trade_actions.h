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
// +|total_value| otherwise. An imported row, and an option's Expiration, Assignment, Exercise
// or Deliver row from anywhere (a cash settlement keeps its sign), keeps total_value's own
// sign. A NULL total_value counts as 0; pass a NULL executed_at as "".
double signed_cash_flow(std::string_view action, std::optional<double> total_value,
                        std::string_view executed_at);

// How a share row moves the shares held: +1 in, -1 out, 0 neither. Buys, buys to close and
// receipts (Receive, Transfer, ACAT, and Assignment: an assigned put's shares) bring shares in;
// sales, sells to open and Deliver send them out; every other action (a symbol change, an
// unknown code) moves none. The one rule for every view that counts shares held.
int share_direction(std::string_view action);

// One fill as its cash is read: the row's action code, whether it is an option (100 shares a
// contract), its fill price per share, its quantity (the sign is ignored) and its stored
// total_value.
struct FillCash {
  std::string_view action;
  bool option = false;
  double fill_price = 0;
  double quantity = 0;
  std::optional<double> total_value;
};

// The cash one fill moved before fees, + received and - paid, as the FIFO matcher realises
// it (so the fills of a fully closed underlying add up to its realised P&L):
//   STO, STC, Sell                      + fill x quantity x multiplier
//   BTO, Buy, BTC                       - fill x quantity x multiplier
//   share Assignment                    - fill x quantity (the assigned shares are bought)
//   share Transfer or ACAT, fill set    - fill x quantity (the cost the user set)
//   option Expiration, Assignment,      the row's own total_value, 0 without one (a cash
//     Exercise, Deliver                 settlement; physical ones carry none)
//   anything else (receipts, option ACATs, symbol changes, unknown codes): 0.
double fill_cash(const FillCash& fill);

// fill_cash less the fill's fee (|commission| + |fees|), for the fills that move cash or end
// an option; 0 for the rest, whose fee no view counts.
double fill_net_cash(const FillCash& fill, double fee);

// The category of a money movement by its broker sub-type: deposit, withdrawal, transfer,
// dividend, interest, adjustment, fee or other.
std::string normalize_cash_category(std::string_view sub_type);

// An option instrument type ("Equity Option", "Future Option", ...): it contains "Option".
bool is_option_instrument(std::string_view instrument_type);

}  // namespace tamsel::ledger
