/*
 * Builds the whole API on a temporary desk and calls it in process, by handing requests straight
 * to the server's dispatch. SetUp layers the parts in order: desk, in-memory secret store, API
 * key, category database, sync state, then the server. TearDown drops the server first and the
 * desk last, and resets the process-wide parts between them.
 */
#include "tests/fakes/api_fixture.h"

#include "common/clock.h"
#include "sidecar/Team/keychain.h"
#include "sidecar/api/ledger/answer_memo.h"
#include "sidecar/api/app.h"
#include "sidecar/api/ledger/cat_db.h"
#include "sidecar/api/state.h"
#include "sidecar/api/sync/sync_state.h"

namespace tamsel::test {

std::chrono::system_clock::time_point fresh_rate_window() {
  static int windows = 0;
  // The counter is raised before use: the first call gives 16:05, the second 16:10.
  return *clock::parse_utc("2025-06-02T16:00:00Z") + std::chrono::minutes(5 * ++windows);
}

nlohmann::json ApiAnswer::json() const { return nlohmann::json::parse(body); }

void ApiTest::SetUp() {
  DeskTest::SetUp();
  auto owned = std::make_unique<MemorySecretStore>();
  // The pointer is taken before the move, which leaves `owned` empty.
  store_ = owned.get();
  keychain::use_secret_store(std::move(owned));
  api::set_api_key(kTestKey);
  api::_init_cat_db();
  api::sync_state::load(dir_.path());
  server_ = std::make_unique<http::Server>();
  // Requests are dispatched without sockets, from this very process.
  api::build_app(*server_, [](const http::Request&) { return true; });
}

void ApiTest::TearDown() {
  server_.reset();
  // The memo outlives the fixture, so answers from this desk could otherwise reach the next test.
  api::answer_memo::clear();
  keychain::use_secret_store(nullptr);
  DeskTest::TearDown();
}

ApiAnswer ApiTest::call(const std::string& method, const std::string& target,
                        const std::string& body, bool with_key) {
  http::HeaderList headers;
  if (with_key) headers.emplace_back("X-API-Key", kTestKey);
  if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
  auto req = http::make_request(method, target, body, headers);
  req.remote_addr = "127.0.0.1";
  auto res = server_->dispatch(std::move(req));
  return {res.status, std::string(res.text())};
}

nlohmann::json ApiTest::ok(const std::string& target) {
  auto answer = get(target);
  // A wrong status is recorded without stopping, so the body is still parsed and throws if it is
  // not JSON.
  EXPECT_EQ(answer.status, 200) << target << ": " << answer.body;
  return answer.json();
}

void ApiTest::expect_400(const std::string& target, const std::string& detail) {
  auto answer = get(target);
  EXPECT_EQ(answer.status, 400) << target;
  EXPECT_EQ(answer.json()["detail"], detail) << target;
}

std::string ApiTest::stored_secrets() const {
  return store_->get("Tamsel", "secrets").value_or("<none>");
}

}  // namespace tamsel::test
