// A real orvell-api process on a temporary data folder, for end-to-end tests: started with an
// argument vector and its own environment, its standard streams kept in files, stopped (and
// reaped) when the object goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tamsel::test {

// A port that was free a moment ago on 127.0.0.1.
int free_port();

class SidecarProcess {
 public:
  // Starts `program args...` with the current environment changed by `env` (an empty value
  // unsets the variable). stdout and stderr go to files in `log_folder`.
  SidecarProcess(const std::string& program, std::vector<std::string> args,
                 std::map<std::string, std::string> env, std::filesystem::path log_folder);
  ~SidecarProcess();
  SidecarProcess(const SidecarProcess&) = delete;
  SidecarProcess& operator=(const SidecarProcess&) = delete;

  // Waits for the process to end; its exit status, or nullopt on time-out (or a signal: -sig).
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // Polls GET path on 127.0.0.1:port until any answer arrives; false on time-out or exit.
  bool wait_for_http(int port, std::chrono::milliseconds timeout);
  void terminate();
  bool running();

  std::string stdout_text() const;
  std::string stderr_text() const;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path out_, err_;
};

// The orvell-api built with the tests.
std::string orvell_api_path();

}  // namespace tamsel::test
