// The key check that runs before every route.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tamsel::api {

// Origins allowed to call the API from a browser context: the page inside the desktop
// program, and the page's development server.
const std::vector<std::string>& allowed_origins();

struct AuthRequest {
  std::string path;
  std::string client_addr;                  // "" when unknown
  std::optional<std::string> api_key;       // X-API-Key
  std::optional<std::string> host;          // Host
  std::optional<std::string> origin;        // Origin
  // Whether the client's process runs as this process's user; asked only for the routes that
  // pass without a key. Unset counts as another user.
  std::function<bool()> peer_is_own_user;
};

struct AuthRefusal {
  int status;
  std::string detail;
};

// True for a client at 127.0.0.1 or ::1 whose request carries no Host other than a loopback
// name with an optional port (an empty Host is refused, a missing one passes) and no Origin
// outside allowed_origins(), and whose process runs as our own user: a page in the user's
// browser can reach loopback too (DNS rebinding, cross-site form posts), and so can every
// other account of the machine.
bool is_trusted_loopback(const AuthRequest& req);

// The setup paths: trusted loopback only (403), no key asked. Checkpoint and shutdown:
// trusted loopback passes without a key. Everything else: X-API-Key must equal `key`
// exactly (401). Paths are compared exactly.
std::optional<AuthRefusal> require_auth(const AuthRequest& req, const std::string& key);

// Compares in time independent of where the texts first differ.
bool constant_time_equals(const std::string& a, const std::string& b);

}  // namespace tamsel::api
