#include "shell/src/platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
    if (!changes.count(name)) out.push_back(std::move(entry));
  }
  for (const auto& [name, value] : changes) out.push_back(name + "=" + value);
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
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
  if (pid_ <= 0) return true;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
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
  if (pid_ <= 0) return;
  ::kill(pid_, sig);
  wait();
}

ChildProcess spawn(const SpawnRequest& request) {
  if (request.argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "spawn");
  std::vector<std::string> args = request.argv;
  std::vector<std::string> env = child_environment(request.env);
  auto argv = pointers(args);
  auto envp = pointers(env);

  FileActions actions;
  if (request.discard_output) {
    posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // Listening sockets and pipes of ours must not leak into the child.
  posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);

  pid_t pid = -1;
  int rc = request.search_path
               ? ::posix_spawnp(&pid, argv[0], actions.get(), nullptr, argv.data(), envp.data())
               : ::posix_spawn(&pid, argv[0], actions.get(), nullptr, argv.data(), envp.data());
  if (rc != 0) throw std::system_error(rc, std::generic_category(), request.argv[0]);
  return ChildProcess(pid);
}

void spawn_detached(const SpawnRequest& request) {
  try {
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
  return fmt::format("{} (os error {})", std::strerror(code), code);
}

}  // namespace tamsel::shell::platform
