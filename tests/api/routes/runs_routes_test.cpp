// Run control of the batch children through the routes: a stand-in child script for the slot's
// mechanics (buffer, stop, arguments), the real orvell-api for a mode that fails and for a whole
// put-screen run against a fake Tradier; then the put screen's results and the reports folder.
#include "sidecar/Team/brask.h"
#include "sidecar/Team/db.h"
#include "sidecar/Team/iso_day.h"
#include "tests/agents/brief_desk.h"
#include "tests/api/routes/run_routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace tamsel;
using nlohmann::json;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using test::fresh_window;
using test::own_children;
using test::RunRoutes;

// Bodies are compared as text, so the order of fields counts as much as their values. Null here
// means nothing has run yet. Since the slots outlive a single test, the null last_completed relies
// on no earlier test in the same process having completed a run on these routes.
TEST_F(RunRoutes, NoRunEver) {
  // The put screen's log ends with its filter values (checked below), the covered-call radar's
  // with the spread limits it applies when the page sends none.
  EXPECT_THAT(get("/api/brask/run/log").body,
              StartsWith(R"({"running":false,"lines":[],"elapsed_seconds":0,"last_run":null,)"
                         R"("params":{"Core":{"price_min":0.0,)"));
  // Between elapsed_seconds and last_run this log carries last_completed, which the put screen's
  // log above does not. Its spread limits differ by mode, 0.18 for owned and 0.3 for buy_write.
  EXPECT_EQ(get("/api/zilo/radar/run/log").body,
            R"({"running":false,"lines":[],"elapsed_seconds":0,"last_completed":null,)"
            R"("last_run":null,"defaults":{"owned":{"spread_max":0.18},)"
            R"("buy_write":{"spread_max":0.3}}})");
  for (const char* route : {"/api/brief/run/log", "/api/zilo/long-call/run/log"}) {
    EXPECT_EQ(get(route).body,
              R"({"running":false,"lines":[],"elapsed_seconds":0,"last_completed":null,)"
              R"("last_run":null})")
        << route;
  }
  // Stopping an idle slot is an ordinary answer with a status of its own, not an error, so a page
  // may send stop without first asking whether a run is on.
  EXPECT_EQ(post("/api/brask/run/stop", json::object()).body, R"({"status":"not_running"})");
  EXPECT_EQ(post("/api/zilo/long-call/run/stop", json::object()).body,
            R"({"status":"not_running"})");
}

// The script prints 501 lines: 500 numbered ones and a last piece without a line break. The final
// 60 of them are 442 to 500, which makes 59, plus that piece, hence the indexes checked below.
TEST_F(RunRoutes, BufferKeepsTheLast300LinesAndTheLogShowsTheLast60) {
  child_script("i=1; while [ $i -le 500 ]; do echo \"line $i\"; i=$((i+1)); done; "
               "printf 'no line break'");
  EXPECT_EQ(post("/api/zilo/long-call/run", json::object()).body, R"({"status":"started"})");
  // Both conditions are needed: a run that has ended need not have completed, and last_completed
  // is what the last check reads.
  auto l = wait_log("/api/zilo/long-call/run/log", [](const json& x) {
    return !x["running"].get<bool>() && !x["last_completed"].is_null();
  });
  ASSERT_EQ(l["lines"].size(), 60u);
  EXPECT_EQ(l["lines"][0], "line 442");
  EXPECT_EQ(l["lines"][58], "line 500");
  // Output that ends without a line break must still be handed over as a line when the child
  // closes its end, or a child's last words would be lost.
  EXPECT_EQ(l["lines"][59], "no line break");
  EXPECT_THAT(l["last_completed"].get<std::string>(), ::testing::MatchesRegex(
                                                          "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z"));
}

// Each screen's last run, whatever its end: when it finished, how, and its outcome line (the
// last line with text, without the progress stamp), so an empty screen can say why.
TEST_F(RunRoutes, LastRunTellsWhenAndHowTheRunEnded) {
  // The exit code decides the status: 0 gives completed, 1 gives failed. The outcome comes from
  // the output alone, so a run that prints nothing completes with an empty outcome.
  struct Case {
    const char* route;
    std::string script;
    const char* status;
    const char* outcome;
  } cases[] = {
      {"/api/brask/run",
       "echo '[14:02:11] Stage 1: Building merged universe...'; "
       "echo '[14:02:12]    Universe unavailable: the index member pages could not be fetched "
       "\u2014 0 candidates.'; echo '[14:02:12] Put Screen complete \u2014 0 evaluated | "
       "0 passed'; echo '   '",
       "completed", "Put Screen complete \u2014 0 evaluated | 0 passed"},
      {"/api/zilo/radar/run", "echo 'Error: no holdings'; exit 1", "failed",
       "Error: no holdings"},
      {"/api/zilo/long-call/run", "exit 0", "completed", ""},
  };
  for (const auto& c : cases) {
    child_script(c.script);
    ASSERT_EQ(post(c.route, json::object()).body, R"({"status":"started"})") << c.route;
    std::string log_route = std::string(c.route) + "/log";
    auto l = wait_end(log_route);
    EXPECT_EQ(l["last_run"]["status"], c.status) << c.route;
    EXPECT_EQ(l["last_run"]["outcome"], c.outcome) << c.route;
    EXPECT_THAT(l["last_run"]["finished_at"].get<std::string>(),
                ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z"))
        << c.route;
  }

  // A stopped run is told as one, with the last line it printed; the next run replaces it.
  child_script("echo '[09:00:00] Stage 2: Evaluating 40 tickers...'; exec sleep 60");
  ASSERT_EQ(post("/api/brask/run", json::object()).body, R"({"status":"started"})");
  // Stopping before the line has arrived would leave the stopped run without an outcome to check,
  // so the test waits until the log shows it.
  wait_log("/api/brask/run/log", [](const json& x) { return has_line(x, "Stage 2:"); });
  auto running = log("/api/brask/run/log");
  // The put screen's first run in this test, from the table above, ended as completed. While the
  // second is still going, last_run must go on describing that one.
  EXPECT_EQ(running["last_run"]["status"], "completed") << "the previous run until this ends";
  ASSERT_EQ(post("/api/brask/run/stop", json::object()).body, R"({"status":"stopped"})");
  auto stopped = log("/api/brask/run/log")["last_run"];
  EXPECT_EQ(stopped["status"], "stopped");
  EXPECT_EQ(stopped["outcome"], "Stage 2: Evaluating 40 tickers...");
}

// The fixture pins the clock, so all posts fall in one window however slowly the test runs. One
// start and four already_running answers make five, which uses up the limit: a post counts even if
// it starts nothing. The script sleeps for longer than the test needs, so the slot stays busy
// throughout.
TEST_F(RunRoutes, SixthStartWithinTheWindowIsRefusedEvenAfterAlreadyRunning) {
  child_script("echo ready; exec sleep 60");
  EXPECT_EQ(post("/api/brask/run", json::object()).body, R"({"status":"started"})");
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(post("/api/brask/run", json::object()).body, R"({"status":"already_running"})");
  }
  auto sixth = post("/api/brask/run", json::object());
  EXPECT_EQ(sixth.status, 429);
  EXPECT_EQ(sixth.json()["detail"], "Rate limit exceeded: max 5 requests per 600s");
  // The next window opens ten minutes on.
  clock::set_now(clock::now() + std::chrono::seconds(601));
  // Only the pinned clock moved, by 601 seconds against a window of 600. The child sleeps in real
  // time and is still there, so the answer is already_running rather than started, and the
  // fixture's TearDown stops it.
  EXPECT_EQ(post("/api/brask/run", json::object()).body, R"({"status":"already_running"})");
}

// The shell prints a line, puts a sleep in the background and waits for it, so two processes are
// alive when the stop arrives.
TEST_F(RunRoutes, StopEndsTheChildAndItsGroup) {
  // The script's own child (sleep) is in the same group and must go too.
  child_script("echo \"pid:$$\"; sleep 60 & wait");
  ASSERT_EQ(post("/api/brask/run", json::object()).body, R"({"status":"started"})");
  // Seeing the line proves that the script itself is running, not merely that a start was
  // accepted.
  auto l = wait_log("/api/brask/run/log", [](const json& x) { return has_line(x, "pid:"); });
  EXPECT_TRUE(l["running"].get<bool>());
  EXPECT_EQ(post("/api/brask/run/stop", json::object()).body, R"({"status":"stopped"})");
  // There is no polling here: by the time the stop route answers, the run must already be over.
  // The next check adds that the shell has been reaped too, since own_children also counts
  // zombies.
  EXPECT_FALSE(log("/api/brask/run/log")["running"].get<bool>());
  EXPECT_TRUE(own_children().empty());
  // The lines stay readable.
  EXPECT_TRUE(has_line(log("/api/brask/run/log"), "pid:"));
  // A second stop finds the slot idle. The first one released it fully while leaving its lines in
  // place.
  EXPECT_EQ(post("/api/brask/run/stop", json::object()).body, R"({"status":"not_running"})");
}

// An ignored signal stays ignored in the programs a shell starts, so neither the shell nor its
// sleeps react to TERM. Only a forced kill after a waiting time can end this run.
TEST_F(RunRoutes, AChildIgnoringTermIsKilled) {
  child_script("trap '' TERM; echo ready; while :; do sleep 1; done");
  const json completed_before = log("/api/zilo/long-call/run/log")["last_completed"];
  ASSERT_EQ(post("/api/zilo/long-call/run", json::object()).body, R"({"status":"started"})");
  // The script prints "ready" after setting its trap. A stop sent earlier could end the shell by
  // TERM alone, and the minimum time checked below would then fail.
  wait_log("/api/zilo/long-call/run/log", [](const json& x) { return has_line(x, "ready"); });
  // The steady clock is used because the fixture pins the program's own clock, which would show no
  // time passing.
  auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(post("/api/zilo/long-call/run/stop", json::object()).body, R"({"status":"stopped"})");
  // At least four real seconds must go by before the stop answers: a child is given time to end by
  // itself before it is killed.
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::seconds(4));
  EXPECT_TRUE(own_children().empty());
  // A stopped run is no completed one: the slot keeps its earlier time (the slots live for the
  // process, so an earlier test may have left one).
  EXPECT_EQ(log("/api/zilo/long-call/run/log")["last_completed"], completed_before);
}

// Quoting "$@" makes the script print one line for each argument it received, even an empty one or
// one with spaces. A value that was split or joined on its way to the child would change the
// number of lines.
TEST_F(RunRoutes, OptionsReachTheChildAsSeparateArguments) {
  child_script("for a in \"$@\"; do echo \"arg:$a\"; done");
  struct Case {
    const char* route;
    json body;
    std::vector<std::string> args;
  };
  // The two account cases sit at the accepted lengths, 4 and 12 characters, and come out in
  // capitals; an empty accounts list gives way to the single account. An empty sections list is
  // still passed, as "--sections=", and so differs from leaving it out. Values of the brief are
  // joined to their option by "=", so an entry such as "-x" cannot be taken for an option. The
  // text "0.3" reaches the child as the number 0.3.
  const Case cases[] = {
      {"/api/brief/run", {{"accounts", json::array()}, {"account", "ab12"}},
       {"--mode", "brief", "--brief", "--accounts=AB12"}},
      {"/api/brief/run", {{"accounts", json::array()}, {"account", "abcdefghij12"}},
       {"--mode", "brief", "--brief", "--accounts=ABCDEFGHIJ12"}},
      {"/api/brief/run",
       {{"accounts", {"5WX1", "-x"}}, {"sections", json::array()}, {"roll_dte", 7},
        {"tes_close_threshold", 1.5}},
       {"--mode", "brief", "--brief", "--accounts=5WX1,-x", "--sections=", "--roll-dte=7",
        "--tes-close-threshold=1.5"}},
      {"/api/brask/run", {{"mode", "Edge"}, {"core_overrides", {{"iv_min", "0.3"}}}},
       {"--mode", "brask", "--filter-mode", "Edge", "--overrides-json",
        R"({"Core":{"iv_min":0.3}})"}},
      {"/api/zilo/radar/run", {{"overrides", {{"dte_max", 30}}}},
       {"--mode", "zilo", "--cc-mode", "owned", "--overrides-json", R"({"dte_max":30})"}},
      {"/api/zilo/long-call/run", {{"overrides", json::array()}}, {"--mode", "zilo_lc"}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(post(c.route, c.body).body, R"({"status":"started"})") << c.route;
    std::string log_route = std::string(c.route) + "/log";
    auto l = wait_end(log_route);
    std::vector<std::string> args;
    // Cutting four characters removes "arg:". The log shows 60 lines at most and the longest case
    // has seven arguments, so nothing is missing from the comparison.
    for (const auto& line : l["lines"]) args.push_back(line.get<std::string>().substr(4));
    EXPECT_EQ(args, c.args) << c.body.dump();
  }
}

// Two kinds of refusal are told apart: 400 for a mode or an overrides object the route itself
// rejects, with plain text as detail, and 422 for a field that fails validation, with a list of
// errors.
TEST_F(RunRoutes, BodyChecks) {
  child_script("echo ran");
  struct Case {
    const char* route;
    json body;
    int status;
    std::string detail;  // the detail text, or the first 422 message
  };
  // Limits are probed just outside their ends: roll_dte allows 1 to 60 and is tried with 0 and 61,
  // tes_close_threshold allows 0.1 to 5.0 and is tried with 0.05 and 5.01. Accounts of 3 and 13
  // characters frame the 4 to 12 accepted in the test above. The put screen gets four posts in
  // this test, the last one below, which stays under its limit of five whichever refusals count.
  const Case cases[] = {
      {"/api/brask/run", {{"mode", "Wild"}}, 400, "mode must be 'Core' or 'Edge'"},
      {"/api/brask/run", {{"edge_overrides", 3}}, 400, "edge_overrides must be an object"},
      {"/api/brask/run", {{"core_overrides", {{"iv_min", "high"}}}}, 422,
       "Input should be a valid number, unable to parse string as a number"},
      {"/api/zilo/radar/run", {{"mode", "naked"}}, 400, "mode must be 'owned' or 'buy_write'"},
      {"/api/brief/run", {{"sections", {"brask_status", "x"}}}, 422,
       "Value error, Unknown section(s): ['x']. Allowed: ['all_positions', 'brask_status', "
       "'pnl_by_underlying', 'sector_distribution', 'signal_summary']"},
      {"/api/brief/run", {{"account", "a-1"}}, 422, "Value error, Invalid account number: 'a-1'"},
      {"/api/brief/run", {{"account", "ab1"}}, 422, "Value error, Invalid account number: 'ab1'"},
      {"/api/brief/run", {{"account", "abcdefghijk12"}}, 422,
       "Value error, Invalid account number: 'abcdefghijk12'"},
      {"/api/brief/run", {{"roll_dte", 61}}, 422, "Value error, roll_dte must be between 1 and 60"},
      {"/api/brief/run", {{"tes_close_threshold", 0.05}}, 422,
       "Value error, tes_close_threshold must be between 0.1 and 5.0"},
      {"/api/brief/run", {{"roll_dte", 0}}, 422, "Value error, roll_dte must be between 1 and 60"},
      {"/api/brief/run", {{"put_close_target", 101}}, 422,
       "Value error, put_close_target must be between 1 and 100"},
      {"/api/brief/run", {{"floor_breach_threshold", 0}}, 422,
       "Value error, floor_breach_threshold must be between 1 and 100"},
      {"/api/brief/run", {{"cc_above_cb_close_target", 101}}, 422,
       "Value error, cc_above_cb_close_target must be between 1 and 100"},
      {"/api/brief/run", {{"cc_below_cb_close_target", 0}}, 422,
       "Value error, cc_below_cb_close_target must be between 1 and 100"},
      {"/api/brief/run", {{"tes_close_threshold", 5.01}}, 422,
       "Value error, tes_close_threshold must be between 0.1 and 5.0"},
      {"/api/brief/run", {{"roll_dte", "soon"}}, 422,
       "Input should be a valid integer, unable to parse string as an integer"},
      {"/api/brief/run", {{"accounts", "5WX01"}}, 422, "Input should be a valid list"},
  };
  for (const auto& c : cases) {
    auto a = post(c.route, c.body);
    ASSERT_EQ(a.status, c.status) << c.body.dump() << a.body;
    auto detail = a.json()["detail"];
    EXPECT_EQ(detail.is_string() ? detail.get<std::string>() : detail[0]["msg"].get<std::string>(),
              c.detail);
  }
  // A refused body left the slot idle with a fresh, empty log.
  auto l = log("/api/brask/run/log");
  EXPECT_FALSE(l["running"].get<bool>());
  EXPECT_TRUE(l["lines"].empty());
  // An array is valid JSON but not an object with fields. It goes through call as raw text, and
  // the route must refuse it instead of treating it as an empty body.
  EXPECT_EQ(call("POST", "/api/brask/run", "[1]").status, 422);
}

TEST_F(RunRoutes, AChildThatFailsShowsItsErrorInTheLog) {
  // Its error goes to standard error, which the slot merges into the log.
  child_script("echo 'ERROR: no market data reached' >&2; exit 1");
  // The time is read before the start and compared after the end, because the slot may still hold
  // one from an earlier test; expecting null would depend on the order of tests.
  const json completed_before = log("/api/zilo/radar/run/log")["last_completed"];
  ASSERT_EQ(post("/api/zilo/radar/run", json::object()).body, R"({"status":"started"})");
  auto l = wait_log("/api/zilo/radar/run/log", [](const json& x) {
    return !x["running"].get<bool>() && has_line(x, "no market data");
  });
  EXPECT_TRUE(has_line(l, "ERROR: no market data reached")) << l.dump();
  // A run that failed is no completed one: the slot keeps its earlier time.
  EXPECT_EQ(log("/api/zilo/radar/run/log")["last_completed"], completed_before);
  // A program that cannot start is a server error; the slot stays idle.
  api::set_run_program((dir_ / "missing-program").string());
  // Failure to launch is told to the caller of the start route at once. It is not turned into a
  // run that begins and then ends as failed.
  EXPECT_EQ(post("/api/brief/run", json::object()).status, 500);
  EXPECT_FALSE(log("/api/brief/run/log")["running"].get<bool>());
}

// The thresholds the page judges a put screen's results by: the values of the run that last
// evaluated each mode, the mode's own set where no run left any.
TEST_F(RunRoutes, ThePutScreenLogTellsTheFilterValuesOfEachMode) {
  struct Case {
    const char* name;
    std::optional<std::string> record;
    json core, edge;  // the values checked, of the fifteen
  };
  // Core and Edge share their premium, spread and open-interest limits and differ in the
  // volatility range, so a mix-up of the two modes shows in iv_min and iv_max.
  const json core_set = {{"premium_min", 0.35}, {"spread_max", 0.25}, {"oi_min", 100.0},
                         {"iv_min", 0.25},      {"iv_max", 0.7},      {"delta_min", -0.3}};
  const json edge_set = {{"premium_min", 0.35}, {"spread_max", 0.25}, {"oi_min", 100.0},
                         {"iv_min", 0.5},       {"iv_max", 1.5},      {"delta_max", -0.05}};
  // The record in the second case holds just two Core values. The expectation is therefore the
  // mode's own set with those two replaced: missing keys are filled in one by one, not by dropping
  // the whole record.
  json core_run = core_set;
  core_run["premium_min"] = 0.25;
  core_run["spread_max"] = 0.2;
  // The cases share one database and each record overwrites the one before. None of them removes
  // it, so the case without a record has to come first.
  const Case cases[] = {
      {"no run recorded", std::nullopt, core_set, edge_set},
      {"a run of one mode", R"({"Core":{"premium_min":0.25,"spread_max":0.2}})", core_run,
       edge_set},
      {"an unreadable record", "{not json", core_set, edge_set},
      {"a value that is not a number", R"({"Edge":{"oi_min":"lots"},"Core":7})", core_set,
       edge_set},
  };
  for (const auto& c : cases) {
    if (c.record) db::set_config("brask_run_params", *c.record);
    const json params = log("/api/brask/run/log")["params"];
    // The size check makes sure that every filter key is present, while the loop below compares
    // only the handful of values listed in the case.
    ASSERT_EQ(params["Core"].size(), brask::filter_keys().size()) << c.name;
    ASSERT_EQ(params["Edge"].size(), brask::filter_keys().size()) << c.name;
    for (const auto& [mode, expected] : {std::pair{"Core", &c.core}, {"Edge", &c.edge}}) {
      for (const auto& [key, value] : expected->items()) {
        EXPECT_EQ(params[mode][key], value) << c.name << ": " << mode << " " << key;
      }
    }
  }
}

// ---- a whole put-screen run ----------------------------------------------------------------

class PutScreenRun : public test::ScreenChildRun {
 protected:
  // Both quotes, 50 and 30, lie under the price caps of the two modes, so both symbols reach the
  // evaluation. Two expirations make the child ask for two chains per symbol, and the handler
  // gives the same put for either date.
  void SetUp() override {
    ScreenChildRun::SetUp();
    connect(tradier_);
    cache_universe({"AAA", "BBB"});
    tradier_.set_quote("AAA", 50);
    tradier_.set_quote("BBB", 30);
    const std::string d30 = *ledger::shift_iso_date(clock::today_local_iso(), 30);
    const std::string d40 = *ledger::shift_iso_date(clock::today_local_iso(), 40);
    tradier_.server().on(
        "GET", "/markets/options/expirations",
        test::FakeAnswer::json(json{{"expirations", {{"date", {d30, d40}}}}}.dump()));
    tradier_.server().on("GET", "/markets/options/chains", [](const test::ReceivedRequest& r) {
      // AAA: a put every Core criterion likes (IV 0.4 is too low for Edge); BBB: thin.
      const bool good = r.query_value("symbol") == "AAA";
      // An open interest of 500 clears the minimum of 100, and 0.4 lies inside Core's volatility
      // range of 0.25 to 0.7 but under Edge's minimum of 0.5. BBB has 5 and fails in both modes.
      // Two symbols in two modes thus give four results with one pass.
      json put = {{"option_type", "put"}, {"strike", good ? 45 : 27}, {"bid", 0.9},
                  {"ask", 1.0}, {"open_interest", good ? 500 : 5}, {"volume", good ? 200 : 1},
                  {"greeks", {{"delta", -0.2}, {"smv_vol", 0.4}}}};
      return test::FakeAnswer::json(json{{"options", {{"option", {put}}}}}.dump());
    });
  }
  // The fake is a member of this class and is destroyed before the members of the base. The child
  // is stopped and the connection dropped here, while the fake still exists; the base then repeats
  // both steps with nothing left to do.
  void TearDown() override {
    api::stop_all_runs();
    connected_.reset();
    ScreenChildRun::TearDown();
  }

  // An empty body screens both modes. This name hides the base's start, so tests that send a body
  // have to call ScreenChildRun::start by its full name.
  std::string start() { return ScreenChildRun::start("/api/brask/run"); }

  test::FakeTradier tradier_;
};

TEST_F(PutScreenRun, ProgressLinesAndPicks) {
  ASSERT_EQ(start(), R"({"status":"started"})");
  // The stamps depend on the time of day, so they are cut off first. After that each expected text
  // must equal a whole line, leading spaces included.
  auto lines = texts(wait_end("/api/brask/run/log"));
  for (const char* expected : {
           "Tradier configured (production) \u2014 running market-wide screen.",
           "Running multi-mode screen: Core + Edge",
           "Stage 1: Building merged universe ($0\u2013$120, modes: Core + Edge)...",
           "  2 candidates after price filter.",
           "Stage 2: Evaluating 2 symbols across Core + Edge (8 concurrent workers)...",
           "Evaluation complete: 4 results across all modes, 1 passed.",
           "Put Picks updated: 1 symbols written to watchlist.",
           "Put Screen complete \u2014 2 evaluated | 1 passed | top: AAA (10.0)"}) {
    EXPECT_THAT(lines, Contains(expected)) << json(lines).dump(1);
  }
  auto recs = ok("/api/brask/recommendations");
  ASSERT_EQ(recs.size(), 1u) << recs.dump();
  EXPECT_EQ(recs[0]["symbol"], "AAA");
  EXPECT_EQ(recs[0]["brask_score"], 10.0);
  EXPECT_EQ(recs[0]["filter_mode"], "Core");
  // One row per strike of the day: the two chains gave the same strike.
  ASSERT_EQ(recs[0]["puts"].size(), 1u);
  EXPECT_EQ(recs[0]["puts"][0]["strike_suggested"], 45.0);
  // Here the child ended by itself and nobody sent a stop, yet it must have been reaped all the
  // same.
  EXPECT_TRUE(own_children().empty());
}

TEST_F(PutScreenRun, OneModeRunsSequentially) {
  {
    // The pin covers the start alone and ends with the block. The rest of the test runs on the
    // real clock, as the child does.
    clock::Pin window(fresh_window());
    ASSERT_EQ(post("/api/brask/run", {{"mode", "Core"}}).body, R"({"status":"started"})");
  }
  auto lines = texts(wait_end("/api/brask/run/log"));
  // With one mode the lines carry its name and the price cap is Core's own 55, where the merged
  // run above reaches up to 120.
  for (const char* expected : {"[Core] Stage 1: Building universe ($0\u2013$55)...",
                               "          2 candidates after price filter.",
                               "[Core] Stage 2: Evaluating 2 tickers...",
                               "[Core] Done: 2 evaluated, 1 passed.",
                               "Put Screen complete \u2014 2 evaluated | 1 passed | top: AAA (10.0)"}) {
    EXPECT_THAT(lines, Contains(expected)) << json(lines).dump(1);
  }
}

TEST_F(PutScreenRun, EachRunRecordsTheValuesItsModeWasEvaluatedWith) {
  ASSERT_EQ(ScreenChildRun::start("/api/brask/run",
                                  {{"mode", "Core"},
                                   {"core_overrides", {{"premium_min", 0.25}, {"spread_max", 0.2}}}}),
            R"({"status":"started"})");
  // Two values come from the overrides and oi_min from Core's own set, so the record covers the
  // full set the run used, not only what the page sent. Edge was not evaluated and shows its
  // defaults.
  json params = wait_end("/api/brask/run/log")["params"];
  EXPECT_EQ(params["Core"]["premium_min"], 0.25);
  EXPECT_EQ(params["Core"]["spread_max"], 0.2);
  EXPECT_EQ(params["Core"]["oi_min"], 100.0);
  EXPECT_EQ(params["Edge"]["oi_min"], 100.0);

  // An Edge run replaces Edge's values only: the Core results still stand by theirs.
  ASSERT_EQ(ScreenChildRun::start("/api/brask/run",
                                  {{"mode", "Edge"}, {"edge_overrides", {{"oi_min", 50}}}}),
            R"({"status":"started"})");
  params = wait_end("/api/brask/run/log")["params"];
  EXPECT_EQ(params["Edge"]["oi_min"], 50.0);
  // Edge's premium_min stays at 0.35: the 0.25 sent for Core in the run before must not carry over
  // to the other mode.
  EXPECT_EQ(params["Edge"]["premium_min"], 0.35);
  EXPECT_EQ(params["Core"]["premium_min"], 0.25);
}

// The first run has to succeed so that there is something to lose. The second finds quotes,
// expirations and chains all failing, and must not replace the stored picks with an empty result.
TEST_F(PutScreenRun, ATradierOutageKeepsThePreviousResults) {
  ASSERT_EQ(start(), R"({"status":"started"})");
  wait_end("/api/brask/run/log");
  auto before = ok("/api/brask/recommendations");
  ASSERT_EQ(before.size(), 1u);

  tradier_.fail_quotes(500);
  tradier_.server().on("GET", "/markets/options/expirations", test::FakeAnswer::server_error());
  tradier_.server().on("GET", "/markets/options/chains", test::FakeAnswer::server_error());
  ASSERT_EQ(start(), R"({"status":"started"})");
  auto lines = texts(wait_end("/api/brask/run/log"));
  EXPECT_THAT(lines, Contains("No symbol could be evaluated \u2014 previous Put Picks kept."))
      << json(lines).dump(1);
  // The whole answer is compared, so scores, puts and their times must all be those of the first
  // run.
  EXPECT_EQ(ok("/api/brask/recommendations"), before);
}

TEST_F(PutScreenRun, StoppedMidwayLeavesNoChild) {
  // Chains are held back for 30 seconds, which keeps the child inside stage 2 long enough for the
  // stop to arrive in the middle of the evaluation.
  tradier_.server().on("GET", "/markets/options/chains",
                       test::FakeAnswer::json("{}").with_delay(std::chrono::seconds(30)));
  ASSERT_EQ(start(), R"({"status":"started"})");
  wait_log("/api/brask/run/log", [](const json& l) { return has_line(l, "Stage 2:"); });
  EXPECT_EQ(post("/api/brask/run/stop", json::object()).body, R"({"status":"stopped"})");
  EXPECT_TRUE(own_children().empty());
  // The put that would have passed was never answered, and an interrupted run must leave no
  // partial picks behind.
  EXPECT_TRUE(ok("/api/brask/recommendations").empty());
}

// ---- a whole desk brief run ---------------------------------------------------------------

using DeskBriefRun = test::ScreenChildRun;

// The page's brief run on the fixture desk: each position is listed under the action the exit
// formula gives it, in the report the route lists and serves.
TEST_F(DeskBriefRun, ListsEachPositionUnderItsAction) {
  const std::string today = clock::today_local_iso();
  {
    // The desk is committed and the connection closed at the end of the block, before the child, a
    // process of its own, opens the same data.
    auto conn = open_desk();
    test::build_brief_desk(conn, today);
    conn.commit();
  }
  {
    clock::Pin window(fresh_window());
    ASSERT_EQ(post("/api/brief/run", {{"accounts", {test::kAccount}}}).body,
              R"({"status":"started"})");
  }
  // The file name is built from the account's label with its space turned into an underscore, and
  // from the date. The child takes its date from the real clock, so today is read without a pin as
  // well.
  const std::string file = "Portfolio_Report_Roth_IRA_" + today + ".md";
  auto l = wait_end("/api/brief/run/log");
  EXPECT_TRUE(has_line(l, "Brief [Roth IRA]... \u2192 " + file)) << l.dump(1);
  EXPECT_FALSE(has_line(l, "ERROR")) << l.dump(1);
  EXPECT_FALSE(l["last_completed"].is_null());

  const auto report = get("/api/reports/" + file);
  ASSERT_EQ(report.status, 200) << l.dump(1);
  const std::string text = report.json()["content"];
  for (const auto& p : test::kBriefShorts) {
    EXPECT_TRUE(test::listed_under_its_action(text, p))
        << p.root << " " << p.strike << " under " << p.action << "\n" << text;
  }
  // The heading's count is checked besides the single positions, so an extra entry under CLOSE
  // would show.
  EXPECT_NE(text.find("### CLOSE (2)\n"), std::string::npos) << text;
  EXPECT_TRUE(own_children().empty());
}

// ---- results and reports -------------------------------------------------------------------

TEST_F(RunRoutes, RecommendationsRankItemsAndTheirBestPutsOfTheLatestDay) {
  {
    auto conn = open_desk();
    auto list = conn.scalar("SELECT id FROM watchlists WHERE owner = 'brask'")->as_int();
    // GONE has the highest score but is removed and must not appear. NONE has no score and belongs
    // after the scored ones, so the order is TOP, LOW, NONE.
    conn.execute("INSERT INTO watchlist_items (watchlist_id, symbol, brask_score, status) VALUES "
                 "(?1, 'LOW', 7.0, 'active'), (?1, 'NONE', NULL, 'active'), "
                 "(?1, 'TOP', 9.0, 'active'), (?1, 'GONE', 9.9, 'removed')",
                 {list});
    conn.execute(
        "INSERT INTO brask_evaluations (symbol, evaluated_at, filter_mode, brask_score, "
        "strike_suggested) VALUES "
        "('TOP', '2025-01-01 10:00:00', 'Core', 9.9, 40), "  // an older day: left out
        "('TOP', '2025-01-02 10:00:00', 'Core', 8.0, 40), "
        "('TOP', '2025-01-02 11:00:00', 'Core', 9.0, 40), "  // best of strike 40
        "('TOP', '2025-01-02 12:00:00', 'Edge', 8.5, 41), "
        "('TOP', '2025-01-02 13:00:00', 'Edge', 8.5, 42)");
    conn.commit();
  }
  auto recs = ok("/api/brask/recommendations");
  std::vector<std::string> symbols;
  for (const auto& r : recs) symbols.push_back(r["symbol"]);
  EXPECT_EQ(symbols, (std::vector<std::string>{"TOP", "LOW", "NONE"}));
  std::vector<std::pair<double, double>> puts;
  for (const auto& p : recs[0]["puts"]) puts.emplace_back(p["brask_score"], p["strike_suggested"]);
  // Strike 40 has two rows on the latest day, 8.0 and 9.0, and keeps the 9.0; the 9.9 belongs to
  // the day before. Core and Edge rows are ranked together, and of the two at 8.5 strike 42 comes
  // ahead of 41.
  EXPECT_EQ(puts, (std::vector<std::pair<double, double>>{{9.0, 40}, {8.5, 42}, {8.5, 41}}));
  EXPECT_TRUE(recs[0]["puts"][0].contains("evaluated_at"));
  // LOW has a score on the list but no evaluation, and gets an empty list rather than a missing
  // field.
  EXPECT_TRUE(recs[1]["puts"].empty());
}

TEST_F(RunRoutes, ReportsFolder) {
  auto reports = dir_ / "reports";
  // A directory whose name ends in .md shows that the listing looks at the kind of entry, not just
  // at the extension.
  std::filesystem::create_directories(reports / "sub.md");
  {
    auto conn = open_desk();
    conn.execute("INSERT INTO accounts (account_number, label, user_label) VALUES "
                 "('5WX01', 'Joint Account', 'Family')");
    conn.commit();
  }
  std::ofstream(reports / "Portfolio_Report_Joint_Account_2025-01-02.md") << "# Brief\n";
  std::ofstream(reports / "Zilo_notes.md") << "z";
  // This file really exists, so the 400 expected for it below can only come from the two dots in
  // its name, not from a missing file.
  std::ofstream(reports / "a..b.md") << "x";
  std::ofstream(reports / "notes.txt") << "t";
  std::ofstream(dir_ / "outside.md") << "secret";
  std::filesystem::create_symlink(dir_ / "outside.md", reports / "link.md");
  using std::filesystem::file_time_type;
  // The files are written almost at the same moment. Moving this one back by an hour gives it a
  // definite last place in a list that starts with the newest.
  std::filesystem::last_write_time(reports / "Zilo_notes.md",
                                   file_time_type::clock::now() - std::chrono::hours(1));

  auto list = ok("/api/reports");
  std::map<std::string, json> by_name;
  for (const auto& r : list) by_name[r["filename"]] = r;
  EXPECT_EQ(by_name.count("sub.md"), 0u);
  EXPECT_EQ(by_name.count("notes.txt"), 0u);
  EXPECT_EQ(by_name.count("link.md"), 0u) << "a link out of the folder is not listed";
  auto brief = by_name["Portfolio_Report_Joint_Account_2025-01-02.md"];
  // The title swaps the account's label, found in the file name with an underscore, for the user's
  // own label: "Joint_Account" becomes "Family".
  EXPECT_EQ(brief["title"], "Portfolio Report Family 2025-01-02");
  EXPECT_EQ(brief["agent"], "Orvell");
  EXPECT_EQ(brief["size"], 8);
  EXPECT_EQ(by_name["Zilo_notes.md"]["agent"], "Zilo");
  EXPECT_EQ(list.back()["filename"], "Zilo_notes.md");  // the oldest last

  EXPECT_EQ(ok("/api/reports/Portfolio_Report_Joint_Account_2025-01-02.md")["content"],
            "# Brief\n");
  struct Case {
    std::string target;
    int status;
  };
  const Case refused[] = {
      {"/api/reports/a..b.md", 400},
      {"/api/reports/..%2Foutside.md", 404},  // decoded into two segments: no such route
      {"/api/reports/x%5Cy.md", 400},
      {"/api/reports/x%00.md", 400},
      {"/api/reports/notes.txt", 404},
      {"/api/reports/missing.md", 404},
      {"/api/reports/link.md", 404},  // a link out of the folder is not a report
  };
  // Reading and deleting must refuse the same names with the same status, so each target is tried
  // with both.
  for (const auto& c : refused) {
    EXPECT_EQ(get(c.target).status, c.status) << c.target;
    EXPECT_EQ(call("DELETE", c.target).status, c.status) << c.target;
  }
  // The link and the encoded path both point at this file, and both were sent with DELETE above.
  // It must have survived them.
  EXPECT_TRUE(std::filesystem::exists(dir_ / "outside.md"));
  EXPECT_EQ(call("DELETE", "/api/reports/Zilo_notes.md").body, R"({"deleted":"Zilo_notes.md"})");
  EXPECT_FALSE(std::filesystem::exists(reports / "Zilo_notes.md"));
}
