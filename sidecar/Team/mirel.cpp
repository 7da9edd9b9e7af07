/*
 * Reads one account's book from desk.db and condenses it into a summary for logging and JSON. Five
 * independent checks cover Greeks, capital, sectors, earnings and expiries; run_mirel() calls them
 * in turn and gathers their results, which to_json() then writes out. Only the sector check also
 * asks an outside source, for company profiles. As the checks share no connection or transaction,
 * a write to the ledger between two of them can show in the later one only.
 */
#include "sidecar/Team/mirel.h"

#include "common/clock.h"
#include "common/json_instances.h"
#include "common/pyfmt.h"
#include "sidecar/Team/db.h"
#include "sidecar/Team/fmp.h"
#include "sidecar/Team/iso_day.h"
#include "sidecar/Team/lifecycle.h"
#include "sidecar/Team/option_symbol.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

namespace tamsel::mirel {

using nlohmann::ordered_json;

namespace {

const char* const kAgent = "Mirel";
const char* const kDash = "\xE2\x80\x94";
const char* const kUnknown = "Unknown";

// Of the display order of the sectors, the first eight are the ones a diversified wheel book
// is expected to touch.
constexpr std::size_t kExpectedSectors = 8;
// Counted from today with both ends included, so the window spans eight calendar dates.
constexpr int kEarningsWindowDays = 7;

// A failed lookup must not stop the whole run, so it gives an empty map, which also leaves
// sector_data_available false.
std::map<std::string, fmp::CompanyProfile> profiles_of(const std::vector<std::string>& symbols) {
  try {
    return fmp::get_profiles_bulk(symbols);
  } catch (const std::exception&) {
    return {};  // without profiles the sector_map rows decide
  }
}

// An empty sector and "Unknown" mean the same to the checks: neither overrides a mapped sector nor
// counts towards concentration.
bool known_sector(const std::string& sector) { return !sector.empty() && sector != kUnknown; }

// The tests run upwards, so each needs only its upper bound: 14 falls in "7-14", 15 in "15-21", 46
// in ">45", and a negative count in "<7". The result is one of the pointers in DTE_BUCKETS itself,
// which get_dte_risk() relies on.
const char* bucket_of(int dte) {
  if (dte < 7) return DTE_BUCKETS[0];
  if (dte <= 14) return DTE_BUCKETS[1];
  if (dte <= 21) return DTE_BUCKETS[2];
  if (dte <= 45) return DTE_BUCKETS[3];
  return DTE_BUCKETS[4];
}

// A missing value becomes JSON null, so the key stays in the object.
template <typename T>
ordered_json opt_json(const std::optional<T>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}

}  // namespace

GreeksCheck get_portfolio_greeks(const std::optional<std::string>& account_number) {
  GreeksCheck g;
  auto conn = db::get_connection();
  std::string q =
      "SELECT snapshot_at, total_delta, total_theta, total_gamma, total_vega, "
      "open_position_count FROM portfolio_greeks_history";
  sql::Params params;
  // Without an account the newest row of whichever account is read; totals are not added up across
  // accounts.
  if (account_number) {
    q += " WHERE account_number = ?";
    params.emplace_back(*account_number);
  }
  // The id decides between snapshots that carry the same time.
  auto row = conn.query_one(q + " ORDER BY snapshot_at DESC, id DESC LIMIT 1", params);
  if (!row) {
    g.reason = "No Greeks snapshot yet";
    return g;
  }
  g.snapshot_at = (*row)["snapshot_at"].opt_text();
  g.total_delta = (*row)["total_delta"].opt_double();
  g.total_theta = (*row)["total_theta"].opt_double();
  g.total_gamma = (*row)["total_gamma"].opt_double();
  g.total_vega = (*row)["total_vega"].opt_double();
  if (auto n = (*row)["open_position_count"].opt_int()) g.position_count = static_cast<int>(*n);
  // This tests whether values are present, not their size: a stored total of 0 counts as
  // available, and only four NULLs do not. The position count has no say.
  g.available = g.total_delta || g.total_theta || g.total_gamma || g.total_vega;
  if (!g.available) g.reason = "Greeks require DXLink streaming (not yet enabled)";
  return g;
}

CapitalUse get_capital_utilization(const std::string& account_number) {
  CapitalUse c;
  auto conn = db::get_connection();
  // The highest id is taken as the latest snapshot. Without one the figures keep their zeros,
  // which also makes the utilization 0 below.
  if (auto snap = conn.query_one(
          "SELECT net_liquidating_value, buying_power, cash_balance FROM account_snapshots "
          "WHERE account_number = ? ORDER BY id DESC LIMIT 1",
          {account_number})) {
    c.nlv = (*snap)["net_liquidating_value"].double_or(0);
    c.buying_power = (*snap)["buying_power"].double_or(0);
    c.cash_balance = (*snap)["cash_balance"].double_or(0);
  }
  double notional = 0;
  for (const auto& p : conn.query(
           "SELECT underlying_symbol, strike, quantity, open_price FROM positions "
           "WHERE account_number = ? AND status = 'open' AND instrument_type = 'Equity Option' "
           "AND option_type = 'P' AND direction = 'Short' ORDER BY id",
           {account_number})) {
    CspDetail d;
    d.underlying = p["underlying_symbol"].text_or("");
    d.strike = p["strike"].double_or(0);
    d.qty = p["quantity"].double_or(0);
    // The premium received lowers the commitment: 2 contracts at strike 50 opened at 1.25 give 50
    // x 2 x 100 - 1.25 x 2 x 100 = 9,750. A missing open price counts as 0, so the full strike
    // value is committed.
    d.notional = d.strike * d.qty * 100 - p["open_price"].double_or(0) * d.qty * 100;
    notional += d.notional;
    c.csp_details.push_back(std::move(d));
  }
  c.csp_notional = pyfmt::round2(notional);
  // Uses the unrounded sum, so rounding is applied once: 9,750 against a net value of 40,000 is
  // 24.375, stored as 24.4. The test avoids dividing by zero and a percentage of a negative net
  // value.
  c.util_pct = c.nlv > 0 ? pyfmt::round_half_even(notional / c.nlv * 100, 1) : 0.0;
  return c;
}

SectorExposure get_sector_exposure(const std::string& account_number) {
  SectorExposure out;
  struct Row {
    std::string underlying, instrument_type, direction, mapped_sector;
    double quantity = 0;
  };
  std::vector<Row> rows;
  std::vector<std::string> symbols;
  {
    // This block ends the connection's life before the profiles are requested, so it is not held
    // open during that wait.
    auto conn = db::get_connection();
    std::set<std::string> seen;
    // The left join keeps positions whose underlying has no sector_map row; an inner join would
    // drop them from the exposure.
    for (const auto& p : conn.query(
             "SELECT p.underlying_symbol, p.instrument_type, p.direction, p.quantity, "
             "COALESCE(s.sector, 'Unknown') AS sector FROM positions p "
             "LEFT JOIN sector_map s ON s.symbol = p.underlying_symbol "
             "WHERE p.account_number = ? AND p.status = 'open' ORDER BY p.id",
             {account_number})) {
      // Filled by position, so the order must match the fields of Row; swapping two of the strings
      // would still build.
      Row r{p["underlying_symbol"].text_or(""), p["instrument_type"].text_or(""),
            p["direction"].text_or(""), p["sector"].text_or(kUnknown),
            p["quantity"].double_or(0)};
      // Each underlying is requested once, however many positions it has, and an empty symbol not
      // at all.
      if (!r.underlying.empty() && seen.insert(r.underlying).second) {
        symbols.push_back(r.underlying);
      }
      rows.push_back(std::move(r));
    }
  }
  auto profiles = profiles_of(symbols);
  std::map<std::string, std::size_t> index;
  for (const auto& r : rows) {
    // The size before the append is the index the new entry will get. Rows for XYZ, ABC, XYZ map
    // to 0, 1 and 0 again, so the third adds to the first entry. Indexes stay valid when the
    // vector grows, where pointers would not.
    auto [it, added] = index.emplace(r.underlying, out.underlyings.size());
    if (added) {
      UnderlyingExposure u;
      u.underlying = r.underlying;
      auto profile = profiles.find(r.underlying);
      std::string sector = profile != profiles.end() ? profile->second.sector : "";
      u.sector = known_sector(sector) ? sector : r.mapped_sector;
      // The query replaces only a NULL sector, so an empty text stored in sector_map is caught
      // here.
      if (u.sector.empty()) u.sector = kUnknown;
      if (profile != profiles.end()) u.company_name = profile->second.company_name;
      out.underlyings.push_back(std::move(u));
    }
    UnderlyingExposure& u = out.underlyings[it->second];
    ++u.positions;
    // Counts position rows, not contracts, whereas long_shares adds up quantities: 100 shares with
    // one short call row give 2 positions, 1 short option and 100 shares.
    if (r.instrument_type == "Equity Option" && r.direction == "Short") ++u.short_options;
    if (r.instrument_type == "Equity" && r.direction == "Long") u.long_shares += r.quantity;
  }
  std::map<std::string, int> counts;
  for (const auto& u : out.underlyings) {
    // The first underlying of a sector reserves its place with a 0. This keeps the order of first
    // appearance, which the sorted map would lose; the loop below fills in the final counts.
    if (counts[u.sector]++ == 0) out.by_sector.emplace_back(u.sector, 0);
    if (known_sector(u.sector)) out.sector_map_populated = true;
  }
  for (auto& [sector, n] : out.by_sector) n = counts[sector];
  double total = static_cast<double>(out.underlyings.size());
  for (const auto& [sector, n] : out.by_sector) {
    // The share is by number of underlyings, not by money, and must exceed 30%: of 10 underlyings,
    // 3 in a sector pass and 4 are flagged. With three or fewer underlyings the limit is below 1,
    // so each known sector is flagged.
    if (known_sector(sector) && n > 0.3 * total) out.overweight_sectors.push_back(sector);
  }
  for (std::size_t i = 0; i < kExpectedSectors; ++i) {
    // Compared as exact text, so a held sector spelled differently from the display order is
    // listed as missing.
    std::string sector(fmp::SECTOR_ORDER[i]);
    if (!counts.count(sector)) out.missing_sectors.push_back(sector);
  }
  // Looks at the profiles alone: sectors known only from sector_map leave this false while
  // sector_map_populated is true.
  out.sector_data_available =
      !profiles.empty() && std::any_of(profiles.begin(), profiles.end(), [](const auto& p) {
        return known_sector(p.second.sector);
      });
  return out;
}

std::vector<EarningsFlag> check_earnings_flags(const std::string& account_number) {
  std::vector<EarningsFlag> out;
  std::string today = clock::today_local_iso();
  // If the date cannot be shifted, the window shrinks to today.
  std::string last = ledger::shift_iso_date(today, kEarningsWindowDays).value_or(today);
  auto today_day = ledger::parse_iso_day(today);
  auto conn = db::get_connection();
  // The dates are compared as text. Cutting them to ten characters keeps an entry with a time on
  // the last day, which would otherwise sort after the bare date. The IN list returns an earnings
  // row once even when several positions share the underlying.
  for (const auto& e : conn.query(
           "SELECT symbol, earnings_date, time_of_day, confirmed FROM earnings_calendar "
           "WHERE substr(earnings_date, 1, 10) BETWEEN ? AND ? AND symbol IN "
           "(SELECT underlying_symbol FROM positions WHERE account_number = ? "
           "AND status = 'open') ORDER BY earnings_date, symbol",
           {today, last, account_number})) {
    EarningsFlag f;
    f.symbol = e["symbol"].text_or("");
    f.earnings_date = e["earnings_date"].text_or("");
    f.time_of_day = e["time_of_day"].text_or(kUnknown);
    f.confirmed = e["confirmed"].int_or(0) != 0;
    auto day = ledger::parse_iso_day(f.earnings_date);
    // Stays 0 when either date cannot be parsed; the entry is still listed.
    if (day && today_day) f.days_away = static_cast<int>((*day - *today_day).count());
    out.push_back(std::move(f));
  }
  return out;
}

DteRisk get_dte_risk(const std::string& account_number) {
  DteRisk risk;
  // All buckets are created up front, so empty ones appear too and the order is fixed.
  for (const char* name : DTE_BUCKETS) risk.buckets.emplace_back(name, std::vector<ExpiringOption>{});
  auto conn = db::get_connection();
  for (const auto& p : conn.query(
           "SELECT symbol, underlying_symbol, option_type, expiration_date FROM positions "
           "WHERE account_number = ? AND status = 'open' AND instrument_type = 'Equity Option' "
           "AND direction = 'Short' ORDER BY expiration_date, id",
           {account_number})) {
    std::string expiration = p["expiration_date"].text_or("");
    auto dte = ledger::compute_dte(expiration);
    if (!dte) continue;
    ExpiringOption o{p["symbol"].text_or(""), p["underlying_symbol"].text_or(""),
                     p["option_type"].opt_text(), *dte, expiration};
    const char* bucket = bucket_of(*dte);
    // The bucket gets a copy, because the option may still be moved into `expiring` afterwards.
    for (auto& [name, list] : risk.buckets) {
      if (name == bucket) list.push_back(o);
    }
    // Compares pointers, not text, which works because bucket_of() returns the array's own
    // elements.
    if (bucket == DTE_BUCKETS[0]) risk.expiring.push_back(std::move(o));
  }
  return risk;
}

ordered_json to_json(const MirelSummary& s) {
  // Starting as an object makes an empty book {} rather than null; the lists below start as arrays
  // for the same reason. Each sector occurs once in the distribution, so no key is written twice.
  ordered_json distribution = ordered_json::object();
  for (const auto& [sector, n] : s.sector_distribution) distribution[sector] = n;
  ordered_json expiring = ordered_json::array();
  for (const auto& o : s.expiring_list) {
    expiring.push_back({{"symbol", o.symbol},
                        {"underlying", o.underlying},
                        {"option_type", opt_json(o.option_type)},
                        {"dte", o.dte},
                        {"expiration", o.expiration}});
  }
  ordered_json earnings = ordered_json::array();
  for (const auto& e : s.earnings_list) {
    earnings.push_back({{"symbol", e.symbol},
                        {"earnings_date", e.earnings_date},
                        {"time_of_day", e.time_of_day},
                        {"confirmed", e.confirmed},
                        {"days_away", e.days_away}});
  }
  // Pairs that each begin with a string make this list an object, and ordered_json keeps the keys
  // in the order written here.
  return {{"nlv", s.nlv},
          {"buying_power", s.buying_power},
          {"csp_notional", s.csp_notional},
          {"util_pct", s.util_pct},
          {"greeks_available", s.greeks_available},
          {"earnings_flags", s.earnings_flags},
          {"expiring_soon", s.expiring_soon},
          {"underlyings", s.underlyings},
          {"sector_distribution", distribution},
          {"overweight_sectors", s.overweight_sectors},
          {"missing_sectors", s.missing_sectors},
          {"sector_data_available", s.sector_data_available},
          {"expiring_list", expiring},
          {"earnings_list", earnings}};
}

MirelSummary run_mirel(const std::string& account_number) {
  // Logged before the checks, so a run stopped by a database error leaves a start without a
  // completion event.
  db::log_agent_event(kAgent, "analysis",
                      fmt::format("Mirel started {} account {}", kDash, account_number));
  GreeksCheck greeks = get_portfolio_greeks(account_number);
  CapitalUse capital = get_capital_utilization(account_number);
  SectorExposure sectors = get_sector_exposure(account_number);
  std::vector<EarningsFlag> earnings = check_earnings_flags(account_number);
  DteRisk dte = get_dte_risk(account_number);

  // Only part of the results is carried over: the Greek totals, cash balance, single puts, details
  // per underlying and the other expiry buckets are dropped.
  MirelSummary s;
  s.nlv = capital.nlv;
  s.buying_power = capital.buying_power;
  s.csp_notional = capital.csp_notional;
  s.util_pct = capital.util_pct;
  s.greeks_available = greeks.available;
  s.earnings_flags = static_cast<int>(earnings.size());
  s.expiring_soon = static_cast<int>(dte.expiring.size());
  s.underlyings = static_cast<int>(sectors.underlyings.size());
  s.sector_distribution = sectors.by_sector;
  s.overweight_sectors = sectors.overweight_sectors;
  s.missing_sectors = sectors.missing_sectors;
  s.sector_data_available = sectors.sector_data_available;
  // The two lists are moved, not copied, so their sizes had to be taken above.
  s.expiring_list = std::move(dte.expiring);
  s.earnings_list = std::move(earnings);
  db::log_agent_event(
      kAgent, "analysis",
      fmt::format("Mirel complete | NLV: ${} | BP: ${} | Util: {:.1f}% | Expiring soon: {}",
                  lifecycle::dollars(s.nlv), lifecycle::dollars(s.buying_power), s.util_pct,
                  s.expiring_soon));
  return s;
}

}  // namespace tamsel::mirel
