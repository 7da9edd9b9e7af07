// The long-call screen: its scoring by hand-computed cases, one symbol's evaluation against a
// fake Tradier, the IV rank from the put screen's history, the table, and the batch program
// end to end (progress lines, saved rows, picks, and the runs that must keep yesterday's).
#include "sidecar/Team/zilo_long_call.h"

#include "sidecar/Team/screen_common.h"
#include "sidecar/Team/tradier_client.h"
#include "sidecar/zilo_long_call_report.h"
#include "tests/agents/screen_market.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <latch>
#include <thread>

using namespace tamsel;
using namespace tamsel::test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using zilo_long_call::Params;

namespace {

// ---- Scoring ---------------------------------------------------------------------------------

TEST(LongCallScoring, HandComputedCases) {
  // Each row holds the arguments of one scoring call and the results expected from it. The
  // optional<bool> marks have three states: true is met, false is a hard failure, and nullopt is
  // partly met or unknown.
  struct Case {
    const char* name;
    std::optional<double> mid, delta, iv, oi, spread;
    Params p;
    double ratio;
    std::optional<double> time_value;
    std::optional<bool> delta_ok, ratio_ok, iv_ok, spread_ok;
    bool pass;
    double score;
  };
  const Params none;
  // Under a raised floor of 0.95 the ratio 10 / 11 = 0.9091 is marked nullopt, not false as 0.6897
  // is in the second case. The partial mark is still enough to block the pass, and it lowers the
  // score from 10.0 to 8.2.
  Params strict_ratio;
  strict_ratio.ratio_min = 0.95;
  // Stock 50, strike 40: intrinsic value 10 throughout.
  const Case cases[] = {
      {"every criterion ideal", 11, 0.88, 0.30, 600, 0.05, none, 0.9091, 1.0, true, true, true,
       true, true, 10.0},
      {"ratio under the hard floor", 14.5, 0.88, 0.30, 600, 0.05, none, 0.6897, 4.5, true, false,
       true, true, false, 7.8},
      {"spread over the maximum", 11, 0.88, 0.30, 600, 0.12, none, 0.9091, 1.0, true, true, true,
       false, false, 9.1},
      {"delta unknown", 11, std::nullopt, 0.30, 600, 0.05, none, 0.9091, 1.0, std::nullopt, true,
       true, true, false, 7.8},
      {"delta only acceptable", 11, -0.78, 0.30, 600, 0.05, none, 0.9091, 1.0, std::nullopt, true,
       true, true, false, 7.8},
      {"no mid", std::nullopt, 0.88, 0.30, 600, 0.05, none, 0.0, std::nullopt, true,
       std::nullopt, true, true, false, 8.2},
      {"ratio override makes 0.91 partial", 11, 0.88, 0.30, 600, 0.05, strict_ratio, 0.9091, 1.0,
       true, std::nullopt, true, true, false, 8.2},
      {"IV partial does not block the pass", 11, 0.88, 0.18, 600, 0.05, none, 0.9091, 1.0, true,
       true, std::nullopt, true, true, 8.6},
  };
  // The cases show what one weak criterion costs when the others are ideal: a failed spread 0.9, a
  // partial IV 1.4, a partial or unknown ratio 1.8, a partial or unknown delta 2.2. Of the partial
  // marks tried here, IV's is the one that leaves pass_filter true.
  for (const Case& c : cases) {
    auto s = zilo_long_call::score_lc_candidate(50, 40, c.mid, c.delta, c.iv, c.oi, c.spread, c.p);
    EXPECT_EQ(s.intrinsic_value, 10) << c.name;
    // The comparison allows only a few units in the last place, so the ratio has to come back
    // rounded to four decimals: 10 / 14.5 = 0.68965... as 0.6897. Without a mid the ratio is 0.0
    // while its mark is nullopt, so the 0.0 is a placeholder and not a measured ratio.
    EXPECT_DOUBLE_EQ(s.intrinsic_ratio, c.ratio) << c.name;
    EXPECT_EQ(s.time_value, c.time_value) << c.name;
    EXPECT_EQ(s.delta_ok, c.delta_ok) << c.name;
    EXPECT_EQ(s.intrinsic_ratio_ok, c.ratio_ok) << c.name;
    EXPECT_EQ(s.iv_ok, c.iv_ok) << c.name;
    EXPECT_EQ(s.spread_ok, c.spread_ok) << c.name;
    EXPECT_EQ(s.pass_filter, c.pass) << c.name;
    EXPECT_DOUBLE_EQ(s.score, c.score) << c.name;
  }
}

// A number written as a string counts, so "250" becomes 250, while text that is no number and
// unknown keys such as "x" are passed over without an error. JSON that is not an object leaves the
// defaults in place.
TEST(LongCallScoring, OverridesReadOnlyNumbers) {
  auto p = zilo_long_call::params_from_json(
      nlohmann::json{{"delta_min", 0.85}, {"oi_min", "250"}, {"iv_min", "high"}, {"x", 1}});
  EXPECT_EQ(p.delta_min, 0.85);
  EXPECT_EQ(p.oi_min, 250);
  EXPECT_EQ(p.iv_min, std::nullopt);  // not a number: the default applies
  EXPECT_EQ(zilo_long_call::params_from_json(nlohmann::json::array()).delta_min, std::nullopt);
}

// ---- One symbol against the market -----------------------------------------------------------

class LongCallDesk : public ScreenDesk {
 protected:
  // The base set-up comes first because it prepares the desk that both ensure calls write to. The
  // watch list made here is also the one whose id LongCallRun looks up when it plants yesterday's
  // picks.
  void SetUp() override {
    ScreenDesk::SetUp();
    zilo_long_call::ensure_zilo_lc_table();
    zilo_long_call::ensure_zilo_lc_watchlist();
  }

  tradier::TradierClient client() { return tradier::TradierClient("tok", "production"); }

  // Stores one IV reading for KO as the put screen would have left it. Rows add up within a test,
  // so each call widens or fills the history that the IV rank is measured against.
  void put_screen_iv(double iv, const std::string& evaluated_at) {
    auto conn = open_desk();
    conn.execute("INSERT INTO brask_evaluations (symbol, evaluated_at, filter_mode, brask_score, "
                 "iv) VALUES ('KO', ?, 'Core', 5, ?)",
                 {evaluated_at, iv});
    conn.commit();
  }

  // The market has to be declared before base_, whose initializer asks it for its address. Members
  // are built before SetUp runs and destroyed in reverse order, so the server outlives the
  // variable that points at it.
  ScreenMarket market;
  ScopedEnv base_{"TRADIER_BASE_URL", market.tradier.base_url().c_str()};
};

// On a stock at 50 this call has intrinsic value 10 and mid 11.0, so its ratio is 10 / 11 =
// 0.9091, and its spread is 0.2 / 11.1, about 0.018. It meets every criterion and scores 10.0.
const CallQuote kIdeal = call(40, 10.9, 11.1, 0.88, 0.30, 600);

// The quote is taken by value, so the caller's contract, possibly the shared kIdeal, stays as it
// was. The call() helper sets no last price, which makes this the way to give a contract one.
CallQuote with_last(CallQuote c, double last) {
  c.last = last;
  return c;
}

// Strike, prices and greeks stay those of the call, so nothing but the option type tells the two
// contracts apart.
CallQuote as_put(CallQuote c) {
  c.option_type = "put";
  return c;
}

// The nearest expirations to the three targets are 200, 400 and 400 days. The shared one is
// fetched once, hence two chain requests and not three. A strike listed twice for one expiration
// gives one row, while the same strike at another expiration gives a row of its own.
TEST_F(LongCallDesk, EvaluatesTheRepresentativeChainsAndKeepsTheQualifyingCalls) {
  // 100 DTE is outside the window; 200 and 400 serve the targets 180, 365 and 730.
  market.expirations("KO", {100, 200, 400});
  market.chain("KO", 200,
               {kIdeal,
                call(45, 6, 6.2, 0.70),                       // under the delta pre-screen
                call(50, 3, 3.2, 0.90),                       // not in the money
                with_last(call(30, 0, 0, 0.95), 0.05),        // mid under 0.10
                call(42, 0, 8.2, std::nullopt),               // no bid: no mid, not kept
                as_put(call(40, 10, 12, 0.88))});
  // The 35 call has mid 16 and intrinsic value 15, a ratio of 0.9375, but its delta of 0.80 is
  // under the 0.82 target, so it ranks behind both 40 calls. The second 40 call has the same mid
  // as kIdeal, with a far wider spread of 4 / 13, about 0.31.
  market.chain("KO", 400,
               {call(35, 15.5, 16.5, 0.80), kIdeal,
                call(40, 9, 13, 0.88)});  // the same strike and expiration, worse
  auto tradier = client();
  // Starts at the opposite of the expected value, so the check below passes only if
  // evaluate_symbol writes the flag itself.
  bool reached = false;
  auto rows = zilo_long_call::evaluate_symbol("KO", 50, tradier, 5, {}, &reached);

  EXPECT_TRUE(reached);
  EXPECT_EQ(market.chain_requests("KO"), 2u);
  ASSERT_EQ(rows.size(), 3u);
  std::vector<std::pair<double, std::string>> picked;
  for (const auto& r : rows) picked.push_back({r.strike, r.expiration});
  // The 42 call's mid is unknown (a zero bid is none), not half its ask.
  EXPECT_THAT(picked, ElementsAre(std::pair(40.0, ScreenMarket::day(200)),
                                  std::pair(40.0, ScreenMarket::day(400)),
                                  std::pair(35.0, ScreenMarket::day(400))));
  EXPECT_EQ(rows[0].rank, 1);
  EXPECT_EQ(rows[2].rank, 3);
  EXPECT_EQ(rows[0].mid, 11.0);
  EXPECT_EQ(rows[0].dte, 200);
  // The first eleven characters, the pinned date and the "T", are what is compared here. The time
  // of day is copied from the row itself because it differs from run to run.
  EXPECT_EQ(rows[0].evaluated_at, ScreenMarket::day(0) + "T" + rows[0].evaluated_at.substr(11));
  EXPECT_EQ(rows[0].iv_rank, std::nullopt);  // no put-screen history

  // A raised delta floor also drops the 0.80 call before scoring.
  Params strict;
  // By default a delta of 0.80 gets through the pre-screen and 0.70 does not, although the target
  // is 0.82. Raising delta_min to 0.85 lifts the pre-screen too, so the 35 call is gone and not
  // merely scored lower.
  strict.delta_min = 0.85;
  rows = zilo_long_call::evaluate_symbol("KO", 50, tradier, 5, strict);
  for (const auto& r : rows) EXPECT_NE(r.strike, 35.0);
  // Only as many as asked for.
  EXPECT_EQ(zilo_long_call::evaluate_symbol("KO", 50, tradier, 1).size(), 1u);
}

// The empty result alone could also mean a symbol without suitable calls. The reached flag tells
// the two apart, and the batch program needs that difference to decide whether yesterday's rows
// may be replaced.
TEST_F(LongCallDesk, AFailedExpirationListIsNoResultAndNotReached) {
  market.fail_everything(500);
  auto tradier = client();
  bool reached = true;
  EXPECT_TRUE(zilo_long_call::evaluate_symbol("KO", 50, tradier, 5, {}, &reached).empty());
  EXPECT_FALSE(reached);
}

TEST_F(LongCallDesk, IvRankAgainstThePutScreensYear) {
  EXPECT_EQ(zilo_long_call::_compute_iv_rank("KO", 0.3), std::nullopt);  // one value only
  put_screen_iv(0.3, "2025-05-01 10:00:00");
  // With the stored 0.3 and the current 0.3 the highest and lowest values coincide, so the usual
  // formula would divide by zero. The rank is then fixed at the middle, 50.
  EXPECT_EQ(zilo_long_call::_compute_iv_rank("KO", 0.3), 50.0);  // all equal
  put_screen_iv(0.2, "2025-05-02 10:00:00");
  put_screen_iv(0.6, "2025-05-03 10:00:00");
  put_screen_iv(0.01, "2024-05-01 10:00:00");  // older than a year
  // The year's range runs from 0.2 to 0.6, so the rank is (0.3 - 0.2) / (0.6 - 0.2) = 25%. If the
  // old 0.01 still counted, the result would be about 49.
  EXPECT_EQ(zilo_long_call::_compute_iv_rank("KO", 0.3), 25.0);
  EXPECT_EQ(zilo_long_call::_compute_iv_rank("KO", std::nullopt), std::nullopt);
}

TEST_F(LongCallDesk, TableUpgradeAndSaveReplacesEverything) {
  {
    // SetUp has already made the current table, so it is dropped and rebuilt in a form that lacks
    // iv_rank. The block closes this connection before the upgrade opens its own.
    auto conn = open_desk();
    conn.exec_script("DROP TABLE zilo_lc_evaluations; CREATE TABLE zilo_lc_evaluations (id "
                     "INTEGER PRIMARY KEY AUTOINCREMENT, symbol TEXT NOT NULL, evaluated_at TEXT "
                     "NOT NULL, rank INTEGER DEFAULT 1, current_price REAL, strike REAL, "
                     "expiration TEXT, dte INTEGER, bid REAL, ask REAL, mid REAL, delta REAL, "
                     "iv REAL, open_interest INTEGER, option_volume INTEGER, intrinsic_value "
                     "REAL, time_value REAL, intrinsic_ratio REAL, bid_ask_spread_pct REAL, score "
                     "REAL, pass_filter INTEGER DEFAULT 0, delta_ok INTEGER, intrinsic_ratio_ok "
                     "INTEGER, iv_ok INTEGER, oi_ok INTEGER, spread_ok INTEGER);"
                     "INSERT INTO zilo_lc_evaluations (symbol, evaluated_at) VALUES ('OLD', 'x');");
    conn.commit();
  }
  zilo_long_call::ensure_zilo_lc_table();
  zilo_long_call::ensure_zilo_lc_table();  // a second run changes nothing
  zilo_long_call::LcRow row;
  row.symbol = "KO";
  row.evaluated_at = "2025-06-02T08:00:00";
  row.strike = 40;
  row.iv_rank = 25.0;
  row.open_interest = 600;
  row.delta_ok = true;
  row.iv_ok = std::nullopt;
  row.spread_ok = false;
  // Saving clears the table first: the 'OLD' row planted above must be gone, and the one row left
  // is KO. The marks are stored as 1, 0 and NULL, which keeps unknown distinct from failed.
  zilo_long_call::save_lc_evaluations({row});
  auto rows = query("SELECT symbol, iv_rank, open_interest, delta_ok, iv_ok, spread_ok FROM "
                    "zilo_lc_evaluations");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["symbol"].as_text(), "KO");
  EXPECT_EQ(rows[0]["iv_rank"].as_double(), 25.0);
  EXPECT_TRUE(rows[0]["open_interest"].is_int());
  EXPECT_EQ(rows[0]["delta_ok"].as_int(), 1);
  EXPECT_TRUE(rows[0]["iv_ok"].is_null());
  EXPECT_EQ(rows[0]["spread_ok"].as_int(), 0);
  auto lists = query("SELECT name, color, is_permanent FROM watchlists WHERE owner = 'zilo_lc'");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0]["name"].as_text(), "Long Call Screen");
  EXPECT_EQ(lists[0]["color"].as_text(), "#f59e0b");
  EXPECT_EQ(lists[0]["is_permanent"].as_int(), 1);
}

// The page asks for the watch lists and for the screen at once on a fresh desk: every caller
// at the same moment still leaves one list of the owner.
using OwnedList = ScreenDesk;

// The list is looked up by owner and created when absent, so two callers could both find nothing
// and both insert. Several rounds give that overlap more chances to occur.
TEST_F(OwnedList, CallersAtOnceAddOneList) {
  for (int round = 0; round < 10; ++round) {
    {
      auto conn = open_desk();
      // Each round has to begin without the list, or the callers would merely find the one from
      // the round before. The commit and the end of the block release the connection before the
      // threads start.
      conn.execute("DELETE FROM watchlists WHERE owner = 'zilo_lc'");
      conn.commit();
    }
    // Holds the six threads until the last has arrived, then releases them together. A latch
    // cannot be reset, so each round makes a new one. The threads refer to it, so they are joined
    // before it goes out of scope.
    std::latch start(6);
    std::vector<std::thread> callers;
    for (int i = 0; i < 6; ++i) {
      callers.emplace_back([&start] {
        start.arrive_and_wait();
        screen_common::ensure_owned_list("zilo_lc", "Long Call Screen", "#f59e0b");
      });
    }
    for (auto& t : callers) t.join();
    auto lists = query("SELECT name, is_permanent FROM watchlists WHERE owner = 'zilo_lc'");
    ASSERT_EQ(lists.size(), 1u) << "round " << round;
    EXPECT_EQ(lists[0]["is_permanent"].as_int(), 1);
  }
}

// ---- The batch program -----------------------------------------------------------------------

class LongCallRun : public LongCallDesk {
 protected:
  void SetUp() override {
    LongCallDesk::SetUp();
    // A universe built today, so no index page is asked for; the index hosts point at a
    // local server that knows nothing all the same.
    std::ofstream(dir_ / "universe_cache.json")
        << R"({"date":"2025-06-02","symbols":["KO","F","XYZ","BIG"]})";
    // XYZ is in the universe but gets no quote, and BIG at 100 is over the 60 limit, so two of the
    // four symbols become candidates. F has a quote but an empty expiration list, which covers a
    // symbol that was reached and has nothing to offer.
    market.tradier.set_quote("KO", 50);
    market.tradier.set_quote("F", 12);
    market.tradier.set_quote("BIG", 100);  // above the price range
    market.expirations("KO", {200});
    market.chain("KO", 200, {kIdeal});
    market.expirations("F", {});
    // Yesterday's run: a row and a pick that this run replaces, and a user's item.
    auto conn = open_desk();
    conn.execute("INSERT INTO zilo_lc_evaluations (symbol, evaluated_at, score) VALUES "
                 "('OLD', '2025-06-01T09:00:00', 9.0)");
    const auto list = conn.scalar("SELECT id FROM watchlists WHERE owner = 'zilo_lc'")->as_int();
    conn.execute("INSERT INTO watchlist_items (watchlist_id, symbol, added_by, brask_score) "
                 "VALUES (?, 'OLD', 'zilo_lc', 9.0), (?, 'KO', 'user', NULL)",
                 {list, list});
    conn.commit();
  }

  BatchRun run(const std::vector<std::string>& args = {}) {
    return run_batch([&](std::FILE* out) { return zilo_long_call_report::main(args, out); });
  }

  std::vector<std::string> saved_symbols() const {
    return texts("SELECT symbol FROM zilo_lc_evaluations ORDER BY id");
  }
  std::vector<std::string> active_picks() const { return active_items("zilo_lc"); }

  // Declared ahead of the three variables that take its address. When the universe cache is
  // missing, the program's requests for index pages end here and not on the network.
  FakeServer index_pages;
  ScopedEnv wiki_{"WIKIPEDIA_BASE_URL", index_pages.base_url().c_str()};
  ScopedEnv slick_{"SLICKCHARTS_BASE_URL", index_pages.base_url().c_str()};
  ScopedEnv ishares_{"ISHARES_BASE_URL", index_pages.base_url().c_str()};
  TradierConnection connected_{market.tradier};
};

TEST_F(LongCallRun, ScreensTheUniverseAndReplacesTableAndPicks) {
  // The call needs this-> because the new local variable run already hides the member function
  // inside its own initializer.
  auto run = this->run();
  EXPECT_EQ(run.status, 0) << run.text();
  const std::string rule = [] {
    std::string r;
    for (int i = 0; i < 68; ++i) r += "─";
    return r;
  }();
  const std::string exp = ScreenMarket::day(200);
  // The final newline of the output adds no element, so the empty string at the end is a blank
  // line the program really prints. The 91% is the ratio 0.9091 shown without decimals.
  EXPECT_THAT(run.lines,
              ElementsAre("| Long Call Screen: Universe-wide Deep ITM LEAPS Scanner",
                          "| Target: delta ≥ 0.82 | intrinsic ratio ≥ 85% | DTE 150–800d | "
                          "price ≤ $60",
                          "| DB ready.", "| Tradier connected (production).",
                          "| 2 candidates to evaluate (price $5–$60)",
                          "|   [1/2] KO  $40.0 " + exp +
                              " (200d)  δ=0.88  ratio=91%  mid=$11.0  score=10.0 ✓",
                          "|   [2/2] F  — no LEAPS candidates",
                          "| Done: 1/2 had LEAPS candidates, 1 with ≥1 passing filter, 1 total.",
                          "| Saved 1 candidate(s) to zilo_lc_evaluations.",
                          "| Long Call Picks updated: 1 symbol(s) written to watchlist (score ≥ "
                          "8.0, matching table display).",
                          "", rule, "  Long Call Screen — Top Passing LEAPS Candidates", rule,
                          "  KO      score=10.0  $40.0 " + exp + "  δ=0.88  ratio=91%  mid=$11.0",
                          rule, ""));
  EXPECT_THAT(saved_symbols(), ElementsAre("KO"));
  // The user's KO became a pick; yesterday's OLD pick is gone.
  EXPECT_THAT(active_picks(), ElementsAre("KO/zilo_lc"));
}

// A limit that is not overridden keeps its default in the same line, as the 800 in "200–800d"
// does. The price limit also has to reach the candidate line, where it bounds which stocks are
// evaluated.
TEST_F(LongCallRun, TheTargetLineShowsTheOverridesAsGiven) {
  auto run = this->run({"--overrides-json",
                        R"({"delta_min": 0.9, "ratio_min": 0.8, "dte_min": 200, "price_max": 55})"});
  EXPECT_EQ(run.lines.at(1),
            "| Target: delta ≥ 0.9 | intrinsic ratio ≥ 80% | DTE 200–800d | price ≤ $55");
  EXPECT_EQ(run.lines.at(4), "| 2 candidates to evaluate (price $5–$55)");
  // Unreadable overrides are ignored.
  EXPECT_EQ(this->run({"--overrides-json", "{not json"}).lines.at(1),
            "| Target: delta ≥ 0.82 | intrinsic ratio ≥ 85% | DTE 150–800d | price ≤ $60");
}

TEST_F(LongCallRun, DataSourceFailuresKeepYesterdaysResults) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    int status;
    const char* last_line;
  };
  // The order matters: the outage is lifted at the end of its round, but the deleted cache file
  // stays deleted, so that case comes last. An outage ends with status 1 and an empty universe
  // with 0, yet neither may touch the saved rows or picks.
  const Case cases[] = {
      {"every market request fails", [&] { market.fail_everything(500); }, 1,
       "| ERROR: No market data reached for any candidate — previous results and picks kept."},
      {"no universe at all",
       [&] { std::filesystem::remove(dir_ / "universe_cache.json"); }, 0,
       "| No candidates in universe."},
  };
  for (const Case& c : cases) {
    c.arrange();
    auto run = this->run();
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_EQ(run.lines.back(), c.last_line) << c.name << "\n" << run.text();
    EXPECT_THAT(saved_symbols(), ElementsAre("OLD")) << c.name;
    EXPECT_THAT(active_picks(), ElementsAre("KO/user", "OLD/zilo_lc")) << c.name;
    market.fail_everything(0);
  }
}

TEST_F(LongCallRun, WithoutTradierTheRunEndsOnItsErrorLine) {
  // A null value unsets the variable for the length of this test, and the desk's credential store
  // is a fresh one in memory, so the client finds no token.
  ScopedEnv no_token("TRADIER_TOKEN", nullptr);
  auto run = this->run();
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.lines.back(), ::testing::StartsWith("| ERROR: Tradier init failed — "));
  EXPECT_THAT(saved_symbols(), ElementsAre("OLD"));
}

}  // namespace
