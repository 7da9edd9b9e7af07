/*
 * Starts programs with posix_spawn and reaps them. spawn and run_and_capture both go through
 * start_child, which builds the arguments, the environment and the file actions; a ChildProcess
 * then holds the pid, and -1 in it means there is nothing left to signal or wait for.
 * run_and_capture and spawn_detached take the pid out with release and call waitpid themselves:
 * the first needs the exit status, the second moves the wait to another thread.
 */
#include "shell/src/platform/process.h"

#include "common/spawn_handles.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace tamsel::shell::platform {

namespace {

// The environment of the child as "NAME=value" texts: ours, with `changes` applied.
std::vector<std::string> child_environment(const std::map<std::string, std::string>& changes) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    // An entry of ours that is about to be replaced is left out, so the child does not see the
    // name twice: with LANG in the changes, our LANG=C is skipped here and the new LANG=... is
    // appended below.
    if (!changes.count(name)) out.push_back(std::move(entry));
  }
  for (const auto& [name, value] : changes) out.push_back(name + "=" + value);
  return out;
}

// The result points into `texts`, which must outlive it and stay unchanged. The closing null marks
// the end of the array for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far loses its owner here, so it is ended and reaped before its pid is
    // overwritten.
    if (pid_ > 0) kill_and_wait();
    pid_ = other.pid_;
    other.pid_ = -1;
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !try_wait()) kill_and_wait();
}

bool ChildProcess::try_wait() {
  // Besides answering for an empty handle, this keeps -1 from waitpid, where it would mean any
  // child of the process.
  if (pid_ <= 0) return true;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    // Once reaped, the number may be given to another process, so it is forgotten at once and no
    // later signal can reach a stranger.
    pid_ = -1;
    return true;
  }
  return false;
}

void ChildProcess::wait() {
  if (pid_ <= 0) return;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

void ChildProcess::kill_and_wait() { signal_and_wait(SIGKILL); }

void ChildProcess::signal_and_wait(int sig) {
  // kill with -1 would signal every process we have permission for, and with 0 our own process
  // group.
  if (pid_ <= 0) return;
  ::kill(pid_, sig);
  wait();
}

namespace {

// Starts the child; with `out_fd`, its standard input is /dev/null, its standard output that
// descriptor and its standard error /dev/null.
ChildProcess start_child(const SpawnRequest& request, std::optional<int> out_fd) {
  if (request.argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "spawn");
  // posix_spawn wants pointers to non-const char, so it gets copies; they live until the call
  // below has returned.
  std::vector<std::string> args = request.argv;
  std::vector<std::string> env = child_environment(request.env);
  auto argv = pointers(args);
  auto envp = pointers(env);

  SpawnFileActions actions;
  if (out_fd) {
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // File actions run in the order they were added, so the pipe is copied to standard output
    // before the descriptors from 3 up are closed. The copy does not inherit close-on-exec and so
    // survives into the program.
    posix_spawn_file_actions_adddup2(actions.get(), *out_fd, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  } else if (request.discard_output) {
    posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // Listening sockets and pipes of ours must not leak into the child.
  posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);

  pid_t pid = -1;
  int rc = request.search_path
               ? ::posix_spawnp(&pid, argv[0], actions.get(), nullptr, argv.data(), envp.data())
               : ::posix_spawn(&pid, argv[0], actions.get(), nullptr, argv.data(), envp.data());
  // The posix_spawn functions return the error number instead of setting errno.
  if (rc != 0) throw std::system_error(rc, std::generic_category(), request.argv[0]);
  return ChildProcess(pid);
}

}  // namespace

ChildProcess spawn(const SpawnRequest& request) { return start_child(request, std::nullopt); }

namespace {

// Both ends of a pipe, closed when dropped.
struct Pipe {
  int read_end = -1, write_end = -1;
  Pipe() {
    int fds[2];
    // When pipe2 fails both ends stay -1, which is what run_and_capture tests.
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read_end = fds[0];
      write_end = fds[1];
    }
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void close_read() {
    if (read_end >= 0) ::close(read_end);
    read_end = -1;
  }
  void close_write() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
};

// Reads `fd` until end of file or `deadline`; false on time-out.
bool read_until_eof(int fd, std::chrono::steady_clock::time_point deadline,
                    std::size_t max_bytes, std::string& out) {
  char buf[4096];
  for (;;) {
    // Worked out anew in each round, so output in small pieces or interrupted polls cannot stretch
    // the limit. A remainder below one millisecond rounds to 0 and counts as a time-out.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    // Reading goes on when the text is full, so that the child does not block on a full pipe; the
    // surplus is dropped. With max_bytes 10 and 8 bytes held, a read of 5 appends 2, and later
    // reads append 0.
    std::size_t room = max_bytes - std::min(max_bytes, out.size());
    out.append(buf, std::min(room, static_cast<std::size_t>(n)));
  }
}

}  // namespace

std::optional<std::string> run_and_capture(const SpawnRequest& request,
                                           std::chrono::milliseconds limit,
                                           std::size_t max_bytes) {
  if (request.argv.empty()) return std::nullopt;
  Pipe pipe;
  if (pipe.read_end < 0) return std::nullopt;
  std::optional<ChildProcess> child;
  try {
    child.emplace(start_child(request, pipe.write_end));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  // End of file comes only when every write end is closed, so ours has to go before the reading
  // starts.
  pipe.close_write();
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + limit;
  if (!read_until_eof(pipe.read_end, deadline, max_bytes, out)) {
    child->kill_and_wait();
    return std::nullopt;
  }
  int status = 0;
  // ChildProcess::wait discards the exit status, so the pid is taken out and waited for here.
  pid_t pid = child->release();
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit status; its output is dropped as well.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

void spawn_detached(const SpawnRequest& request) {
  try {
    // Without release, the temporary handle would kill the child at the end of this statement.
    pid_t pid = spawn(request).release();
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::exception&) {
    // Opening a URL or asking for a download is best effort.
  }
}

std::string describe_os_error(const std::system_error& error) {
  int code = error.code().value();
  // Built from the code alone, since what() would also carry the program name that start_child
  // passes in.
  return fmt::format("{} (os error {})", std::strerror(code), code);
}

}  // namespace tamsel::shell::platform
