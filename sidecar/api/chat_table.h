// The chat history table of desk.db, created when missing.
#pragma once

namespace tamsel::api {

// CREATE TABLE IF NOT EXISTS chat_messages (id, thread_id, role, content, created_at).
void _ensure_chat_table();

}  // namespace tamsel::api
