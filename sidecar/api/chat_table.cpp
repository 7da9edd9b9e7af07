/*
 * Creates the chat table and commits; an existing table is left as it stands, so a column added
 * here would not reach it.
 */
#include "sidecar/api/chat_table.h"

#include "sidecar/api/state.h"

namespace tamsel::api {

void _ensure_chat_table() {
  auto conn = db_write();
  conn.exec_script(R"sql(
    CREATE TABLE IF NOT EXISTS chat_messages (
      id INTEGER PRIMARY KEY AUTOINCREMENT,
      thread_id TEXT NOT NULL DEFAULT 'default',
      role TEXT NOT NULL,
      content TEXT NOT NULL,
      created_at TEXT NOT NULL DEFAULT (datetime('now'))
    )
  )sql");
  conn.commit();
}

}  // namespace tamsel::api
