/*
 * Starts a child process with its output sent to files, watches it and ends it. The constructor
 * spawns the child; after that running() is the one place that collects its exit status, and
 * wait(), terminate(), wait_for_http() and the destructor all go through it. The status is kept
 * once collected, because the system gives it out only once and may then reuse the process id.
 */
#include "tests/fakes/sidecar_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tamsel::test {

std::string orvell_api_path() {
#ifdef TAMSEL_ORVELL_API
  return TAMSEL_ORVELL_API;
#else
  return "orvell-api";
#endif
}

// Port 0 lets the kernel choose, and getsockname reads the choice back. Nothing holds the port
// after the close, so it should be used soon.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("bind failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

SidecarProcess::SidecarProcess(const std::string& program, std::vector<std::string> args,
                               std::map<std::string, std::string> env,
                               std::filesystem::path log_folder)
    : out_(log_folder / "child.stdout"), err_(log_folder / "child.stderr") {
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (auto& [k, v] : env) {
    // An empty value removes the variable, so one cannot be set to empty text this way.
    if (v.empty()) {
      merged.erase(k);
    } else {
      merged[k] = v;
    }
  }
  // envp points into these strings, so all are added before any address is taken; a growing vector
  // would move them. The null pointer marks the end.
  std::vector<std::string> env_text;
  for (auto& [k, v] : merged) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);

  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(rc));
}

SidecarProcess::~SidecarProcess() {
  if (running()) {
    terminate();
    // Five seconds for an orderly end after SIGTERM, then SIGKILL, which cannot be ignored; the
    // last wait collects the child so that no zombie is left.
    if (!wait(std::chrono::seconds(5))) {
      ::kill(pid_, SIGKILL);
      wait(std::chrono::seconds(5));
    }
  }
}

bool SidecarProcess::running() {
  if (status_) return false;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    // An exit code stays as it is, 3 as 3; death by a signal is negative, SIGTERM (15) as -15.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
    return false;
  }
  return true;
}

std::optional<int> SidecarProcess::wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (running()) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

void SidecarProcess::terminate() {
  // After the child has been collected its id may belong to another process, so no signal is sent
  // then.
  if (running()) ::kill(pid_, SIGTERM);
}

bool SidecarProcess::wait_for_http(int port, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!running()) return false;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // A connection alone proves little: the port is bound before start-up has finished.
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (ok) {
      // One second bounds the wait for an answer, so a silent server leads to a new try. The
      // deadline is checked between tries only and can be passed by about that much.
      timeval wait{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      const std::string request = "GET /api/ping HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
      char byte = 0;
      // Any first byte counts, whatever the status. MSG_NOSIGNAL keeps a closed connection from
      // killing the test with SIGPIPE.
      ok = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(request.size()) &&
           ::recv(fd, &byte, 1, 0) == 1;
    }
    ::close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

namespace {
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
}  // namespace

std::string SidecarProcess::stdout_text() const { return slurp(out_); }
std::string SidecarProcess::stderr_text() const { return slurp(err_); }

}  // namespace tamsel::test
