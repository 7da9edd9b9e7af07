// Books: user-named strategy groups of one account, kept in categories.db. A trade belongs to
// books through memberships and has at most one primary book (for P&L attribution).
// Every function here works on its own categories.db connection and commits once.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tamsel::api::books {

using TradeIds = std::vector<std::int64_t>;

// One transaction. No trades: nothing. No book: every membership of the trades is removed.
// Otherwise the trades' primary flags are cleared and each trade gets (or keeps) a primary
// membership in `book_id`; other memberships stay as secondary ones.
void set_primary_for_trades(const TradeIds& trades, std::optional<std::int64_t> book_id);

// With `primary` and a non-empty list: set_primary_for_trades. Otherwise each trade gets a
// secondary membership unless it already has one in this book.
void add_trades_to_book(std::int64_t book_id, const TradeIds& trades, bool primary);

// The memberships are primary when none of the trades has a primary book anywhere, else
// secondary; existing memberships in this book are unchanged.
void add_position_to_book(std::int64_t book_id, const TradeIds& trades);

// Removes the trades' memberships in the book; with `promote`, a trade left with exactly one
// membership that is not primary gets it made primary. Returns the memberships deleted.
int remove_trades_from_book(std::int64_t book_id, const TradeIds& trades, bool promote);

// Removes every membership of one trade; returns how many were deleted.
int remove_all_memberships(std::int64_t trade_id);

// null clears the trade's primary flag and keeps its memberships; a book makes that book the
// trade's primary (adding the membership when missing).
void set_trade_primary(std::int64_t trade_id, std::optional<std::int64_t> book_id);

}  // namespace tamsel::api::books
