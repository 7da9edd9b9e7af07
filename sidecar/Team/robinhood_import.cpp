#include "sidecar/Team/robinhood_import.h"

#include "common/text.h"
#include "sidecar/Team/csv_import.h"
#include "sidecar/Team/csv_reader.h"
#include "sidecar/Team/db.h"
#include "sidecar/Team/option_symbol.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

namespace tamsel::robinhood_import {

namespace fs = std::filesystem;
using csv_import::ImportedTrade;
using csv_import::ImportError;

namespace {

// ---- descriptions ---------------------------------------------------------------------------

std::vector<std::string_view> words(std::string_view s, std::size_t max) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size() && out.size() < max) {
    while (i < s.size() && text::is_blank(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !text::is_blank(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  return text::lower(a) == text::lower(b);
}

}  // namespace

std::optional<RobinhoodOption> option_from_description(std::string_view instrument,
                                                       std::string_view description) {
  auto parts = words(description, 4);  // line breaks are blanks too
  if (parts.size() < 4) return std::nullopt;
  auto expiry = csv::us_date(parts[1], 4);
  if (!expiry) return std::nullopt;
  char kind = iequals(parts[2], "call") ? 'C' : iequals(parts[2], "put") ? 'P' : '\0';
  if (!kind || parts[3].size() < 2 || parts[3].front() != '$') return std::nullopt;
  auto strike = csv::number(parts[3].substr(1));
  char first = parts[3][1];
  if (!strike || *strike <= 0 || !(std::isdigit(static_cast<unsigned char>(first)) || first == '.')) {
    return std::nullopt;
  }
  std::string_view root = text::trim(instrument).empty() ? parts[0] : text::trim(instrument);
  return RobinhoodOption{.symbol = ledger::occ_symbol(root, *expiry, kind, *strike),
                         .expiration_date = *expiry,
                         .option_type = kind,
                         .strike = *strike};
}

int cleanup_tasty_acat(sql::Db& conn, const std::string& account) {
  return conn.execute(
      "DELETE FROM trades WHERE account_number = ? AND action = 'ACAT' AND "
      "COALESCE(notes, '') = '' AND executed_at < '2025-06-01'",
      {account});
}

namespace {

// ---- files and account ----------------------------------------------------------------------

struct Source {
  std::vector<fs::path> files;
  fs::path account_path;  // the folder whose path may name the account
  bool folder = false;
};

Source find_source(const fs::path& path) {
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) return {{path}, path.parent_path(), false};
  if (!fs::is_directory(path, ec)) {
    throw ImportError(fmt::format("Not a file or directory: {}", path.string()));
  }
  Source out{{}, path, true};
  for (const auto& entry : fs::directory_iterator(path, ec)) {
    if (entry.path().extension() == ".csv" && entry.is_regular_file(ec)) {
      out.files.push_back(entry.path());
    }
  }
  std::sort(out.files.begin(), out.files.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
  return out;
}

bool is_word_char(char c) {
  auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '_' || u >= 0x80;
}

// The first whole word (between non-word characters) of 7 to 10 of A-Z and 0-9.
std::optional<std::string> account_in_path(const std::string& path) {
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && !is_word_char(path[i])) ++i;
    std::size_t start = i;
    while (i < path.size() && is_word_char(path[i])) ++i;
    std::string_view word = std::string_view(path).substr(start, i - start);
    bool fits = word.size() >= 7 && word.size() <= 10 &&
                std::all_of(word.begin(), word.end(), [](char c) {
                  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                });
    if (fits) return std::string(word);
  }
  return std::nullopt;
}

std::string resolve_account(const Source& source, const std::optional<std::string>& account,
                            const std::optional<std::string>& account_override) {
  if (account_override) {
    std::string acct = text::upper(text::trim(*account_override));
    if (!acct.empty()) return acct;
  }
  if (account && !text::trim(*account).empty()) return std::string(text::trim(*account));
  if (auto found = account_in_path(source.account_path.string())) return text::upper(*found);
  throw ImportError(fmt::format(
      "Cannot determine account number from path '{}'. Pass --account ACCOUNT_NUMBER.",
      source.account_path.string()));
}

// ---- rows -----------------------------------------------------------------------------------

struct Columns {
  std::size_t date, instrument, description, code, quantity, price, amount;
};

Columns find_columns(const csv::Table& t) {
  const char* names[] = {"Activity Date", "Instrument", "Description", "Trans Code",
                         "Quantity",      "Price",      "Amount"};
  std::size_t found[7] = {};
  std::vector<std::string> missing;
  for (std::size_t i = 0; i < 7; ++i) {
    if (auto c = t.column(names[i])) {
      found[i] = *c;
    } else {
      missing.emplace_back(names[i]);
    }
  }
  if (!missing.empty()) {
    std::string list;
    for (const auto& m : missing) list += (list.empty() ? "" : ", ") + m;
    throw ImportError(fmt::format(
        "{}: not a Robinhood activity export (missing columns: {})", t.name(), list));
  }
  return {found[0], found[1], found[2], found[3], found[4], found[5], found[6]};
}

// How an imported code is stored.
struct Code {
  const char* action;
  bool option;
  std::string_view description_prefix = {};  // text before the option's own description
};

// The stored form of an imported code, or nullptr for a code that is not imported. The
// expiration, assignment and exercise of an option are stored as the TastyTrade importer
// stores them (their quantity is the contracts); the shares an assignment or exercise moves
// come in the Buy or Sell row beside it.
const Code* code_of(std::string_view code) {
  static const std::pair<std::string_view, Code> kCodes[] = {
      {"Buy", {"BTO", false}},
      {"Sell", {"STC", false}},
      {"ACATI", {"ACAT", false}},
      {"STO", {"STO", true}},
      {"BTC", {"BTC", true}},
      {"BTO", {"BTO", true}},
      {"STC", {"STC", true}},
      {"OEXP", {"Expiration", true, "Option Expiration for "}},
      {"OASGN", {"Assignment", true}},
      {"OEXCS", {"Exercise", true}},
  };
  for (const auto& [name, stored] : kCodes) {
    if (name == code) return &stored;
  }
  return nullptr;
}

// An amount as Robinhood writes it, or as a spreadsheet saves it again: padded with blanks
// inside as well as around it ("$ 1,234.56 ", "$ (12.00)").
std::optional<double> amount_of(std::string_view cell) {
  std::string packed;
  packed.reserve(cell.size());
  for (char c : cell) {
    if (!text::is_blank(c)) packed += c;
  }
  std::string_view t = packed;
  if (t.starts_with("$(")) t.remove_prefix(1);  // the sign of "$ (12.00)" stands after the "$"
  return csv::number(t);
}

// An Activity Date: M/D/YYYY as exported, or M/D/YY once a spreadsheet has saved the file.
// Robinhood's history begins long after 2000, so a two-digit year is 20YY.
std::optional<std::string> activity_date(std::string_view cell) {
  if (auto day = csv::us_date(cell, 4)) return day;
  auto day = csv::us_date(cell, 2);
  if (day) day->replace(0, 2, "20");  // 19YY and 20YY share their leap years but for 00
  return day;
}

// A row to store, or the reason it is skipped (empty optional).
struct ParsedFile {
  std::vector<std::optional<ImportedTrade>> rows;
  long long ignored = 0;
};

class RowReader {
 public:
  RowReader(const csv::Table& t, const Columns& c, const csv::Record& r)
      : t_(t), c_(c), r_(r) {}

  std::string_view cell(std::size_t col) const { return text::trim(r_.fields[col]); }

  double number(const char* name, std::string_view text) const {
    auto v = amount_of(text);
    if (!v) throw ImportError(t_.where(r_, fmt::format("{} is not a number", name)));
    return *v;
  }

  // nullopt: the row is skipped.
  std::optional<ImportedTrade> trade(const std::string& account, const Code& code) const;

 private:
  const csv::Table& t_;
  const Columns& c_;
  const csv::Record& r_;
};

std::optional<ImportedTrade> RowReader::trade(const std::string& account,
                                              const Code& code) const {
  std::string_view qty_text = cell(c_.quantity);
  if (!qty_text.empty() && (qty_text.back() == 'S' || qty_text.back() == 's')) {
    qty_text.remove_suffix(1);  // the short marker of "2S"
  }
  // As written: fractional shares (up to six decimals) are whole rows of the account.
  double quantity = std::fabs(number("Quantity", qty_text));
  if (quantity > 1e12) throw ImportError(t_.where(r_, "Quantity is out of range"));
  double price = number("Price", cell(c_.price));
  double amount = number("Amount", cell(c_.amount));
  std::string_view date_text = cell(c_.date);
  std::optional<std::string> day;
  if (!date_text.empty()) {
    day = activity_date(date_text);
    if (!day) {
      throw ImportError(t_.where(
          r_, fmt::format("Activity Date '{}' is not a date (M/D/YYYY or M/D/YY)", date_text)));
    }
  }
  std::string instrument(cell(c_.instrument));
  if (instrument.empty() || !day) return std::nullopt;

  ImportedTrade out;
  out.account = account;
  out.underlying_symbol = instrument;
  out.action = code.action;
  out.quantity = quantity;
  out.fill_price = std::fabs(price);
  out.total_value = amount;
  out.executed_at = *day + "T00:00:00+00:00";
  out.notes = "robinhood";
  if (code.option) {
    std::string_view description = text::trim(r_.fields[c_.description]);
    std::string_view prefix = code.description_prefix;
    if (description.size() > prefix.size() &&
        text::lower(description.substr(0, prefix.size())) == text::lower(prefix)) {
      description.remove_prefix(prefix.size());
    }
    auto occ = option_from_description(instrument, description);
    if (!occ) return std::nullopt;
    out.symbol = occ->symbol;
    out.instrument_type = "Equity Option";
    out.option_type = std::string(1, occ->option_type);
    out.strike = occ->strike;
    out.expiration_date = occ->expiration_date;
  } else {
    if (out.quantity == 0) return std::nullopt;
    out.symbol = instrument;
    out.instrument_type = "Equity";
  }
  return out;
}

// The closing block of an export as Robinhood writes it: a line holding one empty quoted
// field, then the disclaimer ("The data provided is for informational purposes only. ..."),
// which arrives as one field, as a row of the header's width with the text in one cell, or
// as one field more than the header. Such a row holds one text at most and no date in the
// Activity Date column.
bool is_footer_row(const csv::Table& t, const csv::Record& r) {
  auto filled = std::count_if(r.fields.begin(), r.fields.end(),
                              [](std::string_view f) { return !text::trim(f).empty(); });
  if (filled > 1) return false;
  auto date = t.column("Activity Date");
  return !(date && *date < r.fields.size() && activity_date(r.fields[*date]));
}

// An export lists the newest rows first and gives dates only, so the rows of one day are
// stored in the reverse of the file's order, which is the order in which they happened (an
// open before its close). Days are put in order too, whichever way the file runs. Rows that
// are skipped have no place in time; they go first.
void in_time_order(std::vector<std::optional<ImportedTrade>>& rows) {
  std::reverse(rows.begin(), rows.end());
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    if (!a || !b) return !a && b;
    return a->executed_at < b->executed_at;
  });
}

ParsedFile parse_file(const fs::path& path, const std::string& account) {
  auto table = csv::Table::read(path, {}, is_footer_row);
  Columns cols = find_columns(*table);
  ParsedFile out;
  for (const auto& record : table->records()) {
    RowReader row(*table, cols, record);
    const Code* code = code_of(row.cell(cols.code));
    if (!code) {
      ++out.ignored;
      continue;
    }
    out.rows.push_back(row.trade(account, *code));
  }
  in_time_order(out.rows);
  return out;
}

void log_import(sql::Db& conn, const RobinhoodResult& r, const std::string& name) {
  try {
    db::log_agent_event(conn, "robinhood_import", "import",
                        fmt::format("Robinhood import: {} inserted, {} skipped, {} ACAT records "
                                    "removed",
                                    r.inserted, r.skipped, r.acat_removed),
                        fmt::format("account={}, dir={}", r.account, name));
  } catch (const std::exception&) {
    // The import is committed; a missing log line must not turn it into a failure.
  }
}

}  // namespace

RobinhoodResult import_robinhood(const fs::path& path, const std::optional<std::string>& account,
                                 bool dry_run, bool cleanup_acat,
                                 const std::optional<std::string>& account_override) {
  Source source = find_source(path);
  RobinhoodResult result;
  result.account = resolve_account(source, account, account_override);
  csv_import::_check_not_synced(result.account);
  if (source.files.empty()) {
    throw ImportError(fmt::format("No CSV files found in {}", path.string()));
  }

  // Each file is read whole before anything is written. In a folder a refused file is left
  // out with its reason and the others are imported; when every file is refused, so is the
  // import, before anything (the ACAT clean-up too) is written.
  std::vector<ParsedFile> files;
  for (const auto& file : source.files) {
    try {
      files.push_back(parse_file(file, result.account));
    } catch (const std::invalid_argument& e) {
      if (!source.folder) throw;
      result.refused.push_back({file.filename().string(), e.what()});
    }
  }
  if (files.empty()) throw ImportError(csv_import::refusal_text(result.refused));
  for (const auto& f : files) result.ignored += f.ignored;

  if (dry_run) {
    for (const auto& f : files) result.inserted += static_cast<long long>(f.rows.size());
    return result;
  }

  auto conn = csv_import::begin_import();
  {
    csv_import::TradeWriter writer(conn);
    for (const auto& f : files) {
      writer.begin_file();  // identical rows count per file, as in the TastyTrade import
      for (const auto& row : f.rows) {
        if (row && writer.store(*row)) {
          ++result.inserted;
        } else {
          ++result.skipped;
        }
      }
    }
    writer.flush();
  }
  if (cleanup_acat) result.acat_removed = cleanup_tasty_acat(conn, result.account);
  conn.commit();
  log_import(conn, result,
             path.filename().empty() ? path.parent_path().filename().string()
                                     : path.filename().string());
  return result;
}

}  // namespace tamsel::robinhood_import
