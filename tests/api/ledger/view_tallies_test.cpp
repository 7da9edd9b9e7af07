// The kept ledger views share one walk of the trades after each change, and a change to one
// account's trades walks again only for that account (and all accounts).
#include "sidecar/api/ledger/view_tallies.h"

#include "tests/fakes/api_fixture.h"
#include "tests/fakes/ledger_rows.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace tamsel;
using api::tallies::walks;

namespace {

constexpr const char* kA = "5WX00001";
constexpr const char* kB = "5WX00002";
constexpr const char* kViews[] = {"/api/pnl", "/api/pnl/by-symbol", "/api/metrics",
                                  "/api/cost-basis", "/api/calendar"};

// An option opened and closed, and shares bought and held, in one account.
void add_history(sql::Db& desk, const std::string& account, const std::string& und) {
  std::string put = und + std::string(6 - und.size(), ' ') + "250321P00050000";
  test::add_trade(desk, {.action = "STO", .symbol = put, .fill_price = 1.5, .total_value = 150,
                         .commission = -1, .account = account});
  test::add_trade(desk, {.action = "BTC", .symbol = put, .fill_price = 0.5,
                         .executed_at = "2025-03-10T15:00:00Z", .total_value = -50,
                         .account = account});
  test::add_trade(desk, {.action = "Buy", .symbol = und, .quantity = 100, .fill_price = 50,
                         .executed_at = "2025-03-12T15:00:00Z", .total_value = -5000,
                         .instrument_type = "Equity", .account = account});
  desk.execute(
      "INSERT INTO positions (account_number, symbol, underlying_symbol, instrument_type, "
      "direction, quantity, open_price, status) VALUES (?, ?, ?, 'Equity', 'Long', 100, 50, "
      "'open')",
      {account, und, und});
}

}  // namespace

class KeptTallies : public test::ApiTest {
 protected:
  void SetUp() override {
    test::ApiTest::SetUp();
    api::tallies::clear();  // what another test kept may hold these very trades
    auto desk = open_desk();
    add_history(desk, kA, "AAA");
    add_history(desk, kB, "BBB");
    desk.commit();
  }

  // Every kept view with `query`: its answer by path, and how many walks they cost.
  std::map<std::string, std::string> ask_all(const std::string& query, std::size_t& walked) {
    std::size_t before = walks();
    std::map<std::string, std::string> out;
    for (const char* view : kViews) {
      auto answer = get(view + query);
      EXPECT_EQ(answer.status, 200) << view << query << ": " << answer.body;
      out[view] = answer.body;
    }
    walked = walks() - before;
    return out;
  }

  void add_sale(const char* account, const char* und) {
    auto desk = open_desk();
    test::add_trade(desk, {.action = "Sell", .symbol = und, .quantity = 50, .fill_price = 60,
                           .executed_at = "2025-04-01T15:00:00Z", .total_value = 3000,
                           .instrument_type = "Equity", .account = account});
    desk.commit();
  }
};

TEST_F(KeptTallies, TheFiveViewsAfterOneChangeCostOneWalk) {
  std::size_t walked = 0;
  auto first = ask_all("", walked);
  EXPECT_EQ(walked, 1u) << "the first view walks, the others take its tallies";

  add_sale(kA, "AAA");
  auto second = ask_all("", walked);
  EXPECT_EQ(walked, 1u);
  for (const char* view : {"/api/pnl", "/api/pnl/by-symbol", "/api/calendar"}) {
    EXPECT_NE(second[view], first[view]) << view << " shows the sale";
  }

  // A commit that leaves every column the views read alike costs no walk, and changes nothing.
  auto desk = open_desk();
  desk.execute("UPDATE trades SET notes = 'checked' WHERE id = 1");
  desk.commit();
  EXPECT_EQ(ask_all("", walked), second);
  EXPECT_EQ(walked, 0u);
}

TEST_F(KeptTallies, AChangeToOneAccountLeavesTheOthersTalliesKept) {
  std::size_t walked = 0;
  auto a_before = ask_all("?account=" + std::string(kA), walked);
  EXPECT_EQ(walked, 1u);
  auto b_before = ask_all("?account=" + std::string(kB), walked);
  EXPECT_EQ(walked, 1u);

  add_sale(kA, "AAA");
  EXPECT_EQ(ask_all("?account=" + std::string(kB), walked), b_before);
  EXPECT_EQ(walked, 0u) << "account B's trades are alike: its tallies stay";
  auto a_after = ask_all("?account=" + std::string(kA), walked);
  EXPECT_EQ(walked, 1u) << "account A walks again";
  EXPECT_NE(a_after["/api/pnl"], a_before["/api/pnl"]);
}

// A view narrowed so that it keeps every trade walks the trades itself: its answer is the one
// the kept tallies give.
TEST_F(KeptTallies, KeptAndWalkedAnswersAgree) {
  add_sale(kA, "AAA");
  struct Case {
    const char* kept;
    const char* walked;
  };
  const Case cases[] = {
      {"/api/pnl", "/api/pnl?to_date=2099-12-31"},
      {"/api/pnl?account=5WX00002", "/api/pnl?account=5WX00002&to_date=2099-12-31"},
      {"/api/calendar?account=5WX00001", "/api/calendar?account=5WX00001&underlying=AAA"},
  };
  for (const auto& c : cases) {
    auto kept = get(c.kept);
    ASSERT_EQ(kept.status, 200) << c.kept << ": " << kept.body;
    EXPECT_EQ(kept.body, get(c.walked).body) << c.kept;
  }
}
