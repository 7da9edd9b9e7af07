/*
 * Runs the multi-account migration against an SQLite desk in a temporary folder and checks the
 * exit status, the printed text and the rows left behind. A test first builds a desk, in the old
 * or the current layout, then calls the fixture's run(), which hands in a lister in place of the
 * broker and captures both output streams. The database is then opened afresh to see what was
 * committed. The primary account number and the labels come from environment variables that the
 * fixture sets before the test body starts.
 */
#include "sidecar/Team/migrate_multi_account.h"

#include "common/memory_secret_store.h"
#include "common/sqlite.h"
#include "sidecar/Team/keychain.h"
#include "tests/fakes/desk_fixture.h"
#include "tests/fakes/fake_tastytrade.h"
#include "tests/fakes/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

using namespace tamsel;
using nlohmann::json;
using ::testing::HasSubstr;

namespace {

constexpr const char* kPrimary = "5WX01";

// The desk of the single-account days: no account columns, no accounts table.
void create_single_account_desk(const std::filesystem::path& folder) {
  // run() passes no database path to the migration, so the desk has to be pointed at this folder
  // before it is called.
  test::point_desk_at(folder);
  auto conn = sql::Db::open((folder / "desk.db").string());
  // Two cycles but one snapshot, so the "2 row(s)" and "1 row(s)" in the expected output cannot be
  // swapped unnoticed.
  conn.exec_script(R"sql(
    CREATE TABLE wheel_cycles (id INTEGER PRIMARY KEY AUTOINCREMENT,
      underlying_symbol TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'active');
    CREATE TABLE portfolio_greeks_history (id INTEGER PRIMARY KEY AUTOINCREMENT,
      snapshot_at TEXT NOT NULL DEFAULT (datetime('now')), total_delta REAL);
    CREATE TABLE agent_log (id INTEGER PRIMARY KEY AUTOINCREMENT,
      logged_at TEXT NOT NULL DEFAULT (datetime('now')), agent TEXT NOT NULL,
      event_type TEXT NOT NULL, summary TEXT NOT NULL, detail TEXT);
    INSERT INTO wheel_cycles (underlying_symbol) VALUES ('AAPL'), ('MSFT');
    INSERT INTO portfolio_greeks_history (total_delta) VALUES (12.5);
    INSERT INTO agent_log (agent, event_type, summary) VALUES ('sync', 'done', 'ok');
  )sql");
  // The migration opens its own connection and would not see uncommitted rows.
  conn.commit();
}

class MigrateAccounts : public ::testing::Test {
 protected:
  // Names a path without creating the file. Tests that need entries write them, and a .env
  // elsewhere on the machine is not the one handed to the migration.
  void SetUp() override { env_file_ = dir_ / "program.env"; }

  struct Result {
    int status;
    std::string out;
    std::string err;
  };

  // A null lister leaves the migration to ask the broker itself with the stored credentials.
  // Relabel runs also pass null, as they need no account list.
  Result run(migrate_multi_account::AccountLister lister, bool relabel = false) {
    migrate_multi_account::Options options;
    options.relabel = relabel;
    options.env_file = env_file_;
    options.list_accounts = std::move(lister);
    std::ostringstream out;
    std::ostringstream err;
    const int status = migrate_multi_account::run(options, out, err);
    return {status, out.str(), err.str()};
  }

  // Each call opens a new connection, so checks read what reached the file and not the state of an
  // earlier connection.
  sql::Db desk() const { return sql::Db::open((dir_ / "desk.db").string()); }

  // account_number, label, is_ira, is_lta of every account, in number order.
  std::vector<std::string> accounts() const {
    // A row becomes one string, such as "5WX02|Roth IRA 2|1|0". The sort by number keeps the
    // comparison independent of insertion order.
    std::vector<std::string> out;
    auto conn = desk();
    for (const auto& r : conn.query(
             "SELECT account_number, label, is_ira, is_lta FROM accounts ORDER BY 1")) {
      out.push_back(r[0].as_text() + "|" + r[1].as_text() + "|" + r[2].as_text() + "|" +
                    r[3].as_text());
    }
    return out;
  }

  test::TempDir dir_;
  std::filesystem::path env_file_;
  // These last as long as the fixture. A test can override one with a local ScopedEnv, as the
  // missing-primary test does.
  test::ScopedEnv primary_{"TASTYTRADE_ACCOUNT_NUMBER", kPrimary};
  // The broker data calls 5WX02 "Individual", so an is_ira of 1 can come only from this label.
  test::ScopedEnv label_{"ACCOUNT_LABEL_5WX02", "Roth IRA 2"};
  // Unset, so that a label from the developer's own environment cannot replace the fallback, which
  // is the account number.
  test::ScopedEnv no_label_{"ACCOUNT_LABEL_5WX01", nullptr};
};

// The fourth entry has no account object and must be skipped: four entries go in and three
// accounts are seeded. 5WX03 has trading authority and no IRA in its type or label, so it ends
// with is_lta 1.
json three_accounts() {
  return json::parse(R"([
    {"account": {"account-number": "5WX01", "account-type-name": "Individual"},
     "authority-level": "owner"},
    {"account": {"account-number": "5WX02", "account-type-name": "Individual"},
     "authority-level": "trading-authority"},
    {"account": {"account-number": "5WX03", "account-type-name": "Joint"},
     "authority-level": "trading-authority"},
    {"authority-level": "owner"}
  ])");
}

}  // namespace

TEST_F(MigrateAccounts, BringsASingleAccountDeskToTheMultiAccountLayout) {
  create_single_account_desk(dir_.path());
  const auto result = run([] { return three_accounts(); });
  ASSERT_EQ(result.status, 0) << result.err;
  // The whole text is compared, which fixes the order of the steps as well as the wording. The
  // agent_log line has no row count because old log rows are not assigned to an account.
  EXPECT_EQ(result.out,
            "=== Orvell Multi-Account Migration ===\n"
            "\xE2\x9C\x93 wheel_cycles.account_number added; 2 row(s) set to 5WX01\n"
            "\xE2\x9C\x93 portfolio_greeks_history.account_number added; 1 row(s) set to 5WX01\n"
            "\xE2\x9C\x93 agent_log.account_number added\n"
            "\xE2\x9C\x93 idx_wheel_cycles_account created\n"
            "\xE2\x9C\x93 idx_portfolio_greeks_account created\n"
            "\xE2\x9C\x93 accounts table created\n"
            "Fetching accounts from TastyTrade...\n"
            "  5WX01  \xE2\x86\x92  5WX01 \xE2\x86\x90 primary\n"
            "  5WX02  \xE2\x86\x92  Roth IRA 2\n"
            "  5WX03  \xE2\x86\x92  5WX03\n"
            "3 account(s) seeded into accounts table.\n"
            "\xE2\x9C\x93 Migration complete.\n"
            "Next: add ACCOUNT_LABEL_<account number>=<label> entries to .env for friendly "
            "names, then run again with --relabel.\n");

  auto conn = desk();
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM wheel_cycles WHERE account_number = ?", {kPrimary})
                ->as_int(),
            2);
  EXPECT_EQ(conn.scalar("SELECT account_number FROM portfolio_greeks_history")->as_text(),
            kPrimary);
  // Old log entries stay null, unlike cycles and snapshots, which are stamped with the primary
  // number.
  EXPECT_TRUE(conn.scalar("SELECT account_number FROM agent_log")->is_null());
  EXPECT_TRUE(conn.index_exists("idx_wheel_cycles_account"));
  EXPECT_TRUE(conn.index_exists("idx_portfolio_greeks_account"));
  // The IRA label makes 5WX02 a retirement account, so its trading authority does not count.
  EXPECT_EQ(accounts(), (std::vector<std::string>{"5WX01|5WX01|0|0", "5WX02|Roth IRA 2|1|0",
                                                  "5WX03|5WX03|0|1"}));
}

// An existing row wins over both the environment and the broker. 5WX02 keeps "My label" and its
// zero flags, although ACCOUNT_LABEL_5WX02 is set and the broker reports trading authority, so a
// second run does not undo a user's edits.
TEST_F(MigrateAccounts, OnACurrentDeskOnlyMissingAccountsAreAdded) {
  test::create_schema(dir_.path());
  {
    auto conn = desk();
    conn.execute("INSERT INTO accounts (account_number, label, broker) VALUES (?, ?, ?)",
                 {"5WX02", "My label", "tastytrade"});
    conn.commit();
  }
  const auto result = run([] { return three_accounts(); });
  ASSERT_EQ(result.status, 0) << result.err;
  // One substring spanning six lines also proves that the skip messages follow each other without
  // a gap.
  EXPECT_THAT(result.out,
              HasSubstr("wheel_cycles.account_number already exists \xE2\x80\x94 skipped\n"
                        "portfolio_greeks_history.account_number already exists \xE2\x80\x94 "
                        "skipped\n"
                        "agent_log.account_number already exists \xE2\x80\x94 skipped\n"
                        "idx_wheel_cycles_account already exists \xE2\x80\x94 skipped\n"
                        "idx_portfolio_greeks_account already exists \xE2\x80\x94 skipped\n"
                        "accounts table already exists \xE2\x80\x94 skipped\n"));
  EXPECT_EQ(accounts(), (std::vector<std::string>{"5WX01|5WX01|0|0", "5WX02|My label|0|0",
                                                  "5WX03|5WX03|0|1"}));
}

// Failing to get a list is not an error for the migration. It reports the reason, seeds the
// primary account from the environment and still returns 0.
TEST_F(MigrateAccounts, WithoutBrokerAccessThePrimaryAccountIsSeededAlone) {
  struct Case {
    const char* name;
    migrate_multi_account::AccountLister lister;
    const char* line;
  };
  const Case cases[] = {
      {"the broker fails", [] () -> json { throw std::runtime_error("connection refused"); },
       "  \xE2\x9C\x97 Could not connect to API: connection refused\n"},
      {"the broker lists none", [] { return json::array(); },
       "  No accounts returned by the API\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs an unmigrated desk, since a second run on the same one would find the
    // account already there.
    test::TempDir dir;
    create_single_account_desk(dir.path());
    const auto result = run(c.lister);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr(std::string(c.line) +
                                      "  \xE2\x86\x92 Seeding primary account from env only\n"
                                      "  5WX01  \xE2\x86\x92  5WX01 \xE2\x86\x90 primary\n"
                                      "1 account(s) seeded into accounts table.\n"));
    // desk() opens the fixture's folder, but this case lives in its own, so the file is opened
    // directly.
    auto conn = sql::Db::open((dir / "desk.db").string());
    EXPECT_EQ(conn.scalar("SELECT label FROM accounts WHERE account_number = ?", {kPrimary})
                  ->as_text(),
              kPrimary);
  }
}

TEST_F(MigrateAccounts, AsksTastyTradeThroughTheStoredCredentials) {
  // The store is shared by the whole process and must be in place before the credentials are
  // saved.
  keychain::use_secret_store(std::make_unique<MemorySecretStore>());
  test::FakeTastyTrade tasty;
  tasty.store_credentials();
  tasty.add_account("5WX01");
  // No label is set for this number, so is_ira has to come from the account type and the label
  // falls back to the number.
  tasty.add_account("5WX09", "Traditional IRA");
  create_single_account_desk(dir_.path());
  const auto result = run(nullptr);
  // Taken out before the first ASSERT, which would leave the test on failure and keep the store
  // installed for later tests.
  keychain::use_secret_store(nullptr);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(accounts(), (std::vector<std::string>{"5WX01|5WX01|0|0", "5WX09|5WX09|1|0"}));
}

TEST_F(MigrateAccounts, RefusesToStartWithoutThePrimaryAccount) {
  create_single_account_desk(dir_.path());
  test::ScopedEnv unset("TASTYTRADE_ACCOUNT_NUMBER", nullptr);
  // Stays false if the check for the primary account comes before the broker is asked.
  bool asked = false;
  const auto result = run([&] {
    asked = true;
    return json::array();
  });
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "TASTYTRADE_ACCOUNT_NUMBER env var is required\n");
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(asked);
  // The refusal must come before any schema change, or the desk would be left half migrated.
  EXPECT_FALSE(desk().column_exists("wheel_cycles", "account_number"));
  EXPECT_EQ(run(nullptr, true).status, 1);

  // The program folder's .env may name it instead.
  std::ofstream(env_file_) << "TASTYTRADE_ACCOUNT_NUMBER=" << kPrimary << "\n";
  // The stream above closes at the end of its statement, so the entry is on disk by now. The
  // variable is still unset, so success means that the number was read from the file.
  EXPECT_EQ(run([] { return json::array(); }).status, 0);
}

// Opening a missing SQLite file creates it by default, so the migration has to check for the desk
// first or it would leave an empty one behind.
TEST_F(MigrateAccounts, AMissingDeskIsNotCreated) {
  test::point_desk_at(dir_.path());
  const auto result = run([] { return json::array(); });
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, HasSubstr("desk.db not found at"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "desk.db"));
}

TEST_F(MigrateAccounts, RelabelChangesOnlyAccountsWithALabelEntry) {
  test::create_schema(dir_.path());
  {
    auto conn = desk();
    for (const char* n : {"5WX01", "5WX02", "5WX03"}) {
      conn.execute("INSERT INTO accounts (account_number, label) VALUES (?, ?)",
                   {n, std::string("old ") + n});
    }
    conn.commit();
  }
  // The blanks test trimming: the entry must be found under its bare name and the label stored as
  // "Joint".
  std::ofstream(env_file_) << "  ACCOUNT_LABEL_5WX03= Joint \n";
  const auto result = run(nullptr, true);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "Labels updated from .env\n");
  // 5WX01 has no entry and keeps its label, 5WX02 takes its label from the environment and 5WX03
  // from the file. The flags stay as they were, even though the new label of 5WX02 mentions an
  // IRA.
  EXPECT_EQ(accounts(), (std::vector<std::string>{"5WX01|old 5WX01|0|0", "5WX02|Roth IRA 2|0|0",
                                                  "5WX03|Joint|0|0"}));
}
