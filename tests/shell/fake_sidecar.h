// Starting the stand-in sidecar (fake_sidecar.cpp) from a test and reading what it reports.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "shell/src/platform/process.h"
#include "tests/fakes/temp_dir.h"

namespace tamsel::shell::test {

inline std::string fake_sidecar_path() { return TAMSEL_FAKE_SIDECAR; }

// Starts the fake in `mode` on 127.0.0.1:port, reporting into `dir`.
inline platform::ChildProcess start_fake_sidecar(const std::string& mode, int port,
                                                 const std::filesystem::path& dir) {
  platform::SpawnRequest req;
  req.argv = {fake_sidecar_path(), "--port", std::to_string(port), "--host", "127.0.0.1"};
  req.env = {{"FAKE_SIDECAR_MODE", mode}, {"FAKE_SIDECAR_DIR", dir.string()}};
  return platform::spawn(req);
}

// Waits (up to `limit`) until the fake has written its report file `name`.
inline bool wait_for_report(const std::filesystem::path& dir, const std::string& name,
                            std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(dir / name)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// True while a process with this id exists (a zombie counts as gone only once reaped).
inline bool process_exists(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

}  // namespace tamsel::shell::test
