#include "sidecar/platform/allocator.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>  // defines __GLIBC__ with the GNU C library
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// Under AddressSanitizer its own allocator serves malloc: glibc's arenas are not in use.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#define TAMSEL_GLIBC_ARENAS 1
#endif

namespace tamsel::platform {

namespace {

using Clock = std::chrono::steady_clock;

// The pause in work after which memory goes back: longer than the gaps within a burst of
// requests (the page's views after a change, a client's loop), so that a burst reuses its
// memory warm; short enough that the process shrinks soon after.
constexpr Clock::duration kQuiet = std::chrono::seconds(1);
// Less than this lying free is not worth a walk of the arenas.
constexpr std::size_t kWorthReleasing = 8u << 20;

void give_back() {
#if defined(TAMSEL_GLIBC_ARENAS)
  if (mallinfo2().fordblks >= kWorthReleasing) malloc_trim(0);
#endif
}

// One thread, started at the first note, waiting for a pause after the latest note.
class Releaser {
 public:
  ~Releaser() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  void note() noexcept {
    std::lock_guard lock(mutex_);
    last_work_ = Clock::now();
    if (pending_ || stopping_) return;
    pending_ = true;
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::exception&) {
        pending_ = false;  // no thread to be had: the memory stays, the work is unharmed
        return;
      }
    }
    wake_.notify_one();
  }

  void observe(std::function<void()> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      wake_.wait(lock, [&] { return pending_ || stopping_; });
      while (!stopping_ && Clock::now() < last_work_ + kQuiet) {
        wake_.wait_until(lock, last_work_ + kQuiet);
      }
      if (stopping_) break;
      pending_ = false;
      std::function<void()> observer = observer_;
      lock.unlock();  // work goes on noting while the arenas are walked
      give_back();
      if (observer) observer();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  Clock::time_point last_work_{};
  bool pending_ = false;
  bool stopping_ = false;
  std::function<void()> observer_;
  std::thread thread_;
};

Releaser& releaser() {
  static Releaser instance;
  return instance;
}

}  // namespace

void keep_request_memory() {
#if defined(__GLIBC__)
  // Blocks up to 32 MiB come from the arenas rather than from mappings of their own, and an
  // arena gives memory back once 32 MiB of it lie free at its top: a request's structures
  // (some 20 MiB for a P&L walk of 100,000 trades) are reused warm instead of faulted in
  // afresh, while one large answer does not keep its memory for good.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
  mallopt(M_ARENA_MAX, 1);
#endif
}

void release_free_memory_when_quiet() { releaser().note(); }

void observe_memory_releases(std::function<void()> observer) {
  releaser().observe(std::move(observer));
}

}  // namespace tamsel::platform
