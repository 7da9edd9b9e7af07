#include "sidecar/Team/trade_writer.h"

#include "sidecar/Team/db.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace tamsel::csv_import {

// ---- composite keys -------------------------------------------------------------------------

namespace {

std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 31;
  h *= 0x9e3779b97f4a7c15ULL;
  return h ^ (h >> 29);
}

// Eight bytes at a time: key texts are short, and std::hash would walk them byte by byte.
std::uint64_t hash_text(std::uint64_t h, std::string_view s) {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, s.data() + i, 8);
    h = mix(h ^ word);
  }
  std::uint64_t tail = 0;
  // An empty text may have no storage at all.
  if (i < s.size()) std::memcpy(&tail, s.data() + i, s.size() - i);
  return mix(h ^ tail ^ (static_cast<std::uint64_t>(s.size()) << 56));
}

std::uint64_t hash_key(const FillKey& k) {
  std::uint64_t h = hash_text(0x243f6a8885a308d3ULL, k.symbol);
  h = hash_text(h, k.action);
  std::uint64_t quantity = 0;
  double q = k.quantity + 0.0;  // -0 and 0 are one quantity
  std::memcpy(&quantity, &q, sizeof quantity);
  h = mix(h ^ quantity);
  h = mix(h ^ static_cast<std::uint64_t>(k.value));
  h = mix(h ^ static_cast<std::uint64_t>(k.commission));
  h = mix(h ^ static_cast<std::uint64_t>(k.fees));
  return hash_text(h, k.time);
}

// How often a key is stored, and how often the current file has shown it.
struct Counts {
  int stored = 0;
  int seen = 0;
  unsigned file = 0;  // the file that `seen` counts
};

// The composite keys of one account with their counts: one open-addressing table over one
// array of entries, the key texts copied into large blocks. An import adds a key for nearly
// every row, and a map node with two strings of its own per key cost more than the lookups.
class KeyCounts {
 public:
  // The counts of `key`, added at zero when the key is new. The reference holds until the
  // next call.
  Counts& of(const FillKey& key) {
    if ((entries_.size() + 1) * 2 > slots_.size()) grow();
    const std::uint64_t h = hash_key(key);
    Slot& slot = slot_of(key, h);
    if (slot.entry == 0) {
      entries_.push_back({FillKey{keep(key.symbol), keep(key.action), key.quantity, key.value,
                                 key.commission, key.fees, keep(key.time)},
                          {}});
      slot = {static_cast<std::uint32_t>(entries_.size()), static_cast<std::uint32_t>(h >> 32)};
    }
    return entries_[slot.entry - 1].counts;
  }

  // The counts of `key`, or nullptr when the key is not held.
  Counts* find(const FillKey& key) {
    if (entries_.empty()) return nullptr;
    Slot& slot = slot_of(key, hash_key(key));
    return slot.entry == 0 ? nullptr : &entries_[slot.entry - 1].counts;
  }

 private:
  struct Entry {
    FillKey key;  // views into blocks_
    Counts counts;
  };
  struct Slot {
    std::uint32_t entry = 0;  // index into entries_ + 1; 0 for a free slot
    std::uint32_t tag = 0;    // the high half of the key's hash
  };
  static constexpr std::size_t kBlockBytes = 64 * 1024;

  // The slot holding `key`, or the free slot where it belongs.
  Slot& slot_of(const FillKey& key, std::uint64_t h) {
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.entry == 0 || (slot.tag == tag && entries_[slot.entry - 1].key == key)) {
        return slot;
      }
    }
  }

  void grow() {
    std::vector<Slot> slots(std::max<std::size_t>(1024, slots_.size() * 2));
    const std::size_t mask = slots.size() - 1;
    for (std::size_t e = 0; e < entries_.size(); ++e) {
      const std::uint64_t h = hash_key(entries_[e].key);
      std::size_t i = h & mask;
      while (slots[i].entry != 0) i = (i + 1) & mask;
      slots[i] = {static_cast<std::uint32_t>(e + 1), static_cast<std::uint32_t>(h >> 32)};
    }
    slots_ = std::move(slots);
  }

  std::string_view keep(std::string_view text) {
    if (text.empty()) return {};  // no block yet to point into
    if (text.size() > room_) {
      std::size_t size = std::max(kBlockBytes, text.size());
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
      next_ = blocks_.back().get();
      room_ = size;
    }
    std::memcpy(next_, text.data(), text.size());
    std::string_view kept(next_, text.size());
    next_ += text.size();
    room_ -= text.size();
    return kept;
  }

  std::vector<Entry> entries_;
  std::vector<Slot> slots_;
  std::vector<std::unique_ptr<char[]>> blocks_;  // never moved: the views stay valid
  char* next_ = nullptr;
  std::size_t room_ = 0;
};

}  // namespace

// ---- writer ---------------------------------------------------------------------------------

namespace {

// The values one row binds: the columns of insert_sql, in bind_row.
constexpr int kInsertColumns = 16;

// Rows per batch statement: a statement runs its program, and writes the AUTOINCREMENT
// counter to sqlite_sequence, once for all of its rows. 64 rows bind 1,024 parameters, far
// below SQLite's limit.
constexpr std::size_t kBatchRows = 64;

// The batch statement is INSERT OR IGNORE: a statement of several rows that could fail
// halfway would keep a copy of every page it changes, to undo itself alone, and those copies
// cost about as much as the statement saves. A row it leaves out is seen in the count of
// rows it changed, and the batch is then undone and written row by row.
std::string insert_sql(std::size_t rows) {
  std::string sql = rows > 1 ? "INSERT OR IGNORE" : "INSERT";
  sql +=
      " INTO trades (account_number, tasty_order_id, symbol, underlying_symbol, "
      "instrument_type, option_type, strike, expiration_date, action, quantity, fill_price, "
      "total_value, commission, fees, executed_at, notes) VALUES ";
  for (std::size_t i = 0; i < rows; ++i) {
    if (i > 0) sql += ',';
    sql += "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
  }
  return sql;
}

// Binds `row` to the parameters from `first` on. The texts are bound without a copy: `row`
// must stay unchanged until the statement has run.
void bind_row(sql::Stmt& stmt, int first, const ImportedTrade& row, bool with_order_id) {
  stmt.bind_text_unowned(first, row.account);
  if (with_order_id) {
    stmt.bind_optional(first + 1, row.order_id);
  } else {
    stmt.bind_null(first + 1);
  }
  stmt.bind_text_unowned(first + 2, row.symbol);
  stmt.bind_text_unowned(first + 3, row.underlying_symbol);
  stmt.bind_text_unowned(first + 4, row.instrument_type);
  stmt.bind_optional(first + 5, row.option_type);
  stmt.bind_optional(first + 6, row.strike);
  stmt.bind_optional(first + 7, row.expiration_date);
  stmt.bind_text_unowned(first + 8, row.action);
  // A whole quantity is kept as an integer by the column's affinity, a fractional one as REAL.
  stmt.bind_double(first + 9, row.quantity);
  stmt.bind_double(first + 10, row.fill_price);
  stmt.bind_double(first + 11, row.total_value);
  stmt.bind_double(first + 12, row.commission);
  stmt.bind_double(first + 13, row.fees);
  stmt.bind_text_unowned(first + 14, row.executed_at);
  stmt.bind_optional(first + 15, row.notes);
}

}  // namespace

struct TradeWriter::Impl {
  explicit Impl(sql::Db& c) : conn(c), insert_one(c, insert_sql(1)) { held.resize(kBatchRows); }

  KeyCounts& stored_of(const std::string& account) {
    if (last && last_account == account) return *last;
    auto it = accounts.find(account);
    if (it == accounts.end()) it = accounts.emplace(account, load(account)).first;
    last_account = account;
    last = &it->second;
    return *last;
  }

  KeyCounts load(const std::string& account) {
    KeyCounts counts;
    sql::Stmt select(conn, std::string("SELECT ") + kKeyColumns +
                               " FROM trades WHERE account_number = ?");
    select.bind({account});
    std::string symbol, action, time, buffer;  // reused by every row
    while (select.step()) {
      sql::Row r = select.row();
      if (auto key = stored_key(r, 0, symbol, action, time, buffer)) ++counts.of(*key).stored;
    }
    return counts;
  }

  // The columns stored_key reads, in its order.
  static constexpr const char* kKeyColumns =
      "symbol, action, quantity, fill_price, instrument_type, commission, fees, executed_at";

  // The key of a stored row whose kKeyColumns begin at column `first`, its texts kept in the
  // strings given; none for a row that no file row can match (a NULL or a text where a
  // number belongs). A NULL commission or fee counts as the column's default, 0.
  static std::optional<FillKey> stored_key(const sql::Row& row, std::size_t first,
                                          std::string& symbol, std::string& action,
                                          std::string& time, std::string& buffer) {
    auto at = [&](std::size_t i) -> const sql::Value& { return row[first + i]; };
    auto amount = [&](std::size_t i) { return at(i).is_null() ? 0.0 : at(i).as_double(); };
    if (!at(0).is_text() || !at(1).is_text() || !at(2).is_number() || !at(3).is_number() ||
        !at(7).is_text() || !(at(5).is_null() || at(5).is_number()) ||
        !(at(6).is_null() || at(6).is_number())) {
      return std::nullopt;
    }
    symbol = at(0).as_text();
    action = at(1).as_text();
    time = at(7).as_text();
    std::string instrument = at(4).is_text() ? at(4).as_text() : std::string();
    return fill_key(symbol, action, at(2).as_double(), at(3).as_double(), instrument, amount(5),
                    amount(6), composite_time_view(time, buffer));
  }

  // A row that an earlier import stored in one of the row's `earlier` forms takes the row's
  // facts now, and a stored row of an `earlier_extra` form is removed with it, so that
  // re-importing a file mends what it stored before instead of storing the fill twice. True
  // when such a row was found.
  bool mend(const ImportedTrade& row, KeyCounts& counts) {
    auto found = find_stored(row, row.earlier, counts);
    if (!found) return false;
    conn.execute(
        "UPDATE trades SET action = ?, quantity = ?, fill_price = ?, total_value = ?, "
        "commission = ?, fees = ? WHERE id = ?",
        {row.action, row.quantity, row.fill_price, row.total_value, row.commission, row.fees,
         found->first});
    --found->second->stored;
    if (auto extra = find_stored(row, row.earlier_extra, counts)) {
      conn.execute("DELETE FROM trades WHERE id = ?", {extra->first});
      --extra->second->stored;
    }
    return true;
  }

  // The id and counts of the first stored row of the account that holds `row`'s fill in one
  // of `forms` (the first form that has one).
  std::optional<std::pair<std::int64_t, Counts*>> find_stored(
      const ImportedTrade& row, const std::vector<EarlierForm>& forms, KeyCounts& counts) {
    std::string own_buffer, buffer;
    const FillKey own = key_of(row, own_buffer);
    for (const EarlierForm& form : forms) {
      FillKey want = key_of(row, form, buffer);
      if (want == own) continue;  // the row's own fill is no earlier form
      Counts* held = counts.find(want);
      if (!held || held->stored == 0) continue;
      // Rows this writer holds unwritten are not found: the row is then stored as new.
      auto rows = conn.query(std::string("SELECT id, ") + kKeyColumns +
                                 " FROM trades WHERE account_number = ? AND symbol = ? AND "
                                 "action = ? AND quantity = ? ORDER BY id",
                             {row.account, row.symbol, form.action, form.quantity});
      for (const auto& r : rows) {
        std::string symbol, action, time, time_buffer;
        auto key = stored_key(r, 1, symbol, action, time, time_buffer);
        if (key && *key == want) return std::pair{r[0].as_int(), held};
      }
    }
    return std::nullopt;
  }

  // Keeps a copy of the row for the next batch statement, which runs once kBatchRows rows
  // are held.
  void hold(const ImportedTrade& row) {
    held[count++] = row;
    if (count == kBatchRows) write_batch();
  }

  void write_batch() {
    if (!insert_batch) insert_batch.emplace(conn, insert_sql(kBatchRows));
    if (!ids) ids = current_ids();
    insert_batch->reset();
    for (std::size_t i = 0; i < kBatchRows; ++i) {
      bind_row(*insert_batch, static_cast<int>(i) * kInsertColumns + 1, held[i], true);
    }
    if (insert_batch->run() != static_cast<int>(kBatchRows)) {
      // A row was left out: its order id is taken (by a stored row or one of this batch), or
      // SQL refuses one of its values. Without the batch, row by row, each row keeps its
      // order id where it can, the ids come out as they would have, and any other refusal
      // is raised.
      undo_batch();
      for (std::size_t i = 0; i < kBatchRows; ++i) write_one(held[i]);
    }
    count = 0;
    ids = Ids{conn.last_insert_rowid(), conn.last_insert_rowid()};
  }

  void write_one(const ImportedTrade& row) {
    try {
      run_insert_one(row, true);
    } catch (const sql::Error& e) {
      // The order id already names a fill of this symbol (a second fill of one order, or the
      // same order in another account): the row is kept without it.
      if (!row.order_id || e.code() != SQLITE_CONSTRAINT_UNIQUE) throw;
      run_insert_one(row, false);
    }
  }

  void run_insert_one(const ImportedTrade& row, bool with_order_id) {
    insert_one.reset();
    bind_row(insert_one, 1, row, with_order_id);
    insert_one.run();
  }

  void flush() {
    for (std::size_t i = 0; i < count; ++i) write_one(held[i]);
    count = 0;
    ids.reset();
  }

  // Where the table's ids stand before a batch: the largest id, and the AUTOINCREMENT
  // counter (nullopt while sqlite_sequence has no row for trades).
  struct Ids {
    std::int64_t largest = 0;
    std::optional<std::int64_t> counter;
  };

  Ids current_ids() {
    Ids out;
    out.largest = conn.scalar("SELECT COALESCE(MAX(id), 0) FROM trades")->as_int();
    if (auto seq = conn.scalar("SELECT seq FROM sqlite_sequence WHERE name = 'trades'")) {
      out.counter = seq->int_or(0);
    }
    return out;
  }

  // Takes the batch's rows out again (they are the ones with larger ids) and sets the
  // counter back, so that the next rows get the ids the batch's rows would have had.
  void undo_batch() {
    conn.execute("DELETE FROM trades WHERE id > ?", {ids->largest});
    if (ids->counter) {
      conn.execute("UPDATE sqlite_sequence SET seq = ? WHERE name = 'trades'", {*ids->counter});
    } else {
      conn.execute("DELETE FROM sqlite_sequence WHERE name = 'trades'");
    }
  }

  sql::Db& conn;
  sql::Stmt insert_one;
  std::optional<sql::Stmt> insert_batch;  // prepared at the first full batch
  std::vector<ImportedTrade> held;        // kBatchRows rows; their buffers serve every batch
  std::size_t count = 0;                  // rows held, not yet written
  std::optional<Ids> ids;                 // as they stand before the next batch, when known
  std::unordered_map<std::string, KeyCounts> accounts;
  std::string last_account;
  KeyCounts* last = nullptr;  // the counts of last_account
  unsigned file = 1;
  bool last_file = false;
  std::string time_buffer;
};

sql::Db begin_import() {
  auto conn = db::get_connection();
  // 4 MiB, twice SQLite's default: enough to keep the indexes' pages that an import keeps
  // revisiting, while the table's filled pages spill into the WAL (frames of the same
  // uncommitted transaction, so still all or nothing). Holding every page until the commit
  // cost more than the spilling: each fresh page of memory is a page fault, and the commit
  // then wrote them all at once.
  conn.execute("PRAGMA cache_size = -4096");
  // Foreign keys are checked by every row of a statement that may stop halfway, which makes
  // SQLite keep a copy of each page a batch changes. The rows the importers write leave
  // position_id and wheel_cycle_id empty, and no table refers to trades, so on this
  // connection the check could never fail.
  conn.execute("PRAGMA foreign_keys = OFF");
  // A large import leaves a WAL of about the size of its rows; copying that into desk.db at
  // the commit took a fifth of the import's time, and the rows are durable without it.
  db::checkpoint_in_background(conn);
  conn.exec_script("BEGIN IMMEDIATE");
  return conn;
}

TradeWriter::TradeWriter(sql::Db& conn) : impl_(std::make_unique<Impl>(conn)) {}
TradeWriter::~TradeWriter() = default;

void TradeWriter::begin_file(bool last) {
  ++impl_->file;
  impl_->last_file = last;
}

bool TradeWriter::store(const ImportedTrade& row) {
  KeyCounts& counts = impl_->stored_of(row.account);
  FillKey key = key_of(row, impl_->time_buffer);
  // In the last file a key the account did not hold is stored at each of its rows (no
  // earlier row has it), and no later file asks for it: it need not be kept.
  Counts* c = impl_->last_file ? counts.find(key) : &counts.of(key);
  if (c) {
    if (c->file != impl_->file) {
      c->file = impl_->file;
      c->seen = 0;
    }
    if (c->stored >= ++c->seen) return false;
  }
  bool mended = !row.earlier.empty() && impl_->mend(row, counts);
  if (c) ++c->stored;
  if (mended) return false;
  impl_->hold(row);
  return true;
}

void TradeWriter::flush() { impl_->flush(); }

// ---- composite count ------------------------------------------------------------------------

int _count_by_composite(sql::Db& conn, const std::string& account, const std::string& executed_at,
                        const std::string& symbol, double quantity, double total_value,
                        double commission, double fees) {
  auto rows = conn.query(
      "SELECT executed_at FROM trades WHERE account_number = ? AND symbol = ? AND quantity = ? "
      "AND total_value = ? AND commission = ? AND fees = ?",
      {account, symbol, quantity, total_value, commission, fees});
  std::string want = composite_time(executed_at);
  int n = 0;
  for (const auto& r : rows) {
    if (r[0].is_text() && composite_time(r[0].as_text()) == want) ++n;
  }
  return n;
}

bool _already_exists_by_composite(sql::Db& conn, const std::string& account,
                                  const std::string& executed_at, const std::string& symbol,
                                  double quantity, double total_value, double commission,
                                  double fees) {
  return _count_by_composite(conn, account, executed_at, symbol, quantity, total_value,
                             commission, fees) > 0;
}

}  // namespace tamsel::csv_import
