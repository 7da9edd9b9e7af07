// Work handed to another thread for the length of one request: the second half of a read, a
// second pass of a walk. The threads are kept between requests and woken for each piece of
// work, instead of being started for it: a thread started afresh is often placed on the very
// core of the thread that started it and waits there for milliseconds until the scheduler
// moves it, while a kept thread woken on an idle core runs at once.
//
// Typical use:
//   auto half = kept_threads::run([&] { return read_later_half(); });
//   read_earlier_half();
//   auto rows = half.get();
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace tamsel::kept_threads {

// Runs `work` on an idle kept thread, or on a new one (kept afterwards) when none is idle, so
// that work never waits behind other work. Throws std::system_error when no thread can be
// started.
void post(std::function<void()> work);

// The result of work handed to run(). Like the future of std::async, it waits for the work
// when it goes without get() or wait(), so that what the work refers to outlives it.
template <typename T>
class Running {
 public:
  explicit Running(std::future<T> result) : result_(std::move(result)) {}
  Running(Running&&) noexcept = default;
  Running& operator=(Running&&) = delete;
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  ~Running() {
    if (result_.valid()) result_.wait();
  }

  // The work's result, or what it threw. Once only.
  T get() { return result_.get(); }
  void wait() const { result_.wait(); }
  bool valid() const { return result_.valid(); }

 private:
  std::future<T> result_;
};

// Runs `work` on a kept thread (see post) and hands back its result.
template <typename F>
auto run(F&& work) -> Running<std::invoke_result_t<std::decay_t<F>&>> {
  using T = std::invoke_result_t<std::decay_t<F>&>;
  auto task = std::make_shared<std::packaged_task<T()>>(std::forward<F>(work));
  Running<T> running(task->get_future());
  post([task] { (*task)(); });
  return running;
}

// How many threads are kept now, idle or busy (tests).
std::size_t kept_count();

}  // namespace tamsel::kept_threads
