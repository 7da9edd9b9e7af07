// The network advert of the sidecar when remote access is on: service type `_tamsel._tcp`,
// instance "Tamsel", TXT entries name=Tamsel and v=1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tamsel::shell::platform {

// macOS: dns-sd -R Tamsel _tamsel._tcp local <port> name=Tamsel v=1
std::vector<std::string> dns_sd_advert_argv(std::uint16_t port);
// Linux (Avahi): avahi-publish-service Tamsel _tamsel._tcp <port> name=Tamsel v=1
std::vector<std::string> avahi_advert_argv(std::uint16_t port);

// The advert command of this platform; its program is found through PATH.
std::vector<std::string> advert_argv(std::uint16_t port);

}  // namespace tamsel::shell::platform
