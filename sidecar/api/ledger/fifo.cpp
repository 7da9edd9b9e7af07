#include "sidecar/api/ledger/fifo.h"

#include "sidecar/Team/trade_actions.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace tamsel::api::fifo {

using namespace std::string_view_literals;

namespace {

constexpr double kOptionMultiplier = 100.0;

bool is_one_of(std::string_view action, std::initializer_list<std::string_view> codes) {
  return std::find(codes.begin(), codes.end(), action) != codes.end();
}

// The last 15 characters (expiry, type and strike of an OCC symbol); the whole symbol when
// shorter.
std::string_view contract_part(std::string_view symbol) {
  return symbol.size() > 15 ? symbol.substr(symbol.size() - 15) : symbol;
}

// The first blank-separated word.
std::string_view root_of(std::string_view symbol) {
  auto start = symbol.find_first_not_of(' ');
  if (start == std::string_view::npos) return {};
  symbol.remove_prefix(start);
  return symbol.substr(0, symbol.find(' '));
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

bool FifoTrade::is_option() const { return ledger::is_option_instrument(instrument_type); }

const std::string& FifoTrade::underlying() const {
  return underlying_symbol.empty() ? symbol : underlying_symbol;
}

std::uint32_t FifoTrade::underlying_or_symbol_name() const {
  return underlying_symbol.empty() ? symbol_name : underlying_name;
}

std::string FifoTrade::date() const { return executed_at.substr(0, 10); }

double FifoTrade::fee_per_unit() const { return quantity != 0 ? fee / quantity : 0.0; }

FifoRules FifoRules::realized() { return FifoRules{}; }

FifoRules FifoRules::history() {
  FifoRules r;
  r.full_premium_closes = {"Expiration", "Assignment", "Deliver"};
  r.symbol_change = false;
  r.option_acat = false;
  r.fees = true;
  return r;
}

FifoRules FifoRules::calendar() {
  FifoRules r;
  r.full_premium_closes = {"Expiration", "Assignment", "Deliver"};
  r.fees = true;
  return r;
}

FifoRules FifoRules::audit() {
  FifoRules r;
  r.option_acat = false;
  r.fees = true;
  r.share_assignment_opens_lot = true;
  r.root_alias = true;
  return r;
}

FifoRules FifoRules::fill_scan() {
  FifoRules r;
  r.symbol_change = false;
  r.option_acat = false;
  r.long_option_lots = true;
  r.root_alias = true;
  return r;
}

std::optional<std::string> plain_root_symbol(std::string_view symbol) {
  if (symbol.size() <= 6) return std::nullopt;
  std::string_view root = symbol.substr(0, 6);
  while (!root.empty() && root.back() == ' ') root.remove_suffix(1);
  if (root.size() < 2 || root.back() < '0' || root.back() > '9') return std::nullopt;
  std::string plain(root.substr(0, root.size() - 1));
  plain.resize(6, ' ');
  plain += symbol.substr(6);
  return plain;
}

std::string_view lot_event_name(LotEvent event) {
  switch (event) {
    case LotEvent::Open: return "OPEN";
    case LotEvent::Close: return "CLOSE";
    case LotEvent::CloseUnmatched: return "CLOSE_UNMATCHED";
    case LotEvent::Expired: return "EXPIRED";
    case LotEvent::Assigned: return "ASSIGNED";
    case LotEvent::AssignedIn: return "ASSIGNED_IN";
    case LotEvent::TransferIn: return "TRANSFER_IN";
    case LotEvent::SymbolChange: return "SYMBOL_CHANGE";
    case LotEvent::None: break;
  }
  return "NONE";
}

// ---- text keys ----------------------------------------------------------------------------

TextKeys::TextKeys()
    : arena_(std::make_unique<std::pmr::monotonic_buffer_resource>()), ids_(arena_.get()) {}
TextKeys::TextKeys(TextKeys&&) noexcept = default;
TextKeys& TextKeys::operator=(TextKeys&&) noexcept = default;
TextKeys::~TextKeys() = default;

std::uint32_t TextKeys::add(std::string_view text) {
  auto number = static_cast<std::uint32_t>(texts_.size());
  auto* copy = static_cast<char*>(arena_->allocate(std::max<std::size_t>(text.size(), 1), 1));
  std::copy(text.begin(), text.end(), copy);
  texts_.emplace_back(copy, text.size());
  if (indexed_) ids_.emplace(std::pmr::string(text, ids_.get_allocator()), number);
  return number;
}

void TextKeys::index_all() {
  if (indexed_) return;
  ids_.reserve(texts_.size());
  for (std::uint32_t i = 0; i < texts_.size(); ++i) {
    ids_.emplace(std::pmr::string(texts_[i], ids_.get_allocator()), i);
  }
  indexed_ = true;
}

std::uint32_t TextKeys::of(std::string_view text) {
  index_all();
  auto it = ids_.find(text);
  return it != ids_.end() ? it->second : add(text);
}

std::uint32_t TextKeys::of(std::string_view text, const void* names, std::uint32_t name) {
  if (!names) return of(text);
  if (names != names_) {
    // Numbers of other rows than before: those translations no longer hold, and a text of
    // these rows may already have a number, found by text.
    if (names_) index_all();
    names_ = names;
    from_names_.clear();
  }
  if (name >= from_names_.size()) from_names_.resize(std::size_t{name} + 1, kNone);
  std::uint32_t& ours = from_names_[name];
  // The rows number each distinct text once: a number not met yet is a new text, unless
  // texts also came another way (then the index knows them).
  if (ours == kNone) ours = indexed_ ? of(text) : add(text);
  return ours;
}

std::uint32_t TextKeys::find(std::string_view text) {
  index_all();
  auto it = ids_.find(text);
  return it == ids_.end() ? kNone : it->second;
}

std::pair<std::uint32_t, bool> PairSlots::of(std::uint32_t a, std::uint32_t b) {
  auto make = [&] {
    partner_.push_back(b);
    return static_cast<std::uint32_t>(partner_.size() - 1);
  };
  if (a >= by_first_.size()) by_first_.resize(std::size_t{a} + 1, kNone);
  std::uint32_t& first = by_first_[a];
  if (first == kNone) return {first = make(), true};
  if (partner_[first] == b) return {first, false};
  auto [other, fresh] = others_.try_emplace(std::uint64_t{a} << 32 | b, 0);
  if (fresh) other->second = make();
  return {other->second, fresh};
}

// ---- matcher ----------------------------------------------------------------------------------

std::uint32_t FifoMatcher::Book::queue(std::uint32_t key, std::uint32_t underlying_symbol,
                                       std::uint64_t& seq) {
  if (key >= slot.size()) slot.resize(std::size_t{key} + 1, kEnd);
  if (slot[key] == kEnd) {
    slot[key] = static_cast<std::uint32_t>(queues.size());
    Queue& q = queues.emplace_back();
    q.key = key;
    q.underlying_symbol = underlying_symbol;
    q.first_lots = seq++;
  }
  return slot[key];
}

FifoMatcher::Queue* FifoMatcher::Book::find(std::uint32_t key) {
  if (key >= slot.size() || slot[key] == kEnd) return nullptr;
  return &queues[slot[key]];
}

const FifoMatcher::Queue* FifoMatcher::Book::find(std::uint32_t key) const {
  if (key >= slot.size() || slot[key] == kEnd) return nullptr;
  return &queues[slot[key]];
}

void FifoMatcher::Book::push(Queue& q, const Lot& lot) {
  auto at = static_cast<std::uint32_t>(lots.size());
  lots.push_back(LotNode{lot, kEnd});
  if (q.empty()) {
    q.head = at;
  } else {
    lots[q.tail].next = at;
  }
  q.tail = at;
}

void FifoMatcher::Book::pop_front(Queue& q) {
  q.head = lots[q.head].next;
  if (q.head == kEnd) q.tail = kEnd;
}

bool FifoMatcher::Book::has_open_lots(const Queue* q) const {
  if (!q) return false;
  for (std::uint32_t i = q->head; i != kEnd; i = lots[i].next) {
    if (lots[i].lot.quantity > 0) return true;
  }
  return false;
}

void FifoMatcher::Book::collect_open(const TextKeys& keys, std::vector<OpenEntry>& out) const {
  for (const auto& q : queues) {
    std::vector<Lot> open;
    for (std::uint32_t i = q.head; i != kEnd; i = lots[i].next) {
      if (lots[i].lot.quantity > 0) open.push_back(lots[i].lot);
    }
    if (!open.empty()) out.push_back({q.first_lots, std::string(keys.text(q.key)), std::move(open)});
  }
}

FifoMatcher::FifoMatcher(FifoRules rules) : rules_(std::move(rules)) {}

std::uint32_t FifoMatcher::key_of(const std::string& text, std::uint32_t name,
                                  const FifoTrade& trade) {
  return keys_.of(text, trade.names, name);
}

FifoMatcher::Account& FifoMatcher::account_of(const FifoTrade& trade) {
  std::uint32_t number = key_of(trade.account_number, trade.account_name, trade);
  if (last_account_ < accounts_.size() && accounts_[last_account_].number == number) {
    return accounts_[last_account_];
  }
  // A desk has a handful of accounts: a look down the list beats any map.
  for (std::size_t i = 0; i < accounts_.size(); ++i) {
    if (accounts_[i].number == number) {
      last_account_ = i;
      return accounts_[i];
    }
  }
  last_account_ = accounts_.size();
  Account& made = accounts_.emplace_back();
  made.number = number;
  return made;
}

std::vector<std::pair<std::string, std::vector<Lot>>> FifoMatcher::open_lots(
    Book Account::*book) const {
  std::vector<OpenEntry> found;
  for (const auto& account : accounts_) (account.*book).collect_open(keys_, found);
  std::sort(found.begin(), found.end(),
            [](const OpenEntry& a, const OpenEntry& b) { return a.seq < b.seq; });
  std::vector<std::pair<std::string, std::vector<Lot>>> out;
  for (auto& f : found) out.emplace_back(std::move(f.key), std::move(f.lots));
  return out;
}

std::vector<std::pair<std::string, std::vector<Lot>>> FifoMatcher::open_option_lots() const {
  return open_lots(&Account::options);
}

std::vector<std::pair<std::string, std::vector<Lot>>> FifoMatcher::open_share_lots() const {
  return open_lots(&Account::shares);
}

FillOutcome FifoMatcher::apply(const FifoTrade& trade) {
  FillOutcome out;
  apply(trade, out);
  return out;
}

void FifoMatcher::apply(const FifoTrade& trade, FillOutcome& out) {
  out.event = LotEvent::None;
  out.matches.clear();
  out.realized = 0;
  out.unmatched = 0;
  out.via_alias = false;
  Account& account = account_of(trade);
  if (trade.is_option()) {
    apply_option(account, trade, out);
  } else {
    apply_share(account, trade, out);
  }
}

bool FifoMatcher::is_full_premium_close(std::string_view action) const {
  const auto& codes = rules_.full_premium_closes;
  return std::find(codes.begin(), codes.end(), action) != codes.end();
}

void FifoMatcher::open_lot(Book& book, std::uint32_t key, const FifoTrade& trade,
                           double price, double fee_per_unit) {
  std::uint32_t underlying = key_of(trade.underlying_symbol, trade.underlying_name, trade);
  Queue& q = book.queues[book.queue(key, underlying, next_seq_)];
  book.push(q, Lot{price, trade.quantity, rules_.fees ? fee_per_unit : 0.0});
}

std::vector<FifoMatcher::KeyTotal> FifoMatcher::realized_by_key() const {
  std::vector<KeyTotal> out;
  for (const auto& account : accounts_) {
    for (const Book* book : {&account.options, &account.shares}) {
      for (const auto& q : book->queues) {
        if (q.realized_any) {
          out.push_back(
              {keys_.text(q.key), keys_.text(q.underlying_symbol), q.realized, q.key});
        }
      }
    }
  }
  return out;
}

std::optional<double> FifoMatcher::realized_of(std::string_view key) const {
  std::uint32_t number = keys_.find(key);
  if (number == TextKeys::kNone) return std::nullopt;
  std::optional<double> sum;
  for (const auto& account : accounts_) {
    for (const Book* book : {&account.options, &account.shares}) {
      const Queue* q = book->find(number);
      if (q && q->realized_any) sum = sum.value_or(0.0) + q->realized;
    }
  }
  return sum;
}

void FifoMatcher::close(Book& book, std::uint32_t key, const FifoTrade& trade, bool option,
                        bool full_premium, FillOutcome& out) {
  double remaining = trade.quantity;
  double close_fee = rules_.fees ? trade.fee_per_unit() : 0.0;
  Queue* queue = book.find(key);
  if (option && rules_.root_alias && !book.has_open_lots(queue)) {
    if (auto plain = plain_root_symbol(keys_.text(key))) {
      std::uint32_t plain_key = keys_.find(*plain);
      Queue* aliased = plain_key == TextKeys::kNone ? nullptr : book.find(plain_key);
      if (book.has_open_lots(aliased)) {
        queue = aliased;
        out.via_alias = true;
      }
    }
  }
  while (remaining > 0 && queue && !queue->empty()) {
    Lot& lot = book.lots[queue->head].lot;
    double matched = std::min(remaining, lot.quantity);
    LotMatch m{.open_price = lot.price, .open_fee_per_unit = lot.fee_per_unit,
               .quantity = matched};
    if (full_premium) {
      m.realized = lot.price * matched * kOptionMultiplier - lot.fee_per_unit * matched;
    } else {
      m.close_price = trade.fill_price;
      m.close_fee_per_unit = close_fee;
      double gross = option ? (lot.price - trade.fill_price) * matched * kOptionMultiplier
                            : (trade.fill_price - lot.price) * matched;
      m.realized = gross - (lot.fee_per_unit + close_fee) * matched;
    }
    out.realized += m.realized;
    out.matches.push_back(m);
    lot.quantity -= matched;
    remaining -= matched;
    if (lot.quantity <= 0) book.pop_front(*queue);
  }
  if (remaining > 0) out.unmatched = remaining;
  if (!out.matches.empty()) {
    queue->realized += out.realized;
    queue->realized_any = true;
  }
}

void FifoMatcher::apply_option(Account& account, const FifoTrade& trade, FillOutcome& out) {
  std::string_view action = trade.action;
  auto symbol = [&] { return key_of(trade.symbol, trade.symbol_name, trade); };
  if (action == "STO"sv || (action == "BTO"sv && rules_.long_option_lots)) {
    open_lot(account.options, symbol(), trade, trade.fill_price, trade.fee_per_unit());
    out.event = LotEvent::Open;
  } else if (action == "BTC"sv || action == "STC"sv) {
    close(account.options, symbol(), trade, true, false, out);
    out.event = out.unmatched > 0 ? LotEvent::CloseUnmatched : LotEvent::Close;
  } else if (is_full_premium_close(action)) {
    close(account.options, symbol(), trade, true, true, out);
    out.event = action == "Expiration"sv ? LotEvent::Expired : LotEvent::Assigned;
  } else if (action == "Symbol Change"sv && rules_.symbol_change) {
    take_over_changed_symbol(account.options, trade);
    out.event = LotEvent::SymbolChange;
  } else if (action == "ACAT"sv && rules_.option_acat) {
    restate_acat(account.options, trade);
  }
  // Every other option action (BTO, Exercise, Deliver, ...) leaves the lots alone: long
  // options are not lots.
}

void FifoMatcher::apply_share(Account& account, const FifoTrade& trade, FillOutcome& out) {
  std::string_view action = trade.action;
  auto key = [&] { return key_of(trade.underlying(), trade.underlying_or_symbol_name(), trade); };
  if (action == "BTO"sv || action == "Buy"sv) {
    open_lot(account.shares, key(), trade, trade.fill_price, trade.fee_per_unit());
    out.event = LotEvent::Open;
  } else if (action == "Assignment"sv && rules_.share_assignment_opens_lot) {
    open_lot(account.shares, key(), trade, trade.fill_price, trade.fee_per_unit());
    out.event = LotEvent::AssignedIn;
  } else if (is_one_of(action, {"Transfer", "ACAT"}) && trade.quantity > 0) {
    open_lot(account.shares, key(), trade, 0.0, 0.0);
    out.event = LotEvent::TransferIn;
  } else if (is_one_of(action, {"STC", "Sell", "STO"})) {
    close(account.shares, key(), trade, false, false, out);
    out.event = out.unmatched > 0 ? LotEvent::CloseUnmatched : LotEvent::Close;
  }
}

// The new symbol takes the lots of the first other symbol of the account (in the order
// symbols first got lots) with open lots whose contract part is the same and whose root is a
// prefix of the new root or the other way round (an adjusted root such as ABC -> ABC1 after a
// corporate action).
void FifoMatcher::take_over_changed_symbol(Book& options, const FifoTrade& trade) {
  std::string_view key_part = contract_part(trade.symbol);
  std::string_view new_root = root_of(trade.symbol);
  // Queues are made in the order their keys first got lots: the first match is the oldest.
  std::optional<std::size_t> source;
  for (std::size_t i = 0; i < options.queues.size(); ++i) {
    const Queue& q = options.queues[i];
    std::string_view other = keys_.text(q.key);
    if (other == trade.symbol || q.empty() || contract_part(other) != key_part) continue;
    std::string_view old_root = root_of(other);
    if (!starts_with(new_root, old_root) && !starts_with(old_root, new_root)) continue;
    source = i;
    break;
  }
  if (!source) return;
  // The old symbol keeps its entry (and what it realised) without lots; the target may be
  // made here, which moves the queues, so both are found by index.
  std::uint32_t underlying = key_of(trade.underlying_symbol, trade.underlying_name, trade);
  std::uint32_t target =
      options.queue(key_of(trade.symbol, trade.symbol_name, trade), underlying, next_seq_);
  Queue& old_queue = options.queues[*source];
  std::uint32_t head = old_queue.head, tail = old_queue.tail;
  old_queue.head = old_queue.tail = kEnd;
  Queue& into = options.queues[target];
  if (into.empty()) {
    into.head = head;
  } else {
    options.lots[into.tail].next = head;
  }
  into.tail = tail;
}

void FifoMatcher::restate_acat(Book& options, const FifoTrade& trade) {
  Queue* q = options.find(key_of(trade.symbol, trade.symbol_name, trade));
  if (!q || q->empty() || trade.fill_price <= 0) return;
  double total = 0;
  for (std::uint32_t i = q->head; i != kEnd; i = options.lots[i].next) {
    total += options.lots[i].lot.quantity;
  }
  q->head = q->tail = kEnd;
  options.push(*q, Lot{trade.fill_price, total, 0.0});
}

RealizedTally::RealizedTally(FifoRules rules, FifoKey key)
    : matcher_(std::move(rules)), key_(key) {}

const FillOutcome& RealizedTally::add(const FifoTrade& trade) {
  matcher_.apply(trade, last_);
  // By symbol the matcher has already added the fill to its lot key.
  if (last_.matches.empty() || key_ == FifoKey::Symbol) return last_;
  std::uint32_t key;
  if (key_ == FifoKey::Underlying) {
    key = keys_.of(trade.underlying(), trade.names, trade.underlying_or_symbol_name());
  } else {
    std::string_view date = std::string_view(trade.executed_at).substr(0, 10);
    if (last_date_key_ == TextKeys::kNone || date != last_date_) {
      last_date_.assign(date);
      last_date_key_ = keys_.of(date);
    }
    key = last_date_key_;
  }
  if (key >= sums_.size()) {
    sums_.resize(std::size_t{key} + 1, 0.0);
    realized_any_.resize(std::size_t{key} + 1, false);
  }
  sums_[key] += last_.realized;
  realized_any_[key] = true;
  return last_;
}

std::optional<double> RealizedTally::find(std::string_view key) const {
  if (key_ == FifoKey::Symbol) return matcher_.realized_of(key);
  std::uint32_t number = keys_.find(key);
  if (number == TextKeys::kNone || number >= sums_.size() || !realized_any_[number]) {
    return std::nullopt;
  }
  return sums_[number];
}

RealizedMap RealizedTally::result() const {
  RealizedMap out;
  if (key_ == FifoKey::Symbol) {
    for (const auto& k : matcher_.realized_by_key()) out[std::string(k.key)] += k.realized;
    return out;
  }
  out.reserve(sums_.size());
  for (std::size_t i = 0; i < sums_.size(); ++i) {
    if (realized_any_[i]) out.emplace(std::string(keys_.text(static_cast<std::uint32_t>(i))), sums_[i]);
  }
  return out;
}

RealizedMap realized_by(const std::vector<FifoTrade>& trades, const FifoRules& rules,
                        FifoKey key) {
  RealizedTally tally(rules, key);
  for (const auto& trade : trades) tally.add(trade);
  return tally.result();
}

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
  std::vector<std::uint32_t> by_time;  // indexes of `rows`, oldest first
  std::vector<std::pair<std::array<std::uint64_t, 3>, std::uint32_t>> sort_keys;  // scratch
  std::vector<std::pair<std::uint64_t, std::uint32_t>> packed;                   // scratch
  std::array<std::uint32_t, kNamed> last_name{};  // the previous row's, checked first

  // Room for about as many rows as the previous read had: growing the buffers row by row
  // would copy them several times over on a large ledger. Untouched reserved memory costs
  // nothing, so a smaller read after a large one loses nothing.
  static inline std::atomic<std::size_t> last_rows{0};

  void clear() {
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

  // The number of `text`, stored as a new name when it has none.
  std::uint32_t intern(std::string_view text) {
    std::size_t hash = std::hash<std::string_view>{}(text);
    std::size_t mask = table.size() - 1;
    std::size_t at = hash & mask;
    while (table[at] != 0) {
      std::uint32_t number = table[at] - 1;
      if (names[number].hash == hash && same_text(names[number], text)) return number;
      at = (at + 1) & mask;
    }
    auto number = static_cast<std::uint32_t>(names.size());
    names.push_back(Name{static_cast<std::uint32_t>(texts.size()),
                         static_cast<std::uint32_t>(text.size()), hash});
    texts.append(text);
    table[at] = number + 1;
    if (names.size() * 2 > table.size()) grow_table();
    return number;
  }

  void add(sqlite3_stmt* stmt) {
    // Each column's value object is fetched once and read through it: the column accessors
    // repeat the statement's checks on every call, and a row takes two dozen of them. The
    // connection serves one thread at a time, which is all that reading the values asks.
    std::array<sqlite3_value*, kTexts + 5> v{};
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
    r.fee = sqlite3_value_double(v[9]);
    r.has_total = sqlite3_value_type(v[10]) != SQLITE_NULL;
    r.total_value = sqlite3_value_double(v[10]);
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

  // By executed_at as text (SQLite's binary order), then id.
  void order_by_time() {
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

void TradeRows::scan(const TradeFilter& filter,
                     const std::function<void(const FifoTrade&)>& visit) const {
  const Data& d = *data_;
  std::string to_bound = to_bound_of(filter);
  bool all = filters_nothing(filter);
  FifoTrade t;
  std::array<std::uint32_t, Data::kNamed> filled;
  filled.fill(Data::kNoName);
  for (std::uint32_t index : d.by_time) {
    const Data::Row& r = d.rows[index];
    if (!all && !d.keeps(r, filter, to_bound)) continue;
    d.fill(t, r, filled);
    visit(t);
  }
}

void TradeRows::scan_stored(const TradeFilter& filter,
                            const std::function<void(const TradeView&)>& visit) const {
  const Data& d = *data_;
  std::string to_bound = to_bound_of(filter);
  bool all = filters_nothing(filter);
  for (const auto& r : d.rows) {
    if (!all && !d.keeps(r, filter, to_bound)) continue;
    visit(d.trade_view(r));
  }
}

// The P&L views read the whole ledger, so this is their hot loop. The rows are read in
// storage order and sorted here: walking the time index would cost a random table lookup per
// row, several times the price of the scan. The general row type is avoided too, since it
// allocates every value of every row.
TradeRows TradeRows::read(sql::Db& conn, const TradeFilter& filter, TradeRows storage) {
  std::string query =
      "SELECT id, account_number, action, instrument_type, symbol, underlying_symbol, "
      "executed_at, fill_price, quantity, ABS(COALESCE(commission, 0)) + "
      "ABS(COALESCE(fees, 0)), total_value FROM trades WHERE 1 = 1";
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
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, query.c_str(), static_cast<int>(query.size()), &raw, nullptr);
  std::unique_ptr<sqlite3_stmt, StmtCloser> stmt(raw);
  if (rc != SQLITE_OK) fail(db, rc);
  for (std::size_t i = 0; i < params.size(); ++i) {
    rc = sqlite3_bind_text(raw, static_cast<int>(i + 1), params[i].c_str(),
                           static_cast<int>(params[i].size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) fail(db, rc);
  }
  TradeRows out = std::move(storage);
  if (!out.data_) out.data_ = std::make_unique<Data>();
  Data& d = *out.data_;
  d.clear();
  std::size_t expected = Data::last_rows.load(std::memory_order_relaxed);
  d.rows.reserve(expected);
  d.texts.reserve(expected * 32);
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) d.add(raw);
  if (rc != SQLITE_DONE) fail(db, rc);
  stmt.reset();
  Data::last_rows.store(d.rows.size(), std::memory_order_relaxed);
  d.order_by_time();
  return out;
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

namespace {

RealizedMap realized_by_scan(const std::optional<TradeIdSet>& trade_ids, bool by_underlying,
                             const std::function<void(const std::function<void(const FifoTrade&)>&)>& scan) {
  if (trade_ids && trade_ids->empty()) return {};
  RealizedTally tally(FifoRules::realized(),
                      by_underlying ? FifoKey::Underlying : FifoKey::Symbol);
  scan([&](const FifoTrade& t) { tally.add(t); });
  return tally.result();
}

}  // namespace

RealizedMap _fifo_realized(sql::Db& conn, const std::optional<std::string>& account,
                           const std::optional<std::string>& last_date,
                           const std::optional<TradeIdSet>& trade_ids, bool by_underlying) {
  return realized_by_scan(trade_ids, by_underlying, [&](const auto& visit) {
    scan_fifo_trades(conn, {.account = account, .to_date = last_date, .trade_ids = trade_ids},
                     visit);
  });
}

RealizedMap _fifo_realized(const TradeRows& trades, const std::optional<std::string>& account,
                           const std::optional<std::string>& last_date,
                           const std::optional<TradeIdSet>& trade_ids, bool by_underlying) {
  return realized_by_scan(trade_ids, by_underlying, [&](const auto& visit) {
    trades.scan({.account = account, .to_date = last_date, .trade_ids = trade_ids}, visit);
  });
}

}  // namespace tamsel::api::fifo
