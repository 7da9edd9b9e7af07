/*
 * Drives the broker setup endpoints for TastyTrade and Alpaca against fake brokers, then checks
 * the answer, the secret store and the accounts table. The cases follow the stages of a setup: a
 * bad body gives 422, credentials the broker rejects give 400, a store write that does not succeed
 * gives 500, and accounts are tracked after a successful write. Tests that set up stored secrets
 * or write failures do so through store_ before sending the request. Several also check that error
 * texts carry no secret.
 */
#include "sidecar/Team/keychain.h"
#include "tests/fakes/api_fixture.h"
#include "tests/fakes/fake_alpaca.h"
#include "tests/fakes/fake_tastytrade.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace tamsel;
using nlohmann::json;
using test::FakeAlpaca;
using test::FakeTastyTrade;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// The defaults are the values FakeTastyTrade accepts; pass another client_id to have the token
// request rejected while the rest of the body stays valid.
json tasty_body(const std::string& client_id = FakeTastyTrade::kClientId) {
  return {{"client_id", client_id},
          {"client_secret", FakeTastyTrade::kClientSecret},
          {"refresh_token", FakeTastyTrade::kRefreshToken},
          {"env", "sandbox"}};
}

// Leaves out env on purpose, so a successful setup shows the default, "paper".
json alpaca_body(const std::string& key_id = FakeAlpaca::kKeyId) {
  return {{"api_key_id", key_id}, {"api_secret", FakeAlpaca::kSecret}};
}

class SetupBrokerRoutes : public test::ApiTest {
 protected:
  // The tracked accounts as "number|broker".
  std::vector<std::string> tracked() {
    std::vector<std::string> out;
    auto conn = open_desk();
    // Sorting by account number lets tests compare the whole vector whatever the insertion order.
    // An untracked row is left out, so an empty result does not prove that the table is empty.
    for (const auto& r : conn.query(
             "SELECT account_number, broker FROM accounts WHERE tracked = 1 ORDER BY 1")) {
      out.push_back(r[0].as_text() + "|" + r[1].as_text());
    }
    return out;
  }

  // The first validation message of a 422 answer.
  static std::string first_message(const test::ApiAnswer& answer) {
    // Use it only after asserting a 422: the 400 and 500 answers carry detail as a plain string,
    // and indexing that with [0] throws.
    return answer.json()["detail"][0]["msg"].get<std::string>();
  }
};

}  // namespace

// ---- TastyTrade ----

TEST_F(SetupBrokerRoutes, TastyTradeSetupValidatesStoresAndRegistersTheAccounts) {
  FakeTastyTrade tasty;
  tasty.add_account("5WX01");
  tasty.add_account("5WX02", "Roth IRA");
  // The last argument, false, sends the request without the API key. Setup has to work that way
  // here, since its answer is what hands the key out.
  const auto answer = call("POST", "/api/setup", tasty_body().dump(), false);
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body, std::string(R"({"api_key":")") + test::kTestKey +
                             R"(","accounts":["5WX01","5WX02"]})");
  // An exact text comparison, so it also pins the sorted names and the spaces after colons and
  // commas, which the answer body above does not have.
  EXPECT_EQ(stored_secrets(), std::string(R"({"API_KEY": ")") + test::kTestKey +
                              R"(", "TASTYTRADE_CLIENT_ID": "fake-tasty-client-id", )"
                              R"("TASTYTRADE_CLIENT_SECRET": "fake-tasty-client-secret", )"
                              R"("TASTYTRADE_ENV": "sandbox", )"
                              R"("TASTYTRADE_REFRESH_TOKEN": "fake-tasty-refresh-token"})");
  EXPECT_EQ(tracked(), (std::vector<std::string>{"5WX01|tastytrade", "5WX02|tastytrade"}));
  // 5WX02 was added to the fake as "Roth IRA", and that has to arrive in the table as is_ira = 1.
  EXPECT_EQ(open_desk().scalar("SELECT is_ira FROM accounts WHERE account_number='5WX02'")
                ->as_int(),
            1);
}

TEST_F(SetupBrokerRoutes, TastyTradeSetupChecksItsBody) {
  struct Case {
    const char* name;
    json body;
    const char* message;
  };
  // A field that is present but blank, even two spaces, gets the "is required" message, while an
  // absent one gets "Field required". The last three cases omit env and are still rejected for
  // another field, so env is optional.
  const Case cases[] = {
      {"unknown env", {{"client_id", "i"}, {"client_secret", "s"}, {"refresh_token", "r"},
                       {"env", "live"}},
       "Value error, env must be 'production' or 'sandbox'"},
      {"blank secret", {{"client_id", "i"}, {"client_secret", "  "}, {"refresh_token", "r"}},
       "Value error, client_secret is required"},
      {"blank client id", {{"client_id", ""}, {"client_secret", "s"}, {"refresh_token", "r"}},
       "Value error, client_id is required"},
      {"missing token", {{"client_id", "i"}, {"client_secret", "s"}}, "Field required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = call("POST", "/api/setup", c.body.dump(), false);
    ASSERT_EQ(answer.status, 422);
    EXPECT_EQ(first_message(answer), c.message);
  }
  // Holds for all four cases together: a body that fails validation never reaches the store.
  EXPECT_EQ(store_->writes(), 0);
}

TEST_F(SetupBrokerRoutes, TastyTradeSetupIsForThisMachineOnly) {
  http::HeaderList headers = {{"Content-Type", "application/json"}};
  // The body is not JSON, yet the expected answer is 403 and not a validation error, so the
  // address has to be checked before the body is parsed.
  auto req = http::make_request("POST", "/api/setup", "not even json", headers);
  req.remote_addr = "192.168.1.20";
  const auto res = server_->dispatch(std::move(req));
  EXPECT_EQ(res.status, 403);
}

TEST_F(SetupBrokerRoutes, WrongNewCredentialsLeaveTheStoredOnesAlone) {
  FakeTastyTrade tasty;
  tasty.add_account("5WX01");
  const std::string before = R"({"TASTYTRADE_CLIENT_ID": "old-id", )"
                             R"("TASTYTRADE_REFRESH_TOKEN": "old-token"})";
  store_->put("Tamsel", "secrets", before);
  // The put above goes straight to the store, so the keychain cache has to be dropped for the
  // route to see the old credentials.
  keychain::reset_cache();
  const auto answer = call("POST", "/api/setup", tasty_body("wrong-client").dump(), false);
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.json()["detail"],
            "TastyTrade validation failed: Token refresh failed (401): check .env "
            "credentials. TastyTrade said: invalid_grant");
  EXPECT_THAT(answer.body, Not(HasSubstr(FakeTastyTrade::kRefreshToken)));
  // Compares the full text, so neither a partial overwrite nor an added API_KEY would pass.
  EXPECT_EQ(stored_secrets(), before);
  EXPECT_TRUE(tracked().empty());
  // The check used the body's values, not the stored ones.
  EXPECT_EQ(tasty.server().last("POST", "/oauth/token").form()[2].second, "wrong-client");
}

TEST_F(SetupBrokerRoutes, ACredentialWriteThatFailsIsAnErrorWithoutSecrets) {
  FakeTastyTrade tasty;
  tasty.add_account("5WX01");
  // The credentials are good and only the write fails, which separates this 500 from the 400 for
  // rejected credentials. The text given here has to come back at the end of detail.
  store_->override_writes(WriteOutcome::failed, "collection is locked");
  const auto answer = call("POST", "/api/setup", tasty_body().dump(), false);
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.json()["detail"],
            "TastyTrade credentials were validated but could not be saved: Keychain write "
            "failed: collection is locked");
  EXPECT_THAT(answer.body, Not(HasSubstr(FakeTastyTrade::kClientSecret)));
  EXPECT_THAT(answer.body, Not(HasSubstr(FakeTastyTrade::kRefreshToken)));
  EXPECT_TRUE(tracked().empty()) << "not connected, so not in the sidebar";
}

TEST_F(SetupBrokerRoutes, FailedDiscoveryFallsBackToTheListedAccounts) {
  FakeTastyTrade tasty;
  tasty.add_account("5WX01");
  {
    // Dropping the table makes account registration fail after the credentials have passed. The
    // commit makes the drop visible to other connections, and the block closes this one before the
    // request. The answer must then take its accounts from the broker's own list.
    auto conn = open_desk();
    conn.execute("DROP TABLE accounts");
    conn.commit();
  }
  const auto answer = call("POST", "/api/setup", tasty_body().dump(), false);
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.json()["accounts"], json::array({"5WX01"}));
}

// ---- Alpaca ----

TEST_F(SetupBrokerRoutes, AlpacaSetupValidatesStoresAndRegistersTheAccount) {
  FakeAlpaca alpaca;
  // Unlike the TastyTrade path, this one refuses a request without the API key, even from the same
  // machine.
  EXPECT_EQ(call("POST", "/api/setup/alpaca", alpaca_body().dump(), false).status, 401);
  const auto answer = post("/api/setup/alpaca", alpaca_body());
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body, R"({"ok":true,"accounts":["PA3FAKE0001"],"env":"paper"})");
  EXPECT_EQ(stored_secrets(), R"({"ALPACA_API_KEY_ID": "fake-alpaca-key-id", )"
                          R"("ALPACA_API_SECRET": "fake-alpaca-secret", "ALPACA_ENV": "paper"})");
  EXPECT_EQ(tracked(), (std::vector<std::string>{"PA3FAKE0001|alpaca"}));

  // The same credentials sent again with env "live" are accepted, and the answer names the new
  // environment instead of the default.
  auto live = alpaca_body();
  live["env"] = "live";
  EXPECT_EQ(post("/api/setup/alpaca", live).json()["env"], "live");
}

TEST_F(SetupBrokerRoutes, AlpacaSetupErrors) {
  FakeAlpaca alpaca;
  // "sandbox" is valid for TastyTrade but not here, so the two brokers need separate lists of
  // environments.
  auto sandbox = alpaca_body();
  sandbox["env"] = "sandbox";
  auto answer = post("/api/setup/alpaca", sandbox);
  ASSERT_EQ(answer.status, 422);
  EXPECT_EQ(first_message(answer), "Value error, env must be 'paper' or 'live'");
  answer = post("/api/setup/alpaca", {{"api_key_id", " "}, {"api_secret", "s"}});
  ASSERT_EQ(answer.status, 422);
  EXPECT_EQ(first_message(answer), "Value error, api_key_id is required");

  // The broker's own 401 becomes a 400 for the caller, so it cannot be mistaken for a missing API
  // key.
  answer = post("/api/setup/alpaca", alpaca_body("wrong-key"));
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.json()["detail"],
            "Alpaca validation failed: Alpaca API error 401 on GET /v2/account");
  // Must stay ahead of the override below: it covers the two invalid bodies and the rejected key,
  // none of which may write.
  EXPECT_EQ(store_->writes(), 0);

  store_->override_writes(WriteOutcome::refused, "denied");
  answer = post("/api/setup/alpaca", alpaca_body());
  EXPECT_EQ(answer.status, 500);
  // Only the start of the message is pinned, so the wording after "write failed: " for a refused
  // write may change freely.
  EXPECT_THAT(answer.json()["detail"].get<std::string>(),
              StartsWith("Alpaca credentials were validated but could not be saved: Keychain "
                         "write failed: "));
  EXPECT_THAT(answer.body, Not(HasSubstr(FakeAlpaca::kSecret)));
  EXPECT_TRUE(tracked().empty());
}
