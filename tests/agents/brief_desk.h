// A fixture desk for the brief: one account labelled "Roth IRA" holding a short option for
// each action of the exit formula, a covered call struck below its cycle's cost basis,
// shares, earnings inside the week, a snapshot and a put-screen list. Dates are relative to
// `today`.
#pragma once

#include "common/sqlite.h"
#include "sidecar/Team/iso_day.h"
#include "sidecar/Team/option_symbol.h"
#include "tests/fakes/ledger_rows.h"

#include <cctype>
#include <cstdio>
#include <sstream>
#include <string>

namespace tamsel::test {

struct BriefPosition {
  const char* root;
  char type;
  double strike;
  int dte;
  int dte_at_entry;
  double open_price, current_price;
  const char* action;  // what the exit formula makes of it with the default thresholds
};

// The short options of the fixture, each with the action the formula gives it.
inline const BriefPosition kBriefShorts[] = {
    // 85% captured, no entry DTE (TES 0.0): floor breach.
    {"KO", 'P', 50, 20, 0, 1.00, 0.15, "\xE2\x9A\xA0 FLOOR BREACH \xE2\x80\x94 CLOSE"},
    // 70% captured on a 100-dollar premium (threshold 66).
    {"XOM", 'P', 40, 20, 30, 1.00, 0.30, "CLOSE"},
    // 10% captured at 5 DTE: the roll trigger.
    {"PEP", 'P', 150, 5, 30, 2.00, 1.80, "EVALUATE ROLL"},
    // 60% captured, TES 1.8, no put-screen score of 7.
    {"AAPL", 'P', 180, 20, 30, 1.00, 0.40, "HOLD \xE2\x80\x94 MONITOR"},
    // 40% captured at 3 DTE with the underlying (19) below the strike.
    {"T", 'P', 20, 3, 30, 0.50, 0.30, "ACCEPT ASSIGNMENT"},
    // A covered call struck below its cycle's cost basis, 20% captured.
    {"KO", 'C', 54, 40, 45, 1.00, 0.80, "HOLD"},
};

inline void build_brief_desk(sql::Db& db, const std::string& today) {
  auto day = [&](int offset) { return ledger::shift_iso_date(today, offset).value(); };
  db.execute("INSERT INTO accounts (account_number, label) VALUES (?, 'Roth IRA')", {kAccount});
  db.execute(
      "INSERT INTO account_snapshots (account_number, net_liquidating_value, buying_power, "
      "cash_balance) VALUES (?, 50000, 20000, 10000)",
      {kAccount});
  // The KO cycle: assigned at 57 with 100 shares, a put and a call sold since (cost basis 55).
  db.execute(
      "INSERT INTO wheel_cycles (account_number, underlying_symbol, status, phase, shares_held, "
      "assignment_strike, total_premium_collected, effective_cost_basis, started_at) "
      "VALUES (?, 'KO', 'active', 'covered_call', 100, 57, 200, 55, ?)",
      {kAccount, day(-30) + " 09:00:00"});
  auto cycle = db.last_insert_rowid();
  for (const auto& p : kBriefShorts) {
    std::string symbol = ledger::occ_symbol(p.root, day(p.dte), p.type, p.strike);
    auto id = add_position(db, {.symbol = symbol, .open_price = p.open_price,
                                .current_price = p.current_price, .dte_at_entry = p.dte_at_entry,
                                .wheel_cycle_id = p.type == 'C' ? std::optional(cycle)
                                                                : std::nullopt});
    if (std::string(p.root) == "T") {
      db.execute("INSERT INTO greeks_history (position_id, underlying_price) VALUES (?, 19)", {id});
    }
    add_trade(db, {.action = "STO", .symbol = symbol, .fill_price = p.open_price,
                   .executed_at = day(-10) + "T15:00:00Z"});
  }
  add_position(db, {.symbol = "KO", .direction = "Long", .quantity = 100, .open_price = 57,
                    .current_price = 48, .instrument_type = "Equity", .wheel_cycle_id = cycle});
  add_trade(db, {.action = "Buy", .symbol = "KO", .quantity = 100, .fill_price = 57,
                 .executed_at = day(-40) + "T15:00:00Z", .instrument_type = "Equity"});
  db.execute("INSERT INTO sector_map (symbol, sector) VALUES ('KO', 'Consumer Defensive'), "
             "('PEP', 'Consumer Defensive'), ('XOM', 'Energy'), ('AAPL', 'Technology')");
  db.execute(
      "INSERT INTO earnings_calendar (symbol, earnings_date, time_of_day, confirmed) VALUES "
      "('KO', ?, 'BMO', 1), ('XOM', ?, 'Unknown', 0)",
      {day(3), day(7)});
  db.execute(
      "INSERT INTO agent_log (logged_at, agent, event_type, summary) VALUES "
      "(?, 'Brask', 'scan', 'Brask scan complete')",
      {day(-1) + " 14:30:12"});
  db.execute(
      "INSERT INTO watchlist_items (watchlist_id, symbol, brask_score, status) "
      "SELECT id, 'MSFT', 6.04, 'active' FROM watchlists WHERE owner = 'brask'");
}

// Whether a brief lists position `p` under the action the exit formula gives it: the row of
// its underlying and strike in the all-positions table begins with that action.
inline bool listed_under_its_action(const std::string& brief, const BriefPosition& p) {
  const auto all = brief.find("## All Positions");
  if (all == std::string::npos) return false;
  char strike[32];
  std::snprintf(strike, sizeof strike, "$%.2f", p.strike);
  std::istringstream lines(brief.substr(all));
  for (std::string line; std::getline(lines, line);) {
    if (line.find("**" + std::string(p.root) + "**") == std::string::npos ||
        line.find(strike) == std::string::npos) {
      continue;
    }
    // The table names the action in title case.
    std::string upper;
    for (char c : line.substr(0, line.find(" | "))) {
      upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return upper.find(p.action) != std::string::npos;
  }
  return false;
}

}  // namespace tamsel::test
