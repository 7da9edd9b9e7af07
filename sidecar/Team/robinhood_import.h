// The importer of Robinhood activity CSV exports (one file or a folder of them) into the
// `trades` of one account, so that the history of positions later moved to TastyTrade by an
// ACAT transfer is complete: share buys and sells, option opens and closes (short and long),
// option expirations, assignments and exercises, and incoming ACAT transfers. Option symbols
// are built from Robinhood's descriptions.
//
// De-duplication is the shared writer's (trade_writer.h) and the synced-account guard the
// TastyTrade importer's (csv_import.h):
// identical rows within one file are all kept, and re-importing a file, or files with
// overlapping dates, adds nothing. Every file is checked whole before anything is written.
#pragma once

#include "common/sqlite.h"
#include "sidecar/Team/csv_import.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::robinhood_import {

struct RobinhoodResult {
  std::string account;
  long long inserted = 0;
  long long skipped = 0;
  long long ignored = 0;
  long long acat_removed = 0;
  std::vector<csv_import::RefusedFile> refused;  // files of a folder left out, in name order
};

// Imports a file, or every *.csv file directly in a folder in name order, in one
// transaction:
// - account: `account_override` (trimmed, upper-cased) when not blank, else `account`, else
//   the first whole word of 7 to 10 capital letters or digits in the folder's path (the
//   file's folder for a file); none fails with ImportError "Cannot determine account number
//   from path '<folder>'. Pass --account ACCOUNT_NUMBER.". A path that is neither a file nor
//   a folder fails with "Not a file or directory: <path>", a folder without CSV files with
//   "No CSV files found in <path>"; the synced-account guard runs before any file is read.
// - rows: Buy (stored BTO), Sell (STC), ACATI (ACAT), the option trades STO, BTC, BTO and
//   STC, and the option events OEXP (Expiration; its description begins "Option Expiration
//   for "), OASGN (Assignment) and OEXCS (Exercise), whose quantity is the contracts, are
//   stored; every other code, or none, counts as ignored. A row without Instrument or
//   Activity Date, an option whose description does not parse, and a share row whose
//   quantity is 0 are skipped, and so is a row already stored. Quantities are stored as
//   written (fractional shares such as 0.123456; the marker of "3S" dropped).
// - cells as a spreadsheet saves the file again: Activity Date M/D/YYYY or M/D/YY (read as
//   20YY), amounts padded with blanks inside or around them. A date that reads as neither is
//   refused: "line <n>: Activity Date '<cell>' is not a date (M/D/YYYY or M/D/YY)".
// - order: an export lists the newest rows first and gives dates only; each file's rows are
//   stored oldest day first, and the rows of one day in the reverse of the file's order, the
//   order in which they happened.
// - the export's footer (the rows after the last data row that hold one text at most and no
//   date in the Activity Date column, such as Robinhood's disclaimer, whatever their field
//   count) is no row at all: neither stored nor counted.
// - a malformed file (columns, quoting, a number or date cell that cannot be read, a row of
//   another width than the header among the data rows) is refused with ImportError naming
//   the file and the line: a single file fails the import; in a folder the file is left out
//   (named in `refused` with its reason) and the others are imported, unless every file is
//   refused, which fails the import with their reasons. Nothing of a refused file is written.
// - unless `dry_run`, and when `cleanup_acat`: cleanup_tasty_acat; then the commit and the
//   agent event "Robinhood import: <i> inserted, <s> skipped, <r> ACAT records removed"
//   (agent robinhood_import, type import, detail "account=<a>, dir=<name>").
// In a dry run nothing is written and `inserted` counts every row of an imported code.
RobinhoodResult import_robinhood(const std::filesystem::path& path,
                                 const std::optional<std::string>& account = std::nullopt,
                                 bool dry_run = false, bool cleanup_acat = true,
                                 const std::optional<std::string>& account_override = std::nullopt);

// Deletes the account's trades with action ACAT, empty notes (rows of the TastyTrade import
// or sync) and executed_at before "2025-06-01": the transferred positions that this
// importer's history now covers. Returns the number of rows deleted; does not commit.
int cleanup_tasty_acat(sql::Db& conn, const std::string& account);

// An option as a Robinhood description names it.
struct RobinhoodOption {
  std::string symbol;           // OCC symbol
  std::string expiration_date;  // ISO date
  char option_type = 'C';       // 'C' or 'P'
  double strike = 0;
};

// The option of a description "<ticker> <M/D/YYYY> <Call|Put> $<strike> ..." (parts
// case-insensitive, separated by blanks or line breaks, more text after them allowed), with
// `instrument` as the OCC root when not blank, else the description's ticker; nullopt when
// the description does not begin so. "RKLB 4/17/2025 Call $9.00" gives
// "RKLB  250417C00009000".
std::optional<RobinhoodOption> option_from_description(std::string_view instrument,
                                                       std::string_view description);

}  // namespace tamsel::robinhood_import
