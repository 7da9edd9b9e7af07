/*
 * Checks how broker accounts are discovered, stored and listed, using a fake broker that hands out
 * a fixed JSON list. Discovery both returns records and writes rows to the accounts table, so the
 * tests compare the two separately, each flattened to one line of text. Listing is tested on rows
 * inserted directly, with chosen dates and brokers. Labels and the primary account number come
 * from environment variables set for a scope, so each test controls them whatever the machine has
 * set.
 */
#include "common/json_instances.h"
#include "sidecar/Team/account_manager.h"

#include "sidecar/Team/broker_client.h"
#include "sidecar/Team/program_env.h"
#include "tests/fakes/desk_fixture.h"
#include "tests/fakes/listed_broker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

using namespace tamsel;
using account_manager::AccountRecord;
using nlohmann::json;
using test::ScopedEnv;

namespace {

using FakeBroker = test::ListedBroker;

// Flattens a record so that a failed comparison prints readable text. The flags come out as 0 or
// 1, as in "5WT1|5WT1|ira=1|lta=0|tracked=1|tastytrade".
std::string describe(const AccountRecord& r) {
  return r.account_number + "|" + r.label + "|ira=" + std::to_string(r.is_ira) +
         "|lta=" + std::to_string(r.is_lta) + "|tracked=" + std::to_string(r.tracked) + "|" +
         r.broker;
}

// Keeps the order of the records, so comparing the result also checks their order.
std::vector<std::string> describe(const std::vector<AccountRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(describe(r));
  return out;
}

class AccountManagerTest : public test::DeskTest {
 protected:
  // The row of `number` as "label|ira|lta|tracked|broker".
  std::string stored(const std::string& number) const {
    // Reads through a connection of its own, so it sees only what the tested code has committed.
    auto conn = open_desk();
    auto row = conn.query_one(
        "SELECT label, is_ira, is_lta, tracked, broker FROM accounts WHERE account_number = ?",
        {number});
    if (!row) return "<none>";
    return (*row)["label"].as_text() + "|" + (*row)["is_ira"].as_text() + "|" +
           (*row)["is_lta"].as_text() + "|" + (*row)["tracked"].as_text() + "|" +
           (*row)["broker"].as_text();
  }

  void insert(const std::string& number, const std::string& label, int tracked,
              const std::string& broker, const std::string& added_at) const {
    // The IRA and LTA flags are left to the table's defaults. The date is a parameter because
    // listing sorts by it.
    auto conn = open_desk();
    conn.execute(
        "INSERT INTO accounts (account_number, label, tracked, broker, added_at) "
        "VALUES (?, ?, ?, ?, ?)",
        {number, label, tracked, broker, added_at});
    // Without the commit the row would be rolled back when the connection closes, and the tested
    // code would find no account.
    conn.commit();
  }

  // Keeps a primary account set on the developer's machine from adding a fallback account. A test
  // that wants one declares its own ScopedEnv on top, which ends before this one.
  ScopedEnv no_primary_{"TASTYTRADE_ACCOUNT_NUMBER", nullptr};
};

}  // namespace

TEST_F(AccountManagerTest, DiscoverRecordsNewAccounts) {
  ScopedEnv label("ACCOUNT_LABEL_5WT5", "Roth IRA 2");
  // An empty label variable counts as none, so 5WT2 is labelled with its own number.
  ScopedEnv empty_label("ACCOUNT_LABEL_5WT2", "");
  // The number may sit in a nested account object, beside it, or under the camel-case key. 5WT4
  // shows that the IRA type is matched whatever its case and wins over trading authority, which
  // marks only 5WT3 as LTA. 5WT5 is an IRA through its label alone. The last two entries have no
  // usable number and are skipped without stopping the rest.
  json accounts = json::parse(R"([
    {"account": {"account-number": "5WT1", "account-type-name": "Roth IRA"},
     "authority-level": "owner"},
    {"account-number": "5WT2"},
    {"accountNumber": "5WT3", "authority-level": "trading-authority"},
    {"account": {"account-number": "5WT4", "account-type-name": "Traditional ira"},
     "authority-level": "trading-authority"},
    {"account": {"account-number": "5WT5", "account-type-name": "Individual"}},
    {"account": {"account-type-name": "Individual"}, "account-number": "5WT6"},
    {"account": {"nickname": "no number"}},
    "not an object"
  ])");
  FakeBroker client("tastytrade", accounts);
  auto found = account_manager::discover_accounts(client);
  EXPECT_EQ(describe(found), (std::vector<std::string>{
                                 "5WT1|5WT1|ira=1|lta=0|tracked=1|tastytrade",
                                 "5WT2|5WT2|ira=0|lta=0|tracked=1|tastytrade",
                                 "5WT3|5WT3|ira=0|lta=1|tracked=1|tastytrade",
                                 "5WT4|5WT4|ira=1|lta=0|tracked=1|tastytrade",
                                 "5WT5|Roth IRA 2|ira=1|lta=0|tracked=1|tastytrade",
                                 "5WT6|5WT6|ira=0|lta=0|tracked=1|tastytrade",
                             }));
  EXPECT_EQ(stored("5WT3"), "5WT3|0|1|1|tastytrade");
  EXPECT_EQ(stored("5WT5"), "Roth IRA 2|1|0|1|tastytrade");
  auto conn = open_desk();
  // Eight entries went in and six had a number, so nothing was stored for the other two.
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM accounts")->as_int(), 6);
}

TEST_F(AccountManagerTest, RediscoveryRetracksAndKeepsBrokerAndLabel) {
  // PA1 starts untracked and has no label variable, while PA2 is tracked and has one. Together
  // they show which columns a second discovery may change.
  insert("PA1", "My Paper", 0, "alpaca", "2024-01-01 00:00:00");
  insert("PA2", "Old name", 1, "alpaca", "2024-01-01 00:00:00");
  ScopedEnv label("ACCOUNT_LABEL_PA2", "Joint");

  // The same numbers seen by a different client: the stored broker stays.
  FakeBroker client("tastytrade", json::parse(R"([{"account-number": "PA1"},
                                                  {"account-number": "PA2"}])"));
  auto found = account_manager::discover_accounts(client);
  // The returned records name the broker of the client that was asked, while the stored rows
  // checked below keep alpaca. Code that needs the stored broker cannot take it from this result.
  EXPECT_EQ(describe(found), (std::vector<std::string>{
                                 "PA1|My Paper|ira=0|lta=0|tracked=1|tastytrade",
                                 "PA2|Joint|ira=0|lta=0|tracked=1|tastytrade",
                             }));
  EXPECT_EQ(stored("PA1"), "My Paper|0|0|1|alpaca");  // untracked by the user: tracked again
  EXPECT_EQ(stored("PA2"), "Joint|0|0|1|alpaca");     // the environment label replaces

  // A label marking an IRA turns an existing account into one.
  ScopedEnv ira("ACCOUNT_LABEL_PA1", "Kid IRA");
  // The same client is asked again, and only the new label differs: it replaces "My Paper" and
  // turns the stored IRA flag from 0 to 1.
  account_manager::discover_accounts(client);
  EXPECT_EQ(stored("PA1"), "Kid IRA|1|0|1|alpaca");
}

// A label kept in the program folder's .env counts as one from the environment; the
// environment wins over the file.
TEST_F(AccountManagerTest, LabelsFromTheProgramEnvFile) {
  const auto file = program_env::env_file();
  ASSERT_TRUE(file);
  // This has to come before the guard below exists, because the guard deletes the file when the
  // test ends, whoever wrote it.
  ASSERT_FALSE(std::filesystem::exists(*file)) << "a .env of the developer's own is in the way";
  // A destructor does the removal so that the file also goes when a later check leaves the test
  // early. A leftover file would make the next run stop at the check above.
  struct RemoveAtEnd {
    std::filesystem::path path;
    ~RemoveAtEnd() { std::filesystem::remove(path); }
  } remove_at_end{*file};
  // Numbers no other test uses: the file is shared by every program of this folder.
  std::ofstream(*file) << "ACCOUNT_LABEL_ENVF1= Roth IRA file \nACCOUNT_LABEL_ENVF2=From file\n";
  // ENVF2 has a label in both places and must take this one. ENVF1 has only the one in the file,
  // whose surrounding spaces are trimmed before it is used.
  ScopedEnv env_label("ACCOUNT_LABEL_ENVF2", "From env");
  FakeBroker client("alpaca", json::parse(R"([{"account-number": "ENVF1"},
                                              {"account-number": "ENVF2"}])"));
  EXPECT_EQ(describe(account_manager::discover_accounts(client)),
            (std::vector<std::string>{"ENVF1|Roth IRA file|ira=1|lta=0|tracked=1|alpaca",
                                      "ENVF2|From env|ira=0|lta=0|tracked=1|alpaca"}));
}

TEST_F(AccountManagerTest, BrokerFailureAndThePrimaryAccountFallback) {
  // One broker answer with one primary account setting, and the records that discovery should
  // return.
  struct Case {
    const char* name;
    const char* broker;
    bool fails;
    const char* primary;  // TASTYTRADE_ACCOUNT_NUMBER
    std::vector<std::string> expected;
  };
  // The primary account stands in when the broker gives no accounts, whether it failed or returned
  // an empty list as in the third case. It does so only for tastytrade, and an empty broker name
  // counts as that.
  const Case cases[] = {
      {"failure counts as none", "tastytrade", true, nullptr, {}},
      {"tastytrade falls back", "tastytrade", true, "5WT9",
       {"5WT9|5WT9|ira=0|lta=0|tracked=1|tastytrade"}},
      {"an empty name is tastytrade", "", false, "5WT9",
       {"5WT9|5WT9|ira=0|lta=0|tracked=1|tastytrade"}},
      {"empty primary is unset", "tastytrade", false, "", {}},
      {"other brokers do not", "alpaca", true, "5WT9", {}},
  };
  // All cases share one database, so the 5WT9 row from the second case is still there for the
  // later ones. The last two expect nothing all the same, because discovery returns what this call
  // found, not what is stored.
  for (const auto& c : cases) {
    ScopedEnv primary("TASTYTRADE_ACCOUNT_NUMBER", c.primary);
    FakeBroker client(c.broker, json::array(), c.fails);
    EXPECT_EQ(describe(account_manager::discover_accounts(client)), c.expected) << c.name;
  }
  EXPECT_EQ(stored("5WT9"), "5WT9|0|0|1|tastytrade");
}

TEST_F(AccountManagerTest, TrackedAccountsInOrderAndByBroker) {
  // The rows go in out of date order, so A before B in the results proves the sorting by added_at.
  // A has no broker and is listed as tastytrade. D has the oldest date and would come first if
  // untracked rows were not left out.
  insert("B", "Second", 1, "tastytrade", "2024-02-01 00:00:00");
  insert("A", "First", 1, "", "2024-01-01 00:00:00");
  insert("C", "Paper", 1, "alpaca", "2024-03-01 00:00:00");
  insert("D", "Hidden", 0, "tastytrade", "2023-01-01 00:00:00");
  ScopedEnv primary("TASTYTRADE_ACCOUNT_NUMBER", "5WT9");  // rows exist: it never stands in

  // A missing broker and an empty one both mean no filter.
  struct Case {
    std::optional<std::string> broker;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {std::nullopt,
       {"A|First|ira=0|lta=0|tracked=1|tastytrade", "B|Second|ira=0|lta=0|tracked=1|tastytrade",
        "C|Paper|ira=0|lta=0|tracked=1|alpaca"}},
      {std::string(),
       {"A|First|ira=0|lta=0|tracked=1|tastytrade", "B|Second|ira=0|lta=0|tracked=1|tastytrade",
        "C|Paper|ira=0|lta=0|tracked=1|alpaca"}},
      {"tastytrade",
       {"A|First|ira=0|lta=0|tracked=1|tastytrade", "B|Second|ira=0|lta=0|tracked=1|tastytrade"}},
      {"alpaca", {"C|Paper|ira=0|lta=0|tracked=1|alpaca"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(account_manager::get_tracked_accounts(c.broker)), c.expected)
        << c.broker.value_or("<none>");
  }
}

TEST_F(AccountManagerTest, NoTrackedAccounts) {
  insert("D", "Hidden", 0, "tastytrade", "2023-01-01 00:00:00");
  // The one row is untracked, and with no primary account set the list stays empty.
  EXPECT_TRUE(account_manager::get_tracked_accounts().empty());

  ScopedEnv primary("TASTYTRADE_ACCOUNT_NUMBER", "5WT9");
  const std::string fallback = "5WT9|5WT9|ira=0|lta=0|tracked=1|tastytrade";
  // What counts is that no row is tracked, not that the table is empty: D is still stored here.
  // The primary account then stands in when no broker or tastytrade is asked for, but not for
  // alpaca.
  EXPECT_EQ(describe(account_manager::get_tracked_accounts()), std::vector{fallback});
  EXPECT_EQ(describe(account_manager::get_tracked_accounts("tastytrade")), std::vector{fallback});
  EXPECT_TRUE(account_manager::get_tracked_accounts("alpaca").empty());
}

// Does without the fixture, so it has to set up its own folder and clear the primary account
// itself.
TEST(AccountManagerOldDatabase, WithoutBrokerColumnEveryAccountIsTastytrade) {
  test::TempDir dir;
  test::point_desk_at(dir.path());
  ScopedEnv no_primary("TASTYTRADE_ACCOUNT_NUMBER", nullptr);
  {
    // The inner scope closes this connection before the tested code opens the same file.
    auto conn = sql::Db::open((dir / "desk.db").string());
    // OLD2 is inserted first but dated a month after OLD1, so the expected order again comes from
    // the dates. OLD3 is untracked and must not show up.
    conn.exec_script(
        "CREATE TABLE accounts (account_number TEXT PRIMARY KEY, label TEXT NOT NULL, "
        "owner TEXT, is_ira INTEGER NOT NULL DEFAULT 0, is_lta INTEGER NOT NULL DEFAULT 0, "
        "tracked INTEGER NOT NULL DEFAULT 1, added_at TEXT NOT NULL DEFAULT (datetime('now')));"
        "INSERT INTO accounts (account_number, label, is_ira, added_at) "
        "VALUES ('OLD2', 'Roth', 1, '2022-02-01');"
        "INSERT INTO accounts (account_number, label, added_at) VALUES ('OLD1', 'Main', "
        "'2022-01-01');"
        "INSERT INTO accounts (account_number, label, tracked) VALUES ('OLD3', 'Gone', 0);");
    conn.commit();
  }
  // With no broker column to read, the same two accounts answer both an unfiltered request and one
  // for tastytrade, and a request for alpaca finds none.
  const std::vector<std::string> both = {"OLD1|Main|ira=0|lta=0|tracked=1|tastytrade",
                                         "OLD2|Roth|ira=1|lta=0|tracked=1|tastytrade"};
  EXPECT_EQ(describe(account_manager::get_tracked_accounts()), both);
  EXPECT_EQ(describe(account_manager::get_tracked_accounts("tastytrade")), both);
  EXPECT_TRUE(account_manager::get_tracked_accounts("alpaca").empty());
}
