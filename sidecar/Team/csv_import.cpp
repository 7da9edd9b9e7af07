#include "sidecar/Team/csv_import.h"

#include "common/text.h"
#include "sidecar/Team/csv_reader.h"
#include "sidecar/Team/db.h"

#include <fmt/format.h>

#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace tamsel::csv_import {

namespace fs = std::filesystem;

// ---- guard ----------------------------------------------------------------------------------

bool synced_import_allowed() {
  const char* env = std::getenv("ORVELL_ALLOW_SYNCED_IMPORT");
  std::string value = text::lower(text::trim(env ? env : ""));
  return value == "1" || value == "true" || value == "yes";
}

void _check_not_synced(const std::string& account) {
  if (synced_import_allowed()) return;
  bool synced = false;
  try {
    auto conn = db::get_connection();
    auto row = conn.query_one("SELECT is_user_created FROM accounts WHERE account_number = ?",
                              {account});
    synced = row && (*row)[0].int_or(0) != 1;
  } catch (const std::exception&) {
    return;  // a failing lookup does not block the import
  }
  if (synced) {
    throw PermissionError(fmt::format(
        "Account {} is API-synced. Create a user portfolio in the Sidebar and import the CSV "
        "there instead.",
        account));
  }
}

// ---- one file after another -----------------------------------------------------------------

namespace {

bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

std::string account_from_filename(const std::string& name) {
  for (std::size_t i = 0; i + 1 < name.size(); ++i) {
    if ((name[i] == 'x' || name[i] == 'X') && is_alnum(name[i + 1])) {
      std::size_t end = i + 1;
      while (end < name.size() && is_alnum(name[end])) ++end;
      return text::upper(std::string_view(name).substr(i + 1, end - i - 1));
    }
  }
  throw ImportError(fmt::format(
      "Cannot find account number in filename '{}'. Expected a segment such as x5WX12345 "
      "(an x followed by the account number), or choose the account to import into.",
      name));
}

std::string resolve_account(const fs::path& path,
                            const std::optional<std::string>& account_override) {
  if (account_override) {
    std::string acct = text::upper(text::trim(*account_override));
    if (!acct.empty()) return acct;
  }
  return account_from_filename(path.filename().string());
}

// Adds the import's agent event to its transaction, so that one commit (one sync of the WAL)
// keeps the rows and their event together. A failing event is left out rather than failing
// the import, unless its error has ended the transaction (SQLite undoes it on a full disk or an
// I/O error): the rows are gone then too, and the import fails.
void log_import(sql::Db& conn, const ImportResult& r, const std::string& file_name) {
  try {
    std::string summary = fmt::format("CSV import: {} inserted, {} skipped, {} ignored",
                                      r.inserted, r.skipped, r.ignored);
    if (r.futures_skipped > 0) summary += fmt::format(", {} futures rows skipped", r.futures_skipped);
    if (r.crypto_skipped > 0) {
      summary += fmt::format(", {} cryptocurrency rows skipped", r.crypto_skipped);
    }
    db::add_agent_event(conn, "csv_import", "import", summary,
                        fmt::format("account={}, file={}", r.account, file_name));
  } catch (const std::exception&) {
    if (!conn.in_transaction()) throw;
  }
}

// Reads the rows of an export on a thread of its own while the caller's thread stores them:
// reading a row costs about a sixth of storing it, and the two overlap on a second core. Rows
// reach the caller in file order, in batches whose buffers go back and forth between the
// threads; an error of either side stops both and reaches the caller.
class RowsInBackground {
 public:
  RowsInBackground(csv::Table& table, const ExportColumns& columns, const std::string& account)
      : full_(kBatchRows), reader_([this, &table, &columns, &account] {
          read(table, columns, account);
        }) {}

  ~RowsInBackground() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    reader_.join();
  }

  RowsInBackground(const RowsInBackground&) = delete;
  RowsInBackground& operator=(const RowsInBackground&) = delete;

  // Hands each row to `store`, in file order, and returns the rows left out; rethrows what
  // stopped the reading.
  SkippedRows each(const std::function<void(const ImportedTrade&)>& store) {
    std::vector<ImportedTrade> batch(kBatchRows);
    for (;;) {
      std::size_t rows = 0;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return full_rows_ > 0 || done_; });
        if (full_rows_ == 0) break;
        batch.swap(full_);
        rows = std::exchange(full_rows_, 0);
      }
      changed_.notify_all();
      for (std::size_t i = 0; i < rows; ++i) store(batch[i]);
    }
    if (error_) std::rethrow_exception(error_);
    return skipped_;
  }

 private:
  static constexpr std::size_t kBatchRows = 256;

  // The caller has gone: the reading stops at its next batch.
  struct Stopped {};

  void read(csv::Table& table, const ExportColumns& columns, const std::string& account) {
    std::vector<ImportedTrade> batch(kBatchRows);
    std::size_t rows = 0;
    try {
      SkippedRows skipped = read_export(table, columns, account, [&](const ImportedTrade& row) {
        batch[rows++] = row;
        if (rows == kBatchRows) hand_over(batch, rows);
      });
      hand_over(batch, rows);
      std::lock_guard lock(mutex_);
      skipped_ = skipped;
    } catch (const Stopped&) {
    } catch (...) {
      std::lock_guard lock(mutex_);
      error_ = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
  }

  // Waits until the caller has taken the last batch, then gives it this one.
  void hand_over(std::vector<ImportedTrade>& batch, std::size_t& rows) {
    if (rows == 0) return;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return full_rows_ == 0 || stop_; });
      if (stop_) throw Stopped{};
      batch.swap(full_);
      full_rows_ = std::exchange(rows, 0);
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ImportedTrade> full_;  // the batch handed over, not yet taken
  std::size_t full_rows_ = 0;        // its rows; 0 once taken
  bool done_ = false;                // the reading has ended
  bool stop_ = false;                // the caller has gone
  SkippedRows skipped_;
  std::exception_ptr error_;
  std::thread reader_;  // last: it starts once the rest is in place
};

// Imports one file of the given account, all or nothing: rows are stored as they are read, in
// one transaction that is committed only when every row of the file passed.
ImportResult import_file(const fs::path& path, const std::string& account, bool dry_run) {
  auto table = csv::Table::open(path);
  const ExportColumns columns = export_columns(*table);
  const std::string name = path.filename().string();
  ImportResult result{.account = account, .file = name, .refused = std::nullopt};
  std::optional<sql::Db> conn;
  std::optional<TradeWriter> writer;
  if (!dry_run) {
    conn.emplace(begin_import());
    writer.emplace(*conn);
    writer->begin_file(true);
  }
  RowsInBackground rows(*table, columns, account);
  SkippedRows left_out = rows.each([&](const ImportedTrade& row) {
    if (!writer) {
      ++result.inserted;  // a dry run counts every row it would store
    } else if (writer->store(row)) {
      ++result.inserted;
    } else {
      ++result.skipped;
    }
  });
  result.ignored = left_out.ignored;
  result.futures_skipped = left_out.futures_skipped;
  result.crypto_skipped = left_out.crypto_skipped;
  if (dry_run) return result;
  writer->flush();
  writer.reset();
  log_import(*conn, result, name);
  conn->commit();
  return result;
}

}  // namespace

std::vector<ImportResult> import_csv_files(const std::vector<fs::path>& paths, bool dry_run,
                                           const std::optional<std::string>& account_override) {
  // Every target is checked before anything is stored, so a refused account stores nothing.
  std::vector<std::optional<std::string>> accounts;
  std::vector<ImportResult> results(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    results[i].file = paths[i].filename().string();
    try {
      accounts.push_back(resolve_account(paths[i], account_override));
    } catch (const ImportError& e) {
      accounts.emplace_back();
      results[i].refused = e.what();
      continue;
    }
    _check_not_synced(*accounts.back());
    results[i].account = *accounts.back();
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (!accounts[i]) continue;
    try {
      results[i] = import_file(paths[i], *accounts[i], dry_run);
    } catch (const std::invalid_argument& e) {
      // A malformed file: its rows are rolled back, and the other files go on.
      results[i].refused = e.what();
    }
  }
  return results;
}

std::string refusal_text(const std::vector<RefusedFile>& refused) {
  std::string out;
  for (const auto& r : refused) out += (out.empty() ? "" : "; ") + r.reason;
  return out;
}

ImportResult import_csv(const fs::path& path, bool dry_run,
                        const std::optional<std::string>& account_override) {
  std::string account = resolve_account(path, account_override);
  _check_not_synced(account);
  return import_file(path, account, dry_run);
}

}  // namespace tamsel::csv_import
