/*
 * Splits the command line in two passes and builds the command that starts this program again in a
 * given mode. The first pass takes out the mode and collects the other arguments in their order;
 * the second reads that remainder as the HTTP service's options. Both return either a result or a
 * UsageError holding the text to show, so neither ends the process itself.
 */
#include "sidecar/api/run_mode.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <filesystem>

namespace tamsel {

namespace {

constexpr std::array<const char*, 5> kModes = {"api", "brask", "brief", "zilo", "zilo_lc"};

std::string choices() {
  std::string out;
  for (const char* m : kModes) out += std::string(out.empty() ? "" : ", ") + "'" + m + "'";
  return out;
}

}  // namespace

// Accepts "--mode zilo" and "--mode=zilo". Each value is checked as it is met, and when the option
// is repeated the last one wins.
std::variant<ModeChoice, UsageError> parse_mode(const std::vector<std::string>& args) {
  ModeChoice choice;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::optional<std::string> value;
    if (a == "--mode") {
      if (i + 1 >= args.size()) {
        return UsageError{"argument --mode: expected one argument"};
      }
      // Steps past the value so that it does not also land in rest.
      value = args[++i];
    } else if (a.rfind("--mode=", 0) == 0) {
      // "--mode=" is 7 characters long; with nothing after it the value is empty and fails the
      // check below.
      value = a.substr(7);
    } else {
      choice.rest.push_back(a);
      continue;
    }
    if (std::find(kModes.begin(), kModes.end(), *value) == kModes.end()) {
      return UsageError{"argument --mode: invalid choice: '" + *value + "' (choose from " +
                        choices() + ")"};
    }
    choice.mode = *value;
  }
  return choice;
}

std::variant<ApiOptions, UsageError> parse_api_options(const std::string& program,
                                                       const std::vector<std::string>& rest) {
  ApiOptions options;
  CLI::App app{"Tamsel API sidecar", program};
  // parse_mode takes --mode off before this pass; the option is here so that --help lists it.
  std::string mode = "api";
  app.add_option("--mode", mode,
                 "run mode: api (this HTTP service) or one of the batch programs brask, brief, "
                 "zilo, zilo_lc")
      ->capture_default_str();
  app.add_option("--port", options.port, "port to listen on")->capture_default_str();
  app.add_option("--host", options.host, "address to listen on")->capture_default_str();
  std::vector<std::string> reversed(rest.rbegin(), rest.rend());  // CLI11 parses from the back
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // Asking for help is reported through UsageError too, but with code 0, while a real parse
    // error carries 2.
    return UsageError{app.help(), 0};
  } catch (const CLI::ParseError& e) {
    return UsageError{e.what(), 2};
  }
  // Any integer parses, so the range is checked here; 0 and 65535 both pass.
  if (options.port < 0 || options.port > 65535) {
    return UsageError{"argument --port: " + std::to_string(options.port) + " is not a port"};
  }
  return options;
}

}  // namespace tamsel

namespace tamsel {

std::vector<std::string> _make_cmd(const std::string& mode) {
  // With an error_code, read_symlink reports failure instead of throwing, and the bare program
  // name is used when the link cannot be read.
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return {ec ? std::string("orvell-api") : self.string(), "--mode", mode};
}

}  // namespace tamsel
