#include "sidecar/api/auth.h"

#include <algorithm>
#include <cctype>

namespace tamsel::api {

namespace {

bool is_loopback_addr(const std::string& addr) {
  return addr == "127.0.0.1" || addr == "::1" || addr == "::ffff:127.0.0.1";
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Host header without its port.
std::string host_name(const std::string& host) {
  if (!host.empty() && host.front() == '[') {
    auto end = host.find(']');
    return end == std::string::npos ? host : host.substr(0, end + 1);
  }
  auto colon = host.find(':');
  return colon == std::string::npos ? host : host.substr(0, colon);
}

bool is_loopback_host(const std::string& host) {
  std::string name = lower(host_name(host));
  return name == "127.0.0.1" || name == "localhost" || name == "[::1]";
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
  return true;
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
  if ((p == "/api/checkpoint" || p == "/api/shutdown") && is_trusted_loopback(req)) {
    return std::nullopt;
  }
  if (!req.api_key || key.empty() || !constant_time_equals(*req.api_key, key)) {
    return AuthRefusal{401, "Invalid or missing API key"};
  }
  return std::nullopt;
}

}  // namespace tamsel::api
