// Company facts for tickers: profiles (name, sector, industry, market capitalisation) cached
// for 7 days in desk.db's `fmp_cache`, the sector breakdown of a list of symbols, key ratios
// and earnings surprises from Finnhub, and price candles from Yahoo Finance's chart API.
//
// Every call is synchronous and none throws to its caller: a missing key, a refused or
// failing service, an unreadable answer or an unreachable cache degrade to an empty, null or
// "Unknown" answer, with a line on standard output ("[sectors] ...", "[fmp] ..."). The
// Finnhub key travels in the request's query and never appears in a logged text.
//
// Service roots: FINNHUB_BASE_URL (default https://finnhub.io/api/v1) and
// YAHOO_CHART_BASE_URL (default https://query1.finance.yahoo.com), both under the shared
// https-or-loopback rule; a refused root counts as a failing service.
#pragma once

#include "common/sqlite.h"
#include "sidecar/http/url.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::fmp {

// Days a cached profile stays fresh.
inline constexpr int _CACHE_TTL_DAYS = 7;
// Seconds between the profile fetches of one bulk call (the provider's free tier allows
// about 60 calls a minute).
inline constexpr double _RATE_LIMIT_SEC = 1.1;
// Time-out of every Finnhub and Yahoo request.
inline constexpr std::chrono::seconds REQUEST_TIMEOUT{10};

struct CompanyProfile {
  std::string symbol;        // upper-case ticker
  std::string company_name;  // "" when unknown
  std::string sector;        // a name of SECTOR_ORDER, or an unmapped industry text
  std::string industry;      // the provider's industry text as received, "" when unknown
  double mkt_cap = 0;        // dollars
  double beta = 0;           // always 0 from this source
  double price = 0;          // always 0 from this source
};

// Creates desk.db's profile cache `fmp_cache` when missing (symbol, company_name, sector,
// industry, mkt_cap, beta, price, cached_at: UTC ISO 8601 with "+00:00") and commits.
void _ensure_cache_table(sql::Db& conn);

// The profile of a symbol nothing is known about: empty name and industry, sector "Unknown".
CompanyProfile empty_profile(const std::string& symbol);

// The twelve sector names in display order, "Unknown" last.
extern const std::array<std::string_view, 12> SECTOR_ORDER;
// Short display label of a sector; the sector text itself for one outside SECTOR_ORDER.
std::string sector_label(std::string_view sector);
// "#rrggbb" colour of a sector; the colour of "Unknown" for one outside SECTOR_ORDER.
std::string sector_color(std::string_view sector);
// Place of a sector in SECTOR_ORDER; a text outside it takes the place of "Unknown".
std::size_t sector_rank(std::string_view sector);

// The sector of a Finnhub industry text: its entry in the exact industry table, else the
// first keyword group one of whose words the lower-cased text contains, else the text
// itself (then `mapped` is false), "Unknown" for an empty text.
struct SectorMapping {
  std::string sector;
  bool mapped = true;  // false when the industry fell through to itself
};
SectorMapping map_industry(std::string_view industry);

// The profile of one symbol (trimmed, upper-cased). A cache row younger than 7 days is
// served without a request unless `force_refresh`; otherwise the profile is fetched and
// cached. When the fetch fails, a stale row is served as stored, else empty_profile().
CompanyProfile get_profile(const std::string& symbol, bool force_refresh = false);

// Profiles of every non-empty symbol (trimmed, upper-cased), keyed by that symbol. Fresh
// cache rows are used as in get_profile; the stale and missing symbols are fetched one after
// another with a pause of _RATE_LIMIT_SEC before every fetch but the first, and the fetched
// profiles are written to the cache in one transaction at the end. A failed fetch keeps the
// stale row's values, else empty_profile(). Without a Finnhub key no request is made and no
// pause taken. Callers that serve the page run it off the request path (it may take a
// minute for 50 new symbols).
std::map<std::string, CompanyProfile> get_profiles_bulk(const std::vector<std::string>& symbols,
                                                        bool force_refresh = false);

// One sector of a breakdown.
struct SectorSlice {
  std::string sector;
  std::string label;
  std::string color;
  int count = 0;                     // symbols of the input in this sector, repeats counted
  double pct = 0;                    // count / all counted × 100, one decimal
  std::vector<std::string> symbols;  // its distinct symbols, sorted
};

// The sector breakdown of `symbols` (upper-cased; repeats count, so a symbol held in three
// positions counts three; empty texts are left out), ordered by SECTOR_ORDER, then by count,
// highest first. An empty list gives an empty list.
std::vector<SectorSlice> get_sector_summary(const std::vector<std::string>& symbols);
// {sector, label, color, count, pct, symbols} per slice, in order.
nlohmann::ordered_json to_json(const std::vector<SectorSlice>& slices);

// Key ratios; every value that is missing, not a number or exactly 0 is nullopt.
struct BasicFinancials {
  std::optional<double> pe, pb, ps;
  std::optional<double> revenue_growth_yoy, eps_growth_yoy;  // percent, one decimal
  std::optional<double> gross_margin, net_margin, roe, beta;
  std::optional<double> week52_high, week52_low, dividend_yield;
};
// One request; without a key or on any failure every field is nullopt. Not cached.
BasicFinancials get_basic_financials(const std::string& symbol);
// The twelve fields in declaration order, nullopt as null.
nlohmann::ordered_json to_json(const BasicFinancials& financials);

// One reported quarter.
struct EarningsSurprise {
  std::string period;  // the provider's text, "" when missing
  std::optional<double> actual, estimate, surprise, surprise_pct;
};
// Newest first, as the provider orders them; without a key or on failure an empty list.
std::vector<EarningsSurprise> get_earnings_surprises(const std::string& symbol, int limit = 8);
// [{period, actual, estimate, surprise, surprise_pct}, ...].
nlohmann::ordered_json to_json(const std::vector<EarningsSurprise>& surprises);

// One candle, oldest first in a series.
struct PriceBar {
  std::string date;  // "%Y-%m-%d" for D, W, M; "%Y-%m-%d %H:%M:%S" (exchange time) otherwise
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  double volume = 0;
};

// Candles of the last `days` calendar days at a resolution of "1", "5", "15", "30", "60"
// (minutes), "D", "W" or "M"; any other value reads as a day (dated with a time of day). A
// bar with an unreadable value is skipped; no data or any failure gives an empty list.
std::vector<PriceBar> get_candles(const std::string& symbol, const std::string& resolution = "D",
                                  int days = 400);

// ---- The Finnhub connection, shared with the earnings calendar sync ------------------------

// FINNHUB_API_KEY through the credential store (the .env of this program's folder last),
// read on every call; "" when it is set nowhere.
std::string finnhub_key();

// A Finnhub answer outside 200-299. The text names the status and the path only.
class FinnhubHttpError : public std::runtime_error {
 public:
  FinnhubHttpError(int status, const std::string& path);
  int status() const noexcept { return status_; }

 private:
  int status_;
};

// GET <Finnhub root><path> with the query and `token` = key appended, 10 s time-out; the parsed JSON
// answer. Throws FinnhubHttpError, http::TransportError (no answer), http::BaseUrlError (a
// refused FINNHUB_BASE_URL) or std::runtime_error (an answer that is not JSON). No error
// text carries the query, so none carries the key.
nlohmann::json finnhub_get(const std::string& path, const http::QueryList& query,
                           const std::string& key);

// `text` with every occurrence of `secret` replaced by "***" (unchanged when secret is "").
std::string redact(std::string text, const std::string& secret);

// The pause between two requests of one bulk call or sync. Process-wide; by default it
// sleeps. Tests install one that records and returns at once; an empty function restores
// the default.
using Pause = std::function<void(std::chrono::duration<double> seconds)>;
void set_request_pause(Pause pause);
void pause_between_requests(std::chrono::duration<double> seconds);

}  // namespace tamsel::fmp
