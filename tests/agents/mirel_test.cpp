// Mirel on hand-made books: capital committed to short puts, expiry buckets, sectors with the
// sector_map fallback, the earnings window and the Greeks check.
#include "sidecar/Team/mirel.h"

#include "common/clock.h"
#include "sidecar/Team/iso_day.h"
#include "sidecar/Team/option_symbol.h"
#include "sidecar/Team/zilo.h"
#include "tests/fakes/desk_fixture.h"
#include "tests/fakes/ledger_rows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace tamsel;
using namespace tamsel::test;
using ::testing::ElementsAre;

namespace {

const char* const kToday = "2025-06-02";

std::string day(int offset) { return ledger::shift_iso_date(kToday, offset).value(); }

class Mirel : public DeskTest {
 protected:
  void SetUp() override {
    DeskTest::SetUp();
    // No Finnhub key: every profile is empty, so the sector_map rows decide.
    ::unsetenv("FINNHUB_API_KEY");
  }
  Mirel() : pin_(clock::parse_utc("2025-06-02T12:00:00Z").value()) {}

  // A short option of `root` expiring `dte` days from today.
  void short_option(const std::string& root, char type, double strike, int dte,
                    double open_price = 1.0, double quantity = 1) {
    auto db = open_desk();
    add_position(db, {.symbol = ledger::occ_symbol(root, day(dte), type, strike),
                      .quantity = quantity, .open_price = open_price});
    db.commit();
  }
  void exec(const std::string& sql, const sql::Params& params = {}) {
    auto db = open_desk();
    db.execute(sql, params);
    db.commit();
  }

  clock::Pin pin_;
};

TEST_F(Mirel, CapitalCommittedToShortPuts) {
  short_option("XOM", 'P', 40, 30, 1.00, 2);
  short_option("XOM", 'C', 60, 30);  // calls commit no cash
  exec("INSERT INTO account_snapshots (account_number, net_liquidating_value, buying_power, "
       "cash_balance) VALUES (?, 99999, 1, 1)",
       {kAccount});
  exec("INSERT INTO account_snapshots (account_number, net_liquidating_value, buying_power, "
       "cash_balance) VALUES (?, 13000, 9000, 5000)",
       {kAccount});
  auto c = mirel::get_capital_utilization(kAccount);
  EXPECT_DOUBLE_EQ(c.csp_notional, 7800);  // 40 x 2 x 100 - 1.00 x 2 x 100
  EXPECT_DOUBLE_EQ(c.util_pct, 60.0);      // the latest snapshot's NLV
  EXPECT_DOUBLE_EQ(c.buying_power, 9000);
  ASSERT_EQ(c.csp_details.size(), 1u);

  exec("INSERT INTO account_snapshots (account_number, net_liquidating_value) VALUES (?, 0)",
       {kAccount});
  EXPECT_DOUBLE_EQ(mirel::get_capital_utilization(kAccount).util_pct, 0.0);
}

TEST_F(Mirel, ExpiryBuckets) {
  const std::pair<int, const char*> cases[] = {
      {-1, "<7"}, {0, "<7"}, {6, "<7"}, {7, "7-14"}, {14, "7-14"}, {15, "15-21"},
      {21, "15-21"}, {22, "22-45"}, {45, "22-45"}, {46, ">45"}};
  for (const auto& [dte, bucket] : cases) short_option("KO", 'P', 50 + dte, dte);
  auto risk = mirel::get_dte_risk(kAccount);
  for (const auto& [dte, bucket] : cases) {
    bool found = false;
    for (const auto& [name, list] : risk.buckets) {
      for (const auto& o : list) {
        if (o.dte == dte) {
          EXPECT_EQ(name, bucket) << dte;
          found = true;
        }
      }
    }
    EXPECT_TRUE(found) << dte;
  }
  // Expired yesterday but still open, expiring today, and six days out are the expiring list.
  ASSERT_EQ(risk.expiring.size(), 3u);
  EXPECT_EQ(risk.expiring[0].dte, -1);
  EXPECT_EQ(risk.expiring[1].dte, 0);
}

TEST_F(Mirel, SectorFromTheSectorMapWhenTheProfileDoesNotKnow) {
  short_option("XOM", 'P', 40, 30);
  short_option("KO", 'P', 50, 30);
  exec("INSERT INTO sector_map (symbol, sector) VALUES ('XOM', 'Energy')");
  auto e = mirel::get_sector_exposure(kAccount);
  EXPECT_THAT(e.by_sector, ElementsAre(std::pair<std::string, int>{"Energy", 1},
                                       std::pair<std::string, int>{"Unknown", 1}));
  EXPECT_THAT(e.overweight_sectors, ElementsAre("Energy"));  // 1 of 2 is over 30%
  EXPECT_TRUE(e.sector_map_populated);
  EXPECT_FALSE(e.sector_data_available);
  EXPECT_EQ(e.missing_sectors.size(), 7u);  // of the first eight, only Energy is held
  // Zilo reads the profile alone.
  EXPECT_EQ(zilo::_get_sector_context(kAccount).sectors.at("XOM"), "Unknown");
}

TEST_F(Mirel, EarningsWithinSevenDays) {
  short_option("KO", 'P', 50, 30);
  short_option("XOM", 'P', 40, 30);
  short_option("PEP", 'P', 150, 30);
  const char* rows =
      "INSERT INTO earnings_calendar (symbol, earnings_date, time_of_day, confirmed) VALUES "
      "('KO', ?, 'BMO', 1), ('XOM', ?, 'Unknown', 0), ('PEP', ?, 'AMC', 1), ('PEP', ?, 'AMC', 1),"
      "('MSFT', ?, 'AMC', 1)";
  exec(rows, {day(7), day(0), day(8), day(-1), day(1)});
  auto flags = mirel::check_earnings_flags(kAccount);
  ASSERT_EQ(flags.size(), 2u);  // PEP is outside the window both ways, MSFT is not held
  EXPECT_EQ(flags[0].symbol, "XOM");
  EXPECT_EQ(flags[0].days_away, 0);
  EXPECT_EQ(flags[0].time_of_day, "Unknown");
  EXPECT_EQ(flags[1].symbol, "KO");
  EXPECT_EQ(flags[1].days_away, 7);
  EXPECT_TRUE(flags[1].confirmed);
}

TEST_F(Mirel, GreeksCheck) {
  auto none = mirel::get_portfolio_greeks(std::string(kAccount));
  EXPECT_FALSE(none.available);
  EXPECT_EQ(none.reason, "No Greeks snapshot yet");
  exec("INSERT INTO portfolio_greeks_history (account_number, snapshot_at, open_position_count) "
       "VALUES (?, '2025-06-01 10:00:00', 3)",
       {kAccount});
  auto empty = mirel::get_portfolio_greeks(std::string(kAccount));
  EXPECT_FALSE(empty.available);
  EXPECT_EQ(empty.reason, "Greeks require DXLink streaming (not yet enabled)");
  exec("INSERT INTO portfolio_greeks_history (account_number, snapshot_at, total_theta, "
       "open_position_count) VALUES (?, '2025-06-02 10:00:00', 12.5, 4)",
       {kAccount});
  auto latest = mirel::get_portfolio_greeks(std::string(kAccount));
  EXPECT_TRUE(latest.available);
  EXPECT_EQ(latest.position_count, 4);

  auto s = mirel::run_mirel(kAccount);
  EXPECT_TRUE(s.greeks_available);
  auto last = open_desk().query_one(
      "SELECT summary FROM agent_log WHERE agent = 'Mirel' ORDER BY id DESC LIMIT 1");
  EXPECT_EQ(last.value()["summary"].as_text(),
            "Mirel complete | NLV: $0.00 | BP: $0.00 | Util: 0.0% | Expiring soon: 0");
}

}  // namespace
