/*
 * Builds the list of stock symbols to scan and narrows it by price. Index members are read from
 * public web pages, with a holdings CSV as second source for the Russell 2000, then merged,
 * cleaned and stored in a dated cache file that later calls reuse while it is fresh. The symbols
 * then go to the Tradier client, and those quoted inside the price range become the candidates.
 * Fetch and quote failures are logged and replaced by what is at hand: an empty index list, the
 * old cache or the unfiltered symbols. The cache file is the state shared between runs, so it is
 * replaced whole.
 */
#include "sidecar/Team/universe.h"

#include <fmt/format.h>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>

#include "common/clock.h"
#include "common/json_instances.h"
#include "common/pyfmt.h"
#include "common/text.h"
#include "sidecar/Team/broker_client.h"
#include "sidecar/Team/csv_reader.h"
#include "sidecar/Team/db.h"
#include "sidecar/Team/iso_day.h"
#include "sidecar/Team/tradier_client.h"
#include "sidecar/http/client.h"

namespace tamsel::universe {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

const char* const kAgent = "Universe";
const char* const kDash = "\xE2\x80\x94";
const char* const kUserAgent = "Tamsel/1.0 (personal trading desk; index constituent lists)";
constexpr std::chrono::seconds kPageTimeout{15};
constexpr std::chrono::seconds kCsvTimeout{20};
constexpr std::size_t kHeaderSearchLines = 30;
// This bound must be exceeded, not just met: a column of 50 entries is refused and one of 51 is
// taken.
constexpr std::size_t kMinRussellRows = 50;

const char* const kSp500Path = "/wiki/List_of_S%26P_500_companies";
const char* const kNasdaqPath = "/wiki/Nasdaq-100";
const char* const kRussellPath = "/russell2000";
const char* const kHoldingsPath = "/us/products/239710/ishares-russell-2000-etf/1467271812596.ajax";

void log_event(const std::string& type, const std::string& summary) {
  try {
    db::log_agent_event(kAgent, type, summary);
  } catch (...) {
    // An unwritable event log must not end a universe build.
  }
}

// ---- HTML tables -----------------------------------------------------------------------------

struct DocFree {
  // The tree belongs to libxml2 and has to be released by its own function, not by delete.
  void operator()(xmlDoc* doc) const noexcept { xmlFreeDoc(doc); }
};

// The type is tested first because text and comment nodes use the same struct, and their name is
// not a tag. Tags compare without regard to case.
bool is_element(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE &&
         xmlStrcasecmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

void text_pieces(const xmlNode* node, std::vector<std::string>& pieces) {
  for (const xmlNode* child = node->children; child; child = child->next) {
    if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
      // Pieces that are blank after stripping are dropped, so the line breaks and indentation
      // between tags leave no trace in the cell.
      std::string piece = text::strip(reinterpret_cast<const char*>(child->content));
      if (!piece.empty()) pieces.push_back(std::move(piece));
    } else if (child->type == XML_ELEMENT_NODE && !is_element(child, "style") &&
               !is_element(child, "script")) {
      // The descent keeps document order and enters nested tables too, so their text becomes part
      // of the enclosing cell. Style and script elements are passed over because their content
      // would otherwise read as cell text.
      text_pieces(child, pieces);
    }
  }
}

std::string cell_text(const xmlNode* cell) {
  std::vector<std::string> pieces;
  text_pieces(cell, pieces);
  std::string out;
  // Pieces are joined by one blank even where the page shows none: "A<sub>b</sub>" becomes "A b".
  for (const auto& piece : pieces) out += (out.empty() ? "" : " ") + piece;
  return out;
}

// The rows of this table, not of tables nested in its cells.
std::vector<const xmlNode*> own_rows(const xmlNode* table) {
  std::vector<const xmlNode*> rows;
  for (const xmlNode* child = table->children; child; child = child->next) {
    if (is_element(child, "tr")) {
      // Rows may stand directly under the table or inside a section; both kinds are gathered in
      // document order.
      rows.push_back(child);
    } else if (is_element(child, "thead") || is_element(child, "tbody") ||
               is_element(child, "tfoot")) {
      for (const xmlNode* row = child->children; row; row = row->next) {
        if (is_element(row, "tr")) rows.push_back(row);
      }
    }
  }
  return rows;
}

// With headers_only false, th and td cells come back together in row order, because a body row may
// open with a th that still fills a column.
std::vector<const xmlNode*> cells_of(const xmlNode* row, bool headers_only) {
  std::vector<const xmlNode*> cells;
  for (const xmlNode* cell = row->children; cell; cell = cell->next) {
    if (is_element(cell, "th") || (!headers_only && is_element(cell, "td"))) cells.push_back(cell);
  }
  return cells;
}

// The first thead with any th cells supplies the names, the cells of all its rows run together.
// Failing that, the th cells of the table's first row are used. If both give nothing the list is
// empty, and read_table passes the table over.
std::vector<std::string> header_texts(const xmlNode* table, const std::vector<const xmlNode*>& rows) {
  std::vector<std::string> headers;
  for (const xmlNode* child = table->children; child; child = child->next) {
    if (!is_element(child, "thead")) continue;
    for (const xmlNode* row = child->children; row; row = row->next) {
      if (!is_element(row, "tr")) continue;
      for (const xmlNode* th : cells_of(row, true)) headers.push_back(cell_text(th));
    }
    if (!headers.empty()) return headers;
  }
  if (!rows.empty()) {
    for (const xmlNode* th : cells_of(rows.front(), true)) headers.push_back(cell_text(th));
  }
  return headers;
}

std::optional<Table> read_table(const xmlNode* table) {
  const auto rows = own_rows(table);
  const auto headers = header_texts(table, rows);
  if (headers.empty()) return std::nullopt;
  Table out;
  // Every header gets an entry even if no cell ever lands under it. Two headers with the same text
  // share one entry, and their cells end up mixed in one column.
  for (const auto& h : headers) out[h];
  for (const xmlNode* row : rows) {
    const auto cells = cells_of(row, false);
    const bool has_td = std::any_of(cells.begin(), cells.end(),
                                    [](const xmlNode* c) { return is_element(c, "td"); });
    // A row without td cells is a heading row. Keeping it would put names such as "Symbol" among
    // the values.
    if (!has_td) continue;
    // Cells pair with headers by position alone; row and column spans are not taken into account.
    // Surplus cells are ignored, and a short row adds nothing to the columns it lacks, so columns
    // can differ in length and one index need not mean the same row in two of them.
    for (std::size_t i = 0; i < cells.size() && i < headers.size(); ++i) {
      out[headers[i]].push_back(cell_text(cells[i]));
    }
  }
  // Headings without a single cell beneath them count as no table.
  const bool any = std::any_of(out.begin(), out.end(), [](const auto& c) { return !c.second.empty(); });
  if (!any) return std::nullopt;
  return out;
}

void collect_tables(const xmlNode* node, std::vector<Table>& out) {
  for (const xmlNode* child = node; child; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    if (is_element(child, "table")) {
      if (auto table = read_table(child)) out.push_back(std::move(*table));
    }
    // Children are searched even inside a table, so a nested table is listed after the one that
    // holds it. sp500_members takes the first entry and so depends on this order.
    collect_tables(child->children, out);
  }
}

// ---- Fetching --------------------------------------------------------------------------------

std::string fetch(const char* env_name, const char* default_url, const char* path,
                  const http::QueryList& query, std::chrono::seconds timeout) {
  http::ClientRequest request;
  request.base_url = http::BaseUrl::from_env(env_name, default_url).str();
  request.path = path;
  request.query = query;
  request.headers = {{"User-Agent", kUserAgent}};
  request.follow_redirects = true;  // public pages: no secret travels with the request
  request.timeout = timeout;
  http::HttpClient http;
  http::ClientResponse response = http.send(request);
  // Callers get either a body or an exception. The message names the path without the query, and
  // the functions that gather index members catch it and log it.
  if (!response.ok()) throw std::runtime_error(fmt::format("HTTP {} for {}", response.status, path));
  return response.body;
}

std::vector<Table> fetch_tables(const char* env_name, const char* default_url, const char* path) {
  return read_html_tables(fetch(env_name, default_url, path, {}, kPageTimeout));
}

// Names are tried in the order given, so that order decides when a table has several of them. By
// default an empty column is passed over. The pointer refers into `table` and must not outlive it.
const std::vector<std::string>* column(const Table& table, std::initializer_list<const char*> names,
                                       std::size_t more_than = 0) {
  for (const char* name : names) {
    auto it = table.find(name);
    if (it != table.end() && it->second.size() > more_than) return &it->second;
  }
  return nullptr;
}

std::vector<std::string> sp500_members() {
  try {
    const auto tables = fetch_tables("WIKIPEDIA_BASE_URL", WIKIPEDIA_URL, kSp500Path);
    // Only the first table is read, so the member list has to come first on the page. Throwing
    // here sends a changed layout through the same handler as a failed fetch.
    if (tables.empty()) throw std::runtime_error("the page has no table");
    auto it = tables.front().find("Symbol");
    if (it == tables.front().end()) throw std::runtime_error("the first table has no Symbol column");
    return it->second;
  } catch (const std::exception& e) {
    log_event("error", std::string("S&P 500 fetch failed: ") + e.what());
    return {};
  }
}

std::vector<std::string> nasdaq100_members() {
  try {
    // The first table with a non-empty ticker column wins, wherever it stands on the page. Leaving
    // the loop means the page was fetched but nothing matched, which is logged differently from a
    // failed fetch.
    for (const auto& table : fetch_tables("WIKIPEDIA_BASE_URL", WIKIPEDIA_URL, kNasdaqPath)) {
      if (auto* col = column(table, {"Ticker", "Symbol", "ticker", "symbol"})) return *col;
    }
    log_event("error", fmt::format("Nasdaq 100 fetch returned no recognizable ticker column {} "
                                   "Wikipedia table layout may have changed",
                                   kDash));
  } catch (const std::exception& e) {
    log_event("error", std::string("Nasdaq 100 fetch failed: ") + e.what());
  }
  return {};
}

std::vector<std::string> russell_from_holdings() {
  try {
    // A failed download and a CSV without a ticker column both end as a logged empty list, since
    // no further source follows this one.
    return read_holdings_tickers(fetch("ISHARES_BASE_URL", ISHARES_URL, kHoldingsPath,
                                       {{"fileType", "csv"},
                                        {"fileName", "IWM_holdings"},
                                        {"dataType", "fund"}},
                                       kCsvTimeout));
  } catch (const std::exception& e) {
    log_event("error", std::string("Russell 2000 fetch failed: ") + e.what());
    return {};
  }
}

std::vector<std::string> russell2000_members() {
  try {
    for (const auto& table : fetch_tables("SLICKCHARTS_BASE_URL", SLICKCHARTS_URL, kRussellPath)) {
      if (auto* col = column(table, {"Symbol", "Ticker", "symbol", "ticker"}, kMinRussellRows)) {
        // The entries are taken from the top of the column; min keeps the end iterator inside a
        // column shorter than the cap.
        return {col->begin(), col->begin() + std::min(col->size(), RUSSELL_CAP)};
      }
    }
    log_event("error", fmt::format("Russell 2000 primary (slickcharts) returned no usable table {} "
                                   "falling back to iShares IWM CSV",
                                   kDash));
  } catch (const std::exception& e) {
    log_event("error", fmt::format("Russell 2000 primary (slickcharts) fetch failed: {} {} "
                                   "falling back to iShares IWM CSV",
                                   e.what(), kDash));
  }
  // Reached both when no table qualified and when the fetch threw.
  return russell_from_holdings();
}

// ---- Cache -----------------------------------------------------------------------------------

struct Cache {
  std::string date;
  std::vector<std::string> symbols;
};

fs::path cache_path() { return db::data_dir() / CACHE_FILE; }

std::optional<Cache> parse_cache(const std::string& text) {
  const json doc = json::parse(text, nullptr, false);
  // Broken text parses to a discarded value, which is not an object, so it is turned away here as
  // well.
  if (!doc.is_object() || !doc.contains("date") || !doc["date"].is_string() ||
      !doc.contains("symbols") || !doc["symbols"].is_array()) {
    return std::nullopt;
  }
  Cache cache{doc["date"].get<std::string>(), {}};
  if (!ledger::parse_iso_day(cache.date)) return std::nullopt;
  for (const auto& s : doc["symbols"]) {
    // One entry that is not a string voids the whole cache, so the caller gets the complete list
    // or none.
    if (!s.is_string()) return std::nullopt;
    cache.symbols.push_back(s.get<std::string>());
  }
  return cache;
}

// nullopt for a missing or unreadable file.
std::optional<Cache> read_cache() {
  try {
    const fs::path path = cache_path();
    if (!fs::is_regular_file(path)) return std::nullopt;
    // Read in one piece by its size: reading through stream iterators makes GCC 12 warn
    // falsely of a null pointer in the library.
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(static_cast<std::size_t>(fs::file_size(path)), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Fewer bytes than the size promised, as when the file changed in between, count as no cache
    // instead of being parsed as a cut text.
    if (in.gcount() != static_cast<std::streamsize>(text.size())) return std::nullopt;
    return parse_cache(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool is_fresh(const Cache& cache) {
  const auto built = ledger::parse_iso_day(cache.date);
  const auto today = ledger::parse_iso_day(clock::today_local_iso());
  // Age is counted in calendar days and must be below CACHE_DAYS: a list built today has age 0,
  // and one exactly CACHE_DAYS old is no longer fresh. An unreadable date is never fresh.
  return built && today && (*today - *built).count() < CACHE_DAYS;
}

// Written beside its final name and renamed over it, so a reader never sees half a file.
void write_cache(const std::vector<std::string>& symbols) {
  const fs::path path = cache_path();
  fs::create_directories(path.parent_path());
  // The process id keeps two processes from writing to the same temporary file. Staying in the
  // cache's own folder keeps the rename within one file system.
  const fs::path temp = path.string() + ".tmp-" + std::to_string(::getpid());
  try {
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out << json{{"date", clock::today_local_iso()}, {"symbols", symbols}}.dump();
      // Closing comes before the check so that an error in flushing the last buffered bytes is
      // seen too; otherwise a cut file could be renamed over a good cache.
      out.close();
      if (!out) throw std::runtime_error("cannot write " + temp.string());
    }
    fs::rename(temp, path);
  } catch (...) {
    std::error_code ignored;
    // The overload with an error code does not throw, so a failed clean-up cannot take the place
    // of the exception being passed on.
    fs::remove(temp, ignored);
    throw;
  }
}

std::string hms() { return "[" + clock::now_local_hms() + "]"; }

}  // namespace

// ---- Public ----------------------------------------------------------------------------------

std::vector<Table> read_html_tables(std::string_view html) {
  static std::once_flag init;
  // The parser's global set-up runs once for the process, even when several threads arrive here
  // together.
  std::call_once(init, [] { xmlInitParser(); });
  std::vector<Table> out;
  if (html.empty()) return out;
  // Web pages are often malformed: the recover flag still builds a tree from them, the next two
  // keep the parser's complaints off stderr, and the last forbids it to load anything over the
  // network.
  std::unique_ptr<xmlDoc, DocFree> doc(
      htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                     HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                         HTML_PARSE_NONET));
  if (!doc) return out;
  // Cell texts are copied into strings, so nothing in `out` points into the tree once it is freed.
  collect_tables(xmlDocGetRootElement(doc.get()), out);
  return out;
}

std::vector<std::string> read_holdings_tickers(std::string_view csv_text, std::size_t cap) {
  // The header row: the first line of the preamble that begins with "ticker,".
  std::size_t header_at = 0;
  std::size_t pos = 0;
  for (std::size_t line = 0; line < kHeaderSearchLines && pos < csv_text.size(); ++line) {
    const std::size_t end = std::min(csv_text.find('\n', pos), csv_text.size());
    // At most seven characters are compared, the length of "ticker,", in lower case: "Ticker,Name"
    // matches, while "Tickers,Name" does not. A last line without a line break ends at the end of
    // the text.
    if (text::lower(csv_text.substr(pos, std::min<std::size_t>(7, end - pos))) == "ticker,") {
      header_at = pos;
      break;
    }
    pos = end + 1;
  }
  // When no line matched, header_at is still 0 and the very first line is taken as the header.
  std::string body(csv_text.substr(header_at));
  csv::Reader reader(body);
  csv::Record record;
  std::vector<std::string> out;
  try {
    if (!reader.next(record)) return out;
    auto find = [&](std::string_view name) {
      return std::find_if(record.fields.begin(), record.fields.end(),
                          [&](std::string_view f) { return text::trim(f) == name; });
    };
    auto at = find("Ticker");
    if (at == record.fields.end()) at = find("ticker");
    // This is not a FormatError, so the handler below lets it through to the caller.
    if (at == record.fields.end()) throw std::runtime_error("the holdings CSV has no Ticker column");
    // The position is kept as a number because the next read refills `record`, which can leave the
    // iterator dangling.
    const auto index = static_cast<std::size_t>(at - record.fields.begin());
    // The cap is tested first, so once it is reached no further record is read. Records too short
    // to have the ticker field, such as notes in a footer, are skipped.
    while (out.size() < cap && reader.next(record)) {
      if (index >= record.fields.size()) continue;
      std::string value = text::strip(record.fields[index]);
      if (!value.empty()) out.push_back(std::move(value));
    }
  } catch (const csv::Reader::FormatError&) {
    // Broken quoting in the footer: keep the holdings read before it.
  }
  return out;
}

// An upper-case letter must come first, then letters, digits or hyphens, ten characters at most:
// "BF-B" passes, while "aapl", "7UP" and "-A" fail. Lower case is refused, so callers convert
// beforehand, as _clean does.
bool is_listed_symbol(std::string_view symbol) {
  if (symbol.empty() || symbol.size() > 10 || symbol.front() < 'A' || symbol.front() > 'Z') {
    return false;
  }
  return std::all_of(symbol.begin(), symbol.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::vector<std::string> _clean(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& value : values) {
    // Trimming and upper-casing come before the duplicate test, so " aapl" and "AAPL" count as one
    // symbol, and the first occurrence keeps its place in the order.
    std::string s = text::upper(text::trim(value));
    if (s.empty() || seen.contains(s)) continue;
    if (std::any_of(std::begin(EXCLUDED_EXACT), std::end(EXCLUDED_EXACT),
                    [&](std::string_view x) { return s == x; })) {
      continue;
    }
    if (std::any_of(std::begin(EXCLUDED_SUFFIXES), std::end(EXCLUDED_SUFFIXES),
                    [&](std::string_view x) { return s.ends_with(x); })) {
      continue;
    }
    // A share class written with a dot, such as "BRK.B", is dropped here, not rewritten with a
    // hyphen.
    if (s.find_first_of(".+*^~ ") != std::string::npos || !is_listed_symbol(s)) continue;
    // The set takes its copy before the move on the next line, after which `s` no longer holds the
    // symbol.
    seen.insert(s);
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<std::string> get_index_universe(bool force_refresh) {
  // The cache is read even when a refresh is forced, because it is also the fallback if every
  // source comes back empty.
  const std::optional<Cache> cache = read_cache();
  if (!force_refresh && cache && !cache->symbols.empty() && is_fresh(*cache)) return cache->symbols;

  log_event("scan", "Fetching index components from Wikipedia/slickcharts");
  // The three lists are fetched one after another, and each function handles its own failure by
  // returning an empty list, so the build goes on with whatever the others gave.
  const auto sp = sp500_members();
  const auto nq = nasdaq100_members();
  const auto r2k = russell2000_members();
  // The order matters: _clean keeps first occurrences, so S&P 500 members lead, followed by what
  // the Nasdaq 100 and then the Russell 2000 add.
  std::vector<std::string> all = sp;
  all.insert(all.end(), nq.begin(), nq.end());
  all.insert(all.end(), r2k.begin(), r2k.end());
  std::vector<std::string> symbols = _clean(all);

  if (symbols.empty()) {
    log_event("error", fmt::format("Universe build returned 0 symbols (SP500={}, NQ100={}, R2K={}) "
                                   "{} check that HTTP requests and the HTML table reader work "
                                   "and that the source pages' layouts have not changed",
                                   sp.size(), nq.size(), r2k.size(), kDash));
    // Here the age of the cache no longer counts. The file is left as it is, so the next call
    // finds it stale again and retries the sources.
    if (cache && !cache->symbols.empty()) {
      log_event("scan", fmt::format("Falling back to stale cache: {} symbols", cache->symbols.size()));
      return cache->symbols;
    }
    return {};
  }
  try {
    // A failed write costs the next call its shortcut, but the list just built is still returned.
    write_cache(symbols);
  } catch (const std::exception& e) {
    log_event("error", std::string("Universe cache write failed: ") + e.what());
  }
  log_event("scan", fmt::format("Universe built: {} symbols (SP500={}, NQ100={}, R2K={})",
                                symbols.size(), sp.size(), nq.size(), r2k.size()));
  return symbols;
}

std::pair<std::vector<std::string>, std::map<std::string, double>> price_filter(
    const std::vector<std::string>& symbols, double price_min, double price_max,
    tradier::TradierClient& client) {
  try {
    std::vector<std::string> passed;
    std::map<std::string, double> prices;
    // Quotes go out 50 symbols at a time, so 2500 symbols need 50 requests; at 120 calls a minute
    // the spacing alone takes about 25 seconds. Symbols that get no quote appear in neither
    // result.
    for (const auto& quote : client.get_quotes(symbols)) {
      const std::string symbol = broker_client::text(quote, "symbol");
      // Zero is treated as no price: a missing or zero `last` gives way to `close`, and a quote
      // with neither is skipped.
      double price = broker_client::optional_number(quote, "last").value_or(0);
      if (price == 0) price = broker_client::optional_number(quote, "close").value_or(0);
      if (symbol.empty() || price == 0) continue;
      // The price is recorded before the range test, so the map also covers symbols that fail it.
      // With a range of 5 to 50, a quote at 50 lands in both results and one at 80 only in the
      // map.
      prices[symbol] = price;
      if (price_min <= price && price <= price_max) passed.push_back(symbol);
    }
    return {passed, prices};
  } catch (const std::exception& e) {
    const std::string reason = e.what();
    // The console gets the first line of the reason; without a line break, find gives npos and
    // substr keeps the whole text. The event log gets it in full.
    std::printf("%s ERROR: Tradier price filter failed %s %s\n", hms().c_str(), kDash,
                reason.substr(0, reason.find('\n')).c_str());
    std::printf("%s        Check your Tradier token in Settings \xE2\x86\x92 API Keys.\n",
                hms().c_str());
    std::fflush(stdout);
    log_event("error", "Tradier price filter failed: " + reason);
    // On failure all symbols go through unfiltered, and prices gathered so far are discarded. An
    // empty map beside a non-empty list means that no price test was made.
    return {symbols, {}};
  }
}

CandidateUniverse build_candidates(double price_min, double price_max,
                                   tradier::TradierClient& client, bool force_refresh) {
  const auto symbols = get_index_universe(force_refresh);
  log_event("scan", fmt::format("Universe: {} symbols {} applying price filter ${}\xE2\x80\x93${}",
                                symbols.size(), kDash, pyfmt::float_repr(price_min),
                                pyfmt::float_repr(price_max)));
  auto [passed, prices] = price_filter(symbols, price_min, price_max, client);
  log_event("scan", fmt::format("Price filter: {} candidates from {} symbols", passed.size(),
                                symbols.size()));
  // The last value is the number of symbols before the price filter, which a caller cannot work
  // out from the candidates alone.
  return {std::move(passed), std::move(prices), symbols.size()};
}

std::pair<std::vector<std::string>, std::map<std::string, double>> build_candidate_universe(
    double price_min, double price_max, tradier::TradierClient& client, bool force_refresh) {
  // The same build for callers that need only candidates and prices; the unfiltered count is
  // dropped.
  auto u = build_candidates(price_min, price_max, client, force_refresh);
  return {std::move(u.symbols), std::move(u.prices)};
}

}  // namespace tamsel::universe
