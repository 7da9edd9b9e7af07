/*
 * Turns the broker's receive-and-deliver rows into changes of stored positions and wheel cycles:
 * options that expired, puts that were assigned and calls that were exercised.
 * run_lifecycle_events fetches the rows since a stored date, _group_events pairs option rows with
 * share rows of the same day and underlying, and one handler per event type applies the outcome on
 * its own connection with a single commit at the end. A handler acts only on a position that is
 * still processable and moves it out of that state, so a day scanned twice is not applied twice.
 * The figures in the second half are worked out from the trades table, so trades must be stored
 * before the handlers run.
 */
#include "sidecar/Team/lifecycle.h"

#include <date/date.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string_view>
#include <utility>

#include "common/clock.h"
#include "common/pyfmt.h"
#include "common/text.h"
#include "sidecar/Team/db.h"
#include "sidecar/Team/iso_day.h"
#include "sidecar/Team/option_symbol.h"
#include "sidecar/Team/trade_actions.h"

namespace tamsel::lifecycle {

namespace bc = broker_client;

namespace {

const char* const kAgent = "Lifecycle";

// One config key per account, so each account keeps its own scan date.
std::string since_key(const std::string& account) {
  return "lifecycle_last_synced_date_" + account;
}

// ---- Positions and cycles --------------------------------------------------------------------

// The account's position of that symbol: the open one when there is one, else the latest.
std::optional<sql::Row> find_position(sql::Db& conn, const std::string& account,
                                      const std::string& symbol) {
  // With a closed row of id 9 and an open row of id 4 this returns id 4; with no open row, the
  // highest id wins.
  return conn.query_one(
      "SELECT * FROM positions WHERE account_number = ? AND symbol = ? "
      "ORDER BY CASE WHEN status = 'open' THEN 0 ELSE 1 END, id DESC LIMIT 1",
      {account, symbol});
}

// Open, or closed only because the broker stopped listing it: the lifecycle has not decided
// its outcome yet. Anything else was processed already.
bool processable(const sql::Row& position) {
  // The outcomes the handlers write ('expired', 'assigned', and 'closed' with reason
  // 'called_away') all fail this test, which is what makes a repeated scan harmless.
  std::string status = position["status"].text_or("");
  if (status == "open" || status == "cleared") return true;
  return status == "closed" && position["close_reason"].text_or("") == "position_cleared";
}

// The SQL twin of processable(); change both together. The outer parentheses keep the OR inside
// when the text is appended after an AND.
const char* const kProcessable =
    "(status IN ('open', 'cleared') OR (status = 'closed' AND close_reason = 'position_cleared'))";

// Should several cycles be active, the oldest id is used. Completed cycles are not returned, so a
// later assignment starts a new one.
std::optional<sql::Row> active_cycle(sql::Db& conn, const std::string& account,
                                     const std::string& underlying) {
  return conn.query_one(
      "SELECT * FROM wheel_cycles WHERE account_number = ? AND underlying_symbol = ? "
      "AND status = 'active' ORDER BY id LIMIT 1",
      {account, underlying});
}

// Does not commit: the caller commits it together with its cycle changes. The status and reason
// passed in must fail processable(), or the next scan would handle the position again.
void close_position(sql::Db& conn, std::int64_t id, const std::string& status,
                    const std::string& reason, double close_price, const std::string& at) {
  conn.execute(
      "UPDATE positions SET status = ?, close_reason = ?, close_price = ?, closed_at = ? "
      "WHERE id = ?",
      {status, reason, close_price, at, id});
}

// The strike parsed from the option symbol, else the stored one.
std::optional<double> strike_of(const std::string& symbol, const sql::Row& position) {
  if (auto parsed = ledger::parse_option_symbol(symbol)) return parsed->strike;
  return position["strike"].opt_double();
}

// The price per share of the paired share row (value / quantity, 4 decimals), when it has both.
std::optional<double> share_row_price(const std::optional<bc::Record>& equity_tx) {
  // A value of 4505 for 100 shares gives 45.05. Unless both numbers are positive the result is
  // empty and callers keep the strike, which also avoids a division by zero.
  if (!equity_tx) return std::nullopt;
  double value = bc::number(*equity_tx, "value");
  double quantity = bc::number(*equity_tx, "quantity");
  if (value > 0 && quantity > 0) return pyfmt::round_half_even(value / quantity, 4);
  return std::nullopt;
}

// The stored type wins, and the symbol is parsed only when that type is null or empty. A symbol
// that does not parse counts as not a call, so handle_expiration then leaves the cycle's phase
// alone.
bool is_call(const std::string& symbol, const sql::Row& position) {
  if (auto type = position["option_type"].opt_text(); type && !type->empty()) return *type == "C";
  auto parsed = ledger::parse_option_symbol(symbol);
  return parsed && parsed->option_type == 'C';
}

std::string price_text(std::optional<double> price) {
  return price ? pyfmt::float_repr(*price) : "unknown";
}

// ---- Handlers --------------------------------------------------------------------------------

std::string handle_expiration(const std::string& account, const LifecycleEvent& event) {
  // The lookup compares symbols exactly, so surrounding blanks have to come off first.
  std::string symbol = text::strip(bc::text(event.option_tx, "symbol"));
  auto conn = db::get_connection();
  auto position = find_position(conn, account, symbol);
  if (!position || !processable(*position)) {
    // run_lifecycle_events recognises a skip by the word "skipped" in this answer. Without that
    // word the event would be counted as an expiration.
    return "skipped (position not found or already processed: " + symbol + ")";
  }
  close_position(conn, (*position)["id"].as_int(), "expired", "expired_worthless", 0.0,
                 event.executed_at);
  if (auto cycle = active_cycle(conn, account, event.underlying)) {
    // An expired call leaves its shares uncovered, so the cycle goes back from 'covered_call' to
    // 'shares'. An expired put changes no phase.
    if (is_call(symbol, *position) && (*cycle)["phase"].text_or("") == "covered_call") {
      conn.execute("UPDATE wheel_cycles SET phase = 'shares' WHERE id = ?",
                   {(*cycle)["id"].as_int()});
    }
  }
  // The position and its cycle change in one transaction; an exception before this point leaves
  // both as they were.
  conn.commit();
  return "expired: " + symbol;
}

// Closes the put at 0.0, then moves the active cycle into its share phase or, when there is none,
// inserts a cycle whose start, premium and cost basis come from the stored trades.
std::string handle_put_assignment(const std::string& account, const LifecycleEvent& event) {
  std::string symbol = text::strip(bc::text(event.option_tx, "symbol"));
  auto conn = db::get_connection();
  auto position = find_position(conn, account, symbol);
  if (!position || !processable(*position)) {
    return "skipped (position not found or already processed: " + symbol + ")";
  }
  std::optional<double> price = strike_of(symbol, *position);
  // The price actually paid per share takes precedence over the strike. The price stays empty only
  // when the share row, the symbol and the position all fail to give one.
  if (auto paid = share_row_price(event.equity_tx)) price = paid;
  // A quantity whose whole part is 0 counts as one contract: 0 gives 100 shares, 2 gives 200.
  double contracts = std::trunc(bc::number(event.option_tx, "quantity"));
  long long shares = static_cast<long long>(contracts == 0 ? 1 : contracts) * 100;

  close_position(conn, (*position)["id"].as_int(), "assigned", "assigned", 0.0, event.executed_at);
  if (auto cycle = active_cycle(conn, account, event.underlying)) {
    // COALESCE keeps the stored strike when no price is known. The start and the premium of an
    // existing cycle are left untouched here.
    conn.execute(
        "UPDATE wheel_cycles SET phase = 'shares', "
        "assignment_strike = COALESCE(?, assignment_strike), shares_held = ? WHERE id = ?",
        {price, shares, (*cycle)["id"].as_int()});
  } else {
    // The trades are stored before the lifecycle runs, so the ledger shows where this wheel
    // began and what it has taken in since.
    std::string started = wheel_opening_time(conn, account, event.underlying, event.executed_at)
                              .value_or(event.executed_at);
    // No end date is passed, so every option sale and buy-back stored from the starting day on is
    // counted.
    double premium = cycle_premium(conn, account, event.underlying, started);
    conn.execute(
        "INSERT INTO wheel_cycles (account_number, underlying_symbol, status, phase, "
        "shares_held, assignment_strike, total_premium_collected, effective_cost_basis, "
        "started_at) VALUES (?, ?, 'active', 'shares', ?, ?, ?, ?, ?)",
        {account, event.underlying, shares, price, premium,
         effective_cost_basis(price, static_cast<double>(shares), premium), started});
  }
  conn.commit();
  return fmt::format("put assigned: {} @ ${} \xE2\x86\x92 {} shares", symbol, price_text(price),
                     shares);
}

// Closes the call, then the share position if the broker no longer lists it, then completes the
// active cycle. All three steps share one commit.
std::string handle_call_exercise(const std::string& account, const LifecycleEvent& event) {
  std::string symbol = text::strip(bc::text(event.option_tx, "symbol"));
  auto conn = db::get_connection();
  auto call = find_position(conn, account, symbol);
  if (!call || !processable(*call)) {
    return "skipped (call position not found or already processed: " + symbol + ")";
  }
  std::optional<double> strike = strike_of(symbol, *call);
  // The price received per share replaces the strike, and is used below for the share position's
  // close price and for the gain.
  if (auto received = share_row_price(event.equity_tx)) strike = received;
  close_position(conn, (*call)["id"].as_int(), "closed", "called_away", 0.0, event.executed_at);

  // Shares the broker still lists stay open: the positions reconciliation owns them.
  auto shares = conn.query_one(
      std::string("SELECT id, status FROM positions WHERE account_number = ? AND "
                  "underlying_symbol = ? AND instrument_type = 'Equity' AND direction = 'Long' "
                  "AND ") +
          kProcessable + " ORDER BY CASE WHEN status = 'open' THEN 0 ELSE 1 END, id DESC LIMIT 1",
      {account, event.underlying});
  // Open rows sort first in the query, so a single open share position of this underlying means
  // that no share row is closed here. Only one already cleared gets its final reason and price.
  if (shares && (*shares)["status"].text_or("") != "open") {
    close_position(conn, (*shares)["id"].as_int(), "closed", "called_away", strike.value_or(0.0),
                   event.executed_at);
  }

  // This answer stands when no cycle is active; completing a cycle replaces it with one that
  // carries the total return.
  std::string answer = "call exercised: " + symbol;
  if (auto cycle = active_cycle(conn, account, event.underlying)) {
    double assignment = (*cycle)["assignment_strike"].double_or(0.0);
    double held = (*cycle)["shares_held"].double_or(0.0);
    // The premium as the trades show it up to the call-away, not as last stored: the stored
    // figure is only as fresh as the last Quor run.
    double premium = cycle_premium(conn, account, event.underlying,
                                   (*cycle)["started_at"].opt_text(), event.executed_at);
    // Assigned at 45, called away at 50 with 100 shares held: the gain is 500, and with a premium
    // of 230 the total is 730. With no known price the gain is 0 and the total is the premium
    // alone.
    double gain = strike ? pyfmt::round_half_even((*strike - assignment) * held, 2) : 0.0;
    double total = pyfmt::round_half_even(premium + gain, 2);
    // The cost basis is written again from the fresh premium, so both stored figures agree with
    // the total return in the notes.
    conn.execute(
        "UPDATE wheel_cycles SET status = 'completed', completion_reason = 'called_away', "
        "completed_at = ?, notes = ?, total_premium_collected = ?, effective_cost_basis = ? "
        "WHERE id = ?",
        {event.executed_at, completion_notes(strike, assignment, gain, premium, total), premium,
         effective_cost_basis((*cycle)["assignment_strike"].opt_double(), held, premium),
         (*cycle)["id"].as_int()});
    answer = fmt::format("call exercised: {} @ ${} \xE2\x80\x94 cycle complete, total return ${}",
                         symbol, price_text(strike), dollars(total, true));
  }
  conn.commit();
  return answer;
}

// ---- Grouping --------------------------------------------------------------------------------

enum class Pairing { none, put_assignment, call_exercise };

// Decides from the share rows whether shares came in (a put was assigned) or went out (a call was
// exercised). Each of the three passes looks at all rows before the next, weaker sign is tried, so
// a later row with a clear sub-type beats an earlier one with only an action. The returned pointer
// borrows from the caller's records.
std::pair<Pairing, const bc::Record*> pair_share_row(const bc::Record& option_tx,
                                                     const std::vector<const bc::Record*>& shares) {
  for (const auto* row : shares) {
    std::string sub = bc::text(*row, "transaction-sub-type");
    if (sub == "Buy to Open") return {Pairing::put_assignment, row};
    if (sub == "Sell to Close" || sub == "Sell to Open") return {Pairing::call_exercise, row};
  }
  for (const auto* row : shares) {
    if (bc::text(*row, "transaction-sub-type") == "Assignment") {
      // A share row marked only as an assignment does not say which way the shares moved, so the
      // option's own type decides. A symbol that does not parse is taken for a call.
      auto parsed = ledger::parse_option_symbol(text::trim(bc::text(option_tx, "symbol")));
      bool put = parsed && parsed->option_type == 'P';
      return {put ? Pairing::put_assignment : Pairing::call_exercise, row};
    }
  }
  for (const auto* row : shares) {
    std::string action = bc::text(*row, "action");
    // The last resort is the bare action: shares received mean a put, shares delivered mean a
    // call.
    if (action == "Receive") return {Pairing::put_assignment, row};
    if (action == "Deliver") return {Pairing::call_exercise, row};
  }
  // _group_events turns this into an "unknown_assignment" event, which is reported as skipped and
  // changes no position.
  return {Pairing::none, nullptr};
}

LifecycleEvent make_event(std::string type, const std::string& underlying, const std::string& date,
                          const bc::Record& option_tx, const bc::Record* equity_tx) {
  std::string executed_at = bc::text(option_tx, "executed-at");
  // The made-up time keeps the event on its own day: "2025-03-21" becomes
  // "2025-03-21T21:00:00.000Z". The trade queries compare the first ten characters, so the date
  // part is what counts there.
  if (executed_at.empty()) executed_at = date + "T21:00:00.000Z";
  std::optional<bc::Record> equity;
  // The share row is copied into the event, so the pointer has to be valid only during this call.
  if (equity_tx) equity = *equity_tx;
  return LifecycleEvent{std::move(type), underlying,        date,
                        option_tx,       std::move(equity), std::move(executed_at)};
}

}  // namespace

// ---- Public operations -----------------------------------------------------------------------

bc::RecordList _fetch_receive_deliver(bc::BrokerClient& client, const std::string& account_number,
                                      const std::string& since) {
  // Errors of the client are not caught here; run_lifecycle_events reports them and keeps its old
  // scan date.
  bc::RecordList rows = client.get_transactions(account_number, since);
  bc::RecordList out = bc::RecordList::array();
  // An answer that is not an array counts as no rows, so the run completes with zero events
  // instead of failing.
  if (!rows.is_array()) return out;
  for (auto& row : rows) {
    if (bc::text(row, "transaction-type") == "Receive Deliver") out.push_back(std::move(row));
  }
  return out;
}

// Groups hold pointers into `transactions`, which must stay unchanged while this runs. Events come
// out in the order in which their day and underlying first appear, not sorted by date. Share rows
// only support option rows: a group without options yields no event.
std::vector<LifecycleEvent> _group_events(const bc::RecordList& transactions) {
  struct Group {
    std::string date, underlying;
    std::vector<const bc::Record*> rows;
  };
  std::vector<Group> groups;
  std::map<std::pair<std::string, std::string>, std::size_t> index;
  if (transactions.is_array()) {
    for (const auto& row : transactions) {
      std::string underlying = bc::text(row, "underlying-symbol");
      // Without an underlying, an option row cannot be matched to its shares, so the row is
      // dropped.
      if (underlying.empty()) continue;
      std::string date = bc::transaction_date(row);
      // groups.size() is the index the new group is about to get: the third distinct pair is given
      // 2. For a known pair try_emplace keeps the old index. Indexes are stored because growing
      // the vector would invalidate pointers to its groups.
      auto [it, added] = index.try_emplace({date, underlying}, groups.size());
      if (added) groups.push_back(Group{date, underlying, {}});
      groups[it->second].rows.push_back(&row);
    }
  }

  std::vector<LifecycleEvent> events;
  for (const auto& group : groups) {
    std::vector<const bc::Record*> options, shares;
    for (const auto* row : group.rows) {
      std::string type = bc::text(*row, "instrument-type");
      if (type == "Equity Option") options.push_back(row);
      if (type == "Equity") shares.push_back(row);
    }
    for (const auto* option : options) {
      std::string sub = bc::text(*option, "transaction-sub-type");
      // Only expirations and assignments make events; option rows with another sub-type are passed
      // over.
      if (sub == "Expiration") {
        events.push_back(make_event("expiration", group.underlying, group.date, *option, nullptr));
      } else if (sub == "Assignment") {
        auto [kind, share_row] = pair_share_row(*option, shares);
        // A "call_exercise" also starts from an option row marked Assignment: the holder
        // exercised, and the account that sold the call had to hand over its shares.
        const char* type = kind == Pairing::put_assignment  ? "put_assignment"
                           : kind == Pairing::call_exercise ? "call_exercise"
                                                            : "unknown_assignment";
        events.push_back(make_event(type, group.underlying, group.date, *option, share_row));
      }
    }
  }
  return events;
}

LifecycleResult run_lifecycle_events(bc::BrokerClient& client, const std::string& account_number) {
  // Taken once at the start, so a run that crosses midnight stores the day on which it began.
  std::string today = clock::today_local_iso();
  std::optional<std::string> since;
  // Starts one day before the stored date, so rows that arrived late on that day are still seen:
  // 2025-03-10 scans from 2025-03-09. Positions handled before are skipped. With no usable stored
  // date the scan goes back seven days.
  if (auto stored = db::get_config(since_key(account_number))) since = ledger::shift_iso_date(*stored, -1);
  if (!since) since = ledger::shift_iso_date(today, -7);

  db::log_agent_event(
      kAgent, "sync",
      "Lifecycle scan started \xE2\x80\x94 account " + account_number + ", since " + *since);
  LifecycleResult result;
  bc::RecordList rows;
  try {
    rows = _fetch_receive_deliver(client, account_number, *since);
  } catch (const std::exception& e) {
    db::log_agent_event(kAgent, "error", std::string("Lifecycle fetch failed: ") + e.what());
    result.error = e.what();
    // Returns before the scan date is stored, so the next run covers the same days again.
    return result;
  }

  for (const auto& event : _group_events(rows)) {
    // Each event has its own try block and its handler its own connection, so a failure undoes
    // that event alone.
    try {
      std::string answer;
      int* counter = nullptr;
      if (event.type == "expiration") {
        answer = handle_expiration(account_number, event);
        counter = &result.expirations;
      } else if (event.type == "put_assignment") {
        answer = handle_put_assignment(account_number, event);
        counter = &result.put_assignments;
      } else if (event.type == "call_exercise") {
        answer = handle_call_exercise(account_number, event);
        counter = &result.call_exercises;
      } else {
        // No handler runs for such an event; `continue` is needed because no counter has been
        // chosen for the increment below.
        result.details.push_back("unknown event type: " + event.type + " (" + event.underlying +
                                 ")");
        ++result.skipped;
        continue;
      }
      // An answer that contains "skipped" raises result.skipped; any other raises the counter
      // chosen with the handler.
      ++*(answer.find("skipped") != std::string::npos ? &result.skipped : counter);
      result.details.push_back(std::move(answer));
    } catch (const std::exception& e) {
      // The handler's connection is gone by now, its writes rolled back, so the event log
      // can be written.
      std::string detail =
          "ERROR processing " + event.type + " for " + event.underlying + ": " + e.what();
      result.details.push_back(detail);
      db::log_agent_event(kAgent, "error", detail);
    }
  }

  db::set_config(since_key(account_number), today);
  // Skipped events are not part of this sum, and failed ones appear only in the details and the
  // event log.
  int events = result.expirations + result.put_assignments + result.call_exercises;
  nlohmann::ordered_json counts = {{"expirations", result.expirations},
                                   {"put_assignments", result.put_assignments},
                                   {"call_exercises", result.call_exercises},
                                   {"skipped", result.skipped}};
  db::log_agent_event(kAgent, "sync",
                      fmt::format("Lifecycle complete \xE2\x80\x94 {} events: {} expirations, {} "
                                  "assignments, {} exercises, {} skipped",
                                  events, result.expirations, result.put_assignments,
                                  result.call_exercises, result.skipped),
                      counts.dump());
  return result;
}

// ---- Wheel cycle figures ---------------------------------------------------------------------

namespace {

// Far below the smallest fraction of a share a broker records.
constexpr double kFlat = 1e-9;

// Rows that end contracts of a short option: its buy to close and the lifecycle rows.
bool closes_short_option(std::string_view action) {
  // Used on put rows while replaying trades. Sales and purchases of long options are absent
  // because only STO adds contracts there.
  return action == "BTC" || action == "Expiration" || action == "Assignment" ||
         action == "Exercise" || action == "Deliver";
}

// The stored type wins over the symbol, as in is_call. A row whose type cannot be told is not a
// put, and the replay ignores it.
bool put_row(const sql::Row& t) {
  if (auto type = t["option_type"].opt_text(); type && !type->empty()) return *type == "P";
  auto parsed = ledger::parse_option_symbol(t["symbol"].text_or(""));
  return parsed && parsed->option_type == 'P';
}

// Optional filters of a trades query on the account and the calendar dates of executed_at.
void narrow(std::string& q, sql::Params& params, const std::optional<std::string>& account,
            const std::optional<std::string>& from = std::nullopt,
            const std::optional<std::string>& to = std::nullopt) {
  // Each clause starts with AND, so the query must already have a WHERE. Clauses and parameters
  // are added in the same order, since the placeholders are positional. With no account given, the
  // trades of all accounts count.
  if (account) {
    q += " AND account_number = ?";
    params.emplace_back(*account);
  }
  if (from) {
    q += " AND substr(executed_at, 1, 10) >= substr(?, 1, 10)";
    params.emplace_back(*from);
  }
  if (to) {
    // Both ends include the whole day: a `to` of 2025-03-21T21:00 also takes in a trade made later
    // on March 21.
    q += " AND substr(executed_at, 1, 10) <= substr(?, 1, 10)";
    params.emplace_back(*to);
  }
}

}  // namespace

// Replays the trades to find when the wheel still running at the end began. A put sold on March 3
// and assigned on March 21 gives March 3, because taking the shares continues the same wheel. The
// result is empty when neither shares nor short puts remain.
std::optional<std::string> wheel_opening_time(sql::Db& conn,
                                              const std::optional<std::string>& account,
                                              const std::string& underlying,
                                              const std::optional<std::string>& through) {
  std::string q =
      "SELECT executed_at, instrument_type, option_type, symbol, action, quantity FROM trades "
      "WHERE underlying_symbol = ?";
  sql::Params params{underlying};
  narrow(q, params, account, std::nullopt, through);
  // The order matters twice: sales must precede their closings, and rows of one moment must be
  // adjacent for the inner loop to take them together.
  auto trades = conn.query(q + " ORDER BY executed_at, id", params);

  double shares = 0;
  struct PutLot {
    double contracts = 0;
    std::string opened;  // the sale that took the contracts from none to some
  };
  std::map<std::string, PutLot> puts;
  auto earliest_open_put = [&]() -> std::optional<std::string> {
    std::optional<std::string> earliest;
    for (const auto& [symbol, lot] : puts) {
      // Lots closed down to zero stay in the map and are passed over here. Comparing the times as
      // text relies on their ISO form, which sorts chronologically.
      if (lot.contracts > 0 && (!earliest || lot.opened < *earliest)) earliest = lot.opened;
    }
    return earliest;
  };

  std::optional<std::string> start;
  for (std::size_t i = 0; i < trades.size();) {
    // The rows of one moment (both legs of a roll, an assignment and its shares) move
    // together, so a roll does not end the wheel between its legs.
    const std::string when = trades[i]["executed_at"].text_or("");
    // Remembered before the moment's rows are applied, so that shares leaving can be told from
    // shares never held.
    bool held_before = shares > kFlat;
    for (; i < trades.size() && trades[i]["executed_at"].text_or("") == when; ++i) {
      const auto& t = trades[i];
      std::string action = t["action"].text_or("");
      // The sign of the stored quantity is dropped; the action alone decides whether holdings grow
      // or shrink.
      double quantity = std::fabs(t["quantity"].double_or(0));
      std::string type = t["instrument_type"].text_or("");
      if (type == "Equity") {
        shares += ledger::share_direction(action) * quantity;
      } else if (ledger::is_option_instrument(type) && put_row(t)) {
        PutLot& lot = puts[t["symbol"].text_or("")];
        if (action == "STO") {
          // Selling more of a put that is already open keeps the first time: one contract on
          // Monday and one on Tuesday still opened on Monday.
          if (lot.contracts <= 0) lot.opened = when;
          lot.contracts += quantity;
        } else if (closes_short_option(action)) {
          // Held at zero so that a closing row with no matching sale leaves no debt. With 1 open
          // and 2 bought back the lot is 0, and the next sale of 1 counts as 1.
          lot.contracts = std::max(0.0, lot.contracts - quantity);
        }
      }
    }
    bool held = shares > kFlat;
    auto open_put = earliest_open_put();
    if (held_before && !held) {
      start = open_put;  // the shares left: that wheel is over, a put still open starts the next
    } else if (!held && !open_put) {
      // Neither shares nor a short put are left after this moment, so the next one starts a new
      // wheel.
      start.reset();
    } else if (!start) {
      // Reached only with shares held or a put open, so open_put has a value whenever it is read.
      // An existing start is kept, which is how an assignment or a roll retains the first sale's
      // date.
      start = held ? when : *open_put;
    }
  }
  return start;
}

// Selling 2 contracts at 1.50 gives +300 and buying 2 back at 0.40 gives -80, at 100 shares a
// contract. Other actions give 0, and the sign of the quantity is ignored.
double wheel_premium_of(std::string_view action, bool option, double fill_price,
                        double quantity) {
  if (!option || (action != "STO" && action != "BTC")) return 0.0;
  double amount = fill_price * std::fabs(quantity) * 100;
  return action == "STO" ? amount : -amount;
}

// Adds up puts and calls alike, net of buy-backs: +300 and -80 give 220. No matching trades give
// 0.
double cycle_premium(sql::Db& conn, const std::optional<std::string>& account,
                     const std::string& underlying, const std::optional<std::string>& from,
                     const std::optional<std::string>& to) {
  std::string q =
      "SELECT action, fill_price, quantity FROM trades WHERE underlying_symbol = ? AND "
      "instrument_type LIKE '%Option%' AND action IN ('STO', 'BTC')";
  sql::Params params{underlying};
  narrow(q, params, account, from, to);
  double total = 0;
  for (const auto& t : conn.query(q, params)) {
    total += wheel_premium_of(t["action"].text_or(""), true, t["fill_price"].double_or(0),
                              t["quantity"].double_or(0));
  }
  // Rounded once after the sum, so rounding errors of single trades do not add up.
  return pyfmt::round_half_even(total, 2);
}

std::optional<double> wheel_cost_basis(std::optional<double> assignment_strike,
                                       double shares_held, double premium) {
  // Also guards the division below. A strike of 45 with 100 shares and 150 of premium gives 43.5;
  // a strike of 2 with 300 of premium would give -1 and is held at 0.
  if (!assignment_strike || *assignment_strike <= 0 || shares_held <= 0) return std::nullopt;
  return std::max(0.0, *assignment_strike - premium / shares_held);
}

// The form stored in wheel_cycles: 45 less 100 of premium over 300 shares becomes 44.6667. An
// empty basis stays empty instead of turning into 0.
std::optional<double> effective_cost_basis(std::optional<double> assignment_strike,
                                           double shares_held, double premium) {
  auto basis = wheel_cost_basis(assignment_strike, shares_held, premium);
  if (!basis) return std::nullopt;
  return pyfmt::round_half_even(*basis, 4);
}

// ---- Texts -----------------------------------------------------------------------------------

std::string dollars(double amount, bool sign) { return pyfmt::grouped(amount, 2, sign); }


// Writes the JSON by hand; doubled braces are how fmt prints a single one. Every value is a number
// or a bare null, so nothing needs quoting. An unknown call strike becomes null, while the gain
// passed with it is 0.
std::string completion_notes(std::optional<double> call_strike, double assignment_strike,
                             double equity_gain, double total_premium, double total_return) {
  return fmt::format(
      "{{\"call_strike\": {}, \"assignment_strike\": {}, \"equity_gain\": {}, "
      "\"total_premium\": {}, \"total_return\": {}}}",
      call_strike ? pyfmt::float_repr(*call_strike) : "null", pyfmt::float_repr(assignment_strike),
      pyfmt::float_repr(equity_gain), pyfmt::float_repr(total_premium),
      pyfmt::float_repr(total_return));
}

}  // namespace tamsel::lifecycle
