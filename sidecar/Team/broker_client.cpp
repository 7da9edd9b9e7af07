/*
 * Turns single fields of loosely typed broker JSON into plain numbers, text and flags, with a
 * default where a value is missing or of an unusable kind. A lookup goes through member, then
 * optional_number or text converts what it found. The account, position and transaction readers
 * build on those two and add their own fallbacks. No state is kept, so calls may come in any
 * order.
 */
#include "sidecar/Team/broker_client.h"

#include "common/json_instances.h"
#include "common/pyfmt.h"

#include <charconv>
#include <cmath>

namespace tamsel::broker_client {

namespace {

// The pointer borrows from the record, so it must not outlive it. A key holding JSON null still
// gives a non-null pointer; callers therefore test the value's type as well.
const Record* member(const Record& record, std::string_view key) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Text that is wholly one finite decimal number (blanks around it and one leading "+"
// allowed); hex, "nan" and "inf" are not amounts.
std::optional<double> parse_number(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  // std::from_chars does not accept a leading plus.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double out = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // The end test rejects partial reads: "12abc" stops after 12 and "0x1F" after 0. from_chars
  // accepts "inf" and "nan", hence the finite test.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(out)) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

std::optional<double> optional_number(const Record& record, std::string_view key) {
  const Record* value = member(record, key);
  if (!value) return std::nullopt;
  if (value->is_number()) return value->get<double>();
  if (value->is_string()) return parse_number(value->get_ref<const std::string&>());
  return std::nullopt;
}

double number(const Record& record, std::string_view key) {
  return optional_number(record, key).value_or(0.0);
}

std::string text(const Record& record, std::string_view key) {
  const Record* value = member(record, key);
  if (!value) return "";
  if (value->is_string()) return value->get<std::string>();
  // Must come before the integer test, which is also true for unsigned values; ids above the int64
  // maximum would otherwise come out wrong.
  if (value->is_number_unsigned()) return std::to_string(value->get<std::uint64_t>());
  if (value->is_number_integer()) return std::to_string(value->get<std::int64_t>());
  if (value->is_number_float()) return pyfmt::float_repr(value->get<double>());
  return "";
}

double signed_amount(const Record& record, std::string_view field) {
  std::string effect = text(record, std::string(field) + "-effect");
  // Dropping the number's own sign lets the effect alone decide: "-12.50" with "Debit" gives
  // -12.5, not 12.5.
  double amount = std::fabs(number(record, field));
  if (effect == "Credit") return amount;
  if (effect == "Debit") return -amount;
  return 0.0;
}

std::string account_number(const Record& account) {
  // A nested account without a usable number falls through to the outer keys.
  if (const Record* nested = member(account, "account"); nested && nested->is_object()) {
    if (std::string n = text(*nested, "account-number"); !n.empty()) return n;
  }
  if (std::string n = text(account, "account-number"); !n.empty()) return n;
  return text(account, "accountNumber");
}

std::string authority_level(const Record& account) {
  std::string level = text(account, "authority-level");
  return level.empty() ? "owner" : level;
}

std::string account_type_name(const Record& account) {
  const Record* nested = member(account, "account");
  return nested ? text(*nested, "account-type-name") : "";
}

double quantity(const Record& position) { return std::fabs(number(position, "quantity")); }

bool has_quantity(const Record& position) { return quantity(position) != 0.0; }

bool is_option(const Record& record) {
  return text(record, "instrument-type").find("Option") != std::string::npos;
}

bool is_untracked(const Record& record) {
  const std::string type = text(record, "instrument-type");
  if (type == "Future" || type == "Future Option" || type == "Cryptocurrency") return true;
  // Catches futures whose instrument type is missing or different. Only the start counts, so
  // "BTC/USD" is not matched here.
  const std::string symbol = text(record, "symbol");
  return symbol.starts_with('/') || symbol.starts_with("./");
}

bool is_short(const Record& position) { return text(position, "quantity-direction") == "Short"; }

std::string underlying_symbol(const Record& record) {
  std::string underlying = text(record, "underlying-symbol");
  return underlying.empty() ? text(record, "symbol") : underlying;
}

double mark_price(const Record& position) {
  for (std::string_view key : {"mark", "mark-price", "close-price"}) {
    // Unreadable text also reads as 0 and moves on to the next key.
    if (double price = number(position, key); price != 0.0) return price;
  }
  return 0.0;
}

double multiplier(const Record& transaction) {
  double m = number(transaction, "multiplier");
  if (m != 0.0) return m;
  return is_option(transaction) ? 100.0 : 1.0;
}

std::string transaction_date(const Record& transaction) {
  // Shorter text comes back whole.
  return text(transaction, "transaction-date").substr(0, 10);
}

}  // namespace tamsel::broker_client
