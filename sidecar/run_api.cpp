// orvell-api: the API service in mode `api` (the default), or one of the batch programs the
// service starts as child processes of itself.
#include "sidecar/api/run_mode.h"
#include "sidecar/api/startup.h"
#include "sidecar/brask_report.h"
#include "sidecar/desk.h"
#include "sidecar/zilo_long_call_report.h"
#include "sidecar/zilo_radar_report.h"
#include "sidecar/platform/allocator.h"

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace {

int usage_error(const std::string& program, const tamsel::UsageError& err) {
  if (err.status == 0) {
    std::fputs(err.message.c_str(), stdout);
    return 0;
  }
  std::fprintf(stderr, "usage: %s [--mode {api,brask,brief,zilo,zilo_lc}] [--host HOST] "
               "[--port PORT]\n%s: error: %s\n", program.c_str(), program.c_str(),
               err.message.c_str());
  return err.status;
}

// A batch mode hands over to its program with the arguments that follow the mode (the put
// screen's program also gets its own name first). A mode whose program this build lacks fails
// loudly.
int run_batch(const std::string& program, const std::string& mode,
              const std::vector<std::string>& rest) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line reaches the parent at once
  try {
    if (mode == "brask") {
      std::vector<std::string> argv{program};
      argv.insert(argv.end(), rest.begin(), rest.end());
      return tamsel::brask_report::main(argv);
    }
    if (mode == "brief") return tamsel::desk::main(rest, std::cout);
    if (mode == "zilo") return tamsel::zilo_radar_report::main(rest);
    if (mode == "zilo_lc") return tamsel::zilo_long_call_report::main(rest);
  } catch (const std::exception& e) {
    // The parent shows the run log: the error must be in it.
    std::fprintf(stderr, "%s: %s\n", program.c_str(), e.what());
    return 1;
  }
  std::fprintf(stderr, "%s: mode '%s' is not available in this build\n", program.c_str(),
               mode.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Everything this program creates (databases, backups, reports, logs) is for the trader
  // alone: folders 0700, files 0600.
  ::umask(077);
  // A client that goes away mid-answer must cost one failed write, not the whole service.
  std::signal(SIGPIPE, SIG_IGN);
  std::string program = argc > 0 ? argv[0] : "orvell-api";
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);

  auto parsed = tamsel::parse_mode(args);
  if (auto* err = std::get_if<tamsel::UsageError>(&parsed)) return usage_error(program, *err);
  auto& choice = std::get<tamsel::ModeChoice>(parsed);
  if (choice.mode != "api") return run_batch(program, choice.mode, choice.rest);

  auto options = tamsel::parse_api_options(program, choice.rest);
  if (auto* err = std::get_if<tamsel::UsageError>(&options)) return usage_error(program, *err);
  auto& api = std::get<tamsel::ApiOptions>(options);
  tamsel::platform::keep_request_memory();
  try {
    return tamsel::api::serve_api(api.host, api.port);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[orvell] start-up failed: %s\n", e.what());
    return 1;
  }
}
