// Writing imported rows into `trades`: the transaction, duplicate detection and the mending
// of rows earlier importer versions stored in another form. Both importers write through it.
//
// Takes: a write connection from begin_import() and the rows of one or more files, in order.
// Returns: for each row, whether it was stored. Guarantees: a row is stored unless desk.db
// already holds as many rows of the same fill (same FillKey in the same account) as its file
// has shown so far, this row included; so re-importing a file, or files with overlapping
// dates in any export form, adds nothing, while identical fills within one file are all
// kept. A row stored before in one of its earlier forms is mended into the current one
// instead. Nothing is committed here: the caller commits after flush(), and a connection
// closed without commit leaves desk.db as it was.
#pragma once

#include "common/sqlite.h"
#include "sidecar/Team/imported_trade.h"

#include <memory>
#include <string>

namespace tamsel::csv_import {

// A desk.db write connection for an import, already holding the write lock (BEGIN
// IMMEDIATE), with a page cache large enough for the pages an import keeps revisiting, and its
// checkpoints in the background (db::checkpoint_in_background): write the import's agent event
// on this connection too (before or after the commit), so that no other connection's commit
// copies the WAL in its place.
sql::Db begin_import();

// Stores imported rows on one write connection, which must outlive it. The first row of an
// account loads the composite keys of that account's stored trades once (so one import
// costs one scan, not one query per row); rows stored through the writer count too.
// The connection should come from begin_import(), so that no other writer changes the
// account's trades between that load and the commit.
class TradeWriter {
 public:
  explicit TradeWriter(sql::Db& conn);
  ~TradeWriter();
  TradeWriter(const TradeWriter&) = delete;
  TradeWriter& operator=(const TradeWriter&) = delete;

  // Identical rows are counted per file: call this before the rows of each file. `last`: no
  // file follows, so the keys first seen in this one need not be kept.
  void begin_file(bool last = false);

  // Stores `row` unless the database already holds as many rows of its fill as the current
  // file has shown so far, this row included; true when it is stored. A row that an earlier
  // import stored in one of the `earlier` forms takes the row's facts instead (false), and a
  // stored row of an `earlier_extra` form goes with it. A row
  // whose order id the unique (order id, symbol) index already holds is stored without the
  // order id; any other failure throws. Rows are written in batches, in the order given (so
  // their ids follow that order): a failure may surface at a later store() or at flush().
  bool store(const ImportedTrade& row);

  // Writes the rows still held. Call it before the commit, or before reading `trades` on the
  // connection: rows held when the writer is destroyed are not written.
  void flush();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The number of the account's stored trades with this symbol, quantity, total value,
// commission and fees (exact equality; a NULL amount never matches) whose executed_at, in
// its to_utc_iso form, equals that of `executed_at`.
int _count_by_composite(sql::Db& conn, const std::string& account, const std::string& executed_at,
                        const std::string& symbol, double quantity, double total_value,
                        double commission, double fees);

// _count_by_composite(...) > 0.
bool _already_exists_by_composite(sql::Db& conn, const std::string& account,
                                  const std::string& executed_at, const std::string& symbol,
                                  double quantity, double total_value, double commission,
                                  double fees);

}  // namespace tamsel::csv_import
