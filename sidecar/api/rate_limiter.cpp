/*
 * Counts accepted calls in a sliding window and refuses those above the limit with a 429. check()
 * drops expired times from the front of the queue, compares the count, then appends the new time,
 * all under one lock. The accessor functions each own one limiter, created on first use, so their
 * budgets are independent.
 */
#include "sidecar/api/rate_limiter.h"

#include "common/clock.h"
#include "sidecar/http/errors.h"

#include <fmt/format.h>

namespace tamsel::api {

RateLimiter::RateLimiter(int max_calls, int window_seconds)
    : max_calls_(max_calls), window_seconds_(window_seconds) {}

void RateLimiter::check() {
  std::lock_guard lock(mutex_);
  // Read under the lock so the queue stays in time order across threads.
  double now = clock::now_seconds();
  // With a 60 s window and now at 100, a call at 39.9 is dropped and one at 40 still counts.
  double oldest_kept = now - window_seconds_;
  while (!calls_.empty() && calls_.front() < oldest_kept) calls_.pop_front();
  // Throwing before the push means refused calls do not prolong the wait, and the queue stays at
  // max_calls entries or fewer.
  if (calls_.size() >= static_cast<std::size_t>(max_calls_)) {
    throw http::HttpError(429, fmt::format("Rate limit exceeded: max {} requests per {}s",
                                           max_calls_, window_seconds_));
  }
  calls_.push_back(now);
}

RateLimiter& _chat_rl() {
  static RateLimiter limiter(30, 60);
  return limiter;
}

RateLimiter& _fundamentals_rl() {
  static RateLimiter limiter(10, 60);
  return limiter;
}

RateLimiter& _brask_rl() {
  static RateLimiter limiter(5, 600);
  return limiter;
}

RateLimiter& _brief_rl() {
  static RateLimiter limiter(10, 600);
  return limiter;
}

RateLimiter& _zilo_rl() {
  static RateLimiter limiter(5, 600);
  return limiter;
}

RateLimiter& _zilo_lc_rl() {
  static RateLimiter limiter(3, 600);
  return limiter;
}

}  // namespace tamsel::api
