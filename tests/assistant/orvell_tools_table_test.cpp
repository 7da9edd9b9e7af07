// The tool table: what the model is offered is what the dispatcher answers to.
#include "sidecar/Team/orvell_tools.h"
#include "sidecar/Team/orvell_tools_kit.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>

using namespace tamsel;

namespace {

// A tool whose row and definition disagree on its name would be offered to the model under one
// name and dispatched under another; a row listed twice would be offered twice.
TEST(ToolTable, HoldsEachToolOnceUnderItsDefinitionsName) {
  auto table = orvell_tools::tool_table();
  ASSERT_EQ(table.size(), orvell_tools::TOOLS.size());
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& row = table[i];
    EXPECT_TRUE(seen.insert(row.name).second) << row.name << " is listed twice";
    ASSERT_NE(row.schema, nullptr) << row.name;
    EXPECT_NE(row.handler, nullptr) << row.name;
    EXPECT_EQ(row.schema().name, row.name);
    EXPECT_EQ(orvell_tools::TOOLS[i].name, row.name) << "the model's list follows the table";
  }
}

}  // namespace
