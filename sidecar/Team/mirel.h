// Mirel, the monitor of one account's whole book: capital committed to short puts, sector
// concentration, earnings within a week, expiry buckets and whether Greeks are on hand. Every
// check opens its own connection; events go to agent_log under the agent name "Mirel".
// Company-profile failures are swallowed; database errors reach the caller.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tamsel::mirel {

struct GreeksCheck {
  bool available = false;
  std::string reason;  // why not available; empty when available
  std::optional<std::string> snapshot_at;
  std::optional<double> total_delta, total_theta, total_gamma, total_vega;
  std::optional<int> position_count;
};
// The latest portfolio_greeks_history row of the account (of all accounts without one):
// available when any total is set; else the reason "Greeks require DXLink streaming (not yet
// enabled)", or "No Greeks snapshot yet" without a row.
GreeksCheck get_portfolio_greeks(const std::optional<std::string>& account_number = {});

struct CspDetail {
  std::string underlying;
  double strike = 0, qty = 0, notional = 0;
};
struct CapitalUse {
  double nlv = 0, buying_power = 0, cash_balance = 0;  // latest snapshot; 0 without one
  double csp_notional = 0;  // sum of (strike - open price) x qty x 100, cents
  double util_pct = 0;      // csp_notional / NLV x 100, 1 decimal; 0 without a positive NLV
  std::vector<CspDetail> csp_details;
};
// The capital the account's open short puts commit, against its net liquidating value.
CapitalUse get_capital_utilization(const std::string& account_number);

struct UnderlyingExposure {
  std::string underlying;
  std::string sector;
  std::string company_name;
  int positions = 0;
  int short_options = 0;
  double long_shares = 0;
};
struct SectorExposure {
  std::vector<UnderlyingExposure> underlyings;         // in order of first position
  std::vector<std::pair<std::string, int>> by_sector;  // underlyings per sector, first seen first
  std::vector<std::string> overweight_sectors;  // not "Unknown", over 30% of the underlyings
  std::vector<std::string> missing_sectors;     // of the first eight display sectors, none held
  bool sector_map_populated = false;   // any underlying has a sector other than "Unknown"
  bool sector_data_available = false;  // profiles came back and one names a sector
};
// Sectors of the account's open underlyings: the company profile's sector, or the
// sector_map row's when the profile has none ("Unknown" when neither knows).
SectorExposure get_sector_exposure(const std::string& account_number);

struct EarningsFlag {
  std::string symbol;
  std::string earnings_date;
  std::string time_of_day;  // as stored: "BMO", "AMC" or "Unknown"
  bool confirmed = false;
  int days_away = 0;
};
// Earnings dated from today to today + 7 (both included) of the account's open underlyings,
// by date.
std::vector<EarningsFlag> check_earnings_flags(const std::string& account_number);

struct ExpiringOption {
  std::string symbol;
  std::string underlying;
  std::optional<std::string> option_type;
  int dte = 0;
  std::string expiration;
};
// Buckets "<7" (expired ones included), "7-14", "15-21", "22-45", ">45".
inline constexpr const char* DTE_BUCKETS[] = {"<7", "7-14", "15-21", "22-45", ">45"};
struct DteRisk {
  std::vector<std::pair<std::string, std::vector<ExpiringOption>>> buckets;  // all five, in order
  std::vector<ExpiringOption> expiring;  // the "<7" bucket
};
// The account's open short options by days to expiry (those without a readable expiry are
// left out), ordered by expiry.
DteRisk get_dte_risk(const std::string& account_number);

struct MirelSummary {
  double nlv = 0, buying_power = 0, csp_notional = 0, util_pct = 0;
  bool greeks_available = false;
  int earnings_flags = 0;
  int expiring_soon = 0;
  int underlyings = 0;
  std::vector<std::pair<std::string, int>> sector_distribution;
  std::vector<std::string> overweight_sectors;
  std::vector<std::string> missing_sectors;
  bool sector_data_available = false;
  std::vector<ExpiringOption> expiring_list;
  std::vector<EarningsFlag> earnings_list;
};

// The fields in the order of the struct (the distribution as an object).
nlohmann::ordered_json to_json(const MirelSummary& summary);

// One Mirel run over the account: logs its start, runs the five checks and logs "Mirel
// complete | NLV: $<n> | BP: $<n> | Util: <n.n>% | Expiring soon: <n>".
MirelSummary run_mirel(const std::string& account_number);

}  // namespace tamsel::mirel
