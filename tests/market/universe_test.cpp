// The candidate universe from fake index pages and a fake holdings CSV on 127.0.0.1: table
// reading, cleaning, the weekly cache in the data folder, the fallbacks and the price filter.
#include "sidecar/Team/universe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "sidecar/Team/tradier_client.h"
#include "tests/fakes/fake_server.h"
#include "tests/ledger/paper_account.h"

using namespace tamsel;
using namespace tamsel::test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace {

// ---- Tables ----------------------------------------------------------------------------------

TEST(ReadHtmlTables, HeadersRowsAndCellText) {
  // Five tables go in and three come out. The one without header cells and the one with headers
  // but no rows are left out; the nested one is returned on its own.
  const char* html = R"(<html><body>
    <table><thead><tr><th>Symbol</th><th>Security <sup>[1]</sup></th></tr></thead>
      <tbody>
        <tr><td><a href="/x">MMM</a></td><td> 3M <b>Company</b>
          (Industrials) </td><td>extra</td></tr>
        <tr><td>AOS</td></tr>
      </tbody></table>
    <table><tr><td>no headers here</td></tr></table>
    <table><tr><th>Only</th><th>Headers</th></tr></table>
    <table>
      <tr><th>Ticker</th><th>Notes</th></tr>
      <tr><td>AAPL</td><td><table><tr><th>Inner</th></tr><tr><td>nested</td></tr></table></td></tr>
    </table>
  </body></html>)";
  auto tables = universe::read_html_tables(html);
  ASSERT_EQ(tables.size(), 3u);
  EXPECT_THAT(tables[0]["Symbol"], ElementsAre("MMM", "AOS"));
  // The AOS row has no second cell and nothing is filled in for it, so columns can differ in
  // length and equal indexes need not mean the same row. Runs of blanks and line breaks inside a
  // cell shrink to one space.
  EXPECT_THAT(tables[0]["Security [1]"], ElementsAre("3M Company (Industrials)"));
  EXPECT_THAT(tables[1]["Ticker"], ElementsAre("AAPL"));  // the outer table first
  // The nested table's text also counts as text of the cell around it.
  EXPECT_THAT(tables[1]["Notes"], ElementsAre("Inner nested"));
  EXPECT_THAT(tables[2]["Inner"], ElementsAre("nested"));
}

// An opening cell or row tag ends the one still open, and the end of the text ends the table.
// Input that holds no table gives an empty list, not an exception.
TEST(ReadHtmlTables, BrokenMarkupIsReadAsFarAsItGoes) {
  // Unclosed cells, rows and table, as sloppy pages write them.
  auto tables = universe::read_html_tables(
      "<table><tr><th>Company<th>Ticker<tr><td>Apple<td>AAPL<tr><td>Microsoft<td>MSFT");
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_THAT(tables[0]["Ticker"], ElementsAre("AAPL", "MSFT"));
  EXPECT_THAT(universe::read_html_tables(""), IsEmpty());
  EXPECT_THAT(universe::read_html_tables("<<<>>> not html"), IsEmpty());
}

// ---- Cleaning and the holdings file ----------------------------------------------------------

TEST(CleanSymbols, KeepsPlainListedSymbolsOnceInFirstPlace) {
  // Names are trimmed and put in upper case before they are compared, so " msft " takes the place
  // and the later MSFT is dropped as a repeat. A dot, slash, caret, inner blank, hyphen or percent
  // sign rules a name out. SPY and QQQ are plain letters and are left out all the same.
  EXPECT_THAT(universe::_clean({"brk.b", "SPY", "ABC/WS", "F", " msft ", "BF/B", "MSFT", "",
                                "AB^C", "XY Z", "QQQ", "BTC/USD", "ACME-WT", "A%2F", "KO"}),
              ElementsAre("F", "MSFT", "KO"));
}

TEST(HoldingsCsv, SkipsThePreambleAndStopsAtTheCap) {
  std::string csv =
      "iShares Russell 2000 ETF\nFund Holdings as of,\"Jun 02, 2025\"\n\xC2\xA0\n"
      "Ticker,Name,Sector\n\"ABCD\",\"ABCD INC\",\"Tech\"\n WXYZ ,WXYZ CORP,Health\n,EMPTY,x\n";
  // With ABCD and WXYZ this makes 602 tickers, so the cap of 500 keeps T0 to T497 and the closing
  // notice is not reached.
  for (int i = 0; i < 600; ++i) csv += "T" + std::to_string(i) + ",Name,Sector\n";
  csv += "\n\"The content contained herein is owned\"\n";
  auto tickers = universe::read_holdings_tickers(csv);
  ASSERT_EQ(tickers.size(), 500u);
  EXPECT_EQ(tickers[0], "ABCD");
  EXPECT_EQ(tickers[1], "WXYZ");  // trimmed; the empty one is skipped
  EXPECT_EQ(tickers[2], "T0");
  // Without a "ticker," line the first line is the header.
  EXPECT_THAT(universe::read_holdings_tickers("ticker\nAAA\nBBB\n"), ElementsAre("AAA", "BBB"));
  // A file with no ticker column throws instead of giving an empty list, so a changed format is
  // not mistaken for an empty fund.
  EXPECT_THROW(universe::read_holdings_tickers("Symbol,Name\nAAA,x\n"), std::runtime_error);
}

// ---- The universe ----------------------------------------------------------------------------

const char* const kSp500 = R"(<html><body><table class="wikitable">
  <thead><tr><th>Symbol</th><th>Security</th></tr></thead><tbody>
  <tr><td><a href="/wiki/3M">MMM</a></td><td>3M</td></tr>
  <tr><td>BRK.B</td><td>Berkshire Hathaway</td></tr>
  <tr><td>BF/B</td><td>Brown-Forman</td></tr>
  <tr><td>AAPL</td><td>Apple</td></tr>
  </tbody></table></body></html>)";

// A layout table, a table without a ticker column, then the members in broken markup.
const char* const kNasdaq = R"(<html><body>
  <table><tr><td>navigation</td></tr></table>
  <table><tr><th>Year</th><th>Change</th></tr><tr><td>2024</td><td>+3</td></tr></table>
  <table><tr><th>Company<th>Ticker<tr><td>Apple<td>AAPL<tr><td>Microsoft<td>MSFT
  </body></html>)";

// Four rows follow the header. IWM and the "-" cash row are read as tickers too and fall out only
// in cleaning.
const char* const kHoldings =
    "iShares Russell 2000 ETF\nFund Holdings as of,\"Jun 02, 2025\"\n\n"
    "Ticker,Name,Sector\nIWM,ISHARES,Fund\nABCD,ABCD INC,Tech\nWXYZ,WXYZ CORP,Health\n"
    "-,CASH,Cash\n";

// Serves the two index pages and the holdings file from one local server. The slickcharts path is
// deliberately not scripted, so it answers 404 and each build goes through the holdings fallback.
class UniverseTest : public LedgerTest {
 protected:
  void SetUp() override {
    LedgerTest::SetUp();
    pages.on("GET", "/wiki/List_of_S&P_500_companies", FakeAnswer::text(kSp500));
    pages.on("GET", "/wiki/Nasdaq-100", FakeAnswer::text(kNasdaq));
    pages.on("GET", "/us/products/239710/ishares-russell-2000-etf/1467271812596.ajax",
             FakeAnswer::text(kHoldings));
  }

  std::filesystem::path cache_file() const { return dir_ / "universe_cache.json"; }

  // Writes the same two members that the build test reads back. The stream is a temporary, so the
  // file is flushed and closed before this returns.
  void write_cache(const std::string& date, const std::vector<std::string>& symbols) const {
    std::ofstream(cache_file()) << nlohmann::json{{"date", date}, {"symbols", symbols}}.dump();
  }

  std::vector<std::string> universe_now(bool force = false) {
    return universe::get_index_universe(force);
  }

  // Must stay above the three settings below, whose initializers read its URL.
  FakeServer pages;
  ScopedEnv wikipedia{"WIKIPEDIA_BASE_URL", pages.base_url().c_str()};
  ScopedEnv slickcharts{"SLICKCHARTS_BASE_URL", pages.base_url().c_str()};
  ScopedEnv ishares{"ISHARES_BASE_URL", pages.base_url().c_str()};
};

TEST_F(UniverseTest, BuildsFromThePagesAndTheHoldingsFallback) {
  auto symbols = universe_now();

  // Sources are joined in the order S&P 500, Nasdaq-100, Russell 2000. BRK.B, BF/B, IWM and "-"
  // are cleaned out, and AAPL keeps its first place when the second page names it again.
  EXPECT_THAT(symbols, ElementsAre("MMM", "AAPL", "MSFT", "ABCD", "WXYZ"));
  auto sp = pages.last("GET", "/wiki/List_of_S&P_500_companies");
  // The page is scripted under its decoded path, but the ampersand must travel as %26.
  EXPECT_EQ(sp.raw_target, "/wiki/List_of_S%26P_500_companies");
  EXPECT_THAT(*sp.header("User-Agent"), StartsWith("Tamsel/1.0"));
  auto csv = pages.last("GET", "/us/products/239710/ishares-russell-2000-etf/1467271812596.ajax");
  EXPECT_EQ(csv.query_value("fileType"), "csv");
  EXPECT_EQ(csv.query_value("fileName"), "IWM_holdings");
  EXPECT_EQ(csv.query_value("dataType"), "fund");
  // The counts by source are taken before cleaning: 4 + 2 + 4 makes ten names, of which five are
  // left.
  EXPECT_THAT(events("Universe"),
              ElementsAre("Fetching index components from Wikipedia/slickcharts",
                          "Russell 2000 primary (slickcharts) fetch failed: HTTP 404 for "
                          "/russell2000 \xE2\x80\x94 falling back to iShares IWM CSV",
                          "Universe built: 5 symbols (SP500=4, NQ100=2, R2K=4)"));

  auto cached = nlohmann::json::parse(read_file(cache_file()));
  EXPECT_EQ(cached["date"], "2025-06-02");
  EXPECT_EQ(cached["symbols"], nlohmann::json(symbols));
  // No temporary file may stay in the data folder once the cache is written.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

// The cache is used while it is less than seven days old: written on June 2, it serves on days 0
// and 6 and is fetched anew on day 7.
TEST_F(UniverseTest, TheCacheServesForAWeek) {
  universe_now();
  struct Case {
    const char* day;
    bool fetches;
  } cases[] = {{"2025-06-02", false}, {"2025-06-08", false}, {"2025-06-09", true}};
  for (const auto& c : cases) {
    // Written again for each case, since a fetch replaces the file. Two symbols mean the cache was
    // used, five mean the pages were.
    write_cache("2025-06-02", {"AAA", "BBB"});
    pin_day(c.day);
    pages.clear_log();
    auto symbols = universe_now();
    EXPECT_EQ(!pages.requests().empty(), c.fetches) << c.day;
    EXPECT_EQ(symbols.size(), c.fetches ? 5u : 2u) << c.day;
  }
  // A forced refresh fetches whatever the cache's age.
  write_cache("2025-06-09", {"AAA"});
  pages.clear_log();
  // The cache carries the pinned day's date, so without the flag it would be served.
  EXPECT_EQ(universe_now(true).size(), 5u);
  EXPECT_FALSE(pages.requests().empty());
}

TEST_F(UniverseTest, WithEverySourceDownTheOldCacheOrNothingIsLeft) {
  // Has no pages scripted, so each source fails with an HTTP error.
  FakeServer down;
  ScopedEnv w{"WIKIPEDIA_BASE_URL", down.base_url().c_str()};
  ScopedEnv s{"SLICKCHARTS_BASE_URL", down.base_url().c_str()};
  ScopedEnv i{"ISHARES_BASE_URL", down.base_url().c_str()};

  EXPECT_THAT(universe_now(), IsEmpty());
  EXPECT_THAT(events("Universe"),
              ::testing::Contains(StartsWith("Universe build returned 0 symbols (SP500=0, "
                                             "NQ100=0, R2K=0) \xE2\x80\x94 check")));
  // An empty result is not cached; otherwise it would be served for the rest of the week.
  EXPECT_FALSE(std::filesystem::exists(cache_file()));

  // Far past its week, yet still preferred to an empty universe when the fetch brings nothing.
  write_cache("2024-01-01", {"AAA", "BBB"});
  EXPECT_THAT(universe_now(), ElementsAre("AAA", "BBB"));
  EXPECT_EQ(events("Universe").back(), "Falling back to stale cache: 2 symbols");
  write_cache("not a date", {"AAA"});  // unreadable: as if absent
  EXPECT_THAT(universe_now(), IsEmpty());
}

TEST_F(UniverseTest, AFailedCacheWriteIsLoggedAndTheListStillReturned) {
  // A directory under the cache's name can be neither read nor written as a file, so the build
  // runs and only its last step fails.
  std::filesystem::create_directories(cache_file());  // the file's place is taken
  EXPECT_EQ(universe_now().size(), 5u);
  EXPECT_THAT(events("Universe"), ::testing::Contains(StartsWith("Universe cache write failed: ")));
}

// ---- Price filter --------------------------------------------------------------------------

class PriceFilterTest : public LedgerTest {
 protected:
  // The order of these members matters: the setting reads the server's URL, and the client is
  // built once the setting is in place.
  FakeServer tradier_server;
  ScopedEnv base{"TRADIER_BASE_URL", tradier_server.base_url().c_str()};
  tradier::TradierClient tradier{"fake-token", "production"};
};

TEST_F(PriceFilterTest, PricesByLastElseCloseAndKeepsTheRange) {
  tradier_server.on("GET", "/markets/quotes", FakeAnswer::json(R"({"quotes": {"quote": [
      {"symbol": "AAA", "last": 0, "close": 12.5},
      {"symbol": "BBB", "last": 150.0, "close": 149.0},
      {"symbol": "CCC", "last": null, "close": null},
      {"symbol": "DDD", "last": 5.0, "close": 4.0}]}})"));
  // AAA has a last of 0, so its close of 12.5 counts. BBB at 150 is over the limit but still gets
  // a price entry. CCC has neither price and appears in neither result. DDD passes at exactly 5.0,
  // so the lower bound is inclusive; its close of 4.0 would have failed.
  auto [passed, prices] = universe::price_filter({"AAA", "BBB", "CCC", "DDD"}, 5.0, 100.0, tradier);
  EXPECT_THAT(passed, ElementsAre("AAA", "DDD"));
  EXPECT_EQ(prices, (std::map<std::string, double>{{"AAA", 12.5}, {"BBB", 150.0}, {"DDD", 5.0}}));
}

// A quote failure does not stop the scan: every symbol passes and the price map is empty, so
// callers must cope with symbols that have no price.
TEST_F(PriceFilterTest, AFailureLetsEverySymbolThroughUnpriced) {
  tradier_server.on("GET", "/markets/quotes", FakeAnswer::unauthorized());
  ::testing::internal::CaptureStdout();
  auto [passed, prices] = universe::price_filter({"AAA", "BBB"}, 5.0, 100.0, tradier);
  // Ends the capture, so it comes before the checks, whose own output would otherwise be
  // swallowed.
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(passed, ElementsAre("AAA", "BBB"));
  EXPECT_TRUE(prices.empty());
  // The pattern must match the whole output: one error line naming the 401 and one hint line, each
  // led by an eight-character time.
  EXPECT_THAT(printed, ::testing::MatchesRegex(
                           "\\[[0-9:]{8}\\] ERROR: Tradier price filter failed \xE2\x80\x94 .*401.*\n"
                           "\\[[0-9:]{8}\\]        Check your Tradier token in Settings "
                           "\xE2\x86\x92 API Keys\\.\n"));
  EXPECT_THAT(events("Universe").back(), StartsWith("Tradier price filter failed: "));
}

TEST_F(PriceFilterTest, AnEmptyUniverseQuotesNothing) {
  FakeServer down;
  ScopedEnv w{"WIKIPEDIA_BASE_URL", down.base_url().c_str()};
  ScopedEnv s{"SLICKCHARTS_BASE_URL", down.base_url().c_str()};
  ScopedEnv i{"ISHARES_BASE_URL", down.base_url().c_str()};
  // Every source is down and there is no cache file, so the filter is given an empty list.
  auto [passed, prices] = universe::build_candidate_universe(5.0, 100.0, tradier);
  EXPECT_THAT(passed, IsEmpty());
  // No symbols means no quote request at all.
  EXPECT_TRUE(tradier_server.requests().empty());
  auto logged = events("Universe");
  // The last two entries are the line logged before the filter and its result; earlier ones come
  // from the failed build.
  EXPECT_EQ(logged[logged.size() - 2],
            "Universe: 0 symbols \xE2\x80\x94 applying price filter $5.0\xE2\x80\x93$100.0");
  EXPECT_EQ(logged.back(), "Price filter: 0 candidates from 0 symbols");
}

}  // namespace
