/*
 * Exercises the setup status, key hand-out, pairing, credential and disconnect endpoints, plus one
 * development switch read from the environment. Tests seed the secret store, env files in dir_ or
 * the desk database, call a route, and compare the answer and what is left in the store. A put
 * made directly on store_ is followed by keychain::reset_cache(), because the routes read through
 * that cache.
 */
#include "common/clock.h"
#include "sidecar/Team/keychain.h"
#include "tests/fakes/api_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

using namespace tamsel;
using tamsel::MemorySecretStore;
using tamsel::ReadOutcome;
using tamsel::WriteOutcome;
using nlohmann::json;

class SetupRoutes : public test::ApiTest {};

TEST_F(SetupRoutes, StatusReadsStoreThenDotEnvOfTheDataFolder) {
  // Starting with nothing configured pins the full answer, so the later checks show exactly which
  // flags each new credential turns on.
  EXPECT_EQ(get("/api/setup/status").body,
            R"({"tastytrade":false,"alpaca":false,"any_broker":false,"configured":false,)"
            R"("credential_store":"the system keyring"})");
  store_->put("Tamsel", "secrets", R"({"TASTYTRADE_REFRESH_TOKEN": "rt"})");
  keychain::reset_cache();
  EXPECT_EQ(get("/api/setup/status").json()["tastytrade"], true);
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the next request. No cache reset follows: a change to .env has to show up without one. The key
  // id alone is enough to report alpaca as true.
  std::ofstream(dir_ / ".env") << "ALPACA_API_KEY_ID=pk\n";
  auto status = get("/api/setup/status").json();
  EXPECT_EQ(status["alpaca"], true);
  EXPECT_EQ(status["configured"], true);
}

// The store named is the one that keeps the credentials: a keyring that merely refuses or
// fails a read is still where they go, while a desk with no store at all keeps them in
// secrets.env and must not be told of a keyring.
TEST_F(SetupRoutes, StatusNamesTheStoreActuallyInUse) {
  struct Case {
    std::optional<ReadOutcome> reads;
    const char* named;
  };
  // nullopt means no override, so reads work normally. Only "unavailable" switches the name to
  // secrets.env.
  const Case cases[] = {
      {std::nullopt, "the system keyring"},
      {ReadOutcome::refused, "the system keyring"},
      {ReadOutcome::failed, "the system keyring"},
      {ReadOutcome::unavailable, "secrets.env"},
  };
  for (const auto& c : cases) {
    store_->override_reads(c.reads);
    // Without this, a pass could be answered from what the previous outcome left in the cache.
    keychain::reset_cache();
    EXPECT_EQ(get("/api/setup/status").json()["credential_store"], c.named)
        << (c.reads ? static_cast<int>(*c.reads) : -1);
  }
  // A store that comes up later is named from then on.
  store_->override_reads(std::nullopt);
  // There is deliberately no reset_cache() here: the last pass ended with the store unavailable,
  // and that result must not stick.
  EXPECT_EQ(get("/api/setup/status").json()["credential_store"], "the system keyring");
}

TEST_F(SetupRoutes, SetupPathsNeedNoKeyFromLoopback) {
  auto status = call("GET", "/api/setup/status", "", false);
  EXPECT_EQ(status.status, 200);
  // Init is called without a key because its answer is what supplies one. It also writes that key
  // to the store, as the last check shows.
  auto init = call("POST", "/api/setup/init", "", false);
  ASSERT_EQ(init.status, 200);
  EXPECT_EQ(init.json()["api_key"], test::kTestKey);
  EXPECT_EQ(stored_secrets(), std::string(R"({"API_KEY": ")") + test::kTestKey + "\"}");
}

TEST_F(SetupRoutes, InitAnswersTheKeyEvenWhenTheStoreRefuses) {
  // A refused write does not fail init, whereas saving a credential or setting up a broker answers
  // 500 when its write does not succeed.
  store_->override_writes(WriteOutcome::refused);
  auto init = post("/api/setup/init", json::object());
  EXPECT_EQ(init.status, 200);
  EXPECT_EQ(init.json()["api_key"], test::kTestKey);
}

TEST_F(SetupRoutes, PairingMarkAnswersOnceWithinAMinute) {
  auto t0 = clock::now();
  // Time stands still until set_now() below, so the second read turning false can only come from
  // the first read having used up the mark.
  clock::Pin pin(t0);
  EXPECT_EQ(get("/api/pair/status").body, R"({"paired":false})");
  EXPECT_EQ(post("/api/pair/complete", json::object()).body, R"({"ok":true})");
  EXPECT_EQ(get("/api/pair/status").body, R"({"paired":true})");
  EXPECT_EQ(get("/api/pair/status").body, R"({"paired":false})");
  post("/api/pair/complete", json::object());
  // The mark set just before is never read; at 61 seconds it is past the minute and has lapsed by
  // itself.
  clock::set_now(t0 + std::chrono::seconds(61));
  EXPECT_EQ(get("/api/pair/status").body, R"({"paired":false})");
}

TEST_F(SetupRoutes, CredentialStatusListsManagedKeysAndEnvironments) {
  // The secrets are split between the store and secrets.env, and the status has to merge both.
  store_->put("Tamsel", "secrets", R"({"FINNHUB_API_KEY": "f", "ALPACA_ENV": "live"})");
  keychain::reset_cache();
  std::ofstream(dir_ / "secrets.env") << "TRADIER_TOKEN=t\n";
  // The plain names say whether a value is set, and the two _VALUE entries give the environment in
  // effect. TRADIER_ENV is therefore false while its value still reads "production", the default.
  // No secret value appears.
  EXPECT_EQ(get("/api/credentials/status").body,
            R"({"FINNHUB_API_KEY":true,"TRADIER_TOKEN":true,"TRADIER_ENV":false,)"
            R"("ANTHROPIC_API_KEY":false,"TASTYTRADE_REFRESH_TOKEN":false,)"
            R"("ALPACA_API_KEY_ID":false,"ALPACA_API_SECRET":false,"ALPACA_ENV":true,)"
            R"("TRADIER_ENV_VALUE":"production","ALPACA_ENV_VALUE":"live"})");
}

TEST_F(SetupRoutes, PutCredential) {
  struct Case {
    const char* name;
    json body;
    int status;
    const char* answer;
  };
  // The cases run in order against one store: the first saves "fk" with its spaces trimmed, and
  // the blank one must leave that in place. API_KEY is a real entry in the store, but not one this
  // route may change. A null answer means only the status is compared.
  const Case cases[] = {
      {"saved", {{"key", "FINNHUB_API_KEY"}, {"value", "  fk  "}}, 200,
       R"({"saved":true,"configured":true})"},
      {"blank keeps the old value", {{"key", "FINNHUB_API_KEY"}, {"value", "   "}}, 200,
       R"({"saved":false})"},
      {"unknown key", {{"key", "API_KEY"}, {"value", "x"}}, 422, nullptr},
      {"missing value", {{"key", "FINNHUB_API_KEY"}}, 422, nullptr},
  };
  for (const auto& c : cases) {
    auto r = call("PUT", "/api/credentials", c.body.dump());
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.answer) {
      EXPECT_EQ(r.body, c.answer) << c.name;
    }
  }
  // Checked after all four cases, so it shows that neither the blank value nor the rejected
  // requests changed anything.
  EXPECT_EQ(stored_secrets(), R"({"FINNHUB_API_KEY": "fk"})");
  auto unknown = call("PUT", "/api/credentials", R"({"key":"API_KEY","value":"x"})").json();
  EXPECT_EQ(unknown["detail"][0]["msg"], "Value error, Unknown credential key: API_KEY");
}

TEST_F(SetupRoutes, PutCredentialReportsAFailedWrite) {
  store_->override_writes(WriteOutcome::failed, "bus gone");
  auto r = call("PUT", "/api/credentials", R"({"key":"TRADIER_TOKEN","value":"secret-tok"})");
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("Keychain write failed: "), std::string::npos);
  EXPECT_EQ(r.body.find("secret-tok"), std::string::npos) << "no secret in an error text";
}

TEST_F(SetupRoutes, DeleteCredential) {
  // API_KEY is present in the store, so the 404 below comes from the name not being managed here,
  // not from a missing entry.
  store_->put("Tamsel", "secrets", R"({"FINNHUB_API_KEY": "f", "API_KEY": "k"})");
  keychain::reset_cache();
  auto unknown = call("DELETE", "/api/credentials/API_KEY");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, R"({"detail":"Unknown credential key: API_KEY"})");
  EXPECT_EQ(call("DELETE", "/api/credentials/FINNHUB_API_KEY").body, R"({"ok":true})");
  // Only the named entry goes; the rest of the stored JSON has to survive the rewrite.
  EXPECT_EQ(stored_secrets(), R"({"API_KEY": "k"})");

  store_->put("Tamsel", "secrets", R"({"TRADIER_TOKEN": "t"})");
  keychain::reset_cache();
  // A removal the store does not take is logged; the answer claims nothing about the store.
  store_->override_writes(WriteOutcome::failed);
  EXPECT_EQ(call("DELETE", "/api/credentials/TRADIER_TOKEN").body, R"({"ok":true})");
}

TEST_F(SetupRoutes, DisconnectKeepsHistoryAndUntracksAccounts) {
  auto conn = open_desk();
  conn.exec_script(
      "INSERT INTO accounts (account_number, label, broker) VALUES ('PA1', 'p', 'alpaca'), "
      "('TT1', 't', 'tastytrade');");
  // Needed for the route's own connection to see the rows. The insert sets no tracked value, and
  // TT1 reads 1 later on, so accounts start out tracked by default.
  conn.commit();
  store_->put("Tamsel", "secrets",
              R"({"ALPACA_API_KEY_ID": "id", "ALPACA_API_SECRET": "s", "API_KEY": "k"})");
  keychain::reset_cache();
  EXPECT_EQ(call("DELETE", "/api/setup/alpaca").body, R"({"ok":true})");
  // Both Alpaca entries are removed in one call, while the API key stays.
  EXPECT_EQ(stored_secrets(), R"({"API_KEY": "k"})");
  auto tracked = conn.query("SELECT account_number, tracked FROM accounts ORDER BY 1");
  // Sorted by number, row 0 is PA1 and row 1 is TT1: only the disconnected broker's account is
  // untracked, and its row remains.
  EXPECT_EQ(tracked[0]["tracked"].as_int(), 0);
  EXPECT_EQ(tracked[1]["tracked"].as_int(), 1);

  store_->put("Tamsel", "secrets", R"({"TASTYTRADE_REFRESH_TOKEN": "rt"})");
  keychain::reset_cache();
  store_->override_writes(WriteOutcome::failed);
  EXPECT_EQ(call("DELETE", "/api/setup/tastytrade").body, R"({"ok":true})");
  EXPECT_EQ(conn.scalar("SELECT tracked FROM accounts WHERE account_number='TT1'")->as_int(), 0)
      << "a failed removal is logged, and the accounts leave the sidebar all the same";
}

TEST_F(SetupRoutes, AllowSyncedImport) {
  struct Case {
    const char* value;
    bool enabled;
  };
  // Surrounding spaces and letter case are ignored, so " TRUE " counts as on. A null value stands
  // for the variable not being set, which means off.
  const Case cases[] = {{nullptr, false}, {"1", true}, {" TRUE ", true}, {"yes", true},
                        {"0", false},     {"no", false}};
  for (const auto& c : cases) {
    // The variable changes between requests within one test, so the route has to read it on each
    // request and not keep an earlier value.
    test::ScopedEnv env("ORVELL_ALLOW_SYNCED_IMPORT", c.value);
    EXPECT_EQ(get("/api/dev/allow-synced-import").json()["enabled"], c.enabled)
        << (c.value ? c.value : "unset");
  }
}
