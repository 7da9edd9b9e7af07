/*
 * Checks a period return that weighs a contribution by the share of the period it was invested.
 * Each table row goes through _modified_dietz and is compared exactly, including the label that
 * tells which path the calculation took. A last call outside the table checks the inputs handed
 * back in the result.
 */
#include "sidecar/api/ledger/modified_dietz.h"

#include <gtest/gtest.h>

using tamsel::api::_modified_dietz;
using tamsel::api::Contribution;

TEST(ModifiedDietz, Cases) {
  struct Case {
    const char* name;
    double start_nlv, end_nlv;
    std::vector<Contribution> flows;
    std::string from, to;
    // Empty differs from zero: a single day has neither figure, while a period without capital
    // still reports a weighted 0.0.
    std::optional<double> weighted, pct;
    const char* method;
    double organic;
  };
  // In the first row the period spans 30 days and the deposit has 15 left: 10000 + 5000 * 15/30 =
  // 12500. The gain is 15600 - 10000 - 5000 = 600, and 600 / 12500 is 4.8 percent.
  const Case cases[] = {
      {"deposit at mid-period", 10000, 15600, {{"2025-01-16", 5000}}, "2025-01-01", "2025-01-31",
       12500.0, 4.8, "modified_dietz", 600},
      {"deposit before the start weighs fully", 10000, 15600, {{"2024-12-01", 5000}},
       "2025-01-01", "2025-01-31", 15000.0, 4.0, "modified_dietz", 600},
      {"deposit after the end weighs nothing", 10000, 15600, {{"2025-03-01T10:00:00", 5000}},
       "2025-01-01", "2025-01-31", 10000.0, 6.0, "modified_dietz", 600},
      {"unreadable date counts only in the contributions", 10000, 15600, {{"soon", 5000}},
       "2025-01-01", "2025-01-31", 10000.0, 6.0, "modified_dietz", 600},
      {"single day", 10000, 10100, {}, "2025-01-31", "2025-01-31", std::nullopt, std::nullopt,
       "single_day_period", 100},
      {"no starting value", 0, 5100, {{"2025-01-01", 5000}}, "2025-01-01", "2025-01-31", 5000.0,
       2.0, "incomplete_starting_nlv", 100},
      {"no capital at all", 0, 0, {}, "2025-01-01", "2025-01-31", 0.0, std::nullopt,
       "insufficient_capital", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = _modified_dietz(c.start_nlv, c.end_nlv, c.flows, c.from, c.to);
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.weighted_capital, c.weighted);
    EXPECT_EQ(r.organic_return_pct, c.pct);
    EXPECT_EQ(r.organic_pnl, c.organic);
  }
  auto r = _modified_dietz(10000, 15600, {{"2025-01-16", 5000}}, "2025-01-01", "2025-01-31");
  EXPECT_EQ(r.starting_nlv, 10000.0);
  EXPECT_EQ(r.ending_nlv, 15600.0);
  EXPECT_EQ(r.net_contributions, 5000.0);
}
