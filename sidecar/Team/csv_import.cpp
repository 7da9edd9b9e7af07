#include "sidecar/Team/csv_import.h"

#include "common/text.h"
#include "sidecar/Team/csv_reader.h"
#include "sidecar/Team/db.h"
#include "sidecar/Team/option_symbol.h"
#include "sidecar/Team/trade_actions.h"

#include <date/date.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_map>

namespace tamsel::csv_import {

namespace fs = std::filesystem;

// ---- composite key --------------------------------------------------------------------------

namespace {

// A fill's key as views, so that looking a row up allocates nothing. The fill is told by its
// own facts: the money in whole cents, and no net total, which exports of one account write
// in different forms (a Total column a cent away from Value + Commissions + Fees, or that
// sum with float noise in it).
struct KeyRef {
  std::string_view symbol;
  std::string_view action;
  double quantity = 0;  // as stored: whole or fractional
  long long value = 0;  // cents: fill price x quantity x contract size
  long long commission = 0;
  long long fees = 0;
  std::string_view time;  // composite_time form

  bool operator==(const KeyRef&) const = default;
};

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

std::uint64_t hash_key(const KeyRef& k) {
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
  Counts& of(const KeyRef& key) {
    if ((entries_.size() + 1) * 2 > slots_.size()) grow();
    const std::uint64_t h = hash_key(key);
    Slot& slot = slot_of(key, h);
    if (slot.entry == 0) {
      entries_.push_back({KeyRef{keep(key.symbol), keep(key.action), key.quantity, key.value,
                                 key.commission, key.fees, keep(key.time)},
                          {}});
      slot = {static_cast<std::uint32_t>(entries_.size()), static_cast<std::uint32_t>(h >> 32)};
    }
    return entries_[slot.entry - 1].counts;
  }

  // The counts of `key`, or nullptr when the key is not held.
  Counts* find(const KeyRef& key) {
    if (entries_.empty()) return nullptr;
    Slot& slot = slot_of(key, hash_key(key));
    return slot.entry == 0 ? nullptr : &entries_[slot.entry - 1].counts;
  }

 private:
  struct Entry {
    KeyRef key;  // views into blocks_
    Counts counts;
  };
  struct Slot {
    std::uint32_t entry = 0;  // index into entries_ + 1; 0 for a free slot
    std::uint32_t tag = 0;    // the high half of the key's hash
  };
  static constexpr std::size_t kBlockBytes = 64 * 1024;

  // The slot holding `key`, or the free slot where it belongs.
  Slot& slot_of(const KeyRef& key, std::uint64_t h) {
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

bool digits_at(std::string_view s, std::size_t pos, std::size_t n) {
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

// "YYYY-MM-DDTHH:MM:SS", the first 19 characters of the forms below.
bool is_date_time(std::string_view s) {
  return s.size() >= 19 && digits_at(s, 0, 4) && s[4] == '-' && digits_at(s, 5, 2) &&
         s[7] == '-' && digits_at(s, 8, 2) && s[10] == 'T' && digits_at(s, 11, 2) &&
         s[13] == ':' && digits_at(s, 14, 2) && s[16] == ':' && digits_at(s, 17, 2);
}

// "YYYY-MM-DDTHH:MM:SS+00:00", the form to_utc_iso writes.
bool is_canonical_time(std::string_view s) {
  return s.size() == 25 && is_date_time(s) && s.substr(19) == "+00:00";
}

// composite_time without a copy when the text is in that form already; `buffer` holds the
// converted text otherwise.
std::string_view composite_time_view(const std::string& executed_at, std::string& buffer) {
  if (is_canonical_time(executed_at)) return executed_at;
  buffer = composite_time(executed_at);
  return buffer;
}

// Money in whole cents; NaN and amounts beyond any account count as 0.
long long cents(double amount) {
  double c = std::round(amount * 100);
  return std::isfinite(c) && std::fabs(c) < 1e17 ? static_cast<long long>(c) : 0;
}

// The key of a fill from the columns stored for it. A transfer's fill price is set by hand
// after the import (set_acat_cost), so it is not one of its facts.
KeyRef fill_key(std::string_view symbol, std::string_view action, double quantity,
                double fill_price, std::string_view instrument_type, double commission,
                double fees, std::string_view time) {
  double size = ledger::is_option_instrument(instrument_type) ? 100 : 1;
  long long value = action == "ACAT" ? 0 : cents(fill_price * quantity * size);
  return KeyRef{symbol, action, quantity, value, cents(commission), cents(fees), time};
}

KeyRef key_of(const ImportedTrade& row, std::string& buffer) {
  return fill_key(row.symbol, row.action, row.quantity, row.fill_price, row.instrument_type,
                  row.commission, row.fees, composite_time_view(row.executed_at, buffer));
}

}  // namespace

std::string composite_time(const std::string& executed_at) {
  if (is_canonical_time(executed_at)) return executed_at;
  return db::to_utc_iso(executed_at);
}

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
  static std::optional<KeyRef> stored_key(const sql::Row& row, std::size_t first,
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
    for (const EarlierForm& form : forms) {
      ImportedTrade earlier = row;
      earlier.action = form.action;
      earlier.quantity = form.quantity;
      earlier.fill_price = form.fill_price;
      earlier.commission = form.commission;
      earlier.fees = form.fees;
      if (!form.executed_at.empty()) earlier.executed_at = form.executed_at;
      std::string buffer, own_buffer;
      KeyRef want = key_of(earlier, buffer);
      if (want == key_of(row, own_buffer)) continue;  // the row's own fill is no earlier form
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
  conn.execute("PRAGMA cache_size = -131072");  // KiB: up to 128 MiB, taken only as needed
  // Foreign keys are checked by every row of a statement that may stop halfway, which makes
  // SQLite keep a copy of each page a batch changes. The rows the importers write leave
  // position_id and wheel_cycle_id empty, and no table refers to trades, so on this
  // connection the check could never fail.
  conn.execute("PRAGMA foreign_keys = OFF");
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
  KeyRef key = key_of(row, impl_->time_buffer);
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

// ---- guard and composite count ----------------------------------------------------------

bool synced_import_allowed() {
  const char* env = std::getenv("ORVELL_ALLOW_SYNCED_IMPORT");
  std::string value = text::lower(text::trim(env ? env : ""));
  return value == "1" || value == "true" || value == "yes";
}

void _check_not_synced(const std::string& account) {
  if (synced_import_allowed()) return;
  bool synced = false;
  try {
    auto conn = db::get_connection();
    auto row = conn.query_one("SELECT is_user_created FROM accounts WHERE account_number = ?",
                              {account});
    synced = row && (*row)[0].int_or(0) != 1;
  } catch (const std::exception&) {
    return;  // a failing lookup does not block the import
  }
  if (synced) {
    throw PermissionError(fmt::format(
        "Account {} is API-synced. Create a user portfolio in the Sidebar and import the CSV "
        "there instead.",
        account));
  }
}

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

// ---- reading a TastyTrade export ----------------------------------------------------------

namespace {

using Col = std::optional<std::size_t>;

struct Columns {
  Col type, sub_type, action, symbol, order, date, quantity, total, commissions, fees,
      instrument_type, underlying, expiration, strike, call_put, average_price, multiplier,
      value, description;
};

Columns find_columns(const csv::Table& t) {
  Columns c{t.column("Type"),           t.column("Sub Type"),
            t.column("Action"),         t.column("Symbol"),
            t.column("Order #"),        t.column("Date"),
            t.column("Quantity"),       t.column("Total"),
            t.column("Commissions"),    t.column("Fees"),
            t.column("Instrument Type"), t.column("Underlying Symbol"),
            t.column("Expiration Date"), t.column("Strike Price"),
            t.column("Call or Put"),    t.column("Average Price"),
            t.column("Multiplier"),     t.column("Value"),
            t.column("Description")};
  std::vector<std::string> missing;
  for (auto [col, name] : {std::pair{c.type, "Type"}, std::pair{c.date, "Date"},
                           std::pair{c.symbol, "Symbol"}, std::pair{c.quantity, "Quantity"}}) {
    if (!col) missing.emplace_back(name);
  }
  if (!c.sub_type && !c.action) missing.emplace_back("Sub Type or Action");
  if (!c.total && !c.value) missing.emplace_back("Total or Value");
  if (!missing.empty()) {
    throw ImportError(fmt::format(
        "{}: not a TastyTrade transaction history export (missing columns: {})", t.name(),
        fmt::join(missing, ", ")));
  }
  return c;
}

// Instruments the desk does not track.
enum class Untracked { No, Futures, Crypto };

// What a stored row is of the fill it belongs to. A cash-settled event the export writes as
// two rows comes as a SettledRemoval (the contracts, value 0) and a SettlementCash (the
// cash, no contracts), folded into one row by the reader of the file.
enum class Shape { Whole, SettledRemoval, SettlementCash };

// One export opened for reading its rows, its header checked.
struct SourceFile {
  std::string name;
  std::string account;
  std::unique_ptr<csv::Table> table;
  Columns cols;
};

class RowReader {
 public:
  RowReader(const csv::Table& table, const Columns& cols, const csv::Record& record)
      : t_(table), c_(cols), r_(record) {}

  std::string_view cell(const Col& col) const {
    return col ? text::trim(r_.fields[*col]) : std::string_view();
  }

  double number(const Col& col, const char* name) const {
    auto v = csv::number(cell(col));
    if (!v) fail(fmt::format("{} is not a number", name));
    return *v;
  }

  [[noreturn]] void fail(const std::string& what) const { throw ImportError(t_.where(r_, what)); }

  // What the desk does not track, by the row's instrument: its rows are counted, not read.
  Untracked untracked() const;

  // The row as stored, written over `out` so that its buffers serve every row of a file, and
  // its shape.
  Shape trade(const std::string& account, ImportedTrade& out) const;

  // The day of the row as the export writes it: the Date cell up to its time.
  std::string_view day() const {
    std::string_view raw = cell(c_.date);
    return raw.substr(0, raw.find('T'));
  }

 private:
  // The actions of the row: now, in the version before this one, and in the first one.
  struct Actions {
    std::string now, before, first;
    bool cash_settled = false;
  };
  Actions actions() const;
  void time(std::string& out) const;
  void option_fields(ImportedTrade& out) const;
  double gross_value(double commission, double fees) const;
  double price_column(double quantity, double multiplier, bool option) const;

  const csv::Table& t_;
  const Columns& c_;
  const csv::Record& r_;
};

// The Action column writes actions as codes ("SELL_TO_OPEN"), the Sub Type column as words
// ("Sell to Open"); exports without a Sub Type column get the words, so the action codes
// come out the same ("STO"). Other text is kept.
std::string action_words(std::string_view action) {
  bool code = !action.empty() && std::all_of(action.begin(), action.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || c == '_';
  });
  if (!code) return std::string(action);
  std::string out;
  std::size_t start = 0;
  while (start <= action.size()) {
    std::size_t end = std::min(action.find('_', start), action.size());
    std::string word = text::lower(action.substr(start, end - start));
    if (!out.empty()) out += ' ';
    if (!word.empty() && (out.empty() || word != "to")) {
      word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
    }
    out += word;
    start = end + 1;
  }
  return out;
}

int two_digits(std::string_view s, std::size_t pos) { return (s[pos] - '0') * 10 + (s[pos + 1] - '0'); }

// to_utc_iso for the one form every TastyTrade export row has, "YYYY-MM-DDTHH:MM:SS" with
// "Z", "+HH:MM" or "+HHMM" (either sign), without its stream formatting (a tenth of an
// import's time) or a format string (another tenth).
// The text is written over `out`; false for any other text, which then goes through
// to_utc_iso itself.
bool export_time_utc(std::string_view s, std::string& out) {
  if (!is_date_time(s)) return false;
  std::string_view zone = s.substr(19);
  int offset = 0;
  if (zone != "Z") {
    bool colon = zone.size() == 6 && zone[3] == ':';
    if (!(zone.size() == 5 || colon) || (zone[0] != '+' && zone[0] != '-') ||
        !digits_at(zone, 1, 2) || !digits_at(zone, colon ? 4 : 3, 2)) {
      return false;
    }
    int oh = two_digits(zone, 1), om = two_digits(zone, colon ? 4 : 3);
    if (oh > 23 || om > 59) return false;
    offset = (oh * 60 + om) * (zone[0] == '-' ? -1 : 1);
  }
  int y = two_digits(s, 0) * 100 + two_digits(s, 2);
  int h = two_digits(s, 11), mi = two_digits(s, 14), sec = two_digits(s, 17);
  date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(two_digits(s, 5))},
                           date::day{static_cast<unsigned>(two_digits(s, 8))}};
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return false;
  auto at = date::sys_days{ymd} + std::chrono::minutes{h * 60 + mi - offset};
  auto day = date::floor<date::days>(at);
  date::year_month_day utc{day};
  auto minutes = (at - day).count();
  int year = static_cast<int>(utc.year());
  if (year < 0 || year > 9999) {  // not four digits: the rare form keeps the format string
    out.clear();
    fmt::format_to(std::back_inserter(out), "{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}+00:00",
                   year, static_cast<unsigned>(utc.month()), static_cast<unsigned>(utc.day()),
                   minutes / 60, minutes % 60, sec);
    return true;
  }
  char text[] = "0000-00-00T00:00:00+00:00";
  csv::write_digits(text, 4, year);
  csv::write_digits(text + 5, 2, static_cast<int>(static_cast<unsigned>(utc.month())));
  csv::write_digits(text + 8, 2, static_cast<int>(static_cast<unsigned>(utc.day())));
  csv::write_digits(text + 11, 2, static_cast<int>(minutes / 60));
  csv::write_digits(text + 14, 2, static_cast<int>(minutes % 60));
  csv::write_digits(text + 17, 2, sec);
  out.assign(text, sizeof text - 1);
  return true;
}

// Date: an ISO date and time through to_utc_iso; M/D/YY as midnight with a "Z" ending.
void RowReader::time(std::string& out) const {
  std::string_view raw = cell(c_.date);
  if (raw.empty()) fail("Date is empty");
  if (export_time_utc(raw, out)) return;
  if (raw.find('T') != std::string::npos) {
    out = db::to_utc_iso(std::string(raw));
    if (!is_canonical_time(out)) fail("Date is not a readable date and time");
    return;
  }
  auto day = csv::us_date(raw, 2);
  if (!day) fail("Date is not a readable date");
  out = *day + "T00:00:00Z";
}

// Expiry, strike and type from their columns; what is missing from the OCC symbol.
void RowReader::option_fields(ImportedTrade& out) const {
  // An unreadable expiry counts as missing: the OCC symbol names the exact date.
  out.expiration_date = csv::us_date(cell(c_.expiration), 2);
  double strike = number(c_.strike, "Strike Price");
  out.strike = strike != 0 ? std::optional<double>(strike) : std::nullopt;
  std::string_view kind = cell(c_.call_put);
  out.option_type.reset();
  if (!kind.empty()) {
    out.option_type = std::string(1, static_cast<char>(std::toupper(
                                         static_cast<unsigned char>(kind.front()))));
  }
  if (out.expiration_date && out.strike && out.option_type) return;
  auto occ = ledger::parse_option_symbol(out.symbol);
  if (!occ) return;
  if (!out.expiration_date) out.expiration_date = occ->expiration_date;
  if (!out.strike) out.strike = occ->strike;
  if (!out.option_type) out.option_type = std::string(1, occ->option_type);
}

// The price column per unit (per contract unit for options: the average price includes the
// multiplier), the gross value spread over the quantity when the average price gives
// nothing. Earlier versions priced every fill so.
double RowReader::price_column(double quantity, double multiplier, bool option) const {
  double average = std::fabs(number(c_.average_price, "Average Price"));
  double price = option ? average / multiplier : average;
  if (price == 0 && quantity > 0 && multiplier > 0) {
    price = std::fabs(number(c_.value, "Value")) / (quantity * multiplier);
  }
  return price;
}

// The gross amount: Value, or where the form has no Value column, Total less its charges.
double RowReader::gross_value(double commission, double fees) const {
  if (c_.value) return number(c_.value, "Value");
  return number(c_.total, "Total") - commission - fees;
}

// Sub types under which the broker writes one instrument becoming another as a pair of rows,
// each of which carries its trade in the Action column: the old instrument closed, the new one
// opened.
constexpr std::string_view kConversions[] = {"Symbol Change", "Stock Merger", "Reverse Split",
                                             "Forward Split"};

// The event of an older export's removal row, which has no action: "Removal of 1.0 WKHS
// 12/23/21 Call 5.50 due to expiration." gives Expiration; "... due to cash settled
// assignment." gives Assignment unless `exact` (the rule of the version before, which read
// only "due to <event>").
std::string removal_event(std::string_view description, bool exact = false) {
  std::string lowered = text::lower(description);
  std::size_t due = lowered.find("due to ");
  for (std::string_view event : {"Expiration", "Assignment", "Exercise"}) {
    std::string word = text::lower(event);
    if (exact ? lowered.find("due to " + word) != std::string::npos
              : due != std::string::npos && lowered.find(word, due) != std::string::npos) {
      return std::string(event);
    }
  }
  return {};
}

// The Sub Type when there is one, else the Action. Receive Deliver rows differ: a conversion
// pair is stored as the trades its Action names, a removal without either (older exports) by
// the event its description names, and a cash-settled assignment or exercise as the
// Assignment or Exercise it is. `before` and `first` are what earlier versions stored for
// the row, so that a re-import finds and mends such rows.
RowReader::Actions RowReader::actions() const {
  std::string_view sub_type = cell(c_.sub_type);
  std::string_view action = cell(c_.action);
  Actions out;
  out.first =
      ledger::normalize_action(sub_type.empty() ? action_words(action) : std::string(sub_type));
  out.now = out.before = out.first;
  if (cell(c_.type) != "Receive Deliver") return out;
  bool conversion = std::find(std::begin(kConversions), std::end(kConversions), sub_type) !=
                    std::end(kConversions);
  if (conversion && !action.empty()) {
    out.now = out.before = ledger::normalize_action(action_words(action));
  } else if (sub_type.empty() && action.empty()) {
    std::string_view description = cell(c_.description);
    out.now = removal_event(description);
    out.before = removal_event(description, true);
    out.cash_settled = !out.now.empty() && out.now != "Expiration" &&
                       text::lower(description).find("cash settle") != std::string::npos;
  } else if (std::string event = ledger::option_event_code(sub_type); event != sub_type) {
    out.now = out.before = std::move(event);  // cash settled, stored as the broker sync stores it
    out.cash_settled = true;
  }
  return out;
}

Untracked RowReader::untracked() const {
  std::string_view instrument = cell(c_.instrument_type);
  if (instrument.find("Crypto") != std::string_view::npos) return Untracked::Crypto;
  std::string_view symbol = cell(c_.symbol);
  if (instrument.find("Future") != std::string_view::npos || symbol.starts_with('/') ||
      symbol.starts_with("./")) {
    return Untracked::Futures;
  }
  return Untracked::No;
}

// The form of `row` with another action, quantity and price (its charges kept).
EarlierForm form_of(const ImportedTrade& row, std::string action, double quantity, double price) {
  return {.action = std::move(action), .quantity = quantity, .fill_price = price,
          .commission = row.commission, .fees = row.fees, .executed_at = {}};
}

// The fill's key without its time.
KeyRef untimed_key(const ImportedTrade& row, const EarlierForm& form) {
  return fill_key(row.symbol, form.action, form.quantity, form.fill_price, row.instrument_type,
                  form.commission, form.fees, {});
}

// Adds `form` to the earlier forms of `self` unless it is there already or is the fill as
// `self` stores it (then nothing earlier differs).
void add_form(std::vector<EarlierForm>& forms, EarlierForm form, const ImportedTrade& self) {
  EarlierForm now = form_of(self, self.action, self.quantity, self.fill_price);
  if (untimed_key(self, form) == untimed_key(self, now)) return;
  if (std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(std::move(form));
}

Shape RowReader::trade(const std::string& account, ImportedTrade& out) const {
  out.account = account;
  Actions acts = actions();
  out.action = acts.now;
  out.symbol.assign(cell(c_.symbol));
  if (out.symbol.empty()) fail("Symbol is empty");
  std::string_view order = cell(c_.order);
  if (order.empty()) {
    out.order_id.reset();
  } else {
    if (!out.order_id) out.order_id.emplace();
    out.order_id->assign(order);
  }
  time(out.executed_at);

  double quantity = std::fabs(number(c_.quantity, "Quantity"));
  if (quantity > 1e12) fail("Quantity is out of range");
  out.quantity = quantity;
  out.commission = number(c_.commissions, "Commissions");
  out.fees = number(c_.fees, "Fees");
  double value = gross_value(out.commission, out.fees);
  // Older exports have no Total column: the net cash is the gross value after charges.
  out.total_value = c_.total ? number(c_.total, "Total") : value + out.commission + out.fees;

  std::string_view instrument = cell(c_.instrument_type);
  out.instrument_type.assign(instrument.empty() ? std::string_view("Equity") : instrument);
  std::string_view underlying = cell(c_.underlying);
  out.underlying_symbol.assign(underlying.empty() ? std::string_view(out.symbol) : underlying);
  bool option = ledger::is_option_instrument(out.instrument_type);
  if (option) {
    option_fields(out);
  } else {
    out.option_type.reset();
    out.strike.reset();
    out.expiration_date.reset();
  }
  out.notes.reset();

  double multiplier = number(c_.multiplier, "Multiplier");
  if (multiplier == 0) multiplier = option ? 100 : 1;
  double size = option ? 100 : 1;
  // Earlier versions stored whole units and the price column.
  double whole = std::trunc(quantity);
  double earlier_price = price_column(whole, multiplier, option);

  Shape shape = Shape::Whole;
  if (acts.cash_settled) {
    // The settlement cash is the closing cash of the option's lots, its fee kept apart.
    out.total_value = value;
    if (quantity > 0 && value == 0) shape = Shape::SettledRemoval;
    if (quantity == 0 && value != 0) shape = Shape::SettlementCash;
  }
  if (acts.cash_settled) {
    out.fill_price = quantity > 0 ? std::fabs(value) / (quantity * size) : 0;
  } else if (value != 0 && quantity > 0) {
    out.fill_price = std::fabs(value) / (quantity * size);
  } else {
    out.fill_price = price_column(quantity, multiplier, option);
  }

  out.earlier.clear();
  out.earlier_extra.clear();
  for (const std::string* earlier : {&acts.before, &acts.first}) {
    add_form(out.earlier, form_of(out, *earlier, whole, earlier_price), out);
    add_form(out.earlier, form_of(out, *earlier, out.quantity, out.fill_price), out);
  }
  return shape;
}

// The two rows of a cash-settled event as the one row that is stored: the removal's
// contracts, the cash of the other, the charges of both. Either half as this version would
// store it alone, or as earlier versions stored it, is the same fill.
ImportedTrade fold(const ImportedTrade& removal, const ImportedTrade& cash) {
  ImportedTrade out = removal;
  out.total_value = cash.total_value;
  out.fill_price = std::fabs(cash.total_value) / (removal.quantity * 100);
  out.commission = removal.commission + cash.commission;
  out.fees = removal.fees + cash.fees;
  out.earlier.clear();
  add_form(out.earlier, form_of(removal, removal.action, removal.quantity, removal.fill_price),
           out);
  for (const auto& f : removal.earlier) add_form(out.earlier, f, out);
  out.earlier_extra.clear();
  // The cash half may have a time of its own.
  auto timed = [&](EarlierForm f) {
    f.executed_at = cash.executed_at;
    return f;
  };
  add_form(out.earlier_extra, timed(form_of(cash, cash.action, cash.quantity, cash.fill_price)),
           out);
  for (const auto& f : cash.earlier) add_form(out.earlier_extra, timed(f), out);
  return out;
}

bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

std::string account_from_filename(const std::string& name) {
  for (std::size_t i = 0; i + 1 < name.size(); ++i) {
    if ((name[i] == 'x' || name[i] == 'X') && is_alnum(name[i + 1])) {
      std::size_t end = i + 1;
      while (end < name.size() && is_alnum(name[end])) ++end;
      return text::upper(std::string_view(name).substr(i + 1, end - i - 1));
    }
  }
  throw ImportError(fmt::format(
      "Cannot find account number in filename '{}'. Expected a segment such as x5WX12345 "
      "(an x followed by the account number), or choose the account to import into.",
      name));
}

std::string resolve_account(const fs::path& path,
                            const std::optional<std::string>& account_override) {
  if (account_override) {
    std::string acct = text::upper(text::trim(*account_override));
    if (!acct.empty()) return acct;
  }
  return account_from_filename(path.filename().string());
}

SourceFile open_file(const fs::path& path, const std::string& account) {
  auto table = csv::Table::open(path);
  Columns cols = find_columns(*table);
  return {.name = path.filename().string(), .account = account, .table = std::move(table),
          .cols = cols};
}

// Reads the file's rows in order, checking each, and hands every row to store to `each`:
// the Trade and Receive Deliver rows of tracked instruments, the two rows of a cash-settled
// event folded into one (a half without its other half at the end of the file goes alone).
// Rows of untracked instruments are counted as skipped, the other rows as ignored.
template <typename Each>
void read_rows(SourceFile& file, ImportResult& result, Each&& each) {
  csv::Record record;
  ImportedTrade trade;
  // Halves waiting for the other half, by option, event and day.
  struct Half {
    std::string key;
    Shape shape;
    ImportedTrade row;
  };
  std::vector<Half> waiting;
  while (file.table->next(record)) {
    RowReader row(*file.table, file.cols, record);
    std::string_view type = row.cell(file.cols.type);
    if (type != "Trade" && type != "Receive Deliver") {
      ++result.ignored;
      continue;
    }
    switch (row.untracked()) {
      case Untracked::Futures: ++result.futures_skipped; continue;
      case Untracked::Crypto: ++result.crypto_skipped; continue;
      case Untracked::No: break;
    }
    Shape shape = row.trade(file.account, trade);
    if (shape == Shape::Whole) {
      each(trade);
      continue;
    }
    std::string key = fmt::format("{}\n{}\n{}", trade.symbol, trade.action, row.day());
    auto other = std::find_if(waiting.begin(), waiting.end(), [&](const Half& h) {
      return h.key == key && h.shape != shape;
    });
    if (other == waiting.end()) {
      waiting.push_back({std::move(key), shape, trade});
      continue;
    }
    each(shape == Shape::SettledRemoval ? fold(trade, other->row) : fold(other->row, trade));
    waiting.erase(other);
  }
  for (const Half& h : waiting) each(h.row);
}

void log_import(const ImportResult& r, const std::string& file_name) {
  try {
    std::string summary = fmt::format("CSV import: {} inserted, {} skipped, {} ignored",
                                      r.inserted, r.skipped, r.ignored);
    if (r.futures_skipped > 0) summary += fmt::format(", {} futures rows skipped", r.futures_skipped);
    if (r.crypto_skipped > 0) {
      summary += fmt::format(", {} cryptocurrency rows skipped", r.crypto_skipped);
    }
    db::log_agent_event("csv_import", "import", summary,
                        fmt::format("account={}, file={}", r.account, file_name));
  } catch (const std::exception&) {
    // The import is committed; a missing log line must not turn it into a failure.
  }
}

}  // namespace

namespace {

// Imports one file of the given account, all or nothing: rows are stored as they are read, in
// one transaction that is committed only when every row of the file passed.
ImportResult import_file(const fs::path& path, const std::string& account, bool dry_run) {
  SourceFile file = open_file(path, account);
  ImportResult result{.account = account, .file = file.name, .refused = std::nullopt};
  std::optional<sql::Db> conn;
  std::optional<TradeWriter> writer;
  if (!dry_run) {
    conn.emplace(begin_import());
    writer.emplace(*conn);
    writer->begin_file(true);
  }
  read_rows(file, result, [&](const ImportedTrade& row) {
    if (!writer) {
      ++result.inserted;  // a dry run counts every row it would store
    } else if (writer->store(row)) {
      ++result.inserted;
    } else {
      ++result.skipped;
    }
  });
  if (dry_run) return result;
  writer->flush();
  writer.reset();
  conn->commit();
  log_import(result, file.name);
  return result;
}

}  // namespace

std::vector<ImportResult> import_csv_files(const std::vector<fs::path>& paths, bool dry_run,
                                           const std::optional<std::string>& account_override) {
  // Every target is checked before anything is stored, so a refused account stores nothing.
  std::vector<std::optional<std::string>> accounts;
  std::vector<ImportResult> results(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    results[i].file = paths[i].filename().string();
    try {
      accounts.push_back(resolve_account(paths[i], account_override));
    } catch (const ImportError& e) {
      accounts.emplace_back();
      results[i].refused = e.what();
      continue;
    }
    _check_not_synced(*accounts.back());
    results[i].account = *accounts.back();
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (!accounts[i]) continue;
    try {
      results[i] = import_file(paths[i], *accounts[i], dry_run);
    } catch (const std::invalid_argument& e) {
      // A malformed file: its rows are rolled back, and the other files go on.
      results[i].refused = e.what();
    }
  }
  return results;
}

std::string refusal_text(const std::vector<RefusedFile>& refused) {
  std::string out;
  for (const auto& r : refused) out += (out.empty() ? "" : "; ") + r.reason;
  return out;
}

ImportResult import_csv(const fs::path& path, bool dry_run,
                        const std::optional<std::string>& account_override) {
  std::string account = resolve_account(path, account_override);
  _check_not_synced(account);
  return import_file(path, account, dry_run);
}

}  // namespace tamsel::csv_import
