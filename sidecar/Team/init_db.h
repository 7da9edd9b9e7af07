// desk.db's schema: creates missing tables and indexes, seeds the rows the rest of the
// system expects, copies the legacy single watch list once and runs the one-shot Alpaca
// resync. Idempotent: a complete database is left unchanged.
#pragma once

#include "common/sqlite.h"

#include <string>
#include <string_view>
#include <vector>

namespace tamsel::init_db {

// desk.db opened for the schema run: 5 s wait for locks, foreign keys on, WAL.
sql::Db get_connection();

// Runs every step on `conn` and commits once at the end, then prints
// "[Orvell] Schema initialized at: <absolute path of desk.db>". A failing statement throws
// and leaves nothing of the run committed. The caller closes the connection.
bool init_schema(sql::Db& conn);

// The one-shot migration: deletes trades, positions (with their Greeks snapshots) and wheel
// cycles of Alpaca accounts (re-created by their next sync) unless the flag
// alpaca_resync_v2_done is stored.
void _migrate_alpaca_resync_v2(sql::Db& conn);

// Creates one table of the schema when it is missing (writers that own a table create it on
// demand). Throws std::invalid_argument for a name the schema does not have.
void ensure_table(sql::Db& conn, std::string_view name);

// What `candidate` lacks of the schema the sidecar reads, as "table <name>" and
// "column <table>.<column>" entries in schema order (a missing table's columns are not
// listed); empty when nothing is missing. Reads only.
std::vector<std::string> missing_schema(sql::Db& candidate);

// The tables the ledger's routes start from.
const std::vector<const char*>& ledger_tables();

// The table names and index names the schema creates, in creation order.
const std::vector<const char*>& table_names();
const std::vector<const char*>& index_names();

}  // namespace tamsel::init_db
