// The Zilo screens' result routes: best rows first, one mode at a time, tables and lists made
// on a desk that never ran a screen, and a broken table answering an empty list.
#include "tests/fakes/api_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace tamsel;
using nlohmann::json;
using ::testing::ElementsAre;

namespace {

class ZiloResults : public test::ApiTest {
 protected:
  std::vector<std::string> symbols(const json& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r["symbol"]);
    return out;
  }
};

TEST_F(ZiloResults, AFreshDeskGetsItsTablesAndListsAndNoRows) {
  EXPECT_EQ(ok("/api/zilo/radar"), json::array());
  EXPECT_EQ(ok("/api/zilo/long-call"), json::array());
  auto conn = open_desk();
  EXPECT_TRUE(conn.table_exists("zilo_cc_evaluations"));
  EXPECT_TRUE(conn.table_exists("zilo_lc_evaluations"));
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM watchlists WHERE owner IN ('zilo', 'zilo_lc') "
                        "AND is_permanent = 1")
                ->as_int(),
            2);
}

TEST_F(ZiloResults, RowsOfOneModeBestFirst) {
  ok("/api/zilo/radar");  // the table
  ok("/api/zilo/long-call");
  auto conn = open_desk();
  conn.exec_script(
      "INSERT INTO zilo_cc_evaluations (symbol, evaluated_at, score, mode, strike) VALUES "
      "('KO', 'x', 6.5, 'owned', 52), ('T', 'x', 9.1, 'owned', 20), "
      "('F', 'x', NULL, 'buy_write', 12), ('AAPL', 'x', NULL, 'buy_write', 200);"
      "INSERT INTO zilo_lc_evaluations (symbol, evaluated_at, score) VALUES ('KO', 'x', 7), "
      "('MU', 'x', 9.5);");
  conn.commit();
  auto owned = ok("/api/zilo/radar");
  EXPECT_THAT(symbols(owned), ElementsAre("T", "KO"));
  EXPECT_EQ(owned[0]["strike"], 20.0);
  EXPECT_EQ(owned[0]["mode"], "owned");
  EXPECT_TRUE(owned[0].contains("leaps_debit"));  // every column
  // Buy-write rows carry no score and keep their saved order.
  EXPECT_THAT(symbols(ok("/api/zilo/radar?mode=buy_write")), ElementsAre("F", "AAPL"));
  EXPECT_EQ(ok("/api/zilo/radar?mode=anything"), json::array());
  EXPECT_THAT(symbols(ok("/api/zilo/long-call")), ElementsAre("MU", "KO"));
}

TEST_F(ZiloResults, ABrokenTableAnswersAnEmptyList) {
  auto conn = open_desk();
  conn.exec_script("CREATE TABLE zilo_lc_evaluations (symbol TEXT);"
                   "INSERT INTO zilo_lc_evaluations VALUES ('KO');");
  conn.commit();
  // Set-up fails (no evaluated_at to index) and the read fails (no score): both are logged.
  auto answer = get("/api/zilo/long-call");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.json(), json::array());
  EXPECT_EQ(call("GET", "/api/zilo/radar", {}, /*with_key=*/false).status, 401);
}

}  // namespace
