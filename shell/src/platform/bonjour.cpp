/*
 * Builds the command line that advertises the sidecar's port, with the platform's tool chosen at
 * compile time. Both builders exist on either platform; only advert_argv depends on it, and none
 * of them starts a process.
 */
#include "shell/src/platform/bonjour.h"

namespace tamsel::shell::platform {

std::vector<std::string> dns_sd_advert_argv(std::uint16_t port) {
  return {"dns-sd", "-R", "Tamsel", "_tamsel._tcp", "local", std::to_string(port),
          "name=Tamsel", "v=1"};
}

std::vector<std::string> avahi_advert_argv(std::uint16_t port) {
  return {"avahi-publish-service", "Tamsel", "_tamsel._tcp", std::to_string(port),
          "name=Tamsel", "v=1"};
}

std::vector<std::string> advert_argv(std::uint16_t port) {
#ifdef __APPLE__
  return dns_sd_advert_argv(port);
#else
  return avahi_advert_argv(port);
#endif
}

}  // namespace tamsel::shell::platform
