/*
 * Maintains the links between trades and books in book_trades, where a trade may belong to several
 * books but have at most one primary. The public functions that write open their own connection
 * and commit after their last statement, while the helpers work on the caller's connection and
 * leave the commit to it.
 */
#include "sidecar/api/ledger/books.h"

#include "sidecar/api/state.h"

namespace tamsel::api::books {

namespace {

void clear_primaries(sql::Db& conn, const TradeIds& trades) {
  for (auto t : trades) conn.execute("UPDATE book_trades SET is_primary = 0 WHERE trade_id = ?", {t});
}

// An existing membership is raised to primary instead of duplicated. Callers clear the trade's
// other primaries first.
void make_primary(sql::Db& conn, std::int64_t book, std::int64_t trade) {
  conn.execute(
      "INSERT INTO book_trades (book_id, trade_id, is_primary) VALUES (?, ?, 1) "
      "ON CONFLICT(book_id, trade_id) DO UPDATE SET is_primary = 1",
      {book, trade});
}

void promote_sole_membership(sql::Db& conn, std::int64_t trade) {
  auto left = conn.query("SELECT book_id, is_primary FROM book_trades WHERE trade_id = ?", {trade});
  // With two or more books left there is no single choice, so nothing is promoted.
  if (left.size() == 1 && left[0]["is_primary"].int_or(0) == 0) {
    conn.execute("UPDATE book_trades SET is_primary = 1 WHERE trade_id = ? AND book_id = ?",
                 {trade, left[0]["book_id"]});
  }
}

}  // namespace

void set_primary_for_trades(const TradeIds& trades, std::optional<std::int64_t> book_id) {
  if (trades.empty()) return;
  auto conn = db_cat();
  if (!book_id) {
    // No book means the trades leave all their books, unlike set_trade_primary, which then only
    // clears the flag.
    for (auto t : trades) conn.execute("DELETE FROM book_trades WHERE trade_id = ?", {t});
  } else {
    // The old primaries go first: the unique primary index allows one per trade.
    clear_primaries(conn, trades);
    for (auto t : trades) make_primary(conn, *book_id, t);
  }
  conn.commit();
}

void add_trades_to_book(std::int64_t book_id, const TradeIds& trades, bool primary) {
  if (primary && !trades.empty()) {
    set_primary_for_trades(trades, book_id);
    return;
  }
  auto conn = db_cat();
  for (auto t : trades) {
    // An existing row is ignored, flag included, so a trade already primary in this book stays so.
    conn.execute("INSERT OR IGNORE INTO book_trades (book_id, trade_id, is_primary) VALUES (?, ?, 0)",
                 {book_id, t});
  }
  conn.commit();
}

void add_position_to_book(std::int64_t book_id, const TradeIds& trades) {
  auto conn = db_cat();
  // One flag decides for the whole position: if trade 7 has a primary and trade 8 has none, both
  // are inserted with 0; if neither has one, both get 1.
  bool any_primary = false;
  for (auto t : trades) {
    if (conn.scalar("SELECT 1 FROM book_trades WHERE trade_id = ? AND is_primary = 1", {t})) {
      any_primary = true;
      break;
    }
  }
  for (auto t : trades) {
    conn.execute("INSERT OR IGNORE INTO book_trades (book_id, trade_id, is_primary) VALUES (?, ?, ?)",
                 {book_id, t, any_primary ? 0 : 1});
  }
  conn.commit();
}

int remove_trades_from_book(std::int64_t book_id, const TradeIds& trades, bool promote) {
  auto conn = db_cat();
  int removed = 0;
  for (auto t : trades) {
    removed += conn.execute("DELETE FROM book_trades WHERE book_id = ? AND trade_id = ?",
                            {book_id, t});
  }
  // Runs after the deletions so that it counts only what is left: a trade primary in book 1 and
  // also in book 2, removed from book 1, becomes primary in book 2.
  if (promote) {
    for (auto t : trades) promote_sole_membership(conn, t);
  }
  conn.commit();
  return removed;
}

int remove_all_memberships(std::int64_t trade_id) {
  auto conn = db_cat();
  int removed = conn.execute("DELETE FROM book_trades WHERE trade_id = ?", {trade_id});
  conn.commit();
  return removed;
}

void set_trade_primary(std::int64_t trade_id, std::optional<std::int64_t> book_id) {
  auto conn = db_cat();
  conn.execute("UPDATE book_trades SET is_primary = 0 WHERE trade_id = ?", {trade_id});
  if (book_id) make_primary(conn, *book_id, trade_id);
  conn.commit();
}

}  // namespace tamsel::api::books
