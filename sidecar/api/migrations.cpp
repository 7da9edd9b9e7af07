/*
 * Brings an older desk.db up to the current schema and repairs its trade data at start-up.
 * _migrate_main_db runs four steps on one connection, and their order matters: duplicates go
 * before the unique index that would reject them, and columns come before the indexes that name
 * them. The two data repairs record a flag in the config table in the same commit as their
 * changes, so a repair is either done and marked or still to do. Both rely on
 * recompute_all_cycle_premiums, because adding or removing trades changes what a wheel cycle has
 * earned. schema_additions is the shared list behind both adding columns and judging whether a
 * backup can be upgraded.
 */
#include "sidecar/api/migrations.h"

#include "common/clock.h"
#include "common/pyfmt.h"
#include "sidecar/Team/backup.h"
#include "sidecar/Team/db.h"
#include "sidecar/Team/init_db.h"
#include "sidecar/Team/lifecycle.h"
#include "sidecar/api/account_columns.h"
#include "sidecar/api/state.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <tuple>

namespace tamsel::api {

namespace {

// Does not commit: the caller commits the flag together with the work it stands for.
void set_flag(sql::Db& conn, const std::string& key, const std::string& value) {
  conn.execute("INSERT OR REPLACE INTO config (key, value) VALUES (?, ?)", {key, value});
}

// Tests only that the key exists; the stored text is a note, so "no_backup" counts as done just
// like "restored=3".
bool has_flag(sql::Db& conn, const std::string& key) {
  return conn.scalar("SELECT 1 FROM config WHERE key = ?", {key}).has_value();
}

// Step 1: duplicates that kept the unique order index from being created.
void dedupe_for_order_index(sql::Db& conn) {
  // Once the index exists this step is over for good. That also protects identical fills without
  // an order id that restore_lost_fills puts back later: the second delete below would remove them
  // on the next start.
  if (conn.index_exists("idx_trades_tasty_order_id")) return;
  // Keeps the lowest id for each order and symbol: of rows 4 and 9 with the same pair, 9 is
  // deleted. Symbol is part of the group because one order may fill several symbols, and the
  // unique index uses the same pair.
  conn.execute(
      "DELETE FROM trades WHERE tasty_order_id IS NOT NULL AND id NOT IN ("
      "SELECT MIN(id) FROM trades WHERE tasty_order_id IS NOT NULL "
      "GROUP BY tasty_order_id, symbol)");
  // Rows without an order id count as the same fill when all six columns agree; GROUP BY puts
  // NULLs in one group, so missing values agree too.
  conn.execute(
      "DELETE FROM trades WHERE tasty_order_id IS NULL AND id NOT IN ("
      "SELECT MIN(id) FROM trades WHERE tasty_order_id IS NULL "
      "GROUP BY account_number, symbol, action, quantity, fill_price, executed_at)");
  conn.commit();
}

void add_columns_and_indexes(sql::Db& conn) {
  // Creation fails if duplicates remain, which would end the migration here. The WHERE clause
  // leaves rows without an order id out of the index, so many of them can coexist.
  conn.execute(
      "CREATE UNIQUE INDEX IF NOT EXISTS idx_trades_tasty_order_id ON trades "
      "(tasty_order_id, symbol) WHERE tasty_order_id IS NOT NULL");
  add_missing_columns(conn);
  // Has to follow add_missing_columns, since an older trades table has no tasty_transaction_id to
  // index.
  conn.execute(
      "CREATE UNIQUE INDEX IF NOT EXISTS idx_trades_tasty_transaction_id ON trades "
      "(account_number, tasty_transaction_id) WHERE tasty_transaction_id IS NOT NULL");
  conn.execute(
      "CREATE INDEX IF NOT EXISTS idx_greeks_position_snapshot ON greeks_history "
      "(position_id, snapshot_at)");
}

// The columns that identify a fill. Their order is relied on by position: key_of reads r[0] to
// r[5], and the lookup in restore_lost_fills binds the same six to its placeholders, so a change
// here must be made there as well.
constexpr const char* kFillGroup =
    "account_number, symbol, executed_at, action, quantity, fill_price";

// Step 7: fills that an older duplicate clean-up dropped, recovered once from the copy the
// restore keeps beside desk.db.
void restore_lost_fills(sql::Db& conn) {
  if (has_flag(conn, "sync_null_dup_cleanup_v3_restore")) return;
  const std::optional<std::filesystem::path> old_copy = db::latest_pre_restore(paths().db_path);
  // Having no old copy is recorded as final too: a copy that turns up later is not looked at.
  if (!old_copy) {
    set_flag(conn, "sync_null_dup_cleanup_v3_restore", "no_backup");
    conn.commit();
    return;
  }
  conn.attach(old_copy->string(), "prerestore", true);
  std::string groups = std::string("SELECT ") + kFillGroup +
                       ", COUNT(*) AS n FROM {t} GROUP BY " + kFillGroup;
  // A table name cannot be a bound parameter, so it is put into the query text; the two names
  // passed in are fixed.
  auto count_of = [&](const char* table) {
    std::string q = groups;
    q.replace(q.find("{t}"), 3, table);
    return conn.query(q);
  };
  using Key = std::vector<sql::Value>;
  auto key_of = [](const sql::Row& r) {
    return Key{r[0], r[1], r[2], r[3], r[4], r[5]};
  };
  // Orders keys field by field, and two keys with no difference either way are the same fill.
  // Numbers compare exactly, without a tolerance.
  auto less = [](const Key& a, const Key& b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i].raw() < b[i].raw()) return true;
      if (b[i].raw() < a[i].raw()) return false;
    }
    return false;
  };
  std::map<Key, std::int64_t, decltype(less)> current(less);
  for (const auto& r : count_of("main.trades")) current[key_of(r)] = r["n"].as_int();

  int inserted = 0;
  for (const auto& r : count_of("prerestore.trades")) {
    auto it = current.find(key_of(r));
    std::int64_t have = it == current.end() ? 0 : it->second;
    // Compares how often a fill occurs, not just whether it does: 3 in the old copy and 1 now
    // means 2 to insert. Zero or less means nothing was lost, and surplus current rows are left
    // alone.
    std::int64_t missing = r["n"].as_int() - have;
    if (missing <= 0) continue;
    // IS instead of = lets NULL match NULL, in line with the grouping. The sort expression is 0
    // for a row without an order id and 1 otherwise, so such a row is preferred as the source,
    // then the lowest id.
    auto source = conn.query_one(
        "SELECT * FROM prerestore.trades WHERE account_number IS ? AND symbol IS ? AND "
        "executed_at IS ? AND action IS ? AND quantity IS ? AND fill_price IS ? "
        "ORDER BY (tasty_order_id IS NOT NULL), id LIMIT 1",
        {r[0], r[1], r[2], r[3], r[4], r[5]});
    if (!source) continue;
    for (std::int64_t i = 0; i < missing; ++i) {
      const auto& s = *source;
      // Both broker ids are written as NULL, which keeps the copies out of the two partial unique
      // indexes; repeating the source's ids for several copies would violate them.
      conn.execute(
          "INSERT INTO main.trades (account_number, symbol, underlying_symbol, "
          "instrument_type, option_type, strike, expiration_date, action, quantity, "
          "fill_price, total_value, commission, fees, executed_at, tasty_order_id, "
          "tasty_transaction_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULL, NULL)",
          {s["account_number"], s["symbol"], s["underlying_symbol"], s["instrument_type"],
           s["option_type"], s["strike"], s["expiration_date"], s["action"], s["quantity"],
           s["fill_price"], s["total_value"], s["commission"], s["fees"], s["executed_at"]});
      ++inserted;
    }
  }
  set_flag(conn, "sync_null_dup_cleanup_v3_restore", "restored=" + std::to_string(inserted));
  // Inserts and flag land together, so an interrupted run starts over without doubling fills.
  // SQLite also refuses to detach a database while a transaction is using it, hence the commit
  // before the detach.
  conn.commit();
  conn.detach("prerestore");
  if (inserted > 0) {
    recompute_all_cycle_premiums(conn);
    conn.commit();
  }
}

// Step 8: null-order duplicates of older syncs, with their book memberships moved to the
// trade that stays.
void remove_null_order_duplicates(sql::Db& conn) {
  if (has_flag(conn, "sync_null_dup_cleanup_v2")) return;
  conn.attach(paths().categories_path.string(), "cat");
  // Pairs each surplus row with the lowest id of its group: identical rows 5, 8 and 12 give (8, 5)
  // and (12, 5). The joins use IS so that groups containing NULL columns are matched as well.
  auto dupes = conn.query(std::string(
      "SELECT t.id AS dup, g.keep AS keep FROM trades t JOIN ("
      "SELECT ") + kFillGroup + ", MIN(id) AS keep FROM trades WHERE tasty_order_id IS NULL "
      "GROUP BY " + kFillGroup + ") g ON t.account_number IS g.account_number AND "
      "t.symbol IS g.symbol AND t.executed_at IS g.executed_at AND t.action IS g.action AND "
      "t.quantity IS g.quantity AND t.fill_price IS g.fill_price "
      "WHERE t.tasty_order_id IS NULL AND t.id > g.keep");
  for (const auto& d : dupes) {
    auto dup = d["dup"].as_int();
    auto keep = d["keep"].as_int();
    // Drops memberships the kept trade already has, so the move below cannot list it twice in one
    // book. With dup 8 in books 1 and 2 and keep 5 in book 1, the entry for book 1 goes and the
    // one for book 2 passes to 5.
    conn.execute(
        "DELETE FROM cat.book_trades WHERE trade_id = ? AND book_id IN "
        "(SELECT book_id FROM cat.book_trades WHERE trade_id = ?)",
        {dup, keep});
    // A trade keeps at most one primary book: a moved membership stays primary only when the
    // kept trade has none yet.
    conn.execute(
        "UPDATE cat.book_trades SET is_primary = 0 WHERE trade_id = ? AND is_primary = 1 AND "
        "EXISTS (SELECT 1 FROM cat.book_trades WHERE trade_id = ? AND is_primary = 1)",
        {dup, keep});
    conn.execute("UPDATE cat.book_trades SET trade_id = ? WHERE trade_id = ?", {keep, dup});
  }
  // Trades are deleted after their memberships have moved; no entry in book_trades is left
  // pointing at a deleted id by this step.
  for (const auto& d : dupes) conn.execute("DELETE FROM trades WHERE id = ?", {d["dup"]});
  int cycles = recompute_all_cycle_premiums(conn);
  // Empties the whole table, even when no duplicate was found.
  conn.execute("DELETE FROM cost_basis_history");
  set_flag(conn, "sync_null_dup_cleanup_v2",
           "dupes=" + std::to_string(dupes.size()) + ";cycles=" + std::to_string(cycles));
  // One commit covers the trades, the attached book memberships and the flag.
  conn.commit();
  conn.detach("cat");
}

// SQLite has no "if not exists" for columns and a second ALTER would fail; add_missing_columns
// checks for the column before calling this.
void add_trades_transaction_id(sql::Db& conn) {
  conn.execute("ALTER TABLE trades ADD COLUMN tasty_transaction_id TEXT");
}

void add_positions_capital_requirement(sql::Db& conn) {
  conn.execute("ALTER TABLE positions ADD COLUMN capital_requirement REAL");
}

}  // namespace

const std::vector<SchemaAddition>& schema_additions() {
  static const std::vector<SchemaAddition> additions = {
      {"underlying_quotes", nullptr, nullptr},
      {"dividend_calendar", nullptr, nullptr},
      {"trades", "tasty_transaction_id", add_trades_transaction_id},
      {"accounts", "user_label", _ensure_user_label_col},
      // Before broker: a new broker column marks user portfolios by it.
      {"accounts", "is_user_created", _ensure_is_user_created_col},
      {"accounts", "broker", _ensure_broker_col},
      {"positions", "capital_requirement", add_positions_capital_requirement},
  };
  return additions;
}

void add_missing_columns(sql::Db& conn) {
  for (const auto& a : schema_additions()) {
    // Whole-table entries have no column and are passed over. Looking at the database itself
    // instead of a flag makes a repeated call harmless.
    if (!a.column || !conn.table_exists(a.table) || conn.column_exists(a.table, a.column)) {
      continue;
    }
    a.add(conn);
    // Committing per column keeps the earlier ones when a later one fails.
    conn.commit();
  }
}

std::vector<std::string> missing_for_upgrade(sql::Db& candidate) {
  std::vector<std::string> missing = init_db::missing_schema(candidate);
  std::erase_if(missing, [](const std::string& entry) {
    return std::any_of(schema_additions().begin(), schema_additions().end(),
                       [&](const SchemaAddition& a) {
                         // Rebuilds the text that missing_schema uses, such as "column
                         // accounts.broker" or "table dividend_calendar". The match is exact, so a
                         // change of wording there would make every older backup look impossible
                         // to upgrade.
                         return entry == (a.column ? std::string("column ") + a.table + "." +
                                                         a.column
                                                   : std::string("table ") + a.table);
                       });
  });
  return missing;
}

int recompute_all_cycle_premiums(sql::Db& conn) {
  auto cycles = conn.query(
      "SELECT id, underlying_symbol, account_number, assignment_strike, shares_held, "
      "started_at, completed_at FROM wheel_cycles");
  for (const auto& c : cycles) {
    // Recomputed by the rule the cycles are kept by, so a later Quor run finds nothing to move.
    std::optional<std::string> start = c["started_at"].opt_text();
    // A cycle without a start date gets a very early one, so the date does not shut out its
    // trades. Empty text in account or end is treated like NULL and passed on as no value.
    if (!start || start->empty()) start = "2000-01-01";
    std::optional<std::string> account = c["account_number"].opt_text();
    if (account && account->empty()) account.reset();
    std::optional<std::string> end = c["completed_at"].opt_text();
    if (end && end->empty()) end.reset();
    double premium =
        lifecycle::cycle_premium(conn, account, c["underlying_symbol"].text_or(""), start, end);
    conn.execute(
        "UPDATE wheel_cycles SET total_premium_collected = ?, effective_cost_basis = ? "
        "WHERE id = ?",
        {premium,
         lifecycle::effective_cost_basis(c["assignment_strike"].opt_double(),
                                         c["shares_held"].double_or(0), premium),
         c["id"]});
  }
  // Counts the cycles gone through, including those whose figures came out the same.
  return static_cast<int>(cycles.size());
}

void _migrate_main_db() {
  try {
    // The outer try covers a database that cannot be opened, the inner one a failing step. A
    // repair that fails before its commit has no flag yet, so the next start tries it again.
    auto conn = sql::Db::open(paths().db_path.string());
    try {
      dedupe_for_order_index(conn);
      add_columns_and_indexes(conn);
      restore_lost_fills(conn);
      remove_null_order_duplicates(conn);
      conn.commit();
    } catch (const std::exception&) {
      // Silently ends here; what was committed before stays.
    }
  } catch (const std::exception&) {
  }
}

void close_price_backfill() {
  if (db::get_config("close_price_strike_backfill_done")) return;
  {
    auto conn = db::get_connection();
    conn.execute(
        "UPDATE positions SET close_price = 0.0 WHERE instrument_type = 'Equity Option' AND "
        "close_reason IN ('assigned', 'called_away')");
    conn.commit();
  }
  // The flag is written after the update is committed and its connection has gone out of scope.
  // Stopping between the two only repeats the update next time, which sets the same 0.0 again.
  std::string stamp = clock::now_local_iso_micro();
  db::set_config("close_price_strike_backfill_done", stamp);
}

}  // namespace tamsel::api
