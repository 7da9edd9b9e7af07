/*
 * Brings a SQLite database up to the current schema by running fixed lists of CREATE statements
 * and seed rows that can be run again on a later start. The lists are the one description of the
 * schema: init_schema runs them, ensure_table picks a single statement from them, missing_schema
 * builds an in-memory database from them to compare against, and table_names and index_names read
 * their first column. The order inside init_schema matters, because seeding, indexes and the
 * migration use tables made by earlier steps. None of those steps commits by itself; the one
 * commit comes at the end of init_schema.
 */
#include "sidecar/Team/init_db.h"

#include "common/clock.h"
#include "sidecar/Team/db.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

namespace tamsel::init_db {

namespace {

// Tables created first: the ledger's core, and the watch-list tables the seeding needs.
constexpr const char* kCoreTables[][2] = {
    {"config", R"sql(CREATE TABLE IF NOT EXISTS config (
        key TEXT PRIMARY KEY,
        value TEXT NOT NULL,
        updated_at TEXT NOT NULL DEFAULT (datetime('now'))))sql"},
    {"accounts", R"sql(CREATE TABLE IF NOT EXISTS accounts (
        account_number TEXT PRIMARY KEY,
        label TEXT NOT NULL,
        owner TEXT,
        is_ira INTEGER NOT NULL DEFAULT 0,
        is_lta INTEGER NOT NULL DEFAULT 0,
        tracked INTEGER NOT NULL DEFAULT 1,
        added_at TEXT NOT NULL DEFAULT (datetime('now')),
        user_label TEXT,
        is_user_created INTEGER NOT NULL DEFAULT 0,
        broker TEXT NOT NULL DEFAULT 'tastytrade'))sql"},
    {"account_snapshots", R"sql(CREATE TABLE IF NOT EXISTS account_snapshots (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        account_number TEXT NOT NULL,
        snapshot_at TEXT NOT NULL DEFAULT (datetime('now')),
        net_liquidating_value REAL,
        cash_balance REAL,
        buying_power REAL,
        maintenance_excess REAL,
        pending_cash REAL,
        day_trade_buying_power REAL,
        raw_json TEXT))sql"},
    {"positions", R"sql(CREATE TABLE IF NOT EXISTS positions (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        account_number TEXT NOT NULL,
        symbol TEXT NOT NULL,
        underlying_symbol TEXT NOT NULL,
        instrument_type TEXT NOT NULL,
        option_type TEXT,
        strike REAL,
        expiration_date TEXT,
        dte_at_entry INTEGER,
        quantity INTEGER NOT NULL,
        direction TEXT NOT NULL,
        open_price REAL,
        current_price REAL,
        underlying_price_at_entry REAL,
        status TEXT NOT NULL DEFAULT 'open',
        wheel_phase TEXT,
        wheel_cycle_id INTEGER REFERENCES wheel_cycles(id),
        opened_at TEXT NOT NULL DEFAULT (datetime('now')),
        closed_at TEXT,
        close_price REAL,
        close_reason TEXT,
        notes TEXT,
        capital_requirement REAL))sql"},
    {"wheel_cycles", R"sql(CREATE TABLE IF NOT EXISTS wheel_cycles (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        account_number TEXT,
        underlying_symbol TEXT NOT NULL,
        status TEXT NOT NULL DEFAULT 'active',
        phase TEXT NOT NULL DEFAULT 'put',
        shares_held INTEGER DEFAULT 0,
        assignment_strike REAL,
        total_premium_collected REAL DEFAULT 0,
        effective_cost_basis REAL,
        started_at TEXT NOT NULL DEFAULT (datetime('now')),
        completed_at TEXT,
        completion_reason TEXT,
        notes TEXT))sql"},
    {"trades", R"sql(CREATE TABLE IF NOT EXISTS trades (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        account_number TEXT NOT NULL,
        tasty_order_id TEXT,
        tasty_transaction_id TEXT,
        symbol TEXT NOT NULL,
        underlying_symbol TEXT NOT NULL,
        instrument_type TEXT NOT NULL,
        option_type TEXT,
        strike REAL,
        expiration_date TEXT,
        action TEXT NOT NULL,
        quantity INTEGER NOT NULL,
        fill_price REAL NOT NULL,
        total_value REAL NOT NULL,
        commission REAL DEFAULT 0,
        fees REAL DEFAULT 0,
        executed_at TEXT NOT NULL,
        position_id INTEGER REFERENCES positions(id),
        wheel_cycle_id INTEGER REFERENCES wheel_cycles(id),
        notes TEXT))sql"},
    {"greeks_history", R"sql(CREATE TABLE IF NOT EXISTS greeks_history (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        position_id INTEGER NOT NULL REFERENCES positions(id),
        snapshot_at TEXT NOT NULL DEFAULT (datetime('now')),
        delta REAL, gamma REAL, theta REAL, vega REAL, rho REAL,
        iv REAL, iv_rank REAL, iv_percentile REAL,
        underlying_price REAL,
        option_price REAL,
        dte INTEGER))sql"},
    {"portfolio_greeks_history", R"sql(CREATE TABLE IF NOT EXISTS portfolio_greeks_history (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        account_number TEXT,
        snapshot_at TEXT NOT NULL DEFAULT (datetime('now')),
        total_delta REAL, total_gamma REAL, total_theta REAL, total_vega REAL,
        net_liquidating_value REAL,
        open_position_count INTEGER,
        notes TEXT))sql"},
    {"realized_pnl", R"sql(CREATE TABLE IF NOT EXISTS realized_pnl (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        position_id INTEGER REFERENCES positions(id),
        wheel_cycle_id INTEGER REFERENCES wheel_cycles(id),
        underlying_symbol TEXT NOT NULL,
        pnl_type TEXT NOT NULL,
        amount REAL NOT NULL,
        realized_at TEXT NOT NULL,
        description TEXT))sql"},
    {"daily_pnl", R"sql(CREATE TABLE IF NOT EXISTS daily_pnl (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        date TEXT NOT NULL UNIQUE,
        realized_pnl_day REAL DEFAULT 0,
        unrealized_pnl_day REAL DEFAULT 0,
        cumulative_realized REAL DEFAULT 0,
        cumulative_unrealized REAL DEFAULT 0,
        theta_collected REAL DEFAULT 0,
        commissions_paid REAL DEFAULT 0,
        net_liquidating_value REAL,
        notes TEXT))sql"},
    {"cost_basis_history", R"sql(CREATE TABLE IF NOT EXISTS cost_basis_history (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        wheel_cycle_id INTEGER NOT NULL REFERENCES wheel_cycles(id),
        underlying_symbol TEXT NOT NULL,
        event_type TEXT NOT NULL,
        event_at TEXT NOT NULL DEFAULT (datetime('now')),
        premium_amount REAL,
        strike REAL,
        running_total_premium REAL,
        effective_cost_basis REAL,
        notes TEXT))sql"},
    {"watchlist", R"sql(CREATE TABLE IF NOT EXISTS watchlist (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        symbol TEXT NOT NULL UNIQUE,
        company_name TEXT,
        sector TEXT,
        added_at TEXT NOT NULL DEFAULT (datetime('now')),
        last_evaluated_at TEXT,
        brask_score REAL,
        filter_mode TEXT,
        status TEXT NOT NULL DEFAULT 'active',
        price REAL, iv REAL, iv_rank REAL, rsi_14 REAL,
        notes TEXT))sql"},
    {"watchlists", R"sql(CREATE TABLE IF NOT EXISTS watchlists (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        name TEXT NOT NULL,
        owner TEXT NOT NULL DEFAULT 'user',
        is_permanent INTEGER DEFAULT 0,
        color TEXT,
        created_at TEXT DEFAULT (datetime('now'))))sql"},
    {"watchlist_items", R"sql(CREATE TABLE IF NOT EXISTS watchlist_items (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        watchlist_id INTEGER NOT NULL REFERENCES watchlists(id) ON DELETE CASCADE,
        symbol TEXT NOT NULL,
        notes TEXT,
        added_at TEXT DEFAULT (datetime('now')),
        added_by TEXT DEFAULT 'user',
        brask_score REAL,
        filter_mode TEXT,
        status TEXT DEFAULT 'active',
        price REAL, iv REAL, iv_rank REAL,
        last_evaluated_at TEXT,
        company_name TEXT,
        sector TEXT,
        UNIQUE (watchlist_id, symbol)))sql"},
};

// Tables created after the watch lists are seeded.
constexpr const char* kLaterTables[][2] = {
    {"brask_evaluations", R"sql(CREATE TABLE IF NOT EXISTS brask_evaluations (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        symbol TEXT NOT NULL,
        evaluated_at TEXT NOT NULL DEFAULT (datetime('now')),
        filter_mode TEXT NOT NULL,
        brask_score REAL NOT NULL,
        underlying_price REAL,
        strike_suggested REAL,
        expiration_suggested TEXT,
        dte_suggested INTEGER,
        premium_suggested REAL, delta_suggested REAL, iv REAL, iv_rank REAL, rsi_14 REAL,
        otm_probability REAL, bid_ask_spread_pct REAL,
        open_interest INTEGER, option_volume INTEGER,
        earnings_within_7_days INTEGER DEFAULT 0,
        pass_filter INTEGER DEFAULT 0,
        recommendation TEXT,
        capital_required REAL,
        notes TEXT))sql"},
    {"recommendations", R"sql(CREATE TABLE IF NOT EXISTS recommendations (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        created_at TEXT NOT NULL DEFAULT (datetime('now')),
        agent TEXT NOT NULL,
        rec_type TEXT NOT NULL,
        symbol TEXT,
        position_id INTEGER REFERENCES positions(id),
        wheel_cycle_id INTEGER REFERENCES wheel_cycles(id),
        confidence REAL,
        summary TEXT NOT NULL,
        detail TEXT,
        action_taken TEXT,
        outcome TEXT,
        resolved_at TEXT,
        notes TEXT))sql"},
    {"earnings_calendar", R"sql(CREATE TABLE IF NOT EXISTS earnings_calendar (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        symbol TEXT NOT NULL,
        earnings_date TEXT NOT NULL,
        time_of_day TEXT,
        confirmed INTEGER DEFAULT 0,
        source TEXT,
        added_at TEXT NOT NULL DEFAULT (datetime('now')),
        UNIQUE (symbol, earnings_date)))sql"},
    {"dividend_calendar", R"sql(CREATE TABLE IF NOT EXISTS dividend_calendar (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        symbol TEXT NOT NULL,
        ex_date TEXT NOT NULL,
        source TEXT,
        added_at TEXT NOT NULL DEFAULT (datetime('now')),
        UNIQUE (symbol, ex_date)))sql"},
    {"cash_transactions", R"sql(CREATE TABLE IF NOT EXISTS cash_transactions (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        account_number TEXT NOT NULL REFERENCES accounts(account_number),
        tasty_transaction_id TEXT,
        transaction_type TEXT NOT NULL,
        transaction_sub_type TEXT,
        category TEXT NOT NULL,
        amount REAL NOT NULL,
        symbol TEXT,
        description TEXT,
        transaction_date TEXT NOT NULL,
        executed_at TEXT,
        raw_json TEXT,
        inserted_at TEXT NOT NULL DEFAULT (datetime('now'))))sql"},
    {"sector_map", R"sql(CREATE TABLE IF NOT EXISTS sector_map (
        symbol TEXT PRIMARY KEY,
        sector TEXT NOT NULL,
        industry TEXT,
        updated_at TEXT NOT NULL DEFAULT (datetime('now'))))sql"},
    {"agent_log", R"sql(CREATE TABLE IF NOT EXISTS agent_log (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        logged_at TEXT NOT NULL DEFAULT (datetime('now')),
        agent TEXT NOT NULL,
        account_number TEXT,
        event_type TEXT NOT NULL,
        summary TEXT NOT NULL,
        detail TEXT))sql"},
    {"underlying_quotes", R"sql(CREATE TABLE IF NOT EXISTS underlying_quotes (
        symbol TEXT PRIMARY KEY,
        mid REAL NOT NULL,
        bid REAL,
        ask REAL,
        snapshot_at TEXT NOT NULL DEFAULT (datetime('now'))))sql"},
};

// Each entry is an index name and the text that follows the name in the CREATE statement. The
// table and columns it names must exist by the time create_indexes runs, also in an older database
// whose tables were not created by this run. The entries with a WHERE clause are partial indexes:
// a row without the broker's id stays out of them. A new entry becomes a plain index unless
// is_unique_index knows its name as well.
constexpr const char* kIndexes[][2] = {
    {"idx_positions_symbol", "ON positions (underlying_symbol)"},
    {"idx_positions_status", "ON positions (status)"},
    {"idx_positions_cycle", "ON positions (wheel_cycle_id)"},
    {"idx_trades_symbol", "ON trades (underlying_symbol)"},
    {"idx_trades_executed", "ON trades (executed_at)"},
    {"idx_trades_tasty_order_id",
     "ON trades (tasty_order_id, symbol) WHERE tasty_order_id IS NOT NULL"},
    {"idx_trades_tasty_transaction_id",
     "ON trades (account_number, tasty_transaction_id) WHERE tasty_transaction_id IS NOT NULL"},
    {"idx_greeks_position", "ON greeks_history (position_id)"},
    {"idx_greeks_snapshot", "ON greeks_history (snapshot_at)"},
    {"idx_greeks_position_snapshot", "ON greeks_history (position_id, snapshot_at)"},
    {"idx_realized_pnl_symbol", "ON realized_pnl (underlying_symbol)"},
    {"idx_daily_pnl_date", "ON daily_pnl (date)"},
    {"idx_brask_evals_symbol", "ON brask_evaluations (symbol)"},
    {"idx_brask_evals_date", "ON brask_evaluations (evaluated_at)"},
    {"idx_recommendations_agent", "ON recommendations (agent)"},
    {"idx_recommendations_symbol", "ON recommendations (symbol)"},
    {"idx_earnings_symbol", "ON earnings_calendar (symbol)"},
    {"idx_earnings_date", "ON earnings_calendar (earnings_date)"},
    {"idx_dividend_symbol", "ON dividend_calendar (symbol)"},
    {"idx_dividend_date", "ON dividend_calendar (ex_date)"},
    {"idx_cash_tx_account_date", "ON cash_transactions (account_number, transaction_date)"},
    {"idx_cash_tx_category", "ON cash_transactions (category)"},
    {"idx_cash_tx_dedup",
     "ON cash_transactions (account_number, tasty_transaction_id) "
     "WHERE tasty_transaction_id IS NOT NULL"},
    {"idx_cost_basis_cycle", "ON cost_basis_history (wheel_cycle_id)"},
    {"idx_agent_log_agent", "ON agent_log (agent)"},
    {"idx_wheel_cycles_account", "ON wheel_cycles (account_number)"},
    {"idx_portfolio_greeks_account", "ON portfolio_greeks_history (account_number)"},
};

// Indexes that enforce uniqueness.
bool is_unique_index(std::string_view name) {
  // Uniqueness hangs on the name alone, so renaming one of these in kIndexes without renaming it
  // here would turn it into a plain index. The order index pairs the order id with the symbol: an
  // order with two legs stores one row for each symbol, while a second row with the same order id
  // and symbol is refused. The other two pair the account with the transaction id, so the same id
  // may occur in two accounts.
  return name == "idx_trades_tasty_order_id" || name == "idx_trades_tasty_transaction_id" ||
         name == "idx_cash_tx_dedup";
}

// Starting values for the config table, written as text because its value column is TEXT. Changing
// a value here reaches only databases that do not have the key yet.
constexpr std::pair<const char*, const char*> kSeededConfig[] = {
    {"desk_version", "1.0"},
    {"strategy", "Wheel"},
    {"default_dte_min", "30"},
    {"default_dte_max", "45"},
    {"tes_strong_close", "1.5"},
    {"tes_on_pace_min", "1.0"},
    {"pct_captured_auto_close", "66"},
    {"pct_captured_evaluate", "50"},
    {"floor_rule_pct_remaining", "25"},
    {"floor_rule_tes_threshold", "0.8"},
    {"roll_trigger_dte", "21"},
    {"small_premium_threshold", "50"},
    {"large_premium_threshold", "150"},
    {"brask_high_score", "7"},
    {"brask_override_score", "8"},
};

// The template parameter lets one function take both lists, whose array types differ in length.
// Each entry holds the table name at 0 and its CREATE statement at 1.
void create_tables(sql::Db& conn, const auto& tables) {
  // IF NOT EXISTS looks at the name only, so a table from an older database keeps the columns it
  // has, and a column added to the lists above does not reach it. The statement for positions
  // names wheel_cycles as a parent before that table is created; SQLite accepts this and needs the
  // parent only when rows are written.
  for (const auto& table : tables) conn.exec_script(table[1]);
}

// Creates the list owned by 'brask' and copies the rows of the single-list table watchlist into
// it. The list row itself marks the copy as done, so there is no separate flag in config.
void seed_put_screen_list(sql::Db& conn) {
  // Any list of this owner ends the function, whatever its name or contents. Rows added to
  // watchlist afterwards are therefore not copied, but if every list of this owner were deleted,
  // the next run would create it and copy again.
  if (conn.scalar("SELECT 1 FROM watchlists WHERE owner = 'brask' LIMIT 1")) return;
  conn.execute(
      "INSERT INTO watchlists (name, owner, is_permanent, color) "
      "VALUES ('Put Screen', 'brask', 1, NULL)");
  // Must be read before the loop, because each item inserted there changes the connection's last
  // row id. Read later, it would give an item's id in place of the list's.
  auto list_id = conn.last_insert_rowid();
  // SELECT * keeps the query valid on an older watchlist table that lacks some of the columns;
  // naming a missing column in the query would be an error. Ordering by id gives the copied items
  // ids in the same order as the originals.
  for (const auto& row : conn.query("SELECT * FROM watchlist ORDER BY id")) {
    // A column the old table does not have becomes NULL. An older table without rsi_14 or iv_rank,
    // for example, still copies its symbols and notes.
    auto col = [&](const char* name) { return row.has(name) ? row[name] : sql::Value(); };
    // OR IGNORE skips a row that breaks a constraint, such as a symbol already in this list, and
    // carries on with the next. added_at is left out, so it takes the time of the copy and not the
    // time the symbol was first listed. status is passed explicitly, so a NULL there is stored as
    // NULL: a column default applies only when the column is left out.
    conn.execute(
        "INSERT OR IGNORE INTO watchlist_items (watchlist_id, symbol, notes, added_by, "
        "brask_score, filter_mode, status, price, iv, iv_rank, last_evaluated_at, "
        "company_name, sector) VALUES (?, ?, ?, 'brask', ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {list_id, col("symbol"), col("notes"), col("brask_score"), col("filter_mode"),
         col("status"), col("price"), col("iv"), col("iv_rank"), col("last_evaluated_at"),
         col("company_name"), col("sector")});
  }
}

// Works like the put list but starts empty, since there is no older table to fill it from. It has
// its own owner check, so either list can be created when the other is already there.
void seed_covered_call_list(sql::Db& conn) {
  if (conn.scalar("SELECT 1 FROM watchlists WHERE owner = 'zilo' LIMIT 1")) return;
  conn.execute(
      "INSERT INTO watchlists (name, owner, is_permanent, color) "
      "VALUES ('Covered Call Screen', 'zilo', 1, NULL)");
}

// Runs after both table lists, because an index can only be created on a table that exists, and
// the entries refer to tables from both.
void create_indexes(sql::Db& conn) {
  for (const auto& [name, body] : kIndexes) {
    std::string kind = is_unique_index(name) ? "CREATE UNIQUE INDEX" : "CREATE INDEX";
    // An existing index is recognised by name only, so changing the columns or the WHERE clause of
    // an entry has no effect on a database that already has the name; the index would have to be
    // dropped or renamed. Creating a unique index also fails when the stored rows already hold
    // duplicates, and that error ends the schema run.
    conn.exec_script(kind + " IF NOT EXISTS " + name + " " + body);
  }
}

// Relies on key being the primary key of config: OR IGNORE leaves a stored row alone, so a setting
// the user has changed survives each run. If roll_trigger_dte is stored as 14, the seeded 21 is
// dropped. A key that was deleted comes back with its starting value.
void seed_config(sql::Db& conn) {
  for (const auto& [key, value] : kSeededConfig) {
    conn.execute("INSERT OR IGNORE INTO config (key, value) VALUES (?, ?)", {key, value});
  }
  // Written by the first run that finds the key absent and ignored afterwards, so it keeps the
  // time of that first run.
  conn.execute("INSERT OR IGNORE INTO config (key, value) VALUES ('db_initialized_at', ?)",
               {clock::now_local_iso_micro()});
}

}  // namespace

sql::Db get_connection() {
  auto conn = sql::Db::open(db::db_path().string(), {.busy_timeout_ms = 5000});
  // SQLite keeps this setting per connection and not in the file, so it has to be given again each
  // time the database is opened. It has no effect inside an open transaction, which is why it
  // belongs here, before any writes.
  conn.execute("PRAGMA foreign_keys = ON");
  conn.query("PRAGMA journal_mode = WAL");
  return conn;
}

// Works inside the caller's transaction and does not commit, so the deletions and the flag that
// records them take effect together or not at all. It needs config, accounts and the tables it
// deletes from, which is why init_schema calls it after all of them exist.
void _migrate_alpaca_resync_v2(sql::Db& conn) {
  if (conn.scalar("SELECT 1 FROM config WHERE key = 'alpaca_resync_v2_done'")) return;
  // Older databases may predate the broker column; they hold no Alpaca accounts then.
  bool has_broker = conn.column_exists("accounts", "broker");
  // Stays empty when there is no broker column or no matching account. The loop then does nothing,
  // but the flag is still stored, so an Alpaca account added later keeps its rows on the next
  // start.
  std::vector<std::string> alpaca;
  if (has_broker) {
    for (const auto& row :
         conn.query("SELECT account_number FROM accounts WHERE broker = 'alpaca'")) {
      alpaca.push_back(row[0].as_text());
    }
  }
  for (const auto& account : alpaca) {
    // Children first: trades point at positions and cycles, positions at cycles. The Greeks
    // snapshots of those positions go too: with foreign keys on they would refuse the
    // deletion, and the next start would fail the whole schema run again.
    conn.execute("DELETE FROM trades WHERE account_number = ?", {account});
    // greeks_history has no account column, so its rows are found through positions. This must
    // come before the positions are deleted, or the subquery would find no ids and match nothing.
    conn.execute(
        "DELETE FROM greeks_history WHERE position_id IN "
        "(SELECT id FROM positions WHERE account_number = ?)",
        {account});
    conn.execute("DELETE FROM positions WHERE account_number = ?", {account});
    conn.execute("DELETE FROM wheel_cycles WHERE account_number = ?", {account});
  }
  // The stored date is dropped only when at least one account was cleared; a database without
  // Alpaca accounts keeps it.
  if (!alpaca.empty()) conn.execute("DELETE FROM config WHERE key = 'lifecycle_last_synced_date'");
  // A plain INSERT is enough, since the check at the top has already established that the key is
  // absent. A second row with this key would violate the primary key and throw.
  conn.execute("INSERT INTO config (key, value) VALUES ('alpaca_resync_v2_done', '1')");
}

bool init_schema(sql::Db& conn) {
  // The core list comes first because the two seeding steps read and write the watch-list tables,
  // and seed_config and the migration need config.
  create_tables(conn, kCoreTables);
  seed_put_screen_list(conn);
  seed_covered_call_list(conn);
  create_tables(conn, kLaterTables);
  create_indexes(conn);
  seed_config(conn);
  _migrate_alpaca_resync_v2(conn);
  // Comes before the message, so the path is printed only for a schema that has been committed.
  conn.commit();
  std::printf("[Orvell] Schema initialized at: %s\n",
              std::filesystem::absolute(conn.path()).string().c_str());
  // Standard output is usually block buffered when it goes to a pipe or file, so without the flush
  // a process reading it could wait a long time for this line.
  std::fflush(stdout);
  return true;
}

const std::vector<const char*>& table_names() {
  // Built on the first call and kept for the life of the program, so callers may hold on to the
  // reference. The entries point at string literals in the lists above and are not owned by the
  // vector.
  static const std::vector<const char*> names = [] {
    std::vector<const char*> out;
    for (const auto& t : kCoreTables) out.push_back(t[0]);
    for (const auto& t : kLaterTables) out.push_back(t[0]);
    return out;
  }();
  return names;
}

// Creates the table alone: its indexes, seed rows and parent tables are left to init_schema. It
// does not commit, so a new table becomes permanent with the caller's own commit.
void ensure_table(sql::Db& conn, std::string_view name) {
  auto create_from = [&](const auto& tables) {
    for (const auto& table : tables) {
      // The match is exact and case-sensitive. A match returns true even if the table was already
      // there, because the statement then does nothing.
      if (name == table[0]) {
        conn.exec_script(table[1]);
        return true;
      }
    }
    return false;
  };
  // The second list is searched only when the first has no such name, so reaching the throw means
  // that neither has it.
  if (create_from(kCoreTables) || create_from(kLaterTables)) return;
  throw std::invalid_argument("desk.db has no table " + std::string(name));
}

namespace {

std::vector<std::string> column_names(sql::Db& conn, std::string_view table) {
  std::vector<std::string> names;
  for (const auto& row : conn.query("SELECT name FROM pragma_table_info(?)", {std::string(table)})) {
    names.push_back(row[0].as_text());
  }
  return names;
}

}  // namespace

std::vector<std::string> missing_schema(sql::Db& candidate) {
  // The schema as this build creates it, in a database of its own.
  auto fresh = sql::Db::open(":memory:");
  // Running the same statements as init_schema means the expected columns come from the SQL
  // itself, with no second column list to keep in step. Only tables are needed here, because
  // indexes are not compared.
  create_tables(fresh, kCoreTables);
  create_tables(fresh, kLaterTables);
  std::vector<std::string> missing;
  for (const char* table : table_names()) {
    if (!candidate.table_exists(table)) {
      missing.push_back(std::string("table ") + table);
      // Without this skip, every column of the absent table would be reported as well.
      continue;
    }
    const std::vector<std::string> present = column_names(candidate, table);
    for (const std::string& column : column_names(fresh, table)) {
      // Only names are compared, so a column with another type or default counts as present, and
      // extra columns in the candidate are ignored. An accounts table without broker yields
      // "column accounts.broker".
      if (std::find(present.begin(), present.end(), column) != present.end()) continue;
      missing.push_back(std::string("column ") + table + "." + column);
    }
  }
  return missing;
}

const std::vector<const char*>& ledger_tables() {
  // A hand-kept subset of the schema's tables; a table added to the lists above does not appear
  // here by itself.
  static const std::vector<const char*> names = {"config",       "accounts", "positions",
                                                 "trades",       "wheel_cycles",
                                                 "cash_transactions"};
  return names;
}

const std::vector<const char*>& index_names() {
  // Follows the order of kIndexes, which is also the order create_indexes works in, and holds
  // unique and plain indexes alike.
  static const std::vector<const char*> names = [] {
    std::vector<const char*> out;
    for (const auto& [name, body] : kIndexes) out.push_back(name);
    return out;
  }();
  return names;
}

}  // namespace tamsel::init_db
