/*
 * Exercises the per-symbol dossier, its chart, the saved Markdown report, the streamed
 * fundamentals brief and the sector summary. A test first writes and commits its ledger rows and
 * gives the Finnhub, Yahoo and model fakes their answers, then sends requests through the fixture
 * and compares the JSON, the event stream or the written file. The clock and the request pause are
 * process-wide settings, so the fixture sets them before a test and resets them after it. Several
 * tests also read what the fakes received, to check what was asked and not only what was answered.
 */
#include "common/clock.h"
#include "sidecar/Team/fmp.h"
#include "sidecar/Team/keychain.h"
#include "sidecar/api/assistant/intel_report.h"
#include "sidecar/api/assistant/symbol_context.h"
#include "sidecar/api/state.h"
#include "sidecar/http/sse.h"
#include "tests/fakes/api_fixture.h"
#include "tests/fakes/fake_finnhub.h"
#include "tests/fakes/fake_messages_api.h"
#include "tests/fakes/fake_yahoo.h"
#include "tests/fakes/ledger_rows.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace tamsel;
using nlohmann::json;
using test::FakeMessagesApi;
using test::kAccount;

namespace {

// n daily bars ending on the fixed day, closes rising by 1 from 100.
std::vector<test::YahooBar> daily_bars(int n) {
  // The last bar falls on the fixed time and the earlier ones step back 86,400 seconds at a time,
  // weekends included. The last close is 99 + n: 179 for 80 bars and 129 for 30, figures the tests
  // below rely on.
  std::vector<test::YahooBar> bars;
  const std::int64_t last = 1748880000;  // 2025-06-02 16:00 UTC
  for (int i = 0; i < n; ++i) {
    const double close = 100.0 + i;
    bars.push_back({last - (n - 1 - i) * 86400, close - 0.5, close + 1, close - 1, close, 1000});
  }
  return bars;
}

// Binary mode keeps line endings as written, so the comparison is byte for byte. A file that
// cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

class IntelRoutes : public test::ApiTest {
 protected:
  // The base fixture is set up first because open_desk needs its environment. The label "Main" is
  // what the dossier, report and prompt tests expect for kAccount, and the commit makes the row
  // visible to other connections.
  void SetUp() override {
    ApiTest::SetUp();
    clock::set_now(test::fresh_rate_window());
    // An empty function replaces the pause between requests, so the tests do not spend real time
    // waiting.
    fmp::set_request_pause([](std::chrono::duration<double>) {});
    auto desk = open_desk();
    desk.execute("INSERT INTO accounts (account_number, label) VALUES (?, 'Main')", {kAccount});
    desk.commit();
  }
  // Undoes SetUp in reverse order, so that neither the pause nor the set clock carries over into
  // the next test of the process.
  void TearDown() override {
    fmp::set_request_pause(nullptr);
    clock::set_now(std::nullopt);
    ApiTest::TearDown();
  }

  // Sends a GET straight to the dispatcher and returns the JSON of each event in order. It expects
  // frames of the form "data: ", one JSON text and a blank line. For "data: {}\n\n" the blank line
  // is found at 8, the two characters from 6 are parsed, and the next frame starts at 10.
  std::vector<json> stream(const std::string& target) {
    auto req = http::make_request("GET", target, "", {{"X-API-Key", test::kTestKey}});
    req.remote_addr = "127.0.0.1";
    auto res = server_->dispatch(std::move(req));
    // EXPECT, because gtest's ASSERT macros only work in functions returning void. A plain answer
    // then yields an empty list, which the callers' size assertions reject.
    EXPECT_TRUE(res.stream) << res.status << " " << res.body;
    std::vector<json> events;
    if (!res.stream) return events;
    const std::string bytes = http::collect_event_stream(res);
    for (std::size_t at = 0; at < bytes.size();) {
      const auto end = bytes.find("\n\n", at);
      events.push_back(json::parse(bytes.substr(at + 6, end - at - 6)));
      at = end + 2;
    }
    return events;
  }

  // The order of these members matters: the connection refers to finnhub_ and the environment
  // value comes from yahoo_, so both fakes must be constructed first. Destruction runs the other
  // way, and the fakes go last.
  test::FakeFinnhub finnhub_;
  test::FinnhubConnection connected_{finnhub_};
  test::FakeYahoo yahoo_;
  test::ScopedEnv yahoo_base_{"YAHOO_CHART_BASE_URL", yahoo_.base_url().c_str()};
};

TEST_F(IntelRoutes, ChartRangesAndShortHistories) {
  yahoo_.set_bars("AAPL", daily_bars(80));
  yahoo_.set_bars("TINY", daily_bars(14));

  // An unknown range is reported as an error inside a normal answer, and it is refused before any
  // request goes to Yahoo.
  EXPECT_EQ(ok("/api/intel/AAPL/chart?range=9Y"), json({{"error", "Unknown range: 9Y"}}));
  EXPECT_TRUE(yahoo_.requests("AAPL").empty());

  // Lower case finds the bars stored under AAPL. All 80 bars are counted, but the default range
  // returns 63 points, ending with the newest close, 100 + 79 = 179.
  const json three = ok("/api/intel/aapl/chart");
  EXPECT_EQ(three["bars"], 80);
  EXPECT_EQ(three["price_series"].size(), 63u);
  EXPECT_EQ(three["price_series"].back()["close"], 179.0);

  const json one_day = ok("/api/intel/AAPL/chart?range=1D");
  EXPECT_LE(one_day["price_series"].size(), 26u);
  EXPECT_LE(one_day["rsi_series"].size(), 26u);
  EXPECT_EQ(yahoo_.requests("AAPL").back().query_value("interval"), "15m");

  // Fourteen bars are too few for the series, so all three come back empty while the count still
  // tells how many were found.
  const json tiny = ok("/api/intel/TINY/chart?range=1Y");
  EXPECT_EQ(tiny, json({{"rsi_series", json::array()}, {"macd_series", json::array()},
                        {"price_series", json::array()}, {"bars", 14}}));

  // A symbol without bars gets an error in the answer, while a path that is blank once trimmed is
  // a 400.
  EXPECT_EQ(ok("/api/intel/NONE/chart"), json({{"error", "No data returned"}}));
  expect_400("/api/intel/%20/chart", "Invalid symbol: ''");
}

TEST_F(IntelRoutes, RealizedPnlIsTheLedgersPerAccount) {
  // Main: 100 shares bought at 50 and 60 sold at 55 (+300, 40 still held), a put sold at 2
  // and bought back at 0.50 (+150). Second: a put sold and still open. The cash of the
  // fills says -1,550 and +100; the ledger has realised +450 and 0.
  const std::string put = "AAPL  250620P00150000";
  {
    auto desk = open_desk();
    // The second account is there to show that an account with nothing closed is still listed,
    // with its label and a net of 0.
    desk.execute("INSERT INTO accounts (account_number, label) VALUES ('5WX00002', 'Second')");
    test::add_trade(desk, {.action = "Buy", .symbol = "AAPL", .quantity = 100, .fill_price = 50,
                           .executed_at = "2025-03-03T15:00:00Z", .total_value = -5000,
                           .instrument_type = "Equity"});
    test::add_trade(desk, {.action = "Sell", .symbol = "AAPL", .quantity = 60, .fill_price = 55,
                           .executed_at = "2025-03-04T15:00:00Z", .total_value = 3300,
                           .instrument_type = "Equity"});
    // These rows name no account and count for Main: one contract of 100 shares gains (2.00 -
    // 0.50) x 100 = 150, which joins the 60 x 5 = 300 of the shares.
    test::add_trade(desk, {.action = "STO", .symbol = put, .fill_price = 2.0,
                           .executed_at = "2025-03-05T15:00:00Z", .total_value = 200});
    test::add_trade(desk, {.action = "BTC", .symbol = put, .fill_price = 0.5,
                           .executed_at = "2025-03-06T15:00:00Z", .total_value = -50});
    test::add_trade(desk, {.action = "STO", .symbol = put, .fill_price = 1.0,
                           .executed_at = "2025-03-05T15:00:00Z", .total_value = 100,
                           .account = "5WX00002"});
    desk.commit();
  }
  const json d = ok("/api/intel/AAPL");
  EXPECT_EQ(d["realized_pnl"], 450.0);
  ASSERT_EQ(d["realized_pnl_by_account"].size(), 2u);
  EXPECT_EQ(d["realized_pnl_by_account"][0]["account_number"], kAccount);
  EXPECT_EQ(d["realized_pnl_by_account"][0]["net"], 450.0);
  EXPECT_EQ(d["realized_pnl_by_account"][1]["account_number"], "5WX00002");
  EXPECT_EQ(d["realized_pnl_by_account"][1]["account_label"], "Second");
  EXPECT_EQ(d["realized_pnl_by_account"][1]["net"], 0.0);
  // The P&L page's figure for the symbol.
  const json by_symbol = ok("/api/pnl/by-symbol");
  // Shares and options of both accounts collapse into one AAPL row, whose figure must agree with
  // the dossier's total.
  ASSERT_EQ(by_symbol.size(), 1u) << by_symbol.dump();
  EXPECT_EQ(by_symbol[0]["realized"], 450.0);
}

TEST_F(IntelRoutes, DossierOfAHeldSymbol) {
  {
    auto desk = open_desk();
    // A short put opened at 2.00 and now at 1.50 is ahead by 0.50 x 100 = 50. The call below gains
    // 1.00 x 2 x 100 = 200, a third of its opening price, hence 33.3 captured.
    test::add_position(desk, {.symbol = "AAPL  250620P00150000", .quantity = -1, .open_price = 2.0,
                              .current_price = 1.5});
    // A long call whose price rose gains: the side signs the P&L.
    test::add_position(desk, {.symbol = "AAPL  250620C00200000", .direction = "Long",
                              .quantity = 2, .open_price = 3.0, .current_price = 4.0});
    // Another underlying, which must stay out of the dossier: only the two AAPL options are
    // expected.
    test::add_position(desk, {.symbol = "MSFT  250620P00300000", .quantity = -1, .open_price = 1});
    test::add_trade(desk, {.action = "STO", .symbol = "AAPL  250620P00150000", .fill_price = 2.0});
    test::add_trade(desk, {.action = "BTO", .symbol = "AAPL  250620C00200000", .quantity = 2,
                           .fill_price = 3.0});
    // The item is attached to the first list owned by 'brask', which must already exist. Without
    // one the SELECT yields no row, nothing is inserted, and the score check below fails.
    desk.execute(
        "INSERT INTO watchlist_items (watchlist_id, symbol, brask_score, filter_mode, "
        "last_evaluated_at) SELECT id, 'AAPL', 8.1, 'strict', '2025-06-01' FROM watchlists "
        "WHERE owner = 'brask' ORDER BY id LIMIT 1");
    // Two rows of one strike on the latest day count once, the better one (as on the Radar);
    // an older day does not count.
    desk.execute(
        "INSERT INTO brask_evaluations (symbol, evaluated_at, filter_mode, brask_score, "
        "strike_suggested, otm_probability) VALUES "
        "('AAPL', '2025-06-01 10:00:00', 'Core', 7, 140, 0.8), "
        "('AAPL', '2025-06-01 11:00:00', 'Edge', 6, 140, 0.8), "
        "('AAPL', '2025-06-01 11:00:00', 'Core', 9, 135, 0.845), "
        "('AAPL', '2025-05-30 11:00:00', 'Core', 9.9, 130, 0.9)");
    // Two dates are stored and the dossier is expected to show the nearer one.
    desk.execute(
        "INSERT INTO earnings_calendar (symbol, earnings_date, time_of_day, confirmed) VALUES "
        "('AAPL', '2025-07-30', 'AMC', 1), ('AAPL', '2025-10-30', 'AMC', 0)");
    desk.commit();
  }
  finnhub_.set_profile("AAPL", R"({"name":"Apple Inc","finnhubIndustry":"Technology"})");
  finnhub_.set_metric("AAPL", R"({"metric":{"peBasicExclExtraTTM":30.5,"beta":1.2}})");
  finnhub_.set_earnings("AAPL", R"([{"period":"2025-03-31","actual":1.6,"estimate":1.5,"surprisePercent":6.7}])");
  yahoo_.set_bars("AAPL", daily_bars(30));

  const json d = ok("/api/intel/aapl");
  EXPECT_EQ(d["symbol"], "AAPL");
  EXPECT_EQ(d["company_name"], "Apple Inc");
  EXPECT_EQ(d["sector"], "Technology");
  EXPECT_TRUE(d["sector_color"].is_string());
  ASSERT_EQ(d["positions"].size(), 2u);
  EXPECT_EQ(d["positions"][0]["unrealized_pnl"], 50.0);
  EXPECT_EQ(d["positions"][0]["account_label"], "Main");
  EXPECT_EQ(d["positions"][1]["option_type"], "C");
  EXPECT_EQ(d["positions"][1]["unrealized_pnl"], 200.0);
  EXPECT_EQ(d["positions"][1]["pct_captured"], 33.3);
  // Both options are still open: nothing is realised yet, whatever their cash.
  EXPECT_EQ(d["realized_pnl"], 0.0);
  EXPECT_EQ(d["realized_pnl_by_account"][0]["net"], 0.0);
  EXPECT_EQ(d["earnings"]["earnings_date"], "2025-07-30");
  EXPECT_EQ(d["brask"]["brask_score"], 8.1);
  // Of the four evaluations, 9.9 is from an older day and 6 loses to 7 at strike 140. That leaves
  // strike 135 with 9 and strike 140 with 7, best score first.
  ASSERT_EQ(d["brask_puts"].size(), 2u);
  EXPECT_EQ(d["brask_puts"][0]["strike_suggested"], 135.0);
  EXPECT_EQ(d["brask_puts"][1]["brask_score"], 7.0);  // the better row of strike 140
  EXPECT_EQ(d["brask_puts"][1]["filter_mode"], "Core");
  // The Radar and the chat's symbol context show the same puts.
  EXPECT_EQ(ok("/api/brask/recommendations")[0]["puts"], d["brask_puts"]);
  {
    auto desk = open_desk();
    const std::string context = api::symbol_context_from_db(desk, "AAPL");
    // Fields the evaluation row lacks print as a dash. The literal is split before "d" because a
    // hex escape takes every hex digit that follows, and d is one.
    EXPECT_NE(context.find("  \xE2\x80\xA2 $140.00 exp \xE2\x80\x94 (\xE2\x80\x94" "d): premium "
                           "$\xE2\x80\x94, delta \xE2\x80\x94, OTM prob 80.0%, score 7.0\n"),
              std::string::npos)
        << context;
    EXPECT_EQ(context.find("score 6.0"), std::string::npos) << context;
  }
  EXPECT_EQ(d["zilo_radar"], json::array());  // the covered-call screen never ran here
  EXPECT_EQ(d["technicals"]["current_price"], 129.0);
  EXPECT_EQ(d["financials"]["pe"], 30.5);
  EXPECT_EQ(d["earnings_surprises"][0]["period"], "2025-03-31");
  // Pins the number of top-level fields, so adding or dropping one in the dossier has to be
  // reflected here.
  std::vector<std::string> keys;
  for (const auto& [k, v] : d.items()) keys.push_back(k);
  EXPECT_EQ(keys.size(), 16u);

  expect_400("/api/intel/A%20B", "Invalid symbol: 'A B'");
}

TEST_F(IntelRoutes, SavedReportLandsInTheReportsFolder) {
  // The symbol is trimmed and upper-cased before it goes into the file name. With an empty data
  // object, the report is only its title and date.
  auto saved = post("/api/intel/save", {{"symbol", " aapl "}, {"data", json::object()}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  const std::string name = "Intel_AAPL_" + clock::today_local_iso() + ".md";
  EXPECT_EQ(saved.json(), json({{"saved", name}}));
  EXPECT_EQ(read_file(api::paths().inbox_path / name),
            "# Intel \xE2\x80\x94 AAPL\n**Date:** " + clock::today_local_iso() + "\n");

  // The symbol is a json value so that null can be sent too. A slash would act as a path separator
  // in the file name, so such symbols are refused, while blank and null count as not given.
  struct Case {
    json symbol;
    std::string detail;
  } refused[] = {
      {"BRK/B", "Invalid symbol: 'BRK/B'"},
      {"../x", "Invalid symbol: '../x'"},
      {"  ", "symbol is required"},
      {nullptr, "symbol is required"},
  };
  for (const auto& c : refused) {
    auto answer = post("/api/intel/save", {{"symbol", c.symbol}, {"data", json::object()}});
    EXPECT_EQ(answer.status, 400) << c.symbol.dump();
    EXPECT_EQ(answer.json()["detail"], c.detail);
  }
  // Only the first save may have left a file; a refused request that still wrote one would raise
  // the count.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(api::paths().inbox_path)) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

TEST_F(IntelRoutes, ReportSectionsReadTheDossier) {
  // Calls the renderer directly with a hand-made dossier full of gaps: no 200-day average, an
  // empty support list, a null current_dte, a null P&L and an empty account label. The numbers
  // have more digits than the report prints, so rounding shows too.
  const json data = {
      {"technicals",
       {{"current_price", 101.5}, {"change_pct", 0.0}, {"trend", "Uptrend"}, {"rsi", 55.2},
        {"rsi_signal", "Neutral"}, {"macd_signal", "Bullish"}, {"sma_20", 99.1},
        {"sma_50", 95.0}, {"week52_high", 120.0}, {"pct_from_52w_high", -15.42},
        {"week52_low", 80.0}, {"pct_from_52w_low", 26.88}, {"resistance", {110.0, 115.5}},
        {"support", json::array()}}},
      {"positions",
       {{{"instrument_type", "Equity Option"}, {"direction", "Short"}, {"option_type", "P"},
         {"quantity", -1}, {"strike", 95.0}, {"expiration_date", "2025-06-20"},
         {"current_dte", nullptr}, {"pct_captured", 40.4}, {"unrealized_pnl", 42.5},
         {"account_label", "Main"}},
        {{"instrument_type", "Equity"}, {"quantity", 100}, {"open_price", 90},
         {"unrealized_pnl", nullptr}, {"account_label", ""}, {"account_number", "5WX1"}}}},
      {"brask_puts",
       {{{"strike_suggested", 90.0}, {"expiration_suggested", "2025-07-18"}, {"dte_suggested", 46},
         {"delta_suggested", -0.2}, {"premium_suggested", 1.1}, {"otm_probability", 0.65},
         {"brask_score", 7.44}}}},
      {"earnings", {{"earnings_date", "2025-07-30"}, {"time_of_day", "BMO"}, {"confirmed", 0}}},
  };
  const std::string r = api::render_intel_report("XYZ", "2025-06-02", data, "  The brief.  ");
  // A change of 0.0 still prints as +0.0%, so zero is not taken for missing. A missing average or
  // P&L becomes a dash, a null day count becomes "?d", and an empty label falls back to the
  // account number. 40.4 rounds to 40%, 7.44 to 7.4, and the brief loses its outer spaces.
  for (const char* piece : {
           "**Current Price:** $101.5 (+0.0% today)\n",
           "| 200-day SMA | $\xE2\x80\x94 |\n",
           "| 52-week High | $120.0 (-15.4% from high) |\n",
           "**Key Levels:**\n- Resistance: $110.0, $115.5\n\n",
           "| Main | Short P | -1 \xC3\x97 $95.0 P exp 2025-06-20 (?d, 40% captured) | $+42.50 |\n",
           "| 5WX1 | Equity | 100 shares @ $90.00 | \xE2\x80\x94 |\n",
           "| $90.0 | 2025-07-18 | 46 | -0.20 | $1.10 | 65% | 7.4/10 |\n",
           "**Next:** 2025-07-30 (Before Open)\n**Confirmed:** Unconfirmed\n",
           "## Fundamentals\n\nThe brief.\n",
       }) {
    EXPECT_NE(r.find(piece), std::string::npos) << piece << "\n---\n" << r;
  }
  // An empty list drops its line, and absent financials drop their whole section.
  EXPECT_EQ(r.find("- Support:"), std::string::npos);
  EXPECT_EQ(r.find("## Key Metrics"), std::string::npos);
}

TEST_F(IntelRoutes, FundamentalsBriefStreamsThroughTheModel) {
  // The key has to be stored before the request, since the route answers 503 without one.
  keychain::set_credential("ANTHROPIC_API_KEY", FakeMessagesApi::kKey);
  FakeMessagesApi api;
  // The scripted turn has two pieces of text, so the stream should carry two text events followed
  // by the done event.
  api.script({test::turn({test::text(std::vector<std::string>{"## Business ", "Overview\n\xE2\x80\x94"})})});
  finnhub_.set_metric("ZZZ", R"({"metric":{"peBasicExclExtraTTM":12.25,"revenueGrowthTTMYoy":5.04}})");

  const auto events = stream("/api/intel/zzz/fundamentals");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["text"], "## Business ");
  EXPECT_EQ(events[2], json({{"done", true}}));
  const json body = api.bodies().at(0);
  EXPECT_EQ(body["model"], "claude-sonnet-5-5");
  EXPECT_EQ(body["max_tokens"], 8000);
  EXPECT_EQ(body["output_config"], json({{"effort", "low"}}));
  EXPECT_FALSE(body.contains("tools"));
  const std::string user = body["messages"][0]["content"];
  // The whole prompt is compared. 12.25 is exact in binary and prints as 12.2 because the tie
  // rounds to the even digit; 5.04 prints as +5.0%. ZZZ is not held yet, so there is no portfolio
  // section.
  EXPECT_EQ(user,
            "Generate a fundamentals brief for **ZZZ**.\n\nHere is live financial data to "
            "reference:\n\n**Live financial metrics (Finnhub):**\n- P/E (TTM): 12.2\n"
            "- Revenue growth YoY: +5.0%\n");
  EXPECT_NE(body["system"].get<std::string>().find(clock::today_local_iso()), std::string::npos);

  {
    // Holding the symbol changes the prompt of the second request, which is checked further down.
    auto desk = open_desk();
    test::add_position(desk, {.symbol = "ZZZ", .direction = "Long", .quantity = 100,
                              .open_price = 10, .instrument_type = "Equity"});
    desk.commit();
  }
  // An error of the model service does not change the HTTP answer: the stream opens as usual and
  // its single event carries the error.
  api.script_answers({test::service_error(529, "overloaded_error", "Overloaded")});
  const auto failed = stream("/api/intel/ZZZ/fundamentals");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["error"], "Overloaded (HTTP 529)");
  EXPECT_NE(api.bodies().back()["messages"][0]["content"].get<std::string>().find(
                "\nCurrent portfolio exposure:\n\n**Current positions:**\n  - Main: 100 shares @ $10"),
            std::string::npos);
}

TEST_F(IntelRoutes, FundamentalsRefusals) {
  auto without_key = get("/api/intel/ZZZ/fundamentals");
  EXPECT_EQ(without_key.status, 503);
  EXPECT_EQ(without_key.json()["detail"], "ANTHROPIC_API_KEY not configured");
  // Nine more requests bring the total to ten. They all fail for want of a key but still use up
  // the allowance, so the eleventh gets 429 and not 503.
  for (int i = 0; i < 9; ++i) get("/api/intel/ZZZ/fundamentals");
  auto eleventh = get("/api/intel/ZZZ/fundamentals");
  EXPECT_EQ(eleventh.status, 429);
  EXPECT_EQ(eleventh.json()["detail"], "Rate limit exceeded: max 10 requests per 60s");
  // Sent when the allowance is already spent: the answer is still 400, so the symbol is checked
  // ahead of the rate limit.
  expect_400("/api/intel/%24%24%24%24%24%24%24%24%24%24%24%24%24/fundamentals",
             "Invalid symbol: '$$$$$$$$$$$$$'");
}

TEST_F(IntelRoutes, SectorSummaryOfHeldUnderlyings) {
  EXPECT_EQ(ok("/api/sector-summary"), json::array());
  {
    auto desk = open_desk();
    // One holding has a slash in its symbol and the other is an option in a different account,
    // which the account filter must leave out.
    test::add_position(desk, {.symbol = "BRK/B", .direction = "Long", .quantity = 10,
                              .open_price = 400, .instrument_type = "Equity"});
    test::add_position(desk, {.symbol = "XOM   250620P00100000", .quantity = -1,
                              .open_price = 1, .account = "OTHER"});
    desk.commit();
  }
  finnhub_.set_profile("BRK/B", R"({"name":"Berkshire","finnhubIndustry":"Insurance"})");
  const json mine = ok("/api/sector-summary?account=" + std::string(kAccount));
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0]["symbols"], json({"BRK/B"}));
  // The profile says "Insurance", so the route groups by a broader sector and not by Finnhub's own
  // industry text.
  EXPECT_EQ(mine[0]["sector"], "Financial Services");
  // The held "BRK/B" went out as one query value, percent-encoded.
  const auto asked = finnhub_.requests("/stock/profile2");
  ASSERT_FALSE(asked.empty());
  EXPECT_NE(asked[0].raw_target.find("symbol=BRK%2FB"), std::string::npos) << asked[0].raw_target;
  // Without the filter both holdings count. The sum is compared because the order of the two
  // sector rows is not the point here.
  EXPECT_EQ(ok("/api/sector-summary")[0]["count"].get<int>() +
                ok("/api/sector-summary")[1]["count"].get<int>(),
            2);
}
