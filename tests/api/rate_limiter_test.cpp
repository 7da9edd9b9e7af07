#include "sidecar/api/rate_limiter.h"

#include "common/clock.h"
#include "sidecar/http/errors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace tamsel;

namespace {

using std::chrono::duration_cast;
using Dur = clock::TimePoint::duration;

const clock::TimePoint kStart = clock::TimePoint(std::chrono::seconds(1'750'000'000));

clock::TimePoint at(double seconds) {
  return kStart + duration_cast<Dur>(std::chrono::duration<double>(seconds));
}

// "" when the call is accepted, else the 429 text.
std::string attempt(api::RateLimiter& limiter) {
  try {
    limiter.check();
  } catch (const http::HttpError& e) {
    EXPECT_EQ(e.status(), 429);
    return e.detail();
  }
  return "";
}

}  // namespace

TEST(RateLimiter, SlidingWindowCountsOnlyAcceptedCalls) {
  api::RateLimiter limiter(3, 600);
  const std::string refused = "Rate limit exceeded: max 3 requests per 600s";
  struct Step {
    double t;
    bool accepted;
  };
  // Refused calls must not fill the window: were the ones at 30 and 600 recorded, the call at
  // 600.5 would still see three calls in its window.
  const Step steps[] = {
      {0, true},      {10, true},    {20, true},
      {30, false},                      // a fourth within the window
      {600, false},                     // the call at 0 is exactly one window old: still counted
      {600.5, true},                    // now it has left the window
      {605, false},   {610.5, true},  {620.5, true}, {620.6, false},
  };
  for (const auto& step : steps) {
    clock::Pin pin(at(step.t));
    EXPECT_EQ(attempt(limiter), step.accepted ? "" : refused) << "t=" << step.t;
  }
}

TEST(RateLimiter, ProcessWideInstances) {
  clock::Pin pin(at(0));
  struct Case {
    const char* name;
    api::RateLimiter& limiter;
    int max_calls;
    const char* refused;
  };
  const Case cases[] = {
      {"chat", api::_chat_rl(), 30, "Rate limit exceeded: max 30 requests per 60s"},
      {"fundamentals", api::_fundamentals_rl(), 10, "Rate limit exceeded: max 10 requests per 60s"},
      {"brask", api::_brask_rl(), 5, "Rate limit exceeded: max 5 requests per 600s"},
      {"brief", api::_brief_rl(), 10, "Rate limit exceeded: max 10 requests per 600s"},
      {"zilo", api::_zilo_rl(), 5, "Rate limit exceeded: max 5 requests per 600s"},
      {"zilo_lc", api::_zilo_lc_rl(), 3, "Rate limit exceeded: max 3 requests per 600s"},
  };
  for (const auto& c : cases) {
    for (int i = 0; i < c.max_calls; ++i) EXPECT_EQ(attempt(c.limiter), "") << c.name << i;
    EXPECT_EQ(attempt(c.limiter), c.refused) << c.name;
  }
  // One object per accessor for the whole process.
  EXPECT_EQ(&api::_brask_rl(), &api::_brask_rl());
  EXPECT_NE(&api::_brask_rl(), &api::_zilo_rl());
}

TEST(RateLimiter, ConcurrentCallersNeverExceedTheLimit) {
  clock::Pin pin(at(0));
  api::RateLimiter limiter(50, 60);
  std::atomic<int> accepted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        try {
          limiter.check();
          ++accepted;
        } catch (const http::HttpError&) {
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(accepted.load(), 50);
}
