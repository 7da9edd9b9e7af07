// The dashboard's headline numbers, the wheel-cycle views, the option-position metrics and the
// per-underlying FIFO ledger that explains every realised dollar.
#include "common/clock.h"
#include "common/kept_threads.h"
#include "common/json_instances.h"
#include "sidecar/Team/iso_day.h"
#include "sidecar/Team/lifecycle.h"
#include "sidecar/Team/trade_actions.h"
#include "sidecar/api/ledger/json_column.h"
#include "common/pyfmt.h"
#include "common/text.h"
#include "sidecar/api/ledger/answer_memo.h"
#include "sidecar/api/ledger/view_tallies.h"
#include "sidecar/api/ledger/books_db.h"
#include "sidecar/Team/fifo.h"
#include "sidecar/api/routes/positions_routes.h"
#include "sidecar/api/quotes/quote_cache.h"
#include "sidecar/api/request_helpers.h"
#include "sidecar/api/routes.h"
#include "sidecar/api/state.h"
#include "sidecar/http/errors.h"
#include "sidecar/http/server.h"

#include <date/date.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <tuple>
#include <unordered_map>

namespace tamsel::api {

using http::Request;
using http::Response;
using nlohmann::ordered_json;

namespace {

using pyfmt::round2;
// Ties go to the even digit: 0.25 at one decimal becomes 0.2, not 0.3.
double round_to(double v, int n) { return pyfmt::round_half_even(v, n); }

// Days from the date of `from` to the date of `to`; nullopt when either cannot be read.
std::optional<long> days_between(std::string_view from, std::string_view to) {
  // Whole calendar days, negative when `to` is the earlier date: 2024-01-30 to 2024-02-02 gives 3.
  // Callers that divide by the result test for a positive count first.
  auto a = ledger::parse_iso_day(from), b = ledger::parse_iso_day(to);
  if (!a || !b) return std::nullopt;
  return static_cast<long>((*b - *a).count());
}

// Cuts a timestamp to its YYYY-MM-DD part. A shorter text comes back whole, so an empty text stays
// empty, which the window-start fallbacks in cycle_trades() test for.
std::string first10(const std::string& s) { return s.substr(0, std::min<std::size_t>(10, s.size())); }

// Appends the account filter to a query that already has a WHERE clause, and binds its value.
// Parameters are positional, so call it only once the values of all earlier placeholders are in
// `params`. The column name is pasted into the SQL text and must be a fixed name from the code,
// never request input. Without an account the query is left unfiltered.
void add_account(std::string& q, sql::Params& params, const std::optional<std::string>& account,
                 const char* column_name = "account_number") {
  if (!account) return;
  q += std::string(" AND ") + column_name + " = ?";
  params.emplace_back(*account);
}

// ---- summary ----------------------------------------------------------------------------

ordered_json snapshot_figures(sql::Db& conn, const std::optional<std::string>& account,
                              ordered_json& out) {
  // The always-true condition gives add_account() a WHERE clause to extend with its AND.
  std::string q =
      "SELECT net_liquidating_value, buying_power, cash_balance, snapshot_at FROM "
      "account_snapshots WHERE 1 = 1";
  sql::Params params;
  add_account(q, params, account);
  // The highest id wins. Without an account this is the newest snapshot of whichever account wrote
  // last; balances are not added up across accounts.
  auto snap = conn.query_one(q + " ORDER BY id DESC LIMIT 1", params);
  // A user portfolio has no snapshot: its balances are unknown, not $0.
  bool unknown = !snap && !_lot_accounts(conn, account).empty();
  // Three outcomes: null when the balances are unknown, the rounded column when a snapshot exists,
  // and 0.0 when there is neither a snapshot nor a lot account. A NULL column in an existing
  // snapshot reads as 0.
  auto balance = [&](std::size_t i) {
    if (unknown) return ordered_json(nullptr);
    return ordered_json(snap ? round2((*snap)[i].double_or(0)) : 0.0);
  };
  out["nlv"] = balance(0);
  out["buying_power"] = balance(1);
  out["cash"] = balance(2);
  out["snapshot_at"] = snap ? column((*snap)[3]) : ordered_json(nullptr);
  return out;
}

// Sums the Greeks of the open options, each taken from the position's newest greeks_history row,
// then adds shares to delta. The join is an inner one, so an option with no history row adds
// nothing.
ordered_json portfolio_greeks(sql::Db& conn, const std::optional<std::string>& account) {
  std::string q =
      "SELECT p.direction, p.quantity, g.delta, g.gamma, g.theta, g.vega, g.snapshot_at "
      "FROM positions p JOIN greeks_history g ON g.id = (SELECT id FROM greeks_history "
      "WHERE position_id = p.id ORDER BY snapshot_at DESC, id DESC LIMIT 1) "
      "WHERE p.status = 'open' AND p.instrument_type LIKE '%Option%'";
  sql::Params params;
  add_account(q, params, account, "p.account_number");
  double greeks[4] = {0, 0, 0, 0};
  std::optional<std::string> latest;
  bool any = false;
  for (const auto& r : conn.query(q, params)) {
    any = true;
    double sign = r[0].text_or("") == "Short" ? -1.0 : 1.0;
    // The side comes from `direction` alone, so the quantity's own sign is dropped first;
    // otherwise a short stored as a negative number would flip twice. One contract covers 100
    // shares: short 2 contracts at delta 0.30 add -1 * 2 * 100 * 0.30 = -60.
    double size = sign * std::fabs(r[1].double_or(0)) * 100;
    for (int i = 0; i < 4; ++i) greeks[i] += size * r[2 + static_cast<std::size_t>(i)].double_or(0);
    std::string at = r[6].text_or("");
    // Timestamps are compared as text, which orders them by time only while they are all stored in
    // the same ISO format.
    if (!latest || at > *latest) latest = at;
  }
  // Shares move one for one with their underlying: a delta of 1 a share, signed by side, as a
  // broker's portfolio delta counts them. They have no other Greek.
  std::string shares_q =
      "SELECT p.direction, p.quantity FROM positions p "
      "WHERE p.status = 'open' AND p.instrument_type NOT LIKE '%Option%'";
  sql::Params shares_params;
  add_account(shares_q, shares_params, account, "p.account_number");
  bool any_shares = false;
  for (const auto& r : conn.query(shares_q, shares_params)) {
    any_shares = true;
    // No factor of 100 here: 200 long shares add 200 to delta, 200 short shares take 200 off.
    greeks[0] += (r[0].text_or("") == "Short" ? -1.0 : 1.0) * std::fabs(r[1].double_or(0));
  }
  ordered_json out = ordered_json::object();
  const char* names[] = {"delta", "gamma", "theta", "vega"};
  for (int i = 0; i < 4; ++i) {
    // Tells "nothing to measure" (null) from a true zero. With shares but no measured option,
    // delta is a number while gamma, theta and vega are null.
    bool known = any || (i == 0 && any_shares);
    out[names[i]] = known ? ordered_json(greeks[i]) : ordered_json(nullptr);
  }
  out["snapshot_at"] = latest ? ordered_json(*latest) : ordered_json(nullptr);
  return out;
}

ordered_json open_positions(sql::Db& conn, const std::optional<std::string>& account) {
  // summary() and earnings_alerts() look these columns up by name, so renaming or dropping one
  // here changes their sums.
  std::string q =
      "SELECT id, account_number, symbol, underlying_symbol, instrument_type, option_type, "
      "strike, direction, quantity, open_price, current_price FROM positions "
      "WHERE status = 'open'";
  sql::Params params;
  add_account(q, params, account);
  return rows(conn, q, params);
}

// Lists the earnings dates of held underlyings from today through today + `days`, both ends
// included. `positions` must already contain the open lots if their underlyings are to be matched.
ordered_json earnings_alerts(sql::Db& conn, const ordered_json& positions, long days) {
  std::set<std::string> held;
  for (const auto& p : positions) {
    if (auto u = text_of(p, "underlying_symbol")) held.insert(*u);
  }
  auto today = ledger::parse_iso_day(clock::today_local_iso());
  ordered_json out = ordered_json::array();
  if (!today) return out;
  // The bounds are ISO date texts, whose text order is date order. With 30 days on 2024-01-01 the
  // last date that matches is 2024-01-31.
  for (const auto& r : conn.query(
           "SELECT symbol, earnings_date, time_of_day FROM earnings_calendar WHERE "
           "earnings_date >= ? AND earnings_date <= ? ORDER BY earnings_date",
           {ledger::iso_day_text(*today), ledger::iso_day_text(*today + date::days(days))})) {
    // The query returns the whole market's calendar for the window; the holdings are applied here.
    if (!held.count(r[0].text_or(""))) continue;
    out.push_back({{"symbol", column(r[0])},
                   {"earnings_date", column(r[1])},
                   {"time_of_day", column(r[2])}});
  }
  return out;
}

// Builds the answer in dependent steps: the balances come first because the utilisation at the end
// reads `nlv` back out of `out`, and the positions are completed with lots before they are valued
// or searched for earnings.
Response summary(const Request& req) {
  auto book_id = req.query_int("book_id");
  // Defaults to 30 days, and anything outside 1 to 90 is pulled to the nearer end: 500 becomes 90,
  // 0 becomes 1.
  long earnings_days =
      static_cast<long>(std::clamp<long long>(req.query_int("earnings_days").value_or(30), 1, 90));
  auto conn = db();
  auto account = _acct(conn, req.query("account"));
  // No value means no restriction by trade; an empty set means the book has no trades. The two
  // must stay apart, since the first scans everything and the second scans nothing.
  auto primary = _book_primary_trade_ids(book_id);
  // A book_id of 0 does not filter the positions below, just like a missing one.
  bool by_book = book_id && *book_id != 0;

  ordered_json out = ordered_json::object();
  snapshot_figures(conn, account, out);

  // Net proceeds and FIFO realised P&L in one walk of the trades.
  double proceeds = 0;
  // Keyed by underlying, so result() yields one realised sum for each; they are added unrounded
  // and rounded once afterwards.
  fifo::RealizedTally tally(fifo::FifoRules::realized(), fifo::FifoKey::Underlying);
  if (!primary || !primary->empty()) {
    // The scan feeds both sums, so proceeds and realised P&L cover exactly the same trades.
    answer_memo::desk_trades()->scan({.account = account, .trade_ids = primary},
                                     [&](const fifo::FifoTrade& t) {
                             proceeds += _signed_cash_flow(t.action, t.total_value, t.executed_at);
                             tally.add(t);
                           });
  }
  double realized = 0;
  for (const auto& [key, value] : tally.result()) realized += value;
  double net_realized = round2(realized);

  auto positions = open_positions(conn, account);
  // A portfolio without broker positions holds the open lots of its trades.
  for (auto& lot : _lot_positions(conn, account)) positions.push_back(std::move(lot));
  // Needed before the loop: it filters on `strategy_id`, which open_positions() does not select.
  if (by_book) _resolve_position_strategies(conn, positions);
  double unrealized = 0, csp = 0;
  bool unmarked = false;  // an open lot without a stored mark: the unrealised sum is unknown
  for (const auto& p : positions) {
    if (by_book) {
      auto id = p.find("strategy_id");
      // A position whose strategy_id is missing or not an integer belongs to no book and is left
      // out of the book's sums.
      if (id == p.end() || !id->is_number_integer() || id->get<std::int64_t>() != *book_id) continue;
    }
    std::string instrument = text_of(p, "instrument_type").value_or("");
    auto direction = text_of(p, "direction");
    double qty = number(p, "quantity"), open = number(p, "open_price");
    // A null id marks a row that came from lots and not from the positions table. Rows are read
    // through a const reference, where looking up an absent key is undefined, so every row must
    // carry both `id` and `current_price`, even if null.
    if (p["id"].is_null() && !p["current_price"].is_number()) {
      unmarked = true;
    } else {
      unrealized += _unrealized_pnl(instrument, direction, qty, open, number(p, "current_price"));
    }
    if (instrument == "Equity Option" && text::upper(text_of(p, "option_type").value_or("")) == "P" &&
        direction.value_or("") == "Short") {
      // Cash tied up by a short put: the strike value less the premium taken in. One put at strike
      // 50 opened at 1.20 adds 50 * 100 - 1.20 * 100 = 4880.
      csp += number(p, "strike") * std::fabs(qty) * 100 - open * std::fabs(qty) * 100;
    }
  }
  out["net_realized"] = net_realized;
  out["net_proceeds"] = round2(proceeds);
  // One unmarked lot makes the whole sum null, and the combined figure with it, instead of showing
  // a partial total as if it were complete.
  out["unrealized"] = unmarked ? ordered_json(nullptr) : ordered_json(round2(unrealized));
  // The unrealised part is rounded before it is added, so the combined figure agrees with the two
  // numbers shown beside it.
  out["combined_pnl"] =
      unmarked ? ordered_json(nullptr) : ordered_json(round2(net_realized + round2(unrealized)));
  out["csp_notional"] = round2(csp);
  if (out["nlv"].is_null()) {
    out["capital_utilization_pct"] = nullptr;
  } else {
    double nlv = out["nlv"].get<double>();
    // Percent of net liquidating value at one decimal: 4880 against 20000 gives 24.4. A zero or
    // negative value gives 0.0, which avoids dividing by it.
    out["capital_utilization_pct"] = nlv > 0 ? round_to(round2(csp) / nlv * 100, 1) : 0.0;
  }
  // Greeks and earnings alerts follow the account only; the book filter of the loop above does not
  // narrow them.
  out["greeks"] = portfolio_greeks(conn, account);
  out["earnings_alerts"] = earnings_alerts(conn, positions, earnings_days);
  return Response::json_ordered(out);
}

// ---- cycles -----------------------------------------------------------------------------

ordered_json open_option(const sql::Row& r, date::sys_days today) {
  // The LEFT JOIN in active_cycles() leaves pos_id NULL when the cycle has no open option, and the
  // answer then shows null in place of an object.
  if (r["pos_id"].is_null()) return nullptr;
  ordered_json dte = column(r["snap_dte"]);
  // The day count stored with the Greeks wins. Only when it is missing is it worked out from the
  // expiry: an expiry of 2024-06-21 seen on 2024-06-14 gives 7. An unreadable expiry leaves it
  // null.
  if (dte.is_null()) {
    if (auto expiry = ledger::parse_iso_day(r["expiration_date"].text_or(""))) dte = (*expiry - today).count();
  }
  return {{"strike", column(r["strike"])},
          {"expiry", column(r["expiration_date"])},
          {"option_type", column(r["option_type"])},
          {"dte", dte},
          {"delta", r["delta"].is_null() ? ordered_json(nullptr) : ordered_json(round_to(r["delta"].as_double(), 3))},
          {"mid", r["option_price"].is_null() ? ordered_json(nullptr)
                                              : ordered_json(round2(r["option_price"].as_double()))},
          {"quantity", column(r["quantity"])}};
}

// Lists the cycles that are not completed, with price, gain and yield estimates. The rows are per
// cycle and open option: a cycle without an open option still gives one row, and a cycle with two
// gives two rows with the same id.
ordered_json active_cycles(sql::Db& conn, const std::optional<std::string>& account) {
  // `IS` instead of `=` on the account lets a cycle and a position that both have a NULL account
  // match each other. The subquery picks a single history row, so the Greeks join cannot multiply
  // rows.
  std::string q =
      "SELECT c.id, c.underlying_symbol, c.phase, c.shares_held, c.assignment_strike, "
      "c.total_premium_collected, c.effective_cost_basis, c.started_at, c.notes, "
      "p.id AS pos_id, p.strike, p.expiration_date, p.option_type, p.quantity, "
      "g.delta, g.option_price, g.dte AS snap_dte, g.underlying_price "
      "FROM wheel_cycles c LEFT JOIN positions p ON p.wheel_cycle_id = c.id AND "
      "p.account_number IS c.account_number AND p.status = 'open' AND "
      "p.instrument_type LIKE '%Option%' "
      "LEFT JOIN greeks_history g ON g.id = (SELECT id FROM greeks_history WHERE "
      "position_id = p.id ORDER BY snapshot_at DESC, id DESC LIMIT 1) "
      "WHERE c.status != 'completed'";
  sql::Params params;
  add_account(q, params, account, "c.account_number");
  auto found = conn.query(q + " ORDER BY c.underlying_symbol, c.id, p.id", params);

  std::vector<std::string> underlyings;
  for (const auto& r : found) underlyings.push_back(r["underlying_symbol"].text_or(""));
  std::sort(underlyings.begin(), underlyings.end());
  // Unique drops only neighbouring repeats, hence the sort before it. Each underlying is then
  // priced once however many rows share it.
  underlyings.erase(std::unique(underlyings.begin(), underlyings.end()), underlyings.end());
  auto live = underlyings.empty() ? std::map<std::string, double>{}
                                  : _live_underlying_prices(underlyings);
  std::string today_text = clock::today_local_iso();
  // Dereferenced without a check, so this relies on the clock giving a readable ISO date.
  auto today = *ledger::parse_iso_day(today_text);

  ordered_json out = ordered_json::array();
  for (const auto& r : found) {
    ordered_json row = ordered_json::object();
    for (const char* c : {"id", "underlying_symbol", "phase", "shares_held", "assignment_strike",
                          "total_premium_collected", "effective_cost_basis", "started_at",
                          "notes"}) {
      row[c] = column(r[c]);
    }
    auto days_held = days_between(r["started_at"].text_or(""), today_text);
    row["days_held"] = days_held ? ordered_json(*days_held) : ordered_json(nullptr);
    std::optional<double> price;
    auto l = live.find(r["underlying_symbol"].text_or(""));
    // A live price comes first, then the underlying price stored with the option's Greeks, which
    // exists only for a cycle with a measured open option. With neither, the price is null.
    if (l != live.end()) {
      price = round2(l->second);
    } else if (!r["underlying_price"].is_null()) {
      price = round2(r["underlying_price"].as_double());
    }
    row["current_price"] = opt(price);
    double shares = r["shares_held"].double_or(0);
    auto strike = r["assignment_strike"].opt_double();
    std::optional<double> gain;
    // Needs shares, a price and a strike. 100 shares assigned at 50 with the price at 52.30 give a
    // gain of 230.00; while no shares are held the gain is null.
    if (shares > 0 && price && strike) gain = round2((*price - *strike) * shares);
    row["unrealized_equity_gain"] = opt(gain);
    // An unknown gain counts as 0 here, so the P&L falls back to the premium alone although
    // unrealized_equity_gain shows null.
    double pnl = round2(r["total_premium_collected"].double_or(0) + gain.value_or(0));
    row["pnl_to_date"] = pnl;
    double capital = strike.value_or(0) * shares;
    // Simple, uncompounded yearly rate on the assignment value: 150 earned on 5000 over 30 days is
    // 150 / 5000 * 365 / 30 * 100 = 36.5. A cycle without capital, or started today, has no rate,
    // which also keeps both divisors away from zero.
    row["ann_return_est"] = capital != 0 && days_held && *days_held > 0
                                ? ordered_json(round_to(pnl / capital * 365 / static_cast<double>(*days_held) * 100, 1))
                                : ordered_json(nullptr);
    // The key carries the joined open option of either type, so it can hold a put as well as a
    // call.
    row["open_cc"] = open_option(r, today);
    std::string type = text::upper(r["option_type"].text_or(""));
    // An open option overrides the stored phase in the answer only; the table is not written.
    // Without one, or with an unreadable type, the phase copied above stands.
    if (!r["pos_id"].is_null() && type == "C") row["phase"] = "covered_call";
    if (!r["pos_id"].is_null() && type == "P") row["phase"] = "put";
    out.push_back(std::move(row));
  }
  return out;
}

// A missing key and a value that is not a number both read as 0.0, so a number stored as a string
// is not picked up.
double note_number(const nlohmann::json& notes, const char* key) {
  auto it = notes.find(key);
  return it != notes.end() && it->is_number() ? round2(it->get<double>()) : 0.0;
}

// The first date of an option trade of the underlying and account, or "".
std::string first_option_date(sql::Db& conn, const sql::Value& underlying,
                              const sql::Value& account) {
  // ISO dates order as text, so MIN gives the earliest day. The aggregate yields a row even when
  // no trade matches, with NULL in it, hence the null test besides the one for a missing row.
  auto v = conn.scalar(
      "SELECT MIN(substr(executed_at, 1, 10)) FROM trades WHERE underlying_symbol IS ? AND "
      "account_number IS ? AND instrument_type LIKE '%Option%'",
      {underlying, account});
  return v && !v->is_null() ? v->as_text() : "";
}

// The wheel premium of the underlying and account dated from `from` up to, not including,
// `before`; the same rule as the cycle's own premium.
double premium_between(sql::Db& conn, const sql::Value& underlying, const sql::Value& account,
                       const std::string& from, const std::string& before) {
  // cycle_premium() is given a last day, so the open end moves back by one: from 2024-01-05 before
  // 2024-01-10 covers up to 2024-01-09. When `from` equals `before` the last day falls ahead of
  // the first and the premium is 0. A cycle without an account also gives 0.
  auto last = ledger::shift_iso_date(before, -1);
  if (account.is_null() || !last || *last < from) return 0.0;
  return lifecycle::cycle_premium(conn, account.as_text(), underlying.text_or(""), from, *last);
}

// Works in two passes over the same rows: the first finds where each cycle's window starts, which
// needs its neighbours in time, and the second writes the rows in the query's order, newest
// completion first.
ordered_json completed_cycles(sql::Db& conn, const std::optional<std::string>& account) {
  std::string q =
      "SELECT id, account_number, underlying_symbol, started_at, completed_at, "
      "assignment_strike, shares_held, total_premium_collected, notes FROM wheel_cycles "
      "WHERE status = 'completed'";
  sql::Params params;
  add_account(q, params, account);
  // The groups below hold pointers into this result, so it must not be changed or reordered until
  // they are gone.
  auto found = conn.query(q + " ORDER BY completed_at DESC, id DESC", params);

  // Window starts: per (underlying, account), cycles by start; the first starts at the first
  // option trade, each later one where the previous completed.
  std::map<std::int64_t, std::string> window_start;
  {
    std::map<std::pair<std::string, std::string>, std::vector<const sql::Row*>> groups;
    for (const auto& r : found) {
      // NULL is folded to an empty text here, so cycles without an account form a group of their
      // own.
      groups[{r["underlying_symbol"].text_or(""), r["account_number"].text_or("")}].push_back(&r);
    }
    for (auto& [key, list] : groups) {
      // Sorts the pointers by start, not the rows, whose order the answer keeps.
      std::stable_sort(list.begin(), list.end(), [](const sql::Row* a, const sql::Row* b) {
        return (*a)["started_at"].text_or("") < (*b)["started_at"].text_or("");
      });
      for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& r = *list[i];
        std::string start;
        if (i == 0) {
          // Reaches back before the assignment to the first option trade, so that the puts sold
          // ahead of it count. Without such a trade the window opens on the cycle's own start
          // date.
          start = first_option_date(conn, r["underlying_symbol"], r["account_number"]);
          if (start.empty()) start = first10(r["started_at"].text_or(""));
        } else {
          // If the previous cycle completed on 2024-03-15, this window starts on 2024-03-15, even
          // when the cycle itself started weeks later.
          start = first10((*list[i - 1])["completed_at"].text_or(""));
        }
        window_start[r["id"].as_int()] = start;
      }
    }
  }

  ordered_json out = ordered_json::array();
  for (const auto& r : found) {
    ordered_json row = ordered_json::object();
    for (const char* c : {"id", "account_number", "underlying_symbol", "started_at",
                          "completed_at", "assignment_strike", "shares_held",
                          "total_premium_collected", "notes"}) {
      row[c] = column(r[c]);
    }
    // The last argument turns exceptions off: broken or empty notes give a discarded value, which
    // is not an object and so becomes an empty one on the next line.
    auto notes = nlohmann::json::parse(r["notes"].text_or(""), nullptr, false);
    if (!notes.is_object()) notes = nlohmann::json::object();
    double equity_gain = note_number(notes, "equity_gain");
    // A premium recorded in the notes wins over the table's column, even when it is 0; the column
    // serves only when the notes hold no number.
    double total_premium = notes.contains("total_premium") && notes["total_premium"].is_number()
                               ? round2(notes["total_premium"].get<double>())
                               : round2(r["total_premium_collected"].double_or(0));
    row["call_strike"] = note_number(notes, "call_strike");
    row["equity_gain"] = equity_gain;
    row["total_return"] = note_number(notes, "total_return");
    row["total_premium"] = total_premium;
    std::string started = r["started_at"].text_or(""), completed = r["completed_at"].text_or("");
    auto days = days_between(started, completed);
    row["days"] = days ? ordered_json(*days) : ordered_json(nullptr);

    // The entry is always there, since the groups were built from these same rows; the subscript
    // does not add one.
    std::string from = window_start[r["id"].as_int()];
    // Covers the window start up to the day before the cycle started. The start day itself is left
    // to the cycle's own premium, so no day is counted twice.
    double pre = round2(premium_between(conn, r["underlying_symbol"], r["account_number"], from,
                                        first10(started)));
    double strategy_return = round2(pre + total_premium + equity_gain);
    row["pre_assignment_premium"] = pre;
    row["strategy_return"] = strategy_return;
    auto strategy_days = days_between(from, completed);
    // A NULL strike or share count gives 0 capital, which the yield below turns into null instead
    // of a division by zero.
    double capital = r["assignment_strike"].double_or(0) * r["shares_held"].double_or(0);
    // An unreadable date leaves no strategy length to annualise over, so the plain cycle length
    // stands in, itself null if its dates are the unreadable ones.
    if (!strategy_days || !ledger::parse_iso_day(started)) {
      row["strategy_days"] = days ? ordered_json(*days) : ordered_json(nullptr);
      row["ann_return"] = nullptr;
    } else {
      row["strategy_days"] = *strategy_days;
      // Same simple yearly rate as for active cycles, but over the whole strategy window and
      // including the earlier premium: 200 on 5000 over 73 days is 200 / 5000 * 365 / 73 * 100 =
      // 20.0.
      row["ann_return"] =
          capital != 0 && *strategy_days > 0
              ? ordered_json(round_to(strategy_return / capital * 365 /
                                          static_cast<double>(*strategy_days) * 100,
                                      1))
              : ordered_json(nullptr);
    }
    out.push_back(std::move(row));
  }
  return out;
}

Response cycles(const Request& req) {
  auto conn = db();
  auto account = _acct(conn, req.query("account"));
  return Response::json_ordered(
      {{"active", active_cycles(conn, account)}, {"completed", completed_cycles(conn, account)}});
}

// Lists the trades of one cycle's window. The start is found by a chain of fallbacks: the previous
// completion, the first option trade, then the cycle's own start date.
Response cycle_trades(const Request& req) {
  auto cycle_id = _validate_positive_int(req.path_int("cycle_id"), "cycle_id");
  auto conn = db();
  auto cycle = conn.query_one(
      "SELECT underlying_symbol, account_number, started_at, completed_at FROM wheel_cycles "
      "WHERE id = ?",
      {cycle_id});
  if (!cycle) throw http::HttpError(404, "Cycle not found");
  const auto& c = *cycle;
  // A cycle that has not completed runs through today; an empty completion text is treated like
  // NULL.
  std::string end = c["completed_at"].is_null() || c["completed_at"].as_text().empty()
                        ? clock::today_local_iso()
                        : first10(c["completed_at"].as_text());
  // The latest completion strictly before this cycle's start, compared as stored text. The account
  // and underlying use `IS` so that NULL matches NULL, and the cycle's own id is ruled out.
  auto previous = conn.scalar(
      "SELECT completed_at FROM wheel_cycles WHERE underlying_symbol IS ? AND "
      "account_number IS ? AND status = 'completed' AND completed_at IS NOT NULL AND "
      "completed_at < ? AND id != ? ORDER BY completed_at DESC LIMIT 1",
      {c["underlying_symbol"], c["account_number"], c["started_at"], cycle_id});
  std::string start;
  if (previous && !previous->is_null()) start = first10(previous->as_text());
  if (start.empty()) start = first_option_date(conn, c["underlying_symbol"], c["account_number"]);
  if (start.empty()) start = first10(c["started_at"].text_or(""));
  // Both ends are included and compared by day, so trades on the day the previous cycle completed
  // appear in the lists of both cycles.
  auto list = rows(conn,
                   "SELECT id, symbol, underlying_symbol, instrument_type, option_type, strike, "
                   "expiration_date, action, quantity, fill_price, total_value, executed_at "
                   "FROM trades WHERE underlying_symbol IS ? AND account_number IS ? AND "
                   "substr(executed_at, 1, 10) >= ? AND substr(executed_at, 1, 10) <= ? "
                   "ORDER BY executed_at, id",
                   {c["underlying_symbol"], c["account_number"], start, end});
  return Response::json_ordered(
      {{"trades", list}, {"window_start", start}, {"cycle_id", cycle_id}});
}

// ---- metrics ----------------------------------------------------------------------------

ordered_json empty_metrics() {
  // The answer for a book without trades. Its keys must stay in step with those metrics() writes,
  // so that a client finds the same fields in both cases.
  return {{"total_cycles", 0},       {"win_rate", 0},        {"wins", 0},
          {"losses", 0},             {"avg_return", 0},      {"avg_duration", 0},
          {"total_return", 0},       {"total_premium_collected", 0},
          {"net_option_pnl", 0},     {"best_cycle", nullptr}, {"worst_cycle", nullptr},
          {"cycle_returns", ordered_json::array()}};
}

// The first 24 bytes of a text as big-endian integers: comparing them orders like the text
// (shorter texts padded with zero bytes, which sort first). 24 bytes hold a whole option
// symbol, so comparing these settles nearly every pair without reading the texts.
using TextPrefix = std::array<std::uint64_t, 3>;
TextPrefix text_prefix(std::string_view text) {
  TextPrefix key{};
  for (std::size_t i = 0; i < 24 && i < text.size(); ++i) {
    // The first byte lands in the highest bits, which is what makes integer order equal text
    // order: byte 0 is shifted by 56, byte 7 by 0, and byte 9 goes into the second word shifted by
    // 48. The cast to unsigned char stops bytes above 0x7F from being sign-extended over the
    // others.
    key[i / 8] |= std::uint64_t{static_cast<unsigned char>(text[i])} << (8 * (7 - i % 8));
  }
  return key;
}

// The JSON string literal of `text` written at `out`, which must have room for 6 characters
// per character of the text and 2 more; returns the end.
char* put_json_string(char* out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  *out++ = '"';
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    // Bytes from 0x80 up are copied as they are, so UTF-8 text passes through unchanged; only
    // quotes, backslashes and control characters are escaped.
    if (ch != '"' && ch != '\\' && c >= 0x20) {
      *out++ = ch;
    } else if (c >= 0x20) {
      *out++ = '\\';
      *out++ = ch;
    } else {
      std::memcpy(out, "\\u00", 4);
      out[4] = kHex[c >> 4];
      out[5] = kHex[c & 0xF];
      out += 6;
    }
  }
  *out++ = '"';
  return out;
}

// Does no bounds check: the caller must have made room for the text.
char* put_text(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// One closed option position as the metrics list it.
struct CycleReturn {
  // Views, not copies: the group texts they point to must outlive this object.
  std::string_view symbol, underlying, completed_at;
  double total_return;
  long days;

  // Must keep the same keys in the same order as write(), because the best and worst cycle go
  // through this one while the list rows go through the other.
  ordered_json to_json() const {
    return {{"symbol", symbol},
            {"underlying_symbol", underlying},
            {"total_return", total_return},
            {"days", days},
            {"win", total_return > 0},
            {"completed_at", completed_at}};
  }

  // The same object as to_json(), appended to `out` as compact JSON text.
  void write(std::string& out) const {
    // Room for the keys, the number texts and every text character escaped.
    std::size_t most =
        128 + pyfmt::kFloatReprMax + 6 * (symbol.size() + underlying.size() + completed_at.size());
    // The 128 holds 84 characters of keys and punctuation, 6 quotes and up to 20 for `days`, 110
    // in all. A new key in the row must still fit, or the room must grow with it, since the
    // writers below do not check.
    std::size_t start = out.size();
    // At least doubles the capacity when it runs out, so that appending many rows does not copy
    // the whole buffer for each one.
    if (out.capacity() < start + most) out.reserve(std::max(2 * out.capacity(), start + most));
    out.resize(start + most);
    // Taken only after the resize, which may move the buffer.
    char* p = out.data() + start;
    p = put_text(p, R"({"symbol":)");
    p = put_json_string(p, symbol);
    p = put_text(p, R"(,"underlying_symbol":)");
    p = put_json_string(p, underlying);
    p = put_text(p, R"(,"total_return":)");
    p = pyfmt::write_float_repr(p, total_return);
    p = put_text(p, R"(,"days":)");
    p = std::to_chars(p, p + 24, days).ptr;
    p = put_text(p, total_return > 0 ? R"(,"win":true,"completed_at":)"
                                     : R"(,"win":false,"completed_at":)");
    p = put_json_string(p, completed_at);
    *p++ = '}';
    // Cuts off the unused part of the worst-case room, so the next row starts right after this
    // one.
    out.resize(static_cast<std::size_t>(p - out.data()));
  }
};

// A closed position with what its place in the list (symbol, then account) is decided by, and
// its row of the list, already written. Small, so that sorting moves little.
struct ListedCycle {
  // Shorter symbols are padded with zero bytes, so equal keys alone do not prove equal symbols;
  // listed_before() also looks at the size.
  TextPrefix symbol_key;
  std::array<std::uint64_t, 2> account_key;  // the first 16 bytes of the account
  double total_return;
  // `group` is an index into the groups. `text_at` and `text_size` locate the row in the rows
  // text, as offsets because that text moves when it grows. All are 32 bits wide, so the rows text
  // must stay below 4 GiB.
  std::uint32_t symbol_size, group, text_at, text_size;
  long days;
};

// The closed positions of groups[from, to) in the window, each with its row written into
// `rows`, in the order the groups sit in memory, where the texts they point to lie near each
// other: in list order nearly every group and text would miss the cache.
void list_closed(const std::vector<tallies::OptionGroup>& groups, std::size_t from,
                 std::size_t to, const std::optional<std::string>& from_date,
                 const std::optional<std::string>& to_bound, std::vector<ListedCycle>& out,
                 std::string& rows) {
  out.reserve(out.size() + (to - from));
  rows.reserve(rows.size() + (to - from) * 160);
  for (std::size_t i = from; i < to; ++i) {
    const tallies::OptionGroup& g = groups[i];
    // Keeps a group only if the gap between bought and sold equals `lifecycle` exactly, something
    // was counted at all, and the net exceeds one cent either way. Sold 2, bought 0 with a
    // lifecycle of 2 passes; sold 2, bought 1 with a lifecycle of 0 is still open and is skipped.
    if (std::fabs(g.bought - g.sold) != g.lifecycle ||
        g.bought + g.sold + g.lifecycle <= 0 || std::fabs(g.net) <= 0.01) {
      continue;
    }
    // The window looks at the last trade only: a position opened before from_date but closed
    // inside the window is listed with its full result.
    if (from_date && g.last < *from_date) continue;
    if (to_bound && g.last > *to_bound) continue;
    // An unreadable date makes the length 0 days; the position still counts and pulls the average
    // duration down.
    CycleReturn c{g.symbol, g.underlying, g.last.substr(0, 10), round2(g.net),
                  days_between(g.first, g.last).value_or(0)};
    // Remembered before writing, so that the row's length is the growth of the text.
    auto at = rows.size();
    c.write(rows);
    auto account = text_prefix(g.account);
    out.push_back({text_prefix(g.symbol), {account[0], account[1]}, c.total_return,
                   static_cast<std::uint32_t>(g.symbol.size()), static_cast<std::uint32_t>(i),
                   static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(rows.size() - at),
                   c.days});
  }
}

// The list's order: by symbol, then account.
bool listed_before(const std::vector<tallies::OptionGroup>& groups, const ListedCycle& a,
                   const ListedCycle& b) {
  // Decides most comparisons on data inside the record, without touching the groups.
  if (a.symbol_key != b.symbol_key) return a.symbol_key < b.symbol_key;
  // Equal keys of equal sizes within the key are the same symbol: the accounts decide.
  bool same_symbol = a.symbol_size == b.symbol_size && a.symbol_size <= 24;
  if (same_symbol && a.account_key != b.account_key) return a.account_key < b.account_key;
  // Reached when the keys cannot decide: symbols that share 24 bytes or differ only in size, or
  // accounts that agree in their first 16 bytes. The full texts then give the same order the keys
  // follow.
  const tallies::OptionGroup &ga = groups[a.group], &gb = groups[b.group];
  return std::tie(ga.symbol, ga.account) < std::tie(gb.symbol, gb.account);
}

// The closed positions of groups[from, to), listed as list_closed() lists them, in list order.
void list_sorted(const std::vector<tallies::OptionGroup>& groups, std::size_t from,
                 std::size_t to, const std::optional<std::string>& from_date,
                 const std::optional<std::string>& to_bound, std::vector<ListedCycle>& out,
                 std::string& rows) {
  list_closed(groups, from, to, from_date, to_bound, out, rows);
  // Only the small records move; the written rows stay where they are and are found through
  // text_at.
  std::sort(out.begin(), out.end(), [&groups](const ListedCycle& a, const ListedCycle& b) {
    return listed_before(groups, a, b);
  });
}

// Below this many groups a second thread costs more than the half of the rows it writes.
constexpr std::size_t kSplitGroups = 4096;

// The closed positions of `groups` in the window, each with its row written into `rows`,
// ordered by symbol, then account. A large list's later half is written and sorted on a thread
// of its own and merged in: no two groups share a (symbol, account), so the order is the one a
// single sort gives.
std::vector<ListedCycle> listed_cycles(const std::vector<tallies::OptionGroup>& groups,
                                       const std::optional<std::string>& from_date,
                                       const std::optional<std::string>& to_bound,
                                       std::string& rows) {
  std::vector<ListedCycle> out;
  // Below the limit `half` is the full size, so the calling thread takes everything and no second
  // thread starts.
  std::size_t half = groups.size() < kSplitGroups ? groups.size() : groups.size() / 2;
  std::vector<ListedCycle> later;
  std::string later_rows;
  std::optional<kept_threads::Running<void>> second;
  if (half < groups.size()) {
    // The lambda captures by reference, so `later` and `later_rows` must live until get() returns.
    // The two threads share only the groups and bounds, which both just read; each writes to its
    // own list and text.
    second.emplace(kept_threads::run([&] {
      list_sorted(groups, half, groups.size(), from_date, to_bound, later, later_rows);
    }));
  }
  list_sorted(groups, 0, half, from_date, to_bound, out, rows);
  if (!second) return out;
  // Waits for the other half; `later` and `later_rows` must not be touched before this.
  second->get();
  // The later rows go behind the first half's text, so their offsets move by its length: with 1000
  // bytes in `rows`, a row at 0 is found at 1000. The length has to be read before the append.
  auto shift = static_cast<std::uint32_t>(rows.size());
  rows += later_rows;
  for (ListedCycle& c : later) c.text_at += shift;
  // std::merge writes through an iterator and does not grow its target, which therefore has its
  // full size from the start and is separate from both inputs.
  std::vector<ListedCycle> merged(out.size() + later.size());
  std::merge(out.begin(), out.end(), later.begin(), later.end(), merged.begin(),
             [&groups](const ListedCycle& a, const ListedCycle& b) {
               return listed_before(groups, a, b);
             });
  return merged;
}

// The list's row of a closed position, as the best and worst cycle show it.
ordered_json cycle_json(const tallies::OptionGroup& g, const ListedCycle& c) {
  // The return is taken from the record, where it is already rounded, so the best and worst cycle
  // show the same figure as their list row.
  return CycleReturn{g.symbol, g.underlying, g.last.substr(0, 10), c.total_return, c.days}
      .to_json();
}

// Turns the grouped option trades into win, loss and duration figures and the list of closed
// positions. The date window limits the closed positions, while the premium totals cover all
// trades of the account or book.
Response metrics(const Request& req) {
  auto from_date = _parse_date_param(req.query("from_date"), "from_date");
  auto to_date = _parse_date_param(req.query("to_date"), "to_date");
  auto book_id = req.query_int("book_id");
  auto conn = db();
  auto account = _acct(conn, req.query("account"));
  auto ids = _book_trade_ids(book_id);
  // An empty set is a book without trades and gets zeros; no value at all means no book filter,
  // and the work goes on.
  if (ids && ids->empty()) return Response::json_ordered(empty_metrics());

  // One walk of the trades: option positions grouped by (symbol, account) and the premium
  // totals over every trade. Without a book, the kept tallies of the account serve.
  std::shared_ptr<const tallies::Tallies> kept;
  std::optional<tallies::MetricsTally> walked;
  std::shared_ptr<const fifo::TradeRows> trades;  // the groups' texts point into them
  if (!ids) {
    // The shared pointer keeps the tallies alive for the whole request, as `tally` below only
    // refers to them.
    kept = tallies::kept(account);
  } else {
    trades = answer_memo::desk_trades();
    walked.emplace(trades->name_count());
    trades->scan_stored({.account = account, .trade_ids = ids},
                        [&](const fifo::TradeView& t) { walked->add(t); });
  }
  // Exactly one of the two is set, depending on whether a book was asked for.
  const tallies::MetricsTally& tally = kept ? kept->metrics : *walked;
  double collected = tally.collected(), paid = tally.paid();

  std::optional<std::string> to_bound;
  // Makes the end day inclusive. A trade at 2024-03-31T15:00:00 sorts after the bare text
  // 2024-03-31 and would be dropped, but it sorts before 2024-03-31T23:59:59.
  if (to_date) to_bound = *to_date + "T23:59:59";
  std::string rows;
  std::vector<ListedCycle> cycle_returns = listed_cycles(tally.groups(), from_date, to_bound, rows);
  // Summed in list order, the order these sums have always been added in.
  int wins = 0;
  double sum_return = 0, sum_days = 0;
  std::optional<std::size_t> best, worst;
  for (std::size_t i = 0; i < cycle_returns.size(); ++i) {
    const ListedCycle& c = cycle_returns[i];
    wins += c.total_return > 0 ? 1 : 0;
    sum_return += c.total_return;
    sum_days += static_cast<double>(c.days);
    // The comparisons are strict, so among equal returns the first in list order is kept, for the
    // best and the worst alike.
    if (!best || c.total_return > cycle_returns[*best].total_return) best = i;
    if (!worst || c.total_return < cycle_returns[*worst].total_return) worst = i;
  }

  // Held as a double so that the win rate is not an integer division: 7 wins of 9 give 77.8, where
  // integers would give 0.
  auto n = static_cast<double>(cycle_returns.size());
  ordered_json out = ordered_json::object();
  out["total_cycles"] = cycle_returns.size();
  out["win_rate"] = n > 0 ? round_to(wins / n * 100, 1) : 0.0;
  out["wins"] = wins;
  // Whatever is not a win is a loss, so the two counts add up to total_cycles.
  out["losses"] = static_cast<int>(cycle_returns.size()) - wins;
  out["avg_return"] = n > 0 ? round2(sum_return / n) : 0.0;
  out["avg_duration"] = n > 0 ? round_to(sum_days / n, 1) : 0.0;
  out["total_return"] = round2(sum_return);
  out["total_premium_collected"] = round2(collected);
  out["net_option_pnl"] = round2(collected - paid);
  auto listed = [&](std::optional<std::size_t> i) {
    if (!i) return ordered_json(nullptr);
    const ListedCycle& c = cycle_returns[*i];
    return cycle_json(tally.groups()[c.group], c);
  };
  out["best_cycle"] = listed(best);
  out["worst_cycle"] = listed(worst);

  // The list can hold tens of thousands of rows: written as text, since building a JSON
  // object per row costs several times the walk of the trades.
  auto answer = Response::json_ordered(out);
  std::string& body = answer.body;
  // Relies on the body being a JSON object that ends exactly in its brace, with nothing behind it.
  // The list is then added as the last key and the brace is put back at the end.
  body.pop_back();  // the closing brace
  body.reserve(body.size() + rows.size() + cycle_returns.size() + 32);
  body += R"(,"cycle_returns":[)";
  for (std::size_t i = 0; i < cycle_returns.size(); ++i) {
    if (i > 0) body += ',';
    // The rows lie in the order they were written, not in list order, so each is fetched by its
    // offset.
    body.append(rows, cycle_returns[i].text_at, cycle_returns[i].text_size);
  }
  body += "]}";
  return answer;
}

// ---- FIFO ledger ------------------------------------------------------------------------

ordered_json lots_json(const fifo::FifoMatcher& m, bool with_fee) {
  ordered_json out = ordered_json::array();
  auto add = [&](const char* type, const auto& keyed) {
    for (const auto& [symbol, lots] : keyed) {
      for (const auto& lot : lots) {
        // Lots that are used up are skipped, so a fully closed position leaves no entry.
        if (lot.quantity <= 0) continue;
        ordered_json l = {{"type", type},
                          {"symbol", symbol},
                          {"qty", lot.quantity},
                          {"side", lot.is_short ? "short" : "long"},
                          {"open_price", round_to(lot.price, 4)}};
        if (with_fee) l["fee_per"] = round_to(lot.fee_per_unit, 4);
        out.push_back(std::move(l));
      }
    }
  };
  add("option", m.open_option_lots());
  add("equity", m.open_share_lots());
  return out;
}

// `extra`: the trade's own option columns, or null when the row went between the two reads
// (an import can delete rows meanwhile).
ordered_json ledger_line(std::size_t seq, const fifo::FifoTrade& t, const sql::Row* extra,
                         const fifo::FillOutcome& outcome, double running,
                         const fifo::FifoMatcher& matcher) {
  double fee = round_to(t.fee, 4);
  // An option price is per share and a contract covers 100 of them: 2 contracts at 1.25 have a
  // gross of 1.25 * 2 * 100 = 250.
  int multiplier = t.is_option() ? 100 : 1;
  double gross = t.fill_price * t.quantity * multiplier;
  ordered_json line = ordered_json::object();
  line["seq"] = seq;
  line["id"] = t.id;
  line["date"] = t.date();
  line["datetime"] = t.executed_at;
  line["action"] = t.action;
  line["instrument_type"] = t.instrument_type;
  line["symbol"] = t.symbol;
  for (const char* col : {"option_type", "strike", "expiration_date"}) {
    line[col] = extra ? column((*extra)[col]) : ordered_json(nullptr);
  }
  // The stored column is preferred as it stands; the matcher's own quantity serves only when the
  // row is gone.
  line["qty"] = extra ? column((*extra)["quantity"]) : ordered_json(t.quantity);
  line["fill_price"] = round_to(t.fill_price, 4);
  line["multiplier"] = multiplier;
  line["gross"] = round2(gross);
  line["fees"] = round2(fee);
  line["net_cash"] = round2(ledger::fill_net_cash(
      {t.action, t.is_option(), t.fill_price, t.quantity, t.total_value}, fee));
  line["lot_event"] = std::string(fifo::lot_event_name(outcome.event));
  ordered_json matches = ordered_json::array();
  for (const auto& m : outcome.matches) {
    matches.push_back({{"open_price", round_to(m.open_price, 4)},
                       {"open_fee_per", round_to(m.open_fee_per_unit, 4)},
                       {"close_price", round_to(m.close_price, 4)},
                       {"close_fee_per", round_to(m.close_fee_per_unit, 4)},
                       {"matched_qty", m.quantity},
                       {"realized", round2(m.realized)}});
  }
  line["lot_matches"] = matches;
  line["realized_this"] = round2(outcome.realized);
  line["running_realized"] = round2(running);
  // The matcher has already taken this fill, so these are the lots after it. Calling ledger_line()
  // before apply() would show the lots of the line above.
  line["open_lots_after"] = lots_json(matcher, true);
  return line;
}

// Replays the fills of one underlying through a FIFO matcher and writes a ledger line after each,
// so the running total can be followed down to the summary.
Response audit(const Request& req) {
  auto raw = req.query("underlying");
  if (!raw || raw->empty()) throw http::HttpError(400, "underlying parameter required");
  auto underlying = *_validate_symbol(raw, "underlying");
  auto conn = db();
  auto account = _acct(conn, req.query("account"));

  auto trades = fifo::load_fifo_trades(conn, {.account = account, .underlying = underlying});
  ordered_json out = ordered_json::object();
  out["underlying"] = underlying;
  out["account"] = account ? ordered_json(*account) : ordered_json(nullptr);
  // The answer without fills has the same keys as the full one, with zeros and empty lists.
  if (trades.empty()) {
    out["summary"] = {{"fill_count", 0}, {"total_realized", 0}, {"total_fees", 0},
                      {"open_lots", ordered_json::array()}};
    out["ledger"] = ordered_json::array();
    return Response::json_ordered(out);
  }
  // A second read for the option columns that the ledger lines show beside the loaded trades. It
  // is matched to them by id, so its order does not matter.
  std::string q =
      "SELECT id, option_type, strike, expiration_date, quantity FROM trades "
      "WHERE underlying_symbol = ?";
  sql::Params params{underlying};
  add_account(q, params, account);
  std::map<std::int64_t, sql::Row> extras;
  // std::move is only a cast, so the id is still read from an intact row; the row moves when the
  // map builds its entry.
  for (auto& r : conn.query(q, params)) extras.emplace(r[0].as_int(), std::move(r));

  ordered_json summary_out = ordered_json::object();
  ordered_json ledger = ordered_json::array();
  // This walk uses the audit rules, while summary() uses the realized ones; a change to one set
  // does not carry over to the other.
  fifo::FifoMatcher matcher(fifo::FifoRules::audit());
  fifo::FillOutcome outcome;
  double running = 0, total_fees = 0;
  for (std::size_t i = 0; i < trades.size(); ++i) {
    const auto& t = trades[i];
    // The matcher carries its lots from fill to fill, so the trades must be applied one after
    // another in loaded order. `outcome` is reused, and must be read before the next call.
    matcher.apply(t, outcome);
    // Kept unrounded and rounded only when shown, so cents lost on single lines do not pile up in
    // the total.
    running += outcome.realized;
    // Sums the fee rounded to four decimals, the same value ledger_line() starts from. The lines
    // show it at two, so adding up the shown fees can differ slightly from this total.
    total_fees += round_to(t.fee, 4);
    auto extra = extras.find(t.id);
    ledger.push_back(ledger_line(i + 1, t, extra == extras.end() ? nullptr : &extra->second,
                                 outcome, running, matcher));
  }
  summary_out["fill_count"] = trades.size();
  summary_out["total_realized"] = round2(running);
  summary_out["total_fees"] = round2(total_fees);
  // Taken after the last fill, so these are the lots open now; the fee per unit is left out here
  // but kept in the ledger lines.
  summary_out["open_lots"] = lots_json(matcher, false);
  out["summary"] = summary_out;
  out["ledger"] = ledger;
  return Response::json_ordered(out);
}

}  // namespace

void register_summary_routes(http::Server& server) {
  server.add("GET", "/api/summary", answer_memo::memoized(summary));
}

void register_cycle_routes(http::Server& server) {
  // Not memoized, unlike the metrics: the active cycles depend on live prices and today's date, so
  // they are worked out on each request.
  server.add("GET", "/api/cycles", cycles);
  server.add("GET", "/api/cycles/{cycle_id:int}/trades", cycle_trades);
  server.add("GET", "/api/metrics", answer_memo::memoized(metrics));
}

void register_audit_routes(http::Server& server) {
  server.add("GET", "/api/audit", audit);
}

}  // namespace tamsel::api
