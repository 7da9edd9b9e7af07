/*
 * Brings the schema up to date step by step, then runs a purge guarded by a row in migrations.
 */
#include "sidecar/api/ledger/cat_db.h"

#include "sidecar/api/state.h"

namespace tamsel::api {

void _init_cat_db() {
  auto conn = db_cat();
  conn.exec_script(R"sql(
    CREATE TABLE IF NOT EXISTS books (
      id INTEGER PRIMARY KEY AUTOINCREMENT,
      account TEXT NOT NULL,
      name TEXT NOT NULL,
      color TEXT,
      created_at TEXT DEFAULT (datetime('now')),
      UNIQUE (account, name)
    );
    CREATE TABLE IF NOT EXISTS book_trades (
      book_id INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
      trade_id INTEGER NOT NULL,
      is_primary INTEGER NOT NULL DEFAULT 0,
      PRIMARY KEY (book_id, trade_id)
    );
  )sql");
  // CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so the column is added here,
  // before the partial index names it.
  if (!conn.column_exists("book_trades", "is_primary")) {
    conn.execute("ALTER TABLE book_trades ADD COLUMN is_primary INTEGER NOT NULL DEFAULT 0");
  }
  // Only primary rows are unique: trade 7 can be secondary in books 1 and 2, but primary in just
  // one.
  conn.exec_script(R"sql(
    CREATE INDEX IF NOT EXISTS idx_book_trades_trade ON book_trades (trade_id);
    CREATE UNIQUE INDEX IF NOT EXISTS idx_book_trades_primary ON book_trades (trade_id)
      WHERE is_primary = 1;
  )sql");
  conn.commit();
  conn.exec_script("CREATE TABLE IF NOT EXISTS migrations (name TEXT PRIMARY KEY)");
  // Without this marker, each run would delete the secondary memberships added since.
  if (!conn.scalar("SELECT 1 FROM migrations WHERE name = 'purge_stale_book_trades'")) {
    conn.execute("DELETE FROM book_trades WHERE is_primary = 0");
    conn.execute("INSERT INTO migrations (name) VALUES ('purge_stale_book_trades')");
  }
  conn.commit();
}

}  // namespace tamsel::api
