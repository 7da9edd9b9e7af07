// How options end without a fill: expirations, put assignments and call exercises, read from
// the broker's receive/deliver rows. They close the affected positions with their outcome and
// move the account's wheel cycle through its phases (put -> shares -> covered_call ->
// completed when the shares are called away). A cycle it creates starts at the wheel's
// opening trade and carries its premium so far; a cycle it completes carries the premium of
// its trades up to the call-away in its completion record.
//
// Every event is applied in one desk.db transaction (the option, the shares and the cycle
// together), and only positions that are still open, or were closed as `position_cleared` by
// the positions reconciliation, are processed; so a scan can be repeated, or cut short at any
// point and run again, without applying an event twice.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_instances.h"
#include "common/sqlite.h"
#include "sidecar/Team/broker_client.h"

namespace tamsel::lifecycle {

// One lifecycle event of a (transaction date, underlying) group of receive/deliver rows.
struct LifecycleEvent {
  std::string type;        // expiration, put_assignment, call_exercise, unknown_assignment
  std::string underlying;  // underlying-symbol of the group
  std::string date;        // the transaction date (ISO date)
  broker_client::Record option_tx;
  std::optional<broker_client::Record> equity_tx;  // the paired share row, if any
  // The option row's executed-at; the date followed by "T21:00:00.000Z" when it has none.
  std::string executed_at;
};

struct LifecycleResult {
  int expirations = 0;
  int put_assignments = 0;
  int call_exercises = 0;
  int skipped = 0;
  std::vector<std::string> details;  // one text per event, in order
  // Set when the receive/deliver fetch failed: nothing was processed and the since-date of
  // the account was left as it was.
  std::optional<std::string> error;
};

// Scans the account's receive/deliver rows since the day before its last scan (7 days back
// without one), applies each event and stores today's local date as the account's
// since-date. A failure inside one event is recorded in `details` and an agent event, and the
// scan goes on. A failed fetch is reported in `error`, not thrown. Database errors outside the
// events (config, agent log) reach the caller.
LifecycleResult run_lifecycle_events(broker_client::BrokerClient& client,
                                     const std::string& account_number);

// The account's transactions from `since` (ISO date) whose transaction-type is
// "Receive Deliver", in the broker's order. Broker errors reach the caller.
broker_client::RecordList _fetch_receive_deliver(broker_client::BrokerClient& client,
                                                 const std::string& account_number,
                                                 const std::string& since);

// Groups receive/deliver rows by (transaction date, underlying) in order of first appearance
// (rows without an underlying are dropped) and turns each group's option rows into events:
// an Expiration sub-type gives an expiration; an Assignment sub-type is paired with a share
// row of its group (Buy to Open: put assignment; Sell to Close or Sell to Open: call
// exercise; else a share row of sub-type Assignment, read by the option's type; else a share
// row by its Receive/Deliver action) or, without one, gives an unknown_assignment. One share
// row may pair with several option rows.
std::vector<LifecycleEvent> _group_events(const broker_client::RecordList& transactions);

// ---- Wheel cycle figures shared by the ledger modules ----------------------------------------
// The lifecycle, the Zilo upkeep, the backfill and Quor all date and price cycles through
// these, so a cycle carries the same premium whichever of them wrote it last. An absent
// account means every account.

// When the wheel the ledger shows open now in the underlying began: the sale of the put that
// started it (also for shares a put's assignment brought in), the assignment when the ledger
// holds no sale of the assigned put, or the purchase of shares bought outright. The wheel
// runs while short puts are open or shares are held; it ends when the shares leave (a wheel
// whose put was sold before its shares were called away begins at that put's sale) or when
// nothing is held. The executed_at of that trade; none when the ledger holds nothing open.
// With `through` (a date), the wheel open at the end of that day, from the trades up to it.
std::optional<std::string> wheel_opening_time(
    sql::Db& conn, const std::optional<std::string>& account, const std::string& underlying,
    const std::optional<std::string>& through = std::nullopt);

// The premium one fill adds to a wheel: an option's sale to open brings in fill x quantity x
// 100, its buy to close takes that out. Every other fill adds none: a long option's trades,
// shares and lifecycle rows are no premium. The one rule of every view that shows a wheel's
// premium (cycles, cost basis, brief, chat tools).
double wheel_premium_of(std::string_view action, bool option, double fill_price, double quantity);

// The premium of a wheel cycle: wheel_premium_of summed over the options of the underlying
// (of the account when given), in cents. Trades dated (calendar date of executed_at) from
// `from` to `to`, both included; an absent bound leaves that side open.
double cycle_premium(sql::Db& conn, const std::optional<std::string>& account,
                     const std::string& underlying, const std::optional<std::string>& from,
                     const std::optional<std::string>& to = std::nullopt);

// What a wheel's shares cost per share: the assignment strike less the premium per share
// held, never below 0; none without a strike above 0 or without shares. Unrounded: each view
// rounds as it shows it.
std::optional<double> wheel_cost_basis(std::optional<double> assignment_strike,
                                       double shares_held, double premium);

// wheel_cost_basis to 4 decimals, as wheel_cycles stores it.
std::optional<double> effective_cost_basis(std::optional<double> assignment_strike,
                                           double shares_held, double premium);

// ---- Texts shared by the ledger modules ------------------------------------------------------

// Dollar amounts as the ledger's messages write them: thousands separators and two decimals
// ("1,234.50", "-12.00"); with `sign` a "+" before amounts that are not negative.
std::string dollars(double amount, bool sign = false);

// The completion record of a called-away cycle as stored in wheel_cycles.notes, keys in this
// order: {"call_strike": 45.0, "assignment_strike": 40.0, "equity_gain": 500.0,
// "total_premium": 310.0, "total_return": 810.0} (a missing call strike is null).
std::string completion_notes(std::optional<double> call_strike, double assignment_strike,
                             double equity_gain, double total_premium, double total_return);

}  // namespace tamsel::lifecycle
