// The machine's local host name, as the companion client sees it on the local network.
#pragma once

#include <string>
#include <vector>

namespace tamsel::shell::platform {

// macOS: /usr/sbin/scutil --get LocalHostName
std::vector<std::string> scutil_host_name_argv();

// The local host name, trimmed; "" when it cannot be read: gethostname(). On macOS the name
// the network knows is scutil's answer, which the pairing info reads with the command above.
std::string local_host_name();

// The host name the local network knows, trimmed; "" when it cannot be read: macOS scutil's
// answer to the command above, Linux local_host_name().
std::string network_host_name();

}  // namespace tamsel::shell::platform
