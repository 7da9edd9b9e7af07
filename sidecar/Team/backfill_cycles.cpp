/*
 * Rebuilds finished wheel cycles from a broker's Receive Deliver history and stores them as
 * completed rows in wheel_cycles. run_backfill fetches the rows, groups them into lifecycle
 * events, lets _pair_cycles match each put assignment with the call exercise that follows it, and
 * hands the pairs to store_pair over one shared connection. The pairs point into the event list,
 * which therefore has to outlive them. Pairs without usable strikes or with a cycle already on
 * record are skipped, so a second run adds no duplicates.
 */
#include "sidecar/Team/backfill_cycles.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "common/json_instances.h"
#include "common/pyfmt.h"
#include "sidecar/Team/db.h"
#include "sidecar/Team/lifecycle.h"

namespace tamsel::backfill_cycles {

namespace bc = broker_client;
using lifecycle::LifecycleEvent;

namespace {

// Events before this day are not requested, so an exercise whose put was assigned earlier finds no
// partner and makes no cycle.
const char* const kHistoryStart = "2025-01-01";
const char* const kArrow = "\xE2\x86\x92";

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// value / quantity of the event's share row, 4 decimals; a missing quantity counts as 1.
std::optional<double> share_price(const LifecycleEvent& event) {
  if (!event.equity_tx) return std::nullopt;
  double value = bc::number(*event.equity_tx, "value");
  double quantity = bc::optional_number(*event.equity_tx, "quantity").value_or(1.0);
  // Either zero means that no price can be told, and store_pair then skips the pair. Otherwise a
  // value of 5000 for 100 shares gives a strike of 50.0.
  if (value == 0 || quantity == 0) return std::nullopt;
  return pyfmt::round_half_even(value / quantity, 4);
}

// Drops any fraction of a share; a missing share row or a quantity that truncates to 0 counts as
// 100, one standard contract.
long long shares_held(const LifecycleEvent& assignment) {
  double quantity =
      assignment.equity_tx ? std::trunc(bc::number(*assignment.equity_tx, "quantity")) : 0.0;
  return quantity == 0 ? 100 : static_cast<long long>(quantity);
}

// A wheel of the underlying that ended on the exercise day is this pair, whatever day it
// started: the lifecycle completes the cycle the desk has been following, which usually
// starts at the put's sale rather than on the assignment day.
bool cycle_exists(sql::Db& conn, const std::string& account, const std::string& underlying,
                  const std::string& completed) {
  // The query also sees rows inserted earlier in the same run, so of two pairs of one underlying
  // that end on the same day only the first is stored.
  return conn
      .scalar(
          "SELECT 1 FROM wheel_cycles WHERE account_number = ? AND underlying_symbol = ? AND "
          "status = 'completed' AND substr(completed_at, 1, 10) = ? LIMIT 1",
          {account, underlying, completed.substr(0, 10)})
      .has_value();
}

// Evaluates one pair: stores it (uncommitted) and answers its detail text.
std::string store_pair(sql::Db& conn, const std::string& account, const CyclePair& pair,
                       bool& created) {
  const LifecycleEvent& a = *pair.assignment;
  const LifecycleEvent& x = *pair.exercise;
  const std::string& underlying = a.underlying;
  std::string span = a.date + kArrow + x.date;
  created = false;

  auto assignment_price = share_price(a);
  auto call_strike = share_price(x);
  if (!assignment_price || !call_strike) {
    return "SKIP " + underlying + " " + span + ": could not determine strikes";
  }
  if (cycle_exists(conn, account, underlying, x.date)) {
    return "SKIP " + underlying + " " + span + ": already exists";
  }
  long long shares = shares_held(a);
  double premium = lifecycle::cycle_premium(conn, account, underlying, a.date, x.date);
  // With 100 shares assigned at 50 and called at 55 the gain is (55 - 50) x 100 = 500; a premium
  // of 320 then makes the total 820. The share count is the assignment's, even when the exercise's
  // row has another.
  double gain = pyfmt::round_half_even((*call_strike - *assignment_price) * shares, 2);
  double total = pyfmt::round_half_even(premium + gain, 2);
  auto basis =
      lifecycle::effective_cost_basis(*assignment_price, static_cast<double>(shares), premium);
  conn.execute(
      "INSERT INTO wheel_cycles (underlying_symbol, account_number, status, phase, shares_held, "
      "assignment_strike, total_premium_collected, effective_cost_basis, started_at, "
      "completed_at, completion_reason, notes) "
      "VALUES (?, ?, 'completed', 'covered_call', ?, ?, ?, ?, ?, ?, 'called_away', ?)",
      {underlying, account, shares, *assignment_price, premium, basis, a.date, x.date,
       lifecycle::completion_notes(call_strike, *assignment_price, gain, premium, total)});
  created = true;
  return fmt::format(
      "CREATED  {:<8} {} {} {} | assigned @${:.2f}, called @${:.2f} | premium=${} equity=${} | "
      "total return=${} [id={}]",
      underlying, a.date, kArrow, x.date, *assignment_price, *call_strike,
      lifecycle::dollars(premium, true), lifecycle::dollars(gain, true),
      lifecycle::dollars(total, true), conn.last_insert_rowid());
}

}  // namespace

std::vector<CyclePair> _pair_cycles(const std::vector<LifecycleEvent>& events) {
  std::vector<std::string> order;
  std::map<std::string, std::vector<const LifecycleEvent*>> by_underlying;
  for (const auto& event : events) {
    if (event.type != "put_assignment" && event.type != "call_exercise") continue;
    auto [it, added] = by_underlying.try_emplace(event.underlying);
    // The map iterates by name; `order` keeps the underlyings in the sequence they first appeared,
    // which becomes the sequence of the pairs.
    if (added) order.push_back(event.underlying);
    it->second.push_back(&event);
  }
  std::vector<CyclePair> pairs;
  for (const auto& underlying : order) {
    auto& list = by_underlying[underlying];
    // Stable, so events of one day keep their input order, which decides whether a same-day
    // assignment and exercise pair up.
    std::stable_sort(list.begin(), list.end(),
                     [](const auto* l, const auto* r) { return l->date < r->date; });
    const LifecycleEvent* pending = nullptr;
    for (const auto* event : list) {
      if (event->type == "put_assignment") {
        // A second assignment before an exercise replaces the first: assignments on 01-10 and
        // 02-14 with an exercise on 03-21 give the pair 02-14 to 03-21. An exercise with nothing
        // pending is passed over.
        pending = event;
      } else if (pending) {
        pairs.push_back(CyclePair{pending, event});
        pending = nullptr;
      }
    }
  }
  return pairs;
}

double _premium_for_underlying_between(const std::string& account_number,
                                       const std::string& underlying, const std::string& from,
                                       const std::string& to) {
  auto conn = db::get_connection();
  return lifecycle::cycle_premium(conn, account_number, underlying, from, to);
}

BackfillResult run_backfill(bc::BrokerClient& client, const std::string& account_number) {
  say(fmt::format("Fetching Receive/Deliver history for {} since {}...", account_number,
                  kHistoryStart));
  auto rows = lifecycle::_fetch_receive_deliver(client, account_number, kHistoryStart);
  auto events = lifecycle::_group_events(rows);
  say(fmt::format("Found {} lifecycle events. Pairing cycles...", events.size()));
  auto pairs = _pair_cycles(events);
  say(fmt::format("Found {} completed cycle pairs to evaluate.", pairs.size()));
  say("");

  BackfillResult result;
  {
    auto conn = db::get_connection();
    for (const auto& pair : pairs) {
      bool created = false;
      std::string detail = store_pair(conn, account_number, pair, created);
      ++(created ? result.created : result.skipped);
      say("  " + detail);
      result.details.push_back(std::move(detail));
    }
    // One commit covers the whole run, and an exception in the loop leaves before it is reached.
    // The block then drops the connection before log_agent_event is called, which is given none.
    conn.commit();
  }

  say("");
  say(fmt::format("Backfill complete: {} cycles created, {} skipped.", result.created,
                  result.skipped));
  db::log_agent_event("Backfill", "analysis",
                      fmt::format("Historical backfill: {} completed cycles created, {} skipped",
                                  result.created, result.skipped),
                      nlohmann::json(result.details).dump());
  return result;
}

}  // namespace tamsel::backfill_cycles
