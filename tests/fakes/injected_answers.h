// Answers a fake broker gives instead of its normal ones, per method and path, in order: how
// a test makes the next call fail (429, 500, malformed JSON) and then lets the fake recover.
#pragma once

#include "tests/fakes/fake_server.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tamsel::test {

class InjectedAnswers {
 public:
  // Queues `answers` for the next calls of method and path.
  void push(const std::string& method, const std::string& path, std::vector<FakeAnswer> answers) {
    std::lock_guard lock(mutex_);
    auto& queue = queued_[{method, path}];
    queue.insert(queue.end(), answers.begin(), answers.end());
  }

  // The next queued answer of method and path, taken off the queue; nullopt when none.
  std::optional<FakeAnswer> take(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = queued_.find({method, path});
    if (it == queued_.end() || it->second.empty()) return std::nullopt;
    FakeAnswer answer = it->second.front();
    it->second.erase(it->second.begin());
    return answer;
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::vector<FakeAnswer>> queued_;
};

}  // namespace tamsel::test
