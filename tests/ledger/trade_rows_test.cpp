// Two reads of the trades compare per account: what the views took from one account's trades
// still holds after a change that left every column they read alike.
#include "sidecar/Team/trade_rows.h"

#include "tests/fakes/desk_fixture.h"
#include "tests/fakes/ledger_rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using namespace tamsel;
using test::kXyzPut;
using api::fifo::TradeRows;

namespace {

constexpr const char* kOther = "5WX00002";

}  // namespace

class TradeRowsAlike : public test::DeskTest {
 protected:
  void SetUp() override {
    test::DeskTest::SetUp();
    auto desk = open_desk();
    test::add_trade(desk, {.action = "STO", .symbol = kXyzPut, .fill_price = 1.5,
                           .total_value = 150, .commission = -1});
    test::add_trade(desk, {.action = "BTC", .symbol = kXyzPut, .fill_price = 0.5,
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

// A whole read of a large ledger is shared between two connections; what it hands out must be
// what one connection reads.
class TradeRowsReadAll : public test::DeskTest {
 protected:
  // Trades 1 to `count` over two accounts, their times out of id order, later ids bringing
  // symbols the earlier ones do not have, some fees NULL.
  void add_trades(sql::Db& desk, int count) {
    desk.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO trades (id, account_number, symbol, underlying_symbol, instrument_type, action, "
        "quantity, fill_price, total_value, commission, fees, executed_at) "
        "SELECT i, CASE i % 3 WHEN 0 THEN '5WX00002' ELSE '5WX00001' END, 'S' || (i / 10), "
        "'S' || (i / 10), 'Equity', CASE i % 2 WHEN 0 THEN 'Buy' ELSE 'Sell' END, i % 7 + 1, "
        "i * 0.01, -i * 0.5, -0.65, CASE WHEN i % 5 = 0 THEN NULL ELSE -0.01 END, "
        "printf('2025-%02d-%02dT15:%02d:00Z', i * 7919 % 12 + 1, i * 31 % 28 + 1, i % 60) "
        "FROM n",
        {count});
  }

  static std::vector<std::int64_t> ids_by_time(const TradeRows& rows) {
    std::vector<std::int64_t> ids;
    rows.scan({}, [&](const api::fifo::FifoTrade& t) { ids.push_back(t.id); });
    return ids;
  }
  static std::vector<std::int64_t> ids_stored(const TradeRows& rows) {
    std::vector<std::int64_t> ids;
    rows.scan_stored({}, [&](const api::fifo::TradeView& t) { ids.push_back(t.id); });
    return ids;
  }

  static void expect_alike(const TradeRows& one, const TradeRows& two, const char* name) {
    EXPECT_EQ(one.size(), two.size()) << name;
    EXPECT_TRUE(one.same_trades(two, std::nullopt)) << name;
    EXPECT_EQ(ids_by_time(one), ids_by_time(two)) << name;
    EXPECT_EQ(ids_stored(one), ids_stored(two)) << name;
  }
};

TEST_F(TradeRowsReadAll, HandsOutWhatOneConnectionReads) {
  struct Case {
    const char* name;
    const char* change;  // on 20,000 trades, committed before the reads; nullptr: none
  };
  const Case cases[] = {
      {"a ledger too small to share", "DELETE FROM trades WHERE id > 100"},
      {"a large ledger", nullptr},
      {"a gap in the ids", "DELETE FROM trades WHERE id BETWEEN 3000 AND 9000"},
      {"the earlier half of the ids empty", "DELETE FROM trades WHERE id BETWEEN 2 AND 12000"},
  };
  for (const auto& c : cases) {
    auto writer = open_desk();
    writer.execute("DELETE FROM trades");
    add_trades(writer, 20000);
    if (c.change) writer.execute(c.change);
    writer.commit();
    auto conn = open_desk();
    auto second = open_desk();
    auto shared = TradeRows::read_all(conn, second);
    auto alone = TradeRows::read(conn);
    expect_alike(shared, alone, c.name);
    // Read again into the memory of that read: nothing of it may stay.
    writer.execute("UPDATE trades SET symbol = 'T' || symbol WHERE id % 2 = 0");
    writer.commit();
    auto again = TradeRows::read_all(conn, second, std::move(shared));
    expect_alike(again, TradeRows::read(conn), c.name);
    EXPECT_FALSE(again.same_trades(alone, std::nullopt)) << c.name;
  }
}

// Inside a transaction of its own a connection sees its writes, which another does not.
TEST_F(TradeRowsReadAll, AConnectionInATransactionReadsItsOwnWrites) {
  auto desk = open_desk();
  add_trades(desk, 20000);
  desk.commit();
  auto conn = open_desk();
  conn.execute("UPDATE trades SET fill_price = 99 WHERE id = 19999");
  auto second = open_desk();
  auto shared = TradeRows::read_all(conn, second);
  expect_alike(shared, TradeRows::read(conn), "in a transaction");
  conn.rollback();
  EXPECT_FALSE(shared.same_trades(TradeRows::read(conn), std::nullopt));
}

// Rows read again after a change take the earlier rows' time order only while every id and
// time is as it was; any other change must leave them to sort their own.
TEST_F(TradeRowsReadAll, TakesAnEarlierTimeOrderOnlyWhileTheTimesAreAlike) {
  struct Case {
    const char* name;
    const char* change;  // on 200 trades, between the two reads
  };
  const Case cases[] = {
      {"a fee", "UPDATE trades SET fees = -0.02 WHERE id = 1"},
      {"a time moved", "UPDATE trades SET executed_at = '2024-01-01T00:00:00Z' WHERE id = 150"},
      {"two times swapped",
       "UPDATE trades SET executed_at = CASE id WHEN 10 THEN (SELECT executed_at FROM trades "
       "WHERE id = 20) ELSE (SELECT executed_at FROM trades WHERE id = 10) END "
       "WHERE id IN (10, 20)"},
      {"a time longer by a byte",
       "UPDATE trades SET executed_at = (SELECT executed_at || '0' FROM trades WHERE id = 100) "
       "WHERE id = 7"},
      {"a trade deleted", "DELETE FROM trades WHERE id = 3"},
      {"a trade added before all",
       "INSERT INTO trades (id, account_number, symbol, underlying_symbol, instrument_type, "
       "action, quantity, fill_price, total_value, executed_at) VALUES (201, '5WX00001', 'S1', "
       "'S1', 'Equity', 'Buy', 1, 1, -1, '2020-01-01T00:00:00Z')"},
  };
  for (const auto& c : cases) {
    auto desk = open_desk();
    desk.execute("DELETE FROM trades");
    add_trades(desk, 200);
    auto before = TradeRows::read(desk);
    ids_by_time(before);  // works its order out
    desk.execute(c.change);
    auto after = TradeRows::read(desk);
    after.take_time_order(before);
    auto sorted = TradeRows::read(desk);
    desk.rollback();
    EXPECT_EQ(ids_by_time(after), ids_by_time(sorted)) << c.name;
  }
  // Rows whose order nobody has worked out hand nothing over.
  auto desk = open_desk();
  add_trades(desk, 50);
  auto unordered = TradeRows::read(desk);
  desk.execute("UPDATE trades SET fees = -0.5 WHERE id = 40");
  auto after = TradeRows::read(desk);
  after.take_time_order(unordered);
  EXPECT_EQ(ids_by_time(after), ids_by_time(TradeRows::read(desk)));
  desk.rollback();
}
