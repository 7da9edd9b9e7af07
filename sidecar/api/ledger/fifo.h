// The one first-in-first-out lot matcher behind every realised figure of the desk.
//
// Short option lots are opened by sells to open and closed by buys or sells to close and by
// the lifecycle rows that keep the whole premium (expiration, assignment); share lots are
// opened by buys and transfers in and closed by sells. Long options are never lots, so they
// realise nothing; a close that finds no lot left realises nothing for the rest (there are
// no negative lots). Lots belong to their account: a close in one account never matches
// another account's lots, so a walk over all accounts sums the accounts' own results.
//
// The views differ only in a few rules, which FifoRules switches; they all walk the trades
// oldest first through one FifoMatcher and add each fill's realised amount to a key of their
// choice (option symbol, underlying or date of the closing row):
//
//   view                 full-premium closes               Symbol Change  option ACAT  fees
//   realized()           Expiration, Assignment            yes            yes          no
//   history()            Expiration, Assignment, Deliver   no             no           yes
//   calendar()           Expiration, Assignment, Deliver   yes            yes (fee 0)  yes
//   audit()              Expiration, Assignment            yes            no           yes
//                        (and a share Assignment opens a share lot at its fill)
//   fill_scan()          Expiration, Assignment            no             no           no
//                        (long options are lots too: only the quantities are read)
//
// The audit and the fill scan also follow adjusted option roots: a close of a symbol without
// open lots whose root ends in a digit (GME1 after a corporate action) closes the lots of
// the plain root (GME) when those are open.
//
// Typical use:
//   RealizedTally tally(FifoRules::realized(), FifoKey::Symbol);
//   scan_fifo_trades(conn, {.account = acct}, [&](const FifoTrade& t) { tally.add(t); });
//   double pnl = tally.find(symbol).value_or(0);    // or tally.result() for every key
// or, for a per-fill ledger (the audit), FifoMatcher::apply on each trade and read its
// FillOutcome: the event, every lot match with its prices and fees, what is left unmatched.
// All amounts are unrounded; callers round as their view says.
#pragma once

#include "common/sqlite.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <memory_resource>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tamsel::api::fifo {

using TradeIdSet = std::set<std::int64_t>;

// Maps by text that one walk builds by the tens of thousands: their nodes and keys come from
// an arena (freed at once with the walk, not node by node), and they are searched with any
// string_view without building a key.
struct TextHash {
  using is_transparent = void;
  // Deliberately not noexcept: libstdc++ then stores each node's hash beside it, so lookups
  // and rehashes compare hashes before the long keys.
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
struct TextEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};
template <typename V>
using TextMap = std::pmr::unordered_map<std::pmr::string, V, TextHash, TextEqual>;

// The entry of `key`, made from `make()` when missing.
template <typename V, typename Make>
V& find_or_add(TextMap<V>& map, std::string_view key, Make make) {
  auto it = map.find(key);
  if (it != map.end()) return it->second;
  return map.emplace(std::pmr::string(key, map.get_allocator()), make()).first->second;
}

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

  // instrument_type contains "Option".
  bool is_option() const;
  // The share-lot key: underlying_symbol, else symbol.
  const std::string& underlying() const;
  // First 10 characters of executed_at.
  std::string date() const;
  // fee / quantity, 0 when the quantity is 0.
  double fee_per_unit() const;
};

// The switches of one view (see the table above). Start from a preset.
struct FifoRules {
  // Option actions that close lots keeping the whole premium.
  std::vector<std::string> full_premium_closes{"Expiration", "Assignment"};
  // An option `Symbol Change` row takes over the lots of the symbol it replaces.
  bool symbol_change = true;
  // An option `ACAT` row with a fill above 0 restates the symbol's lots as one lot at that
  // fill (fee per unit 0).
  bool option_acat = true;
  // Lots carry the fee per unit of their opening row; closes realise net of both fees.
  bool fees = false;
  // A share `Assignment` opens a share lot at its fill (with its fee per unit).
  bool share_assignment_opens_lot = false;
  // An option `BTO` opens a lot like `STO`, so a close finds any open contract. The realised
  // amounts are then meaningless for long lots: only the quantities may be read.
  bool long_option_lots = false;
  // An option close whose symbol has no open lots takes the lots of plain_root_symbol().
  bool root_alias = false;

  static FifoRules realized();
  static FifoRules history();
  static FifoRules calendar();
  static FifoRules audit();
  static FifoRules fill_scan();
};

// The symbol with the last character of its six-character root dropped and the root padded
// back to six ("GME1  250117P00020000" -> "GME   250117P00020000"), when that character is a
// digit and something of the root is left; nullopt otherwise.
std::optional<std::string> plain_root_symbol(std::string_view symbol);

struct Lot {
  double price = 0;
  double quantity = 0;
  double fee_per_unit = 0;  // 0 unless the rules carry fees
};

// What one fill did to the lots (the audit's labels).
enum class LotEvent {
  None,
  Open,            // opened a lot
  Close,           // closed lots at its fill
  CloseUnmatched,  // a close with quantity left that found no lot
  Expired,         // option Expiration at the full premium
  Assigned,        // another full-premium option close (Assignment, Deliver)
  AssignedIn,      // share lot from an assignment
  TransferIn,      // share lot at 0 from a transfer or ACAT
  SymbolChange,    // an option row naming a changed symbol
};

// "OPEN", "CLOSE", "CLOSE_UNMATCHED", "EXPIRED", "ASSIGNED", "ASSIGNED_IN", "TRANSFER_IN",
// "SYMBOL_CHANGE", "NONE".
std::string_view lot_event_name(LotEvent event);

// One lot (or part of one) closed by a fill. close_price is 0 for a full-premium close.
struct LotMatch {
  double open_price = 0;
  double open_fee_per_unit = 0;
  double close_price = 0;
  double close_fee_per_unit = 0;
  double quantity = 0;
  double realized = 0;
};

struct FillOutcome {
  LotEvent event = LotEvent::None;
  std::vector<LotMatch> matches;  // oldest lot first
  double realized = 0;            // sum of the matches (0 without any)
  double unmatched = 0;           // quantity of a close that found no lot
  bool via_alias = false;         // the close took the lots of plain_root_symbol()
};

// The lots of one walk. Option lots are queued per account and option symbol, share lots per
// account and underlying.
// Not thread-safe; one matcher per walk. Feed trades in time order (executed_at as text, then
// id), which is what scan_fifo_trades delivers.
class FifoMatcher {
 public:
  explicit FifoMatcher(FifoRules rules = FifoRules::realized());

  // Applies one fill and says what it did. A fill without matches realises nothing.
  FillOutcome apply(const FifoTrade& trade);
  // The same into `out` (cleared first), so a long walk can reuse one outcome's storage.
  void apply(const FifoTrade& trade, FillOutcome& out);

  // Lots still open (quantity above 0), keys in the order they first got lots (a symbol whose
  // lots moved on a symbol change keeps its place should it get lots again); a key open in
  // two accounts comes once per account.
  std::vector<std::pair<std::string, std::vector<Lot>>> open_option_lots() const;
  std::vector<std::pair<std::string, std::vector<Lot>>> open_share_lots() const;

  // What the walk realised under each lot key (an option's symbol; shares: the underlying),
  // which is also the closing rows' key, with the `underlying_symbol` of the row that first
  // opened lots under it. Only keys with at least one match, in no particular order, once per
  // account that has them; a symbol that handed its lots on keeps what it realised before.
  // The views stay valid until the next apply.
  struct KeyTotal {
    std::string_view key;
    std::string_view underlying_symbol;
    double realized = 0;
  };
  std::vector<KeyTotal> realized_by_key() const;
  // The realised sum of one lot key over all accounts, or nullopt without any match.
  std::optional<double> realized_of(std::string_view key) const;

 private:
  // One key's lots, oldest first from `head` (a vector with a moving front: most queues hold
  // one or two lots, and a deque per key costs far more).
  struct Queue {
    Queue(std::pmr::memory_resource* arena, std::uint64_t seq, std::string_view underlying)
        : lots(arena), first_lots(seq), underlying_symbol(underlying, arena) {}

    std::pmr::vector<Lot> lots;
    std::size_t head = 0;
    std::uint64_t first_lots = 0;  // when the key first got lots, for the order of keys
    std::pmr::string underlying_symbol;  // of the row that first opened lots here
    double realized = 0;                 // every match closed against this key
    bool realized_any = false;

    bool empty() const { return head == lots.size(); }
    Lot& front() { return lots[head]; }
    void pop_front();
  };

  struct OpenEntry {
    std::uint64_t seq = 0;
    std::string key;
    std::vector<Lot> lots;
  };

  struct Book {
    Book(std::pmr::memory_resource* arena, std::uint64_t* seq) : queues(arena), next_seq(seq) {}

    TextMap<Queue> queues;
    std::uint64_t* next_seq;  // the matcher's, so the order of keys spans accounts

    Queue& queue(std::string_view key, std::string_view underlying_symbol);
    Queue* find(std::string_view key);
    const Queue* find(std::string_view key) const;
    void collect_open(std::vector<OpenEntry>& out) const;
  };

  // Lots never cross accounts: a close in one account finds only that account's lots.
  struct Account {
    Account(std::pmr::memory_resource* arena, std::uint64_t* seq)
        : options(arena, seq), shares(arena, seq) {}
    Book options;
    Book shares;
  };

  Account& account_of(std::string_view account_number);
  std::vector<std::pair<std::string, std::vector<Lot>>> open_lots(Book Account::*book) const;
  void apply_option(Account& account, const FifoTrade& trade, FillOutcome& out);
  void apply_share(Account& account, const FifoTrade& trade, FillOutcome& out);
  void open_lot(Book& book, const std::string& key, const FifoTrade& trade, double price,
                double fee_per_unit);
  // Closes up to the trade's quantity against the key's queue, oldest lot first.
  // `full_premium`: an option close keeping the premium; `option`: multiplier 100 and lot
  // price minus fill.
  void close(Book& book, const std::string& key, const FifoTrade& trade, bool option,
             bool full_premium, FillOutcome& out);
  void take_over_changed_symbol(Book& options, const FifoTrade& trade);
  void restate_acat(Book& options, const FifoTrade& trade);
  bool is_full_premium_close(const std::string& action) const;

  // The arena and the key counter sit on the heap so that their addresses, which every book
  // holds, survive a move of the matcher.
  struct Shared {
    std::pmr::monotonic_buffer_resource arena;
    std::uint64_t next_seq = 0;
  };

  FifoRules rules_;
  std::unique_ptr<Shared> shared_;
  TextMap<Account> accounts_;
};

// Which key a realised amount is added to.
enum class FifoKey {
  Symbol,      // an option's symbol; shares: the underlying
  Underlying,  // the closing row's underlying (underlying_symbol, else symbol), options too
  Date,        // the closing row's date (first 10 characters of executed_at)
};

using RealizedMap = std::unordered_map<std::string, double>;

// A matcher that sums each fill's realised amount into its key. Only fills with at least one
// match create a key. Not rounded. Movable, not copyable.
class RealizedTally {
 public:
  RealizedTally(FifoRules rules, FifoKey key);
  // Applies the fill (in time order); the outcome stays valid until the next add.
  const FillOutcome& add(const FifoTrade& trade);
  // The sum of one key, or nullopt when nothing was realised under it.
  std::optional<double> find(std::string_view key) const;
  // Every key with its sum.
  RealizedMap result() const;

 private:
  FifoMatcher matcher_;
  FillOutcome last_;
  FifoKey key_;
  // By underlying or date; by symbol the matcher's own per-key sums serve (the lot keys are
  // the closing rows' keys), which spares a second map of every symbol.
  std::unique_ptr<std::pmr::monotonic_buffer_resource> arena_;
  TextMap<double> realized_;
};

// A RealizedTally over a list already in time order; every key with its sum.
RealizedMap realized_by(const std::vector<FifoTrade>& trades, const FifoRules& rules,
                        FifoKey key);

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

  // Hands the rows that match `filter` to `visit`, oldest first (executed_at as text in
  // SQLite's binary order, ties by id); the reference is valid only during the call.
  void scan(const TradeFilter& filter, const std::function<void(const FifoTrade&)>& visit) const;
  // The same in id order, as views (no copy of the texts).
  void scan_stored(const TradeFilter& filter,
                   const std::function<void(const TradeView&)>& visit) const;

  std::size_t size() const;

 private:
  struct Data;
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

// The realised P&L map of the positions and the overview: `realized()` rules over the trades
// of the account (all when nullopt), up to the last date (inclusive) and within the trade ids
// when given. Keys: an option's symbol, or its closing row's underlying with by_underlying;
// shares always by underlying. An empty id set returns an empty map at once.
RealizedMap _fifo_realized(sql::Db& conn, const std::optional<std::string>& account,
                           const std::optional<std::string>& last_date = {},
                           const std::optional<TradeIdSet>& trade_ids = {},
                           bool by_underlying = false);
// The same over trades already read.
RealizedMap _fifo_realized(const TradeRows& trades, const std::optional<std::string>& account,
                           const std::optional<std::string>& last_date = {},
                           const std::optional<TradeIdSet>& trade_ids = {},
                           bool by_underlying = false);

// The ids as a JSON array text for `IN (SELECT value FROM json_each(?))`.
std::string id_list_param(const TradeIdSet& ids);

}  // namespace tamsel::api::fifo
