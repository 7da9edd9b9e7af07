// The per-account sync: brings one broker account's state into desk.db with any BrokerClient.
//
// run_full_sync runs, in order: a balances snapshot; the reconciliation of open positions
// (with capital requirements from the margin report and a Greeks row per position); the
// ingest of trades and cash movements without duplicates; the lifecycle events; the one-time
// cycle-history bootstrap; then the steps that other modules hook in (Zilo upkeep, earnings
// calendar, quote snapshot); and the daily backup.
//
// Each writing step commits its own transaction (the transaction ingest writes trades and
// cash in one), so a sync cut short at any point leaves desk.db consistent, and the next sync
// completes it without duplicates: the ingest re-reads from a day before the latest stored
// trade and skips what it has, the lifecycle skips what it has processed, the one-time steps
// set their flags only after their work is committed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tamsel::broker_client {
class BrokerClient;
}

namespace tamsel::sync {

// The answer of run_full_sync. Warnings, in this order when present: "Greeks stream: <e>",
// "Lifecycle: <e>", "Cycle history backfill: <e>", "Earnings: <e>".
struct SyncResult {
  std::string account_number;
  double nlv = 0;
  double buying_power = 0;
  int positions_inserted = 0, positions_updated = 0, positions_cleared = 0;
  int trades_inserted = 0, trades_skipped = 0, cash_inserted = 0, cash_skipped = 0;
  // Positions and trade rows of futures, futures options and cryptocurrency, which the desk
  // does not track: left out, never stored.
  int untracked_skipped = 0;
  int greeks_written = 0, quotes_written = 0;  // 0 when the quote snapshot failed
  int assignments = 0, expirations = 0, call_exercises = 0;
  int earnings_updated = 0, earnings_not_found = 0;
  int trades_linked = 0, dte_corrected = 0, cycles_created = 0;  // 0 when the upkeep failed
  int cycles_backfilled = 0;  // cycles created by the one-time bootstrap
  std::vector<std::string> warnings;
};

// The result as a JSON object text, keys in the order of the struct (the detail of the
// "Full sync complete" agent event).
std::string to_json(const SyncResult& result);

// Runs the whole pipeline for one account. `since_date` (ISO date) overrides the automatic
// start of the transaction ingest. A failure of the snapshot, the positions reconciliation or
// the transaction ingest ends the call with that error (the failed step's writes are rolled
// back; earlier steps stay committed); failures of the later steps become warnings or agent
// events and the pipeline goes on; a failed backup is silent.
SyncResult run_full_sync(broker_client::BrokerClient& client, const std::string& account_number,
                         const std::optional<std::string>& since_date = std::nullopt);

struct SnapshotValues {
  double net_liquidating_value = 0;
  double cash_balance = 0;
  double buying_power = 0;  // the first non-zero of derivative, equity and plain buying power
  double maintenance_excess = 0;
  double pending_cash = 0;
  double day_trade_buying_power = 0;
};

// Stores one account_snapshots row from the broker's balances and returns its values.
SnapshotValues sync_account_snapshot(broker_client::BrokerClient& client,
                                     const std::string& account_number);

struct PositionCounts {
  int inserted = 0, updated = 0, cleared = 0;
  int untracked = 0;  // listed but not tracked (broker_client::is_untracked): left out
};

// Reconciles the account's open positions with the broker's list in one transaction: new
// ones are inserted, listed ones updated (with a Greeks row when the broker sent Greeks),
// vanished ones closed as `position_cleared`; then one portfolio Greeks row. Quantities are
// stored as the broker gives them (fractional shares stay fractional). Futures, futures
// options and cryptocurrency are counted and left out, with the agent event "Positions sync:
// <n> futures or cryptocurrency positions skipped: futures and cryptocurrency are not
// tracked" when there were any.
PositionCounts sync_positions(broker_client::BrokerClient& client,
                              const std::string& account_number);

struct TransactionCounts {
  int inserted = 0, skipped = 0, cash_inserted = 0, cash_skipped = 0;
  int untracked = 0;  // trade rows not tracked (broker_client::is_untracked): left out
};

// Ingests trades, receive/deliver legs and money movements in one transaction, starting at
// 2015-01-01 with `force_full_history`, else at `since_date`, else a day before the date of
// the account's latest trade, else 2015-01-01. A row already stored (by broker id; without
// one by its content) is skipped, so overlapping reads add nothing twice. Trade rows of
// futures, futures options and cryptocurrency are counted and left out (agent event
// "Transactions sync: <n> futures or cryptocurrency rows skipped: ..."). A cash-settled index
// option's assignment or exercise is one row of the option whose total_value is the
// settlement cash as the account sees it (value, signed) and whose fees are the event's.
TransactionCounts sync_transactions(broker_client::BrokerClient& client,
                                    const std::string& account_number,
                                    const std::optional<std::string>& since_date = std::nullopt,
                                    bool force_full_history = false);

// ---- Steps that other modules hook in ---------------------------------------------------------
// Each hook is absent until its module registers it (an absent step is skipped with zero
// counts and no warning). Register at start-up, before any sync; passing an empty function
// removes a hook. An exception thrown by a hook never stops the pipeline.

// The Zilo upkeep, three calls over all accounts, run in this order after the lifecycle and
// the cycle bootstrap; each answers its count (linked, corrected, created). An exception in
// any of them writes the agent event "Zilo maintenance tasks failed: <e>" and leaves all three
// counts at 0.
struct UpkeepHooks {
  std::function<int()> link_trades_to_positions;
  std::function<int()> fix_dte_at_entry;
  std::function<int()> create_wheel_cycles;
};
void set_zilo_upkeep(UpkeepHooks hooks);

// The earnings-calendar sync: an exception becomes the warning "Earnings: <e>".
struct EarningsOutcome {
  int updated = 0;
  int not_found = 0;  // symbols without an upcoming date
};
void set_earnings_sync(std::function<EarningsOutcome()> hook);

// The quote snapshot of one account (time limit in seconds). An `error` in the outcome, or an
// exception, becomes the warning "Greeks stream: <e>" with both counts 0.
struct QuotesOutcome {
  int greeks_written = 0;
  int quotes_written = 0;
  std::optional<std::string> error;
};
using QuotesSnapshot = std::function<QuotesOutcome(
    broker_client::BrokerClient& client, const std::string& account_number, int timeout_seconds)>;
void set_quotes_snapshot(QuotesSnapshot hook);

}  // namespace tamsel::sync
