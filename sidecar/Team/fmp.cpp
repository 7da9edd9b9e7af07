/*
 * Supplies company profiles, ratios and earnings from Finnhub, price bars from Yahoo, and a sector
 * breakdown built on the profiles. A profile comes from a fresh row of the fmp_cache table, else
 * from Finnhub, else from the outdated row, else as an empty profile. Finnhub requests go through
 * finnhub_get, which throws on failure; its callers here catch, log with the key redacted and
 * return an empty result. The replaceable request pause, guarded by a mutex, is the changeable
 * state held in memory between calls.
 */
#include "sidecar/Team/fmp.h"

#include "common/clock.h"
#include "common/json_instances.h"
#include "common/pyfmt.h"
#include "common/sqlite.h"
#include "common/text.h"
#include "sidecar/Team/db.h"
#include "sidecar/Team/keychain.h"
#include "sidecar/Team/program_env.h"
#include "sidecar/http/client.h"
#include "sidecar/http/client_url.h"
#include "sidecar/http/outbound_symbol.h"

// GCC 12 at -O2 warns of an uninitialised local inside date's own parser, which sets it
// before use; the warning is the compiler's, not the library's.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <date/date.h>
#include <date/tz.h>
#pragma GCC diagnostic pop
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <unordered_map>

namespace tamsel::fmp {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view kFinnhubRoot = "https://finnhub.io/api/v1";
constexpr std::string_view kYahooRoot = "https://query1.finance.yahoo.com";

struct SectorStyle {
  std::string_view label;
  std::string_view color;
};

// Row i belongs to SECTOR_ORDER[i]: sector_label and sector_color use a position found there as
// the index here, so both arrays must be reordered or extended together. "Financials" at index 1,
// for example, is the label of "Financial Services".
constexpr std::array<SectorStyle, 12> kSectorStyles = {{
    {"Technology", "#6366f1"},
    {"Financials", "#22d3ee"},
    {"Healthcare", "#34d399"},
    {"Cons. Cyclical", "#f59e0b"},
    {"Comm. Services", "#a78bfa"},
    {"Industrials", "#60a5fa"},
    {"Cons. Defensive", "#86efac"},
    {"Energy", "#fb923c"},
    {"Utilities", "#facc15"},
    {"Real Estate", "#f472b6"},
    {"Materials", "#94a3b8"},
    {"Unknown", "#374151"},
}};

// Exact industry texts as Finnhub sends them in `finnhubIndustry`.
const std::unordered_map<std::string_view, std::string_view>& industry_table() {
  // Built once, on first use. The string_view keys and values point at string literals, which live
  // as long as the program; text from a temporary string would dangle here.
  static const std::unordered_map<std::string_view, std::string_view> table = [] {
    std::unordered_map<std::string_view, std::string_view> out;
    // The sector must be spelled as in SECTOR_ORDER ("Basic Materials", not the label
    // "Materials"), otherwise sector_rank would treat it as unlisted. emplace keeps the first
    // entry, so an industry listed twice stays with its earlier sector.
    auto add = [&](std::string_view sector, std::initializer_list<std::string_view> industries) {
      for (auto industry : industries) out.emplace(industry, sector);
    };
    add("Technology", {"Technology", "Software", "Semiconductors",
                       "Semiconductors & Semiconductor Equipment",
                       "Technology Hardware & Equipment", "IT Services",
                       "Electronic Equipment & Instruments", "Internet & Direct Marketing Retail"});
    add("Financial Services",
        {"Financials", "Banking", "Banks", "Insurance", "Capital Markets", "Diversified Financials",
         "Consumer Finance", "Thrifts & Mortgage Finance", "Financial Services"});
    add("Healthcare", {"Health Care", "Pharmaceuticals", "Biotechnology", "Medical Devices",
                       "Health Care Equipment & Services", "Life Sciences Tools & Services",
                       "Health Care Providers & Services", "Health Care Technology"});
    add("Consumer Cyclical",
        {"Consumer Discretionary", "Retail", "Automobiles", "Automobiles & Components",
         "Consumer Durables & Apparel", "Consumer Services", "Hotels Restaurants & Leisure",
         "Textiles Apparel & Luxury Goods", "Household Durables"});
    add("Communication Services",
        {"Communication Services", "Media & Entertainment", "Media", "Entertainment",
         "Telecommunication Services", "Wireless Telecommunication Services",
         "Interactive Media & Services", "Diversified Telecommunication Services"});
    add("Industrials",
        {"Industrials", "Capital Goods", "Commercial & Professional Services", "Transportation",
         "Aerospace & Defense", "Industrial Conglomerates", "Machinery",
         "Construction & Engineering", "Electrical Equipment", "Trading Companies & Distributors",
         "Air Freight & Logistics", "Airlines", "Road & Rail"});
    add("Consumer Defensive",
        {"Consumer Staples", "Food & Staples Retailing", "Food Beverage & Tobacco",
         "Household & Personal Products", "Beverages", "Food Products", "Tobacco"});
    add("Energy", {"Energy", "Oil Gas & Consumable Fuels", "Oil, Gas & Consumable Fuels",
                   "Energy Equipment & Services"});
    add("Utilities", {"Utilities", "Electric Utilities", "Gas Utilities", "Multi-Utilities",
                      "Water Utilities", "Independent Power & Renewable Electricity Producers"});
    add("Real Estate", {"Real Estate", "Equity Real Estate Investment Trusts (REITs)",
                        "Real Estate Management & Development",
                        "Real Estate Investment Trusts (REITs)"});
    add("Basic Materials", {"Materials", "Chemicals", "Construction Materials", "Metals & Mining",
                            "Paper & Forest Products", "Containers & Packaging"});
    return out;
  }();
  return table;
}

struct KeywordGroup {
  std::string_view sector;
  std::vector<std::string_view> words;
};

// Tried in this order on the lower-cased industry; the first group with a match wins.
const std::vector<KeywordGroup>& keyword_groups() {
  // The words are matched as substrings of lower-cased text, so they must be lower-case
  // themselves. The order decides mixed texts: "insurance software" contains both "insur" and
  // "software" and lands in Financial Services because that group comes first.
  static const std::vector<KeywordGroup> groups = {
      {"Financial Services", {"bank", "financ", "insur", "capital market", "brokerage"}},
      {"Technology", {"tech", "software", "semiconductor", "internet"}},
      {"Healthcare", {"health", "pharma", "biotech", "medical", "life science"}},
      {"Consumer Cyclical", {"retail", "auto", "leisure", "apparel", "household durable"}},
      {"Consumer Defensive", {"food", "beverage", "staple", "tobacco", "personal product"}},
      {"Communication Services", {"media", "telecom", "entertainment", "wireless", "streaming"}},
      {"Industrials", {"aerospace", "defense", "industrial", "machinery", "transport", "logistics"}},
      {"Energy", {"oil", "gas", "energy equipment"}},
      {"Basic Materials", {"chemical", "mining", "metal", "material", "forest", "packaging"}},
      {"Real Estate", {"real estate", "reit"}},
      {"Utilities", {"utility", "utilities", "electric", "water util"}},
  };
  return groups;
}

// The line and its newline go out in one call, and the flush makes it visible at once even when
// stdout is a pipe or a file.
void log_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// The one normal form for cache keys, Finnhub requests and result keys: " abc " and "ABC" must
// meet in the same row.
std::string upper_trimmed(const std::string& symbol) { return text::upper(text::trim(symbol)); }

// ---- request pause ---------------------------------------------------------------------------

std::mutex g_pause_mutex;
// Empty means a real sleep; read and replaced under g_pause_mutex.
Pause g_pause;

// ---- time of a cache row ----------------------------------------------------------------------

std::string utc_now_iso() {
  // Rounded down to microseconds, so %S prints six decimals. The offset can be a fixed text
  // because the system clock's time points are UTC, and parse_time_with_offset needs an offset to
  // accept the value again.
  auto now = date::floor<std::chrono::microseconds>(clock::now());
  return date::format("%Y-%m-%dT%H:%M:%S+00:00", now);
}

// An ISO 8601 time with an offset ("+00:00", "-05:00" or "Z"; "T" or a blank between date and
// time); nullopt for a time without an offset or any other text.
std::optional<clock::TimePoint> parse_time_with_offset(std::string text) {
  text = text::strip(text);
  // Index 10 is the place just after a ten-character YYYY-MM-DD date; the parse pattern below
  // expects a "T" there.
  if (text.size() > 10 && text[10] == ' ') text[10] = 'T';
  // %Ez reads an offset such as "+00:00" but not the letter Z, so Z is rewritten to the equal
  // numeric form.
  if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) {
    text.pop_back();
    text += "+00:00";
  }
  std::istringstream in(text);
  // Microsecond precision lets %S read the fraction that utc_now_iso writes.
  date::sys_time<std::chrono::microseconds> at;
  in >> date::parse("%Y-%m-%dT%H:%M:%S%Ez", at);
  // Tested before the peek below, because peeking at a stream that has already reached its end can
  // set the fail bit itself.
  if (in.fail()) return std::nullopt;
  // peek sets the end flag when no character is left, so text trailing after the offset makes the
  // whole value invalid.
  in.peek();
  if (!in.eof()) return std::nullopt;
  return std::chrono::time_point_cast<clock::TimePoint::duration>(at);
}

// A missing or unreadable time counts as stale: such a row is fetched again instead of being kept
// with an unknown age.
bool is_stale(const std::string& cached_at) {
  auto at = parse_time_with_offset(cached_at);
  if (!at) return true;
  // A row exactly _CACHE_TTL_DAYS old is still fresh. A day is taken as 86400 seconds, multiplied
  // in 64 bits.
  return clock::now() - *at > std::chrono::seconds(std::int64_t{_CACHE_TTL_DAYS} * 86400);
}

// ---- the cache ---------------------------------------------------------------------------------

struct CachedRow {
  CompanyProfile profile;
  // Stale rows are handed out too, marked as such, because callers fall back on them when a fetch
  // fails.
  bool stale = true;
};

CompanyProfile profile_from_row(const sql::Row& row) {
  CompanyProfile p;
  p.symbol = row["symbol"].text_or("");
  p.company_name = row["company_name"].text_or("");
  p.sector = row["sector"].text_or("Unknown");
  p.industry = row["industry"].text_or("");
  // NULL or text in a numeric column reads as 0.0 instead of raising an error.
  auto number = [&](const char* column) {
    const auto& v = row[column];
    return v.is_number() ? v.as_double() : 0.0;
  };
  p.mkt_cap = number("mkt_cap");
  p.beta = number("beta");
  p.price = number("price");
  return p;
}

// Cached rows of the symbols (upper-case), keyed by symbol; empty when the cache cannot be
// read (the callers then fetch).
std::map<std::string, CachedRow> read_cache(const std::vector<std::string>& symbols) {
  std::map<std::string, CachedRow> out;
  if (symbols.empty()) return out;
  try {
    auto conn = db::get_connection();
    // Creates the table on first use, so a new database gives no rows rather than an SQL error.
    _ensure_cache_table(conn);
    constexpr std::size_t kChunk = 500;  // well under SQLite's bound-parameter limit
    for (std::size_t start = 0; start < symbols.size(); start += kChunk) {
      // 1200 symbols are read in three queries, of 500, 500 and 200.
      std::size_t end = std::min(symbols.size(), start + kChunk);
      std::string marks;
      sql::Params params;
      for (std::size_t i = start; i < end; ++i) {
        // Three symbols give "?, ?, ?". The symbols themselves are bound as parameters and do not
        // become part of the SQL text.
        marks += marks.empty() ? "?" : ", ?";
        params.emplace_back(symbols[i]);
      }
      for (const auto& row : conn.query(
               "SELECT symbol, company_name, sector, industry, mkt_cap, beta, price, cached_at "
               "FROM fmp_cache WHERE symbol IN (" + marks + ")",
               params)) {
        CachedRow cached{profile_from_row(row), is_stale(row["cached_at"].text_or(""))};
        // The key is taken from the profile before the move assignment empties it: std::move alone
        // changes nothing, and the assignment runs after the map entry exists.
        out[cached.profile.symbol] = std::move(cached);
      }
    }
  } catch (const std::exception& e) {
    // Rows read before the failure stay in the result; the other symbols look uncached and are
    // fetched.
    log_line(fmt::format("[sectors] Profile cache unavailable: {}", e.what()));
  }
  return out;
}

// A failure here is logged and goes no further, so the caller still returns the profiles it has
// just fetched.
void write_cache(const std::vector<CompanyProfile>& profiles) {
  if (profiles.empty()) return;
  try {
    auto conn = db::get_connection();
    _ensure_cache_table(conn);
    // One time for the whole batch, taken when writing starts rather than at each fetch.
    const std::string cached_at = utc_now_iso();
    for (const auto& p : profiles) {
      // An existing row is overwritten in every column but its key, including cached_at, which
      // makes a stale row fresh again.
      conn.execute(
          "INSERT INTO fmp_cache (symbol, company_name, sector, industry, mkt_cap, beta, price, "
          "cached_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(symbol) DO UPDATE SET "
          "company_name = excluded.company_name, sector = excluded.sector, "
          "industry = excluded.industry, mkt_cap = excluded.mkt_cap, beta = excluded.beta, "
          "price = excluded.price, cached_at = excluded.cached_at",
          {p.symbol, p.company_name, p.sector, p.industry, p.mkt_cap, p.beta, p.price, cached_at});
    }
    // Committed once after the loop, not per row.
    conn.commit();
  } catch (const std::exception& e) {
    log_line(fmt::format("[sectors] Profile cache not written: {}", e.what()));
  }
}

// ---- Finnhub -----------------------------------------------------------------------------------

// A member as a number: JSON numbers only.
std::optional<double> number_member(const json& object, const char* key) {
  // Unlike numeric_member below, this refuses a number sent as text. A missing key, null or a
  // non-object also gives nullopt, so callers need no checks of their own.
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// A member as a number: JSON numbers, and texts that read whole as one.
std::optional<double> numeric_member(const json& object, const char* key) {
  if (auto n = number_member(object, key)) return n;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const std::string textual = text::strip(it->get<std::string>());
  if (textual.empty()) return std::nullopt;
  try {
    std::size_t used = 0;
    double value = std::stod(textual, &used);
    // stod stops at the first character it cannot use: "1.5x" gives 1.5 with 3 of 4 characters
    // used, and is refused here. It also accepts "nan" and "inf", which JSON cannot carry as
    // numbers, hence the finite test.
    if (used != textual.size() || !std::isfinite(value)) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    // stod throws when the text starts with no number or the number is out of range.
    return std::nullopt;
  }
}

// A missing key, null and a value that is not text all become the empty string, so callers have
// one case to test.
std::string text_member(const json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// The profile of one symbol from Finnhub, or nullopt after logging why not.
std::optional<CompanyProfile> _fetch_profile(const std::string& symbol, const std::string& key) {
  // Serves get_profile; get_profiles_bulk tests the key itself, so that it logs one line instead
  // of one per symbol.
  if (key.empty()) {
    log_line("[sectors] FINNHUB_API_KEY not set — cannot fetch profile");
    return std::nullopt;
  }
  try {
    // Transport errors, bad statuses and answers that are not JSON arrive as exceptions and are
    // logged below. An answer without a company name gives nullopt with no log line.
    json body = finnhub_get("/stock/profile2", {{"symbol", symbol}}, key);
    // An unknown symbol is answered with an empty object.
    if (!body.is_object() || text_member(body, "name").empty()) return std::nullopt;
    CompanyProfile p;
    p.symbol = symbol;
    p.company_name = text_member(body, "name");
    p.industry = text_member(body, "finnhubIndustry");
    SectorMapping mapping = map_industry(p.industry);
    // For an unmapped industry this is Finnhub's own text, which then appears in the summary as a
    // sector of its own.
    p.sector = mapping.sector;
    if (!mapping.mapped && !p.industry.empty()) {
      log_line(fmt::format("[sectors] Unmapped Finnhub industry for {}: '{}'", symbol, p.industry));
    }
    // Finnhub sends the market capitalisation in millions: 1500 is stored as 1,500,000,000. A
    // missing value becomes 0.
    p.mkt_cap = number_member(body, "marketCapitalization").value_or(0.0) * 1'000'000.0;
    return p;
  } catch (const std::exception& e) {
    // The key travels in the query string, so the error text is scrubbed before it reaches the
    // log.
    log_line(redact(fmt::format("[sectors] Error fetching {}: {}", symbol, e.what()), key));
    return std::nullopt;
  }
}

// ---- Yahoo -------------------------------------------------------------------------------------

struct Interval {
  std::string_view yahoo;  // the chart API's interval
  bool dated_only;         // bars dated without a time of day
};

// Daily and longer bars carry a date alone, intraday bars also a time. An unlisted resolution asks
// for daily bars but keeps the time of day in their text.
Interval interval_for(const std::string& resolution) {
  static const std::map<std::string, Interval, std::less<>> table = {
      {"1", {"1m", false}},   {"5", {"5m", false}},  {"15", {"15m", false}},
      {"30", {"30m", false}}, {"60", {"60m", false}}, {"D", {"1d", true}},
      {"W", {"1wk", true}},   {"M", {"1mo", true}},
  };
  auto it = table.find(resolution);
  if (it != table.end()) return it->second;
  return {"1d", false};
}

// Turns epoch seconds into the exchange's wall-clock text: by the exchange's zone when the
// answer names one this machine knows, else by its fixed offset.
class BarClock {
 public:
  explicit BarClock(const json& meta) {
    const std::string zone_name = text_member(meta, "exchangeTimezoneName");
    if (!zone_name.empty()) {
      try {
        // Throws for a name the machine's time zone database lacks; the null pointer then selects
        // the fixed offset. The zone belongs to that database and is not freed here.
        zone_ = date::locate_zone(zone_name);
      } catch (const std::exception&) {
        zone_ = nullptr;
      }
    }
    offset_ = std::chrono::seconds(
        static_cast<std::int64_t>(number_member(meta, "gmtoffset").value_or(0.0)));
  }

  std::string format(std::int64_t epoch_seconds, bool dated_only) const {
    const date::sys_seconds at{std::chrono::seconds(epoch_seconds)};
    const char* pattern = dated_only ? "%Y-%m-%d" : "%Y-%m-%d %H:%M:%S";
    // The zone applies the offset in force at that very moment, so bars on both sides of a
    // daylight saving change each get the right local time.
    if (zone_) return date::format(pattern, date::make_zoned(zone_, at).get_local_time());
    // One offset for the whole series: 50400 seconds after the epoch is 14:00 UTC, and with a
    // gmtoffset of -18000 it prints as 09:00:00.
    return date::format(pattern, at + offset_);
  }

 private:
  const date::time_zone* zone_ = nullptr;
  std::chrono::seconds offset_{0};
};

// A null entry and a column shorter than the timestamps both read as nullopt, so the caller can
// drop that bar.
std::optional<double> array_number(const json& values, std::size_t i) {
  if (!values.is_array() || i >= values.size() || !values[i].is_number()) return std::nullopt;
  return values[i].get<double>();
}

std::vector<PriceBar> bars_of_chart(const json& body, bool dated_only) {
  // Each level is tested before it is indexed, because operator[] on a const JSON object has
  // undefined behaviour for a missing key. An answer of another shape gives no bars rather than an
  // error.
  const json& chart = body.is_object() && body.contains("chart") ? body["chart"] : json();
  if (!chart.is_object() || !chart.contains("result") || !chart["result"].is_array() ||
      chart["result"].empty()) {
    return {};
  }
  const json& result = chart["result"][0];
  if (!result.is_object() || !result.contains("timestamp") || !result["timestamp"].is_array()) {
    return {};
  }
  const json& stamps = result["timestamp"];
  // A named object, so the conditional below can yield a reference to either side without copying
  // the quote and without pointing at a temporary.
  const json empty = json::object();
  const json& quote = result.contains("indicators") && result["indicators"].is_object() &&
                              result["indicators"].contains("quote") &&
                              result["indicators"]["quote"].is_array() &&
                              !result["indicators"]["quote"].empty()
                          ? result["indicators"]["quote"][0]
                          : empty;
  if (!quote.is_object()) return {};
  BarClock bar_clock(result.contains("meta") ? result["meta"] : empty);
  // A missing column becomes JSON null, for which array_number gives nullopt at each index; no bar
  // is then complete and the result is empty.
  auto series = [&](const char* key) { return quote.contains(key) ? quote[key] : json(); };
  const json open = series("open"), high = series("high"), low = series("low"),
             close = series("close"), volume = series("volume");
  std::vector<PriceBar> bars;
  // The columns run parallel to the timestamps, so index i must mean the same bar in all of them.
  for (std::size_t i = 0; i < stamps.size(); ++i) {
    if (!stamps[i].is_number_integer()) continue;
    auto o = array_number(open, i), h = array_number(high, i), l = array_number(low, i),
         c = array_number(close, i), v = array_number(volume, i);
    // One missing value drops the whole bar: five timestamps with a null close at index 2 give
    // four bars. The result can therefore have gaps in time.
    if (!o || !h || !l || !c || !v) continue;
    bars.push_back({bar_clock.format(stamps[i].get<std::int64_t>(), dated_only), *o, *h, *l, *c,
                    *v});
  }
  return bars;
}

}  // namespace

// ---- sectors -------------------------------------------------------------------------------------

const std::array<std::string_view, 12> SECTOR_ORDER = {
    "Technology",        "Financial Services",     "Healthcare",  "Consumer Cyclical",
    "Communication Services", "Industrials",       "Consumer Defensive", "Energy",
    "Utilities",         "Real Estate",            "Basic Materials", "Unknown",
};

// A sector outside SECTOR_ORDER gets the last index, 11, and so sorts and is coloured like
// "Unknown".
std::size_t sector_rank(std::string_view sector) {
  auto it = std::find(SECTOR_ORDER.begin(), SECTOR_ORDER.end(), sector);
  if (it == SECTOR_ORDER.end()) return SECTOR_ORDER.size() - 1;
  return static_cast<std::size_t>(it - SECTOR_ORDER.begin());
}

// Does not use sector_rank, because an unlisted sector must keep its own text here instead of
// showing as "Unknown".
std::string sector_label(std::string_view sector) {
  auto it = std::find(SECTOR_ORDER.begin(), SECTOR_ORDER.end(), sector);
  if (it == SECTOR_ORDER.end()) return std::string(sector);
  return std::string(kSectorStyles[static_cast<std::size_t>(it - SECTOR_ORDER.begin())].label);
}

std::string sector_color(std::string_view sector) {
  return std::string(kSectorStyles[sector_rank(sector)].color);
}

// Tries the exact, case-sensitive table first and the keywords second: "Regional Banks" is not in
// the table, but its lower-cased form contains "bank" and gives Financial Services.
SectorMapping map_industry(std::string_view industry) {
  const auto& table = industry_table();
  if (auto it = table.find(industry); it != table.end()) return {std::string(it->second), true};
  const std::string lowered = text::lower(industry);
  for (const auto& group : keyword_groups()) {
    for (auto word : group.words) {
      if (lowered.find(word) != std::string::npos) return {std::string(group.sector), true};
    }
  }
  // An empty industry counts as mapped, since there is no text to add to the tables.
  if (industry.empty()) return {"Unknown", true};
  // The raw text is returned as the sector, with false so that _fetch_profile can log it.
  return {std::string(industry), false};
}

// The last resort when there is neither a fetched nor a cached profile. It is not written to the
// cache, so the next request tries Finnhub again.
CompanyProfile empty_profile(const std::string& symbol) {
  CompanyProfile p;
  p.symbol = symbol;
  p.sector = "Unknown";
  return p;
}

// Can be repeated at no harm, so read_cache and write_cache both call it first. The primary key on
// symbol is what the ON CONFLICT(symbol) clause of write_cache relies on.
void _ensure_cache_table(sql::Db& conn) {
  conn.execute(
      "CREATE TABLE IF NOT EXISTS fmp_cache (symbol TEXT PRIMARY KEY, company_name TEXT, "
      "sector TEXT, industry TEXT, mkt_cap REAL, beta REAL, price REAL, "
      "cached_at TEXT NOT NULL)");
  conn.commit();
}

// ---- profiles ------------------------------------------------------------------------------------

CompanyProfile get_profile(const std::string& symbol, bool force_refresh) {
  const std::string sym = upper_trimmed(symbol);
  if (sym.empty()) return empty_profile(sym);
  // Read even for a forced refresh, because the old row is still wanted if the fetch fails.
  auto cached = read_cache({sym});
  auto row = cached.find(sym);
  if (row != cached.end() && !row->second.stale && !force_refresh) return row->second.profile;
  if (auto fetched = _fetch_profile(sym, finnhub_key())) {
    write_cache({*fetched});
    return *fetched;
  }
  // The fetch failed, so an outdated profile is preferred to an empty one.
  if (row != cached.end()) return row->second.profile;
  return empty_profile(sym);
}

std::map<std::string, CompanyProfile> get_profiles_bulk(const std::vector<std::string>& symbols,
                                                        bool force_refresh) {
  std::vector<std::string> wanted;
  std::set<std::string> seen;
  for (const auto& s : symbols) {
    std::string sym = upper_trimmed(s);
    // insert reports whether the symbol is new, so repeats cost one request at most and the order
    // of first appearance is kept. It copies the symbol before the move takes it.
    if (!sym.empty() && seen.insert(sym).second) wanted.push_back(std::move(sym));
  }
  std::map<std::string, CompanyProfile> out;
  if (wanted.empty()) return out;

  auto cached = read_cache(wanted);
  std::vector<std::string> to_fetch;
  for (const auto& sym : wanted) {
    auto row = cached.find(sym);
    if (row != cached.end() && !row->second.stale && !force_refresh) {
      out[sym] = row->second.profile;
    } else {
      to_fetch.push_back(sym);
    }
  }
  if (to_fetch.empty()) return out;

  // Looked up once for the whole batch.
  const std::string key = finnhub_key();
  std::vector<CompanyProfile> fetched;
  if (key.empty()) {
    log_line("[sectors] FINNHUB_API_KEY not set — cannot fetch profile");
  } else {
    for (std::size_t i = 0; i < to_fetch.size(); ++i) {
      // Pauses fall between requests, not before the first: three symbols to fetch mean two
      // pauses.
      if (i > 0) pause_between_requests(std::chrono::duration<double>(_RATE_LIMIT_SEC));
      if (auto p = _fetch_profile(to_fetch[i], key)) {
        // Copied into the result first, since the next line moves the profile away into the batch
        // to be cached.
        out[to_fetch[i]] = *p;
        fetched.push_back(std::move(*p));
      }
    }
  }
  // Written after the fetches, so no write lock on desk.db is held across the pauses.
  write_cache(fetched);
  // Fills what the fetches left open, with or without a key, so each distinct non-blank symbol
  // asked for has an entry in the result.
  for (const auto& sym : to_fetch) {
    if (out.count(sym)) continue;
    auto row = cached.find(sym);
    out[sym] = row != cached.end() ? row->second.profile : empty_profile(sym);
  }
  return out;
}

// ---- sector summary ------------------------------------------------------------------------------

std::vector<SectorSlice> get_sector_summary(const std::vector<std::string>& symbols) {
  std::map<std::string, int> counts;
  int total = 0;
  for (const auto& s : symbols) {
    std::string sym = upper_trimmed(s);
    if (sym.empty()) continue;
    // Repeats are counted here, so a symbol passed twice weighs double in its sector, while its
    // profile is looked up once.
    ++counts[sym];
    ++total;
  }
  // Also keeps the percentage below from dividing by zero.
  if (total == 0) return {};
  std::vector<std::string> distinct;
  for (const auto& [sym, n] : counts) distinct.push_back(sym);
  auto profiles = get_profiles_bulk(distinct);

  std::map<std::string, SectorSlice> by_sector;
  for (const auto& [sym, n] : counts) {
    auto it = profiles.find(sym);
    std::string sector = it != profiles.end() && !it->second.sector.empty() ? it->second.sector
                                                                            : "Unknown";
    auto& slice = by_sector[sector];
    slice.sector = sector;
    // Adds the occurrences of the symbol, whereas its name is listed once.
    slice.count += n;
    slice.symbols.push_back(sym);  // `counts` is ordered, so these stay sorted
  }
  std::vector<SectorSlice> out;
  for (auto& [sector, slice] : by_sector) {
    slice.label = sector_label(sector);
    slice.color = sector_color(sector);
    // With three entries, two of them in one sector, the shares are 66.7 and 33.3. Each share is
    // rounded by itself, so three equal sectors add up to 99.9, not 100.
    slice.pct = pyfmt::round_half_even(100.0 * slice.count / total, 1);
    out.push_back(std::move(slice));
  }
  // Ranks tie when unlisted sectors share the last place with "Unknown"; the larger count then
  // goes first. Stable sorting keeps the map's alphabetical order for equal counts.
  std::stable_sort(out.begin(), out.end(), [](const SectorSlice& a, const SectorSlice& b) {
    auto ra = sector_rank(a.sector), rb = sector_rank(b.sector);
    if (ra != rb) return ra < rb;
    return a.count > b.count;
  });
  return out;
}

ordered_json to_json(const std::vector<SectorSlice>& slices) {
  // Starts as an explicit array, so an empty summary is sent as [] and not as null.
  ordered_json out = ordered_json::array();
  for (const auto& s : slices) {
    out.push_back({{"sector", s.sector},
                   {"label", s.label},
                   {"color", s.color},
                   {"count", s.count},
                   {"pct", s.pct},
                   {"symbols", s.symbols}});
  }
  return out;
}

// ---- ratios and earnings -------------------------------------------------------------------------

BasicFinancials get_basic_financials(const std::string& symbol) {
  const std::string sym = upper_trimmed(symbol);
  const std::string key = finnhub_key();
  if (key.empty()) return {};
  try {
    json body = finnhub_get("/stock/metric", {{"symbol", sym}, {"metric", "all"}}, key);
    // Without a metric object this is JSON null, and each field below simply stays empty.
    const json metric = body.is_object() && body.contains("metric") ? body["metric"] : json();
    auto value = [&](const char* name) -> std::optional<double> {
      auto v = number_member(metric, name);
      // A zero is taken as no data, so a ratio or yield of exactly 0 is reported as absent.
      if (!v || *v == 0.0) return std::nullopt;
      return v;
    };
    // Finnhub sends the growths already in percent (5.97 for 5.97 %).
    auto percent = [&](const char* name) -> std::optional<double> {
      auto v = value(name);
      if (!v) return std::nullopt;
      // The zero test comes before the rounding: 0.04 is kept and becomes 0.0, while an exact 0 is
      // absent.
      return pyfmt::round_half_even(*v, 1);
    };
    BasicFinancials f;
    f.pe = value("peBasicExclExtraTTM");
    // Also reached when the first ratio is sent as 0, since value turns that into nullopt.
    if (!f.pe) f.pe = value("peNormalizedAnnual");
    f.pb = value("pbAnnual");
    f.ps = value("psAnnual");
    f.revenue_growth_yoy = percent("revenueGrowthTTMYoy");
    f.eps_growth_yoy = percent("epsGrowthTTMYoy");
    f.gross_margin = value("grossMarginTTM");
    f.net_margin = value("netProfitMarginTTM");
    f.roe = value("roeTTM");
    f.beta = value("beta");
    f.week52_high = value("52WeekHigh");
    f.week52_low = value("52WeekLow");
    f.dividend_yield = value("dividendYieldIndicatedAnnual");
    return f;
  } catch (const std::exception& e) {
    log_line(redact(fmt::format("[sectors] Error fetching financials for {}: {}", sym, e.what()),
                    key));
    return {};
  }
}

ordered_json to_json(const BasicFinancials& f) {
  // Absent figures become null, so each key is present in the answer whatever Finnhub sent.
  auto v = [](const std::optional<double>& x) { return x ? ordered_json(*x) : ordered_json(); };
  return {{"pe", v(f.pe)},
          {"pb", v(f.pb)},
          {"ps", v(f.ps)},
          {"revenue_growth_yoy", v(f.revenue_growth_yoy)},
          {"eps_growth_yoy", v(f.eps_growth_yoy)},
          {"gross_margin", v(f.gross_margin)},
          {"net_margin", v(f.net_margin)},
          {"roe", v(f.roe)},
          {"beta", v(f.beta)},
          {"week52_high", v(f.week52_high)},
          {"week52_low", v(f.week52_low)},
          {"dividend_yield", v(f.dividend_yield)}};
}

std::vector<EarningsSurprise> get_earnings_surprises(const std::string& symbol, int limit) {
  const std::string sym = upper_trimmed(symbol);
  const std::string key = finnhub_key();
  if (key.empty()) return {};
  try {
    json body = finnhub_get(
        "/stock/earnings", {{"symbol", sym}, {"limit", std::to_string(limit)}},
        key);
    // Thrown into the handler below, so an unexpected answer is logged and gives the same empty
    // list as a failed request.
    if (!body.is_array()) throw std::runtime_error("answer is not a list");
    std::vector<EarningsSurprise> out;
    for (const auto& row : body) {
      if (!row.is_object()) continue;
      // numeric_member accepts figures sent as text too. A missing figure stays empty without
      // dropping the row.
      out.push_back({text_member(row, "period"), numeric_member(row, "actual"),
                     numeric_member(row, "estimate"), numeric_member(row, "surprise"),
                     numeric_member(row, "surprisePercent")});
    }
    return out;
  } catch (const std::exception& e) {
    log_line(redact(
        fmt::format("[sectors] Error fetching earnings surprises for {}: {}", sym, e.what()), key));
    return {};
  }
}

ordered_json to_json(const std::vector<EarningsSurprise>& surprises) {
  auto v = [](const std::optional<double>& x) { return x ? ordered_json(*x) : ordered_json(); };
  ordered_json out = ordered_json::array();
  for (const auto& s : surprises) {
    out.push_back({{"period", s.period},
                   {"actual", v(s.actual)},
                   {"estimate", v(s.estimate)},
                   {"surprise", v(s.surprise)},
                   {"surprise_pct", v(s.surprise_pct)}});
  }
  return out;
}

// ---- candles -------------------------------------------------------------------------------------

std::vector<PriceBar> get_candles(const std::string& symbol, const std::string& resolution,
                                  int days) {
  try {
    // Trimmed but not upper-cased, unlike the symbols for Finnhub.
    const std::string sym = text::strip(symbol);
    if (sym.empty()) throw std::invalid_argument("empty symbol");
    const Interval interval = interval_for(resolution);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         clock::now().time_since_epoch())
                         .count();
    // Negative days count as 0. Five days put the start 432000 seconds before now, computed in 64
    // bits.
    const std::int64_t start = now - std::int64_t{std::max(days, 0)} * 86400;
    http::ClientRequest request;
    request.base_url = http::BaseUrl::from_env("YAHOO_CHART_BASE_URL", kYahooRoot).str();
    request.path = "/v8/finance/chart/" + http::symbol_segment(sym);
    request.query = {{"period1", std::to_string(start)},
                     {"period2", std::to_string(now)},
                     {"interval", std::string(interval.yahoo)},
                     {"includePrePost", "false"},
                     {"events", "div,splits"}};
    request.headers = {{"Accept", "application/json"}, {"User-Agent", "Mozilla/5.0 (Tamsel)"}};
    request.timeout = REQUEST_TIMEOUT;
    request.connect_timeout = REQUEST_TIMEOUT;
    http::HttpClient client;
    auto answer = client.send(request);
    if (!answer.ok()) {
      throw std::runtime_error(fmt::format("Yahoo answered HTTP {}", answer.status));
    }
    // With false as the last argument the parser does not throw but returns a discarded value,
    // which the next line turns into a short message of its own.
    json body = json::parse(answer.body, nullptr, false);
    if (body.is_discarded()) throw std::runtime_error("answer is not JSON");
    // JSON without usable bars gives an empty list and no log line, unlike a failed request.
    return bars_of_chart(body, interval.dated_only);
  } catch (const std::exception& e) {
    log_line(fmt::format("[fmp] get_candles error for {}: {}", symbol, e.what()));
    return {};
  }
}

// ---- the Finnhub connection ----------------------------------------------------------------------

std::string finnhub_key() {
  // A failed lookup is treated like a missing key; callers test for the empty string and skip the
  // request.
  try {
    return keychain::get_credential("FINNHUB_API_KEY", program_env::env_file());
  } catch (const std::exception&) {
    return {};
  }
}

// The message names the path without the query, so the token is not part of it.
FinnhubHttpError::FinnhubHttpError(int status, const std::string& path)
    : std::runtime_error(fmt::format("Finnhub answered HTTP {} for {}", status, path)),
      status_(status) {}

// Throws a TransportError when no answer arrives, a FinnhubHttpError for a bad status and a
// runtime_error for a body that is not JSON.
json finnhub_get(const std::string& path, const http::QueryList& query, const std::string& key) {
  for (const auto& [name, value] : query) {
    // Checked before the request is built, so a refused symbol is not sent.
    if (name == "symbol") http::require_outbound_symbol(value);
  }
  http::ClientRequest request;
  request.base_url = http::BaseUrl::from_env("FINNHUB_BASE_URL", kFinnhubRoot).str();
  request.path = path;
  request.query = query;
  // Added to the request's own copy of the query; the caller's list stays without the key.
  request.query.emplace_back("token", key);
  request.headers = {{"Accept", "application/json"}};
  request.timeout = REQUEST_TIMEOUT;
  request.connect_timeout = REQUEST_TIMEOUT;
  http::HttpClient client;
  http::ClientResponse answer;
  try {
    answer = client.send(request);
  } catch (const http::TransportError& e) {
    // The client's text already leaves the query out; the key is scrubbed all the same.
    throw http::TransportError(redact(e.what(), key), e.curl_code(), e.timed_out());
  }
  if (!answer.ok()) throw FinnhubHttpError(answer.status, path);
  json body = json::parse(answer.body, nullptr, false);
  if (body.is_discarded()) throw std::runtime_error("Finnhub answer of " + path + " is not JSON");
  return body;
}

std::string redact(std::string text, const std::string& secret) {
  // An empty text is found at every position, so without this test the loop would insert stars
  // without end.
  if (secret.empty()) return text;
  // The search resumes after the three stars just written, so they are not scanned again and the
  // loop ends even for a secret made of stars. With the secret "abc", "a=abc&b=abc" becomes
  // "a=***&b=***".
  for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
    text.replace(at, secret.size(), "***");
  }
  return text;
}

// Passing an empty Pause brings back the real sleep.
void set_request_pause(Pause pause) {
  std::lock_guard lock(g_pause_mutex);
  g_pause = std::move(pause);
}

void pause_between_requests(std::chrono::duration<double> seconds) {
  Pause pause;
  {
    std::lock_guard lock(g_pause_mutex);
    // Copied under the lock and called outside it, so a long pause does not block
    // set_request_pause, and a pause function may itself call set_request_pause without a
    // deadlock.
    pause = g_pause;
  }
  if (pause) {
    pause(seconds);
  } else {
    std::this_thread::sleep_for(seconds);
  }
}

}  // namespace tamsel::fmp
