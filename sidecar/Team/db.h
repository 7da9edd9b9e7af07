// The one doorway to the sidecar's files and to desk.db: where the data folder is, the paths
// of the two databases, desk.db connections with the settings every writer relies on, the
// text form of imported time stamps, agent events and the config key-value table.
#pragma once

#include "common/sqlite.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tamsel::db {

// The data folder, resolved on first use and kept for the life of the process:
// ORVELL_DATA_DIR (a leading "~" expanded) when set and not empty; else the first of the
// legacy "Orvell Trade Desk" and the current "Tamsel" application-support folders that
// holds a desk.db; else the "Tamsel" folder, created with its parents. Throws when that
// folder cannot be created.
const std::filesystem::path& data_dir();

// Resolves the folder by the rules above without caching (for tests of the rules).
std::filesystem::path resolve_data_dir();

// Replaces the cached folder (tests, and the API's own resolution at start-up).
void set_data_dir(const std::filesystem::path& dir);

std::filesystem::path db_path();          // <data folder>/desk.db
std::filesystem::path categories_path();  // <data folder>/categories.db

// A read-write connection to desk.db: 30 s busy timeout, foreign keys on, and WAL set on the
// first connection of the process. The caller commits its writes; closing discards the rest.
sql::Db get_connection();

// Moves the checkpoints of `conn`, a connection to desk.db, to a thread of their own: after a
// commit of `conn` that leaves the WAL at 1,000 pages or more (the auto-checkpoint's own
// threshold, which no longer applies to `conn`), a PASSIVE checkpoint runs on that thread, and
// closing `conn` checkpoints nothing. For a writer of large transactions, so that it can answer
// without waiting for its pages to be copied from the WAL into desk.db: a commit is durable in
// the WAL already. Checkpoints asked for while one runs make one more run after it; the last
// one asked for still runs at the end of the process.
void checkpoint_in_background(sql::Db& conn);

// For tests: `observer` is called on the checkpoint thread after each of its checkpoints (an
// empty function removes it).
void observe_background_checkpoints(std::function<void()> observer);

// Broker time text in the imported-row form "%Y-%m-%dT%H:%M:%S+00:00". Text without a "T"
// (bare dates, empty text) and text that is not a readable ISO date and time come back as
// given.
std::string to_utc_iso(const std::string& ts);

// Appends one agent event in a connection of its own.
void log_agent_event(const std::string& agent, const std::string& event_type,
                     const std::string& summary,
                     const std::optional<std::string>& detail = std::nullopt);

// Appends one agent event on `conn`, in a transaction of its own (`conn` must have none open).
void log_agent_event(sql::Db& conn, const std::string& agent, const std::string& event_type,
                     const std::string& summary,
                     const std::optional<std::string>& detail = std::nullopt);

// Appends one agent event to the write transaction open on `conn`, without committing: the
// event stays exactly when the caller's commit keeps the rest of that transaction.
void add_agent_event(sql::Db& conn, const std::string& agent, const std::string& event_type,
                     const std::string& summary,
                     const std::optional<std::string>& detail = std::nullopt);

// The stored text of `key`, or nullopt when no row has it.
std::optional<std::string> get_config(const std::string& key);
std::string get_config(const std::string& key, const std::string& fallback);

// Upserts the text form of the value; updated_at = datetime('now').
void set_config(const std::string& key, const std::string& value);
void set_config(const std::string& key, int value);
void set_config(const std::string& key, long long value);
void set_config(const std::string& key, double value);

// The account's label with blanks replaced by "_", or the number itself without a row.
std::string get_account_slug(const std::string& account_number);

}  // namespace tamsel::db
