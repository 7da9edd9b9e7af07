#include "sidecar/Team/fifo.h"

#include <algorithm>
#include <memory>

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

const std::vector<std::string>& opening_actions() {
  static const std::vector<std::string> codes{"STO", "BTO", "Buy"};
  return codes;
}

std::vector<std::string> closing_actions(const FifoRules& rules) {
  std::vector<std::string> codes{"BTC", "STC", "Sell"};
  codes.insert(codes.end(), rules.lifecycle_closes.begin(), rules.lifecycle_closes.end());
  if (rules.symbol_change) codes.emplace_back("Symbol Change");
  return codes;
}

FifoRules FifoRules::realized() { return FifoRules{}; }

FifoRules FifoRules::history() {
  FifoRules r;
  r.lifecycle_closes.emplace_back("Deliver");
  r.symbol_change = false;
  r.option_acat = false;
  r.fees = true;
  return r;
}

FifoRules FifoRules::calendar() {
  FifoRules r;
  r.lifecycle_closes.emplace_back("Deliver");
  r.fees = true;
  return r;
}

FifoRules FifoRules::audit() {
  FifoRules r;
  r.option_acat = false;
  r.fees = true;
  r.share_assignment_buys = true;
  r.root_alias = true;
  return r;
}

FifoRules FifoRules::fill_scan() {
  FifoRules r;
  r.symbol_change = false;
  r.option_acat = false;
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

// ---- matcher ----------------------------------------------------------------------------------

namespace {

constexpr std::uint32_t kEnd = 0xFFFFFFFF;

// The lots of a book sit in one list; each key's queue chains its own, oldest first.
struct LotNode {
  Lot lot;
  std::uint32_t next = kEnd;
};

struct OpenEntry {
  std::uint64_t seq = 0;
  std::string key;
  std::vector<Lot> lots;
};

}  // namespace

// Which lots a fill may close.
enum class FifoMatcher::Side { Short, Long, Any };

// One key's lots (indexes into the book's list) and what closing them realised.
struct FifoMatcher::Queue {
  std::uint32_t key = 0;                // TextKeys number of the lot key
  std::uint32_t underlying_symbol = 0;  // number of the row's that first opened lots here
  std::uint32_t head = kEnd, tail = kEnd;
  std::uint64_t first_lots = 0;  // when the key first got lots, for the order of keys
  double realized = 0;           // every match closed against this key
  bool realized_any = false;

  bool empty() const { return head == kEnd; }
};

struct FifoMatcher::Book {
  std::vector<Queue> queues;        // in the order they were made
  std::vector<std::uint32_t> slot;  // by key number: index into queues, or kEnd
  std::vector<LotNode> lots;

  // The index of the key's queue, made (numbered `seq`) when missing.
  std::uint32_t queue(std::uint32_t key, std::uint32_t underlying_symbol,
                      std::uint64_t& seq);
  Queue* find(std::uint32_t key);
  const Queue* find(std::uint32_t key) const;
  void push(Queue& q, const Lot& lot);
  void pop_front(Queue& q);
  // Whether the queue holds a lot with quantity above 0 that a close of `side` may take.
  bool has_open_lots(const Queue* q, Side side) const;
  void collect_open(const TextKeys& keys, std::vector<OpenEntry>& out) const;
};

// Lots never cross accounts: a close in one account finds only that account's lots.
struct FifoMatcher::Account {
  std::uint32_t number = 0;  // TextKeys number of the account number
  Book options;
  Book shares;
};

// How a close prices its matches.
struct FifoMatcher::CloseAt {
  double price = 0;          // a fill's own price
  bool lifecycle = false;    // a lifecycle row: priced by its cash instead
  double cash_per_unit = 0;  // that row's cash per contract (or share), signed
  bool closing_row = false;  // a closing action, not an opening fill netting the other side
};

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

bool FifoMatcher::Book::has_open_lots(const Queue* q, Side side) const {
  if (!q) return false;
  for (std::uint32_t i = q->head; i != kEnd; i = lots[i].next) {
    const Lot& lot = lots[i].lot;
    if (lot.quantity > 0 && (side == Side::Any || lot.is_short == (side == Side::Short))) {
      return true;
    }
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
FifoMatcher::FifoMatcher(FifoMatcher&&) noexcept = default;
FifoMatcher& FifoMatcher::operator=(FifoMatcher&&) noexcept = default;
FifoMatcher::~FifoMatcher() = default;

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
    bool options) const {
  std::vector<OpenEntry> found;
  for (const auto& account : accounts_) {
    (options ? account.options : account.shares).collect_open(keys_, found);
  }
  std::sort(found.begin(), found.end(),
            [](const OpenEntry& a, const OpenEntry& b) { return a.seq < b.seq; });
  std::vector<std::pair<std::string, std::vector<Lot>>> out;
  for (auto& f : found) out.emplace_back(std::move(f.key), std::move(f.lots));
  return out;
}

std::vector<std::pair<std::string, std::vector<Lot>>> FifoMatcher::open_option_lots() const {
  return open_lots(true);
}

std::vector<std::pair<std::string, std::vector<Lot>>> FifoMatcher::open_share_lots() const {
  return open_lots(false);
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
  out.opened = 0;
  out.via_alias = false;
  Account& account = account_of(trade);
  if (trade.is_option()) {
    apply_option(account, trade, out);
  } else {
    apply_share(account, trade, out);
  }
}

bool FifoMatcher::is_lifecycle_close(std::string_view action) const {
  const auto& codes = rules_.lifecycle_closes;
  return std::find(codes.begin(), codes.end(), action) != codes.end();
}

std::vector<FifoMatcher::KeyTotal> FifoMatcher::realized_by_key() const {
  std::vector<KeyTotal> out;
  for (const auto& account : accounts_) {
    for (const Book* book : {&account.options, &account.shares}) {
      for (const auto& q : book->queues) {
        if (q.realized_any) {
          out.push_back({keys_.text(account.number), keys_.text(q.key),
                         keys_.text(q.underlying_symbol), q.realized, q.key});
        }
      }
    }
  }
  return out;
}

std::optional<double> FifoMatcher::realized_of(std::string_view key) const {
  return sum_realized(key, std::nullopt);
}

std::optional<double> FifoMatcher::realized_of(std::string_view account,
                                               std::string_view key) const {
  return sum_realized(key, account);
}

std::optional<double> FifoMatcher::sum_realized(
    std::string_view key, const std::optional<std::string_view>& only_account) const {
  std::uint32_t number = keys_.find(key);
  if (number == TextKeys::kNone) return std::nullopt;
  std::uint32_t account_number = only_account ? keys_.find(*only_account) : TextKeys::kNone;
  if (only_account && account_number == TextKeys::kNone) return std::nullopt;
  std::optional<double> sum;
  for (const auto& account : accounts_) {
    if (only_account && account.number != account_number) continue;
    for (const Book* book : {&account.options, &account.shares}) {
      const Queue* q = book->find(number);
      if (q && q->realized_any) sum = sum.value_or(0.0) + q->realized;
    }
  }
  return sum;
}

double FifoMatcher::close(Book& book, std::uint32_t key, const FifoTrade& trade, bool option,
                          Side side, double quantity, const CloseAt& at, FillOutcome& out) {
  double remaining = quantity;
  double close_fee = rules_.fees ? trade.fee_per_unit() : 0.0;
  double multiplier = option ? kOptionMultiplier : 1.0;
  Queue* queue = book.find(key);
  // An opening fill nets only its own symbol's lots: another root's are no part of its trade.
  if (option && rules_.root_alias && at.closing_row && !book.has_open_lots(queue, side)) {
    if (auto plain = plain_root_symbol(keys_.text(key))) {
      std::uint32_t plain_key = keys_.find(*plain);
      Queue* aliased = plain_key == TextKeys::kNone ? nullptr : book.find(plain_key);
      if (book.has_open_lots(aliased, side)) {
        queue = aliased;
        out.via_alias = true;
      }
    }
  }
  double realized = 0;
  bool matched_any = false;
  while (remaining >= kClosedBelow && queue && !queue->empty()) {
    Lot& lot = book.lots[queue->head].lot;
    // A queue holds one side at a time; a lot of the other side ends the close.
    if (side != Side::Any && lot.is_short != (side == Side::Short)) break;
    double matched = std::min(remaining, lot.quantity);
    double price = at.price;
    if (at.lifecycle) {
      // The row's cash as the price of a close from this lot's side: cash paid out buys a
      // short lot back, cash received sells a long one. No cash is a close at exactly 0.
      double from_side = lot.is_short ? -at.cash_per_unit : at.cash_per_unit;
      price = at.cash_per_unit == 0 ? 0.0 : from_side / multiplier;
    }
    double gross = (lot.is_short ? lot.price - price : price - lot.price) * matched * multiplier;
    LotMatch m{.open_price = lot.price,
               .open_fee_per_unit = lot.fee_per_unit,
               .close_price = price,
               .close_fee_per_unit = close_fee,
               .quantity = matched,
               .realized = gross - (lot.fee_per_unit + close_fee) * matched};
    realized += m.realized;
    matched_any = true;
    out.matches.push_back(m);
    lot.quantity -= matched;
    remaining -= matched;
    if (lot.quantity < kClosedBelow) book.pop_front(*queue);
  }
  if (remaining < kClosedBelow) remaining = 0;
  if (matched_any) {
    out.realized += realized;
    queue->realized += realized;
    queue->realized_any = true;
  }
  return remaining;
}

void FifoMatcher::open_or_net(Book& book, std::uint32_t key, const FifoTrade& trade,
                              bool option, bool is_short, double price, double fee_per_unit,
                              FillOutcome& out) {
  double rest = close(book, key, trade, option, is_short ? Side::Long : Side::Short,
                      trade.quantity, CloseAt{.price = price}, out);
  if (rest < kClosedBelow) return;
  std::uint32_t underlying = key_of(trade.underlying_symbol, trade.underlying_name, trade);
  Queue& q = book.queues[book.queue(key, underlying, next_seq_)];
  book.push(q, Lot{price, rest, rules_.fees ? fee_per_unit : 0.0, is_short});
  out.opened = rest;
}

void FifoMatcher::apply_option(Account& account, const FifoTrade& trade, FillOutcome& out) {
  std::string_view action = trade.action;
  auto symbol = [&] { return key_of(trade.symbol, trade.symbol_name, trade); };
  auto closed = [&](Side side, CloseAt at) {
    at.closing_row = true;
    out.unmatched = close(account.options, symbol(), trade, true, side, trade.quantity, at, out);
  };
  if (action == "STO"sv || action == "BTO"sv) {
    open_or_net(account.options, symbol(), trade, true, action == "STO"sv, trade.fill_price,
                trade.fee_per_unit(), out);
    out.event = out.matches.empty() ? LotEvent::Open : LotEvent::Close;
  } else if (action == "BTC"sv || action == "STC"sv) {
    closed(action == "BTC"sv ? Side::Short : Side::Long, CloseAt{.price = trade.fill_price});
    out.event = out.unmatched > 0 ? LotEvent::CloseUnmatched : LotEvent::Close;
  } else if (is_lifecycle_close(action)) {
    // A cash settlement's cash is shared out over its contracts; a physical event has none.
    double cash = trade.total_value.value_or(0.0);
    closed(Side::Any, CloseAt{.lifecycle = true,
                              .cash_per_unit = trade.quantity > 0 && cash != 0
                                                   ? cash / trade.quantity
                                                   : 0.0});
    out.event = action == "Expiration"sv ? LotEvent::Expired : LotEvent::Assigned;
  } else if (action == "Symbol Change"sv && rules_.symbol_change) {
    take_over_changed_symbol(account.options, trade);
    out.event = LotEvent::SymbolChange;
  } else if (action == "ACAT"sv && rules_.option_acat) {
    restate_acat(account.options, trade);
  }
  // Every other option action (Receive, Transfer, ...) moves no cash and leaves the lots alone.
}

void FifoMatcher::apply_share(Account& account, const FifoTrade& trade, FillOutcome& out) {
  std::string_view action = trade.action;
  auto key = [&] { return key_of(trade.underlying(), trade.underlying_or_symbol_name(), trade); };
  auto fill = [&](bool sell, double price, double fee_per_unit) {
    open_or_net(account.shares, key(), trade, false, sell, price, fee_per_unit, out);
  };
  if (is_one_of(action, {"BTO", "Buy", "BTC"})) {
    fill(false, trade.fill_price, trade.fee_per_unit());
    out.event = out.matches.empty() ? LotEvent::Open : LotEvent::Close;
  } else if (action == "Assignment"sv && rules_.share_assignment_buys) {
    fill(false, trade.fill_price, trade.fee_per_unit());
    out.event = LotEvent::AssignedIn;
  } else if (is_one_of(action, {"Transfer", "ACAT"}) && trade.quantity > 0) {
    // Shares moved in without cash: they cost what the ACAT cost tool set as their price
    // (what the broker shows), else 0; a transfer carries no fee.
    fill(false, trade.fill_price > 0 ? trade.fill_price : 0.0, 0.0);
    out.event = LotEvent::TransferIn;
  } else if (is_one_of(action, {"STC", "Sell", "STO"})) {
    fill(true, trade.fill_price, trade.fee_per_unit());
    out.event = out.matches.empty() ? LotEvent::Open : LotEvent::Close;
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
  bool is_short = options.lots[q->head].lot.is_short;
  for (std::uint32_t i = q->head; i != kEnd; i = options.lots[i].next) {
    total += options.lots[i].lot.quantity;
  }
  q->head = q->tail = kEnd;
  options.push(*q, Lot{trade.fill_price, total, 0.0, is_short});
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
