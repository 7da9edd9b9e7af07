// The API over a fresh desk on a fixed day, Monday 2 June 2025 16:00 UTC, with empty price
// caches: the day the hand-computed ledgers of the analytics tests are dated against.
#pragma once

#include "common/clock.h"
#include "sidecar/api/quote_cache.h"
#include "tests/fakes/api_fixture.h"

namespace tamsel::test {

class AnalyticsTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    clock::set_now(*clock::parse_utc("2025-06-02T16:00:00Z"));
    api::_clear_quote_caches();
  }
  void TearDown() override {
    clock::set_now(std::nullopt);
    ApiTest::TearDown();
  }
};

}  // namespace tamsel::test
