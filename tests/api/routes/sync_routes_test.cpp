/*
 * Runs the sync endpoints over HTTP and checks what they answer, log and write to the state file.
 * A test installs broker factories and an account-sync callback in the runner, posts to /api/sync,
 * polls until the sync state is no longer syncing, then reads the status and log routes. Other
 * tests skip the runner and set the sync state by hand to reach a busy, failed or restarted state.
 * Runner hooks and sync state are shared by the whole process, so a test that changes them must
 * put them back.
 */
#include "sidecar/Team/broker_client.h"
#include "sidecar/Team/keychain.h"
#include "sidecar/api/sync/sync_runner.h"
#include "sidecar/api/sync/sync_state.h"
#include "tests/fakes/api_fixture.h"
#include "tests/fakes/listed_broker.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

using namespace tamsel;
using nlohmann::json;
namespace runner = api::sync_runner;

namespace {

// The factory's lambda runs later, inside the sync, so it holds copies of the name and account
// list rather than references to these parameters. The credential is the key looked for in the
// stored secrets; without it the broker counts as not connected.
runner::BrokerFactory listed(const std::string& name, const std::string& credential,
                             std::vector<std::string> accounts) {
  return {name, credential, [name, accounts] {
            return std::make_unique<test::ListedBroker>(name, test::account_list(accounts));
          }};
}

// The throw happens when the runner calls the factory, not here, so it shows up in the run as a
// failed authentication.
runner::BrokerFactory failing(const std::string& name, const std::string& credential) {
  return {name, credential, []() -> std::unique_ptr<broker_client::BrokerClient> {
            throw std::runtime_error("token refused");
          }};
}

}  // namespace

class SyncRoutes : public test::ApiTest {
 protected:
  // The account-sync callback captures the fixture, so it must be gone before the fixture is
  // destroyed.
  void TearDown() override {
    runner::set_broker_factories({});
    runner::set_account_sync(nullptr);
    ApiTest::TearDown();
  }

  // The reset follows the store so that the next lookup reads this blob and not one cached
  // earlier.
  void credentials(const std::string& blob) {
    store_->put("Tamsel", "secrets", blob);
    keychain::reset_cache();
  }

  // The post answers before the sync is over, so this polls up to 500 times with 10 ms between,
  // about 5 seconds. A run that takes longer is returned as it stands, still syncing.
  json sync_and_wait(const json& body = json::object()) {
    auto started = post("/api/sync", body);
    EXPECT_EQ(started.body, R"({"status":"syncing"})");
    for (int i = 0; i < 500 && api::sync_state::is_syncing(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return get("/api/sync/status").json();
  }

  std::vector<std::string> log_lines() {
    return get("/api/sync/log").json()["lines"].get<std::vector<std::string>>();
  }

  // Accounts in the order the callback received them; filled during a run and read after
  // sync_and_wait.
  std::vector<std::string> synced_;
};

TEST_F(SyncRoutes, NoBrokerConnected) {
  // No credentials are stored in this test, so the listed broker is passed over and the run still
  // completes with a last_sync.
  runner::set_broker_factories({listed("tastytrade", "TASTYTRADE_REFRESH_TOKEN", {"5WX1"})});
  auto state = sync_and_wait();
  EXPECT_EQ(state["status"], "idle");
  EXPECT_EQ(state["warnings"], json::array());
  EXPECT_TRUE(state["last_sync"].is_string());
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "Syncing \u2192 No broker connected, nothing to sync",
                             "Syncing \u2192 Complete"}));
  // The same state must also be on disk, since that file is what a restart loads.
  auto file = json::parse(test::read_file(dir_ / "sync_state.json"));
  EXPECT_EQ(file["status"], "idle");
  auto log = get("/api/sync/log").json();
  EXPECT_EQ(log["running"], false);
  EXPECT_TRUE(log["last_completed"].is_string());
}

TEST_F(SyncRoutes, FailedAuthenticationIsAWarningAndTheNextBrokerSyncs) {
  credentials(R"({"TASTYTRADE_REFRESH_TOKEN": "rt", "ALPACA_API_KEY_ID": "pk"})");
  runner::set_broker_factories({failing("tastytrade", "TASTYTRADE_REFRESH_TOKEN"),
                                listed("alpaca", "ALPACA_API_KEY_ID", {"PA1", "PA2"})});
  // PA1 is recorded before it throws, so finding both accounts in synced_ shows that one account's
  // exception does not stop the next.
  runner::set_account_sync([this](broker_client::BrokerClient&, const std::string& account) {
    synced_.push_back(account);
    runner::AccountSyncResult r;
    if (account == "PA2") r.warnings.push_back("Positions sync failed: 500");
    if (account == "PA1") throw std::runtime_error("disk full");
    return r;
  });
  auto state = sync_and_wait();
  EXPECT_EQ(state["status"], "idle");
  EXPECT_EQ(synced_, (std::vector<std::string>{"PA1", "PA2"}));
  // Authentication warnings carry the broker alone, account warnings the broker and account. None
  // of them turns the status into an error.
  EXPECT_EQ(state["warnings"], json({"[tastytrade] Authentication failed: token refused",
                                     "[alpaca/PA1] Sync failed: disk full",
                                     "[alpaca/PA2] Positions sync failed: 500"}));
  // PA1 threw and gets no Done line; PA2 only returned a warning and does.
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "Syncing [tastytrade] \u2192 Authenticating",
                             "WARNING: [tastytrade] Authentication failed: token refused",
                             "Syncing [alpaca] \u2192 Authenticating",
                             "Syncing [alpaca] \u2192 Discovering accounts",
                             "Syncing [alpaca] \u2192 2 account(s) to sync",
                             "Syncing [alpaca/PA1] \u2192 Starting",
                             "WARNING: [alpaca/PA1] Sync failed: disk full",
                             "Syncing [alpaca/PA2] \u2192 Starting",
                             "WARNING: [alpaca/PA2] Positions sync failed: 500",
                             "Syncing [alpaca/PA2] \u2192 Done",
                             "Syncing \u2192 Complete"}));
}

TEST_F(SyncRoutes, OneTrackedAlpacaAccountSyncsOnlyAlpacaWithoutDiscovery) {
  credentials(R"({"TASTYTRADE_REFRESH_TOKEN": "rt", "ALPACA_API_KEY_ID": "pk"})");
  auto conn = open_desk();
  conn.exec_script(
      "INSERT INTO accounts (account_number, label, broker) VALUES ('PA1', 'p', 'alpaca'),"
      "('PA2', 'q', 'alpaca'), ('TT1', 't', 'tastytrade')");
  conn.commit();
  // Both brokers have credentials, and alpaca would also list PA2. Only the tracked row for PA1
  // narrows the run to one broker and one account.
  runner::set_broker_factories({listed("tastytrade", "TASTYTRADE_REFRESH_TOKEN", {"TT1"}),
                                listed("alpaca", "ALPACA_API_KEY_ID", {"PA1", "PA2"})});
  runner::set_account_sync([this](broker_client::BrokerClient&, const std::string& account) {
    synced_.push_back(account);
    return runner::AccountSyncResult{};
  });
  sync_and_wait({{"account_number", "PA1"}});
  EXPECT_EQ(synced_, (std::vector<std::string>{"PA1"}));
  auto lines = log_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Syncing [alpaca] \u2192 Discovering accounts"),
            0);
  EXPECT_EQ(lines.front(), "Syncing [alpaca] \u2192 Authenticating");
}

TEST_F(SyncRoutes, UnknownAccountWithoutConnectedBroker) {
  // ZZZ9 is in no accounts row and no credentials are stored, so no broker can be chosen for it.
  runner::set_broker_factories({listed("tastytrade", "TASTYTRADE_REFRESH_TOKEN", {"T"})});
  sync_and_wait({{"account_number", "ZZZ9"}});
  EXPECT_EQ(log_lines().front(), "Syncing \u2192 No connected broker for account ZZZ9");
}

TEST_F(SyncRoutes, SecondStartWhileSyncingChangesNothing) {
  // Claiming the sync by hand keeps it busy for as long as the test needs, with no timing
  // involved.
  ASSERT_TRUE(api::sync_state::try_begin(std::string("X1")));
  EXPECT_EQ(post("/api/sync", json::object()).body, R"({"status":"already_syncing"})");
  auto state = get("/api/sync/status").json();
  EXPECT_EQ(state["status"], "syncing");
  EXPECT_EQ(state["account_number"], "X1");
  // Without this the process would stay syncing and later posts would be turned away.
  api::sync_state::finish_ok({});
}

TEST_F(SyncRoutes, BodyMustBeAnObject) {
  EXPECT_EQ(call("POST", "/api/sync", "[1,2]").status, 422);
  EXPECT_EQ(call("POST", "/api/sync", R"({"account_number": 5})").status, 422);
}

TEST_F(SyncRoutes, StateFileAtStartUp) {
  // A sync cut off by the end of the process comes back idle; unknown keys are kept.
  std::ofstream(dir_ / "sync_state.json")
      << R"({"status": "syncing", "account_number": "5WX1", "last_sync": "2025-01-02T03:04:05Z",
             "extra": {"kept": 1}})";
  api::sync_state::load(dir_.path());
  auto state = get("/api/sync/status").json();
  EXPECT_EQ(state["status"], "idle");
  // The account belonged to the interrupted run and is dropped, while last_sync is kept.
  EXPECT_TRUE(state["account_number"].is_null());
  EXPECT_EQ(state["last_sync"], "2025-01-02T03:04:05Z");
  EXPECT_EQ(state["extra"], json({{"kept", 1}}));
  // The file has no warnings key; it is answered as an empty list.
  EXPECT_EQ(state["warnings"], json::array());
}

// An error text with a cut multi-byte character still reaches the file and survives a restart.
TEST_F(SyncRoutes, StateFileKeepsAnErrorWithBrokenText) {
  ASSERT_TRUE(api::sync_state::try_begin(std::string("5WX1")));
  // 0xC3 opens a two-byte UTF-8 character whose second byte is missing. It comes back as U+FFFD,
  // the bytes EF BF BD.
  api::sync_state::finish_error("HTTP 502: caf\xC3");
  api::sync_state::load(dir_.path());
  auto state = get("/api/sync/status").json();
  EXPECT_EQ(state["status"], "error");
  EXPECT_EQ(state["error"], "HTTP 502: caf\xEF\xBF\xBD");
}

TEST_F(SyncRoutes, NeverSyncedDeskShowsNoLastSync) {
  // An unreadable file counts as no saved state, so last_sync then depends on what the desk holds.
  std::ofstream(dir_ / "sync_state.json") << "not json";
  api::sync_state::load(dir_.path());
  EXPECT_TRUE(get("/api/sync/status").json()["last_sync"].is_null())
      << "seeded config rows and watch lists are not synced data";
  auto conn = open_desk();
  conn.execute("INSERT INTO accounts (account_number, label) VALUES ('5WX1', 'x')");
  conn.commit();
  // A single account row is enough for the next load to report a last_sync.
  api::sync_state::load(dir_.path());
  EXPECT_TRUE(get("/api/sync/status").json()["last_sync"].is_string());
}

TEST_F(SyncRoutes, LogKeepsTheLast60Of200Lines) {
  api::sync_state::start_log();
  for (int i = 0; i < 250; ++i) api::sync_state::log_line("line " + std::to_string(i));
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 60u);
  EXPECT_EQ(lines.front(), "line 190");
  EXPECT_EQ(lines.back(), "line 249");
}
