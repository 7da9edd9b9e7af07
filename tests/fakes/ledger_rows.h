// Rows for the analytics tests: trades and positions written straight into a fixture desk.db
// with only the columns a test cares about.
#pragma once

#include "common/sqlite.h"

#include <optional>
#include <string>

namespace tamsel::test {

inline constexpr const char* kAccount = "5WX00001";
// The put most ledger fixtures trade: XYZ, strike 50, expiring 2025-03-21.
inline const std::string kXyzPut = "XYZ   250321P00050000";

struct TradeFields {
  std::string action;
  std::string symbol;
  double quantity = 1;
  double fill_price = 0;
  std::string executed_at = "2025-03-03T15:00:00Z";
  double total_value = 0;
  double commission = 0;
  double fees = 0;
  std::string instrument_type = "Equity Option";
  std::string underlying = "";  // "" = the symbol's root
  std::string account = kAccount;
  std::optional<std::string> order_id = std::nullopt;
};

// The root of an OCC symbol, or the symbol itself.
inline std::string root_of(const std::string& symbol) {
  auto blank = symbol.find(' ');
  return symbol.size() == 21 && blank != std::string::npos ? symbol.substr(0, blank) : symbol;
}

// Inserts the trade and returns its id. Option fields are read from an OCC symbol.
inline std::int64_t add_trade(sql::Db& db, const TradeFields& t) {
  bool option = t.instrument_type.find("Option") != std::string::npos && t.symbol.size() == 21;
  std::optional<std::string> option_type, expiration;
  std::optional<double> strike;
  if (option) {
    option_type = t.symbol.substr(12, 1);
    expiration = "20" + t.symbol.substr(6, 2) + "-" + t.symbol.substr(8, 2) + "-" +
                 t.symbol.substr(10, 2);
    strike = std::stod(t.symbol.substr(13)) / 1000.0;
  }
  db.execute(
      "INSERT INTO trades (account_number, tasty_order_id, symbol, underlying_symbol, "
      "instrument_type, option_type, strike, expiration_date, action, quantity, fill_price, "
      "total_value, commission, fees, executed_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {t.account, t.order_id, t.symbol, t.underlying.empty() ? root_of(t.symbol) : t.underlying,
       t.instrument_type, option_type, strike, expiration, t.action, t.quantity, t.fill_price,
       t.total_value, t.commission, t.fees, t.executed_at});
  return db.last_insert_rowid();
}

struct PositionFields {
  std::string symbol;
  std::string direction = "Short";
  double quantity = 1;
  double open_price = 0;
  std::optional<double> current_price = std::nullopt;
  std::string status = "open";
  std::string instrument_type = "Equity Option";
  std::optional<std::string> expiration_date = std::nullopt;  // default: from the symbol
  std::optional<int> dte_at_entry = std::nullopt;
  std::optional<double> close_price = std::nullopt;
  std::string underlying = "";  // "" = the symbol's root
  std::string account = kAccount;
  std::optional<std::string> option_type = std::nullopt;  // default: from the symbol
  std::optional<std::int64_t> wheel_cycle_id = std::nullopt;
};

inline std::int64_t add_position(sql::Db& db, const PositionFields& p) {
  bool occ = p.symbol.size() == 21;
  auto option_type = p.option_type;
  auto expiration = p.expiration_date;
  std::optional<double> strike;
  if (occ) {
    if (!option_type) option_type = p.symbol.substr(12, 1);
    if (!expiration) {
      expiration = "20" + p.symbol.substr(6, 2) + "-" + p.symbol.substr(8, 2) + "-" +
                   p.symbol.substr(10, 2);
    }
    strike = std::stod(p.symbol.substr(13)) / 1000.0;
  }
  db.execute(
      "INSERT INTO positions (account_number, symbol, underlying_symbol, instrument_type, "
      "option_type, strike, expiration_date, dte_at_entry, quantity, direction, open_price, "
      "current_price, status, close_price, wheel_cycle_id, opened_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '2025-01-02 10:00:00')",
      {p.account, p.symbol, p.underlying.empty() ? root_of(p.symbol) : p.underlying,
       p.instrument_type, option_type, strike, expiration, p.dte_at_entry, p.quantity,
       p.direction, p.open_price, p.current_price, p.status, p.close_price, p.wheel_cycle_id});
  return db.last_insert_rowid();
}

// A user portfolio (an account made in the app and filled by imports).
inline constexpr const char* kUserPortfolio = "USR-001";
inline void add_user_portfolio(sql::Db& db, const std::string& number = kUserPortfolio) {
  db.execute(
      "INSERT INTO accounts (account_number, label, is_user_created, broker) "
      "VALUES (?, 'Imported', 1, 'manual')",
      {number});
}

}  // namespace tamsel::test
