/*
 * Settles whether a request may go on: require_auth returns nothing to let it pass, or the status
 * and text of the refusal. The path picks the rule, and keyless passes depend on
 * is_trusted_loopback, which checks address, Host, Origin and process owner in that order and
 * stops at the first failure. Other requests stand or fall by the key comparison.
 */
#include "sidecar/api/auth.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace tamsel::api {

namespace {

bool is_loopback_addr(const std::string& addr) {
  return addr == "127.0.0.1" || addr == "::1" || addr == "::ffff:127.0.0.1";
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A Host value that names this machine: exactly 127.0.0.1, localhost or [::1], optionally
// followed by ":" and a port of digits only. Anything else (an empty value, blanks, a second
// name after the port) is refused, so a page of another site cannot pass for a local one.
bool is_loopback_host(const std::string& host) {
  const std::string value = lower(host);
  for (const std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
    if (!std::string_view(value).starts_with(name)) continue;
    const std::string_view port = std::string_view(value).substr(name.size());
    if (port.empty()) return true;
    // The size counts the colon, so at most five digits fit: ":5173" goes on to the digit check,
    // while ":" and ":123456" are refused.
    if (port.front() != ':' || port.size() == 1 || port.size() > 6) return false;
    return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
  }
  return false;
}

}  // namespace

const std::vector<std::string>& allowed_origins() {
  static const std::vector<std::string> origins = {
      "tamsel://localhost", "http://localhost:5173", "http://127.0.0.1:5173"};
  return origins;
}

bool is_trusted_loopback(const AuthRequest& req) {
  if (!is_loopback_addr(req.client_addr)) return false;
  if (req.host && !is_loopback_host(*req.host)) return false;
  if (req.origin) {
    const auto& ok = allowed_origins();
    if (std::find(ok.begin(), ok.end(), *req.origin) == ok.end()) return false;
  }
  // An unset callback tests false, so it refuses instead of throwing when called.
  return req.peer_is_own_user && req.peer_is_own_user();
}

bool constant_time_equals(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

std::optional<AuthRefusal> require_auth(const AuthRequest& req, const std::string& key) {
  const auto& p = req.path;
  if (p == "/api/setup" || p == "/api/setup/status" || p == "/api/setup/init") {
    if (!is_trusted_loopback(req)) {
      return AuthRefusal{403, "Setup endpoints are only accessible from localhost"};
    }
    return std::nullopt;
  }
  // A failed check here is no refusal yet: the request falls through and can still pass with the
  // key.
  if ((p == "/api/checkpoint" || p == "/api/shutdown") && is_trusted_loopback(req)) {
    return std::nullopt;
  }
  // Without the empty test, an empty header would equal an unset key.
  if (!req.api_key || key.empty() || !constant_time_equals(*req.api_key, key)) {
    return AuthRefusal{401, "Invalid or missing API key"};
  }
  return std::nullopt;
}

}  // namespace tamsel::api
