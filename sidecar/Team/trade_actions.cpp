/*
 * Turns broker wording into short action codes and cash categories, then derives from those codes
 * the cash and shares a trade row moves. Text is matched against fixed tables first, with a
 * fallback for anything unlisted. The sign of a buy or sale comes from its code, while an option's
 * ending keeps the sign of its stored total. Everything here is a pure function of its arguments,
 * so calls need no order.
 */
#include "sidecar/Team/trade_actions.h"

#include <cmath>

#include "common/text.h"

#include <array>
#include <utility>

namespace tamsel::ledger {

namespace {

using Pair = std::pair<std::string_view, std::string_view>;

constexpr std::array<Pair, 9> kActions = {{
    {"Sell to Open", "STO"},
    {"Buy to Close", "BTC"},
    {"Buy to Open", "BTO"},
    {"Sell to Close", "STC"},
    {"Buy", "Buy"},
    {"Sell", "Sell"},
    {"Receive", "Receive"},
    {"Deliver", "Deliver"},
    {"Transfer", "BTO"},
}};

// Matched exactly, case included, before the keyword search. "Mark to Market" and "Return of
// Capital" need their entries, since they contain none of the keywords and would end up as
// "other".
constexpr std::array<Pair, 16> kCashSubTypes = {{
    {"Deposit", "deposit"},
    {"Withdrawal", "withdrawal"},
    {"ACH", "transfer"},
    {"Wire", "transfer"},
    {"Transfer", "transfer"},
    {"Dividend", "dividend"},
    {"Special Dividend", "dividend"},
    {"Return of Capital", "dividend"},
    {"Credit Interest", "interest"},
    {"Debit Interest", "interest"},
    {"Balance Adjustment", "adjustment"},
    {"Fee", "fee"},
    {"Regulatory Fee", "fee"},
    {"Mark to Market", "fee"},
    {"Proprietary Index Option Fee", "fee"},
    {"Proxy Fee", "fee"},
}};

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

}  // namespace

std::string normalize_action(std::string_view action) {
  std::string_view t = text::trim(action);
  for (const auto& [broker, code] : kActions) {
    if (t == broker) return std::string(code);
  }
  return std::string(t);
}

std::string option_event_code(std::string_view sub_type) {
  std::string_view t = text::trim(sub_type);
  if (t == "Cash Settled Assignment") return "Assignment";
  if (t == "Cash Settled Exercise") return "Exercise";
  return std::string(t);
}

bool is_debit_action(std::string_view code) {
  return code == "BTO" || code == "Buy" || code == "BTC";
}

bool is_credit_action(std::string_view code) {
  return code == "STO" || code == "STC" || code == "Sell";
}

namespace {

// Both cash calculations share this list, so a code added here changes signed_cash_flow as well as
// fill_cash and the fees counted by fill_net_cash.
bool ends_option(std::string_view action) {
  return action == "Expiration" || action == "Assignment" || action == "Exercise" ||
         action == "Deliver";
}

}  // namespace

double signed_cash_flow(std::string_view action, std::optional<double> total_value,
                        std::string_view executed_at) {
  double amount = total_value.value_or(0.0);
  // Lifecycle rows are stored with the settlement's own sign (a cash settlement paid out is
  // negative), whoever wrote them.
  if (!executed_at.ends_with('Z') || ends_option(action)) return amount;
  // The stored sign is dropped: a synced BTO of 250 gives -250, and a synced STO of -250 gives
  // 250.
  return is_debit_action(action) ? -std::fabs(amount) : std::fabs(amount);
}

int share_direction(std::string_view action) {
  if (action == "BTO" || action == "Buy" || action == "BTC" || action == "Receive" ||
      action == "Transfer" || action == "ACAT" || action == "Assignment") {
    return 1;
  }
  if (action == "STC" || action == "Sell" || action == "STO" || action == "Deliver") return -1;
  return 0;
}

namespace {

// Shares moved in at the cost the user set: they open their lot at it, as if bought.
bool transferred_at_cost(const FillCash& f) {
  return !f.option && (f.action == "Transfer" || f.action == "ACAT") && f.fill_price > 0;
}

// Whether the fill moves cash or ends an option: the fills whose fee counts.
bool moves_cash(const FillCash& f) {
  // These tests must select the same fills as the branches of fill_cash; a fill missing here would
  // lose its cash as well as its fee.
  if (is_credit_action(f.action) || is_debit_action(f.action)) return true;
  if (f.option) return ends_option(f.action);
  return f.action == "Assignment" || transferred_at_cost(f);
}

}  // namespace

double fill_cash(const FillCash& f) {
  // Two option contracts at 1.50 give 1.50 x 2 x 100 = 300, which is +300 for STO and -300 for
  // BTO.
  double gross = f.fill_price * std::fabs(f.quantity) * (f.option ? 100.0 : 1.0);
  if (is_credit_action(f.action)) return gross;
  if (is_debit_action(f.action)) return -gross;
  if (f.option) return ends_option(f.action) ? f.total_value.value_or(0.0) : 0.0;
  return f.action == "Assignment" || transferred_at_cost(f) ? -gross : 0.0;
}

double fill_net_cash(const FillCash& f, double fee) {
  // An STO grossing 300 with a fee of 1.25 nets 298.75; an option expiring without a total still
  // costs its fee, giving -1.25.
  return moves_cash(f) ? fill_cash(f) - fee : 0.0;
}

std::string normalize_cash_category(std::string_view sub_type) {
  for (const auto& [name, category] : kCashSubTypes) {
    if (sub_type == name) return std::string(category);
  }
  std::string s = text::lower(sub_type);
  // The first keyword found wins, so the order matters: "Wire Transfer Fee" is a fee, not a
  // transfer.
  if (contains(s, "fee")) return "fee";
  if (contains(s, "interest")) return "interest";
  if (contains(s, "dividend")) return "dividend";
  // The short names must match whole, because "ach" also occurs inside words such as "each".
  if (contains(s, "transfer") || s == "ach" || s == "wire") return "transfer";
  if (contains(s, "deposit")) return "deposit";
  if (contains(s, "withdraw")) return "withdrawal";
  if (contains(s, "adjustment")) return "adjustment";
  return "other";
}

bool is_option_instrument(std::string_view instrument_type) {
  return instrument_type.find("Option") != std::string_view::npos;
}

}  // namespace tamsel::ledger
