/*
 * Brings the stored picture of one brokerage account up to date. run_full_sync fetches balances,
 * positions and transactions through a BrokerClient, then runs lifecycle events, cycle history,
 * upkeep, earnings and quotes, gathering counts and warnings in one SyncResult. An exception from
 * the three fetching steps ends the sync, while the later steps turn theirs into a warning or a
 * log entry. Each fetching step asks the broker first, then writes through one connection and
 * commits once at its end. Transactions already stored are recognised, so reads may overlap. The
 * optional hooks are globals guarded by one mutex.
 */
#include "sidecar/Team/sync.h"

#include <fmt/format.h>

#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

#include "common/clock.h"
#include "common/json_instances.h"
#include "common/text.h"
#include "sidecar/Team/backfill_cycles.h"
#include "sidecar/Team/backup.h"
#include "sidecar/Team/broker_client.h"
#include "sidecar/Team/db.h"
#include "sidecar/Team/iso_day.h"
#include "sidecar/Team/lifecycle.h"
#include "sidecar/Team/option_symbol.h"
#include "sidecar/Team/tasty_client.h"
#include "sidecar/Team/trade_actions.h"

namespace tamsel::sync {

namespace bc = broker_client;

namespace {

// Start date for a read of the whole history: used when it is forced, and when no stored trade
// gives a later start.
const char* const kFullHistoryStart = "2015-01-01";
const char* const kDash = "\xE2\x80\x94";  // em dash of the agent events

// ---- Hooks -----------------------------------------------------------------------------------

std::mutex g_hooks_mutex;
// The three slots are read and replaced under g_hooks_mutex. A slot that was not set holds an
// empty function, and its step is then passed over.
UpkeepHooks g_upkeep;
std::function<EarningsOutcome()> g_earnings;
QuotesSnapshot g_quotes;

template <typename T>
T hook(const T& slot) {
  // Returns a copy, so the lock is released before the hook runs. A slow hook does not block
  // registration, and a hook that registers another cannot deadlock on this mutex.
  std::lock_guard lock(g_hooks_mutex);
  return slot;
}

// ---- Small readers ---------------------------------------------------------------------------

// The one-time history steps are TastyTrade's: the broker name is the client class's constant.
bool is_tastytrade(const bc::BrokerClient& client) { return client.broker_name() == "tastytrade"; }

std::string account_detail(const std::string& account) { return "account=" + account; }

void log_sync(const std::string& summary, const std::optional<std::string>& detail = std::nullopt,
              const std::string& type = "sync") {
  db::log_agent_event("sync", type, summary, detail);
}

// What the desk does not track (futures, futures options, cryptocurrency) is counted, and
// said once per step when there was any.
void log_untracked(const char* step, int count, const char* what, const std::string& detail) {
  // Returns early so that an ordinary account gets no event about instruments it does not hold.
  if (count == 0) return;
  log_sync(fmt::format("{}: {} futures or cryptocurrency {} skipped: futures and "
                       "cryptocurrency are not tracked",
                       step, count, what),
           detail);
}

// Quantities as the broker gives them: a whole number stays an integer, a fractional share
// count stays fractional.
sql::Value quantity_value(double quantity) {
  // 10.0 is stored as 10 and 0.5 stays 0.5. The limit lies below 2^53 (about 9.007e15), where
  // doubles still hold each whole number exactly, and it keeps the cast within range. Infinity
  // fails the limit and NaN the comparison, so neither reaches the cast.
  if (std::trunc(quantity) == quantity && std::fabs(quantity) < 9.0e15) {
    return sql::Value(static_cast<long long>(quantity));
  }
  return sql::Value(quantity);
}

// Broker text is not always valid UTF-8; a stored copy must not fail the step over it.
std::string json_text(const bc::Record& record) {
  // The replace handler puts the Unicode replacement character where bytes are invalid; the
  // default handler would throw.
  return record.dump(-1, ' ', false, bc::Record::error_handler_t::replace);
}

// The duplicate checks look for a missing broker id with IS NULL, so an empty text must not be
// stored in its place.
sql::Value text_or_null(const std::string& value) {
  return value.empty() ? sql::Value() : sql::Value(value);
}

// The three values are filled together or stay NULL together: NULL for a record that is not an
// option, and for an option whose symbol does not parse.
struct OptionFields {
  sql::Value option_type, strike, expiration_date;
};

OptionFields option_fields(const bc::Record& record, const std::string& symbol) {
  OptionFields out;
  if (!bc::is_option(record)) return out;
  if (auto parsed = ledger::parse_option_symbol(symbol)) {
    out.option_type = std::string(1, parsed->option_type);
    out.strike = parsed->strike;
    out.expiration_date = parsed->expiration_date;
  }
  return out;
}

// ---- Margin report ---------------------------------------------------------------------------

// Requirement per underlying (absolute buying-power effect); only the TastyTrade client
// offers the report, and any other client counts as a failed fetch.
std::map<std::string, double> margin_requirements(bc::BrokerClient& client,
                                                  const std::string& account) {
  std::map<std::string, double> out;
  try {
    auto* tasty = dynamic_cast<tasty_client::TastyTradeClient*>(&client);
    if (!tasty) {
      // Thrown into the handler below, so an unsupported client and a failed request take the same
      // path: an error event and an empty map. The sync goes on either way.
      throw std::runtime_error("the " + client.broker_name() + " client offers no margin report");
    }
    bc::Record report = tasty->get_margin_requirements(account);
    if (report.is_object() && report.contains("groups") && report["groups"].is_array()) {
      for (const auto& group : report["groups"]) {
        std::string underlying = bc::text(group, "underlying-symbol");
        auto requirement = bc::optional_number(group, "buying-power");
        // A buying-power effect of -1500 is kept as 1500. A group without the figure is left out,
        // so its positions get NULL rather than 0. If an underlying occurs twice, the later group
        // wins.
        if (!underlying.empty() && requirement) out[underlying] = std::fabs(*requirement);
      }
    }
  } catch (const std::exception& e) {
    log_sync(std::string("Margin requirements fetch failed: ") + e.what(), account_detail(account),
             "error");
    // Drops what was read before the failure, so the positions of one sync do not mix known and
    // lost requirements.
    out.clear();
  }
  return out;
}

// NULL says the report had no figure for this underlying, which is different from a requirement of
// 0.
sql::Value requirement_of(const std::map<std::string, double>& requirements,
                          const std::string& underlying) {
  auto it = requirements.find(underlying);
  return it == requirements.end() ? sql::Value() : sql::Value(it->second);
}

// ---- Positions -------------------------------------------------------------------------------

void insert_position(sql::Db& conn, const std::string& account, const bc::Record& p,
                     const std::map<std::string, double>& requirements) {
  std::string symbol = bc::text(p, "symbol");
  std::string underlying = bc::underlying_symbol(p);
  std::string direction = bc::text(p, "quantity-direction");
  OptionFields option = option_fields(p, symbol);
  // Stays NULL for anything without an expiration date, such as shares.
  sql::Value dte;
  if (!option.expiration_date.is_null()) {
    dte = ledger::compute_dte(option.expiration_date.as_text());
  }
  // opened_at is the moment this sync first saw the position, not the time of the trade.
  // dte_at_entry is likewise counted at that moment. A position without a direction is stored as
  // Long.
  conn.execute(
      "INSERT INTO positions (account_number, symbol, underlying_symbol, instrument_type, "
      "option_type, strike, expiration_date, dte_at_entry, quantity, direction, open_price, "
      "current_price, status, opened_at, capital_requirement) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'open', ?, ?)",
      {account, symbol, underlying, bc::text(p, "instrument-type"), option.option_type,
       option.strike, option.expiration_date, dte, quantity_value(bc::quantity(p)),
       direction.empty() ? "Long" : direction, bc::optional_number(p, "average-open-price"),
       bc::mark_price(p), clock::now_utc_sql(), requirement_of(requirements, underlying)});
}

// One Greek is enough; the missing ones are stored as NULL in the history row.
bool has_greeks(const bc::Record& p) {
  for (const char* key : {"delta", "theta", "gamma", "vega"}) {
    if (bc::optional_number(p, key)) return true;
  }
  return false;
}

void update_position(sql::Db& conn, const sql::Row& stored, const bc::Record& p,
                     const std::map<std::string, double>& requirements) {
  std::int64_t id = stored["id"].as_int();
  double price = bc::mark_price(p);
  // Changes just what moves while a position is open. The open price, direction and dte_at_entry
  // keep the values from insert_position.
  conn.execute(
      "UPDATE positions SET current_price = ?, quantity = ?, capital_requirement = ? "
      "WHERE id = ?",
      {price, quantity_value(bc::quantity(p)),
       requirement_of(requirements, stored["underlying_symbol"].text_or("")), id});
  // Without this return a row of NULL Greeks would become the position's latest one, and
  // record_portfolio_greeks would add it as zeros in place of the last known figures.
  if (!has_greeks(p)) return;
  // A price of 0 means the broker did not know it.
  std::optional<double> underlying_price;
  if (auto given = bc::optional_number(p, "underlying-price"); given && *given != 0) {
    underlying_price = *given;
  }
  sql::Value dte;
  // The days left are counted anew from the stored expiry at each snapshot, unlike dte_at_entry,
  // which stays fixed.
  if (auto expiry = stored["expiration_date"].opt_text()) dte = ledger::compute_dte(*expiry);
  conn.execute(
      "INSERT INTO greeks_history (position_id, snapshot_at, delta, gamma, theta, vega, "
      "underlying_price, option_price, dte) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {id, clock::now_utc_sql(), bc::optional_number(p, "delta"), bc::optional_number(p, "gamma"),
       bc::optional_number(p, "theta"), bc::optional_number(p, "vega"), underlying_price, price,
       dte});
}

// Sums the latest Greeks row of each open option position of the account, as stored.
void record_portfolio_greeks(sql::Db& conn, const std::string& account) {
  // The subquery takes the newest snapshot of each position; the id decides between rows of the
  // same time. The join drops positions that have no Greeks row yet, so open_position_count below
  // counts the positions that entered the sums, not the open positions of the account.
  auto rows = conn.query(
      "SELECT g.delta, g.gamma, g.theta, g.vega FROM positions p JOIN greeks_history g "
      "ON g.id = (SELECT g2.id FROM greeks_history g2 WHERE g2.position_id = p.id "
      "ORDER BY g2.snapshot_at DESC, g2.id DESC LIMIT 1) "
      "WHERE p.account_number = ? AND p.status = 'open' AND instr(p.instrument_type, 'Option') > 0",
      {account});
  // Writes nothing when there is nothing to sum, so the history shows a gap instead of a portfolio
  // of zeros.
  if (rows.empty()) return;
  double delta = 0, gamma = 0, theta = 0, vega = 0;
  for (const auto& row : rows) {
    delta += row["delta"].double_or(0);
    gamma += row["gamma"].double_or(0);
    theta += row["theta"].double_or(0);
    vega += row["vega"].double_or(0);
  }
  conn.execute(
      "INSERT INTO portfolio_greeks_history (account_number, snapshot_at, total_delta, "
      "total_gamma, total_theta, total_vega, open_position_count) VALUES (?, ?, ?, ?, ?, ?, ?)",
      {account, clock::now_utc_sql(), delta, gamma, theta, vega,
       static_cast<long long>(rows.size())});
}

// ---- Trades ----------------------------------------------------------------------------------

struct TradeRow {
  std::string order_id, transaction_id, symbol, underlying, instrument_type, action, executed_at;
  OptionFields option;
  // fill_price is derived by trade_row and stays 0 when the quantity or the multiplier is not
  // above 0.
  double quantity = 0, fill_price = 0, total_value = 0, commission = 0, fees = 0;
};

// A cash-settled index option's assignment or exercise: the option goes for its settlement
// cash (value), which closes the lot; its clearing fee is the event's, whatever the quantity.
bool is_cash_settlement(const bc::Record& tx) {
  std::string sub = text::strip(bc::text(tx, "transaction-sub-type"));
  return sub == "Cash Settled Assignment" || sub == "Cash Settled Exercise";
}

// The broker's own action wins where there is one. Without it, a Trade keeps the empty action, and
// a Receive Deliver row is named by its content: "Receive" for anything but an option, the event
// code of the sub-type for an option, and "Deliver" for an option whose sub-type has no code.
std::string trade_action(const bc::Record& tx, const std::string& type) {
  std::string action = ledger::normalize_action(bc::text(tx, "action"));
  // Clears the broker's action for a cash settlement so that the sub-type names the event below.
  if (type == "Receive Deliver" && is_cash_settlement(tx)) action.clear();
  if (!action.empty() || type != "Receive Deliver") return action;
  if (!bc::is_option(tx)) return "Receive";
  std::string sub = ledger::option_event_code(text::strip(bc::text(tx, "transaction-sub-type")));
  return sub.empty() ? "Deliver" : sub;
}

TradeRow trade_row(const bc::Record& tx, const std::string& type) {
  TradeRow row;
  row.order_id = bc::text(tx, "order-id");
  row.transaction_id = bc::text(tx, "id");
  row.symbol = bc::text(tx, "symbol");
  row.instrument_type = bc::text(tx, "instrument-type");
  if (row.instrument_type.empty()) row.instrument_type = "Equity";
  row.option = option_fields(tx, row.symbol);
  row.action = trade_action(tx, type);
  row.underlying = bc::underlying_symbol(tx);
  // The sign is dropped because the action tells the direction.
  row.quantity = std::fabs(bc::number(tx, "quantity"));
  double multiplier = bc::multiplier(tx);
  if (row.quantity > 0 && multiplier > 0) {
    // Price per share or unit: 2 contracts with a value of 250.00 and a multiplier of 100 give 250
    // / (2 x 100) = 1.25. The test above keeps a zero out of the division.
    row.fill_price = std::fabs(bc::number(tx, "value")) / (row.quantity * multiplier);
  }
  // A settlement's cash stays apart from its fee, which the row carries in `fees`.
  row.total_value = is_cash_settlement(tx) ? bc::signed_amount(tx, "value")
                                           : bc::signed_amount(tx, "net-value");
  row.commission = bc::signed_amount(tx, "commission");
  // Three separate charges end up in one column; the commission keeps its own.
  row.fees = bc::signed_amount(tx, "clearing-fees") + bc::signed_amount(tx, "regulatory-fees") +
             bc::signed_amount(tx, "proprietary-index-option-fees");
  row.executed_at = bc::text(tx, "executed-at");
  return row;
}

bool is_order_id_clash(const sql::Error& e) {
  // SQLite names the columns in the message of a failed unique constraint, so the column name
  // tells this clash from other errors.
  return std::string(e.what()).find("tasty_order_id") != std::string::npos;
}

void insert_trade(sql::Db& conn, const std::string& account, const TradeRow& t) {
  auto insert = [&](const sql::Value& order_id) {
    conn.execute(
        "INSERT INTO trades (account_number, tasty_order_id, tasty_transaction_id, symbol, "
        "underlying_symbol, instrument_type, option_type, strike, expiration_date, action, "
        "quantity, fill_price, total_value, commission, fees, executed_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {account, order_id, text_or_null(t.transaction_id), t.symbol, t.underlying,
         t.instrument_type, t.option.option_type, t.option.strike, t.option.expiration_date,
         t.action, quantity_value(t.quantity), t.fill_price, t.total_value, t.commission, t.fees,
         t.executed_at});
  };
  // An empty order id becomes NULL. A unique index in SQLite treats NULLs as distinct, so rows
  // without an order id do not clash with each other.
  sql::Value order_id = text_or_null(t.order_id);
  try {
    insert(order_id);
  } catch (const sql::Error& e) {
    // A second fill of the same order in the same symbol (in any account) cannot keep the
    // order id: the (order id, symbol) index is unique.
    if (order_id.is_null() || !is_order_id_clash(e)) throw;
    // The retry gives up the link to the order but keeps the fill; the transaction id is still
    // stored with it.
    insert(sql::Value());
  }
}

// Same fill: symbol, action, quantity and fill price (prices are computed, so compared with a
// tolerance far below a cent).
const char* const kSameFill =
    "symbol = ? AND action = ? AND quantity = ? AND abs(fill_price - ?) < 1e-9";

// True when the row was inserted, false when it was already stored.
bool ingest_trade(sql::Db& conn, const std::string& account, const TradeRow& t) {
  // The order must match the placeholders: the account first, then the four of kSameFill. The
  // quantity goes through quantity_value as it does on insertion, so both sides are formed alike.
  sql::Params fill = {account, t.symbol, t.action, quantity_value(t.quantity), t.fill_price};
  if (!t.transaction_id.empty()) {
    // The broker's id is the strongest evidence and is tried first. Content is compared only when
    // this id is not stored yet.
    if (conn.scalar("SELECT 1 FROM trades WHERE account_number = ? AND tasty_transaction_id = ?",
                    {account, t.transaction_id})) {
      return false;
    }
    // A row imported from a CSV export is the same fill: it adopts the broker's id.
    sql::Params p = fill;
    p.emplace_back(t.executed_at);
    // The times are compared to the second, the first 19 characters, so fractions or a zone suffix
    // do not matter. Because a row that has adopted an id no longer matches IS NULL, two identical
    // imported rows take the ids of two identical fills, one each, the lowest row id first.
    auto imported = conn.scalar(
        std::string("SELECT id FROM trades WHERE account_number = ? AND ") + kSameFill +
            " AND substr(executed_at, 1, 19) = substr(?, 1, 19) AND tasty_transaction_id IS NULL "
            "ORDER BY id LIMIT 1",
        p);
    if (imported) {
      conn.execute("UPDATE trades SET tasty_transaction_id = ? WHERE id = ?",
                   {t.transaction_id, *imported});
      // Reported as already stored: the imported row stays as it is apart from the new id, and the
      // caller counts the fill as skipped.
      return false;
    }
  } else {
    // Without a broker id the content is the only identity, and the time must match as a whole
    // text here.
    sql::Params p = fill;
    p.emplace_back(t.executed_at);
    if (conn.scalar(std::string("SELECT 1 FROM trades WHERE account_number = ? AND ") + kSameFill +
                        " AND executed_at = ?",
                    p)) {
      return false;
    }
  }
  insert_trade(conn, account, t);
  return true;
}

// ---- Cash ------------------------------------------------------------------------------------

// Movements without a broker id, identified by their content. Every sync re-reads a day of
// overlap, so the k-th identical movement of a read is new only when fewer than k are stored.
class UnidentifiedCash {
 public:
  using Key = std::tuple<std::string, double, std::string, std::string>;

  // One object has to serve one whole read, since it counts how often each key has come by. With
  // one identical movement stored and two in the read, the first gives 1 > 1, not new, and the
  // second 2 > 1, new.
  bool is_new(sql::Db& conn, const std::string& account, const Key& key) {
    auto [it, added] = seen_.try_emplace(key, Count{});
    // The stored rows are counted once, when the key first appears and before this read inserts
    // any of its own. Counting again later would include those and hide a second genuine movement.
    if (added) {
      const auto& [date, amount, category, description] = key;
      it->second.stored = conn.scalar(
                                  "SELECT count(*) FROM cash_transactions WHERE account_number = ? "
                                  "AND tasty_transaction_id IS NULL AND transaction_date = ? AND "
                                  "abs(amount - ?) < 1e-9 AND category = ? AND "
                                  "IFNULL(description, '') = ?",
                                  {account, date, amount, category, description})
                              ->as_int();
    }
    return ++it->second.read > it->second.stored;
  }

 private:
  struct Count {
    std::int64_t stored = 0, read = 0;
  };
  std::map<Key, Count> seen_;
};

bool ingest_cash(sql::Db& conn, const std::string& account, const bc::Record& tx,
                 UnidentifiedCash& unidentified) {
  std::string date = bc::transaction_date(tx);
  // A movement without a date is not stored; the caller counts it as skipped.
  if (date.empty()) return false;
  std::string id = bc::text(tx, "id");
  std::string sub_type = bc::text(tx, "transaction-sub-type");
  std::string category = ledger::normalize_cash_category(sub_type);
  double amount = bc::signed_amount(tx, "value");
  std::string description = bc::text(tx, "description");
  // A movement with an id is judged by that id alone, so two payments of the same amount on the
  // same day are both kept. The counting by content serves just those without one.
  if (!id.empty()) {
    if (conn.scalar(
            "SELECT 1 FROM cash_transactions WHERE account_number = ? AND tasty_transaction_id = ?",
            {account, id})) {
      return false;
    }
  } else if (!unidentified.is_new(conn, account, {date, amount, category, description})) {
    return false;
  }
  std::string type = bc::text(tx, "transaction-type");
  // The whole broker record goes into raw_json, so fields without a column of their own remain
  // available.
  conn.execute(
      "INSERT INTO cash_transactions (account_number, tasty_transaction_id, transaction_type, "
      "transaction_sub_type, category, amount, symbol, description, transaction_date, "
      "executed_at, raw_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {account, text_or_null(id), type.empty() ? "Money Movement" : type, text_or_null(sub_type),
       category, amount, text_or_null(bc::text(tx, "symbol")), text_or_null(description), date,
       text_or_null(bc::text(tx, "executed-at")), json_text(tx)});
  return true;
}

std::string ingest_start(const std::string& account, const std::optional<std::string>& since,
                         bool force_full_history) {
  // A forced full read comes before a given start date, so the one-time history pull is not
  // shortened by the caller's since_date.
  if (force_full_history) return kFullHistoryStart;
  if (since) return *since;
  auto conn = db::get_connection();
  auto latest =
      conn.scalar("SELECT max(executed_at) FROM trades WHERE account_number = ?", {account});
  // max() over no rows still returns one row, holding NULL, so an account without trades has to be
  // recognised by the NULL.
  if (latest && !latest->is_null()) {
    // Steps back a day to catch rows reported late: a latest trade on 2025-03-21 starts the read
    // at 2025-03-20. If the stored time cannot be shifted, the whole history is read.
    if (auto day_before = ledger::shift_iso_date(latest->as_text(), -1)) return *day_before;
  }
  return kFullHistoryStart;
}

// ---- Later steps -----------------------------------------------------------------------------

struct Bootstrap {
  int created = 0, skipped = 0;
  std::string reason;
  std::optional<std::string> error;
};

bool has_completed_cycle(const std::string& account) {
  return db::get_connection()
      .scalar("SELECT 1 FROM wheel_cycles WHERE account_number = ? AND status = 'completed' "
              "LIMIT 1",
              {account})
      .has_value();
}

// `completed_before`: whether the account had a completed cycle when this sync began. A cycle
// that this sync's own lifecycle completed does not count: it says nothing about the wheels
// before the desk, which the backfill is there to find.
Bootstrap bootstrap_cycle_history(bc::BrokerClient& client, const std::string& account,
                                  bool completed_before) {
  // One flag per account, so an account added later gets its own backfill.
  const std::string flag = "cycles_history_backfilled_" + account;
  Bootstrap out;
  try {
    if (db::get_config(flag)) {
      out.reason = "already_bootstrapped";
    } else if (!is_tastytrade(client)) {
      // Sets no flag, so this test is repeated at each sync of such an account.
      out.reason = "non_tastytrade_broker";
    } else if (completed_before) {
      // The flag is set although nothing was backfilled, so that later syncs stop at the first
      // test.
      db::set_config(flag, clock::today_local_iso());
      out.reason = "completed_cycles_already_present";
    } else {
      auto backfill = backfill_cycles::run_backfill(client, account);
      // Set after the backfill has returned. If it throws, the flag stays unset and the next sync
      // tries again.
      db::set_config(flag, clock::today_local_iso());
      out.created = backfill.created;
      out.skipped = backfill.skipped;
      out.reason = "backfilled";
    }
  } catch (const std::exception& e) {
    db::log_agent_event("Sync", "error", std::string("Cycle history bootstrap failed: ") + e.what(),
                        account_detail(account));
    out.error = e.what();
  }
  return out;
}

void run_upkeep(SyncResult& r) {
  UpkeepHooks hooks = hook(g_upkeep);
  try {
    // The tasks run in this order, and a hook that is not registered counts as 0.
    int linked = hooks.link_trades_to_positions ? hooks.link_trades_to_positions() : 0;
    int corrected = hooks.fix_dte_at_entry ? hooks.fix_dte_at_entry() : 0;
    int created = hooks.create_wheel_cycles ? hooks.create_wheel_cycles() : 0;
    // The counts are handed over after the three tasks have succeeded. A failure in any of them
    // leaves the result's counts untouched, even for a task that had finished, and is logged
    // without becoming a warning.
    r.trades_linked = linked;
    r.dte_corrected = corrected;
    r.cycles_created = created;
  } catch (const std::exception& e) {
    db::log_agent_event("Sync", "error", std::string("Zilo maintenance tasks failed: ") + e.what());
  }
}

// Returns the error text, or nullopt on success and also when no hook is registered, so a desk
// without earnings data gets no warning.
std::optional<std::string> run_earnings(SyncResult& r) {
  auto earnings = hook(g_earnings);
  if (!earnings) return std::nullopt;
  try {
    EarningsOutcome outcome = earnings();
    r.earnings_updated = outcome.updated;
    r.earnings_not_found = outcome.not_found;
  } catch (const std::exception& e) {
    return e.what();
  }
  return std::nullopt;
}

std::optional<std::string> run_quotes(bc::BrokerClient& client, SyncResult& r) {
  auto quotes = hook(g_quotes);
  if (!quotes) return std::nullopt;
  QuotesOutcome outcome;
  try {
    outcome = quotes(client, r.account_number, 15);
  } catch (const std::exception& e) {
    // An exception is put into the same form as an error the hook reports itself, so both are
    // handled by the test below.
    outcome = QuotesOutcome{0, 0, e.what()};
  }
  // On an error the counts are not copied, even if the hook wrote something before it failed.
  if (outcome.error) return outcome.error;
  r.greeks_written = outcome.greeks_written;
  r.quotes_written = outcome.quotes_written;
  return std::nullopt;
}

// The automatic daily copy; nothing about it may disturb the sync.
void automatic_backup() {
  try {
    // Applies when the setting is absent or blank.
    int keep_days = 7;
    std::string stored = text::strip(db::get_config("backup_keep_days", ""));
    if (!stored.empty()) {
      std::size_t used = 0;
      keep_days = std::stoi(stored, &used);
      // stoi stops at the first character that is no digit: "7 days" reads 7 with one character
      // used of six, and no copy is made. Text without a leading number makes stoi throw, with the
      // same result. No setting is guessed from a broken one.
      if (used != stored.size()) return;
    }
    db::backup_db(keep_days);
  } catch (...) {
  }
}

void log_completion(const SyncResult& r) {
  // The event's detail is the full result as JSON, so this has to run after the warnings have been
  // added.
  log_sync(fmt::format("Full sync complete | NLV=${} | BP=${} | Positions: +{} ~{} -{} | "
                       "Trades: +{} | Cash: +{} | Greeks: {} | Lifecycle: {}A {}E {}X | "
                       "Earnings: {} updated",
                       lifecycle::dollars(r.nlv), lifecycle::dollars(r.buying_power),
                       r.positions_inserted, r.positions_updated, r.positions_cleared,
                       r.trades_inserted, r.cash_inserted, r.greeks_written, r.assignments,
                       r.expirations, r.call_exercises, r.earnings_updated),
           to_json(r));
}

}  // namespace

// ---- Hook registration -----------------------------------------------------------------------

void set_zilo_upkeep(UpkeepHooks hooks) {
  // Replaces the whole set of hooks; one left empty in the new set is switched off.
  std::lock_guard lock(g_hooks_mutex);
  g_upkeep = std::move(hooks);
}

void set_earnings_sync(std::function<EarningsOutcome()> h) {
  std::lock_guard lock(g_hooks_mutex);
  g_earnings = std::move(h);
}

void set_quotes_snapshot(QuotesSnapshot h) {
  std::lock_guard lock(g_hooks_mutex);
  g_quotes = std::move(h);
}

// ---- Steps -----------------------------------------------------------------------------------

SnapshotValues sync_account_snapshot(bc::BrokerClient& client, const std::string& account_number) {
  bc::Record balances = client.get_balances(account_number);
  SnapshotValues v;
  v.net_liquidating_value = bc::number(balances, "net-liquidating-value");
  v.cash_balance = bc::number(balances, "cash-balance");
  // The first of the three figures that is not 0 is used, in this order. An account with 0 for
  // derivatives and 5000 for equities shows 5000, and one with none of them keeps the default of
  // SnapshotValues.
  for (const char* key : {"derivative-buying-power", "equity-buying-power", "buying-power"}) {
    if (double bp = bc::number(balances, key); bp != 0) {
      v.buying_power = bp;
      break;
    }
  }
  v.maintenance_excess = bc::number(balances, "maintenance-excess");
  v.pending_cash = bc::number(balances, "pending-cash");
  v.day_trade_buying_power = bc::number(balances, "day-trading-buying-power");
  {
    // Opened after the broker has answered, and closed at the end of this block, before the event
    // is logged.
    auto conn = db::get_connection();
    conn.execute(
        "INSERT INTO account_snapshots (account_number, snapshot_at, net_liquidating_value, "
        "cash_balance, buying_power, maintenance_excess, pending_cash, day_trade_buying_power, "
        "raw_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {account_number, clock::now_utc_sql(), v.net_liquidating_value, v.cash_balance,
         v.buying_power, v.maintenance_excess, v.pending_cash, v.day_trade_buying_power,
         json_text(balances)});
    conn.commit();
  }
  // Runs after the commit, so the event describes a stored snapshot.
  log_sync(
      fmt::format("Account snapshot: NLV=${}  BP=${}", lifecycle::dollars(v.net_liquidating_value),
                  lifecycle::dollars(v.buying_power)),
      account_detail(account_number));
  return v;
}

PositionCounts sync_positions(bc::BrokerClient& client, const std::string& account_number) {
  bc::RecordList listed = client.get_positions(account_number);
  std::vector<std::string> order;
  std::map<std::string, bc::Record> broker;
  PositionCounts counts;
  if (listed.is_array()) {
    for (auto& p : listed) {
      std::string symbol = bc::text(p, "symbol");
      // An entry that fails has_quantity counts as no longer held, and its stored row is closed
      // further down.
      if (symbol.empty() || !bc::has_quantity(p)) continue;
      if (bc::is_untracked(p)) {
        ++counts.untracked;
        continue;
      }
      // `order` keeps the broker's sequence, which the map would lose by sorting. A symbol listed
      // twice keeps its first place and its last record.
      if (!broker.contains(symbol)) order.push_back(symbol);
      broker[symbol] = std::move(p);
    }
  }
  // Fetched before the connection is opened, so no write transaction waits for the network. A
  // failure gives an empty map, and the positions are then stored with an unknown requirement.
  auto requirements = margin_requirements(client, account_number);

  {
    auto conn = db::get_connection();
    std::map<std::string, sql::Row> stored;
    for (auto& row : conn.query("SELECT * FROM positions WHERE account_number = ? AND "
                                "status = 'open' ORDER BY id",
                                {account_number})) {
      // The symbol is copied out first, because the row is moved into the map on the next line.
      std::string symbol = row["symbol"].text_or("");
      stored.insert_or_assign(symbol, std::move(row));
    }
    for (const auto& symbol : order) {
      auto it = stored.find(symbol);
      if (it == stored.end()) {
        insert_position(conn, account_number, broker[symbol], requirements);
        ++counts.inserted;
      } else {
        update_position(conn, it->second, broker[symbol], requirements);
        ++counts.updated;
      }
    }
    // Closes what the broker no longer lists. Why it went, by sale, expiry or assignment, is not
    // known at this point, hence the general close_reason.
    for (const auto& [symbol, row] : stored) {
      if (broker.contains(symbol)) continue;
      conn.execute(
          "UPDATE positions SET status = 'closed', closed_at = ?, "
          "close_reason = 'position_cleared' WHERE id = ?",
          {clock::now_utc_sql(), row["id"].as_int()});
      ++counts.cleared;
    }
    // Comes after the updates and closings and on the same connection, so the sums include the
    // Greeks just written and leave out the positions just closed.
    record_portfolio_greeks(conn, account_number);
    // Insertions, updates, closings and the portfolio sums become visible together.
    conn.commit();
  }
  log_sync(fmt::format("Positions sync: +{} new, ~{} updated, -{} cleared", counts.inserted,
                       counts.updated, counts.cleared),
           account_detail(account_number));
  log_untracked("Positions sync", counts.untracked, "positions", account_detail(account_number));
  return counts;
}

TransactionCounts sync_transactions(bc::BrokerClient& client, const std::string& account_number,
                                    const std::optional<std::string>& since_date,
                                    bool force_full_history) {
  // Read before the broker is asked, since the start depends on the trades stored so far.
  std::string start = ingest_start(account_number, since_date, force_full_history);
  bc::RecordList transactions = client.get_transactions(account_number, start);
  if (!transactions.is_array()) transactions = bc::RecordList::array();

  TransactionCounts counts;
  {
    auto conn = db::get_connection();
    // Lives for this one read, as its counting requires.
    UnidentifiedCash unidentified;
    for (const auto& tx : transactions) {
      std::string type = bc::text(tx, "transaction-type");
      if (type == "Money Movement") {
        // The condition inserts the row and then picks which of the two counters goes up.
        ++(ingest_cash(conn, account_number, tx, unidentified) ? counts.cash_inserted
                                                               : counts.cash_skipped);
      } else if (type != "Trade" && type != "Receive Deliver") {
        // Any other transaction type is neither stored nor an error; it shares the counter of the
        // trades already stored.
        ++counts.skipped;
      } else if (bc::is_untracked(tx)) {
        ++counts.untracked;
      } else {
        ++(ingest_trade(conn, account_number, trade_row(tx, type)) ? counts.inserted
                                                                   : counts.skipped);
      }
    }
    // One commit for the whole read. If a row throws, the loop ends before it, and the latest
    // stored trade, from which the next start is computed, has not moved on.
    conn.commit();
  }
  log_sync(
      fmt::format("Transactions sync: {} trades inserted, {} skipped, {} cash inserted, {} "
                  "cash skipped",
                  counts.inserted, counts.skipped, counts.cash_inserted, counts.cash_skipped),
      fmt::format("account={}, since={}, fetched={}", account_number, start, transactions.size()));
  log_untracked("Transactions sync", counts.untracked, "rows", account_detail(account_number));
  return counts;
}

SyncResult run_full_sync(bc::BrokerClient& client, const std::string& account_number,
                         const std::optional<std::string>& since_date) {
  log_sync(fmt::format("Full sync started {} account {}", kDash, account_number));
  SyncResult r;
  r.account_number = account_number;
  // Taken before the lifecycle step can complete a cycle (see bootstrap_cycle_history).
  bool completed_before = has_completed_cycle(account_number);

  // This step, the positions and the transactions are not caught here: without them the later
  // steps would work on stale data, so their exceptions go to the caller.
  SnapshotValues snapshot = sync_account_snapshot(client, account_number);
  r.nlv = snapshot.net_liquidating_value;
  r.buying_power = snapshot.buying_power;

  PositionCounts positions = sync_positions(client, account_number);
  r.positions_inserted = positions.inserted;
  r.positions_updated = positions.updated;
  r.positions_cleared = positions.cleared;

  const std::string history_flag = "cash_history_backfilled_" + account_number;
  // The first sync of a TastyTrade account reads the whole history, and later ones read from the
  // usual start. Rows already stored are recognised, so the long read does not double them.
  bool full_pull = is_tastytrade(client) && !db::get_config(history_flag);
  if (full_pull) {
    log_sync("Backfilling full cash history (one-time, may take a moment)",
             account_detail(account_number));
  }
  TransactionCounts tx = sync_transactions(client, account_number, since_date, full_pull);
  // Set after the pull has succeeded; an interrupted one is repeated in full by the next sync.
  if (full_pull) db::set_config(history_flag, clock::today_local_iso());
  r.trades_inserted = tx.inserted;
  r.trades_skipped = tx.skipped;
  r.cash_inserted = tx.cash_inserted;
  r.cash_skipped = tx.cash_skipped;
  r.untracked_skipped = positions.untracked + tx.untracked;

  std::optional<std::string> lifecycle_error;
  // A failure can arrive in two ways, as an error in the outcome or as an exception. Both end in
  // lifecycle_error, and counts reached before a reported error are still taken over.
  try {
    auto lifecycle = lifecycle::run_lifecycle_events(client, account_number);
    lifecycle_error = lifecycle.error;
    r.assignments = lifecycle.put_assignments;
    r.expirations = lifecycle.expirations;
    r.call_exercises = lifecycle.call_exercises;
  } catch (const std::exception& e) {
    lifecycle_error = e.what();
  }

  Bootstrap bootstrap = bootstrap_cycle_history(client, account_number, completed_before);
  r.cycles_backfilled = bootstrap.created;

  // Runs after the transactions, lifecycle and backfill steps, so the trades, positions and cycles
  // they wrote are in place.
  run_upkeep(r);
  auto earnings_error = run_earnings(r);
  auto quotes_error = run_quotes(client, r);

  // Each warning names its step, since the texts are merged into one list that the caller and the
  // log receive.
  if (quotes_error) r.warnings.push_back("Greeks stream: " + *quotes_error);
  if (lifecycle_error) r.warnings.push_back("Lifecycle: " + *lifecycle_error);
  if (bootstrap.error) r.warnings.push_back("Cycle history backfill: " + *bootstrap.error);
  if (earnings_error) r.warnings.push_back("Earnings: " + *earnings_error);
  log_completion(r);

  // Last, so the copy includes this sync's rows and its completion event.
  automatic_backup();
  return r;
}

std::string to_json(const SyncResult& r) {
  // ordered_json keeps the keys in the order they are set here; the plain json type would sort
  // them.
  nlohmann::ordered_json out;
  out["account_number"] = r.account_number;
  out["nlv"] = r.nlv;
  out["buying_power"] = r.buying_power;
  out["positions_inserted"] = r.positions_inserted;
  out["positions_updated"] = r.positions_updated;
  out["positions_cleared"] = r.positions_cleared;
  out["trades_inserted"] = r.trades_inserted;
  out["trades_skipped"] = r.trades_skipped;
  out["cash_inserted"] = r.cash_inserted;
  out["cash_skipped"] = r.cash_skipped;
  out["untracked_skipped"] = r.untracked_skipped;
  out["greeks_written"] = r.greeks_written;
  out["quotes_written"] = r.quotes_written;
  out["assignments"] = r.assignments;
  out["expirations"] = r.expirations;
  out["call_exercises"] = r.call_exercises;
  out["earnings_updated"] = r.earnings_updated;
  out["earnings_not_found"] = r.earnings_not_found;
  out["trades_linked"] = r.trades_linked;
  out["dte_corrected"] = r.dte_corrected;
  out["cycles_created"] = r.cycles_created;
  out["cycles_backfilled"] = r.cycles_backfilled;
  out["warnings"] = r.warnings;
  // The warnings carry error texts from elsewhere, which may not be valid UTF-8. Replacing bad
  // bytes keeps a finished sync from failing while it is being logged.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tamsel::sync
