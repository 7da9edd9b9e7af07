// The API over a fresh desk on a fixed day, Monday 2 June 2025 16:00 UTC, with empty price
// caches: the day the hand-computed ledgers of the analytics tests are dated against.
#pragma once

#include "common/clock.h"
#include "common/json_instances.h"
#include "sidecar/api/quotes/quote_cache.h"
#include "tests/fakes/api_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace tamsel::test {

// The fixed day's instant.
inline clock::TimePoint analytics_day() { return *clock::parse_utc("2025-06-02T16:00:00Z"); }

// The row of `list` whose "symbol" is `symbol`; a test failure and {} when there is none.
inline nlohmann::json row_with_symbol(const nlohmann::json& list, const std::string& symbol) {
  for (const auto& r : list) {
    if (r["symbol"] == symbol) return r;
  }
  ADD_FAILURE() << "no row for " << symbol << " in " << list.dump();
  return nlohmann::json::object();
}

class AnalyticsTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    clock::set_now(analytics_day());
    api::_clear_quote_caches();
  }
  void TearDown() override {
    clock::set_now(std::nullopt);
    ApiTest::TearDown();
  }
};

}  // namespace tamsel::test
