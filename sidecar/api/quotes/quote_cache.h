// Live prices for the portfolio views: the last price and today's change of underlyings from
// Tradier, each kept in a process-wide cache so that a burst of polling widgets costs one
// quotes call. Tradier being absent, slow or failing never fails a caller: the prices are
// simply missing from the answer.
#pragma once

#include "common/clock.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tamsel::api {

inline constexpr double _UND_QUOTE_TTL_SEC = 5;
inline constexpr double _DAY_CHANGE_TTL_SEC = 30;

// Values with the time each was fetched (clock::now_seconds(), so tests can move time). An
// entry is fresh while now minus its fetch time is below the lifetime; entries are never
// evicted. The lock is held only for one lookup or one store, never while a value is being
// fetched, so two requests may fetch the same key at once: the later store wins.
template <typename V>
class TimedCache {
 public:
  explicit TimedCache(double ttl_seconds) : ttl_(ttl_seconds) {}
  TimedCache(const TimedCache&) = delete;
  TimedCache& operator=(const TimedCache&) = delete;

  std::optional<V> fresh(const std::string& key) const {
    double now = clock::now_seconds();
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end() || now - it->second.second >= ttl_) return std::nullopt;
    return it->second.first;
  }

  void store(const std::string& key, V value) {
    double now = clock::now_seconds();
    std::lock_guard lock(mutex_);
    entries_[key] = {std::move(value), now};
  }

  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

 private:
  double ttl_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::pair<V, double>> entries_;
};

// Symbol -> last price for the symbols that have one: fresh cache entries, the rest from one
// Tradier quotes call when Tradier is configured. A quote counts when it has a symbol and a
// non-zero `last`; it is stored under the symbol it names. Every error of the fetch is
// swallowed (logged).
std::map<std::string, double> _live_underlying_prices(const std::vector<std::string>& symbols);

// Symbol -> today's change in percent (nullopt when the quote has none), for the symbols that
// are cached (30 s) or that Tradier returned, in that order; errors are swallowed. `symbols`
// should be cleaned (upper case, distinct) by the caller.
std::vector<std::pair<std::string, std::optional<double>>> _day_changes(
    const std::vector<std::string>& symbols);

// Empties both caches (tests, which share one process).
void _clear_quote_caches();

}  // namespace tamsel::api
