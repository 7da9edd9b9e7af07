// The API over a fresh desk: DeskTest plus categories.db, the sync state, a fixed API key, a
// credential store in memory and the whole application in a Server, called without sockets.
#pragma once

#include "common/json_instances.h"
#include "common/memory_secret_store.h"
#include "sidecar/http/server.h"
#include "tests/fakes/desk_fixture.h"

#include <chrono>
#include <memory>
#include <string>

namespace tamsel::test {

inline constexpr const char* kTestKey = "test-api-key-0123456789abcdefghijklmnopqrst";

// A pinned instant five minutes after the previous call's (the first: the fixed analytics
// day plus five minutes), so that a test of a rate-limited route never meets the process-wide
// limiter's calls of an earlier test.
std::chrono::system_clock::time_point fresh_rate_window();

struct ApiAnswer {
  int status = 0;
  std::string body;
  nlohmann::json json() const;  // the body parsed (throws when it is not JSON)
};

class ApiTest : public DeskTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // One request from 127.0.0.1 with the key (unless `with_key` is false).
  ApiAnswer call(const std::string& method, const std::string& target,
                 const std::string& body = {}, bool with_key = true);
  ApiAnswer get(const std::string& target) { return call("GET", target); }
  ApiAnswer post(const std::string& target, const nlohmann::json& body) {
    return call("POST", target, body.dump());
  }
  // GET that must answer 200; its JSON.
  nlohmann::json ok(const std::string& target);
  // GET that must answer 400 with this detail.
  void expect_400(const std::string& target, const std::string& detail);
  // The desk's secrets item as the store holds it ("<none>" when there is none).
  std::string stored_secrets() const;

  std::unique_ptr<http::Server> server_;
  MemorySecretStore* store_ = nullptr;  // owned by the keychain module
};

}  // namespace tamsel::test
