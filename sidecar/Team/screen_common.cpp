/*
 * Turns market JSON into call quotes, grades them with three-valued checks and keeps the chosen
 * symbols in a watch list. Figures read from a contract pass through number(), which maps whatever
 * is not a finite number to nullopt; that nullopt then travels on through set_quote and the tri_
 * checks to weighted_score, which gives it partial credit instead of failing. replace_picks works
 * on the caller's connection and leaves the commit to the caller, while ensure_owned_list opens a
 * connection and commits itself. The list has to exist before picks can be written, which
 * ensure_owned_list sees to.
 */
#include "sidecar/Team/screen_common.h"

#include "common/clock.h"
#include "common/json_instances.h"
#include "common/pyfmt.h"
#include "common/text.h"
#include "sidecar/Team/db.h"
#include "sidecar/Team/init_db.h"
#include "sidecar/Team/iso_day.h"
#include "sidecar/Team/tasty_client.h"
#include "sidecar/Team/tradier_client.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tamsel::screen_common {

std::optional<double> number(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_number()) {
    double v = it->get<double>();
    return std::isfinite(v) ? std::optional(v) : std::nullopt;
  }
  if (!it->is_string()) return std::nullopt;
  const std::string& s = it->get_ref<const std::string&>();
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first character it cannot use without reporting an error, so the end
  // pointer is compared as well: "12abc" reads as 12 and is still refused. It also accepts "inf"
  // and "nan", which isfinite turns away.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty() || !std::isfinite(v)) {
    return std::nullopt;
  }
  return v;
}

void set_quote(ChainCall& c, std::optional<double> bid, std::optional<double> ask,
               std::optional<double> last) {
  c.bid = bid;
  c.ask = ask;
  // Cleared first because the call may already carry a quote: a new one-sided quote would
  // otherwise keep the old mid and spread.
  c.mid.reset();
  c.spread.reset();
  // Without a bid (0 is none) the market is one-sided: half the ask is no mid, and the spread
  // is unknown rather than 100%.
  bid = zero_as_none(bid);
  // Bid 1.20 and ask 1.30 give mid 1.25 and spread 0.10 / 1.30 = 0.0769. Bid 0, ask 0.10 and last
  // 0.07 give mid 0.07 and no spread, while c.bid still holds the 0 stored above.
  if (bid && ask && *ask > 0) {
    c.mid = pyfmt::round_half_even((*bid + *ask) / 2, 3);
    c.spread = pyfmt::round_half_even((*ask - *bid) / *ask, 4);
  } else if (last && *last > 0) {
    c.mid = pyfmt::round_half_even(*last, 3);
  }
}

std::optional<ChainCall> read_call(const nlohmann::json& contract) {
  if (!contract.is_object()) return std::nullopt;
  auto type = contract.find("option_type");
  if (type == contract.end() || !type->is_string()) return std::nullopt;
  const std::string kind = text::lower(type->get_ref<const std::string&>());
  if (kind != "call" && kind != "c") return std::nullopt;
  // The strike is the one figure a call cannot do without; the others may stay unknown and the
  // call is still returned.
  auto strike = number(contract, "strike");
  if (!strike) return std::nullopt;
  ChainCall c;
  c.strike = *strike;
  set_quote(c, number(contract, "bid"), number(contract, "ask"), number(contract, "last"));
  c.open_interest = number(contract, "open_interest");
  c.volume = number(contract, "volume");
  if (auto g = contract.find("greeks"); g != contract.end() && g->is_object()) {
    c.delta = number(*g, "delta");
    c.iv = number(*g, "mid_iv");
    // A mid_iv of 0 counts as unknown. When smv_vol is missing too, the 0 is replaced by nullopt,
    // so it does not pass for a real volatility.
    if (!c.iv || *c.iv == 0) c.iv = number(*g, "smv_vol");
  }
  return c;
}

// The ideal band is tested first, so the ok band may enclose it. With ideal 0.20 to 0.30 and ok
// 0.15 to 0.35, 0.25 gives true, 0.33 nullopt and 0.40 false. The caller cannot tell a partial
// match from a missing value.
std::optional<bool> tri_range(std::optional<double> v, double ideal_lo, double ideal_hi,
                              double ok_lo, double ok_hi) {
  if (!v) return std::nullopt;
  if (*v >= ideal_lo && *v <= ideal_hi) return true;
  if (*v >= ok_lo && *v <= ok_hi) return std::nullopt;
  return false;
}

// Expects floor at or below ideal; with a floor above ideal the partial band is empty and the
// answer is true or false.
std::optional<bool> tri_above(std::optional<double> v, double ideal, double floor) {
  if (!v) return std::nullopt;
  if (*v >= ideal) return true;
  if (*v >= floor) return std::nullopt;
  return false;
}

std::optional<bool> tri_below(std::optional<double> v, double ideal, double ceiling) {
  if (!v) return std::nullopt;
  if (*v <= ideal) return true;
  if (*v <= ceiling) return std::nullopt;
  return false;
}

double weighted_score(const std::vector<std::pair<double, std::optional<bool>>>& criteria) {
  double sum = 0;
  for (const auto& [weight, met] : criteria) {
    sum += weight * (met ? (*met ? 1.0 : 0.0) : NONE_CREDIT);
  }
  return pyfmt::round_half_even(1.0 + 9.0 * sum, 1);
}

sql::Value tri_value(std::optional<bool> v) {
  if (!v) return sql::Value();
  return sql::Value(*v ? 1 : 0);
}

sql::Value whole_value(std::optional<double> v) {
  if (!v) return sql::Value();
  return sql::Value(static_cast<long long>(std::llround(*v)));
}

// May return fewer dates than targets: with DTEs 28 and 35 and targets 30, 31 and 45, the first
// two both choose 28, which is kept once, and 45 chooses 35. No expirations give an empty result.
std::vector<std::pair<int, std::string>> pick_representative_expirations(
    const std::vector<std::pair<int, std::string>>& expirations, const std::vector<int>& targets) {
  std::vector<std::pair<int, std::string>> picked;
  for (int target : targets) {
    const std::pair<int, std::string>* best = nullptr;
    for (const auto& e : expirations) {
      if (!best || std::abs(e.first - target) < std::abs(best->first - target)) best = &e;
    }
    if (!best) continue;
    bool seen = false;
    for (const auto& p : picked) seen = seen || p.second == best->second;
    if (!seen) picked.push_back(*best);
  }
  // Picks were gathered in the order of the targets, which need not ascend.
  std::stable_sort(picked.begin(), picked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return picked;
}

bool check_earnings_flag(const std::string& symbol, const std::optional<std::string>& expiry,
                         int buffer_days) {
  const std::string today = clock::today_local_iso();
  const auto from = ledger::shift_iso_date(today, -buffer_days);
  std::optional<std::string> to;
  if (expiry) to = ledger::shift_iso_date(*expiry, buffer_days);
  // Also reached when an expiry was given but could not be shifted as a date; the 45-day window
  // then stands in for it.
  if (!to) to = ledger::shift_iso_date(today, 45 + buffer_days);
  if (!from || !to) return false;
  // The put screen's eight workers ask at once: the longer busy wait of the ledger's own
  // connections rather than failing a read.
  auto conn = db::get_connection();
  return conn
      .scalar("SELECT 1 FROM earnings_calendar WHERE symbol = ? AND earnings_date >= ? "
              "AND earnings_date <= ? LIMIT 1",
              {symbol, *from, *to})
      .has_value();
}

std::optional<std::int64_t> list_id_of(sql::Db& conn, const std::string& owner) {
  auto id = conn.scalar("SELECT id FROM watchlists WHERE owner = ? ORDER BY id LIMIT 1", {owner});
  if (!id) return std::nullopt;
  return id->as_int();
}

void ensure_owned_list(const std::string& owner, const std::string& name,
                       const std::string& color) {
  auto conn = init_db::get_connection();
  // The look and the insert under one write lock: two first requests of a fresh desk (the
  // page asks for the lists and the screen at once) would otherwise both find no list and
  // both add one.
  conn.exec_script("BEGIN IMMEDIATE");
  if (!list_id_of(conn, owner)) {
    conn.execute(
        "INSERT INTO watchlists (name, owner, is_permanent, color) VALUES (?, ?, 1, ?)",
        {name, owner, color});
  } else {
    // Covers each list of this owner. The IS NULL test is needed because NULL != 1 is not true in
    // SQL.
    conn.execute(
        "UPDATE watchlists SET is_permanent = 1 WHERE owner = ? AND "
        "(is_permanent IS NULL OR is_permanent != 1)",
        {owner});
  }
  conn.commit();
}

std::optional<std::size_t> replace_picks(sql::Db& conn, const std::string& owner,
                                         const std::string& added_by,
                                         const std::vector<Pick>& picks) {
  auto list = list_id_of(conn, owner);
  if (!list) return std::nullopt;
  // Has to come before the upserts: a symbol picked again is set back to active there, and one not
  // picked again stays removed. In the other order the fresh picks would be removed too.
  conn.execute(
      "UPDATE watchlist_items SET status = 'removed' WHERE watchlist_id = ? AND added_by = ?",
      {*list, added_by});
  const std::string now = clock::now_local_iso_micro();
  for (const Pick& p : picks) {
    conn.execute(
        "INSERT INTO watchlist_items (watchlist_id, symbol, added_by, brask_score, status, "
        "price, last_evaluated_at) VALUES (?, ?, ?, ?, 'active', ?, ?) "
        "ON CONFLICT (watchlist_id, symbol) DO UPDATE SET added_by = excluded.added_by, "
        "brask_score = excluded.brask_score, status = 'active', price = excluded.price, "
        "last_evaluated_at = excluded.last_evaluated_at",
        {*list, p.symbol, added_by, p.score, p.price, now});
  }
  return picks.size();
}

std::size_t drop_untradeable(std::vector<std::string>& symbols,
                             std::map<std::string, double>& prices) {
  std::map<std::string, tasty_client::EquityRestriction> restrictions;
  try {
    // The answer is complete before either container is touched, so a failed request cannot leave
    // them half filtered.
    restrictions = tasty_client::TastyTradeClient::from_env()->get_equity_restrictions(symbols);
  } catch (const std::exception&) {
    return 0;
  }
  std::size_t dropped = 0;
  std::erase_if(symbols, [&](const std::string& symbol) {
    auto it = restrictions.find(symbol);
    // A symbol the answer does not mention is kept.
    if (it == restrictions.end()) return false;
    const auto& r = it->second;
    if (!r.is_closing_only && !r.is_options_closing_only && !r.is_illiquid) return false;
    prices.erase(symbol);
    ++dropped;
    return true;
  });
  return dropped;
}

std::unique_ptr<tradier::TradierClient> tradier_from_env() {
  // Direct initialisation from the prvalue: the client is neither copied nor moved.
  return std::unique_ptr<tradier::TradierClient>(
      new tradier::TradierClient(tradier::TradierClient::from_env()));
}

// Keeps the first 19 characters, so "2025-03-21T14:05:09.123456" becomes "2025-03-21T14:05:09".
std::string local_now_seconds() { return clock::now_local_iso_micro().substr(0, 19); }

void Progress::line(std::string_view text, int indent) const {
  // "%*s" with an empty text prints the blanks; "%.*s" takes the length because a string_view need
  // not end in a null character.
  std::fprintf(out_, "[%s]%*s%.*s\n", clock::now_local_hms().c_str(), std::max(indent, 1), "",
               static_cast<int>(text.size()), text.data());
  std::fflush(out_);
}

void Progress::bare(std::string_view text) const {
  std::fprintf(out_, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(out_);
}

std::string shortest(double v) { return pyfmt::float_repr(v); }

}  // namespace tamsel::screen_common
