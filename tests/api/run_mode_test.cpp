/*
 * Checks how the command line is read before anything starts. parse_mode takes the --mode pairs
 * out and hands the remaining arguments on untouched; in api mode those go to parse_api_options,
 * which gives a host and port. Both return either a result or a UsageError whose status is the
 * exit code. _make_cmd goes the other way and builds the command that starts this program again in
 * a given mode.
 */
#include "sidecar/api/run_mode.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace tamsel;

TEST(ParseMode, Table) {
  struct Case {
    std::vector<std::string> args;
    // An empty mode marks a row that must end in a UsageError; its rest is then not compared.
    std::string mode;
    std::vector<std::string> rest;
  };
  const Case cases[] = {
      {{}, "api", {}},
      {{"--port", "9000"}, "api", {"--port", "9000"}},
      {{"--mode", "brief", "--brief"}, "brief", {"--brief"}},
      {{"--mode=zilo_lc", "--overrides-json", "{}"}, "zilo_lc", {"--overrides-json", "{}"}},
      {{"--host", "0.0.0.0", "--mode", "api"}, "api", {"--host", "0.0.0.0"}},
      {{"--mode", "brask", "--mode", "Edge"}, "", {}},  // the last --mode must be valid too
  };
  for (const auto& c : cases) {
    auto parsed = parse_mode(c.args);
    if (c.mode.empty()) {
      EXPECT_TRUE(std::holds_alternative<UsageError>(parsed));
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<ModeChoice>(parsed));
    EXPECT_EQ(std::get<ModeChoice>(parsed).mode, c.mode);
    EXPECT_EQ(std::get<ModeChoice>(parsed).rest, c.rest);
  }
}

TEST(ParseMode, UnknownModeIsAUsageError) {
  auto parsed = parse_mode({"--mode", "serve"});
  ASSERT_TRUE(std::holds_alternative<UsageError>(parsed));
  EXPECT_EQ(std::get<UsageError>(parsed).status, 2);
  EXPECT_NE(std::get<UsageError>(parsed).message.find("invalid choice: 'serve'"),
            std::string::npos);
  // A --mode with no value after it is refused too, rather than falling back to api.
  EXPECT_TRUE(std::holds_alternative<UsageError>(parse_mode({"--mode"})));
}

TEST(ParseApiOptions, Table) {
  struct Case {
    std::vector<std::string> rest;
    // When false, host and port are placeholders that the loop never reads.
    bool ok;
    std::string host;
    int port;
  };
  const Case cases[] = {
      {{}, true, "127.0.0.1", 8000},
      {{"--port", "8787", "--host", "0.0.0.0"}, true, "0.0.0.0", 8787},
      {{"--port=9001"}, true, "127.0.0.1", 9001},
      {{"--port", "abc"}, false, "", 0},
      {{"--verbose"}, false, "", 0},
      {{"stray"}, false, "", 0},
      {{"--port", "70000"}, false, "", 0},
  };
  for (const auto& c : cases) {
    auto parsed = parse_api_options("orvell-api", c.rest);
    // Fatal, because std::get below would throw on the wrong alternative.
    ASSERT_EQ(std::holds_alternative<ApiOptions>(parsed), c.ok)
        << (c.rest.empty() ? "" : c.rest[0]);
    if (!c.ok) {
      EXPECT_EQ(std::get<UsageError>(parsed).status, 2);
      continue;
    }
    EXPECT_EQ(std::get<ApiOptions>(parsed).host, c.host);
    EXPECT_EQ(std::get<ApiOptions>(parsed).port, c.port);
  }
}

TEST(ParseApiOptions, HelpListsEveryOption) {
  auto parsed = parse_api_options("orvell-api", {"--help"});
  ASSERT_TRUE(std::holds_alternative<UsageError>(parsed));
  const UsageError& help = std::get<UsageError>(parsed);
  // Help travels the same way as an error, but with status 0 in place of 2.
  EXPECT_EQ(help.status, 0);
  for (const char* shown : {"--port", "--host", "--mode", "brask, brief, zilo, zilo_lc"}) {
    EXPECT_NE(help.message.find(shown), std::string::npos) << shown << " in\n" << help.message;
  }
}

TEST(MakeCmd, RunsThisProgramInTheMode) {
  auto cmd = _make_cmd("brask");
  ASSERT_EQ(cmd.size(), 3u);
  // An absolute path starts the same program whatever the working directory or PATH.
  EXPECT_TRUE(std::filesystem::path(cmd[0]).is_absolute());
  EXPECT_EQ(cmd[1], "--mode");
  EXPECT_EQ(cmd[2], "brask");
}
