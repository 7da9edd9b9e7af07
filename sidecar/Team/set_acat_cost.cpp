/*
 * Sets the fill price of an account's ACAT rows for one symbol from the command line. run checks
 * the argument count and the price before the database is opened, then hands over to
 * set_acat_cost, which updates, commits and logs. The number of changed rows decides between the
 * confirmation and the warning.
 */
#include "sidecar/Team/set_acat_cost.h"

#include "common/pyfmt.h"
#include "common/text.h"
#include "sidecar/Team/db.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>
#include <system_error>

namespace tamsel::set_acat_cost {

namespace {

constexpr const char* kUsage =
    "Usage: set_acat_cost ACCOUNT_NUMBER OCC_SYMBOL FILL_PRICE\n"
    "\n"
    "Sets the fill price of the account's transferred-in (ACAT) rows of one symbol, so the\n"
    "P&L views open the position at its value on the day of the transfer.\n"
    "\n"
    "Examples:\n"
    "  set_acat_cost 5WX12345 'RKLB  250417C00009000' 1.25\n"
    "  set_acat_cost 5WX12345 AAPL 172.50\n";

const char* rows_word(int n) { return n == 1 ? "row" : "rows"; }

// A decimal number as written on a command line ("1.25", "-3", "2e2", " 4 "), finite.
std::optional<double> parse_price(std::string_view arg) {
  std::string_view t = text::trim(arg);
  std::string_view digits = t;
  // from_chars accepts no leading '+', so the sign is taken off here and a minus is applied again
  // at the end.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // After the sign a digit or a point must follow. This refuses "--3", whose second minus
  // from_chars would accept, as well as "inf" and "nan".
  if (digits.empty() ||
      !(std::isdigit(static_cast<unsigned char>(digits.front())) || digits.front() == '.')) {
    return std::nullopt;
  }
  double value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return t.front() == '-' ? -value : value;
}

}  // namespace

int set_acat_cost(const std::string& account, const std::string& symbol, double fill_price) {
  auto conn = db::get_connection();
  // The symbol has to match to the character, including the blanks that pad the root of an option
  // symbol.
  int n = conn.execute(
      "UPDATE trades SET fill_price = ? WHERE account_number = ? AND symbol = ? AND "
      "action = 'ACAT'",
      {fill_price, account, symbol});
  conn.commit();
  // Logged after the commit, so the event describes stored rows; a call that matched nothing
  // leaves no event.
  if (n > 0) {
    db::log_agent_event("set_acat_cost", "cost_basis_update",
                        fmt::format("Set ACAT fill_price={} for {} ({} {})",
                                    pyfmt::float_repr(fill_price), symbol, n, rows_word(n)),
                        "account=" + account);
  }
  return n;
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 3) {
    err << kUsage;
    return 1;
  }
  const std::string& account = args[0];
  const std::string& symbol = args[1];
  auto price = parse_price(args[2]);
  if (!price) {
    err << fmt::format("Error: fill_price must be a number, got '{}'\n", args[2]);
    return 1;
  }
  if (*price < 0) {
    // A fill price is never negative: the cash side lives in total_value.
    err << fmt::format("Error: fill_price must not be negative, got '{}'\n", args[2]);
    return 1;
  }
  int n = 0;
  try {
    n = set_acat_cost(account, symbol, *price);
  } catch (const std::exception& e) {
    err << "Error: " << e.what() << "\n";
    return 1;
  }
  // No match is a warning with status 0, not a failure. The usual cause to check is the spelling
  // of the symbol, hence the query that lists what is stored.
  if (n == 0) {
    out << fmt::format("Warning: no ACAT rows found for account={}, symbol='{}'\n", account,
                       symbol);
    out << "List the account's option ACAT rows with:\n"
        << fmt::format(
               "  sqlite3 \"{}\" \"SELECT id, symbol, quantity, fill_price, executed_at FROM "
               "trades WHERE account_number = '{}' AND action = 'ACAT' AND instrument_type = "
               "'Equity Option'\"\n",
               db::db_path().string(), account);
    return 0;
  }
  out << fmt::format("Updated {} {}: {} \u2192 fill_price={}\n", n, rows_word(n), symbol,
                     pyfmt::float_repr(*price));
  return 0;
}

}  // namespace tamsel::set_acat_cost
