/*
 * Looks a column up before altering the table, so a repeated call changes nothing and the result
 * tells a caller whether old rows still need filling in.
 */
#include "sidecar/api/account_columns.h"

namespace tamsel::api {

namespace {

// True when the column was added now.
bool add_column(sql::Db& conn, const char* name, const char* ddl) {
  if (conn.column_exists("accounts", name)) return false;
  conn.execute(std::string("ALTER TABLE accounts ADD COLUMN ") + ddl);
  conn.commit();
  return true;
}

}  // namespace

void _ensure_user_label_col(sql::Db& conn) { add_column(conn, "user_label", "user_label TEXT"); }

void _ensure_is_user_created_col(sql::Db& conn) {
  add_column(conn, "is_user_created", "is_user_created INTEGER NOT NULL DEFAULT 0");
}

void _ensure_broker_col(sql::Db& conn) {
  if (!add_column(conn, "broker", "broker TEXT NOT NULL DEFAULT 'tastytrade'")) return;
  // Runs just in the call that added the column, so a later 'tastytrade' on a user portfolio
  // stays. Without is_user_created the UPDATE would fail, as SQLite rejects unknown columns.
  if (conn.column_exists("accounts", "is_user_created")) {
    conn.execute(
        "UPDATE accounts SET broker = 'manual' WHERE COALESCE(is_user_created, 0) = 1 AND "
        "broker = 'tastytrade'");
    conn.commit();
  }
}

}  // namespace tamsel::api
