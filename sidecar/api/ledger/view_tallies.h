// What the kept ledger views (the P&L overview, P&L by underlying, the metrics, the cost basis
// and the calendar) take from the trades, and one walk that tallies it for all of them.
//
// Each view adds the trades it reads to its own tally below and builds its answer from that
// tally, whether it walked the trades itself (narrowed by a book, a period or an underlying)
// or took the kept tallies. `kept(account)` hands out the tallies of every trade of one
// account (of all accounts with nullopt): the first view asked after the ledger changed walks
// that account's trades once for every tally, and the views asked next take what it left.
// The tallies of an account stay kept for as long as its trades are alike, column for column:
// a change to one account's trades walks again for that account (and for all accounts), never
// for the others.
#pragma once

#include "sidecar/Team/dense_keys.h"
#include "sidecar/Team/fifo.h"
#include "sidecar/Team/trade_rows.h"
#include "sidecar/api/ledger/cost_basis.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tamsel::api::tallies {

// The name the P&L overview gives trades without an underlying.
inline constexpr std::string_view kOther = "OTHER";

// One underlying's cash in the P&L overview, each sum rounded to 2 as it grows.
struct UnderlyingFlows {
  double net_proceeds = 0;
  double cost = 0;
  double fees = 0;
  std::string last_trade;
};

// Average holding days per underlying: over the option trades of each (underlying, symbol)
// with more than one trade, the days from the first to the last (first 19 characters of each
// time, read as julianday reads them); the mean over the underlying's symbols, rounded to 1.
class HoldingDays {
 public:
  // Trades arrive in time order, so the first and last seen are the earliest and latest.
  void add(const fifo::FifoTrade& t);
  std::map<std::string, double> averages() const;

 private:
  // The first 19 characters of a time, kept inline (a ledger has tens of thousands of
  // groups).
  struct Time19 {
    std::array<char, 19> text{};
    std::size_t size = 0;
    void set(std::string_view t);
    std::string_view view() const { return {text.data(), size}; }
  };
  struct Group {
    std::uint32_t underlying = 0;
    int count = 0;
    Time19 first, last;
  };

  fifo::TextKeys keys_;    // underlyings and symbols
  fifo::PairSlots slots_;  // (symbol, underlying) -> index into groups_
  std::vector<Group> groups_;
};

// The trades a P&L overview narrowed by a period or a book counts; unset fields keep all.
struct PnlNarrowing {
  std::optional<std::string> from_date;
  std::optional<std::string> to_bound;  // the period's last date + "T23:59:59"
  const fifo::TradeIdSet* primary = nullptr;

  bool keeps(const fifo::FifoTrade& t) const;
};

// The P&L overview's cash: credits and debits, and the flows by underlying (number in
// underlying_keys; an empty underlying is kOther), over the trades the narrowing keeps; the
// holding days over every option trade of the walk.
struct PnlTally {
  double credits = 0, debits = 0;
  fifo::TextKeys underlying_keys;
  std::vector<UnderlyingFlows> flows_by_key;
  HoldingDays holding;

  // Adds one trade (in time order); whether the narrowing kept it.
  bool add(const fifo::FifoTrade& t, const PnlNarrowing& narrowing = {});
};

// The calendar: realised P&L by the closing row's date (calendar rules) and fills per date.
class CalendarTally {
 public:
  CalendarTally();
  void add(const fifo::FifoTrade& t);

  const fifo::RealizedTally& realized() const { return realized_; }
  const std::map<std::string, std::int64_t>& fills() const { return fills_; }

 private:
  fifo::RealizedTally realized_;
  std::map<std::string, std::int64_t> fills_;
  // Trades come oldest first, so a day's fills arrive together: its count is looked up once.
  std::string current_day_;
  std::int64_t* day_fills_ = nullptr;
};

// One option position of the metrics: the trades of one (symbol, account). The texts point
// into the trades the tally read.
struct OptionGroup {
  std::string_view symbol, account, underlying, first, last;
  double net = 0, bought = 0, sold = 0, lifecycle = 0;
};

// The metrics' walk: option positions grouped by (symbol, account), and the premium totals
// over every trade. Fed in the table's own order (TradeRows::scan_stored), the order its sums
// have always been added in.
class MetricsTally {
 public:
  // `names`: the rows' name_count(), room for a group per symbol at once (growing the list
  // group by group would copy megabytes several times over on a large ledger).
  explicit MetricsTally(std::size_t names = 0);
  void add(const fifo::TradeView& t);

  const std::vector<OptionGroup>& groups() const { return by_key_; }
  double collected() const { return collected_; }
  double paid() const { return paid_; }

 private:
  fifo::PairSlots slots_;  // by the rows' numbers of the symbol and the account
  std::vector<OptionGroup> by_key_;
  double collected_ = 0, paid_ = 0;
};

// The trades of one (underlying, account), oldest first, and their holding cash.
struct BasisHistory {
  std::vector<BasisTrade> trades;
  HoldingCash cash;
};

// The cost basis' walk: every trade of each (underlying, account), oldest first. Fed by
// TradeRows::scan_views: the texts it keeps point into those rows, which must outlive it.
class BasisTally {
 public:
  void add(const fifo::TradeView& t);
  // The trades of one underlying in one account; none when it has none.
  const BasisHistory& of(const std::string& underlying, const std::string& account) const;

 private:
  fifo::PairSlots slots_;  // by the rows' numbers of the underlying and the account
  std::unordered_map<std::string, std::uint32_t> by_text_;  // the same slots, by the texts
  std::vector<BasisHistory> histories_;                     // by slot
};

// Every tally of one account's trades (all accounts' with nullopt), made in one walk.
// Read only: many requests read one at the same time.
struct Tallies {
  explicit Tallies(std::shared_ptr<const fifo::TradeRows> rows);

  std::shared_ptr<const fifo::TradeRows> rows;  // the trades the tallies point into
  // `realized()` rules by the closing row's underlying: the overview's FIFO sums (by lot key,
  // through its matcher) and the by-underlying view's.
  fifo::RealizedTally realized;
  PnlTally pnl;
  CalendarTally calendar;
  MetricsTally metrics;
  BasisTally basis;
};

// The tallies of every trade of `account` (all accounts when nullopt) as desk.db holds them
// now: kept ones while that account's trades are alike, else made by one walk, once however
// many threads ask at the same time. Database errors reach the caller.
std::shared_ptr<const Tallies> kept(const std::optional<std::string>& account);

// How many walks kept() has made in this process.
std::size_t walks();

// Drops every kept tally (tests that start from a desk of their own).
void clear();

}  // namespace tamsel::api::tallies
