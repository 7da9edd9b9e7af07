/*
 * Starts a child with its output on a pipe and sees it to its end. spawn_piped() returns the
 * child's handle together with the pipe's read end; the handle is then polled through try_wait()
 * or ended through stop(). Both empty the handle once the child is reaped, so a later call cannot
 * signal a pid the system has since reused.
 */
#include "sidecar/platform/child_process.h"

#include "common/spawn_handles.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace tamsel::platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

ChildGroup& ChildGroup::operator=(ChildGroup&& other) noexcept {
  if (this != &other) {
    // The child held so far is ended and reaped before its pid is overwritten; afterwards nothing
    // here could reach it.
    if (!try_wait()) stop(std::chrono::milliseconds(0));
    pid_ = other.pid_;
    exit_code_ = other.exit_code_;
    other.pid_ = -1;
  }
  return *this;
}

void ChildGroup::reaped(int status) {
  pid_ = -1;
  exit_code_.reset();
  // An exit with 3 stores 3; after a death by SIGKILL the code stays empty.
  if (WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
}

ChildGroup::~ChildGroup() {
  if (!try_wait()) stop(std::chrono::milliseconds(0));
}

bool ChildGroup::try_wait() {
  if (pid_ <= 0) return true;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    reaped(status);
    return true;
  }
  // ECHILD means no such child is left to wait for: its status is lost and the handle counts as
  // ended.
  if (r < 0 && errno == ECHILD) {
    pid_ = -1;
    exit_code_.reset();
    return true;
  }
  return false;
}

void ChildGroup::kill_group(int sig) const {
  // The child leads its own group; before it is reaped its pid cannot name anyone else's.
  if (pid_ > 0) ::kill(-pid_, sig);
}

void ChildGroup::wait_blocking() {
  if (pid_ <= 0) return;
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  if (r == pid_) {
    reaped(status);
  } else {
    pid_ = -1;
    exit_code_.reset();
  }
}

// A grace of 0 skips the loop, so SIGKILL follows SIGTERM almost at once; 100 ms allows about five
// polls.
void ChildGroup::stop(std::chrono::milliseconds grace) {
  if (try_wait()) return;
  kill_group(SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < deadline) {
    if (try_wait()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (try_wait()) return;
  kill_group(SIGKILL);
  wait_blocking();
}

namespace {

void close_other_descriptors(SpawnFileActions& actions, SpawnAttributes& attr, short& flags) {
#if defined(__APPLE__)
  (void)actions;
  (void)attr;
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;  // only the descriptors named in the actions survive
#else
  (void)attr;
  (void)flags;
  // A child that outlives us must not hold our listening socket or another child's pipe.
  posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
#endif
}

}  // namespace

PipedChild spawn_piped(const std::vector<std::string>& argv) {
  if (argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "spawn");
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe");
  }
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);

  SpawnFileActions actions;
  SpawnAttributes attr;
  short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK;
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // File actions run in the order added: standard output must be the pipe before standard error
  // copies it, and both come before other descriptors are closed.
  posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO);
  close_other_descriptors(actions, attr, flags);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(attr.get(), &none);
  posix_spawnattr_setflags(attr.get(), flags);

  std::vector<std::string> args = argv;
  std::vector<char*> ptrs;
  for (auto& a : args) ptrs.push_back(a.data());
  ptrs.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns its error number rather than setting errno.
  int rc = ::posix_spawn(&pid, ptrs[0], actions.get(), attr.get(), ptrs.data(), environ);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), argv[0]);
  // write_end closes on return, so the reader gets end of file once the child's side has closed
  // its copies.
  return {ChildGroup(pid), std::move(read_end)};
}

}  // namespace tamsel::platform
