/*
 * Feeds hand-built requests to require_auth and compares the status of the refusal, where an empty
 * result means the request passes. Ordinary paths go by the key alone. Setup paths go by the
 * client: loopback address, Host, Origin and the user of its process, with 403 on a mismatch.
 * Shutdown passes without a key under the same local conditions, and otherwise falls back to the
 * key, so its refusals are 401.
 */
#include "sidecar/api/auth.h"

#include <gtest/gtest.h>

using tamsel::api::AuthRequest;
using tamsel::api::require_auth;

namespace {

const std::string kKey = "k3y-abcdefghijklmnopqrstuvwxyz0123456789ABCD";

struct Case {
  const char* name;
  AuthRequest req;
  int status;              // 0 = passes
  bool own_user = true;    // the client's process runs as our user
};

// The request is taken by value so that the peer check can be filled in on the copy. The lambda
// captures own_user by value too, so it holds no reference to this call's arguments.
std::optional<tamsel::api::AuthRefusal> check(AuthRequest req, bool own_user = true) {
  req.peer_is_own_user = [own_user] { return own_user; };
  return require_auth(req, kKey);
}

}  // namespace

TEST(RequireAuth, Table) {
  std::optional<std::string> none;
  // The braces fill AuthRequest in order: path, client address, key sent, Host, Origin and the
  // peer check, which stays empty because check() sets it. An absent value differs from an empty
  // one: setup on loopback passes with no Host, but is refused with 403 when Host is an empty
  // string. Setup paths are also matched closely, as "/api/setup/" with its trailing slash is
  // treated as an ordinary path and gets 401.
  const Case cases[] = {
      {"ping with key", {"/api/ping", "127.0.0.1", kKey, none, none, {}}, 0},
      {"ping without key", {"/api/ping", "127.0.0.1", none, none, none, {}}, 401},
      {"ping with trailing blank", {"/api/ping", "127.0.0.1", kKey + " ", none, none, {}}, 401},
      {"ping with empty key", {"/api/ping", "127.0.0.1", std::string(), none, none, {}}, 401},
      {"setup status loopback", {"/api/setup/status", "127.0.0.1", none, none, none, {}}, 0},
      {"setup status ipv6 loopback", {"/api/setup/status", "::1", none, none, none, {}}, 0},
      {"setup from LAN even with key", {"/api/setup/status", "192.168.1.5", kKey, none, none, {}}, 403},
      {"setup without address", {"/api/setup/init", "", none, none, none, {}}, 403},
      {"setup trailing slash needs key", {"/api/setup/", "127.0.0.1", none, none, none, {}}, 401},
      {"shutdown loopback", {"/api/shutdown", "127.0.0.1", none, none, none, {}}, 0},
      {"checkpoint loopback", {"/api/checkpoint", "::1", none, none, none, {}}, 0},
      {"shutdown from LAN without key", {"/api/shutdown", "10.0.0.2", none, none, none, {}}, 401},
      {"shutdown from LAN with key", {"/api/shutdown", "10.0.0.2", kKey, none, none, {}}, 0},
      // A browser page reaching loopback gives itself away by Host or Origin.
      {"setup with loopback Host and port",
       {"/api/setup", "127.0.0.1", none, std::string("127.0.0.1:8000"), none, {}}, 0},
      {"setup with localhost Host", {"/api/setup", "127.0.0.1", none, std::string("LocalHost:1"), none, {}}, 0},
      {"setup with [::1] Host", {"/api/setup", "::1", none, std::string("[::1]:8000"), none, {}}, 0},
      {"setup via rebinding Host",
       {"/api/setup/init", "127.0.0.1", none, std::string("evil.example:8000"), none, {}}, 403},
      {"setup from foreign Origin",
       {"/api/setup/init", "127.0.0.1", none, std::string("127.0.0.1:8000"),
        std::string("https://evil.example"), {}}, 403},
      {"setup from the app's Origin",
       {"/api/setup/init", "127.0.0.1", none, std::string("127.0.0.1:8000"),
        std::string("tamsel://localhost"), {}}, 0},
      {"shutdown by cross-site form",
       {"/api/shutdown", "127.0.0.1", none, std::string("127.0.0.1:8000"),
        std::string("null"), {}}, 401},
      {"shutdown via rebinding with key",
       {"/api/shutdown", "127.0.0.1", kKey, std::string("evil.example"), none, {}}, 0},
      // Only a loopback name with digits for a port passes as Host.
      {"Host with a second word", {"/api/setup", "127.0.0.1", none, std::string("localhost:8791 evil"), none, {}}, 403},
      {"Host with a name for a port", {"/api/setup", "127.0.0.1", none, std::string("localhost:evil.example"), none, {}}, 403},
      {"empty Host", {"/api/setup", "127.0.0.1", none, std::string(), none, {}}, 403},
      {"Host with an empty port", {"/api/setup", "127.0.0.1", none, std::string("127.0.0.1:"), none, {}}, 403},
      {"Host with a longer name", {"/api/setup", "127.0.0.1", none, std::string("localhost.evil.example"), none, {}}, 403},
      {"Host [::1] with junk", {"/api/setup", "::1", none, std::string("[::1]x"), none, {}}, 403},
      {"empty Host on shutdown", {"/api/shutdown", "127.0.0.1", none, std::string(), none, {}}, 401},
      // Another account of the machine gets neither the setup routes nor a key-less shutdown.
      {"setup from another user", {"/api/setup/init", "127.0.0.1", none, none, none, {}}, 403, false},
      {"shutdown from another user", {"/api/shutdown", "127.0.0.1", none, none, none, {}}, 401, false},
      {"shutdown from another user with key", {"/api/shutdown", "127.0.0.1", kKey, none, none, {}}, 0, false},
      {"ping from another user with key", {"/api/ping", "127.0.0.1", kKey, none, none, {}}, 0, false},
  };
  for (const auto& c : cases) {
    auto refusal = check(c.req, c.own_user);
    // A passing request has no refusal to read a status from, so it is mapped to 0. The row's name
    // is printed because a failed EXPECT does not stop the loop.
    EXPECT_EQ(refusal ? refusal->status : 0, c.status) << c.name;
  }
}

TEST(RequireAuth, Texts) {
  auto r401 = check({"/api/ping", "127.0.0.1", {}, {}, {}, {}});
  // Stops the test here if nothing was refused, since the next line dereferences the optional.
  ASSERT_TRUE(r401);
  EXPECT_EQ(r401->detail, "Invalid or missing API key");
  auto r403 = check({"/api/setup", "8.8.8.8", {}, {}, {}, {}});
  ASSERT_TRUE(r403);
  EXPECT_EQ(r403->detail, "Setup endpoints are only accessible from localhost");
}

TEST(RequireAuth, UnknownPeerUserCountsAsAnother) {
  // Calls require_auth directly, because check() would fill in the peer check. The same path and
  // address pass in the table when the user is known to be ours, so the unset check alone causes
  // this 403.
  auto refusal = require_auth({"/api/setup/status", "127.0.0.1", {}, {}, {}, {}}, kKey);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->status, 403);
}

TEST(RequireAuth, EmptyServerKeyNeverMatches) {
  // Two empty strings compare equal, so an empty server key has to be refused apart from the
  // comparison. The request here carries a key that is present but empty.
  EXPECT_TRUE(require_auth({"/api/ping", "127.0.0.1", std::string(), {}, {}, {}}, ""));
}

TEST(ConstantTimeEquals, Basics) {
  using tamsel::api::constant_time_equals;
  EXPECT_TRUE(constant_time_equals("abc", "abc"));
  EXPECT_FALSE(constant_time_equals("abc", "abd"));
  // "abc" is a prefix of "abcd", so a comparison over the shorter length alone would wrongly
  // succeed. The test covers results only and measures no timing.
  EXPECT_FALSE(constant_time_equals("abc", "abcd"));
}
