// Zilo, the position analyzer: the cycle upkeep that the sync runs after every account sync,
// and the wheel exit formula that labels each open short option with one action.
//
// The formula's steps: 1 the Time Efficiency Score (TES = capture / share of the holding
// period elapsed); 2 the close threshold by premium size and, for covered calls, by strike
// against the cycle's effective cost basis; 3 the opportunity cost of the best put-screen
// score; 4 the close decision table; 5 the roll trigger; 6 the cost-basis check of covered
// calls. Every database step opens its own connection and commits at once; agent events are
// written under the agent name "Zilo".
#pragma once

#include "common/sqlite.h"
#include "sidecar/Team/sync.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tamsel::zilo {

// The action labels, the only values of an analysis' `action`.
inline constexpr const char* FLOOR_BREACH = "\xE2\x9A\xA0 FLOOR BREACH \xE2\x80\x94 CLOSE";
inline constexpr const char* CLOSE = "CLOSE";
inline constexpr const char* HOLD_MONITOR = "HOLD \xE2\x80\x94 MONITOR";
inline constexpr const char* EVALUATE_ROLL = "EVALUATE ROLL";
inline constexpr const char* ACCEPT_ASSIGNMENT = "ACCEPT ASSIGNMENT";
inline constexpr const char* HOLD = "HOLD";

// The thresholds of the formula; the names and defaults are shared with the brief run, the
// desk program's options and the assistant's settings.
struct Thresholds {
  int roll_dte = 7;                     // days to expiry below which rolls and assignment apply
  double roll_captured_ceiling = 50.0;  // the roll trigger fires only below this capture
  int put_close_target = 66;            // base close threshold of puts (and unknown-basis calls)
  int floor_breach_threshold = 25;      // percent remaining below which (TES < 0.8) is a breach
  double tes_close_threshold = 1.5;     // TES above which a half-captured position may close
  int cc_above_cb_close_target = 75;    // base threshold of calls struck at/above the cost basis
  int cc_below_cb_close_target = 68;    // threshold of calls struck below the cost basis
};

// One position as the formula reads it: a `positions` row widened by its cycle and quotes.
// Prices are per share.
struct PositionInput {
  std::int64_t id = 0;
  std::string symbol;
  std::string underlying_symbol;
  std::string instrument_type;
  std::optional<std::string> option_type;  // "C" or "P"
  std::optional<double> strike;
  std::optional<std::string> expiration_date;
  std::optional<int> dte_at_entry;
  std::optional<double> quantity;
  std::optional<std::string> direction;  // "Short" or "Long"
  std::optional<double> open_price;
  std::optional<double> current_price;
  std::optional<std::string> wheel_phase;
  std::optional<double> effective_cost_basis;     // of the linked wheel cycle
  std::optional<double> wheel_premium_collected;  // the cycle's total_premium_collected
  std::optional<double> underlying_price;
  std::optional<std::string> sector;
  std::optional<std::string> company_name;
};

// Reads a PositionInput from a query row; columns the row lacks stay empty. The column names
// are those of the struct (`id`, `symbol`, ..., `underlying_price`, `sector`).
PositionInput position_input(const sql::Row& row);

// The result of compute_exit_analysis. Percentages and TES are rounded for the record only;
// the decision used the unrounded values.
struct ExitAnalysis {
  std::int64_t position_id = 0;
  std::string symbol;
  std::string underlying_symbol;
  std::string company_name;  // empty when unknown
  std::string sector;        // "Unknown" when unknown
  std::optional<std::string> option_type;
  std::optional<double> strike;
  std::optional<std::string> expiration_date;
  std::optional<std::string> direction;
  std::optional<std::string> wheel_phase;
  double quantity = 1;  // 1 when the position's is absent or 0
  double open_price = 0;
  double current_price = 0;
  double total_premium = 0;  // open price x quantity x 100
  double pct_captured = 0;   // 1 decimal
  double pct_remaining = 0;  // 1 decimal
  std::optional<int> dte_at_entry;
  int current_dte = 0;
  std::optional<double> days_elapsed_pct;  // 1 decimal; none without an entry DTE
  double tes = 0;                          // 2 decimals
  double close_threshold = 0;              // before the sector adjustment
  bool floor_breach = false;
  std::optional<double> brask_score;
  bool sector_overweight = false;
  bool cc_above_cb = false;
  std::optional<double> effective_cost_basis;
  std::optional<double> assignment_cost_basis;
  double wheel_premium_collected = 0;
  std::string action;
};

// The record as JSON, fields in the order of the struct.
nlohmann::ordered_json to_json(const ExitAnalysis& analysis);

// The exit analysis of one position, or none for a position the formula does not cover: not
// "Short", not an option, no open price above 0, no current price, no expiration or one that
// does not read as a date. Never raises for missing data. The first form reads the best
// put-screen score (one query); the second takes it already read.
std::optional<ExitAnalysis> compute_exit_analysis(
    const PositionInput& position, const std::vector<std::string>& overweight_sectors = {},
    const Thresholds& thresholds = {});
std::optional<ExitAnalysis> compute_exit_analysis(
    const PositionInput& position, const std::vector<std::string>& overweight_sectors,
    const Thresholds& thresholds, std::optional<double> brask_score);

struct ActionInputs {
  double pct_captured = 0;
  double tes = 0;
  double close_threshold = 0;
  int current_dte = 0;
  std::optional<double> brask_score = std::nullopt;
  bool floor_breach = false;
  bool sector_overweight = false;
  int roll_dte = 7;
  double roll_captured_ceiling = 50.0;
  double tes_close_threshold = 1.5;
  std::optional<std::string> option_type = std::nullopt;
  std::optional<double> underlying_price = std::nullopt;
  std::optional<double> strike = std::nullopt;
};

// The decision table, first match wins: floor breach; (an overweight sector lowers the
// threshold by 5, not below 40) capture at or above the threshold closes; a capture from 50
// up closes on a strong TES with a put-screen score of 7, else monitors, else holds; a put at
// or in the money inside the roll window with 25% captured is assigned; inside the roll
// window below the capture ceiling, or with a put-screen score of 8, rolls; else holds. Pure.
std::string determine_action(const ActionInputs& in);

// ---- Cycle upkeep (all accounts' open positions) --------------------------------------------

struct LinkResult {
  int linked = 0;
  int already_linked = 0;
};
// Gives each open position the unlinked trades of its own symbol in its own account (the
// first open position of an (account, symbol) takes them all).
LinkResult link_trades_to_positions();

struct DteResult {
  int corrected = 0;
  int unchanged = 0;
  int no_trade_found = 0;
};
// Sets each open option's `dte_at_entry` to the days from the date of its earliest opening
// trade (STO or BTO of the same symbol in the same account) to its expiration, not below 0.
DteResult fix_dte_at_entry();

struct CycleResult {
  int created = 0;
  int updated_positions = 0;
};
// Per (account, underlying) of the open positions: derives the wheel phase (long shares and
// short calls: covered_call; shares alone: shares; short puts without shares: put), updates
// the active cycle's phase or creates an active cycle, and links the positions to it with
// their own phase. A new cycle starts at the wheel's opening trade in the ledger
// (lifecycle::wheel_opening_time; now when the ledger shows none) and carries the premium
// and effective cost basis of its trades since. A group without a phase and without a cycle
// is left alone. Repeating it changes nothing.
CycleResult create_wheel_cycles();

// The three calls above as the sync's upkeep hooks (each answers linked, corrected, created).
sync::UpkeepHooks upkeep_hooks();

// ---- Account analysis -----------------------------------------------------------------------

struct SectorContext {
  std::map<std::string, std::string> company_names;    // underlying -> profile name
  std::map<std::string, std::string> sectors;          // underlying -> profile sector
  std::vector<std::pair<std::string, int>> by_sector;  // distinct underlyings per sector
  std::vector<std::string> overweight;       // non-Unknown sectors over 30% of the underlyings
  std::vector<std::string> missing_sectors;  // of the first eight display sectors, none held
  int total_underlyings = 0;
};

// The sector context of one account's open positions. Profile look-up failures leave the
// sectors "Unknown".
SectorContext _get_sector_context(const std::string& account_number);

// The highest `brask_score` of the active items of the put-screen list, or none. The second
// form reads through the caller's connection (which may be read-only).
std::optional<double> _best_brask_score();
std::optional<double> _best_brask_score(sql::Db& conn);

struct AccountAnalysis {
  std::vector<ExitAnalysis> short_options;
  std::vector<PositionInput> equity;
  std::vector<PositionInput> long_options;
  std::vector<PositionInput> other;  // refused short options and other instruments
  SectorContext sector_context;
};

// Every open position of the account, ordered by underlying and expiration, sorted into the
// analysed short options and the rest. Database errors reach the caller.
AccountAnalysis analyze_all_positions(const std::string& account_number,
                                      const Thresholds& thresholds = {});

struct CostBasisFlag {
  std::string symbol;
  std::string underlying;
  double cc_strike = 0;
  double effective_cb = 0;
  double gap = 0;  // strike - cost basis, negative
  std::optional<std::string> expiration_date;
};

// The account's open short calls struck below their cycle's effective cost basis; logs an
// "alert" event when there is any.
std::vector<CostBasisFlag> check_cost_basis_flags(const std::string& account_number);

// The whole analysis of one account as the desk brief reads it: counts per action, the sector
// distribution, the lists of each action and the cost-basis flags.
nlohmann::ordered_json run_zilo(const std::string& account_number,
                                const Thresholds& thresholds = {});

}  // namespace tamsel::zilo
