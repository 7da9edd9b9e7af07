// Reads of categories.db that narrow the analytics to one book.
#pragma once

#include "sidecar/Team/fifo.h"

#include <cstdint>
#include <optional>

namespace tamsel::api {

// The ids of every trade the book holds (primary or not); nullopt when no book is asked for
// (none or 0). A book without memberships gives an empty set.
std::optional<fifo::TradeIdSet> _book_trade_ids(std::optional<std::int64_t> book_id);

// The ids of the trades whose primary book it is; nullopt when no book is asked for.
std::optional<fifo::TradeIdSet> _book_primary_trade_ids(std::optional<std::int64_t> book_id);

}  // namespace tamsel::api
