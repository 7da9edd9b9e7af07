// Sliding-window limits on the expensive routes (AI model calls and child-process runs),
// shared by every request thread for the life of the process.
#pragma once

#include <deque>
#include <mutex>

namespace tamsel::api {

class RateLimiter {
 public:
  // At most `max_calls` accepted calls within any `window_seconds`.
  RateLimiter(int max_calls, int window_seconds);
  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  // Accepts and records one call at clock::now_seconds(), or throws http::HttpError 429
  // "Rate limit exceeded: max <max calls> requests per <window seconds>s" when the window
  // already holds max_calls accepted calls. A call exactly one window old still counts; a
  // refused call is not recorded. Thread-safe; takes no other lock.
  void check();

 private:
  const int max_calls_;
  const int window_seconds_;
  std::mutex mutex_;
  std::deque<double> calls_;  // accepted call times, oldest first
};

// The process-wide limiters, one per guarded route.
RateLimiter& _chat_rl();          // 30 per 60 s: POST /api/chat
RateLimiter& _fundamentals_rl();  // 10 per 60 s: GET /api/intel/{symbol}/fundamentals
RateLimiter& _brask_rl();         // 5 per 600 s: POST /api/brask/run
RateLimiter& _brief_rl();         // 10 per 600 s: POST /api/brief/run
RateLimiter& _zilo_rl();          // 5 per 600 s: POST /api/zilo/radar/run
RateLimiter& _zilo_lc_rl();       // 3 per 600 s: POST /api/zilo/long-call/run

}  // namespace tamsel::api
