// The machine's network addresses and its name on a Tailscale network, as the pairing info
// offers them to a companion client.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tamsel::shell::platform {

// One address of one network interface, in the order the system lists them.
struct InterfaceAddress {
  std::string interface;
  bool loopback = false;
  bool ipv4 = false;
  std::string address;  // dotted decimal for IPv4; empty otherwise
};

// The system's list (getifaddrs); empty when it cannot be read.
std::vector<InterfaceAddress> list_interface_addresses();

// The first IPv4 address of an interface that is not a loopback interface; "" when none.
std::string first_lan_ipv4(const std::vector<InterfaceAddress>& addresses);

// The commands that print what the tailnet name is read from. macOS: Tailscale's cached
// profile, a data value of its preference file, printed in Base64:
//   /usr/bin/plutil -extract com.tailscale.cached.currentProfile raw -o - <home>/Library/
//   Preferences/io.tailscale.ipn.macsys.plist
// Linux: the daemon's status, /usr/bin/tailscale status --json.
std::vector<std::string> plutil_profile_argv(const std::string& home);
std::vector<std::string> tailscale_status_argv();
// The one of this platform.
std::vector<std::string> tailnet_probe_argv(const std::string& home);

// The MagicDNS name of the tailnet from that command's output, trimmed; "" when the output
// does not hold one. macOS: Base64 of a JSON object whose NetworkProfile.MagicDNSName is the
// name; Linux: a JSON object whose MagicDNSSuffix is the name.
std::string magic_dns_name_from_profile(std::string_view base64_profile);
std::string magic_dns_name_from_status(std::string_view status_json);

// Runs the command above and reads its answer; "" on any failure (no Tailscale, not signed
// in, output that is not UTF-8).
std::string tailnet_magic_dns_name(const std::string& home);

}  // namespace tamsel::shell::platform
