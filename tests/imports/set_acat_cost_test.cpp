/*
 * Runs the set_acat_cost command in-process on seeded trades and checks its exit status, its
 * printed text, the prices it changes and the events it logs. Each test starts from the rows that
 * SetUp commits, all with a fill price of 0. The run() helper captures both output streams, and
 * the count and events helpers then show what reached the database.
 */
#include "sidecar/Team/set_acat_cost.h"

#include "tests/imports/import_fixture.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace tamsel;

class SetAcatCost : public test::ImportTest {
 protected:
  void SetUp() override {
    ImportTest::SetUp();
    auto conn = open_desk();
    // The first two rows are equal and must both change. Each other row differs from them in one
    // column, the action, the account or the symbol, so an update that dropped one of these
    // conditions would change more than 2 rows. All five share the underlying symbol, so matching
    // on that column would be caught too.
    const char* rows[][3] = {{"USR-001", "RKLB  250417C00009000", "ACAT"},
                             {"USR-001", "RKLB  250417C00009000", "ACAT"},
                             {"USR-001", "RKLB  250417C00009000", "STO"},
                             {"USR-002", "RKLB  250417C00009000", "ACAT"},
                             {"USR-001", "AAPL", "ACAT"}};
    for (const auto& r : rows) {
      conn.execute(
          "INSERT INTO trades (account_number, symbol, underlying_symbol, instrument_type, "
          "action, quantity, fill_price, total_value, executed_at) "
          "VALUES (?, ?, 'RKLB', 'Equity Option', ?, 1, 0, 0, '2025-05-01T00:00:00Z')",
          {r[0], r[1], r[2]});
    }
    // conn is local to SetUp, so the rows have to be committed before it goes.
    conn.commit();
  }

  struct Run {
    int status;
    std::string out;
    std::string err;
  };
  Run run(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    int status = set_acat_cost::run(args, out, err);
    return {status, out.str(), err.str()};
  }
};

TEST_F(SetAcatCost, SetsTheFillPriceOfTheAccountsAcatRowsOfOneSymbol) {
  auto r = run({"USR-001", "RKLB  250417C00009000", "1.25"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Updated 2 rows: RKLB  250417C00009000 \u2192 fill_price=1.25\n");
  EXPECT_EQ(count("SELECT COUNT(*) FROM trades WHERE fill_price = 1.25"), 2)
      << "not the STO row, not the other account, not the other symbol";
  auto log = events("set_acat_cost");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["summary"].as_text(), "Set ACAT fill_price=1.25 for RKLB  250417C00009000 (2 rows)");
  EXPECT_EQ(log[0]["detail"].as_text(), "account=USR-001");
  EXPECT_EQ(log[0]["event_type"].as_text(), "cost_basis_update");

  // A whole price is printed with a decimal, 172 as 172.0, and a single match gives "row" instead
  // of "rows".
  r = run({"USR-001", "AAPL", "172"});
  EXPECT_EQ(r.out, "Updated 1 row: AAPL \u2192 fill_price=172.0\n");
  EXPECT_EQ(events("set_acat_cost")[1]["summary"].as_text(),
            "Set ACAT fill_price=172.0 for AAPL (1 row)");
}

TEST_F(SetAcatCost, NothingMatched) {
  auto r = run({"USR-001", "MSFT", "3"});
  // Matching nothing is a warning on the normal output with status 0, and no event is logged for
  // it.
  EXPECT_EQ(r.status, 0);
  // rfind with position 0 can match only at the very start, so this is a starts-with test.
  EXPECT_EQ(r.out.rfind("Warning: no ACAT rows found for account=USR-001, symbol='MSFT'\n", 0), 0u)
      << r.out;
  EXPECT_NE(r.out.find("action = 'ACAT'"), std::string::npos) << "a hint on listing them";
  EXPECT_TRUE(events("set_acat_cost").empty());
  EXPECT_EQ(set_acat_cost::set_acat_cost("USR-001", "MSFT", 3), 0);
}

TEST_F(SetAcatCost, BadArguments) {
  struct Case {
    std::vector<std::string> args;
    std::string err_start;
  };
  // Any argument count but three gives the usage text. "1.2.3" begins with a valid number, so the
  // whole argument has to parse, and "nan" is refused although common number parsers accept it.
  const Case cases[] = {
      {{}, "Usage: set_acat_cost ACCOUNT_NUMBER OCC_SYMBOL FILL_PRICE"},
      {{"USR-001", "AAPL"}, "Usage: set_acat_cost ACCOUNT_NUMBER OCC_SYMBOL FILL_PRICE"},
      {{"USR-001", "AAPL", "1", "2"}, "Usage: set_acat_cost ACCOUNT_NUMBER OCC_SYMBOL FILL_PRICE"},
      {{"USR-001", "AAPL", "abc"}, "Error: fill_price must be a number, got 'abc'\n"},
      {{"USR-001", "AAPL", ""}, "Error: fill_price must be a number, got ''\n"},
      {{"USR-001", "AAPL", "nan"}, "Error: fill_price must be a number, got 'nan'\n"},
      {{"USR-001", "AAPL", "1.2.3"}, "Error: fill_price must be a number, got '1.2.3'\n"},
      {{"USR-001", "AAPL", "-1"}, "Error: fill_price must not be negative, got '-1'\n"},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
  }
  auto usage = run({}).err;
  EXPECT_NE(usage.find("Examples:\n  set_acat_cost "), std::string::npos);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trades WHERE fill_price != 0"), 0);
}
