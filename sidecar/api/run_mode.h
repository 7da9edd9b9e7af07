// The command line of orvell-api: which run mode, and the API mode's own options.
#pragma once

#include <optional>
#include <variant>
#include <string>
#include <vector>

namespace tamsel {

struct ModeChoice {
  std::string mode = "api";            // api, brask, brief, zilo, zilo_lc
  std::vector<std::string> rest;       // every other argument, in order, unparsed
};

struct ApiOptions {
  std::string host = "127.0.0.1";
  int port = 8000;
};

// A usage error: the text to print and the exit status (2, like a classic argument parser).
struct UsageError {
  std::string message;
  int status = 2;
};

// First pass: only --mode (also --mode=<value>); no help option. An unknown mode is a usage
// error.
std::variant<ModeChoice, UsageError> parse_mode(const std::vector<std::string>& args);

// Second pass for mode api: --port (integer) and --host, strictly; anything else is a usage
// error. -h/--help gives the usage text with status 0.
std::variant<ApiOptions, UsageError> parse_api_options(const std::string& program,
                                                       const std::vector<std::string>& rest);

}  // namespace tamsel

namespace tamsel {

// The command line of a batch child: this program's own executable, "--mode", `mode`. A
// build of this program is always its own launcher, so there is no separate development
// form.
std::vector<std::string> _make_cmd(const std::string& mode);

}  // namespace tamsel
