// What the importer tests share: a desk on a fresh data folder, the CSV fixtures, export files
// written on the fly, and the stored trades and agent events to look at.
#pragma once

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>

#include "common/sqlite.h"
#include "tests/fakes/desk_fixture.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace tamsel::test {

inline std::filesystem::path csv_fixture(const std::string& name) {
  return std::filesystem::path(TAMSEL_FIXTURES) / "csv" / name;
}

// The columns of a current TastyTrade transaction-history export.
inline const std::vector<std::string>& tasty_header() {
  static const std::vector<std::string> header = {
      "Date",        "Type",         "Sub Type",    "Action",          "Symbol",
      "Instrument Type", "Description", "Value",    "Quantity",        "Average Price",
      "Commissions", "Fees",         "Multiplier",  "Root Symbol",     "Underlying Symbol",
      "Expiration Date", "Strike Price", "Call or Put", "Order #",     "Total",
      "Currency"};
  return header;
}

// The cells of one export line by column name: a sold put (1 contract at 1.50) with
// `changes` applied.
inline std::map<std::string, std::string> tasty_cells(
    const std::map<std::string, std::string>& changes = {}) {
  std::map<std::string, std::string> row = {
      {"Date", "2025-03-20T14:35:23-0500"}, {"Type", "Trade"},
      {"Sub Type", "Sell to Open"},          {"Action", "SELL_TO_OPEN"},
      {"Symbol", "RKLB  250417P00020000"},   {"Instrument Type", "Equity Option"},
      {"Description", "Sold 1 RKLB Put"},    {"Value", "150.00"},
      {"Quantity", "1"},                     {"Average Price", "150.00"},
      {"Commissions", "-1.00"},              {"Fees", "-0.14"},
      {"Multiplier", "100"},                 {"Root Symbol", "RKLB"},
      {"Underlying Symbol", "RKLB"},         {"Expiration Date", "4/17/25"},
      {"Strike Price", "20"},                {"Call or Put", "PUT"},
      {"Order #", "1001"},                   {"Total", "148.86"},
      {"Currency", "USD"}};
  for (const auto& [k, v] : changes) row[k] = v;
  return row;
}

// The cells of `row` in the order of `header`, as one line.
inline std::string csv_line(const std::vector<std::string>& header,
                            std::map<std::string, std::string> row) {
  std::string line;
  for (const auto& name : header) {
    if (&name != &header.front()) line += ",";
    line += row[name];
  }
  return line;
}

// One export line: a sold put (1 contract at 1.50) with `changes` applied by column name.
inline std::string tasty_row(const std::map<std::string, std::string>& changes = {}) {
  return csv_line(tasty_header(), tasty_cells(changes));
}

inline std::string tasty_file(const std::vector<std::string>& rows) {
  std::string text;
  for (const auto& name : tasty_header()) text += (text.empty() ? "" : ",") + name;
  text += "\n";
  for (const auto& r : rows) text += r + "\n";
  return text;
}

// An export in another form: the current columns less `dropped` (the 20-column form drops
// Total; the 18-column one Sub Type, Total and Currency; the 16-column one also Root Symbol
// and Order #), each row the cells of tasty_cells(changes).
inline std::string tasty_form_file(const std::vector<std::string>& dropped,
                                   const std::vector<std::map<std::string, std::string>>& rows) {
  std::vector<std::string> header;
  for (const auto& name : tasty_header()) {
    if (std::find(dropped.begin(), dropped.end(), name) == dropped.end()) header.push_back(name);
  }
  std::string text;
  for (const auto& name : header) text += (text.empty() ? "" : ",") + name;
  text += "\n";
  for (const auto& r : rows) text += csv_line(header, tasty_cells(r)) + "\n";
  return text;
}

class ImportTest : public DeskTest {
 protected:
  std::filesystem::path write(const std::string& name, const std::string& text) const {
    auto path = dir_ / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  std::vector<sql::Row> trades(const std::string& account) const {
    auto conn = open_desk();
    return conn.query("SELECT * FROM trades WHERE account_number = ? ORDER BY id", {account});
  }

  long long count(const std::string& sql, const sql::Params& params = {}) const {
    auto conn = open_desk();
    return conn.scalar(sql, params)->as_int();
  }

  std::vector<sql::Row> events(const std::string& agent) const {
    auto conn = open_desk();
    return conn.query("SELECT summary, detail, event_type FROM agent_log WHERE agent = ? "
                      "ORDER BY id",
                      {agent});
  }

  void add_account(const std::string& number, int user_created, const std::string& broker) {
    auto conn = open_desk();
    conn.execute(
        "INSERT INTO accounts (account_number, label, is_user_created, broker) "
        "VALUES (?, ?, ?, ?)",
        {number, number, user_created, broker});
    conn.commit();
  }
};

// The text of the std::invalid_argument that `run` throws (how an importer refuses a file),
// or "<no error>".
inline std::string error_of(const std::function<void()>& run) {
  try {
    run();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "<no error>";
}

}  // namespace tamsel::test
