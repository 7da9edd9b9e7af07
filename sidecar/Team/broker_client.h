// The one surface every broker integration offers, and the readers of its records.
//
// Whatever the broker, records come back in TastyTrade's REST shapes: JSON objects with
// kebab-case keys (a client may pass further keys through; readers ignore them):
//   BrokerAccount      account-number, authority-level, account {account-number, nickname,
//                      account-type-name}
//   BrokerBalances     net-liquidating-value, cash-balance, buying-power, equity-buying-power,
//                      derivative-buying-power, maintenance-excess, pending-cash,
//                      day-trading-buying-power
//   BrokerPosition     symbol, quantity, instrument-type, quantity-direction,
//                      average-open-price, underlying-symbol, mark, mark-price, close-price,
//                      delta, gamma, theta, vega, underlying-price
//   BrokerTransaction  id, order-id, transaction-type, transaction-sub-type, action, symbol,
//                      underlying-symbol, instrument-type, quantity, price, value(-effect),
//                      net-value(-effect), commission, clearing-fees, regulatory-fees,
//                      proprietary-index-option-fees (each with -effect), multiplier,
//                      executed-at, transaction-date, description
// Numbers are JSON numbers or numeric text. Amounts are unsigned; their sign is the text of
// the companion key "<field>-effect": "Credit", "Debit" or "None".
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tamsel::broker_client {

// One broker record (a JSON object) or a list of them (a JSON array).
using Record = nlohmann::json;
using RecordList = nlohmann::json;

// A read-only broker connection. Every operation throws on a transport or HTTP failure and
// none of them writes anything. TastyTrade-only operations are not part of this surface.
class BrokerClient {
 public:
  virtual ~BrokerClient() = default;

  // The constant stored in accounts.broker ("tastytrade", "alpaca"): lower case, no blanks.
  virtual std::string broker_name() const = 0;

  // A JSON array of BrokerAccount.
  virtual RecordList get_accounts() = 0;

  // One BrokerBalances object.
  virtual Record get_balances(const std::string& account_number) = 0;

  // A JSON array of BrokerPosition.
  virtual RecordList get_positions(const std::string& account_number) = 0;

  // A JSON array of BrokerTransaction executed on or after `start_date` (ISO date), or the
  // whole history without one. Readers rely on no order.
  virtual RecordList get_transactions(const std::string& account_number,
                                      const std::optional<std::string>& start_date) = 0;
};

// ---- Reading values -------------------------------------------------------------------------

// The number at `key` of an object: a JSON number, or text that reads wholly as a number
// (blanks around it allowed). Missing, null, empty, non-numeric text and any other kind of
// value count as 0. Not an object counts as 0.
double number(const Record& record, std::string_view key);

// Like number(), but nullopt where number() would fall back to 0 (the Greeks and the
// underlying price, which are null when the broker has none).
std::optional<double> optional_number(const Record& record, std::string_view key);

// The text at `key`: a string as is, a whole number in decimal ("12345"), another number in
// its shortest round-trip form; missing, null and any other kind of value give "".
std::string text(const Record& record, std::string_view key);

// The signed amount of `field`: its absolute value, positive for the effect "Credit",
// negative for "Debit", and 0 for "None", a missing effect or any other effect text.
double signed_amount(const Record& record, std::string_view field);

// ---- BrokerAccount --------------------------------------------------------------------------

// The nested `account` object's account-number, else the record's account-number, else its
// accountNumber; "" when none of them is a non-empty value.
std::string account_number(const Record& account);

// authority-level, "owner" when missing or empty.
std::string authority_level(const Record& account);

// The nested account's account-type-name, "" without one.
std::string account_type_name(const Record& account);

// ---- BrokerPosition -------------------------------------------------------------------------

// The absolute quantity.
double quantity(const Record& position);

// False for a quantity of 0 (including "0.0" and a missing one): such positions do not count.
bool has_quantity(const Record& position);

// True when the instrument-type contains "Option".
bool is_option(const Record& record);

// True for what the desk does not track, which the sync counts and leaves out: futures and
// futures options (instrument-type "Future" or "Future Option", or a symbol beginning "/" or
// "./") and cryptocurrency (instrument-type "Cryptocurrency").
bool is_untracked(const Record& record);

// True when quantity-direction is "Short"; a missing direction counts as long.
bool is_short(const Record& position);

// underlying-symbol, or the symbol when it is missing or empty.
std::string underlying_symbol(const Record& record);

// The first non-zero of mark, mark-price and close-price; 0 when all are 0 or missing.
double mark_price(const Record& position);

// ---- BrokerTransaction ----------------------------------------------------------------------

// The contract multiplier; a missing, empty or zero one means 100 for options, 1 otherwise.
double multiplier(const Record& transaction);

// The first 10 characters of transaction-date ("" without one).
std::string transaction_date(const Record& transaction);

}  // namespace tamsel::broker_client
