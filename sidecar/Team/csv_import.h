// The importer of TastyTrade transaction-history CSV exports into `trades`, for user
// portfolios without a broker connection and for history the API cannot reach: it finds the
// target account, refuses a broker-synced one, reads each file (tastytrade_export.h) and
// writes its rows (trade_writer.h).
//
// Takes: the export files and, optionally, the account to import into. Returns: per file,
// the rows stored, skipped as already held, ignored and left out as untracked, or why the
// file was refused. Guarantees: each file is stored in one transaction that is kept only
// when every row of the file passed: a malformed file gives ImportError (naming the file and
// the line, never quoting its contents) and stores nothing. De-duplication is the writer's:
// re-importing a file adds nothing, and rows earlier versions stored in another form are
// mended into the current one.
//
// Also here, because the Robinhood importer shares it: the guard against importing into a
// broker-synced account.
#pragma once

#include "sidecar/Team/tastytrade_export.h"
#include "sidecar/Team/trade_writer.h"

#include <filesystem>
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
// Otherwise the rows are stored in one transaction, and with them the agent event "CSV
// import: <i> inserted, <s> skipped, <g> ignored" (then ", <f> futures rows skipped" and ",
// <c> cryptocurrency rows skipped" where those are not 0; agent csv_import, type import,
// detail "account=<a>, file=<name>").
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

// Refuses a target account that the broker sync fills: when ORVELL_ALLOW_SYNCED_IMPORT,
// trimmed and lower-cased, is not "1", "true" or "yes", and the account has a row whose
// is_user_created is not 1 (NULL counts as 0), throws PermissionError "Account <account> is
// API-synced. Create a user portfolio in the Sidebar and import the CSV there instead."
// An account without a row, or a lookup that fails, is allowed.
void _check_not_synced(const std::string& account);

// True when ORVELL_ALLOW_SYNCED_IMPORT, trimmed and lower-cased, is "1", "true" or "yes".
bool synced_import_allowed();

}  // namespace tamsel::csv_import
