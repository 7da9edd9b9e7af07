// An in-memory broker account for the ledger tests: it answers with TastyTrade-shaped records
// that the test sets up, and keeps no protocol (the broker clients are tested against fake
// servers). Plus builders of the records and a fixture on a fresh desk.
#pragma once

#include <cmath>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json_instances.h"
#include "common/pyfmt.h"
#include "common/sqlite.h"
#include "sidecar/Team/broker_client.h"
#include "sidecar/Team/option_symbol.h"
#include "sidecar/Team/sync.h"
#include "tests/fakes/desk_fixture.h"

namespace tamsel::test {

using nlohmann::json;

// Stands in for a broker in memory: a test fills `balances`, `positions` and `transactions`,
// passes the account to a sync, and the overrides answer from those fields whatever account number
// they are asked for. The builders in `paper` turn plain numbers into records for these fields,
// with amounts as strings and the direction of the money in a separate effect field. LedgerTest
// prepares the desk the results land in: its SetUp registers the number that get_accounts reports
// and pins the clock. TearDown clears the hooks and the pinned time again, and the query helpers
// read the desk back through open_desk().
class PaperAccount : public broker_client::BrokerClient {
 public:
  explicit PaperAccount(std::string broker = "tastytrade") : broker_(std::move(broker)) {}

  std::string broker_name() const override { return broker_; }
  json get_accounts() override { return json::array({{{"account-number", "5WX01"}}}); }
  json get_balances(const std::string&) override {
    // The flag is not reset here, so each call fails until the test clears it.
    if (fail_balances) throw std::runtime_error("balances unavailable");
    return balances;
  }
  json get_positions(const std::string&) override { return positions; }
  // The transactions dated on or after `start_date` (undated ones too). `before_transactions`
  // runs first with the number of this call (1, 2, ...): it may throw or stall.
  json get_transactions(const std::string&, const std::optional<std::string>& start) override {
    // Recorded before the hook runs, so the first call is number 1 and a call that throws still
    // counts.
    starts.push_back(start);
    if (before_transactions) before_transactions(static_cast<int>(starts.size()));
    json out = json::array();
    for (const auto& t : transactions) {
      std::string date = broker_client::transaction_date(t);
      // The bound is inclusive and compared as text, which works because ISO dates are zero-padded
      // with the year first: a start of "2025-05-20" keeps "2025-05-30" and drops "2025-03-21".
      // Without a start the whole history is returned.
      if (!start || date.empty() || date >= *start) out.push_back(t);
    }
    return out;
  }

  json balances = {{"net-liquidating-value", "100000.0"},
                   {"cash-balance", "25000.0"},
                   {"buying-power", "80000.0"},
                   {"equity-buying-power", "50000.0"},
                   {"derivative-buying-power", "0.0"},
                   {"maintenance-excess", "40000.0"},
                   {"pending-cash", "0.0"},
                   {"day-trading-buying-power", "0.0"}};
  // An explicit empty array, because a default json is null and an account with nothing set up
  // should answer with an empty list.
  json positions = json::array();
  json transactions = json::array();
  bool fail_balances = false;
  // Skipped while empty. The call number lets a test single out one fetch of a sync, for example
  // the third.
  std::function<void(int call)> before_transactions;
  // One entry per get_transactions call, nullopt where no start was given. Its size is the call
  // number, so clearing it restarts the count.
  std::vector<std::optional<std::string>> starts;

 private:
  std::string broker_;
};

namespace paper {

inline std::string amount(double value) { return pyfmt::float_repr(value); }

inline std::string occ(const std::string& root, const std::string& expiry, char type,
                       double strike) {
  return ledger::occ_symbol(root, expiry, type, strike);
}

inline std::string underlying_of(const std::string& symbol) {
  // A symbol that does not parse as an option is taken as a share, which is its own underlying.
  auto parsed = ledger::parse_option_symbol(symbol);
  return parsed ? parsed->underlying_symbol : symbol;
}

// A Trade fill; Sell actions are credits. `id` empty leaves the id out.
inline json fill(const std::string& id, const std::string& symbol, const std::string& action,
                 double quantity, double price, const std::string& executed_at,
                 const std::string& order_id = "") {
  bool option = ledger::parse_option_symbol(symbol).has_value();
  // An option price is per share and a contract covers 100 of them: 1 contract at 1.25 is worth
  // 125, while 100 shares at 40 are worth 4000.
  double value = quantity * price * (option ? 100 : 1);
  // A prefix test, so "Sell", "Sell to Open" and "Sell to Close" are all credits. It is
  // case-sensitive.
  bool credit = action.rfind("Sell", 0) == 0;
  // No fees are modelled, so the net value equals the value. The transaction date is the first ten
  // characters of `executed_at`, which must therefore start with an ISO date.
  json row = {{"transaction-type", "Trade"},
              {"transaction-sub-type", action},
              {"action", action},
              {"symbol", symbol},
              {"instrument-type", option ? "Equity Option" : "Equity"},
              {"underlying-symbol", underlying_of(symbol)},
              {"quantity", amount(quantity)},
              {"price", amount(price)},
              {"value", amount(value)},
              {"value-effect", credit ? "Credit" : "Debit"},
              {"net-value", amount(value)},
              {"net-value-effect", credit ? "Credit" : "Debit"},
              {"executed-at", executed_at},
              {"transaction-date", executed_at.substr(0, 10)}};
  // The key is left out rather than set to "", so the reader meets a record with no id at all;
  // `order-id` is handled the same way.
  if (!id.empty()) row["id"] = id;
  if (!order_id.empty()) row["order-id"] = order_id;
  return row;
}

// A Money Movement credited (positive) or debited (negative) on `date`.
inline json money(const std::string& id, double value, const std::string& date,
                  const std::string& sub_type = "Deposit",
                  const std::string& description = "ACH DEPOSIT") {
  // The sign moves into the effect: -50 becomes a value of 50 with "Debit". Zero counts as a
  // credit.
  json row = {{"transaction-type", "Money Movement"},
              {"transaction-sub-type", sub_type},
              {"value", amount(std::fabs(value))},
              {"value-effect", value >= 0 ? "Credit" : "Debit"},
              {"executed-at", date + "T14:00:00.000Z"},
              {"transaction-date", date},
              {"description", description}};
  if (!id.empty()) row["id"] = id;
  return row;
}

// A receive/deliver option row (Expiration, Assignment, ...) without an action.
inline json option_event(const std::string& id, const std::string& occ_symbol,
                         const std::string& sub_type, double quantity,
                         const std::string& executed_at) {
  // The action is present but null, and there is no price or net value. Unlike in fill() and
  // money(), the id is written even when it is empty.
  return {{"id", id},
          {"transaction-type", "Receive Deliver"},
          {"transaction-sub-type", sub_type},
          {"action", nullptr},
          {"symbol", occ_symbol},
          {"instrument-type", "Equity Option"},
          {"underlying-symbol", underlying_of(occ_symbol)},
          {"quantity", amount(quantity)},
          {"value", "0.0"},
          {"value-effect", "None"},
          {"executed-at", executed_at},
          {"transaction-date", executed_at.substr(0, 10)}};
}

// A receive/deliver share leg: `value` is shares x price.
inline json share_leg(const std::string& id, const std::string& underlying,
                      const std::string& sub_type, const std::string& action, double shares,
                      double price, const std::string& executed_at) {
  // Shares coming in cost money: 100 shares at 40 with "Buy to Open" give 4000 as a debit, and 100
  // at 45 with "Sell to Close" give 4500 as a credit.
  bool in = sub_type == "Buy to Open" || action == "Receive";
  return {{"id", id},
          {"transaction-type", "Receive Deliver"},
          {"transaction-sub-type", sub_type},
          {"action", action},
          {"symbol", underlying},
          {"instrument-type", "Equity"},
          {"underlying-symbol", underlying},
          {"quantity", amount(shares)},
          {"price", amount(price)},
          {"value", amount(shares * price)},
          {"value-effect", in ? "Debit" : "Credit"},
          {"net-value", amount(shares * price)},
          {"net-value-effect", in ? "Debit" : "Credit"},
          {"executed-at", executed_at},
          {"transaction-date", executed_at.substr(0, 10)}};
}

inline json option_position(const std::string& occ_symbol, double quantity,
                            const std::string& direction, double open_price, double mark) {
  // Long or short is carried by `direction` alone, which is written as given and not derived from
  // the sign of the quantity.
  return {{"symbol", occ_symbol},
          {"instrument-type", "Equity Option"},
          {"underlying-symbol", underlying_of(occ_symbol)},
          {"quantity", amount(quantity)},
          {"quantity-direction", direction},
          {"average-open-price", amount(open_price)},
          {"mark", amount(mark)}};
}

inline json equity_position(const std::string& symbol, double quantity, double open_price,
                            double mark, const std::string& direction = "Long") {
  return {{"symbol", symbol},
          {"instrument-type", "Equity"},
          {"underlying-symbol", symbol},
          {"quantity", amount(quantity)},
          {"quantity-direction", direction},
          {"average-open-price", amount(open_price)},
          {"mark", amount(mark)}};
}

}  // namespace paper

// A fresh desk with account 5WX01 registered, the clock pinned and no sync hooks.
class LedgerTest : public DeskTest {
 protected:
  // Must match the number in PaperAccount::get_accounts, since the row inserted below is the
  // account the syncs run on.
  static constexpr const char* kAccount = "5WX01";

  void SetUp() override {
    // The base goes first because the insert below needs its desk.
    DeskTest::SetUp();
    pin_day("2025-06-02");
    auto conn = open_desk();
    conn.execute("INSERT INTO accounts (account_number, label, broker) VALUES (?, ?, ?)",
                 {kAccount, kAccount, "tastytrade"});
    // Committed so that the connections opened later, by a sync or by the query helpers, find the
    // account.
    conn.commit();
    clear_hooks();
  }
  void TearDown() override {
    // Hooks and clock belong to the process and not to the fixture, so they would otherwise carry
    // over into the next test.
    clear_hooks();
    clock::set_now(std::nullopt);
    DeskTest::TearDown();
  }

  static void clear_hooks() {
    sync::set_zilo_upkeep({});
    sync::set_earnings_sync({});
    sync::set_quotes_snapshot({});
  }

  // Noon UTC of that day, so the local date is the same in any nearby time zone.
  static void pin_day(const std::string& iso_date) {
    clock::set_now(clock::parse_utc(iso_date + "T12:00:00Z"));
  }

  std::int64_t count(const std::string& sql, const sql::Params& params = {}) const {
    auto conn = open_desk();
    // The query must yield a row, because the result is dereferenced unchecked; a count(*) does so
    // even on an empty table.
    return conn.scalar(sql, params)->as_int();
  }
  std::vector<sql::Row> rows(const std::string& sql, const sql::Params& params = {}) const {
    auto conn = open_desk();
    return conn.query(sql, params);
  }
  // Summaries of the agent events of one agent, oldest first.
  std::vector<std::string> events(const std::string& agent) const {
    std::vector<std::string> out;
    for (const auto& row :
         rows("SELECT summary FROM agent_log WHERE agent = ? ORDER BY id", {agent})) {
      out.push_back(row["summary"].as_text());
    }
    return out;
  }
  std::optional<std::string> detail_of(const std::string& summary) const {
    auto found =
        rows("SELECT detail FROM agent_log WHERE summary = ? ORDER BY id DESC LIMIT 1", {summary});
    // The newest event with this summary decides. Both a missing event and an event whose detail
    // is NULL come back as nullopt.
    if (found.empty()) return std::nullopt;
    return found[0]["detail"].opt_text();
  }
  void exec(const std::string& sql, const sql::Params& params = {}) const {
    auto conn = open_desk();
    conn.execute(sql, params);
    conn.commit();
  }
};

}  // namespace tamsel::test
