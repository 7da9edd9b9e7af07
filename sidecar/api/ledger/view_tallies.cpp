#include "sidecar/api/ledger/view_tallies.h"

#include "common/kept_threads.h"
#include "common/pyfmt.h"
#include "sidecar/api/ledger/answer_memo.h"
#include "sidecar/api/request_helpers.h"
#include "sidecar/Team/trade_actions.h"

#include <date/date.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <utility>

namespace tamsel::api::tallies {

namespace {

using pyfmt::round2;

// Milliseconds since the Julian epoch of a time written "YYYY-MM-DD", "YYYY-MM-DD HH:MM" or
// "YYYY-MM-DD HH:MM:SS" (or with "T"), as SQLite's julianday() reads the same text.
std::optional<std::int64_t> julian_ms(std::string_view text) {
  auto digits = [&](std::size_t at, std::size_t n) -> std::optional<int> {
    if (at + n > text.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  auto y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2);
  if (!y || !mo || !d || text[4] != '-' || text[7] != '-') return std::nullopt;
  date::year_month_day ymd{date::year{*y}, date::month{static_cast<unsigned>(*mo)},
                           date::day{static_cast<unsigned>(*d)}};
  if (!ymd.ok()) return std::nullopt;
  int h = 0, mi = 0, sec = 0;
  if (text.size() > 10) {
    if (text[10] != 'T' && text[10] != ' ') return std::nullopt;
    auto hh = digits(11, 2), mm = digits(14, 2);
    if (!hh || !mm || text.size() < 16 || text[13] != ':' || *hh > 24 || *mm > 59) {
      return std::nullopt;
    }
    h = *hh;
    mi = *mm;
    if (text.size() > 16) {
      auto ss = digits(17, 2);
      if (!ss || text[16] != ':' || text.size() != 19 || *ss > 59) return std::nullopt;
      sec = *ss;
    }
  }
  constexpr std::int64_t kUnixEpochJulianMs = 210866760000000;
  std::int64_t days = date::sys_days(ymd).time_since_epoch().count();
  return kUnixEpochJulianMs + days * 86400000 + (h * 3600 + mi * 60 + sec) * 1000LL;
}

bool is_sell(std::string_view action) {
  return action == "STO" || action == "STC" || action == "Sell";
}

}  // namespace

// ---- P&L overview ---------------------------------------------------------------------------

void HoldingDays::Time19::set(std::string_view t) {
  size = std::min<std::size_t>(t.size(), text.size());
  std::copy_n(t.begin(), size, text.begin());
}

void HoldingDays::add(const fifo::FifoTrade& t) {
  std::uint32_t und = keys_.of(t.underlying_symbol, t.names, t.underlying_name);
  std::uint32_t symbol = keys_.of(t.symbol, t.names, t.symbol_name);
  auto [slot, fresh] = slots_.of(symbol, und);
  if (fresh) groups_.emplace_back().underlying = und;
  auto& g = groups_[slot];
  if (g.count++ == 0) g.first.set(t.executed_at);
  g.last.set(t.executed_at);
}

std::map<std::string, double> HoldingDays::averages() const {
  struct Mean {
    double sum = 0;
    int n = 0;
  };
  std::unordered_map<std::uint32_t, Mean> by_underlying;
  for (const auto& g : groups_) {
    Mean& m = by_underlying[g.underlying];
    if (g.count < 2) continue;
    auto a = julian_ms(g.first.view()), b = julian_ms(g.last.view());
    if (!a || !b) continue;
    m.sum += static_cast<double>(*b) / 86400000.0 - static_cast<double>(*a) / 86400000.0;
    ++m.n;
  }
  std::map<std::string, double> out;
  for (const auto& [und, m] : by_underlying) {
    if (m.n > 0) out[std::string(keys_.text(und))] = pyfmt::round_half_even(m.sum / m.n, 1);
  }
  return out;
}

bool PnlNarrowing::keeps(const fifo::FifoTrade& t) const {
  if (from_date && t.executed_at < *from_date) return false;
  if (to_bound && t.executed_at > *to_bound) return false;
  return !primary || primary->count(t.id) > 0;
}

bool PnlTally::add(const fifo::FifoTrade& t, const PnlNarrowing& narrowing) {
  if (t.is_option()) holding.add(t);
  if (!narrowing.keeps(t)) return false;
  std::uint32_t und = t.underlying_symbol.empty()
                          ? underlying_keys.of(kOther)
                          : underlying_keys.of(t.underlying_symbol, t.names, t.underlying_name);
  double cash = _signed_cash_flow(t.action, t.total_value, t.executed_at);
  if (cash >= 0) {
    credits += cash;
  } else {
    debits += -cash;
  }
  if (und >= flows_by_key.size()) flows_by_key.resize(std::size_t{und} + 1);
  auto& f = flows_by_key[und];
  f.net_proceeds = round2(f.net_proceeds + cash);
  if (t.action != "STO" && t.action != "STC" && t.action != "Sell") {
    f.cost = round2(f.cost + t.fill_price * t.quantity * (t.is_option() ? 100.0 : 1.0));
  }
  f.fees = round2(f.fees + t.fee);
  if (t.executed_at > f.last_trade) f.last_trade = t.executed_at;
  return true;
}

// ---- calendar ---------------------------------------------------------------------------------

CalendarTally::CalendarTally()
    : realized_(fifo::FifoRules::calendar(), fifo::FifoKey::Date) {}

void CalendarTally::add(const fifo::FifoTrade& t) {
  realized_.add(t);
  std::string_view date = std::string_view(t.executed_at).substr(0, 10);
  if (!day_fills_ || date != current_day_) {
    current_day_.assign(date);
    day_fills_ = &fills_[current_day_];
  }
  ++*day_fills_;
}

// ---- metrics ----------------------------------------------------------------------------------

MetricsTally::MetricsTally(std::size_t names) { by_key_.reserve(names); }

void MetricsTally::add(const fifo::TradeView& t) {
  double value = std::fabs(t.total_value.value_or(0));
  bool credit = is_sell(t.action);
  (credit ? collected_ : paid_) += value;
  if (t.instrument_type.find("Option") == std::string_view::npos || t.action == "ACAT" ||
      t.action == "Symbol Change") {
    return;
  }
  auto [slot, fresh] = slots_.of(t.symbol_name, t.account_name);
  if (fresh) by_key_.emplace_back();
  auto& g = by_key_[slot];
  if (fresh) {
    g.symbol = t.symbol;
    g.account = t.account_number;
    g.first = t.executed_at;
    g.last = t.executed_at;
  }
  if (t.underlying_symbol > g.underlying) g.underlying = t.underlying_symbol;
  g.net += credit ? value : -value;
  if (t.action == "BTO" || t.action == "BTC" || t.action == "Buy") {
    g.bought += t.quantity;
  } else if (credit) {
    g.sold += t.quantity;
  } else if (t.action == "Assignment" || t.action == "Expiration" || t.action == "Exercise" ||
             t.action == "Deliver") {
    g.lifecycle += t.quantity;
  }
  if (t.executed_at < g.first) g.first = t.executed_at;
  if (t.executed_at > g.last) g.last = t.executed_at;
}

// ---- cost basis -------------------------------------------------------------------------------

namespace {

std::string pair_text(std::string_view underlying, std::string_view account) {
  std::string key(underlying);
  key += '\x1f';
  key += account;
  return key;
}

}  // namespace

void BasisTally::add(const fifo::TradeView& t) {
  auto [slot, fresh] = slots_.of(t.underlying_name, t.account_name);
  if (fresh) {
    histories_.emplace_back();
    by_text_.emplace(pair_text(t.underlying_symbol, t.account_number), slot);
  }
  BasisHistory& h = histories_[slot];
  h.trades.push_back({t.action, t.executed_at, t.total_value, t.quantity,
                      t.instrument_type == "Equity",
                      ledger::is_option_instrument(t.instrument_type), t.fill_price});
  h.cash.add(h.trades.back());
}

const BasisHistory& BasisTally::of(const std::string& underlying,
                                   const std::string& account) const {
  static const BasisHistory kNone;
  auto it = by_text_.find(pair_text(underlying, account));
  return it == by_text_.end() ? kNone : histories_[it->second];
}

// ---- the kept walk ----------------------------------------------------------------------------

Tallies::Tallies(std::shared_ptr<const fifo::TradeRows> trades)
    : rows(std::move(trades)),
      realized(fifo::FifoRules::realized(), fifo::FifoKey::Underlying),
      metrics(rows->name_count()) {}

namespace {

std::mutex g_mutex;  // held while a walk runs, so that the views asking meanwhile wait for it

struct Kept {
  std::shared_ptr<const Tallies> tallies;
  // The latest trades found alike to those the tallies were made from.
  std::shared_ptr<const fifo::TradeRows> alike;
};
std::map<std::optional<std::string>, Kept> g_kept;
// A desk has a handful of accounts; past this many the kept tallies start afresh.
constexpr std::size_t kMaxKept = 16;
std::atomic<std::size_t> g_walks{0};

// `before`: rows an earlier walk scanned, whose time order the new rows take when their times
// are as they were (a change rewrote other columns), or nullptr.
std::shared_ptr<const Tallies> walk(std::shared_ptr<const fifo::TradeRows> rows,
                                    const std::optional<std::string>& account,
                                    const fifo::TradeRows* before) {
  if (before) rows->take_time_order(*before);
  auto made = std::make_shared<Tallies>(std::move(rows));
  const fifo::TradeFilter of_account{.account = account};
  // Two passes at once, each feeding tallies no other pass feeds (the rows are read only), of
  // about the same work: the matchers on this thread; on another the metrics, which add in
  // the table's own order, the order their sums have always been added in, and then the
  // overview's cash and the cost basis in time order. Whichever pass asks first works out
  // the time order, which the other waits for; the metrics need none and go first.
  auto others = kept_threads::run([&] {
    made->rows->scan_stored(of_account, [&](const fifo::TradeView& t) { made->metrics.add(t); });
    made->rows->scan(of_account, [&](const fifo::FifoTrade& t) { made->pnl.add(t); });
    made->rows->scan_views(of_account, [&](const fifo::TradeView& t) { made->basis.add(t); });
  });
  try {
    made->rows->scan(of_account, [&](const fifo::FifoTrade& t) {
      made->realized.add(t);
      made->calendar.add(t);
    });
  } catch (...) {
    others.wait();  // it reads `made`
    throw;
  }
  others.get();
  g_walks.fetch_add(1, std::memory_order_relaxed);
  return made;
}

}  // namespace

std::shared_ptr<const Tallies> kept(const std::optional<std::string>& account) {
  auto rows = answer_memo::desk_trades();
  std::lock_guard lock(g_mutex);
  auto it = g_kept.find(account);
  if (it != g_kept.end()) {
    Kept& k = it->second;
    if (k.alike == rows) return k.tallies;
    if (k.tallies->rows->same_trades(*rows, account)) {
      k.alike = rows;
      return k.tallies;
    }
  }
  // Any kept tallies' rows have been scanned in time order; this account's first.
  const fifo::TradeRows* before = nullptr;
  if (it != g_kept.end()) {
    before = it->second.tallies->rows.get();
  } else if (!g_kept.empty()) {
    before = g_kept.begin()->second.tallies->rows.get();
  }
  auto made = walk(rows, account, before);
  if (it == g_kept.end() && g_kept.size() >= kMaxKept) g_kept.clear();
  g_kept[account] = Kept{made, std::move(rows)};
  return made;
}

std::size_t walks() { return g_walks.load(std::memory_order_relaxed); }

void clear() {
  std::lock_guard lock(g_mutex);
  g_kept.clear();
}

}  // namespace tamsel::api::tallies
