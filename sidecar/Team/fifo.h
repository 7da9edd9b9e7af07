// The one first-in-first-out lot matcher behind every realised figure of the desk.
//
// Lots sit on both sides. Options, per option symbol: a sell to open opens a short lot and a
// buy to open a long lot (each first closes lots of the other side, should any be open); a buy
// to close closes short lots at (lot - fill) x qty x 100 and a sell to close long lots at
// (fill - lot) x qty x 100; the lifecycle rows (expiration, assignment, exercise) close
// whatever lots are open with the row's own cash (`total_value`: a cash settlement, 0 or NULL
// for a physical event), shared out over the contracts, so each lot realises its opening cash
// plus its part of that cash: a short option without a settlement keeps its premium, a long
// one loses its cost, and a short SPXW put sold for +500 and settled at -1,200 realises -700.
// Shares, per underlying: a buy first closes short lots at (lot - fill) x qty and opens a long
// lot for the rest; a sale first closes long lots at (fill - lot) x qty and opens a short lot
// for the rest; transfers in open a long lot at their fill price (the cost the user set), at 0
// without one. A close that finds no lot on its side realises nothing for the rest.
// Quantities are fractional (0.123456 of a share); a lot, or the rest of a fill, below
// kClosedBelow of a unit counts as nothing, so 0.1 + 0.2 - 0.3 leaves no lot behind. Lots
// belong to their account: a close in one account never matches another account's lots, and
// every per-key result is kept per account (realized_of(account, key), KeyTotal::account), so
// a walk over all accounts sums the accounts' own results and a row of one account shows its
// own.
//
// So every fill's cash lands in exactly one lot or match: an underlying whose instruments are
// all back at zero has realised the sum of its fills' gross cash (a transfer's cost counting
// as cash paid), whatever the order, and the fee-aware views that sum less every fee of those
// fills (a lifecycle row's fee once).
//
// The views differ only in a few rules, which FifoRules switches; they all walk the trades
// oldest first through one FifoMatcher and add each fill's realised amount to a key of their
// choice (option symbol, underlying or date of the closing row):
//
//   view                 lifecycle closes                          Symbol Change  option ACAT  fees
//   realized()           Expiration, Assignment, Exercise          yes            yes          no
//   history()            Expiration, Assignment, Exercise, Deliver no             no           yes
//   calendar()           Expiration, Assignment, Exercise, Deliver yes            yes (fee 0)  yes
//   audit()              Expiration, Assignment, Exercise          yes            no           yes
//                        (and a share Assignment buys shares at its fill)
//   fill_scan()          Expiration, Assignment, Exercise          no             no           no
//
// The audit and the fill scan also follow adjusted option roots: a close of a symbol without
// open lots on its side whose root ends in a digit (GME1 after a corporate action) closes the
// lots of the plain root (GME) when those are open; a symbol with lots of its own always
// closes its own.
//
// A view that groups the rows itself (the closed positions) takes which rows open and which
// close from opening_actions() and closing_actions(rules), so it counts them as the matcher
// does; an instrument is an option by FifoTrade::is_option() (its type contains "Option":
// equity and index options alike), shares otherwise.
//
// Typical use:
//   RealizedTally tally(FifoRules::realized(), FifoKey::Symbol);
//   scan_fifo_trades(conn, {.account = acct}, [&](const FifoTrade& t) { tally.add(t); });
//   double pnl = tally.find(symbol).value_or(0);    // or tally.result() for every key
// or, for a per-fill ledger (the audit), FifoMatcher::apply on each trade and read its
// FillOutcome: the event, every lot match with its prices and fees, what is left unmatched.
// All amounts are unrounded; callers round as their view says.
#pragma once

#include "sidecar/Team/dense_keys.h"
#include "sidecar/Team/trade_rows.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tamsel::api::fifo {

// A lot whose quantity falls below this (of a share or a contract) is closed, and the rest of
// a fill below it is nothing: sums of fractional quantities leave such crumbs
// (0.1 + 0.2 - 0.3 = 5.6e-17).
inline constexpr double kClosedBelow = 1e-9;

// The switches of one view (see the table above). Start from a preset.
struct FifoRules {
  // Option actions that close whatever lots are open with the row's own cash (total_value,
  // 0 when it carries none).
  std::vector<std::string> lifecycle_closes{"Expiration", "Assignment", "Exercise"};
  // An option `Symbol Change` row takes over the lots of the symbol it replaces.
  bool symbol_change = true;
  // An option `ACAT` row with a fill above 0 restates the symbol's lots as one lot at that
  // fill (fee per unit 0).
  bool option_acat = true;
  // Lots carry the fee per unit of their opening row; closes realise net of both fees.
  bool fees = false;
  // A share `Assignment` buys shares at its fill (with its fee per unit).
  bool share_assignment_buys = false;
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

// The actions whose fills open lots (after netting lots of the other side): STO, BTO, Buy.
// Share transfers in (Transfer, ACAT) open lots too, without being trades.
const std::vector<std::string>& opening_actions();
// The actions that close lots under `rules`: BTC, STC, Sell, the lifecycle closes and, where
// the rules follow it, Symbol Change (which hands the lots of the old symbol on).
std::vector<std::string> closing_actions(const FifoRules& rules);

struct Lot {
  double price = 0;
  double quantity = 0;
  double fee_per_unit = 0;  // 0 unless the rules carry fees
  bool is_short = false;    // sold first, closed by a buy
};

// What one fill did to the lots (the audit's labels).
enum class LotEvent {
  None,
  Open,            // opened a lot
  Close,           // closed lots at its fill (and opened one for any rest)
  CloseUnmatched,  // a close with quantity left that found no lot
  Expired,         // option Expiration
  Assigned,        // another lifecycle close (Assignment, Exercise, Deliver)
  AssignedIn,      // shares bought by an assignment
  TransferIn,      // share lot from a transfer or ACAT (at its cost, else 0)
  SymbolChange,    // an option row naming a changed symbol
};

// "OPEN", "CLOSE", "CLOSE_UNMATCHED", "EXPIRED", "ASSIGNED", "ASSIGNED_IN", "TRANSFER_IN",
// "SYMBOL_CHANGE", "NONE".
std::string_view lot_event_name(LotEvent event);

// One lot (or part of one) closed by a fill. For a lifecycle close, close_price is the row's
// cash per unit as a price from the lot's side (what a buy to close, or a sale, at that
// price would have moved): 0 without a settlement.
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
  double opened = 0;              // quantity that opened a lot
  bool via_alias = false;         // the close took the lots of plain_root_symbol()
};

// The lots of one walk. Option lots are queued per account and option symbol, share lots per
// account and underlying.
// Not thread-safe; one matcher per walk. Feed trades in time order (executed_at as text, then
// id), which is what scan_fifo_trades delivers.
class FifoMatcher {
 public:
  explicit FifoMatcher(FifoRules rules = FifoRules::realized());
  FifoMatcher(FifoMatcher&&) noexcept;
  FifoMatcher& operator=(FifoMatcher&&) noexcept;
  ~FifoMatcher();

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
    std::string_view account;
    std::string_view key;
    std::string_view underlying_symbol;
    double realized = 0;
    std::uint32_t number = 0;  // the key's within this walk: equal keys, equal numbers
  };
  std::vector<KeyTotal> realized_by_key() const;
  // The realised sum of one lot key over all accounts, or nullopt without any match.
  std::optional<double> realized_of(std::string_view key) const;
  // The same within one account: the figure of a row that belongs to that account.
  std::optional<double> realized_of(std::string_view account, std::string_view key) const;

 private:
  // The lots and the steps that move them (fifo.cpp).
  enum class Side;
  struct Queue;
  struct Book;
  struct Account;
  struct CloseAt;

  Account& account_of(const FifoTrade& trade);
  std::uint32_t key_of(const std::string& text, std::uint32_t name, const FifoTrade& trade);
  std::vector<std::pair<std::string, std::vector<Lot>>> open_lots(bool options) const;
  void apply_option(Account& account, const FifoTrade& trade, FillOutcome& out);
  void apply_share(Account& account, const FifoTrade& trade, FillOutcome& out);
  // A fill that opens: it closes lots of the other side first, then opens a lot of its own
  // side (`is_short`) at `price` for the rest. `price` and `fee_per_unit` stand in for the
  // fill's own where they differ (a transfer in carries no fee).
  void open_or_net(Book& book, std::uint32_t key, const FifoTrade& trade, bool option,
                   bool is_short, double price, double fee_per_unit, FillOutcome& out);
  // Closes up to `quantity` of the key's lots of `side`, oldest first, as `at` says; `option`
  // multiplies by 100. Returns the quantity left. Only a closing row follows a root alias.
  double close(Book& book, std::uint32_t key, const FifoTrade& trade, bool option, Side side,
               double quantity, const CloseAt& at, FillOutcome& out);
  void take_over_changed_symbol(Book& options, const FifoTrade& trade);
  void restate_acat(Book& options, const FifoTrade& trade);
  bool is_lifecycle_close(std::string_view action) const;
  std::optional<double> sum_realized(std::string_view key,
                                     const std::optional<std::string_view>& account) const;

  FifoRules rules_;
  mutable TextKeys keys_;  // realized_of may build its index by text
  std::uint64_t next_seq_ = 0;  // spans accounts, so the order of keys does too
  std::vector<Account> accounts_;
  std::size_t last_account_ = 0;  // where the previous trade's account was found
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
  // The matcher the fills went through: its per-key sums and open lots.
  const FifoMatcher& matcher() const { return matcher_; }

 private:
  FifoMatcher matcher_;
  FillOutcome last_;
  FifoKey key_;
  // By underlying or date, numbered by keys_; by symbol the matcher's own per-key sums
  // serve (the lot keys are the closing rows' keys), which spares a second map of every
  // symbol.
  mutable TextKeys keys_;  // find may build its index by text
  std::vector<double> sums_;
  std::vector<bool> realized_any_;
  std::string last_date_;  // trades come in time order: most share the previous one's date
  std::uint32_t last_date_key_ = TextKeys::kNone;
};

// A RealizedTally over a list already in time order; every key with its sum.
RealizedMap realized_by(const std::vector<FifoTrade>& trades, const FifoRules& rules,
                        FifoKey key);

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


}  // namespace tamsel::api::fifo
