// The trades the ledger views walk: read from desk.db once, filtered, in time order.
//
// A walk reads the rows it needs (TradeRows::read, or scan_fifo_trades for one pass) and
// hands them, oldest first, to its matcher or its sums. The filter keeps exactly what the same
// filter keeps in SQL, so a view narrowed here agrees with one narrowed in a query.
//
// Typical use:
//   auto rows = TradeRows::read(conn, {.account = acct});
//   rows.scan({.underlying = "AAPL"}, [&](const FifoTrade& t) { ... });
#pragma once

#include "common/sqlite.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::api::fifo {

using TradeIdSet = std::set<std::int64_t>;

// One row of `trades` as the matcher reads it. NULL numbers read 0 and NULL texts "".
struct FifoTrade {
  std::int64_t id = 0;
  std::string account_number;
  std::string action;
  std::string instrument_type;
  std::string symbol;
  std::string underlying_symbol;
  std::string executed_at;
  double fill_price = 0;
  double quantity = 0;
  double fee = 0;  // |commission| + |fees|
  std::optional<double> total_value;
  // Set by TradeRows::scan: the numbers those rows give the texts (equal texts, equal
  // numbers), so a walk can key by number instead of hashing the text again. `names` tells
  // whose numbers they are; nullptr for a trade from anywhere else (the numbers unused).
  const void* names = nullptr;
  std::uint32_t account_name = 0, symbol_name = 0, underlying_name = 0;

  // instrument_type contains "Option".
  bool is_option() const;
  // The share-lot key: underlying_symbol, else symbol; and its number within `names`.
  const std::string& underlying() const;
  std::uint32_t underlying_or_symbol_name() const;
  // First 10 characters of executed_at.
  std::string date() const;
  // fee / quantity, 0 when the quantity is 0.
  double fee_per_unit() const;
};

// Which trades to read. Every field narrows; unset fields do not.
struct TradeFilter {
  std::optional<std::string> account = std::nullopt;
  std::optional<std::string> from_date = std::nullopt;  // executed_at >= from_date (text)
  std::optional<std::string> to_date = std::nullopt;  // executed_at <= to_date + "T23:59:59"
  std::optional<std::string> underlying = std::nullopt;            // underlying_symbol equal
  std::optional<std::vector<std::string>> actions = std::nullopt;  // action among these
  std::optional<TradeIdSet> trade_ids = std::nullopt;              // id among these
};

// One trade of a TradeRows as views into it (valid while the TradeRows lives). NULL numbers
// read 0 and NULL texts "", as in FifoTrade.
struct TradeView {
  std::int64_t id = 0;
  std::string_view account_number, action, instrument_type, symbol, underlying_symbol,
      executed_at;
  double fill_price = 0;
  double quantity = 0;
  double fee = 0;  // |commission| + |fees|
  std::optional<double> total_value;
  // The rows' numbers of the texts, as in FifoTrade.
  const void* names = nullptr;
  std::uint32_t account_name = 0, symbol_name = 0, underlying_name = 0;
};

// Trades read into memory once and then visited any number of times, under any filter, by
// any number of threads (nothing changes after the read). A filter applied here keeps exactly
// the rows the same filter keeps in SQL: texts compare byte by byte, and a NULL never matches.
class TradeRows {
 public:
  TradeRows();
  ~TradeRows();
  TradeRows(TradeRows&&) noexcept;
  TradeRows& operator=(TradeRows&&) noexcept;

  // The trades of `conn` that match `filter` (every trade by default). The memory of
  // `storage`, rows that nobody reads any more, is reused: a large ledger read into fresh
  // memory pays for every page of it. Database errors throw sql::Error.
  static TradeRows read(sql::Db& conn, const TradeFilter& filter = {}, TradeRows storage = {});
  // Every trade of `conn`, as read(conn) reads them. A large ledger's later ids are read
  // through `second`, another connection to the same file, on a thread of its own; both
  // connections must be outside a transaction for that, and both read the same commit (the
  // read is taken through `conn` alone when a commit came between their starts).
  static TradeRows read_all(sql::Db& conn, sql::Db& second, TradeRows storage = {});

  // Hands the rows that match `filter` to `visit`, oldest first (executed_at as text in
  // SQLite's binary order, ties by id), with their text numbers (FifoTrade::names is this
  // rows' identity); the reference is valid only during the call.
  void scan(const TradeFilter& filter, const std::function<void(const FifoTrade&)>& visit) const;
  // The same in id order, as views (no copy of the texts).
  void scan_stored(const TradeFilter& filter,
                   const std::function<void(const TradeView&)>& visit) const;
  // scan's order, as views: what a walk keeps of them stays valid while these rows live.
  void scan_views(const TradeFilter& filter,
                  const std::function<void(const TradeView&)>& visit) const;

  // Whether `other` holds the same trades of `account` (of every account when nullopt) as
  // these rows: every column the scans hand out equal, in stored order. What the views take
  // from one account's trades still holds after a change that left them all alike.
  bool same_trades(const TradeRows& other, const std::optional<std::string>& account) const;

  // Takes the time order `before` has worked out when it holds the same ids with the same
  // times in the same stored order as these rows (a change to other columns leaves the order
  // as it was), so that the first scan need not sort. Nothing changes otherwise.
  void take_time_order(const TradeRows& before) const;

  std::size_t size() const;
  // How many distinct texts the rows number: every number a scan hands out is below it.
  std::size_t name_count() const;

 private:
  struct Data;
  // The views of scan_stored, or of scan_views when `by_time`.
  void visit_views(const TradeFilter& filter, bool by_time,
                   const std::function<void(const TradeView&)>& visit) const;
  // Emptied rows to read into, their memory kept.
  Data& start_read();
  std::unique_ptr<Data> data_;
};

// Hands each matching trade, oldest first (executed_at as text in SQLite's binary order, ties
// by id), to `visit`. The matching rows are read whole before the first call, so `visit`
// may use the connection; the reference is only valid during the call (one record is
// reused). The ids and actions are bound as one parameter each, so a large set costs one
// statement. Database errors throw sql::Error; what `visit` throws ends the scan unchanged.
void scan_fifo_trades(sql::Db& conn, const TradeFilter& filter,
                      const std::function<void(const FifoTrade&)>& visit);

// scan_fifo_trades collected into a list.
std::vector<FifoTrade> load_fifo_trades(sql::Db& conn, const TradeFilter& filter);
// The ids as a JSON array text for `IN (SELECT value FROM json_each(?))`.
std::string id_list_param(const TradeIdSet& ids);

}  // namespace tamsel::api::fifo
