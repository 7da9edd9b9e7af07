/*
 * Fills a fake desk database with accounts, positions, trades and screen rows, then checks the
 * text that the portfolio context builder makes from them. A fixture pins the clock and holds one
 * open connection; a test inserts its rows there, commits, and has the builder read them through a
 * second connection. Most checks look for fragments, so sections a test does not care about can
 * change without breaking it. The last test needs no database and checks the persona presets.
 */
#include "common/clock.h"
#include "sidecar/Team/orvell_presets.h"
#include "sidecar/api/assistant/portfolio_context.h"
#include "sidecar/api/state.h"
#include "tests/fakes/desk_fixture.h"
#include "tests/fakes/ledger_rows.h"

#include <gtest/gtest.h>

using namespace tamsel;
using test::add_position;
using test::add_trade;
using test::kAccount;

namespace {

bool has(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

}  // namespace

// The base fixture supplies the desk, and this one adds a fixed time and a single account.
// Expected day counts and date windows depend on that time, so moving it means recomputing them.
class PortfolioContext : public test::DeskTest {
 protected:
  void SetUp() override {
    DeskTest::SetUp();
    clock::set_now(*clock::parse_utc("2025-06-02T16:00:00Z"));
    desk_ = std::make_unique<sql::Db>(open_desk());
    // Both labels are set so that the expected lines show which one wins: they say "Main", the
    // user label, and not "Acct".
    desk_->execute("INSERT INTO accounts (account_number, label, user_label) VALUES (?, 'Acct', 'Main')",
                   {kAccount});
    desk_->commit();
  }
  void TearDown() override {
    // The connection is closed before the base class tears the desk down.
    desk_.reset();
    clock::set_now(std::nullopt);
    DeskTest::TearDown();
  }

  // Commits first, because SQLite hides one connection's uncommitted rows from another. Call it
  // after the last insert of a test.
  std::string context() {
    desk_->commit();
    auto conn = api::db();
    return api::_build_portfolio_context(conn);
  }

  // Stores one per-share snapshot dated the day before the pinned time. Theta and gamma are
  // constants that the expected totals rely on; an omitted dte or option price is stored as NULL.
  void greeks(std::int64_t position, double delta, std::optional<int> dte = std::nullopt,
              std::optional<double> option_price = std::nullopt) {
    desk_->execute(
        "INSERT INTO greeks_history (position_id, snapshot_at, delta, theta, gamma, dte, "
        "option_price) VALUES (?, '2025-06-01 16:00:00', ?, 0.02, -0.01, ?, ?)",
        {position, delta, dte, option_price});
  }

  std::unique_ptr<sql::Db> desk_;
};

TEST_F(PortfolioContext, AnEmptyDeskIsJustTheTitle) {
  // A desk without accounts: the positions join alone would have hidden nothing to show.
  desk_->execute("DELETE FROM accounts");
  // Compares the whole text, so any section that prints something for an empty desk fails here.
  EXPECT_EQ(context(), "## Portfolio Context\n");
}

TEST_F(PortfolioContext, AShortPutFeedsDeltaAndCashObligation) {
  auto id = add_position(*desk_, {.symbol = "XYZ   250620P00020000", .quantity = -2,
                                  .open_price = 1.0, .current_price = 0.5, .dte_at_entry = 30});
  // Greeks scale by -2 contracts of 100 shares: delta -0.25 * -200 = +50, theta 0.02 * -200 = -4,
  // gamma -0.01 * -200 = +2.
  greeks(id, -0.25, 18);
  // Two snapshots for one account, of which the second must win. The put ties up 20 * 100 * 2 =
  // $4,000, which is 10% of 40,000 but would be 40% of 10,000.
  desk_->execute(
      "INSERT INTO account_snapshots (account_number, net_liquidating_value, buying_power) "
      "VALUES (?, 10000, 5000), (?, 40000, 20000.5)",
      {kAccount, kAccount});
  const std::string text = context();
  EXPECT_TRUE(has(text, "- Main (taxable, tastytrade): NLV $40,000.00, Buying Power $20,000.50"))
      << text;
  EXPECT_TRUE(has(text, "Capital utilization: 10.0% (CSP notional $4,000)")) << text;
  EXPECT_TRUE(has(text, "- [id=" + std::to_string(id) +
                            "] Main: Short -2 XYZ $20.0 P exp 2025-06-20, 18d, 50% captured"))
      << text;
  EXPECT_TRUE(has(text, "Delta +50, Theta -4/day, Gamma +2.0")) << text;
  // A hex escape takes in every hex digit that follows it, so the character after each one here
  // must not be a digit or a letter from a to f.
  EXPECT_TRUE(has(text, "**Main**\n- XYZ: \xCE\x94 +50, CSP notional $4,000, shares \xE2\x80\x94, sector \xE2\x80\x94"))
      << text;
  EXPECT_TRUE(has(text, "- Unclassified: 100.0% ($4,000)\n- Total at-risk exposure: $4,000"))
      << text;
  EXPECT_TRUE(has(text, "  \xE2\x86\x92  TES ")) << text;
}

TEST_F(PortfolioContext, SharesWithoutAMarkCountAtTheirOpenPrice) {
  // A current price of 0 means no mark, so exposure falls back to 100 * 12 = $1,200. Each share
  // counts as one delta.
  add_position(*desk_, {.symbol = "ABC", .direction = "Long", .quantity = 100, .open_price = 12,
                        .current_price = 0, .instrument_type = "Equity"});
  desk_->execute("INSERT INTO sector_map (symbol, sector) VALUES ('ABC', 'Energy')");
  const std::string text = context();
  EXPECT_TRUE(has(text, "Main: 100 shares ABC @ $12.00\n")) << text;
  EXPECT_TRUE(has(text, "- Energy: 100.0% ($1,200)")) << text;
  EXPECT_TRUE(has(text, "Delta +100, Theta +0/day, Gamma +0.0")) << text;
}

TEST_F(PortfolioContext, ShortSharesCountAgainstTheDelta) {
  add_position(*desk_, {.symbol = "ABC", .direction = "Long", .quantity = 300, .open_price = 12,
                        .current_price = 12, .instrument_type = "Equity"});
  // The quantity is stored as a positive number, so the sign has to come from the direction: 300 -
  // 100 = +200.
  add_position(*desk_, {.symbol = "XYZ", .direction = "Short", .quantity = 100, .open_price = 20,
                        .current_price = 20, .instrument_type = "Equity"});
  const std::string text = context();
  EXPECT_TRUE(has(text, "Delta +200, Theta +0/day, Gamma +0.0")) << text;
}

TEST_F(PortfolioContext, AFloorBreachEndsThePositionLine) {
  // 76% captured with 96% of the time gone: TES under 0.8 and under 25% left.
  auto id = add_position(*desk_, {.symbol = "XYZ   250604P00050000", .quantity = -1,
                                  .open_price = 1.0, .current_price = 0.24, .dte_at_entry = 50});
  // Captured share over elapsed share is 0.76 / 0.96, about 0.79, just below the 0.8 limit.
  greeks(id, -0.1, 2, 0.24);
  const std::string text = context();
  const auto line_start = text.find("- [id=" + std::to_string(id) + "]");
  // Must stop the test here, since substr throws when its start is npos.
  ASSERT_NE(line_start, std::string::npos) << text;
  const std::string line = text.substr(line_start, text.find('\n', line_start) - line_start);
  EXPECT_TRUE(line.ends_with(" \xE2\x9A\xA0 FLOOR BREACH")) << line;
}

TEST_F(PortfolioContext, OnlyFinishedOptionGroupsCountAsCycles) {
  const std::string closed = "XYZ   250516P00020000";
  add_trade(*desk_, {.action = "STO", .symbol = closed, .executed_at = "2025-04-01T15:00:00Z", .total_value = 150});
  add_trade(*desk_, {.action = "BTC", .symbol = closed, .executed_at = "2025-04-11T15:00:00Z", .total_value = -50});
  // Sold but never bought back, so its 90 stays out of the cycle count and the total.
  add_trade(*desk_, {.action = "STO", .symbol = "XYZ   250620P00020000", .total_value = 90});
  add_trade(*desk_, {.action = "STO", .symbol = "ABC   250516C00030000", .executed_at = "2025-04-01T15:00:00Z", .total_value = 20});
  // The cost is entered as a positive number here and as a negative one for XYZ, yet both must be
  // subtracted: 20 - 80 = -60 and 150 - 50 = +100. Together that gives 40 in total, 20 per cycle,
  // and (10 + 2) / 2 = 6 days on average.
  add_trade(*desk_, {.action = "BTC", .symbol = "ABC   250516C00030000", .executed_at = "2025-04-03T15:00:00Z", .total_value = 80});
  const std::string text = context();
  EXPECT_TRUE(has(text, "### Trading Performance (All-Time)\n2 cycles | 50.0% win rate (1W 1L) | "
                        "avg $+20/cycle | avg 6d | $+40 total\nBest: XYZ $+100, ABC $-60\n"
                        "Worst: ABC $-60\n"))
      << text;
}

TEST_F(PortfolioContext, ScreensThatNeverRanLeaveOnlyTheirSectionsOut) {
  add_position(*desk_, {.symbol = "XYZ   250620P00020000", .quantity = -1, .open_price = 1.0});
  desk_->execute(
      "INSERT INTO watchlists (name, owner) VALUES ('Put Screen', 'brask');"
      "");
  // last_insert_rowid() must still refer to the watchlist, so no other insert may come between
  // these two statements.
  desk_->execute(
      "INSERT INTO watchlist_items (watchlist_id, symbol, brask_score, filter_mode, price, iv, "
      "iv_rank) VALUES (last_insert_rowid(), 'QQQ', 8.25, 'strict', 400, 0.25, NULL)");
  desk_->execute(
      "INSERT INTO wheel_cycles (account_number, underlying_symbol, phase, assignment_strike, "
      "total_premium_collected) VALUES (?, 'XYZ', 'call', 48.6, 1234.4)",
      {kAccount});
  // Only the first date falls within 30 days of the pinned 2 June. The open XYZ position above
  // makes the symbol a held underlying.
  desk_->execute(
      "INSERT INTO earnings_calendar (symbol, earnings_date, time_of_day, confirmed) VALUES "
      "('XYZ', '2025-06-10', 'AMC', 0), ('XYZ', '2025-08-10', 'AMC', 1)");
  const std::string text = context();
  // A screen without results must be left out silently, not reported as an error.
  EXPECT_FALSE(has(text, "unavailable")) << text;
  EXPECT_FALSE(has(text, "Covered Call Opportunities"));
  EXPECT_FALSE(has(text, "LEAPS"));
  // 8.25 is an exact tie in binary and rounds to the even digit, giving 8.2 and not 8.3.
  EXPECT_TRUE(has(text, "- QQQ: score 8.2, mode strict, price $400.00, IV 25.0%, IVR \xE2\x80\x94"))
      << text;
  EXPECT_TRUE(has(text, "- XYZ [Main] [call]: assigned $49, prem $1,234")) << text;
  EXPECT_TRUE(has(text, "### Upcoming Earnings (next 30 days, held underlyings)\n"
                        "- XYZ: 2025-06-10 AMC (estimated)\n"))
      << text;
  EXPECT_FALSE(has(text, "2025-08-10"));
}

TEST_F(PortfolioContext, ScreenTablesWhenTheyExist) {
  // The test creates this table itself, so the section's queries depend on the column names given
  // here.
  desk_->execute(
      "CREATE TABLE zilo_cc_evaluations (id INTEGER PRIMARY KEY, symbol TEXT, evaluated_at TEXT, "
      "account_number TEXT, rank INTEGER, strike REAL, expiration TEXT, dte INTEGER, mid REAL, "
      "annualized_yield_pct REAL, score REAL, below_basis INTEGER, basis_gap_pct REAL)");
  // The May row has the higher score, 9.9 against 7.5, but comes from an older evaluation, so it
  // must not appear.
  desk_->execute(
      "INSERT INTO zilo_cc_evaluations (symbol, evaluated_at, account_number, rank, strike, "
      "expiration, dte, mid, annualized_yield_pct, score, below_basis, basis_gap_pct) VALUES "
      "('ABC', '2025-06-01T10:00:00', ?, 1, 30, '2025-06-20', 18, 0.5, 22.25, 7.5, 0, 4.25), "
      "('ABC', '2025-05-01T10:00:00', ?, 1, 28, '2025-05-20', 18, 0.5, 9, 9.9, 0, 1)",
      {kAccount, kAccount});
  const std::string text = context();
  EXPECT_TRUE(has(text, "### Covered Call Opportunities (top strike per position)\n"
                        "- ABC [Main]: $30.00 exp 2025-06-20 (18d), mid $0.50, yield 22.2% ann., "
                        "score 7.5, +4.2% vs basis\n"))
      << text;
  EXPECT_FALSE(has(text, "$28.00"));
}

TEST(Presets, UnknownIdsFallBackAndCustomHasNoBlock) {
  for (const char* id : {"", "unknown_id"}) {
    EXPECT_EQ(orvell_presets::get_preset(id).id, "wheel_purist") << id;
  }
  EXPECT_EQ(orvell_presets::preset_block(orvell_presets::get_preset("custom")), "");
  for (const auto& p : orvell_presets::PRESETS) {
    // The custom preset yields an empty block, which would fail the heading checks below.
    if (p.id == "custom") continue;
    const std::string block = orvell_presets::preset_block(p);
    // rfind with position 0 can match only at the start, which makes this a prefix check.
    EXPECT_EQ(block.rfind("## Persona: " + std::string(p.label) + "\n\n### Additional role guidance\n- ", 0), 0u);
    EXPECT_TRUE(block.ends_with("\n")) << p.id;
    EXPECT_NE(block.find("\n\n### Additional response guidelines\n- "), std::string::npos);
  }
}
