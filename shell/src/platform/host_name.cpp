/*
 * Finds the machine's name, from gethostname or, on macOS, from a child process for the name the
 * network uses. Failure and a blank name both come back as "".
 */
#include "shell/src/platform/host_name.h"

#include <limits.h>
#include <unistd.h>

#include <array>
#include <chrono>

#include "common/text.h"
#include "shell/src/platform/process.h"

namespace tamsel::shell::platform {

std::vector<std::string> scutil_host_name_argv() {
  return {"/usr/sbin/scutil", "--get", "LocalHostName"};
}

std::string local_host_name() {
  // The buffer is zeroed and its last byte is kept from gethostname, so the text ends in a null
  // even if a long name is cut.
  std::array<char, HOST_NAME_MAX + 1> buf{};
  if (::gethostname(buf.data(), buf.size() - 1) != 0) return "";
  std::string name = buf.data();
  auto first = name.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  auto last = name.find_last_not_of(" \t\r\n");
  return name.substr(first, last - first + 1);
}

std::string network_host_name() {
#ifdef __APPLE__
  SpawnRequest request;
  request.argv = scutil_host_name_argv();
  // The wait is limited to three seconds; no output is treated as no name.
  auto out = run_and_capture(request, std::chrono::milliseconds(3000));
  return out ? text::strip(*out) : "";
#else
  return local_host_name();
#endif
}

}  // namespace tamsel::shell::platform
