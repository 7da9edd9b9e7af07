// Batch children of the sidecar: started from an argument vector (never through a shell) in
// a session and process group of their own, with one pipe carrying both their output streams.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tamsel::platform {

// A file descriptor that this process owns; closed when dropped. Move-only.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// One child this process started and has not reaped yet. Move-only; dropping a handle whose
// child still runs kills its whole process group and reaps it, so no child outlives its
// handle by accident. Every method reaps at most once; none throws.
class ChildGroup {
 public:
  ChildGroup() = default;
  explicit ChildGroup(pid_t pid) : pid_(pid) {}
  ChildGroup(ChildGroup&& other) noexcept : pid_(other.pid_), exit_code_(other.exit_code_) {
    other.pid_ = -1;
  }
  ChildGroup& operator=(ChildGroup&& other) noexcept;
  ChildGroup(const ChildGroup&) = delete;
  ChildGroup& operator=(const ChildGroup&) = delete;
  ~ChildGroup();

  pid_t pid() const { return pid_; }
  // The exit code of a child reaped here after a normal exit; nullopt while it runs, after a
  // signal ended it, or when its status could not be had.
  std::optional<int> exit_code() const { return exit_code_; }
  // True once the child has ended (it is then reaped); never blocks. A handle that holds no
  // child counts as ended.
  bool try_wait();
  // SIGTERM to the group, up to `grace` for the child to end, then SIGKILL to the group and a
  // wait without limit. Failures of the system calls are ignored.
  void stop(std::chrono::milliseconds grace);

 private:
  void kill_group(int sig) const;
  void wait_blocking();
  void reaped(int status);
  pid_t pid_ = -1;  // -1 once reaped or moved from
  std::optional<int> exit_code_;
};

struct PipedChild {
  ChildGroup child;
  UniqueFd output;  // read end: the child's standard output and error, in the order written
};

// Starts argv[0] (a path; no PATH search) with our environment and working directory, in a
// new session: standard input /dev/null, standard output into a pipe, standard error into the
// same pipe, every other descriptor closed in the child, default signal mask. Throws
// std::system_error when it cannot be started.
PipedChild spawn_piped(const std::vector<std::string>& argv);

}  // namespace tamsel::platform
