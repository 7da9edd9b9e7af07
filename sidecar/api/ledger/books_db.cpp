/*
 * Both lookups go through ids_of, which reads book_trades; the primary one only adds a condition
 * on is_primary, so it finds a subset of the other's ids.
 */
#include "sidecar/api/ledger/books_db.h"

#include "sidecar/api/state.h"

#include <string>

namespace tamsel::api {

namespace {

fifo::TradeIdSet ids_of(std::int64_t book_id, bool primary_only) {
  auto conn = db_cat();
  std::string query = "SELECT trade_id FROM book_trades WHERE book_id = ?";
  if (primary_only) query += " AND is_primary = 1";
  fifo::TradeIdSet ids;
  for (const auto& row : conn.query(query, {book_id})) ids.insert(row[0].as_int());
  return ids;
}

}  // namespace

std::optional<fifo::TradeIdSet> _book_trade_ids(std::optional<std::int64_t> book_id) {
  // The null test comes first, so the optional is read only when it holds a value.
  if (!book_id || *book_id == 0) return std::nullopt;
  return ids_of(*book_id, false);
}

std::optional<fifo::TradeIdSet> _book_primary_trade_ids(std::optional<std::int64_t> book_id) {
  if (!book_id || *book_id == 0) return std::nullopt;
  return ids_of(*book_id, true);
}

}  // namespace tamsel::api
