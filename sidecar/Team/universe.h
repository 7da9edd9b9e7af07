// The candidate universe of the screens: the members of the S&P 500, the Nasdaq-100 and (the
// 500 largest of) the Russell 2000, read from the index pages' HTML tables (the fund's
// holdings CSV as the Russell fallback), cleaned, cached for a week in the data folder, and
// narrowed by a price range through Tradier quotes.
//
// Base URLs: WIKIPEDIA_BASE_URL, SLICKCHARTS_BASE_URL and ISHARES_BASE_URL replace the public
// hosts (https, or plain http to a loopback host). No function here throws for a source's
// sake: failures are agent events and narrow the result.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamsel::tradier {
class TradierClient;
}

namespace tamsel::universe {

inline constexpr int CACHE_DAYS = 7;
inline constexpr std::size_t RUSSELL_CAP = 500;
inline constexpr const char* CACHE_FILE = "universe_cache.json";
inline constexpr const char* EXCLUDED_SUFFIXES[] = {"/USD", "/WS", "/BTC", "/ETH",
                                                    "-WT",  ".W",  "/U"};
inline constexpr const char* EXCLUDED_EXACT[] = {"VIX", "IWM", "DIA", "SPY", "QQQ"};

inline constexpr const char* WIKIPEDIA_URL = "https://en.wikipedia.org";
inline constexpr const char* SLICKCHARTS_URL = "https://www.slickcharts.com";
inline constexpr const char* ISHARES_URL = "https://www.ishares.com";

// One HTML table: header text -> the texts of its column, top to bottom.
using Table = std::map<std::string, std::vector<std::string>>;

// Every table of the page that has headers (the th cells of its thead, else of its first row)
// and at least one non-empty column, in document order. Each row with td cells gives its
// i-th cell to the i-th header (extra cells ignored). Cell text is the trimmed pieces of its
// text joined by blanks. Broken markup is read as far as it goes.
std::vector<Table> read_html_tables(std::string_view html);

// The Ticker column of the fund's holdings CSV: the header row is the first of the first 30
// lines that begins with "ticker," in any case (else the first line); values trimmed and
// non-empty, in file order, at most `cap`.
std::vector<std::string> read_holdings_tickers(std::string_view csv, std::size_t cap = RUSSELL_CAP);

// True for a symbol that may travel in URL paths: an upper-case letter, then up to nine
// upper-case letters, digits or "-".
bool is_listed_symbol(std::string_view symbol);

// Trims and upper-cases each value and keeps the first occurrence of each, dropping empty
// values, EXCLUDED_EXACT, EXCLUDED_SUFFIXES, values holding ".", "+", "*", "^", "~" or a blank,
// and anything else that is not a listed symbol ("BF/B").
std::vector<std::string> _clean(const std::vector<std::string>& values);

// The cleaned S&P 500, Nasdaq-100 and Russell 2000 members, in that order. Unless forced, a
// cache younger than CACHE_DAYS with symbols is returned without any request. A build that
// yields nothing falls back to the cache however old (or gives an empty list); a good build
// rewrites the cache atomically (a failed write is logged and the list still returned).
std::vector<std::string> get_index_universe(bool force_refresh = false);

// Quotes every symbol (chunks of 50) and passes those priced within [price_min, price_max],
// in quote order, with the price map (last, else close; unpriced quotes are left out of
// both). A failure prints two lines, logs an error event and lets every symbol through with
// an empty price map.
std::pair<std::vector<std::string>, std::map<std::string, double>> price_filter(
    const std::vector<std::string>& symbols, double price_min, double price_max,
    tradier::TradierClient& client);

// get_index_universe, then price_filter, with a scan event before and after the filter.
std::pair<std::vector<std::string>, std::map<std::string, double>> build_candidate_universe(
    double price_min, double price_max, tradier::TradierClient& client,
    bool force_refresh = false);

// The same, with the number of index members the price filter started from: 0 when the member
// pages could not be fetched and no cache was left, which callers tell apart from a price
// range that no member falls in.
struct CandidateUniverse {
  std::vector<std::string> symbols;
  std::map<std::string, double> prices;
  std::size_t members = 0;
};
CandidateUniverse build_candidates(double price_min, double price_max,
                                   tradier::TradierClient& client, bool force_refresh = false);

}  // namespace tamsel::universe
