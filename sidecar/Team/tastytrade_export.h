// Reading a TastyTrade transaction-history export: which of its forms a file is, and each of
// its rows as the record the importer stores.
//
// Takes: the export as the CSV reader holds it (csv::Table::open) and the account its rows
// belong to. Returns: the rows to store, one at a time and in file order, and the counts of
// the rows left out. Guarantees: no database is read or written; a row that cannot be read
// throws ImportError (naming the file and the line, never quoting its contents) before it
// is handed on, so a caller that stores rows as they come can roll the file back whole.
//
// Trade and Receive Deliver rows are read; every other row is counted as ignored. Receive
// Deliver pairs that turn one instrument into another (symbol changes, mergers, splits) are
// the trades their Action names; removals of options in older exports, which have no action,
// are the event their description names (Expiration, Assignment, Exercise), as the current
// form's Sub Type gives it.
//
// Quantities are kept as written (fractional shares too). A fill's price is its gross
// amount spread over its units: |Value| / (quantity x contract size), 100 for options and 1
// for shares (Value being Total less commissions and fees in a form without it), because the
// Average Price column is rounded to the cent; the price column serves only where Value is
// missing or 0.
//
// Futures and futures options (Instrument Type "Future" or "Future Option", or a symbol
// beginning with "/" or "./") and cryptocurrency are not tracked: their rows are counted
// apart and never handed on.
//
// Cash-settled assignments and exercises of index options (Sub Type "Cash Settled
// Assignment" / "Cash Settled Exercise"; in the form without Sub Type, a removal whose
// description says it was cash settled) are one Assignment or Exercise row of the option:
// its contracts, total_value the settlement cash as the account sees it (Value, e.g.
// -364.00), fill_price |cash| / (contracts x 100), and the event's fee once. Where the export
// writes the event as a value-0 removal row and a cash-only row (no quantity) of the same
// option, event and day, the two are folded into that one row.
//
// Each row carries the forms earlier versions of the importer stored it in (another action,
// the rounded price, a truncated quantity, a cash-settled event as two rows), so that the
// writer can recognise and mend them.
#pragma once

#include "sidecar/Team/csv_reader.h"
#include "sidecar/Team/imported_trade.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace tamsel::csv_import {

// Bad input: a path, an account, a malformed file; the routes answer 400. Malformed CSV
// text is reported as csv::Error, also an std::invalid_argument.
class ImportError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Where an export's columns are, found by header name: the 21-column form with Total, the
// 20-column one without it and the older 18-column one without Sub Type read alike.
struct ExportColumns {
  std::optional<std::size_t> type, sub_type, action, symbol, order, date, quantity, total,
      commissions, fees, instrument_type, underlying, expiration, strike, call_put,
      average_price, multiplier, value, description;
};

// The columns of `table`'s header; ImportError "<name>: not a TastyTrade transaction history
// export (missing columns: ...)" when one that every form has is missing.
ExportColumns export_columns(const csv::Table& table);

// The rows read but not handed on.
struct SkippedRows {
  long long ignored = 0;          // neither Trade nor Receive Deliver
  long long futures_skipped = 0;  // futures and futures-option rows
  long long crypto_skipped = 0;   // cryptocurrency rows
};

// Reads the rows of `table` (from csv::Table::open, `columns` from export_columns of it) to
// its end, in order, and hands each row to store to `each` as a row of `account`. The row
// handed on is valid only during the call. A cash-settled half whose other half never comes
// is handed on alone, after the file's last row.
SkippedRows read_export(csv::Table& table, const ExportColumns& columns,
                        const std::string& account,
                        const std::function<void(const ImportedTrade&)>& each);

}  // namespace tamsel::csv_import
