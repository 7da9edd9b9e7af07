#include "common/kept_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <stdexcept>
#include <vector>

namespace kt = tamsel::kept_threads;

TEST(KeptThreads, HandsBackResultsAndWhatTheWorkThrew) {
  auto sum = kt::run([] { return 40 + 2; });
  auto fails = kt::run([]() -> int { throw std::runtime_error("no rows"); });
  EXPECT_EQ(sum.get(), 42);
  EXPECT_THROW(fails.get(), std::runtime_error);
}

// Work never queues behind busy work: pieces that wait for each other all finish (a fixed
// number of threads would hang here once all of them wait).
TEST(KeptThreads, WorkThatWaitsForOtherWorkAllRuns) {
  constexpr int kPieces = 6;
  std::barrier meet(kPieces);
  std::vector<kt::Running<int>> pieces;
  for (int i = 0; i < kPieces; ++i) {
    pieces.push_back(kt::run([&meet, i] {
      meet.arrive_and_wait();
      return i;
    }));
  }
  for (int i = 0; i < kPieces; ++i) EXPECT_EQ(pieces[static_cast<std::size_t>(i)].get(), i);
}

// Idle threads are woken again rather than new ones started, and a result let go without
// get() is waited for, so the work never outlives what it refers to. A thread counts as idle
// only a moment after its result is handed over, so a round may start one or two more: never
// one for each piece of work.
TEST(KeptThreads, ReusesIdleThreadsAndWaitsForUntakenResults) {
  kt::run([] {}).get();
  std::size_t kept = kt::kept_count();
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> done{0};
    {
      auto first = kt::run([&] { done.fetch_add(1); });
      auto second = kt::run([&] { done.fetch_add(1); });
    }
    EXPECT_EQ(done.load(), 2) << "round " << round;
  }
  EXPECT_LE(kt::kept_count(), kept + 6);
}
