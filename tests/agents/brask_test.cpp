// The put screen: scoring by hand-computed cases, candidate rows of a Tradier chain, the
// representative expirations, saving with IV rank and the watch-list update, and the runner's
// merge, picks and progress lines, on a fixture desk and a fake Tradier.
#include "common/json_instances.h"
#include "sidecar/Team/brask.h"

#include "common/clock.h"
#include "sidecar/Team/iso_day.h"
#include "sidecar/Team/tasty_client.h"
#include "sidecar/Team/tradier_client.h"
#include "sidecar/brask_report.h"
#include "tests/fakes/desk_fixture.h"
#include "tests/fakes/fake_tastytrade.h"
#include "tests/fakes/fake_tradier.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

using namespace tamsel;
using nlohmann::json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Every Core criterion true: price 50, strike 45 (moneyness -0.1), 30 DTE.
brask::CandidateInput all_good() {
  // Baseline that each scoring case copies and then spoils. Its derived values are a spread of
  // (1.0 - 0.9) / 1.0 = 10% and an OTM probability of 1 - 0.2 = 0.8, both inside the limits.
  return {.price = 50, .premium = 0.95, .dte = 30, .iv = 0.4, .delta = -0.2,
          .open_interest = 500, .volume = 200, .bid = 0.9, .ask = 1.0, .strike = 45,
          .mode = "Core", .earnings_flag = false};
}

// An empty optional is a real answer here: the criterion is unknown. A name that is not found
// returns the same value, so it also records a test failure; without that, a misspelled name would
// pass as unknown.
std::optional<bool> check(const brask::Scored& s, const std::string& name) {
  for (const auto& [n, c] : s.checks) {
    if (n == name) return c;
  }
  ADD_FAILURE() << "no criterion " << name;
  return std::nullopt;
}

}  // namespace

TEST(BraskScore, HandComputedCases) {
  struct Case {
    const char* name;
    std::function<void(brask::CandidateInput&)> change;
    double score;
    bool pass;
    std::vector<std::string> failures;
  };
  // The score is 1 plus 9 times the weight that is left, rounded to one decimal. A failed
  // criterion loses its whole weight, an unknown one 0.8 of it. So the second case gives 1 + 9 *
  // 0.704 = 7.336, shown as 7.3, and the last 1 + 9 * 0.31 = 3.79, shown as 3.8.
  const Case cases[] = {
      {"every criterion true", [](auto&) {}, 10.0, true, {}},
      // 1 - 0.37 * 0.8 = 0.704 -> 7.3, and the critical criteria are unknown.
      {"IV and delta missing", [](auto& c) { c.iv.reset(); c.delta.reset(); }, 7.3, false, {}},
      {"earnings flag forces 1.0", [](auto& c) { c.earnings_flag = true; }, 1.0, false,
       {"earnings within 7 days"}},
      // moneyness -0.05 fails Core (-0.08), and 100 is above Core's prices: 1 + 9 * 0.87.
      {"strike 95 on a 100 stock in Core",
       [](auto& c) { c.price = 100; c.strike = 95; c.mode = "Core"; }, 8.8,
       false, {"price $100.00 out of range", "moneyness -5.0% not OTM enough"}},
      {"strike 95 on a 100 stock in Edge",
       [](auto& c) { c.price = 100; c.strike = 95; c.mode = "Edge"; c.iv = 0.6; }, 10.0, true, {}},
      {"the failure texts",
       [](auto& c) {
         // Eight inputs change and eight texts follow, two of them from derived values: the spread
         // is (1.0 - 0.5) / 1.0 = 50%, the OTM probability 1 - 0.4 = 60%. The lists are compared
         // whole, so the order of the texts counts too.
         c.premium = 0.2; c.dte = 70; c.iv = 0.9; c.delta = -0.4; c.open_interest = 40;
         c.volume = 10; c.bid = 0.5; c.ask = 1.0;
       },
       // Only earnings, price and moneyness stay true: 1 + 9 * 0.31.
       3.8, false,
       {"premium $0.20 < min $0.35", "DTE 70 out of range 2\u201360", "IV 90% out of range",
        "delta -0.40 out of range", "OI 40 < 100", "volume 10 < 50",
        "spread 50.0% > max 25%", "OTM prob 60.0% < 65%"}},
  };
  for (const auto& c : cases) {
    // A fresh copy per case keeps one case's changes out of the next.
    auto in = all_good();
    c.change(in);
    auto s = brask::score_candidate(in);
    EXPECT_DOUBLE_EQ(s.score, c.score) << c.name;
    EXPECT_EQ(s.pass_filter, c.pass) << c.name;
    EXPECT_EQ(s.failures, c.failures) << c.name;
  }
}

TEST(BraskScore, MissingDataIsUnknownWithItsNote) {
  auto in = all_good();
  in.iv.reset();
  in.delta.reset();
  in.open_interest.reset();
  in.volume.reset();
  // The ask stays set: one missing side of the quote is enough to make the spread unknown.
  in.bid.reset();
  auto s = brask::score_candidate(in);
  // Five missing inputs give six unknown criteria, because the OTM probability is worked out from
  // the delta.
  for (const char* name : {"iv_ok", "delta_ok", "otm_prob_ok", "oi_ok", "volume_ok", "spread_ok"}) {
    EXPECT_EQ(check(s, name), std::nullopt) << name;
  }
  // The OTM probability has no note of its own; the delta's note covers it. The order of the notes
  // is part of the check.
  EXPECT_THAT(s.notes,
              ElementsAre("IV not available \u2014 penalised in score, manual check required",
                          "Delta not available \u2014 penalised in score, manual check required",
                          "Open interest not available", "Volume not available",
                          "Bid-ask data not available"));
  // Nothing failed here, yet the put does not pass: unknown critical criteria block it just as
  // failed ones do.
  EXPECT_FALSE(s.pass_filter);
}

TEST(BraskScore, OverridesReplaceSingleValuesOfOneMode) {
  // The overrides are shared by later scoring calls, so both scores are taken while they are set.
  // They are cleared before the checks, or they would leak into other tests and spoil the last
  // line, which reads the built-in minimum.
  brask::set_filter_overrides({{"Core", {{"iv_min", 0.45}}}});
  auto core = brask::score_candidate(all_good());
  auto edge_in = all_good();
  edge_in.mode = "Edge";
  edge_in.iv = 0.6;
  auto edge = brask::score_candidate(edge_in);
  brask::set_filter_overrides({});
  // The baseline IV of 0.4 is above the built-in 0.25 but below the override of 0.45, so only the
  // override can make this false.
  EXPECT_EQ(check(core, "iv_ok"), false);
  EXPECT_EQ(edge.score, 10.0);
  EXPECT_EQ(brask::_get_filter("Core").iv_min, 0.25);
}

TEST(BraskChain, RepresentativeExpirations) {
  using Exps = std::vector<std::pair<int, std::string>>;
  // Each pair is days to expiration and the date. Two expirations come back unchanged; of the four
  // in the next call, three remain and the 5-day one is dropped.
  EXPECT_EQ(brask::_pick_representative_expirations({{30, "A"}, {40, "B"}}),
            (Exps{{30, "A"}, {40, "B"}}));
  EXPECT_EQ(brask::_pick_representative_expirations({{5, "A"}, {20, "B"}, {36, "C"}, {50, "D"}}),
            (Exps{{20, "B"}, {36, "C"}, {50, "D"}}));
  EXPECT_EQ(brask::_pick_representative_expirations({{14, "A"}}), (Exps{{14, "A"}}));
  // No expirations is a normal input and gives an empty list, so a caller needs its own answer for
  // that case.
  EXPECT_TRUE(brask::_pick_representative_expirations({}).empty());
}

TEST(BraskChain, CandidateRowsOfAChain) {
  const std::vector<json> chain = {
      json{{"option_type", "call"}, {"strike", 45}, {"bid", 1}, {"ask", 1.1}},
      json{{"option_type", "put"}, {"strike", 0}},
      // Moneyness -0.4: below the floor.
      json{{"option_type", "put"}, {"strike", 30}, {"bid", 0.1}, {"ask", 0.2}},
      // IV 5.0 is noise, so unknown; no ask, so no mid.
      json{{"option_type", "put"}, {"strike", 45}, {"bid", 0.9}, {"ask", nullptr},
           {"greeks", {{"delta", -0.2}, {"smv_vol", 5.0}}}},
      // smv_vol 0 falls back on mid_iv.
      json{{"option_type", "put"}, {"strike", 44}, {"bid", 0.8}, {"ask", 0.9},
           {"greeks", {{"delta", -0.18}, {"smv_vol", 0}, {"mid_iv", 0.41}}}},
      // Moneyness -0.06: outside the Core bound.
      json{{"option_type", "put"}, {"strike", 47}, {"bid", 1.2}, {"ask", 1.3}},
  };
  // Six contracts go in and two come out: at price 50 the strikes 45 and 44 have moneyness -0.1
  // and -0.12, between the floor and the bound of -0.08 passed last. Calls and a zero strike are
  // dropped as well.
  auto rows = brask::score_chain("AAA", "Core", 50, 30, "2026-01-15", false, chain, -0.08);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].strike, 45);
  // Bad or missing market data does not drop a row. It stays a candidate with an unknown IV and a
  // premium of 0, and the scoring deals with both.
  EXPECT_EQ(rows[0].iv, std::nullopt);
  EXPECT_EQ(rows[0].premium, 0);
  EXPECT_EQ(rows[1].strike, 44);
  EXPECT_EQ(rows[1].iv, 0.41);
  // The premium is the middle of the quote: (0.8 + 0.9) / 2 = 0.85.
  EXPECT_DOUBLE_EQ(rows[1].premium, 0.85);
}

// ---- on a desk -----------------------------------------------------------------------------

namespace {

// Puts the tests on a fixture desk at a fixed moment. The literal dates in the earnings tests are
// counted from 2025-06-02, so moving the clock means working them out again.
class BraskDesk : public test::DeskTest {
 protected:
  void SetUp() override {
    DeskTest::SetUp();
    clock::set_now(clock::parse_utc("2025-06-02T15:00:00Z"));
  }
  void TearDown() override {
    // Lifts the fixed time before the desk goes away. The clock outlives the test, and a later one
    // would otherwise run on the pinned date.
    clock::set_now(std::nullopt);
    DeskTest::TearDown();
  }

  // Relies on the fixture desk already having a list owned by 'brask'; the result is dereferenced
  // without a check.
  long long brask_list() {
    auto conn = open_desk();
    return conn.scalar("SELECT id FROM watchlists WHERE owner = 'brask'")->as_int();
  }

  // Leaving out the mode stores NULL, and so does a score of 0, which here means not scored yet.
  // The insert is committed because the code under test and items() read through other
  // connections.
  void add_item(const std::string& symbol, const std::string& added_by,
                std::optional<std::string> mode = std::nullopt, double score = 0) {
    auto conn = open_desk();
    conn.execute("INSERT INTO watchlist_items (watchlist_id, symbol, added_by, filter_mode, "
                 "brask_score, status) VALUES (?, ?, ?, ?, ?, 'active')",
                 {brask_list(), symbol, added_by, mode,
                  score ? sql::Value(score) : sql::Value()});
    conn.commit();
  }

  // symbol -> (status, added_by, filter_mode, brask_score)
  std::map<std::string, std::vector<std::string>> items() {
    // Everything becomes text so that a whole row compares in one step. NULL turns into an empty
    // string, and a score of 8.0 prints as "8", which is the form the expected rows use.
    std::map<std::string, std::vector<std::string>> out;
    auto conn = open_desk();
    for (const auto& r : conn.query("SELECT symbol, status, added_by, filter_mode, brask_score "
                                    "FROM watchlist_items WHERE watchlist_id = ?",
                                    {brask_list()})) {
      out[r[0].as_text()] = {r[1].text_or(""), r[2].text_or(""), r[3].text_or(""),
                             r[4].is_null() ? "" : fmt::format("{}", r[4].as_double())};
    }
    return out;
  }
};

// Builds an evaluation without running the scoring. Score and pass are set separately, so a test
// can have a high score that does not pass. The strike is 10% under the price, 36 for the default
// 40.
brask::Evaluation result(const std::string& symbol, const std::string& mode, double score,
                         bool pass, double price = 40) {
  brask::Evaluation e;
  e.symbol = symbol;
  e.mode = mode;
  e.price = price;
  e.strike = price * 0.9;
  e.scored.score = score;
  e.scored.pass_filter = pass;
  return e;
}

}  // namespace

TEST_F(BraskDesk, SavingRanksIvAndUpdatesTheListItem) {
  add_item("AAA", "user");
  auto e = result("AAA", "Core", 9.1, true);
  e.iv = 0.4;
  brask::_save_evaluation(e);
  auto conn = open_desk();
  // The first IV saved for a symbol has no range to be ranked in, and gets the middle value of 50.
  EXPECT_EQ(conn.scalar("SELECT iv_rank FROM brask_evaluations")->as_double(), 50.0);
  e.iv = 0.5;
  e.scored.score = 8.0;
  brask::_save_evaluation(e);
  e.iv = 0.45;
  brask::_save_evaluation(e);
  auto ranks = conn.query("SELECT iv_rank FROM brask_evaluations ORDER BY id");
  // The rank is the place of the IV between the lowest and highest saved so far. 0.5 tops the
  // range 0.4 to 0.5 and gives 100; 0.45 then gives (0.45 - 0.4) / (0.5 - 0.4) = 50.
  EXPECT_EQ(ranks[1][0].as_double(), 100.0);
  EXPECT_EQ(ranks[2][0].as_double(), 50.0);
  // The item takes the best row of the day, not the latest.
  auto item = conn.query_one("SELECT brask_score, iv, filter_mode FROM watchlist_items WHERE "
                             "symbol = 'AAA'");
  // The scores saved were 9.1, 8.0 and 8.0. The item keeps 9.1 together with the IV of that same
  // row, 0.4, and not the last IV of 0.45.
  EXPECT_EQ((*item)[0].as_double(), 9.1);
  EXPECT_EQ((*item)[1].as_double(), 0.4);
  EXPECT_EQ((*item)[2].as_text(), "Core");
  // With no failures or notes the column holds an empty JSON list and not NULL, so a reader can
  // parse it without a special case.
  EXPECT_EQ(conn.scalar("SELECT recommendation FROM brask_evaluations")->as_text(), "[]");
}

TEST_F(BraskDesk, EarningsWindowIncludesBothEnds) {
  {
    auto conn = open_desk();
    conn.execute("INSERT INTO earnings_calendar (symbol, earnings_date) VALUES "
                 "('AAA', '2025-07-03'), ('BBB', '2025-05-31'), ('CCC', '2025-07-20')");
    conn.commit();
  }
  // One day after a 2025-07-02 expiry, with buffer 2: flagged.
  EXPECT_TRUE(brask::_check_earnings_flag("AAA", "2025-07-02", 2));
  // With buffer 0 the window ends on the expiry itself, a day before these earnings.
  EXPECT_FALSE(brask::_check_earnings_flag("AAA", "2025-07-02", 0));
  // The buffer widens the start of the window too. Today is 2025-06-02, so buffer 2 reaches back
  // to 2025-05-31 and includes it, while buffer 1 stops at 2025-06-01.
  EXPECT_TRUE(brask::_check_earnings_flag("BBB", "2025-07-02", 2));
  EXPECT_FALSE(brask::_check_earnings_flag("BBB", "2025-07-02", 1));
  // Without an expiry the window runs 45 days (to 2025-07-17, plus the buffer).
  EXPECT_FALSE(brask::_check_earnings_flag("CCC", std::nullopt, 2));
  // 2025-07-17 plus 3 days is 2025-07-20, the earnings date itself, so the end counts as inside.
  // Buffer 2 ends a day short.
  EXPECT_TRUE(brask::_check_earnings_flag("CCC", std::nullopt, 3));
}

TEST_F(BraskDesk, TradierEvaluationFetchesOneChainPerRepresentativeExpiry) {
  test::FakeTradier tradier;
  test::TradierConnection connected(tradier);
  const std::string d30 = *ledger::shift_iso_date(clock::today_local_iso(), 30);
  const std::string d40 = *ledger::shift_iso_date(clock::today_local_iso(), 40);
  tradier.server().on("GET", "/markets/options/expirations",
                      test::FakeAnswer::json(json{{"expirations", {{"date", {d30, d40}}}}}.dump()));
  json puts = json::array();
  // Nine strikes at price 50 span moneyness -0.24 to -0.08, and five of them end up as saved rows.
  for (int strike = 38; strike <= 46; ++strike) {
    puts.push_back({{"option_type", "put"}, {"strike", strike}, {"bid", 0.9}, {"ask", 1.0},
                    {"open_interest", 500}, {"volume", 200},
                    {"greeks", {{"delta", -0.2}, {"smv_vol", 0.4}}}});
  }
  // The answers are used in turn: the first chain request, for the nearer expiration, gets the
  // server error and the second gets the puts.
  tradier.server().on("GET", "/markets/options/chains",
                      {test::FakeAnswer::server_error(),
                       test::FakeAnswer::json(json{{"options", {{"option", puts}}}}.dump())});
  tradier::TradierClient client("t", "production");
  auto best = brask::evaluate_ticker_tradier("AAA", "Core", 50, client);
  // One request per expiration and no second try for the failed one. The failure does not stop the
  // loop, so the later chain still gives a result.
  EXPECT_EQ(tradier.server().count("GET", "/markets/options/chains"), 2u);
  EXPECT_EQ(best.scored.score, 10.0);
  EXPECT_EQ(best.expiration, d40);  // the first chain failed and was skipped
  auto conn = open_desk();
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM brask_evaluations")->as_int(), 5);
  // The skipped chain leaves a log entry naming symbol and expiration, the only trace of it here,
  // since the returned evaluation looks like any other success.
  EXPECT_THAT(conn.scalar("SELECT summary FROM agent_log WHERE event_type = 'error'")->as_text(),
              HasSubstr("Tradier chain fetch failed for AAA " + d30));

  // Both modes over the same two chains: one fetch each, five rows saved per mode.
  auto both = brask::evaluate_ticker_tradier_multi_mode("AAA", {"Core", "Edge"}, 50, client);
  // The count includes the two earlier requests, so this call added two. Fetching per mode would
  // have added four.
  EXPECT_EQ(tradier.server().count("GET", "/markets/options/chains"), 4u);
  EXPECT_EQ(both.at("Core").scored.score, 10.0);
  EXPECT_FALSE(both.at("Edge").scored.pass_filter);  // IV 0.4 is below Edge's 0.5
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM brask_evaluations WHERE filter_mode = 'Edge'")
                ->as_int(),
            5);

  tradier.server().on("GET", "/markets/options/expirations",
                      test::FakeAnswer::json(R"({"expirations": null})"));
  auto none = brask::evaluate_ticker_tradier_multi_mode("BBB", {"Core", "Edge"}, 50, client);
  // Each requested mode gets an entry even when there is nothing to evaluate, with the reason in
  // its failures. Callers can therefore use at() without testing for the mode first.
  EXPECT_THAT(none.at("Edge").scored.failures, ElementsAre("No expiration within 2\u201360 DTE"));
}

// What scored a put is stored with it, for the Radar, the Intel page and the chat to read:
// OTM probability from the delta, the earnings flag, the bid-ask spread (null without data).
TEST_F(BraskDesk, SavedRowsKeepTheOtmProbabilityEarningsFlagAndSpread) {
  test::FakeTradier tradier;
  const std::string d30 = *ledger::shift_iso_date(clock::today_local_iso(), 30);
  {
    auto conn = open_desk();
    // Earnings fall one day after the expiration, close enough to set the flag for AAA. BBB has no
    // calendar row and serves as the contrast.
    conn.execute("INSERT INTO earnings_calendar (symbol, earnings_date) VALUES (?, ?)",
                 {"AAA", *ledger::shift_iso_date(d30, 1)});
    conn.commit();
  }
  // A single expiration arrives as a plain string and not as a list of one. The evaluation has to
  // accept both shapes; the test before this one uses the list.
  tradier.server().on("GET", "/markets/options/expirations",
                      test::FakeAnswer::json(json{{"expirations", {{"date", d30}}}}.dump()));
  // The second put has a wider spread. The third has neither bid nor greeks, so its spread and OTM
  // probability cannot be worked out.
  const json puts = json::array(
      {{{"option_type", "put"}, {"strike", 45}, {"bid", 0.9}, {"ask", 1.0},
        {"greeks", {{"delta", -0.2}, {"smv_vol", 0.4}}}},
       {{"option_type", "put"}, {"strike", 44}, {"bid", 0.8}, {"ask", 1.0},
        {"greeks", {{"delta", -0.15}, {"smv_vol", 0.4}}}},
       {{"option_type", "put"}, {"strike", 43}, {"ask", 1.0}}});
  tradier.server().on("GET", "/markets/options/chains",
                      test::FakeAnswer::json(json{{"options", {{"option", puts}}}}.dump()));
  test::TradierConnection connected(tradier);
  tradier::TradierClient client("t", "production");
  brask::evaluate_ticker_tradier("AAA", "Core", 50, client);  // earnings a day after expiry
  brask::evaluate_ticker_tradier("BBB", "Core", 50, client);

  auto conn = open_desk();
  // Reads one row per symbol and strike, which is enough because there is one expiration and one
  // mode. NULL is spelled out so that an unknown value cannot be mistaken for 0.
  auto stored = [&](const std::string& symbol, double strike) {
    auto r = conn.query_one("SELECT otm_probability, earnings_within_7_days, bid_ask_spread_pct "
                            "FROM brask_evaluations WHERE symbol = ? AND strike_suggested = ?",
                            {symbol, strike});
    if (!r) return std::string("no row");
    auto text = [](const sql::Value& v) {
      return v.is_null() ? std::string("null") : fmt::format("{}", v.as_double());
    };
    return text((*r)[0]) + " " + text((*r)[1]) + " " + text((*r)[2]);
  };
  EXPECT_EQ(stored("BBB", 45), "0.8 0 0.1");
  // 1 - 0.15 = 0.85, and (1.0 - 0.8) / 1.0 = 0.2: the spread is measured against the ask, since
  // the middle price of 0.9 would give 0.22. The text matches only because the stored values are
  // rounded; in doubles, 1.0 - 0.8 is slightly below 0.2.
  EXPECT_EQ(stored("BBB", 44), "0.85 0 0.2");
  EXPECT_EQ(stored("BBB", 43), "null 0 null");
  EXPECT_EQ(stored("AAA", 45), "0.8 1 0.1");
  // The earnings flag depends on dates alone, so it is set even for a put without market data.
  EXPECT_EQ(stored("AAA", 43), "null 1 null");
}

TEST_F(BraskDesk, MergeKeepsTheHigherScoreAndCoreOnTies) {
  std::map<std::string, std::vector<brask::Evaluation>> per_mode = {
      {"Core", {result("AAA", "Core", 8.6, false), result("BBB", "Core", 8.0, true)}},
      {"Edge", {result("AAA", "Edge", 8.1, true), result("BBB", "Edge", 8.0, false),
                result("CCC", "Edge", 9.0, true)}}};
  // One row per symbol remains, highest score first: 9.0, 8.6, 8.0. Passing plays no part, so the
  // Core row of AAA wins with 8.6 although its Edge row passed with 8.1.
  auto merged = brask_report::_merge_results(per_mode, brask_report::_ACTIVE_MODES);
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].symbol, "CCC");
  EXPECT_EQ(merged[1].symbol, "AAA");
  EXPECT_EQ(merged[1].mode, "Core");
  EXPECT_FALSE(merged[1].scored.pass_filter);
  EXPECT_EQ(merged[2].mode, "Core");

  // The captured text is thrown away; this only keeps the progress line out of the test output.
  testing::internal::CaptureStdout();
  brask_report::_sync_brask_picks(merged, brask_report::_ACTIVE_MODES);
  testing::internal::GetCapturedStdout();
  auto got = items();
  EXPECT_EQ(got.count("AAA"), 0u);  // 8.6 without a pass is no pick
  EXPECT_EQ(got["BBB"], (std::vector<std::string>{"active", "brask", "Core", "8"}));
  EXPECT_EQ(got["CCC"], (std::vector<std::string>{"active", "brask", "Edge", "9"}));
}

TEST_F(BraskDesk, PicksReplaceOnlyTheRunsModes) {
  add_item("USR", "user");
  add_item("OLDC", "brask", "Core", 8.5);
  add_item("OLDE", "brask", "Edge", 8.7);
  testing::internal::CaptureStdout();
  // A Core-only run: the user's item becomes a pick, the old Core pick goes, Edge stays.
  brask_report::_sync_brask_picks({result("USR", "Core", 9.2, true)}, {"Core"});
  auto got = items();
  // The user's row is taken over and not duplicated: added_by changes to brask, and mode and score
  // are filled in. From then on it is treated like any other pick.
  EXPECT_EQ(got["USR"], (std::vector<std::string>{"active", "brask", "Core", "9.2"}));
  // A pick that drops out keeps its row and only changes status.
  EXPECT_EQ(got["OLDC"][0], "removed");
  EXPECT_EQ(got["OLDE"][0], "active");
  // A later run without it marks the former user item removed.
  brask_report::_sync_brask_picks({result("NEW", "Core", 8.0, true)}, {"Core"});
  // The capture spans both runs. Each wrote one symbol, so the line fits either of them.
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(items()["USR"][0], "removed");
  EXPECT_THAT(out, HasSubstr("] Put Picks updated: 1 symbols written to watchlist.\n"));
}

TEST_F(BraskDesk, ConcurrentEvaluationPrintsEveryTenthFinishedTask) {
  brask_report::Universe u;
  for (int i = 0; i < 25; ++i) {
    u.symbols.push_back("S" + std::to_string(i));
    if (i != 3) u.prices["S" + std::to_string(i)] = 20;  // S3 has no price: nothing to do
  }
  // The callback runs on several worker threads at once, so a plain int would be a data race.
  std::atomic<int> calls{0};
  testing::internal::CaptureStdout();
  auto per_mode = brask_report::_evaluate_concurrently(
      u, brask_report::_ACTIVE_MODES, [&](const std::string& s, double price) {
        ++calls;
        // One call returns the results of both modes, so the 24 priced symbols give 48 results.
        // Only the Core ones pass, which makes 24 passed.
        return std::map<std::string, brask::Evaluation>{
            {"Core", result(s, "Core", 9, true, price)}, {"Edge", result(s, "Edge", 5, false, price)}};
      });
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(calls.load(), 24);
  EXPECT_EQ(per_mode["Core"].size(), 24u);
  // The heading counts all 25 symbols, including the one without a price that never reaches the
  // callback.
  EXPECT_THAT(out, HasSubstr("] Stage 2: Evaluating 25 symbols across Core + Edge (8 concurrent "
                             "workers)...\n"));
  EXPECT_THAT(out, HasSubstr("]   10/25 evaluated, "));
  EXPECT_THAT(out, HasSubstr("]   20/25 evaluated, "));
  // The last task gets no line of its own because 25 is not a multiple of ten.
  EXPECT_THAT(out, ::testing::Not(HasSubstr("25/25")));
  EXPECT_THAT(out, HasSubstr("] Evaluation complete: 48 results across all modes, 24 passed.\n"));
}

TEST_F(BraskDesk, ATaskThatRaisesCountsAsDoneWithoutALine) {
  brask_report::Universe u;
  for (int i = 0; i < 10; ++i) {
    u.symbols.push_back("S" + std::to_string(i));
    u.prices["S" + std::to_string(i)] = 20;
  }
  testing::internal::CaptureStdout();
  auto per_mode = brask_report::_evaluate_concurrently(
      u, brask_report::_ACTIVE_MODES,
      [](const std::string&, double) -> std::map<std::string, brask::Evaluation> {
        // The exception has to stay inside its task. If it escaped, the run would end here and the
        // closing line would not be printed.
        throw std::runtime_error("chain outage");
      });
  std::string out = testing::internal::GetCapturedStdout();
  // The index operator adds an empty list for a missing mode, so this holds whether or not the
  // mode was filled in.
  EXPECT_TRUE(per_mode["Core"].empty());
  // Ten tasks ran, so a progress line would be due at the tenth, but a task that threw prints
  // none.
  EXPECT_THAT(out, ::testing::Not(HasSubstr("10/10")));
  EXPECT_THAT(out, HasSubstr("] Evaluation complete: 0 results across all modes, 0 passed.\n"));
}

TEST_F(BraskDesk, AnOutageIsNoEvaluation) {
  // The two results differ only in symbol and failure text, so the text is what separates an
  // outage from a real answer. Rewording either message can change what counts as evaluated.
  auto outage = brask::failure_result("AAA", "Core", 10, "Chain fetch failed for all expirations");
  auto no_expiry = brask::failure_result("BBB", "Core", 10, "No expiration within 2\u201360 DTE");
  EXPECT_FALSE(brask_report::_any_evaluated({}));
  EXPECT_FALSE(brask_report::_any_evaluated({outage}));
  // One real answer is enough, even a negative one: having no expiration in range is a finding
  // about the symbol, while an outage says nothing about it.
  EXPECT_TRUE(brask_report::_any_evaluated({outage, no_expiry}));
}

TEST(BraskOptions, CommandLine) {
  auto o = brask_report::parse_options(
      {"--filter-mode", "Edge", "--watchlist-only",
       R"(--overrides-json={"Core": {"iv_min": 0.3, "x": "text"}, "Edge": 5})"});
  EXPECT_EQ(o.filter_mode, "Edge");
  EXPECT_TRUE(o.watchlist_only);
  // Only numbers inside a mode's object are kept. The text value and the Edge entry, which is no
  // object, are dropped without spoiling the valid iv_min beside them.
  EXPECT_EQ(o.overrides, (brask::FilterOverrides{{"Core", {{"iv_min", 0.3}}}}));
  // Unreadable JSON leaves the overrides empty and the run goes on, whereas an unknown option or a
  // missing value, tested below, throws.
  EXPECT_TRUE(brask_report::parse_options({"--overrides-json", "{not json"}).overrides.empty());
  EXPECT_EQ(brask_report::parse_options({"--mode", "Core"}).filter_mode, "Core");
  EXPECT_THROW(brask_report::parse_options({"--bogus"}), std::invalid_argument);
  EXPECT_THROW(brask_report::parse_options({"--filter-mode"}), std::invalid_argument);
}

TEST_F(BraskDesk, EmptyWatchListWithoutTradierEndsWithoutAFinalLine) {
  test::ScopedEnv no_token("TRADIER_TOKEN", nullptr);
  // Points the session bus at a socket that does not exist, so the run cannot reach the desktop of
  // whoever runs the tests.
  test::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  testing::internal::CaptureStdout();
  int status = brask_report::main({"orvell-api"});
  std::string out = testing::internal::GetCapturedStdout();
  // Having nothing to screen is a normal end and not an error, so the exit status stays 0.
  EXPECT_EQ(status, 0);
  EXPECT_THAT(out, HasSubstr("] TRADIER_TOKEN not set \u2014 falling back to watchlist mode.\n"));
  EXPECT_THAT(out, HasSubstr("] Brask: watchlist is empty and Tradier is not configured.\n"));
  EXPECT_THAT(out, HasSubstr("]        Add TRADIER_TOKEN to .env to enable market-wide "
                             "screening.\n"));
  EXPECT_THAT(out, ::testing::Not(HasSubstr("Put Screen complete")));
}

TEST_F(BraskDesk, AScreenWithoutIndexMembersSaysSoInItsLogAndResult) {
  // Every member page fails and no universe cache is left: nothing to screen, and not because
  // of the price range.
  test::FakeServer down, tradier;
  test::ScopedEnv w("WIKIPEDIA_BASE_URL", down.base_url().c_str());
  test::ScopedEnv s("SLICKCHARTS_BASE_URL", down.base_url().c_str());
  test::ScopedEnv i("ISHARES_BASE_URL", down.base_url().c_str());
  // With a token set the run takes the market-wide path; without one it would fall back to the
  // watch list and not ask for index members.
  test::ScopedEnv token("TRADIER_TOKEN", "fake-token");
  test::ScopedEnv base("TRADIER_BASE_URL", tradier.base_url().c_str());
  test::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  // The empty string stands for a run without the mode option. Both ways of starting must report
  // the outage, and each leaves one log row, hence the 2 at the end.
  for (const char* args : {"", "Core"}) {
    std::vector<std::string> argv = {"orvell-api"};
    if (*args) argv.insert(argv.end(), {"--filter-mode", args});
    testing::internal::CaptureStdout();
    EXPECT_EQ(brask_report::main(argv), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("Universe unavailable: the index member pages could not be "
                               "fetched \u2014 0 candidates.\n")) << args;
    EXPECT_THAT(out, ::testing::Not(HasSubstr("candidates after price filter"))) << args;
    EXPECT_THAT(out, HasSubstr("] Put Screen complete \u2014 0 evaluated | 0 passed | 0 passed | "
                               "universe unavailable: the index member pages could not be "
                               "fetched\n")) << args;
  }
  auto conn = open_desk();
  EXPECT_EQ(conn.scalar("SELECT count(*) FROM agent_log WHERE agent = 'Brask' AND "
                          "event_type = 'scan' AND summary = ?",
                          {"Universe unavailable: the index member pages could not be fetched"})
                  ->as_int(),
            2);
}

TEST_F(BraskDesk, TastyTradePathOverTheWatchList) {
  test::FakeTastyTrade tasty;
  const std::string d30 = *ledger::shift_iso_date(clock::today_local_iso(), 30);
  const std::string d50 = *ledger::shift_iso_date(clock::today_local_iso(), 50);
  // The strike of the expiration nearest to 35 DTE wins; no streamer symbol, so no stream.
  tasty.set_option_chain(
      "AAA", {{"underlying-symbol", "AAA"}, {"underlying-price", "50.0"},
              {"expirations",
               {{{"expiration-date", d50}, {"strikes", {{{"strike-price", "44.0"}}}}},
                {{"expiration-date", d30},
                 {"strikes", {{{"strike-price", "48.0"}}, {{"strike-price", "45.0"}},
                              {{"strike-price", "46.0"}}}}}}}});
  auto client = tasty.client();
  // Three kinds of entry in one run: "aaa " is trimmed and put in upper case, BTC/USD is skipped
  // as no equity, and NOPE has no chain on the fake. Neither of the last two stops the run or adds
  // a result.
  auto s = brask::run_brask({"aaa ", "BTC/USD", "NOPE"}, "Core", client.get());
  ASSERT_EQ(s.results.size(), 1u);
  const auto& e = s.results[0];
  EXPECT_EQ(e.strike, 45.0);
  EXPECT_EQ(e.dte, 30);
  EXPECT_EQ(e.source, "api");
  // Known: earnings, price, DTE, moneyness; unknown: IV, delta, OI, volume, spread, OTM.
  EXPECT_EQ(e.scored.score, 4.9);
  EXPECT_FALSE(e.scored.pass_filter);
  // The top ticker is the best of what was evaluated, even when nothing passed the filter.
  EXPECT_EQ(s.top_ticker, "AAA");
  auto conn = open_desk();
  // A volume this source does not give is stored as NULL and not 0, which would read as a real
  // count and fail the volume criterion.
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM brask_evaluations WHERE option_volume IS NULL")
                ->as_int(),
            1);
  std::vector<std::string> events;
  for (const auto& r : conn.query("SELECT summary FROM agent_log ORDER BY id")) {
    events.push_back(r[0].as_text());
  }
  // The skip, the fetch failure and the totals are each looked up on their own, so other log
  // entries may come between them.
  EXPECT_THAT(events, Contains("Skipping BTC/USD \u2014 not a Wheel-eligible equity"));
  EXPECT_THAT(events, Contains(HasSubstr("Failed to fetch option chain for NOPE: ")));
  EXPECT_THAT(events, Contains("Brask complete: 1 evaluated, 0 passed (Core)"));
}
