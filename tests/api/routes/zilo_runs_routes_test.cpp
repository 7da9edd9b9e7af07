// The Zilo screens' children through the run routes, each a real orvell-api against a fake
// Tradier on the fixture desk: the long-call screen over a cached universe, the covered-call
// radar on the desk's holdings (owned, through the Tradier fallback) and on the long-call
// passers (buy-write), and the results and picks each leaves behind, or keeps.
#include "sidecar/Team/option_symbol.h"
#include "tests/agents/screen_market.h"
#include "tests/api/routes/run_routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace tamsel;
using nlohmann::json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsSupersetOf;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

constexpr const char* kLongCallRun = "/api/zilo/long-call/run";
constexpr const char* kLongCallLog = "/api/zilo/long-call/run/log";
constexpr const char* kRadarRun = "/api/zilo/radar/run";
constexpr const char* kRadarLog = "/api/zilo/radar/run/log";

// Each test starts with yesterday's rows and picks already on the desk, so its checks can tell a
// set that was replaced from one that was kept. A test adds holdings with hold(), drives one child
// with run(), and reads what is left through the result routes and picks().
class ZiloRun : public test::ScreenChildRun {
 protected:
  void SetUp() override {
    ScreenChildRun::SetUp();
    connect(market.tradier);
    // Both quotes fall within the long-call screen's $5 to $60 price range, so its log counts two
    // candidates even though F has nothing to offer.
    cache_universe({"KO", "F"});
    market.tradier.set_quote("KO", 50);
    market.tradier.set_quote("F", 12);
    // KO: a LEAPS every long-call criterion likes, and two calls to write a month out.
    market.expirations("KO", {30, 200});
    // Bid 10.9 and ask 11.1 give the mid of 11.0 that the log line and the saved ratio are worked
    // from.
    market.chain("KO", 200, {test::call(40, 10.9, 11.1, 0.88, 0.30, 600)});
    // The mids are 0.50 and 0.12. On a 50 stock the first earns 1% in 30 days, times 12 is 12.0% a
    // year; the second earns 0.24%, or 2.88%, printed as 2.9%. Only the 52 strike passes the owned
    // radar's filter.
    market.chain("KO", 30, {test::call(52, 0.48, 0.52, 0.25, 0.3, 500),
                            test::call(55, 0.10, 0.14, 0.10, 0.3, 500)});
    // With no expirations, F takes the empty path in both screens: it is logged as having no
    // candidates and saves no row.
    market.expirations("F", {});

    // The tables and lists, as the result routes make them; then yesterday's results of
    // every kind and the picks that went with them.
    ok("/api/zilo/radar");
    ok("/api/zilo/long-call");
    auto conn = open_desk();
    // One symbol per radar mode, OLD for owned and BW for buy-write, shows which mode's rows a run
    // touched. The last statement copies each list's owner into added_by, so both lists start with
    // one pick, such as "OLD/zilo". The account is the one hold() files its positions under.
    conn.exec_script(
        "INSERT INTO accounts (account_number, label, tracked) VALUES ('5WX01', 'Main', 1);"
        "INSERT INTO zilo_lc_evaluations (symbol, evaluated_at, score, pass_filter) VALUES "
        "('OLD', '2025-06-01T09:00:00', 9.0, 1);"
        "INSERT INTO zilo_cc_evaluations (symbol, evaluated_at, score, mode) VALUES "
        "('OLD', '2025-06-01T09:00:00', 9, 'owned'), ('BW', '2025-06-01T09:00:00', NULL, "
        "'buy_write');"
        "INSERT INTO watchlist_items (watchlist_id, symbol, added_by, brask_score) SELECT id, "
        "'OLD', owner, 9 FROM watchlists WHERE owner IN ('zilo', 'zilo_lc');");
    conn.commit();
  }

  // Adds one open long position. Without a strike it is a share holding, and option type, strike
  // and expiration are stored as null; with a strike it is a call, and the expiration must be
  // given too, because the option symbol is built from it.
  void hold(const std::string& symbol, const std::string& type, double quantity,
            double open_price, std::optional<double> strike = std::nullopt,
            const std::string& expiration = "") {
    auto conn = open_desk();
    const std::string occ =
        strike ? ledger::occ_symbol(symbol, expiration, 'C', *strike) : symbol;
    // The full option symbol goes in symbol and the plain ticker in underlying_symbol; for shares
    // the two are the same.
    conn.execute(
        "INSERT INTO positions (account_number, symbol, underlying_symbol, instrument_type, "
        "option_type, strike, expiration_date, quantity, direction, open_price, status) VALUES "
        "('5WX01', ?, ?, ?, ?, ?, ?, ?, 'Long', ?, 'open')",
        {occ, symbol, type, strike ? sql::Value("C") : sql::Value(), strike,
         expiration.empty() ? sql::Value() : sql::Value(expiration), quantity, open_price});
    conn.commit();
  }

  // Runs one child to its end; its printed lines without time stamps. The diagnostics it
  // logs on standard error ("[YYYY-MM-DD HH:MM:SS.mmm] [logger] [level] ...", such as the
  // absent Secret Service's warning) are left out.
  std::vector<std::string> run(const std::string& route, const std::string& log_route,
                               const json& body = json::object()) {
    EXPECT_EQ(start(route, body), R"({"status":"started"})");
    // Waits for a completion time as well as for running to be false, so a log that is idle but
    // has no finished run yet does not end the wait.
    auto l = wait_log(log_route, [](const json& x) {
      return !x["running"].get<bool>() && !x["last_completed"].is_null();
    });
    // The log may only report the end once the child process itself is gone.
    EXPECT_TRUE(test::own_children().empty());
    auto lines = texts(l);
    std::erase_if(lines, [](const std::string& s) {
      // In "[2025-06-01 09:00:00.000] [" the bracket is at 0, the first dash at 5 and the closing
      // bracket at 24. The length test comes first, so the later indexes stay within short lines
      // and empty ones.
      return s.size() > 26 && s[0] == '[' && s[5] == '-' && s[24] == ']';
    });
    return lines;
  }

  // Keeps the order of the answer, so a test can check the ranking as well as the contents.
  std::vector<std::string> symbols(const json& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r["symbol"]);
    return out;
  }

  // "<symbol>/<added_by>" of the active items of the list with this owner.
  std::vector<std::string> picks(const std::string& owner) {
    std::vector<std::string> out;
    auto conn = open_desk();
    // Sorted by symbol so that ElementsAre does not depend on the order of insertion; added_by
    // shows which screen wrote the pick.
    for (const auto& r : conn.query(
             "SELECT i.symbol || '/' || i.added_by FROM watchlist_items i JOIN watchlists w ON "
             "w.id = i.watchlist_id WHERE w.owner = ? AND i.status = 'active' ORDER BY i.symbol",
             {owner})) {
      out.push_back(r[0].as_text());
    }
    return out;
  }

  // Expirations are counted from today's local date, so "(200d)" and "(30d)" in the expected lines
  // hold on whatever day the test runs.
  test::ScreenMarket market{clock::today_local_iso()};
};

// A completed screen replaces its whole table and its whole list: OLD, which had a passing score
// of 9, must be gone from both.
TEST_F(ZiloRun, LongCallScreenReplacesTheTableAndPicks) {
  const std::string exp = market.date(200);
  auto lines = run(kLongCallRun, kLongCallLog);
  // Only the presence of these lines is checked, not their order, and the printed summary table
  // may add others.
  EXPECT_THAT(lines,
              IsSupersetOf(std::vector<std::string>{
                  "Long Call Screen: Universe-wide Deep ITM LEAPS Scanner",
                  "Tradier connected (production).",
                  "2 candidates to evaluate (price $5\u2013$60)",
                  "  [1/2] KO  $40.0 " + exp +
                      " (200d)  \u03b4=0.88  ratio=91%  mid=$11.0  score=10.0 \u2713",
                  "  [2/2] F  \u2014 no LEAPS candidates",
                  "Done: 1/2 had LEAPS candidates, 1 with \u22651 passing filter, 1 total.",
                  "Saved 1 candidate(s) to zilo_lc_evaluations.",
                  "Long Call Picks updated: 1 symbol(s) written to watchlist (score \u2265 8.0, "
                  "matching table display).",
                  "  Long Call Screen \u2014 Top Passing LEAPS Candidates",
              }))
      << json(lines).dump(1);

  // One row in all: yesterday's OLD is gone and F left nothing.
  auto rows = ok("/api/zilo/long-call");
  ASSERT_EQ(rows.size(), 1u) << rows.dump();
  // Stock 50, strike 40, mid 11: intrinsic 10, ratio 10 / 11, time value 1.
  EXPECT_EQ(rows[0]["symbol"], "KO");
  EXPECT_EQ(rows[0]["intrinsic_value"], 10.0);
  // Saved to four decimals, 10 / 11 = 0.90909 becoming 0.9091, while the log rounds the same ratio
  // to 91%.
  EXPECT_EQ(rows[0]["intrinsic_ratio"], 0.9091);
  EXPECT_EQ(rows[0]["time_value"], 1.0);
  EXPECT_EQ(rows[0]["expiration"], exp);
  EXPECT_EQ(rows[0]["pass_filter"], 1);
  EXPECT_TRUE(rows[0]["iv_rank"].is_null());  // no put-screen history
  EXPECT_THAT(picks("zilo_lc"), ElementsAre("KO/zilo_lc"));
  // The radar's own results are another run's business.
  EXPECT_THAT(symbols(ok("/api/zilo/radar")), ElementsAre("OLD"));
}

TEST_F(ZiloRun, AStoppedLongCallScreenKeepsYesterdaysResults) {
  // Holds back every chain answer for 30 seconds, so the child is still waiting for its first
  // chain when the stop arrives.
  market.tradier.server().on("GET", "/markets/options/chains",
                             test::FakeAnswer::json("{}").with_delay(std::chrono::seconds(30)));
  ASSERT_EQ(start(kLongCallRun), R"({"status":"started"})");
  // The stop must land after the screen has begun its work but before it can save; this line is
  // printed between the two.
  wait_log(kLongCallLog, [](const json& l) { return has_line(l, "candidates to evaluate"); });
  EXPECT_EQ(post("/api/zilo/long-call/run/stop", json::object()).body, R"({"status":"stopped"})");
  EXPECT_TRUE(test::own_children().empty());
  // Old rows and picks both survive, which holds only if the screen clears nothing before it has
  // new results to save.
  EXPECT_THAT(symbols(ok("/api/zilo/long-call")), ElementsAre("OLD"));
  EXPECT_THAT(picks("zilo_lc"), ElementsAre("OLD/zilo_lc"));
}

TEST_F(ZiloRun, OwnedRadarThroughTheTradierFallback) {
  // 200 shares make two contracts of 100. Against the basis of 53, strike 52 is 1 / 53 = 1.9%
  // below and strike 55 is 2 / 53 = 3.8% above, as the log lines say.
  hold("KO", "Equity", 200, 53);
  hold("F", "Equity Option", 1, 2.5, 8, "2028-01-21");  // a long call, not yet covered
  const std::string exp = market.date(30);
  auto lines = run(kRadarRun, kRadarLog, {{"mode", "owned"}});
  ASSERT_GE(lines.size(), 5u) << json(lines).dump(1);
  // The reason in the brackets depends on the machine, so only the start of this line is compared
  // and the lines around it are checked apart.
  EXPECT_THAT(lines[4], StartsWith("TastyTrade unavailable ("));
  const std::vector<std::string> head(lines.begin(), lines.begin() + 4);
  EXPECT_THAT(head, ElementsAre("Covered Call Screener \u2014 mode: owned", "DB ready.",
                                "Evaluating top-5 covered call candidates across owned equity.",
                                "2 eligible position(s): KO, F"));
  const std::vector<std::string> rest(lines.begin() + 5, lines.end());
  EXPECT_THAT(
      rest,
      IsSupersetOf(std::vector<std::string>{
          "Tradier connected (production).",
          "Fetching option chains and scoring...",
          "  [1/2] KO  200 shares (2 contract(s) available)  basis $53.00 (position)...",
          "    #1 \u2713 score=10.0  $52.0 " + exp +
              " (30d)  mid=$0.5  \u03b4=0.25  yield\u224812.0%  [\u25bc BELOW basis -1.9%]",
          "    #2 \u00b7 score=4.6  $55.0 " + exp +
              " (30d)  mid=$0.12  \u03b4=0.10  yield\u22482.9%  [\u25b2 above basis +3.8%]",
          "  [2/2] F  LEAPS $8 exp 2028-01-21 (1 contract(s))  debit $2.50...",
          "    \u2014 no expirations found within 14\u201345 DTE for F (price $12.0)",
          "Done: 1/2 positions had candidates, 2 total options, 1 passed filter.",
          "Saved 2 candidate(s) to zilo_cc_evaluations (mode=owned).",
          "Covered Call Picks updated: 1 symbol(s) written to watchlist.",
          "  Covered Call Screen \u2014 Best Call per Position",
      }))
      << json(lines).dump(1);

  auto owned = ok("/api/zilo/radar");
  // Both rows are KO's, the 10.0 score ahead of the 4.6; F had no expiration to write against.
  ASSERT_EQ(owned.size(), 2u) << owned.dump();
  EXPECT_EQ(owned[0]["strike"], 52.0);
  EXPECT_EQ(owned[0]["annualized_yield_pct"], 12.0);  // mid 0.50 on a 50 stock at 30 DTE
  EXPECT_EQ(owned[0]["contracts_available"], 2);
  // A strike under the basis is flagged, yet the row still passes the filter and becomes the pick.
  EXPECT_EQ(owned[0]["below_basis"], 1);
  EXPECT_EQ(owned[0]["mode"], "owned");
  EXPECT_THAT(symbols(ok("/api/zilo/radar?mode=buy_write")), ElementsAre("BW"));
  // Two KO options were saved but one passed, and the list holds the symbol once.
  EXPECT_THAT(picks("zilo"), ElementsAre("KO/zilo"));
}

// Started without a mode, the radar runs as owned. Finding nothing is a finished run, not a failed
// one, so it still clears its own mode's rows and its picks.
TEST_F(ZiloRun, WithoutHoldingsTheOwnedRadarEmptiesItsSetAndPicks) {
  hold("KO", "Equity", 99, 53);  // under one lot
  auto lines = run(kRadarRun, kRadarLog);
  EXPECT_THAT(lines,
              ElementsAre("Covered Call Screener \u2014 mode: owned", "DB ready.",
                          "Evaluating top-5 covered call candidates across owned equity.",
                          "No eligible positions found.",
                          "  (All equity may already have calls written, or no equity positions "
                          "in DB \u2014 run a sync first.)",
                          "Covered Call Picks updated: 0 symbol(s) written to watchlist."));
  EXPECT_EQ(ok("/api/zilo/radar"), json::array());
  EXPECT_THAT(symbols(ok("/api/zilo/radar?mode=buy_write")), ElementsAre("BW"));
  EXPECT_TRUE(picks("zilo").empty());
  // The holdings are checked before any market data is fetched, so no request reaches Tradier.
  EXPECT_TRUE(market.tradier.server().requests().empty());
}

TEST_F(ZiloRun, BuyWriteRadarWritesAgainstTheLongCallPassers) {
  // This has to run first: the buy-write radar takes its symbols from the saved long-call results
  // and would otherwise work from the seeded OLD.
  run(kLongCallRun, kLongCallLog);  // KO passes; yesterday's OLD is gone
  const std::string exp = market.date(30);
  auto lines = run(kRadarRun, kRadarLog, {{"mode", "buy_write"}});
  EXPECT_THAT(lines,
              ElementsAre("Covered Call Screener \u2014 mode: buy_write", "DB ready.",
                          "Tradier connected (production).",
                          "Sourcing ticker universe from the latest Long Call screen results...",
                          "1 symbol(s), 2 candidate(s) total.", "  KO: 2 candidate(s)",
                          "Saved 2 candidate(s) to zilo_cc_evaluations (mode=buy_write)."));
  auto rows = ok("/api/zilo/radar?mode=buy_write");
  ASSERT_EQ(rows.size(), 2u) << rows.dump();
  // Highest delta first within the one expiration; no score, always passed.
  EXPECT_EQ(rows[0]["strike"], 52.0);
  // The 52 call has delta 0.25 and the 55 call 0.10, which fixes the order in a mode without
  // scores.
  EXPECT_EQ(rows[1]["strike"], 55.0);
  EXPECT_EQ(rows[0]["expiration"], exp);
  EXPECT_TRUE(rows[0]["score"].is_null());
  EXPECT_EQ(rows[0]["pass_filter"], 1);
  EXPECT_EQ(rows[0]["position_type"], "buy_write");
  // No holding stands behind a buy-write row, so there is no account to name.
  EXPECT_TRUE(rows[0]["account_number"].is_null());
  // The owned results and the covered-call picks stay as they were.
  EXPECT_THAT(symbols(ok("/api/zilo/radar")), ElementsAre("OLD"));
  EXPECT_THAT(picks("zilo"), ElementsAre("OLD/zilo"));
  EXPECT_THAT(lines, Not(Contains(StartsWith("Done:"))));
}

}  // namespace
