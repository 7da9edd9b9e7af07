// The trades the ledger views share are read once per change of the ledger: every kind of
// write, from this process or another, and a desk.db replaced by another file, shows in the
// next answer; views asked at the same time get one read between them.
#include "sidecar/api/ledger/answer_memo.h"

#include "sidecar/api/state.h"
#include "tests/fakes/api_fixture.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace tamsel;
namespace fs = std::filesystem;

namespace {

// An option opened and closed: realises (open - close) x 100 on underlying F.
void add_round_trip(sql::Db& conn, const std::string& account, double open, double close,
                    const std::string& day) {
  for (auto [action, price] : {std::pair{"STO", open}, std::pair{"BTC", close}}) {
    conn.execute(
        "INSERT INTO trades (account_number, symbol, underlying_symbol, instrument_type, "
        "action, quantity, fill_price, total_value, executed_at) VALUES (?, "
        "'F     250620P00010000', 'F', 'Equity Option', ?, 1, ?, ?, ?)",
        {account, action, price, price * 100, day + (std::string(action) == "STO"
                                                         ? "T15:00:00Z"
                                                         : "T16:00:00Z")});
  }
  conn.commit();
}

double net_realized(const nlohmann::json& pnl) { return pnl["net_realized"].get<double>(); }

}  // namespace

class DeskTrades : public test::ApiTest {
 protected:
  void SetUp() override {
    test::ApiTest::SetUp();
    auto conn = open_desk();
    add_round_trip(conn, "A1", 1.0, 0.25, "2025-05-01");  // 75
  }
};

TEST_F(DeskTrades, OneReadServesEveryViewUntilTheNextCommit) {
  auto first = api::answer_memo::desk_trades();
  EXPECT_EQ(first->size(), 2u);
  EXPECT_EQ(api::answer_memo::desk_trades(), first) << "unchanged ledger: the same rows";
  ok("/api/pnl");
  ok("/api/calendar");
  EXPECT_EQ(api::answer_memo::desk_trades(), first) << "the views read the kept rows";

  auto conn = open_desk();
  add_round_trip(conn, "A1", 2.0, 1.0, "2025-05-02");
  auto second = api::answer_memo::desk_trades();
  EXPECT_NE(second, first);
  EXPECT_EQ(second->size(), 4u);
  EXPECT_EQ(first->size(), 2u) << "rows already handed out stay as they were";
}

// Each row writes to the ledger its own way; the next answer of every view must show it.
TEST_F(DeskTrades, EveryKindOfWriteShowsInTheNextAnswer) {
  EXPECT_DOUBLE_EQ(net_realized(ok("/api/pnl")), 75);

  // A commit on another connection of this process (the sync and the edits write so).
  {
    auto conn = open_desk();
    add_round_trip(conn, "A1", 2.0, 1.0, "2025-05-02");
  }
  EXPECT_DOUBLE_EQ(net_realized(ok("/api/pnl")), 175);

  // A commit by another process (a batch child, the maintenance tools).
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 0;
    try {
      auto conn = sql::Db::open(api::paths().db_path.string());
      add_round_trip(conn, "A1", 3.0, 1.0, "2025-05-03");
    } catch (...) {
      code = 1;
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_DOUBLE_EQ(net_realized(ok("/api/pnl")), 375);

  // A CSV import through its route.
  fs::path file = dir_ / "tastytrade_transactions_x5WX1.csv";
  {
    std::ofstream out(file);
    out << "Date,Type,Sub Type,Action,Symbol,Instrument Type,Description,Value,Quantity,"
           "Average Price,Commissions,Fees,Multiplier,Root Symbol,Underlying Symbol,"
           "Expiration Date,Strike Price,Call or Put,Order #,Total,Currency\n"
           "2025-05-04T10:00:00-0400,Trade,Sell to Open,SELL_TO_OPEN,F     250620P00010000,"
           "Equity Option,Sold,100.00,1,100.00,0,0,100,F,F,6/20/25,10,PUT,1,100.00,USD\n"
           "2025-05-05T10:00:00-0400,Trade,Buy to Close,BUY_TO_CLOSE,F     250620P00010000,"
           "Equity Option,Bought,-50.00,1,-50.00,0,0,100,F,F,6/20/25,10,PUT,2,-50.00,USD\n";
  }
  auto imported = post("/api/csv-import", {{"path", file.string()}, {"account_override", "U1"}});
  ASSERT_EQ(imported.status, 200) << imported.body;
  EXPECT_DOUBLE_EQ(net_realized(ok("/api/pnl?account=U1")), 50);
  EXPECT_DOUBLE_EQ(net_realized(ok("/api/pnl")), 425);

  // A book and its trades (categories.db), through the books routes.
  EXPECT_EQ(ok("/api/pnl?book_id=1")["by_underlying"].size(), 0u);
  auto book = post("/api/books", {{"account", "A1"}, {"name", "Wheel"}});
  ASSERT_EQ(book.status, 200) << book.body;
  auto added = post("/api/books/" + std::to_string(book.json()["id"].get<int>()) + "/trades",
                    {{"trade_ids", {1, 2}}, {"primary", true}});
  ASSERT_EQ(added.status, 200) << added.body;
  EXPECT_DOUBLE_EQ(net_realized(ok("/api/pnl?book_id=" +
                                   std::to_string(book.json()["id"].get<int>()))),
                   75);
}

// A restored backup takes desk.db's place as another file: the views must read that file,
// even when its commit counter happens to equal the old one's.
TEST_F(DeskTrades, ADeskReplacedByAnotherFileIsReadAfresh) {
  EXPECT_DOUBLE_EQ(net_realized(ok("/api/pnl")), 75);
  fs::path copy = dir_ / "restored.db";
  {
    auto conn = open_desk();
    conn.backup_to(copy.string());
  }
  {
    auto restored = sql::Db::open(copy.string());
    restored.execute("UPDATE trades SET fill_price = 0.5 WHERE action = 'BTC'");
    restored.commit();
  }
  fs::path desk = api::paths().db_path;
  std::error_code ec;
  fs::remove(desk.string() + "-wal", ec);
  fs::remove(desk.string() + "-shm", ec);
  fs::rename(copy, desk);
  EXPECT_DOUBLE_EQ(net_realized(ok("/api/pnl")), 50);
  EXPECT_DOUBLE_EQ(ok("/api/pnl/by-symbol")[0]["realized"].get<double>(), 50);
}

// Server threads asking at once after a change all answer from the new ledger.
TEST_F(DeskTrades, ThreadsAskingAtOnceAfterAChangeAgree) {
  ok("/api/pnl");
  {
    auto conn = open_desk();
    add_round_trip(conn, "A1", 2.0, 1.0, "2025-05-02");
  }
  const std::vector<std::string> views = {"/api/pnl", "/api/pnl/by-symbol", "/api/metrics",
                                          "/api/calendar", "/api/cost-basis"};
  std::vector<std::string> bodies(views.size() * 4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    threads.emplace_back([&, i] {
      auto rows = api::answer_memo::desk_trades();
      bodies[i] = std::to_string(rows->size()) + " " + get(views[i % views.size()]).body;
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    EXPECT_EQ(bodies[i], bodies[i % views.size()]) << views[i % views.size()];
    EXPECT_EQ(bodies[i].substr(0, 2), "4 ");
  }
  EXPECT_DOUBLE_EQ(net_realized(ok("/api/pnl")), 175);
}
