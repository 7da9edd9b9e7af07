// Pieces the option screens share: reading numbers out of market answers, tri-state checks and
// the weighted 1-to-10 score, the representative expirations of a chain, the earnings window
// check, the pick lists the screens keep in their own watch lists, and the time-stamped
// progress lines of their batch programs.
#pragma once

#include "common/sqlite.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamsel::tradier {
class TradierClient;
}

namespace tamsel::screen_common {

// Credit of a criterion that is unknown or only partly met.
inline constexpr double NONE_CREDIT = 0.2;

// A number member of an object: a JSON number, or a text that reads wholly as a finite
// number; nullopt for anything else (absent, null, a boolean, a broken text, not an object).
std::optional<double> number(const nlohmann::json& object, std::string_view key);

// A call of a Tradier chain as the call screens read it. mid: (bid + ask) / 2 to 3 decimals
// when both are known, the bid above 0 and the ask above 0, else `last` to 3 decimals when
// above 0, else none; iv: the Greeks' mid_iv, else smv_vol; spread: (ask - bid) / ask to 4
// decimals with the same two-sided quote, else none.
struct ChainCall {
  double strike = 0;
  std::optional<double> bid, ask, mid, delta, iv, spread, open_interest, volume;
};

// 0 counts as unknown (the bid and ask columns store it as NULL).
inline std::optional<double> zero_as_none(std::optional<double> v) {
  if (v && *v == 0) return std::nullopt;
  return v;
}

// Sets the call's bid, ask, mid and spread from a quote as ChainCall describes: a missing bid
// is unknown, so a one-sided quote has no mid from the ask and no spread.
void set_quote(ChainCall& c, std::optional<double> bid, std::optional<double> ask,
               std::optional<double> last);

// Copies a call's quote into a screen's row, whose columns carry the same names: strike, bid
// and ask (0 as none), mid (0 when unknown), delta, iv, open_interest, option_volume and
// bid_ask_spread_pct.
template <typename Row>
void copy_quote(Row& r, const ChainCall& c) {
  r.strike = c.strike;
  r.bid = zero_as_none(c.bid);
  r.ask = zero_as_none(c.ask);
  r.mid = c.mid.value_or(0);
  r.delta = c.delta;
  r.iv = c.iv;
  r.open_interest = c.open_interest;
  r.option_volume = c.volume;
  r.bid_ask_spread_pct = c.spread;
}

// The contract as a call, or nullopt when its option_type is not "call" or "c" (any case) or
// it has no strike.
std::optional<ChainCall> read_call(const nlohmann::json& contract);

// true inside [ideal_lo, ideal_hi], nullopt (partial) inside [ok_lo, ok_hi], false outside;
// nullopt for a missing value.
std::optional<bool> tri_range(std::optional<double> v, double ideal_lo, double ideal_hi,
                              double ok_lo, double ok_hi);
// true at or above `ideal`, nullopt at or above `floor`, false below; nullopt when missing.
std::optional<bool> tri_above(std::optional<double> v, double ideal, double floor);
// true at or below `ideal`, nullopt at or below `ceiling`, false above; nullopt when missing.
std::optional<bool> tri_below(std::optional<double> v, double ideal, double ceiling);

// 1 + 9 x the sum of weight x credit (1 for true, 0 for false, NONE_CREDIT for unknown),
// rounded to one decimal.
double weighted_score(const std::vector<std::pair<double, std::optional<bool>>>& criteria);

// 1, 0 or NULL for the table columns of a tri-state check.
sql::Value tri_value(std::optional<bool> v);
// A count read as a number (open interest, volume) for an INTEGER column: rounded, or NULL.
sql::Value whole_value(std::optional<double> v);

// For each target the expiration whose DTE is nearest (the earlier in the list on a tie),
// each chosen date once, ordered by DTE. `expirations` are (DTE, date) pairs in date order.
std::vector<std::pair<int, std::string>> pick_representative_expirations(
    const std::vector<std::pair<int, std::string>>& expirations, const std::vector<int>& targets);

// True when earnings_calendar holds a date for the symbol from (today - buffer) to
// (expiry + buffer), both ends included; without an expiry the window ends 45 days after today
// (+ buffer). Dates compare as ISO text. Reads through its own connection; database errors
// reach the caller.
bool check_earnings_flag(const std::string& symbol, const std::optional<std::string>& expiry,
                         int buffer_days = 0);

// The id of the first watch list with this owner, or nullopt.
std::optional<std::int64_t> list_id_of(sql::Db& conn, const std::string& owner);

// Inserts the screen's own list (owner, name, colour, permanent) when no list has that owner,
// and marks the list permanent where it is not, both under one write lock, so that callers
// at once add one list between them. Commits.
void ensure_owned_list(const std::string& owner, const std::string& name,
                       const std::string& color);

struct Pick {
  std::string symbol;
  std::optional<double> score;
  std::optional<double> price;
};

// Replaces a screen's picks in its own list, on `conn` (uncommitted): every item added by
// `added_by` is marked removed, then each pick is upserted as an active item of `added_by`
// with its score, price and last_evaluated_at = now, taking over an existing item of that
// symbol whoever added it. Without the list nothing happens and nullopt is returned; else the
// number of picks written.
std::optional<std::size_t> replace_picks(sql::Db& conn, const std::string& owner,
                                         const std::string& added_by,
                                         const std::vector<Pick>& picks);

// Drops every symbol that TastyTrade flags closing-only, options-closing-only or illiquid,
// with its price. The client is built from the credential store; any failure there leaves
// the list unchanged. Returns how many were dropped.
std::size_t drop_untradeable(std::vector<std::string>& symbols,
                             std::map<std::string, double>& prices);

// TradierClient::from_env() on the heap, for callers that must tell its failure apart from
// later ones. Throws what from_env throws.
std::unique_ptr<tradier::TradierClient> tradier_from_env();

// The local time of now() as "YYYY-MM-DDTHH:MM:SS" (the screens' evaluated_at).
std::string local_now_seconds();

// Progress lines of a batch program: "[HH:MM:SS]", then `indent` blanks (one when 0), then
// the text; or the text bare. Each line is flushed at once so the parent sees it as it happens.
class Progress {
 public:
  explicit Progress(std::FILE* out) : out_(out) {}
  void line(std::string_view text, int indent = 0) const;
  void bare(std::string_view text) const;

 private:
  std::FILE* out_;
};

// Shortest decimal form of a number, as the progress lines print unformatted figures
// ("40.0", "0.85", "12.35").
std::string shortest(double v);

}  // namespace tamsel::screen_common
