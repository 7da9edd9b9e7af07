// The one reader of the batch programs' command lines: values in both forms, flags, and the
// refusals a classic argument parser gives.
#include "sidecar/batch_options.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

using namespace tamsel;

namespace {

// Flattens both outcomes of a read into one line, so a single string comparison covers names,
// values, order and refusals. A flag has no value and prints like an option given an empty one:
// --dry becomes "--dry<>", --mode= becomes "--mode<>".
std::string shown(const std::variant<std::vector<batch_options::Given>, std::string>& read) {
  if (const auto* problem = std::get_if<std::string>(&read)) return "error: " + *problem;
  std::string out;
  for (const auto& [name, value] : std::get<std::vector<batch_options::Given>>(read)) {
    out += (out.empty() ? "" : " ") + name + "<" + value + ">";
  }
  return out;
}

TEST(BatchOptions, ReadsValuesFlagsAndRefusals) {
  const std::vector<std::string> valued = {"--mode", "--overrides-json"};
  const std::vector<std::string> flags = {"--dry"};
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"--mode", "Core", "--dry", "--overrides-json={\"a\":1}"},
       "--mode<Core> --dry<> --overrides-json<{\"a\":1}>"},
      {{"--mode=a=b", "--mode", "-5"}, "--mode<a=b> --mode<-5>"},  // in order, repeats kept
      {{"--mode=--dry"}, "--mode<--dry>"},                         // "=" passes a "--" value
      {{"--mode="}, "--mode<>"},
      {{}, ""},
      // A next option is no value: it is not swallowed as one.
      {{"--mode", "--dry"}, "error: argument --mode: expected one argument"},
      {{"--mode"}, "error: argument --mode: expected one argument"},
      {{"--dry=1"}, "error: unrecognized arguments: --dry=1"},
      {{"--bogus", "x"}, "error: unrecognized arguments: --bogus"},
      {{"Core"}, "error: unrecognized arguments: Core"},
  };
  // The failing line prints both strings, which hold the option names, so the table needs no case
  // labels.
  for (const auto& [args, expected] : cases) {
    EXPECT_EQ(shown(batch_options::read(args, valued, flags)), expected);
  }
}

TEST(BatchOptions, ParseKeepsTheLastValueAndChecksChoices) {
  const std::vector<std::string> names = {"--cc-mode", "--overrides-json"};
  const std::map<std::string, std::vector<std::string>> choices = {
      {"--cc-mode", {"owned", "buy_write"}}};
  // The option comes once in each form. Both values are valid choices, so the result depends on
  // order alone: the later buy_write replaces owned.
  auto o = batch_options::parse("zilo", {"--cc-mode", "owned", "--cc-mode=buy_write"}, names,
                                choices);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->value("--cc-mode"), "buy_write");
  // An option that was not given has no value, which callers can tell apart from an empty one.
  EXPECT_FALSE(o->value("--overrides-json"));
  // Refusals come back as an empty result, not an exception: first a value outside the choices,
  // then an option name standing where a value is due.
  EXPECT_FALSE(batch_options::parse("zilo", {"--cc-mode", "covered"}, names, choices));
  EXPECT_FALSE(batch_options::parse("zilo", {"--overrides-json", "--cc-mode"}, names, choices));
}

}  // namespace
