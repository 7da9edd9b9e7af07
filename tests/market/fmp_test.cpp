/*
 * Checks the market data client against local fakes: company profiles, ratios and earnings
 * surprises from Finnhub, and candles from the Yahoo chart API. Profiles pass through the
 * fmp_cache table, so those tests place rows of a chosen age, ask for a symbol and compare the
 * result with the requests the fake recorded. Failures are expected to come back as empty values
 * plus a line on standard output, which is why many tests capture it. Finnhub tests share a desk
 * with a recorded pause, while the candle tests need only the fake chart server.
 */
#include "common/json_instances.h"
#include "sidecar/Team/fmp.h"

#include "tests/fakes/fake_yahoo.h"
#include "tests/market/finnhub_desk.h"

#include <date/date.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

using namespace tamsel;
using test::FakeAnswer;
using test::FakeFinnhub;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// cached_at of a row written `hours` ago, in the cache's own form.
std::string hours_ago(int hours) {
  // Uses the real clock, because the cache's age check is tested against rows written relative to
  // now. Whole seconds keep fractions out of the text.
  auto at = date::floor<std::chrono::seconds>(std::chrono::system_clock::now() -
                                              std::chrono::hours(hours));
  // The offset is written out: a time without one is treated as stale, as one of the cases below
  // shows.
  return date::format("%Y-%m-%dT%H:%M:%S+00:00", at);
}

}  // namespace

// A Finnhub desk whose profile cache exists and is empty.
class FmpTest : public test::FinnhubDeskTest {
 protected:
  // The base fixture has to come first, since it provides the desk that the connection opens.
  void SetUp() override {
    FinnhubDeskTest::SetUp();
    auto conn = open_desk();
    fmp::_ensure_cache_table(conn);
  }

  // Writes a row directly, past the client, so a test can choose its age. A row already there is
  // replaced, which lets loops reset the same symbol.
  void cache_row(const std::string& symbol, const std::string& name, const std::string& sector,
                 const std::string& cached_at) {
    auto conn = open_desk();
    conn.execute(
        "INSERT OR REPLACE INTO fmp_cache (symbol, company_name, sector, industry, mkt_cap, beta, "
        "price, cached_at) VALUES (?, ?, ?, 'cached industry', 1000.0, 0, 0, ?)",
        {symbol, name, sector, cached_at});
    conn.commit();
  }

  // No row gives nullopt and a null name gives an empty text, so a test can tell "not cached" from
  // "cached without a name".
  std::optional<std::string> cached_name(const std::string& symbol) {
    auto conn = open_desk();
    auto v = conn.scalar("SELECT company_name FROM fmp_cache WHERE symbol = ?", {symbol});
    if (!v) return std::nullopt;
    return v->text_or("");
  }
};

TEST(FmpSectors, IndustryTextsMapThroughTableThenKeywordsThenThemselves) {
  struct Case {
    const char* industry;
    const char* sector;
    bool mapped;
  };
  // The cases follow the order of the lookup: exact entry, keyword, then the text itself.
  // "Insurance Technology" fits two keyword groups, so swapping the groups would change its
  // sector.
  const Case cases[] = {
      {"Banks", "Financial Services", true},                     // exact table entry
      {"Oil, Gas & Consumable Fuels", "Energy", true},           // the comma form is listed too
      {"Regional Banking Groups", "Financial Services", true},   // keyword "bank"
      {"Insurance Technology", "Financial Services", true},      // financial words are tried first
      {"Internet Media", "Technology", true},                    // technology before media
      {"Water Utility Holdings", "Utilities", true},             // last keyword group
      {"Widgets", "Widgets", false},                             // no keyword: itself, unmapped
      {"", "Unknown", true},
  };
  for (const auto& c : cases) {
    auto m = fmp::map_industry(c.industry);
    EXPECT_EQ(m.sector, c.sector) << c.industry;
    // The flag is false only when the text was passed through unchanged. An empty industry counts
    // as mapped, to Unknown.
    EXPECT_EQ(m.mapped, c.mapped) << c.industry;
  }
}

TEST(FmpSectors, LabelsColoursAndPlacesOfKnownAndUnknownSectors) {
  // The label is a short display name, while the colour is looked up by the full sector name.
  EXPECT_EQ(fmp::sector_label("Financial Services"), "Financials");
  EXPECT_EQ(fmp::sector_color("Financial Services"), "#22d3ee");
  EXPECT_EQ(fmp::sector_label("Basic Materials"), "Materials");
  EXPECT_EQ(fmp::sector_label("Widgets"), "Widgets");
  EXPECT_EQ(fmp::sector_color("Widgets"), "#374151");
  // A sector outside the table shares the place of Unknown, which the sector summary relies on for
  // sorting.
  EXPECT_EQ(fmp::sector_rank("Widgets"), fmp::sector_rank("Unknown"));
  EXPECT_LT(fmp::sector_rank("Technology"), fmp::sector_rank("Energy"));
}

TEST_F(FmpTest, FetchedProfileIsNormalisedCachedAndAskedForUpperCase) {
  finnhub_.set_profile("AAPL", R"({"name":"Apple Inc","finnhubIndustry":"Technology",
                                   "marketCapitalization":2500})");
  // Blanks are trimmed and letters raised before the cache and the provider see the symbol;
  // otherwise one company could fill several rows.
  auto p = fmp::get_profile("  aapl ");
  EXPECT_EQ(p.symbol, "AAPL");
  EXPECT_EQ(p.company_name, "Apple Inc");
  EXPECT_EQ(p.sector, "Technology");
  EXPECT_EQ(p.industry, "Technology");
  // The provider gives the market value in millions: 2500 x 1,000,000 = 2.5e9. The converted value
  // is also what the cache holds.
  EXPECT_DOUBLE_EQ(p.mkt_cap, 2.5e9);
  EXPECT_THAT(finnhub_.symbols_asked("/stock/profile2"), ElementsAre("AAPL"));
  EXPECT_EQ(finnhub_.requests("/stock/profile2")[0].query_value("token"), FakeFinnhub::kKey);

  auto conn = open_desk();
  auto row = conn.query_one("SELECT mkt_cap, cached_at FROM fmp_cache WHERE symbol = 'AAPL'");
  ASSERT_TRUE(row);
  EXPECT_DOUBLE_EQ((*row)["mkt_cap"].as_double(), 2.5e9);
  EXPECT_THAT((*row)["cached_at"].as_text(), HasSubstr("+00:00"));

  // The row it wrote reads back as fresh.
  finnhub_.server().clear_log();
  EXPECT_EQ(fmp::get_profile("AAPL").company_name, "Apple Inc");
  // The single and the bulk lookup read the same table, so a row written by one is fresh for the
  // other.
  EXPECT_EQ(fmp::get_profiles_bulk({"AAPL"})["AAPL"].company_name, "Apple Inc");
  // The request log was cleared after the first fetch, so an empty log proves that both lookups
  // were answered from the cache.
  EXPECT_TRUE(finnhub_.server().requests().empty());
}

TEST_F(FmpTest, CacheAgeDecidesWhetherTheProviderIsAsked) {
  // The provider and the cache use different names for the same symbol, so the name in the result
  // tells where it came from.
  finnhub_.set_profile("MSFT", R"({"name":"Microsoft fresh","finnhubIndustry":"Software"})");
  struct Case {
    const char* name;
    std::string cached_at;
    bool force;
    bool asks;
  };
  // Six days is still fresh and eight is not, so the limit lies between them. A time that cannot
  // be read, or that lacks an offset, counts as stale, even the one far in the future.
  const Case cases[] = {
      {"six days old", hours_ago(6 * 24), false, false},
      {"eight days old", hours_ago(8 * 24), false, true},
      {"fresh but forced", hours_ago(1), true, true},
      {"time without an offset", "2099-01-01T00:00:00", false, true},
      {"unreadable time", "yesterday", false, true},
  };
  for (const auto& c : cases) {
    finnhub_.server().clear_log();
    // Written again in each pass, because a fetch in the pass before has replaced the row with a
    // fresh one.
    cache_row("MSFT", "Microsoft cached", "Technology", c.cached_at);
    auto p = fmp::get_profile("MSFT", c.force);
    EXPECT_EQ(finnhub_.symbols_asked("/stock/profile2").size(), c.asks ? 1u : 0u) << c.name;
    EXPECT_EQ(p.company_name, c.asks ? "Microsoft fresh" : "Microsoft cached") << c.name;
  }
}

TEST_F(FmpTest, FailedFetchFallsBackToTheStaleRowOrAnEmptyProfileAndSaysWhy) {
  struct Case {
    const char* name;
    FakeAnswer answer;
    const char* logged;
  };
  const Case cases[] = {
      {"limit reached", FakeFinnhub::limit_reached(),
       "[sectors] Error fetching {}: Finnhub answered HTTP 429 for /stock/profile2"},
      {"malformed", FakeAnswer::malformed_json(),
       "[sectors] Error fetching {}: Finnhub answer of /stock/profile2 is not JSON"},
  };
  for (const auto& c : cases) {
    // Set with an empty symbol, the failure applies to both OLD and NEW.
    finnhub_.fail("", c.answer);
    // A month old, so the client has to ask first and only then fall back to this row.
    cache_row("OLD", "Old Corp", "Energy", hours_ago(30 * 24));
    ::testing::internal::CaptureStdout();
    auto stale = fmp::get_profile("OLD");
    auto none = fmp::get_profile("NEW");
    // Ends the capture as well as returning the text, so it is called once, after both lookups.
    std::string out = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(stale.company_name, "Old Corp") << c.name;
    EXPECT_EQ(stale.sector, "Energy") << c.name;
    EXPECT_EQ(none.company_name, "") << c.name;
    EXPECT_EQ(none.sector, "Unknown") << c.name;
    EXPECT_FALSE(cached_name("NEW")) << c.name;  // a failure is not cached
    // The format text comes from the table and is not a compile-time constant, so fmt needs the
    // runtime wrapper.
    EXPECT_THAT(out, HasSubstr(fmt::format(fmt::runtime(c.logged), "OLD"))) << c.name;
    EXPECT_THAT(out, HasSubstr(fmt::format(fmt::runtime(c.logged), "NEW"))) << c.name;
    // The key is part of the request's query, so an error message that quoted the whole address
    // would leak it.
    EXPECT_THAT(out, Not(HasSubstr(FakeFinnhub::kKey))) << c.name;
  }
}

TEST_F(FmpTest, UnknownSymbolGivesAnEmptyProfileWithoutCaching) {
  // No profile was set for this symbol. The result still carries the symbol, so a caller can match
  // it to its question.
  auto p = fmp::get_profile("ZZZZ");
  EXPECT_EQ(p.symbol, "ZZZZ");
  EXPECT_EQ(p.sector, "Unknown");
  // Without a row the next lookup asks again, so a symbol the provider learns about later is
  // picked up.
  EXPECT_FALSE(cached_name("ZZZZ"));
}

TEST_F(FmpTest, UnmappedIndustryBecomesTheSectorAndIsLogged) {
  finnhub_.set_profile("WID", R"({"name":"Widget Co","finnhubIndustry":"Widgets"})");
  ::testing::internal::CaptureStdout();
  auto p = fmp::get_profile("WID");
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(p.sector, "Widgets");
  // The line names the symbol and the raw text, which is what someone needs to extend the mapping.
  EXPECT_THAT(out, HasSubstr("[sectors] Unmapped Finnhub industry for WID: 'Widgets'"));
}

TEST_F(FmpTest, NoAnswerAtAllNeverPutsTheKeyIntoTheLog) {
  std::string dead_root;
  {
    // The server lives only inside this block. Its address is kept but nothing listens there
    // afterwards, so the request gets no answer at all, unlike an HTTP error.
    test::FakeServer gone;
    dead_root = gone.base_url() + "/api/v1";
  }
  test::ScopedEnv base("FINNHUB_BASE_URL", dead_root.c_str());
  ::testing::internal::CaptureStdout();
  auto p = fmp::get_profile("AAPL");
  auto f = fmp::get_basic_financials("AAPL");
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(p.sector, "Unknown");
  EXPECT_FALSE(f.pe);
  EXPECT_THAT(out, HasSubstr("[sectors] Error fetching AAPL: "));
  EXPECT_THAT(out, HasSubstr("[sectors] Error fetching financials for AAPL: "));
  EXPECT_THAT(out, Not(HasSubstr(FakeFinnhub::kKey)));
  // Looks for the parameter's name as well as the key, so a message with the query string fails
  // even if the key were masked.
  EXPECT_THAT(out, Not(HasSubstr("token")));
}

TEST_F(FmpTest, BulkFetchesOnlyStaleAndMissingSymbolsSpacedApart) {
  // One fresh row, one stale row and two symbols without a row cover the three states a bulk
  // lookup has to sort out.
  cache_row("AAPL", "Apple (cached)", "Technology", hours_ago(2));
  cache_row("XOM", "Exxon (stale)", "Energy", hours_ago(10 * 24));
  finnhub_.set_profile("XOM", R"({"name":"Exxon Mobil","finnhubIndustry":"Energy"})");
  finnhub_.set_profile("JPM", R"({"name":"JPMorgan","finnhubIndustry":"Banks"})");
  finnhub_.set_profile("KO", R"({"name":"Coca-Cola","finnhubIndustry":"Beverages"})");

  // Six inputs make four symbols: the empty one is dropped, and " jpm" and "JPM" are the same
  // after trimming and raising.
  auto got = fmp::get_profiles_bulk({"aapl", "XOM", " jpm", "", "KO", "JPM"});

  EXPECT_EQ(got.size(), 4u);
  EXPECT_EQ(got["AAPL"].company_name, "Apple (cached)");
  EXPECT_EQ(got["XOM"].company_name, "Exxon Mobil");
  EXPECT_EQ(got["JPM"].sector, "Financial Services");
  EXPECT_EQ(got["KO"].sector, "Consumer Defensive");
  // Requests follow the first appearance in the input, and the fresh AAPL is not among them.
  EXPECT_THAT(finnhub_.symbols_asked("/stock/profile2"), ElementsAre("XOM", "JPM", "KO"));
  // Three requests leave two gaps. The cached symbol causes no pause.
  EXPECT_THAT(pauses(), ElementsAre(fmp::_RATE_LIMIT_SEC, fmp::_RATE_LIMIT_SEC));
  // The stale row is overwritten, so the next lookup within the cache's lifetime needs no request.
  EXPECT_EQ(cached_name("XOM"), "Exxon Mobil");
  EXPECT_EQ(cached_name("KO"), "Coca-Cola");
}

TEST_F(FmpTest, BulkFailureKeepsStaleValuesAndGivesEmptyProfilesOtherwise) {
  cache_row("XOM", "Exxon (stale)", "Energy", hours_ago(10 * 24));
  // The whole provider fails here, not just one symbol, so each result has to come from the cache
  // or be empty.
  finnhub_.fail("", FakeFinnhub::limit_reached());
  ::testing::internal::CaptureStdout();
  auto got = fmp::get_profiles_bulk({"XOM", "NEW"});
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(got["XOM"].company_name, "Exxon (stale)");
  EXPECT_EQ(got["NEW"].sector, "Unknown");
  // The failure of the first symbol does not end the batch; the second is still asked.
  EXPECT_EQ(finnhub_.symbols_asked("/stock/profile2").size(), 2u);
}

TEST_F(FmpTest, WithoutAKeyNothingIsAskedNothingPausesAndNothingRaises) {
  test::ScopedEnv no_key("FINNHUB_API_KEY", nullptr);
  // Far past its lifetime, yet still better than nothing when the provider cannot be asked.
  cache_row("AAPL", "Apple (stale)", "Technology", hours_ago(30 * 24));
  ::testing::internal::CaptureStdout();
  auto bulk = fmp::get_profiles_bulk({"AAPL", "MSFT", "XOM"});
  auto one = fmp::get_profile("KO");
  auto ratios = fmp::get_basic_financials("AAPL");
  auto surprises = fmp::get_earnings_surprises("AAPL");
  std::string out = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(bulk["AAPL"].company_name, "Apple (stale)");
  EXPECT_EQ(bulk["MSFT"].sector, "Unknown");
  EXPECT_EQ(one.sector, "Unknown");
  // A default object stands for "no ratios known". Comparing the JSON forms covers the fields
  // without naming them one by one.
  EXPECT_EQ(fmp::to_json(ratios), fmp::to_json(fmp::BasicFinancials{}));
  EXPECT_TRUE(surprises.empty());
  EXPECT_TRUE(finnhub_.server().requests().empty());
  // The pause exists to space requests, so a bulk call without requests must not wait, even for
  // three symbols.
  EXPECT_TRUE(pauses().empty());
  EXPECT_THAT(out, HasSubstr("[sectors] FINNHUB_API_KEY not set — cannot fetch profile"));
}

TEST_F(FmpTest, SectorSummaryCountsRepeatsAndOrdersBySectorPlace) {
  finnhub_.set_profile("AAPL", R"({"name":"Apple","finnhubIndustry":"Technology"})");
  finnhub_.set_profile("XOM", R"({"name":"Exxon","finnhubIndustry":"Energy"})");
  finnhub_.set_profile("WID", R"({"name":"Widget","finnhubIndustry":"Widgets"})");
  ::testing::internal::CaptureStdout();
  // AAPL is given twice and counts twice: 2 of 3 is 66.7 percent and 1 of 3 is 33.3. The symbols
  // list still names it once.
  auto slices = fmp::get_sector_summary({"XOM", "AAPL", "aapl"});
  // Four inputs: WID twice is 50 percent, XOM and ZZZZ are 25 percent each. ZZZZ has no profile
  // and lands in Unknown.
  auto with_unmapped = fmp::get_sector_summary({"WID", "WID", "XOM", "ZZZZ"});
  ::testing::internal::GetCapturedStdout();

  nlohmann::ordered_json expected = nlohmann::ordered_json::parse(R"([
    {"sector":"Technology","label":"Technology","color":"#6366f1","count":2,"pct":66.7,
     "symbols":["AAPL"]},
    {"sector":"Energy","label":"Energy","color":"#fb923c","count":1,"pct":33.3,"symbols":["XOM"]}
  ])");
  // An ordered JSON type keeps its keys in sequence, so the comparison covers the order of the
  // fields as well as their values.
  EXPECT_EQ(fmp::to_json(slices), expected);
  // An unmapped sector sorts in Unknown's place, by count, and keeps its own text as label.
  ASSERT_EQ(with_unmapped.size(), 3u);
  // The sector's place decides before the count does: Energy with one entry stands ahead of
  // Widgets with two.
  EXPECT_EQ(with_unmapped[0].sector, "Energy");
  EXPECT_EQ(with_unmapped[1].sector, "Widgets");
  EXPECT_EQ(with_unmapped[1].label, "Widgets");
  EXPECT_EQ(with_unmapped[1].color, "#374151");
  EXPECT_EQ(with_unmapped[1].pct, 50.0);
  EXPECT_EQ(with_unmapped[2].sector, "Unknown");
  // No input gives no slices, so there is no division by a total of zero to handle in a caller.
  EXPECT_TRUE(fmp::get_sector_summary({}).empty());
}

// Finnhub's growths come in percent already (Apple's revenue 5.97, Ford's EPS -17.56): they
// are kept as they come, to one decimal.
TEST_F(FmpTest, BasicFinancialsReadTheMetricObjectWithZerosAsNull) {
  finnhub_.set_metric("AAPL", R"({"metric":{
      "peBasicExclExtraTTM":0, "peNormalizedAnnual":31.5, "pbAnnual":45.2, "psAnnual":"7.9",
      "revenueGrowthTTMYoy":5.9721, "epsGrowthTTMYoy":-17.5563, "grossMarginTTM":44.1,
      "netProfitMarginTTM":25.3, "roeTTM":147.2, "beta":1.29, "52WeekHigh":199.62,
      "52WeekLow":164.08, "dividendYieldIndicatedAnnual":0}})");
  // Two P/E values are offered and the first is 0. It counts as absent, so the second, 31.5, is
  // used.
  auto f = fmp::get_basic_financials("aapl");
  nlohmann::ordered_json expected = nlohmann::ordered_json::parse(R"({
      "pe":31.5, "pb":45.2, "ps":null, "revenue_growth_yoy":6.0, "eps_growth_yoy":-17.6,
      "gross_margin":44.1, "net_margin":25.3, "roe":147.2, "beta":1.29, "week52_high":199.62,
      "week52_low":164.08, "dividend_yield":null})");
  // Growths are rounded to one decimal: 5.9721 to 6.0 and -17.5563 to -17.6. The price-to-sales
  // value arrives as text and becomes null here, as does the dividend yield of 0.
  EXPECT_EQ(fmp::to_json(f), expected);
  auto req = finnhub_.requests("/stock/metric").at(0);
  EXPECT_EQ(req.query_value("symbol"), "AAPL");
  EXPECT_EQ(req.query_value("metric"), "all");
}

TEST_F(FmpTest, FailuresOfRatiosAndSurprisesGiveNullsAndEmptyLists) {
  // The failure is set for the symbol, so it hits both the ratios and the surprises of AAPL.
  finnhub_.fail("AAPL", FakeAnswer::server_error());
  // Valid JSON of the wrong shape: an object where a list is expected. It must be handled like a
  // failed request.
  finnhub_.set_earnings("MSFT", R"({"not":"a list"})");
  ::testing::internal::CaptureStdout();
  auto f = fmp::get_basic_financials("AAPL");
  auto s = fmp::get_earnings_surprises("AAPL");
  auto wrong_shape = fmp::get_earnings_surprises("MSFT");
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(fmp::to_json(f), fmp::to_json(fmp::BasicFinancials{}));
  EXPECT_TRUE(s.empty());
  EXPECT_TRUE(wrong_shape.empty());
  EXPECT_THAT(out, HasSubstr("[sectors] Error fetching financials for AAPL: Finnhub answered HTTP "
                             "500 for /stock/metric"));
  EXPECT_THAT(out, HasSubstr("[sectors] Error fetching earnings surprises for AAPL: "));
  EXPECT_THAT(out, HasSubstr("[sectors] Error fetching earnings surprises for MSFT: "));
}

TEST_F(FmpTest, EarningsSurprisesKeepTheProvidersOrderAndNullForMissingNumbers) {
  // The three entries are complete, partly filled and nearly empty. Unlike the ratios, a number
  // sent as text is read here, so "1.53" becomes 1.53.
  finnhub_.set_earnings("AAPL", R"([
      {"period":"2024-06-30","actual":1.4,"estimate":1.35,"surprise":0.05,"surprisePercent":3.7},
      {"period":"2024-03-31","actual":"1.53","estimate":null},
      {"actual":1.0}])");
  auto s = fmp::get_earnings_surprises("AAPL", 3);
  nlohmann::ordered_json expected = nlohmann::ordered_json::parse(R"([
      {"period":"2024-06-30","actual":1.4,"estimate":1.35,"surprise":0.05,"surprise_pct":3.7},
      {"period":"2024-03-31","actual":1.53,"estimate":null,"surprise":null,"surprise_pct":null},
      {"period":"","actual":1.0,"estimate":null,"surprise":null,"surprise_pct":null}])");
  // A missing period becomes an empty text, while missing numbers become null. An entry with gaps
  // is kept and not dropped.
  EXPECT_EQ(fmp::to_json(s), expected);
  // The caller's limit is passed on to the provider.
  EXPECT_EQ(finnhub_.requests("/stock/earnings").at(0).query_value("limit"), "3");
}

// Finnhub is asked only about tickers.
TEST_F(FmpTest, OnlyTickersReachFinnhub) {
  ::testing::internal::CaptureStdout();
  // The refusal takes the same form as an unknown symbol, so callers need no extra branch for it.
  EXPECT_EQ(fmp::get_profile("..").sector, "Unknown");
  EXPECT_TRUE(fmp::get_earnings_surprises("../x").empty());
  (void)::testing::internal::GetCapturedStdout();
  // Checked after both calls, so it covers the profile as well as the surprises path.
  EXPECT_TRUE(finnhub_.server().requests().empty());
}

// Candles come from the chart API; dates are the exchange's wall clock.
class FmpCandlesTest : public ::testing::Test {
 protected:
  // Declared before the environment override, which needs the server's address when it is
  // constructed. Members are destroyed in reverse, so the override ends while the server still
  // exists.
  test::FakeYahoo yahoo_;
  test::ScopedEnv base_{"YAHOO_CHART_BASE_URL", yahoo_.base_url().c_str()};
};

TEST_F(FmpCandlesTest, ResolutionChoosesTheIntervalAndTheDateForm) {
  // 2024-03-15 14:30:00 UTC is 10:30 in New York (daylight time).
  const std::int64_t t = 1710513000;
  // The second bar starts 900 seconds, or 15 minutes, after the first. Close is the fifth value
  // and volume the last.
  yahoo_.set_bars("AAPL", {{t, 10, 12, 9, 11, 1000}, {t + 900, 11, 13, 10, 12.5, 2000}});
  struct Case {
    const char* resolution;
    const char* interval;
    const char* first_date;
  };
  // Minute resolutions give a date with time, while day, week and month give the date alone. An
  // unfamiliar resolution asks for daily bars but keeps the time in the date.
  const Case cases[] = {
      {"15", "15m", "2024-03-15 10:30:00"}, {"1", "1m", "2024-03-15 10:30:00"},
      {"D", "1d", "2024-03-15"},            {"W", "1wk", "2024-03-15"},
      {"M", "1mo", "2024-03-15"},           {"X", "1d", "2024-03-15 10:30:00"},
  };
  for (const auto& c : cases) {
    yahoo_.server().clear_log();
    auto bars = fmp::get_candles("AAPL", c.resolution, 30);
    // An ASSERT, because the next line reads the first bar.
    ASSERT_EQ(bars.size(), 2u) << c.resolution;
    EXPECT_EQ(bars[0].date, c.first_date) << c.resolution;
    // The log is cleared at the start of each pass, so the first entry belongs to this resolution.
    EXPECT_EQ(yahoo_.requests("AAPL").at(0).query_value("interval"), c.interval) << c.resolution;
  }
  auto bars = fmp::get_candles("AAPL", "D", 30);
  EXPECT_DOUBLE_EQ(bars[1].close, 12.5);
  EXPECT_DOUBLE_EQ(bars[1].volume, 2000);
  auto req = yahoo_.requests("AAPL").back();
  // A missing parameter reads as 0, so the difference below fails clearly instead of the
  // conversion throwing.
  auto from = std::stoll(req.query_value("period1").value_or("0"));
  auto to = std::stoll(req.query_value("period2").value_or("0"));
  // 30 days of 86,400 seconds. Only the distance is compared, since the end of the range depends
  // on when the test runs.
  EXPECT_EQ(to - from, 30 * 86400);
}

TEST_F(FmpCandlesTest, BarsWithMissingValuesAreSkipped) {
  // The second bar lacks its high and the third its volume. One missing value is enough to drop
  // the bar; it is not filled with zero.
  yahoo_.set_bars("SPY", {{1710513000, 1, 2, 0.5, 1.5, 10},
                          {1710599400, 1, std::nullopt, 0.5, 1.5, 10},
                          {1710685800, 1, 2, 0.5, 1.75, std::nullopt},
                          {1710772200, 2, 3, 1.5, 2.5, 20}});
  auto bars = fmp::get_candles("SPY");
  ASSERT_EQ(bars.size(), 2u);
  EXPECT_EQ(bars[0].date, "2024-03-15");
  // The fourth bar, three days after the first, follows directly: the gap leaves no placeholder in
  // the list.
  EXPECT_EQ(bars[1].date, "2024-03-18");
}

TEST_F(FmpCandlesTest, SymbolIsSentAsOnePathSegment) {
  yahoo_.set_bars("^VIX", {{1710513000, 14, 15, 13, 14.5, 0}});
  auto bars = fmp::get_candles("^VIX");
  ASSERT_EQ(bars.size(), 1u);
  // The raw target is compared because a decoded path would hide whether the caret was escaped.
  // The question mark right after it shows that the symbol ends the path.
  EXPECT_THAT(yahoo_.requests("^VIX").at(0).raw_target, HasSubstr("/v8/finance/chart/%5EVIX?"));
}

// A symbol that is no ticker never reaches the chart service (".." would fold the path
// away to /v8/finance/); one with a class separator stays one segment.
TEST_F(FmpCandlesTest, OnlyTickersReachTheChartService) {
  yahoo_.set_bars("BRK/B", {{1710513000, 14, 15, 13, 14.5, 0}});
  ::testing::internal::CaptureStdout();
  for (const char* symbol : {"..", ".", "../chart", "A B"}) {
    // The refusal is not thrown to the caller; it comes back as an empty list, like other
    // failures.
    EXPECT_TRUE(fmp::get_candles(symbol).empty()) << symbol;
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Checked before the valid symbol is asked, since that request would fill the log.
  EXPECT_TRUE(yahoo_.server().requests().empty());
  EXPECT_THAT(out, HasSubstr("[fmp] get_candles error for ..: Invalid symbol for an outside "
                             "service: '..'"));
  ASSERT_EQ(fmp::get_candles("BRK/B").size(), 1u);
  // The slash is sent as %2F. Left as it is, it would split the symbol into two path segments and
  // ask for something else.
  EXPECT_THAT(yahoo_.requests("BRK/B").at(0).raw_target, HasSubstr("/v8/finance/chart/BRK%2FB?"));
}

TEST_F(FmpCandlesTest, FailuresGiveAnEmptyListAndALine) {
  yahoo_.set_answer("BAD", FakeAnswer::malformed_json());
  // Well-formed JSON with a null result, so the parser succeeds and the client has to notice the
  // missing data itself.
  yahoo_.set_answer("NONE", FakeAnswer::json(R"({"chart":{"result":null,"error":{"code":"x"}}})"));
  ::testing::internal::CaptureStdout();
  // No bars were set for this symbol, and the fake answers it with HTTP 404.
  auto unknown = fmp::get_candles("ZZZZ");
  auto malformed = fmp::get_candles("BAD");
  auto none = fmp::get_candles("NONE");
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(unknown.empty());
  EXPECT_TRUE(malformed.empty());
  EXPECT_TRUE(none.empty());
  EXPECT_THAT(out, HasSubstr("[fmp] get_candles error for ZZZZ: Yahoo answered HTTP 404"));
  EXPECT_THAT(out, HasSubstr("[fmp] get_candles error for BAD: answer is not JSON"));
}

TEST(FmpConnection, RefusedBaseUrlCountsAsAFailingService) {
  // Plain http to a host other than this machine. The refusal must take the same path as a broken
  // service: no bars and a printed line, with no exception for the caller.
  test::ScopedEnv base("YAHOO_CHART_BASE_URL", "http://example.com");
  ::testing::internal::CaptureStdout();
  auto bars = fmp::get_candles("AAPL");
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(bars.empty());
  EXPECT_THAT(out, HasSubstr("plain http is allowed only for 127.0.0.1"));
}
