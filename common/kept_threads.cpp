#include "common/kept_threads.h"

#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace tamsel::kept_threads {

namespace {

class Pool {
 public:
  ~Pool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      for (auto& w : workers_) w.wake.notify_one();
    }
    for (auto& w : workers_) w.thread.join();
  }

  void post(std::function<void()> work) {
    std::unique_lock lock(mutex_);
    if (!idle_.empty()) {
      Worker& w = *idle_.back();
      idle_.pop_back();
      w.work = std::move(work);
      w.wake.notify_one();
      return;
    }
    Worker& w = workers_.emplace_back();
    w.work = std::move(work);
    try {
      w.thread = std::thread([this, &w] { serve(w); });
    } catch (...) {
      workers_.pop_back();
      throw;
    }
  }

  std::size_t count() {
    std::lock_guard lock(mutex_);
    return workers_.size();
  }

 private:
  struct Worker {
    std::thread thread;
    std::condition_variable wake;
    std::function<void()> work;  // set while the worker has work
  };

  void serve(Worker& w) {
    std::unique_lock lock(mutex_);
    for (;;) {
      w.wake.wait(lock, [&] { return w.work || stopping_; });
      if (!w.work) return;  // stopping with nothing left
      auto work = std::move(w.work);
      w.work = nullptr;
      lock.unlock();
      // What the work throws is its own to report (run() keeps it for get()).
      try {
        work();
      } catch (...) {
      }
      work = nullptr;  // what it captured goes before the worker counts as idle
      lock.lock();
      if (stopping_) return;
      // Last in, first woken: the most recently busy thread has its core and memory warm.
      idle_.push_back(&w);
    }
  }

  std::mutex mutex_;
  std::list<Worker> workers_;  // a list: workers never move once started
  std::vector<Worker*> idle_;  // non-owning: the workers waiting for work
  bool stopping_ = false;
};

Pool& pool() {
  static Pool p;
  return p;
}

}  // namespace

void post(std::function<void()> work) { pool().post(std::move(work)); }

std::size_t kept_count() { return pool().count(); }

}  // namespace tamsel::kept_threads
