// Two reads of the trades compare per account: what the views took from one account's trades
// still holds after a change that left every column they read alike.
#include "sidecar/Team/trade_rows.h"

#include "tests/fakes/desk_fixture.h"
#include "tests/fakes/ledger_rows.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace tamsel;
using api::fifo::TradeRows;

namespace {

constexpr const char* kPut = "XYZ   250321P00050000";
constexpr const char* kOther = "5WX00002";

}  // namespace

class TradeRowsAlike : public test::DeskTest {
 protected:
  void SetUp() override {
    test::DeskTest::SetUp();
    auto desk = open_desk();
    test::add_trade(desk, {.action = "STO", .symbol = kPut, .fill_price = 1.5,
                           .total_value = 150, .commission = -1});
    test::add_trade(desk, {.action = "BTC", .symbol = kPut, .fill_price = 0.5,
                           .executed_at = "2025-03-10T15:00:00Z", .total_value = -50});
    test::add_trade(desk, {.action = "Buy", .symbol = "XYZ", .quantity = 100, .fill_price = 50,
                           .total_value = -5000, .instrument_type = "Equity",
                           .account = kOther});
    desk.commit();
  }
};

TEST_F(TradeRowsAlike, AChangeShowsInItsAccountAndInAllOnly) {
  struct Case {
    const char* name;
    const char* change;  // SQL run between the two reads
    bool mine_alike;     // test::kAccount's trades
    bool other_alike;    // kOther's trades
  };
  const Case cases[] = {
      {"a column no view reads", "UPDATE trades SET notes = 'x' WHERE id = 1", true, true},
      {"the same value written again", "UPDATE trades SET fill_price = 1.5 WHERE id = 1", true,
       true},
      {"a price", "UPDATE trades SET fill_price = 1.25 WHERE id = 1", false, true},
      {"a fee", "UPDATE trades SET fees = -0.01 WHERE id = 2", false, true},
      {"a total", "UPDATE trades SET total_value = -49.99 WHERE id = 2", false, true},
      {"a zero fee made NULL, which reads as 0", "UPDATE trades SET fees = NULL WHERE id = 2",
       true, true},
      {"an underlying", "UPDATE trades SET underlying_symbol = 'XYZ1' WHERE id = 2", false,
       true},
      // The new text takes the old one's number, and every later text is numbered apart.
      {"an instrument type renamed",
       "UPDATE trades SET instrument_type = 'Future Option' WHERE id = 1", false, true},
      {"two trades' actions swapped: the same numbers for other texts",
       "UPDATE trades SET action = CASE id WHEN 1 THEN 'BTC' ELSE 'STO' END WHERE id IN (1, 2)",
       false, true},
      {"a time", "UPDATE trades SET executed_at = '2025-03-11T15:00:00Z' WHERE id = 2", false,
       true},
      {"the other account's trade",
       "UPDATE trades SET quantity = 99 WHERE account_number = '5WX00002'", true, false},
      {"a trade moved to the other account",
       "UPDATE trades SET account_number = '5WX00002' WHERE id = 2", false, false},
      {"a new trade",
       "INSERT INTO trades (account_number, symbol, underlying_symbol, instrument_type, action, "
       "quantity, fill_price, total_value, executed_at) VALUES ('5WX00001', 'XYZ', 'XYZ', "
       "'Equity', 'Sell', 1, 50, 50, '2025-04-01T15:00:00Z')",
       false, true},
      {"a trade deleted", "DELETE FROM trades WHERE id = 1", false, true},
  };
  for (const auto& c : cases) {
    auto desk = open_desk();
    auto before = TradeRows::read(desk);
    desk.execute(c.change);
    auto after = TradeRows::read(desk);
    desk.rollback();
    EXPECT_EQ(before.same_trades(after, std::string(test::kAccount)), c.mine_alike) << c.name;
    EXPECT_EQ(before.same_trades(after, std::string(kOther)), c.other_alike) << c.name;
    EXPECT_EQ(before.same_trades(after, std::nullopt), c.mine_alike && c.other_alike) << c.name;
    EXPECT_TRUE(after.same_trades(after, std::nullopt)) << c.name;
  }
}
