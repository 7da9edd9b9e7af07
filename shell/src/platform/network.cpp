/*
 * Finds the addresses and the tailnet name under which this machine can be reached. One path lists
 * the network interfaces and picks an IPv4 address from them. The other runs a platform command
 * with a time limit and reads the name from its output: base64 around JSON on macOS, plain JSON on
 * Linux. The parsers take text and start nothing, and a failure at any step yields an empty
 * result.
 */
#include "shell/src/platform/network.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <chrono>
#include <memory>
#include <optional>

#include "common/json_instances.h"
#include "common/text.h"
#include "shell/src/platform/process.h"

namespace tamsel::shell::platform {

namespace {

// Tailscale answers from its local daemon; a daemon that hangs must not hold the window long.
constexpr std::chrono::milliseconds kProbeLimit{3000};

// Gathers six bits per character and emits a byte once eight are waiting. For "TWFu", T (19) and W
// (22) make 1238 in 12 bits; shifting out the low 4 gives 77, "M". Blanks and "=" are skipped
// wherever they stand, leftover bits at the end are dropped, and any other character rejects the
// whole text.
std::optional<std::string> base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    if (text::is_blank(c) || c == '=') continue;
    int v = value(c);
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

// Treats a non-object, a missing key and a non-string value alike, as "". The type check must come
// before get_ref, which throws on a mismatch.
std::string text_member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return "";
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return "";
  return text::strip(it->get_ref<const std::string&>());
}

}  // namespace

std::vector<InterfaceAddress> list_interface_addresses() {
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) return {};
  // Takes over the list so that it is freed even if building the result throws; `raw` stays valid
  // for the loop.
  std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> list(raw, ::freeifaddrs);
  std::vector<InterfaceAddress> out;
  for (const ifaddrs* a = raw; a; a = a->ifa_next) {
    InterfaceAddress entry;
    entry.interface = a->ifa_name ? a->ifa_name : "";
    entry.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
    // ifa_addr may be null for an interface without an address. Such entries, and those of other
    // families, are still listed but get no address text.
    if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET) {
      char text[INET_ADDRSTRLEN] = {};
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) {
        entry.ipv4 = true;
        entry.address = text;
      }
    }
    out.push_back(std::move(entry));
  }
  return out;
}

std::string first_lan_ipv4(const std::vector<InterfaceAddress>& addresses) {
  for (const auto& a : addresses) {
    if (a.ipv4 && !a.loopback && !a.address.empty()) return a.address;
  }
  return "";
}

std::vector<std::string> plutil_profile_argv(const std::string& home) {
  // "-o -" sends the extracted value to standard output, where the capture reads it; without it
  // plutil would write to the file.
  return {"/usr/bin/plutil", "-extract", "com.tailscale.cached.currentProfile", "raw", "-o", "-",
          home + "/Library/Preferences/io.tailscale.ipn.macsys.plist"};
}

std::vector<std::string> tailscale_status_argv() {
  return {"/usr/bin/tailscale", "status", "--json"};
}

std::vector<std::string> tailnet_probe_argv([[maybe_unused]] const std::string& home) {
#ifdef __APPLE__
  return plutil_profile_argv(home);
#else
  return tailscale_status_argv();
#endif
}

std::string magic_dns_name_from_profile(std::string_view base64_profile) {
  auto decoded = base64_decode(base64_profile);
  if (!decoded) return "";
  // With exceptions off, bad JSON gives a discarded value, which is not an object and so ends in
  // "" below.
  auto profile = nlohmann::json::parse(*decoded, nullptr, /*allow_exceptions=*/false);
  if (!profile.is_object()) return "";
  auto network = profile.find("NetworkProfile");
  if (network == profile.end()) return "";
  return text_member(*network, "MagicDNSName");
}

std::string magic_dns_name_from_status(std::string_view status_json) {
  auto status = nlohmann::json::parse(status_json, nullptr, /*allow_exceptions=*/false);
  return text_member(status, "MagicDNSSuffix");
}

std::string tailnet_magic_dns_name(const std::string& home) {
  // An empty home stops the probe before a process is started, on Linux too, although the command
  // there does not use it.
  if (home.empty()) return "";
  SpawnRequest request;
  request.argv = tailnet_probe_argv(home);
  auto out = run_and_capture(request, kProbeLimit);
  if (!out) return "";
#ifdef __APPLE__
  return magic_dns_name_from_profile(*out);
#else
  return magic_dns_name_from_status(*out);
#endif
}

}  // namespace tamsel::shell::platform
