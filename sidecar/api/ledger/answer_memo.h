// Answers of the read-only ledger views, kept until the ledger changes: the page polls the same
// views every few seconds, and each of them reads and matches the whole ledger. An answer is
// kept per path, query and local date, and every kept answer is dropped as soon as any
// connection of any process commits to desk.db or categories.db (SQLite's data_version, read
// on connections this memo holds open and never writes through, and a desk.db replaced by
// another file). The decoded trades that the views share are kept the same way.
#pragma once

#include "common/json_instances.h"
#include "sidecar/Team/fifo.h"
#include "sidecar/http/router.h"

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

namespace tamsel::api::answer_memo {

// A handler that answers from the memo when the ledger is unchanged, else runs `handler` and
// keeps a 200 answer. Only for views that depend on nothing but the two databases, the
// request and today's date (not on live prices).
http::Handler memoized(http::Handler handler);

// The ledger part of a view that also reads live data (prices): the value kept under `key`
// (with today's date) while the ledger is unchanged, else `compute()`, kept when no commit
// happened while it ran. What `compute` throws reaches the caller and nothing is kept.
std::shared_ptr<const nlohmann::ordered_json> kept_value(
    const std::string& key, const std::function<nlohmann::ordered_json()>& compute);

// The same for a ledger part of any type: the value kept under `key` while both databases are
// unchanged, else `compute()`, kept when no commit happened while it ran.
template <typename T, typename Compute>
std::shared_ptr<const T> kept_part(const std::string& key, Compute compute);

// The trades of desk.db, read once after each commit to either database and shared by every
// view until the next one: the kept rows while both are unchanged (and desk.db is the same
// file), else read afresh through a new read-only connection, once however many threads ask
// at the same time. Database errors reach the caller, and then nothing is kept.
std::shared_ptr<const fifo::TradeRows> desk_trades();

// Drops every kept answer and closes the held connections (tests that move the data folder).
void clear();

// kept_part's untyped half.
std::shared_ptr<const void> kept_untyped(const std::string& key,
                                         const std::function<std::shared_ptr<const void>()>& compute);

template <typename T, typename Compute>
std::shared_ptr<const T> kept_part(const std::string& key, Compute compute) {
  // The type is part of the key, so that a value is only ever handed out as its own type.
  return std::static_pointer_cast<const T>(kept_untyped(
      std::string(typeid(T).name()) + ' ' + key,
      [&]() -> std::shared_ptr<const void> { return std::make_shared<const T>(compute()); }));
}

}  // namespace tamsel::api::answer_memo
