// The desk program: its command line and the argument vector the brief route hands it, then
// orvell-api --mode brief as a real child process on a fixture desk (account choice, the
// brief of each position under its action, the thresholds in every path, brokers that are not
// connected, and the loop stopped by a signal).
#include "sidecar/desk.h"

#include "common/clock.h"
#include "sidecar/Team/init_db.h"
#include "tests/agents/brief_desk.h"
#include "tests/fakes/desk_fixture.h"
#include "tests/fakes/fake_tastytrade.h"
#include "tests/fakes/sidecar_process.h"
#include "tests/fakes/temp_dir.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

using namespace tamsel;
using namespace tamsel::test;
using namespace std::chrono_literals;

namespace {

TEST(DeskOptions, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    std::function<void(const desk::Options&)> check;
  };
  const Case cases[] = {
      {{}, [](const desk::Options& o) {
         EXPECT_FALSE(o.brief);
         EXPECT_EQ(o.interval, desk::DEFAULT_INTERVAL_MINUTES);
         EXPECT_EQ(o.thresholds.roll_dte, 7);
         EXPECT_DOUBLE_EQ(o.thresholds.roll_captured_ceiling, 50.0);
       }},
      {{"--brief", "--accounts=-X,AB12", "--sections="}, [](const desk::Options& o) {
         EXPECT_TRUE(o.brief);
         EXPECT_EQ(o.accounts, "-X,AB12");  // a value beginning with "-" stays a value
         EXPECT_EQ(desk::section_list(o.sections), std::nullopt);  // empty: all sections
       }},
      {{"--loop", "--interval", "2", "--roll-captured-ceiling", "40", "--tes-close-threshold=2.5",
        "--roll-dte", "10", "--put-close-target", "70", "--floor-breach-threshold", "20",
        "--cc-above-cb-close-target", "80", "--cc-below-cb-close-target", "60"},
       [](const desk::Options& o) {
         EXPECT_TRUE(o.loop);
         EXPECT_EQ(o.interval, 2);
         EXPECT_DOUBLE_EQ(o.thresholds.roll_captured_ceiling, 40);
         EXPECT_DOUBLE_EQ(o.thresholds.tes_close_threshold, 2.5);
         EXPECT_EQ(o.thresholds.roll_dte, 10);
         EXPECT_EQ(o.thresholds.put_close_target, 70);
         EXPECT_EQ(o.thresholds.floor_breach_threshold, 20);
         EXPECT_EQ(o.thresholds.cc_above_cb_close_target, 80);
         EXPECT_EQ(o.thresholds.cc_below_cb_close_target, 60);
       }},
      {{"--sections", "brask_status, x"}, [](const desk::Options& o) {
         EXPECT_THAT(desk::section_list(o.sections).value(),
                     ::testing::ElementsAre("brask_status", "x"));
       }},
  };
  for (const auto& c : cases) {
    auto parsed = desk::parse_options(c.args);
    ASSERT_TRUE(std::holds_alternative<desk::Options>(parsed)) << std::get<std::string>(parsed);
    c.check(std::get<desk::Options>(parsed));
  }
  const std::pair<std::vector<std::string>, const char*> errors[] = {
      {{"--bogus"}, "unrecognized arguments: --bogus"},
      {{"--roll-dte", "x"}, "argument --roll-dte: invalid int value: 'x'"},
      {{"--tes-close-threshold=nan"}, "argument --tes-close-threshold: invalid float value: 'nan'"},
      {{"--sections", "--brief"}, "argument --sections: expected one argument"},
      {{"--interval", "0"}, "argument --interval: must be at least 1 minute"},
      {{"--brief=1"}, "unrecognized arguments: --brief=1"},
  };
  for (const auto& [args, text] : errors) {
    auto parsed = desk::parse_options(args);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << text;
    EXPECT_EQ(std::get<std::string>(parsed), text);
  }
}

TEST(DeskOptions, BriefRouteArgumentsReadBack) {
  desk::BriefRun run;
  run.accounts = std::vector<std::string>{};
  run.account = "AB12";
  run.sections = std::vector<std::string>{};
  run.roll_dte = 10;
  run.tes_close_threshold = 2.0;
  run.roll_captured_ceiling = 40;
  auto args = desk::brief_child_args(run);
  EXPECT_THAT(args, ::testing::ElementsAre("--brief", "--accounts=AB12", "--sections=",
                                           "--roll-dte=10", "--tes-close-threshold=2.0",
                                           "--roll-captured-ceiling=40.0"));
  auto o = std::get<desk::Options>(desk::parse_options(args));
  EXPECT_EQ(o.accounts, "AB12");
  EXPECT_FALSE(desk::section_list(o.sections));
  EXPECT_EQ(o.thresholds.roll_dte, 10);
  EXPECT_DOUBLE_EQ(o.thresholds.roll_captured_ceiling, 40);

  run.accounts = std::vector<std::string>{"5WX01", "-Y"};
  run.sections = std::vector<std::string>{"signal_summary", "brask_status"};
  args = desk::brief_child_args({.accounts = run.accounts, .sections = run.sections});
  EXPECT_THAT(args, ::testing::ElementsAre("--brief", "--accounts=5WX01,-Y",
                                           "--sections=signal_summary,brask_status"));
  EXPECT_THAT(desk::brief_child_args({}), ::testing::ElementsAre("--brief"));
}

// orvell-api --mode brief on a fixture desk of its own, with no broker connected and no
// outside service reachable.
class DeskProgram : public ::testing::Test {
 protected:
  void SetUp() override { create_schema(data_.path()); }

  sql::Db open_desk() { return sql::Db::open((data_ / "desk.db").string()); }

  std::unique_ptr<SidecarProcess> start(std::vector<std::string> args,
                                        const std::map<std::string, std::string>& more = {}) {
    args.insert(args.begin(), {"--mode", "brief"});
    std::map<std::string, std::string> env = {
        {"ORVELL_DATA_DIR", data_.path().string()},
        {"HOME", home_.path().string()},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"},
        {"TASTYTRADE_BASE_URL", "http://127.0.0.1:9"},
        {"ALPACA_BASE_URL", "http://127.0.0.1:9"},
        {"FINNHUB_BASE_URL", "http://127.0.0.1:9"},
    };
    for (const char* key : {"TASTYTRADE_CLIENT_ID", "TASTYTRADE_CLIENT_SECRET",
                            "TASTYTRADE_REFRESH_TOKEN", "ALPACA_API_KEY_ID", "ALPACA_API_SECRET",
                            "FINNHUB_API_KEY", "TASTYTRADE_ACCOUNT_NUMBER", "TRADIER_TOKEN"}) {
      env[key] = "";
    }
    for (const auto& [key, value] : more) env[key] = value;
    return std::make_unique<SidecarProcess>(orvell_api_path(), args, env, home_.path());
  }

  // Runs to the end; the exit status.
  int run(std::vector<std::string> args, std::string& out,
          const std::map<std::string, std::string>& more = {}) {
    auto p = start(std::move(args), more);
    auto status = p->wait(120s);
    out = p->stdout_text();
    EXPECT_TRUE(status) << out;
    return status.value_or(-1);
  }

  std::string brief_text() {
    return read_file(data_ / "reports" / ("Portfolio_Report_Roth_IRA_" + today_ + ".md"));
  }

  // One short put of KO, 45% captured at 5 DTE: a roll below the default capture ceiling of
  // 50, a hold below a ceiling of 40.
  void one_rolling_put() {
    auto db = open_desk();
    db.execute("INSERT INTO accounts (account_number, label) VALUES (?, 'Roth IRA')", {kAccount});
    add_position(db, {.symbol = ledger::occ_symbol("KO", ledger::shift_iso_date(today_, 5).value(),
                                                   'P', 50),
                      .open_price = 1.0, .current_price = 0.55, .dte_at_entry = 30});
    db.commit();
  }

  TempDir data_, home_;
  std::string today_ = clock::today_local_iso();
};

TEST_F(DeskProgram, NoTrackedAccountMatched) {
  std::string out;
  EXPECT_EQ(run({"--brief", "--accounts", "NOPE"}, out), 1);
  EXPECT_EQ(out, "No tracked accounts matched: NOPE\n");
  EXPECT_EQ(run({"--brief", "--account", "NOPE"}, out), 1);
  EXPECT_EQ(out, "Account NOPE not found in tracked accounts.\n");
}

TEST_F(DeskProgram, RouteRunListsEachPositionUnderItsAction) {
  {
    auto db = open_desk();
    build_brief_desk(db, today_);
    db.commit();
  }
  std::string out;
  // As the brief route starts it: one known and one unknown account.
  desk::BriefRun body;
  body.accounts = std::vector<std::string>{kAccount, "NOPE"};
  ASSERT_EQ(run(desk::brief_child_args(body), out), 0);
  EXPECT_THAT(out, ::testing::StartsWith("Tamsel \xE2\x80\x94 Roth IRA\n\n"));
  // Every open position was opened by a trade of the desk, so the combined P&L is their
  // unrealised P&L: +275 on the short options, -900 on the KO shares bought at 57, now 48.
  EXPECT_THAT(out, ::testing::HasSubstr("] Brief [Roth IRA]... \xE2\x86\x92 Portfolio_Report_Roth_IRA_" +
                                        today_ + ".md\n         NLV=$50,000.00  |  Combined "
                                        "P&L=$-625.00  |  Alerts=5\n"));
  const std::string text = brief_text();
  for (const auto& p : kBriefShorts) {
    EXPECT_TRUE(listed_under_its_action(text, p)) << p.root << " " << p.strike << " under "
                                                  << p.action;
  }
}

TEST_F(DeskProgram, ThresholdsReachEveryPathWithoutAConnectedBroker) {
  one_rolling_put();
  const char* roll = "| \xF0\x9F\x94\x84 Evaluate Roll | **KO** |";
  const char* hold = "| \xE2\x9A\xAA Hold | **KO** |";
  std::string out;
  ASSERT_EQ(run({"--brief"}, out), 0);
  EXPECT_THAT(brief_text(), ::testing::HasSubstr(roll));

  // The default path: the sync skips the account (TastyTrade is not connected), the brief is
  // still written, with the ceiling of 40.
  ASSERT_EQ(run({"--roll-captured-ceiling", "40"}, out), 0);
  EXPECT_THAT(out, ::testing::ContainsRegex("Syncing Roth IRA\\.\\.\\. skipped \xE2\x80\x94 .+\n"));
  EXPECT_THAT(out, ::testing::HasSubstr("Brief [Roth IRA]... \xE2\x86\x92"));
  EXPECT_THAT(brief_text(), ::testing::HasSubstr(hold));

  // The loop, stopped by SIGTERM after its first round: the final brief with the ceiling.
  ASSERT_EQ(run({"--brief"}, out), 0);
  auto p = start({"--loop", "--interval", "1", "--roll-captured-ceiling=40"});
  for (int i = 0; i < 600 && p->stdout_text().find("skipped") == std::string::npos; ++i) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_THAT(p->stdout_text(),
              ::testing::HasSubstr("Sync every 1 min \xE2\x80\x94 Ctrl+C to stop and generate final brief\n\n"));
  ::kill(p->pid(), SIGTERM);
  auto status = p->wait(60s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  EXPECT_THAT(p->stdout_text(), ::testing::HasSubstr("\nStopped. Generating final brief...\n"));
  EXPECT_THAT(brief_text(), ::testing::HasSubstr(hold));
  for (const auto& f : std::filesystem::directory_iterator(data_ / "reports")) {
    EXPECT_EQ(f.path().extension(), ".md") << f.path();  // no temporary file left behind
  }
}

TEST_F(DeskProgram, DefaultPathSyncsScansAndBriefs) {
  FakeTastyTrade tasty;
  tasty.add_account("5WX01");
  // Three contracts bought back of two sold: one missing opening fill.
  const char* put = "GME   991217P00020000";
  tasty.add_fill("5WX01", put, "Sell to Open", 2, 1.50, "2025-01-02T15:00:00Z");
  tasty.add_fill("5WX01", put, "Buy to Close", 3, 0.50, "2025-01-03T15:00:00Z");
  std::string out;
  ASSERT_EQ(run({}, out,
                {{"TASTYTRADE_BASE_URL", tasty.base_url()},
                 {"TASTYTRADE_CLIENT_ID", FakeTastyTrade::kClientId},
                 {"TASTYTRADE_CLIENT_SECRET", FakeTastyTrade::kClientSecret},
                 {"TASTYTRADE_REFRESH_TOKEN", FakeTastyTrade::kRefreshToken},
                 {"TASTYTRADE_ENV", "sandbox"}}),
            0);
  EXPECT_THAT(out, ::testing::ContainsRegex(
                       "\\] Syncing 5WX01\\.\\.\\. NLV=\\$100,000\\.00  BP=\\$[0-9,.]+  "
                       "Greeks=[0-9]+\n"));
  EXPECT_THAT(out, ::testing::HasSubstr("] \xE2\x9A\xA0\xEF\xB8\x8F  Fill scan: 1 imbalance(s) "
                                        "found \xE2\x80\x94 report saved to reports\n"));
  EXPECT_THAT(out, ::testing::HasSubstr("] Brief [5WX01]... \xE2\x86\x92 Portfolio_Report_5WX01_"));
  EXPECT_TRUE(std::filesystem::exists(data_ / "reports" / ("FillScan_" + today_ + ".md")));
}

}  // namespace
