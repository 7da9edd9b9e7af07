/*
 * Sends requests to the two import endpoints and compares the status, the answer's text or fields,
 * and the number of trades stored afterwards. A test writes export files under `dir_` or takes a
 * CSV fixture, posts the path together with an account, then counts rows through a connection of
 * its own, so it sees just what the import committed. Steps within a test share one desk: rows
 * stored by an earlier request decide whether a later one reports them as inserted or skipped.
 * Refusals come back as 400, 403 or 422 with the reason in `detail`, or per file in `refused` when
 * a folder is partly good.
 */
#include "tests/fakes/api_fixture.h"
#include "tests/imports/import_fixture.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace tamsel;
using nlohmann::json;

class ImportRoutes : public test::ApiTest {
 protected:
  // Parent folders are made first because an ofstream creates none and would fail without a word.
  // Binary mode keeps line ends as given, and the temporary stream closes at the end of its
  // statement, so the file is complete on disk before a request names it.
  std::filesystem::path write(const std::string& name, const std::string& text) const {
    auto path = dir_ / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  test::ApiAnswer csv(const std::filesystem::path& path, const std::string& account) {
    return post("/api/csv-import", {{"path", path.string()}, {"account_override", account}});
  }
  test::ApiAnswer robinhood(const std::filesystem::path& path, const std::string& account) {
    return post("/api/robinhood-import", {{"path", path.string()}, {"account_override", account}});
  }
  // Counts over all accounts, so a row that landed in the wrong account shows up here too.
  long long trade_count() {
    return open_desk().scalar("SELECT COUNT(*) FROM trades")->as_int();
  }
};

TEST_F(ImportRoutes, CsvImportOfOneFile) {
  auto r = csv(test::csv_fixture("tastytrade_x5WX12345_2025.csv"), "usr-001");
  ASSERT_EQ(r.status, 200) << r.body;
  // Comparing the whole body pins the order of the keys and that one file's answer has no
  // `refused` list, which a folder's answer does have.
  EXPECT_EQ(r.body, R"({"inserted":8,"skipped":0,"ignored":1,"futures_skipped":0,"crypto_skipped":0,"account":"USR-001"})");
  // The 8 rows move from inserted to skipped although the account was written in lower case
  // before: both spellings reach the same account. The ignored row is never stored, so it counts
  // as ignored again.
  EXPECT_EQ(csv(test::csv_fixture("tastytrade_x5WX12345_2025.csv"), "USR-001").body,
            R"({"inserted":0,"skipped":8,"ignored":1,"futures_skipped":0,"crypto_skipped":0,"account":"USR-001"})");
}

TEST_F(ImportRoutes, CsvImportOfAFolderSumsItsFiles) {
  // This row differs from the plain one in a.csv just in its order id, 7 against 1001. Of the two,
  // one is inserted and one skipped; the Money Movement row makes up the ignored 1.
  write("exports/b.csv", test::tasty_file({test::tasty_row({{"Order #", "7"}})}));
  write("exports/a.csv", test::tasty_file({test::tasty_row(), test::tasty_row({{"Type", "Money Movement"}})}));
  // Neither this text nor the one in the subfolder could pass as an export, so reading either
  // would put an entry in `refused`, which is expected to be empty.
  write("exports/notes.txt", "not an export");
  write("exports/sub/c.csv", "ignored: not directly in the folder");
  // The blank before the account is trimmed and the letters are raised: the answer says USR-001.
  auto r = csv(dir_ / "exports", " usr-001");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"inserted":1,"skipped":1,"ignored":1,"futures_skipped":0,"crypto_skipped":0,"account":"USR-001","refused":[]})")
      << "a.csv first: b.csv's row is the same fill under another order id";
}

// Futures rows are counted apart in the answer, for one file and summed over a folder.
TEST_F(ImportRoutes, CsvImportCountsTheFuturesRowsItSkips) {
  std::string future = test::tasty_row({{"Instrument Type", "Future"}, {"Symbol", "/CLJ4"}});
  std::string coin =
      test::tasty_row({{"Instrument Type", "Cryptocurrency"}, {"Symbol", "BTC/USD"}});
  write("fut/a.csv", test::tasty_file({test::tasty_row(), future, future}));
  write("fut/b.csv", test::tasty_file({future, coin}));
  auto one = csv(dir_ / "fut" / "a.csv", "USR-001");
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(one.json()["futures_skipped"], 2);
  EXPECT_EQ(one.json()["crypto_skipped"], 0);
  // A second account is used because a.csv's put is already stored in USR-001 and would count as
  // skipped there, not as the 1 inserted expected here.
  auto folder = csv(dir_ / "fut", "USR-002");
  ASSERT_EQ(folder.status, 200) << folder.body;
  EXPECT_EQ(folder.json()["inserted"], 1);
  // Two futures rows from a.csv and one from b.csv; the coin is counted under crypto alone.
  EXPECT_EQ(folder.json()["futures_skipped"], 3);
  EXPECT_EQ(folder.json()["crypto_skipped"], 1);
  EXPECT_EQ(trade_count(), 2) << "one row in each account, no futures";
}

// Each file of a folder is all or nothing: a refused file is named with its reason and the
// good files are imported; a folder whose every file is refused is refused.
TEST_F(ImportRoutes, AFolderImportsItsGoodFilesAndNamesTheRefusedOnes) {
  write("mixed/a.csv", test::tasty_file({test::tasty_row()}));
  // The first row is good and the second is not. Price and value differ from a.csv's row because
  // another order id alone does not make another fill; without them a skipped count could hide
  // what became of this row.
  write("mixed/b.csv", test::tasty_file({test::tasty_row({{"Order #", "2"}, {"Average Price", "1.00"}, {"Value", "1.00"}}),
                                         test::tasty_row({{"Quantity", "SECRET-42"}})}));
  write("mixed/c.csv", test::tasty_file({test::tasty_row({{"Order #", "3"}, {"Average Price", "2.00"}, {"Value", "2.00"}})}));
  auto r = csv(dir_ / "mixed", "USR-001");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body,
            R"({"inserted":2,"skipped":0,"ignored":0,"futures_skipped":0,"crypto_skipped":0,"account":"USR-001","refused":)"
            R"([{"file":"b.csv","reason":"b.csv, line 3: Quantity is not a number"}]})");
  EXPECT_EQ(trade_count(), 2) << "nothing of b.csv, not even its good row";

  write("rh/a.csv", "");
  write("rh/b.csv", "\"Activity Date\",\"Instrument\",\"Description\",\"Trans Code\","
                    "\"Quantity\",\"Price\",\"Amount\"\n\"5/1/2025\",\"F\",\"Ford\",\"Buy\",\"1\","
                    "\"$1\",\"($1.00)\"\n");
  auto rh = robinhood(dir_ / "rh", "USR-002");
  ASSERT_EQ(rh.status, 200) << rh.body;
  EXPECT_EQ(rh.json()["inserted"], 1);
  EXPECT_EQ(rh.json()["refused"], json::parse(R"([{"file":"a.csv","reason":"a.csv: the file is empty"}])"));

  write("bad/a.csv", "");
  write("bad/b.csv", test::tasty_file({test::tasty_row({{"Quantity", "x"}})}));
  // With no good file left the request fails as a whole, and the reasons move from `refused` into
  // `detail`, joined by a semicolon in the order of the file names.
  auto refused = csv(dir_ / "bad", "USR-001");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.json()["detail"],
            "a.csv: the file is empty; b.csv, line 2: Quantity is not a number");
  // Two rows from mixed and one from rh; the bad folder added none.
  EXPECT_EQ(trade_count(), 3);
}

TEST_F(ImportRoutes, ErrorsAndTheirStatuses) {
  std::filesystem::create_directories(dir_ / "nothing");
  write("nothing/readme.txt", "x");
  auto bad = write("bad.csv", test::tasty_file({test::tasty_row({{"Quantity", "SECRET-42"}})}));
  auto conn = open_desk();
  // `is_user_created` is left to the column's default, and the two 403 cases rest on such an
  // account counting as synced. The commit comes before the requests because other connections do
  // not see an open transaction's rows.
  conn.execute("INSERT INTO accounts (account_number, label) VALUES ('5WX12345', 'Tasty')");
  conn.commit();

  struct Case {
    const char* name;
    std::string route;
    json body;
    int status;
    std::string detail;
  };
  // The routes word a missing path differently: the CSV one gives the bare file name, the
  // Robinhood one the full path.
  const Case cases[] = {
      {"folder without CSV files", "/api/csv-import",
       {{"path", (dir_ / "nothing").string()}, {"account_override", "USR-001"}}, 400,
       "No CSV files found in " + (dir_ / "nothing").string()},
      {"robinhood folder without CSV files", "/api/robinhood-import",
       {{"path", (dir_ / "nothing").string()}, {"account_override", "USR-001"}}, 400,
       "No CSV files found in " + (dir_ / "nothing").string()},
      {"malformed file", "/api/csv-import",
       {{"path", bad.string()}, {"account_override", "USR-001"}}, 400,
       "bad.csv, line 2: Quantity is not a number"},
      {"missing file", "/api/csv-import",
       {{"path", (dir_ / "gone.csv").string()}, {"account_override", "USR-001"}}, 400,
       "gone.csv: not a readable file"},
      {"robinhood path missing", "/api/robinhood-import",
       {{"path", (dir_ / "gone").string()}, {"account_override", "USR-001"}}, 400,
       "Not a file or directory: " + (dir_ / "gone").string()},
      {"synced account", "/api/csv-import",
       {{"path", test::csv_fixture("tastytrade_x5WX12345_2025.csv").string()},
        {"account_override", "5WX12345"}},
       403,
       "Account 5WX12345 is API-synced. Create a user portfolio in the Sidebar and import the "
       "CSV there instead."},
      {"robinhood synced account", "/api/robinhood-import",
       {{"path", test::csv_fixture("robinhood").string()}, {"account_override", "5WX12345"}}, 403,
       "Account 5WX12345 is API-synced. Create a user portfolio in the Sidebar and import the "
       "CSV there instead."},
  };
  for (const auto& c : cases) {
    auto r = post(c.route, c.body);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    EXPECT_EQ(r.json()["detail"], c.detail) << c.name;
    EXPECT_EQ(r.body.find("SECRET-42"), std::string::npos) << "no file contents in an answer";
  }
  EXPECT_EQ(trade_count(), 0);
}

TEST_F(ImportRoutes, BodiesAreValidated) {
  const json bodies[] = {
      json::object(),
      {{"path", "/x.csv"}},
      {{"path", "   "}, {"account_override", "USR-001"}},
      {{"path", "/x.csv"}, {"account_override", ""}},
      {{"path", 5}, {"account_override", "USR-001"}},
  };
  // A 422 instead of a 400 shows that the body was turned down before the path was tried. The
  // cases are both fields missing, one missing, a blank path, an empty account and a path that is
  // no string.
  for (const auto& b : bodies) {
    EXPECT_EQ(post("/api/csv-import", b).status, 422) << b.dump();
    EXPECT_EQ(post("/api/robinhood-import", b).status, 422) << b.dump();
  }
  auto blank = post("/api/csv-import", {{"path", " "}, {"account_override", "USR-001"}}).json();
  // Validation errors put a list of objects in `detail`, where the 400 and 403 answers hold a
  // plain string.
  EXPECT_EQ(blank["detail"][0]["msg"], "Value error, path is required");
  // The body is valid, so this 401 cannot come from validation; it hangs on the last argument of
  // `call`, false.
  EXPECT_EQ(call("POST", "/api/csv-import", R"({"path":"/x","account_override":"A"})", false).status,
            401);
}

TEST_F(ImportRoutes, RobinhoodImport) {
  auto r = robinhood(test::csv_fixture("robinhood"), "USR-001");
  ASSERT_EQ(r.status, 200) << r.body;
  // Here the account comes first, and `acat_removed` stands where the CSV answer has its futures
  // and crypto counts.
  EXPECT_EQ(r.body,
            R"({"account":"USR-001","inserted":10,"skipped":2,"ignored":1,"acat_removed":0,)"
            R"("refused":[]})");
  EXPECT_EQ(trade_count(), 10);  // the fractional buy is kept, not truncated to nothing
}
