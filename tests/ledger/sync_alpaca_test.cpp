// The pipeline through the real Alpaca client against the fake Alpaca server: what the
// translation gives the sync is what the desk stores.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sidecar/Team/alpaca_client.h"
#include "sidecar/Team/sync.h"
#include "tests/fakes/fake_alpaca.h"
#include "tests/ledger/paper_account.h"

using namespace tamsel;
using namespace tamsel::test;

namespace {

class AlpacaSyncTest : public LedgerTest {
 protected:
  sync::SyncResult run() {
    auto client = alpaca.client();
    ::testing::internal::CaptureStdout();
    try {
      auto result = sync::run_full_sync(*client, alpaca.account_number());
      ::testing::internal::GetCapturedStdout();
      return result;
    } catch (...) {
      ::testing::internal::GetCapturedStdout();
      throw;
    }
  }

  std::vector<sql::Row> trades() const {
    return rows("SELECT * FROM trades WHERE account_number = ? ORDER BY id",
                {alpaca.account_number()});
  }

  FakeAlpaca alpaca;
};

// Two long AAPL calls bought and exercised: the exercise brings in 200 shares for 30,000,
// whatever the sign Alpaca gives the exercise's quantity.
TEST_F(AlpacaSyncTest, AnExercisedCallIsStoredAsTheSharesItBought) {
  alpaca.add_fill("AAPL250117C00150000", "buy", 2, 3.0, "2025-01-02T15:30:00Z", "buy_to_open");
  alpaca.add_paired_exercise("AAPL250117C00150000", 2, 200, 150, "2025-01-17");

  auto r = run();
  EXPECT_EQ(r.trades_inserted, 3);
  auto stored = trades();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[1]["action"].as_text(), "Exercise");
  EXPECT_DOUBLE_EQ(stored[1]["quantity"].as_double(), 2);
  const auto& shares = stored[2];
  EXPECT_EQ(shares["symbol"].as_text(), "AAPL");
  EXPECT_EQ(shares["action"].as_text(), "Buy");
  EXPECT_DOUBLE_EQ(shares["quantity"].as_double(), 200);
  EXPECT_DOUBLE_EQ(shares["fill_price"].as_double(), 150);
  EXPECT_DOUBLE_EQ(shares["total_value"].as_double(), -30000);
}

// Cryptocurrency positions and fills are counted and left out; shares beside them are not.
TEST_F(AlpacaSyncTest, CryptocurrencyIsLeftOut) {
  alpaca.add_position({{"symbol", "BTCUSD"}, {"asset_class", "crypto"}, {"qty", "0.5"},
                       {"side", "long"}, {"avg_entry_price", "60000"},
                       {"current_price", "61000"}});
  alpaca.add_equity_position("AAPL", 10, 150, 151);
  alpaca.add_activity({{"activity_type", "FILL"}, {"symbol", "BTC/USD"}, {"side", "buy"},
                       {"qty", "0.5"}, {"price", "60000"},
                       {"transaction_time", "2025-01-02T15:00:00Z"}});
  alpaca.add_fill("AAPL", "buy", 10, 150, "2025-01-02T15:30:00Z");

  auto r = run();
  EXPECT_EQ(r.trades_inserted, 1);
  EXPECT_EQ(r.positions_inserted, 1);
  EXPECT_EQ(r.untracked_skipped, 2);
  ASSERT_EQ(trades().size(), 1u);
  EXPECT_EQ(trades()[0]["symbol"].as_text(), "AAPL");
  auto positions = rows("SELECT symbol FROM positions");
  ASSERT_EQ(positions.size(), 1u);
  EXPECT_EQ(positions[0]["symbol"].as_text(), "AAPL");
}

}  // namespace
