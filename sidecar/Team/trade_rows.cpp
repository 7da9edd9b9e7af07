#include "sidecar/Team/trade_rows.h"

#include "common/json_instances.h"
#include "common/kept_threads.h"
#include "sidecar/Team/trade_actions.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace tamsel::api::fifo {

bool FifoTrade::is_option() const { return ledger::is_option_instrument(instrument_type); }

const std::string& FifoTrade::underlying() const {
  return underlying_symbol.empty() ? symbol : underlying_symbol;
}

std::uint32_t FifoTrade::underlying_or_symbol_name() const {
  return underlying_symbol.empty() ? symbol_name : underlying_name;
}

std::string FifoTrade::date() const { return executed_at.substr(0, 10); }

double FifoTrade::fee_per_unit() const { return quantity != 0 ? fee / quantity : 0.0; }

std::string id_list_param(const TradeIdSet& ids) {
  std::string out = "[";
  for (auto id : ids) {
    if (out.size() > 1) out += ',';
    out += std::to_string(id);
  }
  out += ']';
  return out;
}

namespace {

struct StmtCloser {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};

[[noreturn]] void fail(sqlite3* db, int rc) { throw sql::Error(rc, sqlite3_errmsg(db)); }

// How a text column of a row compares in SQL: NULL matches nothing, a BLOB sorts after
// every text.
enum class TextKind : std::uint8_t { Text, Null, Blob };

TextKind kind_of(int type) {
  switch (type) {
    case SQLITE_NULL: return TextKind::Null;
    case SQLITE_BLOB: return TextKind::Blob;
    default: return TextKind::Text;
  }
}

// `column = value` in SQL for a text value.
bool text_equals(TextKind kind, std::string_view column, std::string_view value) {
  return kind == TextKind::Text && column == value;
}

}  // namespace

// The rows: numbers inline; the texts other than the time numbered, each distinct text
// stored once (a ledger repeats its accounts, actions and symbols over and over); the times
// in one shared buffer; and the time order worked out once.
struct TradeRows::Data {
  static constexpr int kTexts = 6;  // account, action, instrument type, symbol, underlying, time
  static constexpr int kNamed = 5;  // all but the time
  enum Text { kAccount, kAction, kInstrument, kSymbol, kUnderlying, kTime };

  struct Row {
    std::int64_t id = 0;
    double fill_price = 0, quantity = 0, fee = 0, total_value = 0;
    std::array<std::uint32_t, kNamed> name{};  // numbers of the texts
    std::uint32_t time_offset = 0;
    std::uint16_t time_length = 0;
    std::array<TextKind, kTexts> kind{};
    bool has_total = false;
  };

  struct Name {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    std::size_t hash = 0;
  };

  std::string texts;          // the names' texts, then the times, in the order read
  std::vector<Name> names;    // by number
  std::vector<std::uint32_t> table;  // open addressing over names: number + 1, 0 when free
  std::vector<Row> rows;      // in the order read
  // The time order is worked out by the first scan that needs it, not by the read: rows
  // read again after a commit are often found alike to the kept ones and never scanned.
  mutable std::mutex order_mutex;
  mutable std::atomic<bool> ordered{false};
  mutable std::vector<std::uint32_t> by_time;  // indexes of `rows`, oldest first
  mutable std::vector<std::pair<std::array<std::uint64_t, 3>, std::uint32_t>> sort_keys;
  mutable std::vector<std::pair<std::uint64_t, std::uint32_t>> packed;  // scratch of the sort
  std::array<std::uint32_t, kNamed> last_name{};  // the previous row's, checked first

  // Room for about as many rows as the previous read had: growing the buffers row by row
  // would copy them several times over on a large ledger. Untouched reserved memory costs
  // nothing, so a smaller read after a large one loses nothing.
  static inline std::atomic<std::size_t> last_rows{0};

  void clear() {
    ordered.store(false, std::memory_order_relaxed);
    texts.clear();
    names.clear();
    table.assign(table.empty() ? 1024 : table.size(), 0);
    rows.clear();
    last_name.fill(kNoName);
  }

  static constexpr std::uint32_t kNoName = 0xFFFFFFFF;

  std::string_view name_text(std::uint32_t number) const {
    const Name& n = names[number];
    return std::string_view(texts).substr(n.offset, n.length);
  }

  void grow_table() {
    std::vector<std::uint32_t> bigger(table.size() * 2, 0);
    std::size_t mask = bigger.size() - 1;
    for (std::uint32_t i = 0; i < names.size(); ++i) {
      std::size_t at = names[i].hash & mask;
      while (bigger[at] != 0) at = (at + 1) & mask;
      bigger[at] = i + 1;
    }
    table.swap(bigger);
  }

  bool same_text(const Name& n, std::string_view text) const {
    return n.length == text.size() &&
           (text.empty() || std::memcmp(texts.data() + n.offset, text.data(), text.size()) == 0);
  }

  static constexpr std::uint32_t kAppend = 0xFFFFFFFF;

  // The number of `text`, stored as a new name when it has none.
  std::uint32_t intern(std::string_view text) {
    return intern_at(std::hash<std::string_view>{}(text), text, kAppend);
  }

  // The same for a text whose hash is known; a new name's text is appended to `texts`, or
  // is already there at `offset`.
  std::uint32_t intern_at(std::size_t hash, std::string_view text, std::uint32_t offset) {
    std::size_t mask = table.size() - 1;
    std::size_t at = hash & mask;
    while (table[at] != 0) {
      std::uint32_t number = table[at] - 1;
      if (names[number].hash == hash && same_text(names[number], text)) return number;
      at = (at + 1) & mask;
    }
    auto number = static_cast<std::uint32_t>(names.size());
    if (offset == kAppend) {
      offset = static_cast<std::uint32_t>(texts.size());
      texts.append(text);
    }
    names.push_back(Name{offset, static_cast<std::uint32_t>(text.size()), hash});
    table[at] = number + 1;
    if (names.size() * 2 > table.size()) grow_table();
    return number;
  }

  // Appends the rows of `part`, whose ids all follow these rows' ids: its texts after these
  // texts, its names numbered anew where these rows do not have them yet.
  void append(const Data& part) {
    if (texts.size() + part.texts.size() > 0xFFFFFFFFu) {
      throw std::length_error("trade texts too long for one scan");
    }
    auto shift = static_cast<std::uint32_t>(texts.size());
    texts.append(part.texts);
    std::vector<std::uint32_t> number(part.names.size());
    for (std::size_t i = 0; i < part.names.size(); ++i) {
      number[i] = intern_at(part.names[i].hash, part.name_text(static_cast<std::uint32_t>(i)),
                            part.names[i].offset + shift);
    }
    rows.reserve(rows.size() + part.rows.size());
    for (Row r : part.rows) {
      for (auto& n : r.name) n = number[n];
      r.time_offset += shift;
      rows.push_back(r);
    }
  }

  // One statement's rows, from the first step not taken yet (`rc`: that step's result when
  // it was taken).
  void read_steps(sqlite3* db, sqlite3_stmt* stmt, int rc = -1);
  // Every row through `conn` and a second connection (see below); false when that failed.
  bool read_split(sql::Db& conn, sql::Db& second, std::int64_t split);

  void add(sqlite3_stmt* stmt) {
    // Each column's value object is fetched once and read through it: the column accessors
    // repeat the statement's checks on every call, and a row takes two dozen of them. The
    // connection serves one thread at a time, which is all that reading the values asks.
    std::array<sqlite3_value*, kTexts + 6> v{};
    for (std::size_t c = 0; c < v.size(); ++c) {
      v[c] = sqlite3_column_value(stmt, static_cast<int>(c));
    }
    Row r;
    r.id = sqlite3_value_int64(v[0]);
    for (int i = 0; i < kTexts; ++i) {
      sqlite3_value* value_of = v[static_cast<std::size_t>(i) + 1];
      // The type first: reading a BLOB as text changes the type SQLite reports.
      TextKind kind = kind_of(sqlite3_value_type(value_of));
      const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value_of));
      int len = text ? sqlite3_value_bytes(value_of) : 0;
      if (len > 0xFFFF || texts.size() + static_cast<std::size_t>(len) > 0xFFFFFFFFu) {
        throw std::length_error("trade text too long for one scan");
      }
      auto at = static_cast<std::size_t>(i);
      std::string_view value(text ? text : "", static_cast<std::size_t>(len));
      r.kind[at] = kind;
      if (i == kTime) {
        r.time_offset = static_cast<std::uint32_t>(texts.size());
        r.time_length = static_cast<std::uint16_t>(len);
        texts.append(value);
        continue;
      }
      std::uint32_t& last = last_name[at];
      if (last == kNoName || !same_text(names[last], value)) last = intern(value);
      r.name[at] = last;
    }
    r.fill_price = sqlite3_value_double(v[7]);  // NULL reads 0.0
    r.quantity = sqlite3_value_double(v[8]);
    // |commission| + |fees| as SQL's ABS(COALESCE(x, 0)) sums them: a NULL reads 0.0, a text
    // its number. Added here, since SQL's functions cost more per row than the column reads.
    r.fee = std::fabs(sqlite3_value_double(v[9])) + std::fabs(sqlite3_value_double(v[10]));
    r.has_total = sqlite3_value_type(v[11]) != SQLITE_NULL;
    r.total_value = sqlite3_value_double(v[11]);
    rows.push_back(r);
  }

  std::string_view view(const Row& r, Text t) const {
    if (t == kTime) return std::string_view(texts).substr(r.time_offset, r.time_length);
    return name_text(r.name[t]);
  }

  // The first 24 bytes of the time as big-endian integers, beside the row's index:
  // comparing them orders like the text (shorter texts padded with zero bytes, which sort
  // first), so most comparisons of the sort never touch the rows.
  using SortKey = std::pair<std::array<std::uint64_t, 3>, std::uint32_t>;
  static constexpr std::size_t kKeyBytes = 24;

  std::uint8_t time_byte(const Row& r, std::size_t i) const {
    return i < r.time_length ? static_cast<std::uint8_t>(texts[r.time_offset + i]) : 0;
  }

  SortKey sort_key(std::uint32_t index) const {
    SortKey key{{}, index};
    const Row& r = rows[index];
    for (std::size_t i = 0; i < kKeyBytes && i < r.time_length; ++i) {
      key.first[i / 8] |= std::uint64_t{time_byte(r, i)} << (8 * (7 - i % 8));
    }
    return key;
  }

  // Equal first 24 bytes: the rest of the text, then the id.
  bool earlier_tail(std::uint32_t a, std::uint32_t b) const {
    const Row& ra = rows[a];
    const Row& rb = rows[b];
    int c = view(ra, kTime).compare(view(rb, kTime));
    return c != 0 ? c < 0 : ra.id < rb.id;
  }

  // The times' first 24 bytes packed into one integer that orders alike, when they fit: a
  // byte position where every time has the same byte adds nothing, and one with n distinct
  // bytes adds the bits of its rank among them (a ledger's times differ in a dozen digits,
  // which fit well within 64 bits). Comparing one integer makes the sort several times
  // cheaper than comparing three.
  struct PackedKeys {
    std::array<std::array<std::uint8_t, 256>, kKeyBytes> rank{};  // byte -> its rank there
    std::array<std::uint8_t, kKeyBytes> bits{};                    // bits of each position
    std::array<std::uint8_t, kKeyBytes> positions{};  // those with bits, in order
    std::size_t count = 0;                            // how many of them
  };

  std::optional<PackedKeys> packing() const {
    std::array<std::array<bool, 256>, kKeyBytes> seen{};
    std::size_t shortest = kKeyBytes;
    for (const Row& r : rows) {
      std::size_t n = std::min<std::size_t>(r.time_length, kKeyBytes);
      shortest = std::min(shortest, n);
      const auto* text = reinterpret_cast<const std::uint8_t*>(texts.data() + r.time_offset);
      for (std::size_t i = 0; i < n; ++i) seen[i][text[i]] = true;
    }
    // A shorter time reads as zero bytes past its end.
    for (std::size_t i = shortest; i < kKeyBytes; ++i) seen[i][0] = true;
    PackedKeys p;
    unsigned total = 0;
    for (std::size_t i = 0; i < kKeyBytes; ++i) {
      unsigned distinct = 0;
      for (unsigned v = 0; v < 256; ++v) {
        if (seen[i][v]) p.rank[i][v] = static_cast<std::uint8_t>(distinct++);
      }
      unsigned bits = 0;
      while ((1u << bits) < distinct) ++bits;
      p.bits[i] = static_cast<std::uint8_t>(bits);
      if (bits > 0) p.positions[p.count++] = static_cast<std::uint8_t>(i);
      total += bits;
    }
    if (total > 64) return std::nullopt;
    return p;
  }

  std::uint64_t packed_key(const PackedKeys& p, const Row& r) const {
    std::uint64_t key = 0;
    for (std::size_t k = 0; k < p.count; ++k) {
      std::size_t i = p.positions[k];
      key = key << p.bits[i] | p.rank[i][time_byte(r, i)];
    }
    return key;
  }

  // `by_time`, worked out on the first call; any number of threads may ask at once.
  const std::vector<std::uint32_t>& time_order() const {
    if (!ordered.load(std::memory_order_acquire)) {
      std::lock_guard lock(order_mutex);
      if (!ordered.load(std::memory_order_relaxed)) {
        order_by_time();
        ordered.store(true, std::memory_order_release);
      }
    }
    return by_time;
  }

  // By executed_at as text (SQLite's binary order), then id.
  void order_by_time() const {
    by_time.resize(rows.size());
    if (auto packing_keys = packing()) {
      packed.clear();
      packed.reserve(rows.size());
      for (std::uint32_t i = 0; i < rows.size(); ++i) {
        packed.emplace_back(packed_key(*packing_keys, rows[i]), i);
      }
      auto earlier = [this](const std::pair<std::uint64_t, std::uint32_t>& a,
                            const std::pair<std::uint64_t, std::uint32_t>& b) {
        if (a.first != b.first) return a.first < b.first;
        return earlier_tail(a.second, b.second);
      };
      // Trades are mostly stored in time order, so the sort is often skipped.
      if (!std::is_sorted(packed.begin(), packed.end(), earlier)) {
        std::sort(packed.begin(), packed.end(), earlier);
      }
      for (std::size_t i = 0; i < packed.size(); ++i) by_time[i] = packed[i].second;
      return;
    }
    sort_keys.clear();
    sort_keys.reserve(rows.size());
    for (std::uint32_t i = 0; i < rows.size(); ++i) sort_keys.push_back(sort_key(i));
    auto earlier = [this](const SortKey& a, const SortKey& b) {
      for (std::size_t i = 0; i < a.first.size(); ++i) {
        if (a.first[i] != b.first[i]) return a.first[i] < b.first[i];
      }
      return earlier_tail(a.second, b.second);
    };
    if (!std::is_sorted(sort_keys.begin(), sort_keys.end(), earlier)) {
      std::sort(sort_keys.begin(), sort_keys.end(), earlier);
    }
    for (std::size_t i = 0; i < sort_keys.size(); ++i) by_time[i] = sort_keys[i].second;
  }

  // What the same filter keeps in SQL (see scan_fifo_trades' query).
  bool keeps(const Row& r, const TradeFilter& f, const std::string& to_bound) const {
    if (f.account && !text_equals(r.kind[kAccount], view(r, kAccount), *f.account)) {
      return false;
    }
    if (f.underlying && !text_equals(r.kind[kUnderlying], view(r, kUnderlying), *f.underlying)) {
      return false;
    }
    TextKind time_kind = r.kind[kTime];
    if (f.from_date && (time_kind == TextKind::Null ||
                        (time_kind == TextKind::Text && view(r, kTime) < *f.from_date))) {
      return false;
    }
    if (f.to_date && (time_kind != TextKind::Text || view(r, kTime) > to_bound)) return false;
    if (f.actions) {
      if (r.kind[kAction] != TextKind::Text) return false;
      std::string_view action = view(r, kAction);
      if (std::find(f.actions->begin(), f.actions->end(), action) == f.actions->end()) {
        return false;
      }
    }
    return !f.trade_ids || f.trade_ids->count(r.id) > 0;
  }

  TradeView trade_view(const Row& r) const {
    return TradeView{
        .id = r.id,
        .account_number = view(r, kAccount),
        .action = view(r, kAction),
        .instrument_type = view(r, kInstrument),
        .symbol = view(r, kSymbol),
        .underlying_symbol = view(r, kUnderlying),
        .executed_at = view(r, kTime),
        .fill_price = r.fill_price,
        .quantity = r.quantity,
        .fee = r.fee,
        .total_value = r.has_total ? std::optional<double>(r.total_value) : std::nullopt,
        .names = this,
        .account_name = r.name[kAccount],
        .symbol_name = r.name[kSymbol],
        .underlying_name = r.name[kUnderlying],
    };
  }

  bool of_account(const Row& r, const std::optional<std::string>& account) const {
    return !account || text_equals(r.kind[kAccount], view(r, kAccount), *account);
  }

  // How many names, from number 0 on, these rows and `other` give the same texts: two reads
  // of alike trades number their texts alike, so a number below it stands for one text in
  // both.
  std::uint32_t names_alike(const Data& other) const {
    std::uint32_t n = 0;
    std::size_t most = std::min(names.size(), other.names.size());
    while (n < most && name_text(n) == other.name_text(n)) ++n;
    return n;
  }

  // Every column alike, the texts by their bytes (two reads number them apart), or by their
  // numbers where both are below `alike` (names_alike).
  bool same_row(const Row& a, const Data& other, const Row& b, std::uint32_t alike) const {
    if (a.id != b.id || a.kind != b.kind || a.has_total != b.has_total ||
        std::bit_cast<std::uint64_t>(a.fill_price) != std::bit_cast<std::uint64_t>(b.fill_price) ||
        std::bit_cast<std::uint64_t>(a.quantity) != std::bit_cast<std::uint64_t>(b.quantity) ||
        std::bit_cast<std::uint64_t>(a.fee) != std::bit_cast<std::uint64_t>(b.fee) ||
        std::bit_cast<std::uint64_t>(a.total_value) !=
            std::bit_cast<std::uint64_t>(b.total_value)) {
      return false;
    }
    for (std::size_t t = 0; t < a.name.size(); ++t) {
      if (a.name[t] < alike && b.name[t] < alike) {
        if (a.name[t] != b.name[t]) return false;
      } else if (name_text(a.name[t]) != other.name_text(b.name[t])) {
        return false;
      }
    }
    return view(a, kTime) == other.view(b, kTime);
  }

  // Fills `t` from the row; `filled` holds the numbers of the texts `t` holds now, so a text
  // equal to the previous row's is not copied again.
  void fill(FifoTrade& t, const Row& r, std::array<std::uint32_t, kNamed>& filled) const {
    std::string* fields[kNamed] = {&t.account_number, &t.action, &t.instrument_type, &t.symbol,
                                   &t.underlying_symbol};
    for (std::size_t i = 0; i < kNamed; ++i) {
      if (filled[i] != r.name[i]) {
        fields[i]->assign(name_text(r.name[i]));
        filled[i] = r.name[i];
      }
    }
    t.id = r.id;
    t.executed_at.assign(view(r, kTime));
    t.fill_price = r.fill_price;
    t.quantity = r.quantity;
    t.fee = r.fee;
    t.total_value = r.has_total ? std::optional<double>(r.total_value) : std::nullopt;
    t.names = this;
    t.account_name = r.name[kAccount];
    t.symbol_name = r.name[kSymbol];
    t.underlying_name = r.name[kUnderlying];
  }
};

TradeRows::TradeRows() : data_(std::make_unique<Data>()) {}
TradeRows::~TradeRows() = default;
TradeRows::TradeRows(TradeRows&&) noexcept = default;
TradeRows& TradeRows::operator=(TradeRows&&) noexcept = default;

std::size_t TradeRows::size() const { return data_->rows.size(); }
std::size_t TradeRows::name_count() const { return data_->names.size(); }

namespace {

std::string to_bound_of(const TradeFilter& filter) {
  return filter.to_date ? *filter.to_date + "T23:59:59" : std::string();
}

bool filters_nothing(const TradeFilter& f) {
  return !f.account && !f.from_date && !f.to_date && !f.underlying && !f.actions && !f.trade_ids;
}

}  // namespace

bool TradeRows::same_trades(const TradeRows& other,
                            const std::optional<std::string>& account) const {
  const Data& a = *data_;
  const Data& b = *other.data_;
  std::uint32_t alike = a.names_alike(b);
  std::size_t i = 0, j = 0;
  while (true) {
    while (i < a.rows.size() && !a.of_account(a.rows[i], account)) ++i;
    while (j < b.rows.size() && !b.of_account(b.rows[j], account)) ++j;
    if (i == a.rows.size() || j == b.rows.size()) return i == a.rows.size() && j == b.rows.size();
    if (!a.same_row(a.rows[i], b, b.rows[j], alike)) return false;
    ++i;
    ++j;
  }
}

void TradeRows::take_time_order(const TradeRows& before) const {
  const Data& d = *data_;
  const Data& b = *before.data_;
  if (&d == &b || !b.ordered.load(std::memory_order_acquire) || d.rows.size() != b.rows.size()) {
    return;
  }
  for (std::size_t i = 0; i < d.rows.size(); ++i) {
    const Data::Row& r = d.rows[i];
    const Data::Row& o = b.rows[i];
    if (r.id != o.id || d.view(r, Data::kTime) != b.view(o, Data::kTime)) return;
  }
  std::lock_guard lock(d.order_mutex);
  if (d.ordered.load(std::memory_order_relaxed)) return;
  d.by_time = b.by_time;
  d.ordered.store(true, std::memory_order_release);
}

void TradeRows::scan(const TradeFilter& filter,
                     const std::function<void(const FifoTrade&)>& visit) const {
  const Data& d = *data_;
  std::string to_bound = to_bound_of(filter);
  bool all = filters_nothing(filter);
  FifoTrade t;
  std::array<std::uint32_t, Data::kNamed> filled;
  filled.fill(Data::kNoName);
  for (std::uint32_t index : d.time_order()) {
    const Data::Row& r = d.rows[index];
    if (!all && !d.keeps(r, filter, to_bound)) continue;
    d.fill(t, r, filled);
    visit(t);
  }
}

void TradeRows::scan_stored(const TradeFilter& filter,
                            const std::function<void(const TradeView&)>& visit) const {
  visit_views(filter, false, visit);
}

void TradeRows::scan_views(const TradeFilter& filter,
                           const std::function<void(const TradeView&)>& visit) const {
  visit_views(filter, true, visit);
}

void TradeRows::visit_views(const TradeFilter& filter, bool by_time,
                            const std::function<void(const TradeView&)>& visit) const {
  const Data& d = *data_;
  std::string to_bound = to_bound_of(filter);
  bool all = filters_nothing(filter);
  std::size_t n = d.rows.size();
  const std::uint32_t* order = by_time ? d.time_order().data() : nullptr;
  for (std::size_t i = 0; i < n; ++i) {
    const Data::Row& r = d.rows[order ? order[i] : i];
    if (!all && !d.keeps(r, filter, to_bound)) continue;
    visit(d.trade_view(r));
  }
}

namespace {

constexpr const char* kColumns =
    "SELECT id, account_number, action, instrument_type, symbol, underlying_symbol, "
    "executed_at, fill_price, quantity, commission, fees, total_value FROM trades";

// Below this many ids a whole read costs little more than handing half of it to a thread.
constexpr std::int64_t kSplitIds = 8192;

using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtCloser>;

StmtPtr prepare(sqlite3* db, const std::string& query) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, query.c_str(), static_cast<int>(query.size()), &raw, nullptr);
  StmtPtr stmt(raw);
  if (rc != SQLITE_OK) fail(db, rc);
  return stmt;
}

std::int64_t data_version(sqlite3* db) {
  auto stmt = prepare(db, "PRAGMA data_version");
  int rc = sqlite3_step(stmt.get());
  if (rc != SQLITE_ROW) fail(db, rc);
  return sqlite3_column_int64(stmt.get(), 0);
}

}  // namespace

void TradeRows::Data::read_steps(sqlite3* db, sqlite3_stmt* stmt, int rc) {
  if (rc == -1) rc = sqlite3_step(stmt);
  for (; rc == SQLITE_ROW; rc = sqlite3_step(stmt)) add(stmt);
  if (rc != SQLITE_DONE) fail(db, rc);
}

namespace {

std::optional<std::pair<std::int64_t, std::int64_t>> id_range(sqlite3* db) {
  // An aggregate a subquery: SQLite finds a lone min() or max() of the key at one end of the
  // table, while the two side by side scan a whole index of the trades (tens of ms at 100,000).
  auto stmt = prepare(db, "SELECT (SELECT min(id) FROM trades), (SELECT max(id) FROM trades)");
  int rc = sqlite3_step(stmt.get());
  if (rc != SQLITE_ROW) fail(db, rc);
  if (sqlite3_column_type(stmt.get(), 0) == SQLITE_NULL) return std::nullopt;
  return std::pair{sqlite3_column_int64(stmt.get(), 0), sqlite3_column_int64(stmt.get(), 1)};
}

// The last id of the earlier half, where a whole read may be split between two connections:
// both outside a transaction (the other would not see its writes), with enough ids to pay.
std::optional<std::int64_t> split_point(sql::Db& conn, sql::Db& second) {
  sqlite3* db = conn.handle();
  if (!sqlite3_get_autocommit(db) || !sqlite3_get_autocommit(second.handle())) {
    return std::nullopt;
  }
  auto range = id_range(db);
  if (!range || range->second - range->first < kSplitIds) return std::nullopt;
  return range->first + (range->second - range->first) / 2;
}

}  // namespace

// Every row, the later half of the ids read through a second connection on another thread.
// Both statements must read the same state of the file: the second one takes its first step
// before this one, and this connection's data_version, read before the second one started
// and again once this one's statement holds its read, shows that no commit came between.
// False (and the rows to be read afresh) when one did, or when the second connection failed.
bool TradeRows::Data::read_split(sql::Db& conn, sql::Db& second, std::int64_t split) {
  sqlite3* db = conn.handle();
  std::int64_t before = data_version(db);
  // The later ids, appended once read. Not kept for the next read: that would hold half the
  // rows' memory twice over between reads.
  Data part;
  part.clear();
  part.rows.reserve(rows.capacity() / 2);
  std::promise<bool> started;
  auto first_step = started.get_future();
  std::atomic<bool> abandon{false};
  auto later_half = kept_threads::run([&] {
    StmtPtr stmt;
    int rc = SQLITE_ERROR;
    try {
      stmt = prepare(second.handle(), std::string(kColumns) + " WHERE id > ? ORDER BY id");
      sqlite3_bind_int64(stmt.get(), 1, split);
      rc = sqlite3_step(stmt.get());
    } catch (const std::exception&) {
      rc = SQLITE_ERROR;
    }
    bool ok = rc == SQLITE_ROW || rc == SQLITE_DONE;
    started.set_value(ok);
    if (!ok || abandon.load()) return false;
    part.read_steps(second.handle(), stmt.get(), rc);
    return true;
  });
  // Whatever ends this read, the other thread is done before what it uses goes.
  struct Join {
    kept_threads::Running<bool>& half;
    std::atomic<bool>& abandon;
    ~Join() {
      abandon.store(true);
      if (half.valid()) half.wait();
    }
  } join{later_half, abandon};
  if (!first_step.get()) return false;
  auto stmt = prepare(db, std::string(kColumns) + " WHERE id <= ? ORDER BY id");
  sqlite3_bind_int64(stmt.get(), 1, split);
  int rc = sqlite3_step(stmt.get());
  if (data_version(db) != before) return false;
  read_steps(db, stmt.get(), rc);
  stmt.reset();
  if (!later_half.get()) return false;
  append(part);
  return true;
}

// The P&L views read the whole ledger, so this is their hot loop. The rows are read in
// storage order and sorted here: walking the time index would cost a random table lookup per
// row, several times the price of the scan. The general row type is avoided too, since it
// allocates every value of every row.
TradeRows TradeRows::read(sql::Db& conn, const TradeFilter& filter, TradeRows storage) {
  std::string query = std::string(kColumns) + " WHERE 1 = 1";
  std::vector<std::string> params;
  if (filter.account) {
    query += " AND account_number = ?";
    params.push_back(*filter.account);
  }
  if (filter.from_date) {
    query += " AND executed_at >= ?";
    params.push_back(*filter.from_date);
  }
  if (filter.to_date) {
    query += " AND executed_at <= ?";
    params.push_back(to_bound_of(filter));
  }
  if (filter.underlying) {
    query += " AND underlying_symbol = ?";
    params.push_back(*filter.underlying);
  }
  if (filter.actions) {
    query += " AND action IN (SELECT value FROM json_each(?))";
    params.push_back(nlohmann::json(*filter.actions).dump());
  }
  if (filter.trade_ids) {
    query += " AND id IN (SELECT value FROM json_each(?))";
    params.push_back(id_list_param(*filter.trade_ids));
  }
  // Without a filter every row is read in id order (the table's own order).
  if (filters_nothing(filter)) query += " ORDER BY id";

  sqlite3* db = conn.handle();
  auto stmt = prepare(db, query);
  for (std::size_t i = 0; i < params.size(); ++i) {
    int rc = sqlite3_bind_text(stmt.get(), static_cast<int>(i + 1), params[i].c_str(),
                               static_cast<int>(params[i].size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) fail(db, rc);
  }
  TradeRows out = std::move(storage);
  Data& d = out.start_read();
  d.read_steps(db, stmt.get());
  Data::last_rows.store(d.rows.size(), std::memory_order_relaxed);
  return out;
}

// Stepping through SQLite's rows is most of a whole read's cost, so a large ledger's is shared
// between two threads.
TradeRows TradeRows::read_all(sql::Db& conn, sql::Db& second, TradeRows storage) {
  auto split = split_point(conn, second);
  if (!split) return read(conn, {}, std::move(storage));
  TradeRows out = std::move(storage);
  Data& d = out.start_read();
  if (!d.read_split(conn, second, *split)) return read(conn, {}, std::move(out));
  Data::last_rows.store(d.rows.size(), std::memory_order_relaxed);
  return out;
}

TradeRows::Data& TradeRows::start_read() {
  if (!data_) data_ = std::make_unique<Data>();
  Data& d = *data_;
  d.clear();
  // Room for about as many rows as the previous read had (see last_rows).
  std::size_t expected = Data::last_rows.load(std::memory_order_relaxed);
  d.rows.reserve(expected);
  d.texts.reserve(expected * 32);
  return d;
}

void scan_fifo_trades(sql::Db& conn, const TradeFilter& filter,
                      const std::function<void(const FifoTrade&)>& visit) {
  TradeRows::read(conn, filter).scan({}, visit);
}

std::vector<FifoTrade> load_fifo_trades(sql::Db& conn, const TradeFilter& filter) {
  std::vector<FifoTrade> out;
  scan_fifo_trades(conn, filter, [&](const FifoTrade& t) { out.push_back(t); });
  return out;
}

}  // namespace tamsel::api::fifo
