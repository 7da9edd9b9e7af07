// Child processes of the desktop program: started from an argument vector (never through a
// shell), with the descriptors beyond the standard streams closed in the child.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace tamsel::shell::platform {

struct SpawnRequest {
  std::vector<std::string> argv;             // argv[0] is the program
  std::map<std::string, std::string> env;    // added to (or replacing in) our own environment
  bool search_path = false;                  // find argv[0] through PATH
  bool discard_output = false;               // stdout and stderr to /dev/null; else inherited
};

// One child process that this program started and has not reaped yet. Move-only. Dropping a
// handle whose child still runs kills and reaps it, so no child outlives its owner by accident.
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // Gives up the child without waiting for or killing it; the caller reaps it.
  pid_t release() {
    pid_t pid = pid_;
    pid_ = -1;
    return pid;
  }

  // True once the child has ended (it is then reaped). Never blocks; a failing query counts
  // as "not yet ended".
  bool try_wait();
  // Sends SIGKILL (a failure is ignored) and waits for the child, retrying on EINTR.
  void kill_and_wait();
  // Sends `sig` and waits for the child, retrying on EINTR.
  void signal_and_wait(int sig);
  // Waits for the child to end, retrying on EINTR.
  void wait();

 private:
  pid_t pid_ = -1;  // -1 once reaped or moved from
};

// Starts the child. Throws std::system_error (with the errno of the failure) when it cannot
// be started; with `search_path`, a program missing from PATH is such a failure.
ChildProcess spawn(const SpawnRequest& request);

// Starts the child with its standard output read into a text (standard input and error go to
// /dev/null) and waits for it. Nothing when it cannot be started, ends with a status other
// than 0, or is still running after `limit` (it is then killed); output beyond `max_bytes` is
// dropped.
std::optional<std::string> run_and_capture(const SpawnRequest& request,
                                           std::chrono::milliseconds limit,
                                           std::size_t max_bytes = 1 << 20);

// Starts the child and reaps it on a detached thread: for programs that are never waited for
// (opening a URL, asking for a download). Every failure is ignored.
void spawn_detached(const SpawnRequest& request);

// The system's text for an errno followed by its number: "No such file or directory (os
// error 2)".
std::string describe_os_error(const std::system_error& error);

}  // namespace tamsel::shell::platform
