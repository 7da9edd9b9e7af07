// The importer of TastyTrade transaction-history CSV exports into `trades`, for user
// portfolios without a broker connection and for history the API cannot reach. Trade and
// Receive Deliver rows are imported; every other row is counted as ignored. Receive Deliver
// pairs that turn one instrument into another (symbol changes, mergers, splits) are stored
// as the trades their Action names; removals of options in older exports, which have no
// action, by the event their description names (Expiration, Assignment, Exercise), as the
// current form's Sub Type gives it.
//
// Quantities are stored as written (fractional shares too). A fill's price is its gross
// amount spread over its units: |Value| / (quantity x contract size), 100 for options and 1
// for shares (Value being Total less commissions and fees in a form without it), because the
// Average Price column is rounded to the cent; the price column serves only where Value is
// missing or 0.
//
// Futures and futures options (Instrument Type "Future" or "Future Option", or a symbol
// beginning with "/" or "./") and cryptocurrency are not tracked: their rows are skipped and
// counted apart, never stored.
//
// Cash-settled assignments and exercises of index options (Sub Type "Cash Settled
// Assignment" / "Cash Settled Exercise"; in the form without Sub Type, a removal whose
// description says it was cash settled) are stored as one Assignment or Exercise row of the
// option: its contracts, total_value the settlement cash as the account sees it (Value, e.g.
// -364.00), fill_price |cash| / (contracts x 100), and the event's fee once. Where the export
// writes the event as a value-0 removal row and a cash-only row (no quantity) of the same
// option, event and day, the two are folded into that one row.
//
// De-duplication: a row is stored unless desk.db already holds as many rows of the same fill
// as the file has shown so far, this row included. A fill is told by its own facts: account,
// time (compared in its UTC form), symbol, action, quantity, and its value (fill price x
// quantity x contract size), commission and fees in whole cents; never by the net total,
// which the export forms write differently. So re-importing a file, or files with
// overlapping dates in either form, adds nothing, while identical fills within one file are
// all kept. A row that earlier versions of the importer stored in another form (another
// action, the rounded price, a truncated quantity, a cash-settled event as two rows) is
// recognised as the same fill, and the re-import mends it into the current form.
//
// Rows are checked as they are read and stored in one transaction per file that is kept only
// when every row of the file passed: a malformed file gives ImportError (naming the file and
// the line, never quoting its contents) and stores nothing.
//
// Also here, because the Robinhood importer shares them: the guard against importing into a
// broker-synced account, the composite duplicate count and the writer of imported rows.
#pragma once

#include "common/sqlite.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tamsel::csv_import {

// The import must not happen (a broker-synced target account); the routes answer 403.
class PermissionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Bad input: a path, an account, a malformed file; the routes answer 400. Malformed CSV
// text is reported as csv::Error, also an std::invalid_argument.
class ImportError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// A file of a folder that was left out, and why (its name, line and reason).
struct RefusedFile {
  std::string file;
  std::string reason;
};

// The reasons of refused files as one text, "; " between them.
std::string refusal_text(const std::vector<RefusedFile>& refused);

struct ImportResult {
  long long inserted = 0;
  long long skipped = 0;
  long long ignored = 0;
  long long futures_skipped = 0;  // futures and futures-option rows, not stored
  long long crypto_skipped = 0;   // cryptocurrency rows, not stored
  std::string account;
  std::string file;                    // the file's name
  std::optional<std::string> refused;  // why the file was refused (file, line and reason)
};

// Imports one export. The account is `account_override` (trimmed, upper-cased) when it is
// given and not blank, else the letters and digits after the first "x" (either case) of the
// file name that is followed by one, upper-cased ("..._x5WX12345_..." -> 5WX12345); none
// fails with ImportError "Cannot find account number in filename '<name>'. ...".
// _check_not_synced runs before the file is read. In a dry run nothing is written and
// `inserted` counts every row that would be stored (a folded cash-settled pair once).
// Otherwise the rows are stored in one transaction and the agent event "CSV import: <i>
// inserted, <s> skipped, <g> ignored" (then ", <f> futures rows skipped" and ", <c>
// cryptocurrency rows skipped" where those are not 0; agent csv_import, type import, detail
// "account=<a>, file=<name>") is written.
// Database errors reach the caller, and then nothing of the file stays.
ImportResult import_csv(const std::filesystem::path& path, bool dry_run = false,
                        const std::optional<std::string>& account_override = std::nullopt);

// import_csv for several files, in the given order, each file all or nothing: a file that
// is refused (no account in its name, malformed) stores nothing and gets its reason in
// `refused`, and the other files are imported. The guard runs for every file before any is
// read, so a synced target stores nothing at all; database errors reach the caller, and the
// files before the failing one stay imported. One result (and, for each imported file, one
// agent event) per file.
std::vector<ImportResult> import_csv_files(
    const std::vector<std::filesystem::path>& paths, bool dry_run = false,
    const std::optional<std::string>& account_override = std::nullopt);

// The number of the account's stored trades with this symbol, quantity, total value,
// commission and fees (exact equality; a NULL amount never matches) whose executed_at, in
// its to_utc_iso form, equals that of `executed_at`.
int _count_by_composite(sql::Db& conn, const std::string& account, const std::string& executed_at,
                        const std::string& symbol, double quantity, double total_value,
                        double commission, double fees);

// _count_by_composite(...) > 0.
bool _already_exists_by_composite(sql::Db& conn, const std::string& account,
                                  const std::string& executed_at, const std::string& symbol,
                                  double quantity, double total_value, double commission,
                                  double fees);

// Refuses a target account that the broker sync fills: when ORVELL_ALLOW_SYNCED_IMPORT,
// trimmed and lower-cased, is not "1", "true" or "yes", and the account has a row whose
// is_user_created is not 1 (NULL counts as 0), throws PermissionError "Account <account> is
// API-synced. Create a user portfolio in the Sidebar and import the CSV there instead."
// An account without a row, or a lookup that fails, is allowed.
void _check_not_synced(const std::string& account);

// ---- shared with the Robinhood importer ----

// The facts of a fill as an earlier version of an importer stored them, where they differ
// from what it stores now.
struct EarlierForm {
  std::string action;
  double quantity = 0;
  double fill_price = 0;
  double commission = 0;
  double fees = 0;
  std::string executed_at;  // empty: the row's own time

  bool operator==(const EarlierForm&) const = default;
};

// One row as the importers store it in `trades`.
struct ImportedTrade {
  std::string account;
  std::optional<std::string> order_id;
  std::string symbol;
  std::string underlying_symbol;
  std::string instrument_type;
  std::optional<std::string> option_type;
  std::optional<double> strike;
  std::optional<std::string> expiration_date;
  std::string action;
  double quantity = 0;  // as written: fractional shares are kept
  double fill_price = 0;
  double total_value = 0;
  double commission = 0;
  double fees = 0;
  std::string executed_at;
  std::optional<std::string> notes;
  // Not stored. The forms in which earlier versions of the importer may have stored this
  // fill (a conversion pair under its sub type, an older export's removal without action, the
  // rounded price, a truncated quantity): the first stored row of any of them is mended into
  // this row instead of adding the fill again.
  std::vector<EarlierForm> earlier;
  // Not stored. Where the mended row was one of two rows earlier versions stored for this
  // fill (the cash-only half of a cash-settled event): the first stored row of any of these
  // forms is removed with the mend.
  std::vector<EarlierForm> earlier_extra;
};

// A desk.db write connection for an import, already holding the write lock (BEGIN
// IMMEDIATE), with a page cache large enough that a big import does not spill pages into the
// WAL before its commit.
sql::Db begin_import();

// Stores imported rows on one write connection, which must outlive it. The first row of an
// account loads the composite keys of that account's stored trades once (so one import
// costs one scan, not one query per row); rows stored through the writer count too.
// The connection should come from begin_import(), so that no other writer changes the
// account's trades between that load and the commit.
class TradeWriter {
 public:
  explicit TradeWriter(sql::Db& conn);
  ~TradeWriter();
  TradeWriter(const TradeWriter&) = delete;
  TradeWriter& operator=(const TradeWriter&) = delete;

  // Identical rows are counted per file: call this before the rows of each file. `last`: no
  // file follows, so the keys first seen in this one need not be kept.
  void begin_file(bool last = false);

  // Stores `row` unless the database already holds as many rows of its fill as the current
  // file has shown so far, this row included; true when it is stored. A row that an earlier
  // import stored in one of the `earlier` forms takes the row's facts instead (false), and a
  // stored row of an `earlier_extra` form goes with it. A row
  // whose order id the unique (order id, symbol) index already holds is stored without the
  // order id; any other failure throws. Rows are written in batches, in the order given (so
  // their ids follow that order): a failure may surface at a later store() or at flush().
  bool store(const ImportedTrade& row);

  // Writes the rows still held. Call it before the commit, or before reading `trades` on the
  // connection: rows held when the writer is destroyed are not written.
  void flush();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The time text as the composite key compares it: to_utc_iso of it (so "...Z",
// "...+00:00" and "...-05:00" forms of one instant, with or without fractions, agree).
std::string composite_time(const std::string& executed_at);

// True when ORVELL_ALLOW_SYNCED_IMPORT, trimmed and lower-cased, is "1", "true" or "yes".
bool synced_import_allowed();

}  // namespace tamsel::csv_import
