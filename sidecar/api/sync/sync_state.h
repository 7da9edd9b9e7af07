// The sync state shared by the request threads and the sync thread, its file
// <data folder>/sync_state.json, and the short log of progress lines the page polls.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tamsel::api::sync_state {

// Loads sync_state.json (a stored "syncing" becomes "idle"; missing keys take their defaults;
// unknown keys are kept). Without a readable file: the defaults, and last_sync is desk.db's
// modification time when desk.db holds data. Also empties the log and the times.
void load(const std::filesystem::path& data_dir);

// A copy of the state: status, last_sync, error, warnings, account_number and kept keys.
nlohmann::ordered_json snapshot();

// Under the lock: when a sync runs, false; else the state becomes "syncing" with no error,
// no warnings and `account` (or null), and true.
bool try_begin(const std::optional<std::string>& account);

// The account being synced now (under the lock).
void set_account(const std::optional<std::string>& account);

// The end of a sync: "idle" with last_sync now, the warnings, no account; or "error" with the
// error text (warnings kept). Both write the file, and set the log's `last_completed` with
// the same lock held, so no reader sees an ended sync without its end time.
void finish_ok(const std::vector<std::string>& warnings);
void finish_error(const std::string& error);

// Progress log: a new empty buffer and the start time; one line (the last 200 are kept).
void start_log();
void log_line(const std::string& line);
void mark_completed();

// {"running", "lines" (the last 60), "elapsed_seconds", "last_completed"}.
nlohmann::ordered_json log_snapshot();

bool is_syncing();

// True when desk.db can be opened (read-only, 2 s) and some table of its own holds a row.
// The seeded config rows and watch lists do not count: a never-synced desk has no data.
bool _has_synced_data(const std::filesystem::path& db_path);

}  // namespace tamsel::api::sync_state
