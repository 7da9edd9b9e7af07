// The wheel exit formula by hand-computed cases, the cycle upkeep on a fixture desk and
// through a sync of the fake TastyTrade account, and the account analysis of the brief.
#include "common/json_instances.h"
#include "sidecar/Team/zilo.h"

#include "common/memory_secret_store.h"
#include "sidecar/Team/fmp.h"
#include "sidecar/Team/keychain.h"
#include "sidecar/Team/iso_day.h"
#include "sidecar/Team/option_symbol.h"
#include "sidecar/Team/sync.h"
#include "sidecar/Team/tasty_client.h"
#include "tests/fakes/fake_tastytrade.h"
#include "tests/fakes/ledger_rows.h"
#include "tests/ledger/paper_account.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tuple>

using namespace tamsel;
using namespace tamsel::test;
using ::testing::ElementsAre;

namespace {

// The start line of the log that RunZiloSummarisesTheAccount expects spells this number out again,
// so both must change together.
const char* const kAcct = "5WX01";

// A short put at strike 50 opened at 1.00 with 30 days at entry, expiring `dte` days after
// the pinned day (2025-06-02).
zilo::PositionInput short_put(double current, int dte, std::optional<int> dte_at_entry = 30) {
  zilo::PositionInput p;
  p.id = 1;
  // The symbol has the same text for any dte, so the expiry reaches the formula through
  // expiration_date alone.
  p.symbol = "KO    2506xxP00050000";
  p.underlying_symbol = "KO";
  p.instrument_type = "Equity Option";
  p.option_type = "P";
  p.strike = 50;
  // The base day must equal the day the fixtures pin the clock to, or the days to expiry of the
  // cases no longer match dte. A dte of 5 gives 2025-06-07.
  p.expiration_date = ledger::shift_iso_date("2025-06-02", dte).value();
  p.dte_at_entry = dte_at_entry;
  p.quantity = 1;
  p.direction = "Short";
  p.open_price = 1.0;
  p.current_price = current;
  return p;
}

// Pins the clock because days to expiry are counted from the current day. These tests need no
// desk, as the position, the overweight sectors and the score are handed in as arguments.
class ExitFormula : public ::testing::Test {
 protected:
  ExitFormula() { clock::set_now(clock::parse_utc("2025-06-02T12:00:00Z")); }
  // Clears the pinned time, which is global state and would otherwise carry over into the tests
  // that run next in the same process.
  ~ExitFormula() override { clock::set_now(std::nullopt); }

  // Passes the score explicitly, so nullopt here means no score, whereas the one-argument call in
  // BestPutScreenScoreOfActiveItems picks the score up from the desk. The check is an EXPECT
  // because ASSERT macros return without a value and don't compile in a function that returns one;
  // the empty record then lets the caller go on without dereferencing nothing.
  static zilo::ExitAnalysis analyse(const zilo::PositionInput& p,
                                    std::optional<double> brask = std::nullopt,
                                    const std::vector<std::string>& overweight = {}) {
    auto a = zilo::compute_exit_analysis(p, overweight, {}, brask);
    EXPECT_TRUE(a.has_value());
    return a.value_or(zilo::ExitAnalysis{});
  }
};

// TES is the captured percentage divided by the elapsed percentage of the entry DTE. At 5 of 30
// days, 25 / 30 or 83.3 percent has elapsed, so a capture of 30 gives 0.36 and a capture of 15
// gives 0.18. With 50 of 60 days left, -40 / 16.7 gives -2.4.
TEST_F(ExitFormula, ShortPutsLabelledByHand) {
  struct Case {
    const char* name;
    zilo::PositionInput position;
    const char* action;
    double tes;
  };
  // The two 5 DTE cases need an underlying price, which short_put leaves unset; assignment is
  // accepted for a put with the underlying at or below the strike.
  auto at_48 = short_put(0.70, 5);
  at_48.underlying_price = 48;
  auto at_52 = short_put(0.85, 5);
  at_52.underlying_price = 52;
  const Case cases[] = {
      // capture 70 >= 66 (premium 100 keeps the bare threshold); elapsed 10/30, TES 2.1.
      {"0.30 at 20 DTE closes", short_put(0.30, 20), zilo::CLOSE, 2.1},
      // capture 60 in 50..66, TES 60 / 33.3 = 1.8 > 1.5, no put-screen score.
      {"0.40 with TES 1.8 monitors", short_put(0.40, 20), zilo::HOLD_MONITOR, 1.8},
      // capture 30 >= 25, 5 DTE < 7, underlying 48 <= strike 50.
      {"0.70 at 5 DTE in the money is assigned", at_48, zilo::ACCEPT_ASSIGNMENT, 0.36},
      // capture 15 < 25 (no assignment), 5 DTE < 7 and 15 < 50: the roll trigger.
      {"0.85 at 5 DTE rolls", at_52, zilo::EVALUATE_ROLL, 0.18},
      // remaining 20 < 25 and TES 0.0 (no entry DTE) < 0.8.
      {"0.20 without entry DTE breaches the floor", short_put(0.20, 20, 0), zilo::FLOOR_BREACH,
       0.0},
      // entry DTE 10 below the current 20: elapsed -100%, TES 0.0; capture 50 holds.
      {"bad entry data gives TES 0", short_put(0.50, 20, 10), zilo::HOLD, 0.0},
      // option dearer than sold (capture -40), 50 DTE, no score; elapsed 10/60.
      {"negative capture far out holds", short_put(1.40, 50, 60), zilo::HOLD, -2.4},
  };
  for (const auto& c : cases) {
    auto a = analyse(c.position);
    EXPECT_EQ(a.action, c.action) << c.name;
    EXPECT_DOUBLE_EQ(a.tes, c.tes) << c.name;
  }
}

// Uses a position with entry DTE 0 and quantity 0 to show what the record holds when its inputs
// can't be divided by or multiplied with.
TEST_F(ExitFormula, RecordFields) {
  auto p = short_put(0.20, 20, 0);
  p.wheel_premium_collected = 320;
  p.quantity = 0;
  auto a = analyse(p);
  EXPECT_DOUBLE_EQ(a.quantity, 1);  // 0 counts as one contract
  EXPECT_DOUBLE_EQ(a.total_premium, 100);
  EXPECT_DOUBLE_EQ(a.pct_captured, 80.0);
  EXPECT_DOUBLE_EQ(a.pct_remaining, 20.0);
  // With an entry DTE of 0 there is nothing to divide by, so the elapsed percentage stays empty
  // while TES is reported as 0.0.
  EXPECT_FALSE(a.days_elapsed_pct.has_value());
  EXPECT_EQ(a.current_dte, 20);
  EXPECT_EQ(a.sector, "Unknown");
  EXPECT_EQ(a.company_name, "");
  EXPECT_DOUBLE_EQ(a.assignment_cost_basis.value(), 46.8);  // 50 - 320 / 100
  EXPECT_DOUBLE_EQ(a.wheel_premium_collected, 320);

  auto bad = short_put(0.5, 20, 10);
  // An entry DTE below the current one is kept as a negative percentage, not clamped: (10 - 20) /
  // 10 is -100.
  EXPECT_DOUBLE_EQ(analyse(bad).days_elapsed_pct.value(), -100.0);

  // Readers of the JSON see the keys in the order they were written, so the test fixes the first
  // key, the last key and the count. A field added to the record has to be counted here too.
  auto json = zilo::to_json(a);
  std::vector<std::string> keys;
  for (const auto& [k, v] : json.items()) keys.push_back(k);
  EXPECT_EQ(keys.front(), "position_id");
  EXPECT_EQ(keys.back(), "action");
  EXPECT_EQ(keys.size(), 29u);
  // Compares the printed text because a whole quantity must appear as 1 and not as 1.0, a
  // difference that a numeric comparison would not notice.
  EXPECT_EQ(json["quantity"].dump(), "1");
  EXPECT_EQ(json["action"], zilo::FLOOR_BREACH);
}

// The threshold starts from 75 for a call at or above its cost basis, 68 for one below it and 66
// for a put. The first group gains 12, 7, 3 or 0 points at 50, 30, 20 and 10 DTE, the others gain
// none for time. Premium then shifts it: 40 dollars lowers a put by 10 and a call below basis by
// 5, while 200 dollars raises them by 5 and a call above basis by 3.
TEST_F(ExitFormula, CloseThresholds) {
  // The current price equals the open price, so the capture is 0 and the case depends on strike,
  // basis, premium and DTE. An open of 2.0 stands for 200 dollars of premium.
  auto call = [](double strike, double basis, double open, int dte) {
    auto p = short_put(open, dte);
    p.option_type = "C";
    p.strike = strike;
    p.open_price = open;
    p.current_price = open;
    p.effective_cost_basis = basis;
    return p;
  };
  auto put = [](double open) {
    auto p = short_put(open, 20);
    p.open_price = open;
    p.current_price = open;
    return p;
  };
  // Without a basis the strike can't be compared, so the call gets the put's 66 and is not marked
  // as above its basis, although 55 would beat the 50 removed here.
  auto unknown_basis = call(55, 50, 1.0, 20);
  unknown_basis.effective_cost_basis.reset();
  struct Case {
    const char* name;
    zilo::PositionInput position;
    double threshold;
    bool above_basis;
  };
  const Case cases[] = {
      {"call above basis, 50 DTE, $200: 75 + 12 + 3", call(55, 50, 2.0, 50), 90, true},
      {"call at basis, 30 DTE, $100: 75 + 7", call(50, 50, 1.0, 30), 82, true},
      {"call above basis, 20 DTE: 75 + 3", call(55, 50, 1.0, 20), 78, true},
      {"call above basis, 10 DTE, $100: bare target", call(55, 50, 1.0, 10), 75, true},
      {"call below basis, $40: 68 - 5", call(45, 50, 0.40, 20), 63, false},
      {"call below basis, $200: 68 + 5", call(45, 50, 2.0, 20), 73, false},
      {"call without a basis is read like a put", unknown_basis, 66, false},
      {"put, $40: 66 - 10", put(0.40), 56, false},
      {"put, $200: 66 + 5", put(2.0), 71, false},
  };
  for (const auto& c : cases) {
    auto a = analyse(c.position);
    EXPECT_DOUBLE_EQ(a.close_threshold, c.threshold) << c.name;
    EXPECT_EQ(a.cc_above_cb, c.above_basis) << c.name;
  }
  // For a call the assignment basis is the effective cost basis of the shares, here 50, and not
  // the strike of 45 less premium as it is for a put.
  EXPECT_DOUBLE_EQ(analyse(call(45, 50, 2.0, 20)).assignment_cost_basis.value(), 50);
}

TEST_F(ExitFormula, OverweightSectorLowersTheThresholdInsideTheDecisionOnly) {
  // $40 of premium: threshold 56; capture 52 (0.192 now) closes at 51 when overweight.
  auto p = short_put(0.192, 20);
  // Lowering the open price to 0.40 is what makes the capture (0.40 - 0.192) / 0.40 = 52 percent,
  // which lies between the lowered threshold of 51 and the normal 56.
  p.open_price = 0.40;
  p.current_price = 0.192;
  p.sector = "Energy";
  auto plain = analyse(p);
  EXPECT_EQ(plain.action, zilo::HOLD_MONITOR);  // TES 52 / 33.3 = 1.56
  auto heavy = analyse(p, std::nullopt, {"Energy"});
  EXPECT_TRUE(heavy.sector_overweight);
  EXPECT_EQ(heavy.action, zilo::CLOSE);
  // The record keeps the unlowered threshold, so a maintainer can see a CLOSE with a capture of 52
  // beside a threshold of 56; the overweight flag explains the gap.
  EXPECT_DOUBLE_EQ(heavy.close_threshold, 56);
  // Unknown means the sector could not be determined, so it does not count as overweight even when
  // the list names it.
  p.sector = "Unknown";
  EXPECT_FALSE(analyse(p, std::nullopt, {"Unknown"}).sector_overweight);
}

// Each position breaks one precondition of the formula: it must be a short option with a nonzero
// open price, a current price and an expiry that parses. The result is then empty instead of a
// record with made-up figures.
TEST_F(ExitFormula, PositionsOutsideTheFormula) {
  auto longs = short_put(0.3, 20);
  longs.direction = "Long";
  auto shares = short_put(0.3, 20);
  shares.instrument_type = "Equity";
  // The captured percentage is a share of the open price, so a zero here would be a division by
  // zero.
  auto free = short_put(0.3, 20);
  free.open_price = 0;
  auto unpriced = short_put(0.3, 20);
  unpriced.current_price.reset();
  auto no_expiry = short_put(0.3, 20);
  no_expiry.expiration_date.reset();
  auto bad_expiry = short_put(0.3, 20);
  bad_expiry.expiration_date = "soon";
  for (const auto& p : {longs, shares, free, unpriced, no_expiry, bad_expiry}) {
    // Calls the formula directly because analyse would report the empty result expected here as a
    // failure.
    EXPECT_FALSE(zilo::compute_exit_analysis(p, {}, {}, std::nullopt).has_value());
  }
}

// Tests the decision step by itself, with capture, TES and DTE given as plain inputs, so neither a
// clock nor a desk is needed. The order of the rules matters: the floor breach wins even at a
// capture of 90, which would otherwise close.
TEST(DetermineAction, DecisionTable) {
  struct Case {
    const char* name;
    // The rows name just the fields that decide them and leave the rest at their defaults.
    // Designated initializers must follow the declaration order of the struct, so reordering its
    // fields breaks these rows.
    zilo::ActionInputs in;
    const char* action;
  };
  // Many rows sit on or beside a limit. A TES of 1.5 is not enough, as it must be exceeded; an
  // underlying equal to the strike is enough for assignment; a capture equal to the roll ceiling
  // no longer rolls. A put captured at 30 percent is assigned at 5 DTE, at 20 percent it rolls,
  // and a call with the same prices as that put rolls at 30 percent too.
  const Case cases[] = {
      {"floor first",
       {.pct_captured = 90, .close_threshold = 66, .floor_breach = true},
       zilo::FLOOR_BREACH},
      {"capture at threshold closes",
       {.pct_captured = 66, .close_threshold = 66, .current_dte = 3},
       zilo::CLOSE},
      {"60 of 66, TES 2.0, score 7",
       {.pct_captured = 60, .tes = 2.0, .close_threshold = 66, .current_dte = 20, .brask_score = 7},
       zilo::CLOSE},
      {"60 of 66, TES 2.0, no score",
       {.pct_captured = 60, .tes = 2.0, .close_threshold = 66, .current_dte = 20},
       zilo::HOLD_MONITOR},
      {"60 of 66, TES 1.5 exactly",
       {.pct_captured = 60, .tes = 1.5, .close_threshold = 66, .current_dte = 20, .brask_score = 9},
       zilo::HOLD},
      {"put 30% at 5 DTE at the strike",
       {.pct_captured = 30,
        .close_threshold = 66,
        .current_dte = 5,
        .option_type = "P",
        .underlying_price = 50,
        .strike = 50},
       zilo::ACCEPT_ASSIGNMENT},
      {"put 20% at 5 DTE in the money",
       {.pct_captured = 20,
        .close_threshold = 66,
        .current_dte = 5,
        .option_type = "P",
        .underlying_price = 45,
        .strike = 50},
       zilo::EVALUATE_ROLL},
      {"call 30% at 5 DTE in the money rolls",
       {.pct_captured = 30,
        .close_threshold = 66,
        .current_dte = 5,
        .option_type = "C",
        .underlying_price = 45,
        .strike = 50},
       zilo::EVALUATE_ROLL},
      {"roll ceiling is exclusive",
       {.pct_captured = 40, .close_threshold = 66, .current_dte = 5, .roll_captured_ceiling = 40},
       zilo::HOLD},
      {"score 8 rolls far out",
       {.pct_captured = 10, .close_threshold = 66, .current_dte = 30, .brask_score = 8},
       zilo::EVALUATE_ROLL},
      {"overweight: 44 becomes 40",
       {.pct_captured = 41, .close_threshold = 44, .current_dte = 30, .sector_overweight = true},
       zilo::CLOSE},
      {"negative capture far out",
       {.pct_captured = -30, .close_threshold = 66, .current_dte = 50},
       zilo::HOLD},
  };
  for (const auto& c : cases) EXPECT_EQ(zilo::determine_action(c.in), c.action) << c.name;
}

// ---- Upkeep and analysis on a desk ------------------------------------------------------

class ZiloDesk : public LedgerTest {
 protected:
  // The secret store is global, so it is swapped for one in memory after the base fixture is
  // ready, and TearDown undoes the steps in reverse.
  void SetUp() override {
    LedgerTest::SetUp();
    keychain::use_secret_store(std::make_unique<MemorySecretStore>());
  }
  void TearDown() override {
    keychain::use_secret_store(nullptr);
    LedgerTest::TearDown();
  }

  // Adds a priced position and returns its row id. The helpers commit before returning because the
  // functions under test take no desk and would not see uncommitted rows.
  std::int64_t put_at(const std::string& account, const std::string& symbol, double open,
                      double current) {
    auto desk = open_desk();
    auto id = add_position(desk, {.symbol = symbol,
                                  .quantity = 1,
                                  .open_price = open,
                                  .current_price = current,
                                  .dte_at_entry = 30,
                                  .account = account});
    desk.commit();
    return id;
  }
  std::int64_t trade(const TradeFields& t) {
    auto desk = open_desk();
    auto id = add_trade(desk, t);
    desk.commit();
    return id;
  }
  // A row that names no direction counts as short: the short options of
  // RunZiloSummarisesTheAccount are added without one, while shares and long calls say Long.
  std::int64_t position(const PositionFields& p) {
    auto desk = open_desk();
    auto id = add_position(desk, p);
    desk.commit();
    return id;
  }

  // Company profiles come from the cache only: no key, so no request leaves the machine.
  ScopedEnv no_finnhub_{"FINNHUB_API_KEY", nullptr};
};

// An OCC symbol: the root padded to six characters, the expiry as yymmdd, P or C, and the strike
// times 1000 in eight digits. This one is a put at 50 expiring 2025-06-20, 18 days after the
// pinned day.
const std::string kKoPut = "KO    250620P00050000";

// Both accounts hold the same symbol, so a match on symbol alone could attach a trade to the wrong
// position.
TEST_F(ZiloDesk, TradesLinkWithinTheirOwnAccount) {
  exec("INSERT INTO accounts (account_number, label) VALUES ('5WX02', 'Other')");
  auto mine = put_at(kAcct, kKoPut, 1.0, 0.5);
  auto theirs = put_at("5WX02", kKoPut, 1.0, 0.5);
  auto t1 = trade({.action = "STO", .symbol = kKoPut, .fill_price = 1.0, .account = kAcct});
  auto t2 = trade({.action = "STO", .symbol = kKoPut, .fill_price = 1.1, .account = "5WX02"});
  // No position has the 45 strike, so this trade stays unlinked and shows up in neither count.
  trade({.action = "STO", .symbol = "KO    250620P00045000", .account = kAcct});

  auto first = zilo::link_trades_to_positions();
  EXPECT_EQ(first.linked, 2);
  EXPECT_EQ(first.already_linked, 0);
  EXPECT_EQ(count("SELECT position_id FROM trades WHERE id = ?", {t1}), mine);
  EXPECT_EQ(count("SELECT position_id FROM trades WHERE id = ?", {t2}), theirs);

  // A second run must change nothing: the two links from the first are reported as already made,
  // and the trade without a position is still left out.
  auto again = zilo::link_trades_to_positions();
  EXPECT_EQ(again.linked, 0);
  EXPECT_EQ(again.already_linked, 2);
  EXPECT_EQ(events("Zilo").back(), "Trade linking: 0 linked, 2 already linked");
}

// The entry DTE is the number of days from the opening fill to the expiry. From 2025-05-02 to
// 2025-06-20 that is 49, which replaces the stored 30; a fill dated after the expiry gives 0
// instead of a negative number.
TEST_F(ZiloDesk, EntryDteFromTheFirstOpeningFill) {
  struct Case {
    const char* name;
    std::optional<std::string> opened;  // the STO's executed_at, none for no trade
    std::optional<int> stored;
    std::optional<int> expected;  // none: left as stored
  };
  const Case cases[] = {
      {"broker time with Z", "2025-05-02T15:00:00.000Z", 30, 49},
      {"imported time", "2025-05-21T23:30:00+00:00", 30, 30},
      {"after the expiry", "2025-06-25T15:00:00Z", 5, 0},
      {"no opening trade", std::nullopt, 12, std::nullopt},
      {"unreadable time", "yesterday", 12, std::nullopt},
  };
  std::vector<std::int64_t> ids;
  // Every case gets its own strike and thereby its own symbol, so all five can lie on one desk and
  // be handled by a single run without their trades mixing.
  int strike = 40;
  for (const auto& c : cases) {
    std::string symbol = ledger::occ_symbol("KO", "2025-06-20", 'P', strike++);
    ids.push_back(position({.symbol = symbol, .dte_at_entry = c.stored, .account = kAcct}));
    if (c.opened) {
      trade({.action = "STO", .symbol = symbol, .executed_at = *c.opened, .account = kAcct});
    }
    // A later opening fill and another account's earlier one do not count.
    trade({.action = "BTC",
           .symbol = symbol,
           .executed_at = "2025-01-01T10:00:00Z",
           .account = kAcct});
    // An opening fill of the same symbol in another account. If accounts were mixed up, the first
    // case would give 169 days instead of 49, and the case without an opening trade would find
    // one.
    trade({.action = "STO",
           .symbol = symbol,
           .executed_at = "2025-01-02T10:00:00Z",
           .account = "5WX09"});
  }
  auto r = zilo::fix_dte_at_entry();
  EXPECT_EQ(r.corrected, 2);
  EXPECT_EQ(r.unchanged, 1);
  // A fill whose time can't be read counts the same as no fill, and the stored value of 12 is left
  // alone in both cases.
  EXPECT_EQ(r.no_trade_found, 2);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto stored = rows("SELECT dte_at_entry FROM positions WHERE id = ?", {ids[i]})
                      .at(0)["dte_at_entry"]
                      .opt_int();
    // Falls back to the stored value where the run should not touch the row, which checks that a
    // failed lookup does not overwrite it with null or 0.
    auto expected = cases[i].expected ? cases[i].expected : cases[i].stored;
    EXPECT_EQ(stored, expected) << cases[i].name;
  }
  EXPECT_EQ(events("Zilo").back(), "DTE correction: 2 corrected, 1 unchanged, 2 no trade found");
}

// Builds four underlyings in one account: a lone short put, shares with a short call, a lone long
// call, and an existing shares cycle that gains a call. The first two start a cycle, the third
// does not and the fourth moves its cycle on.
TEST_F(ZiloDesk, WheelCyclesFromTheOpenPositions) {
  const std::string pep_call = "PEP   250718C00150000";
  auto ko_put = position({.symbol = kKoPut, .open_price = 1, .account = kAcct});
  auto pep_shares = position({.symbol = "PEP",
                              .direction = "Long",
                              .quantity = 100,
                              .open_price = 145,
                              .instrument_type = "Equity",
                              .account = kAcct});
  auto pep_call_id = position({.symbol = pep_call, .open_price = 2, .account = kAcct});
  auto spy_long = position(
      {.symbol = "SPY   250718C00600000", .direction = "Long", .open_price = 3, .account = kAcct});
  // An active shares cycle for MSFT, whose shares now carry a call: the phase moves on.
  exec(
      "INSERT INTO wheel_cycles (account_number, underlying_symbol, status, phase, "
      "shares_held) VALUES (?, 'MSFT', 'active', 'shares', 100)",
      {kAcct});
  // The id 1 is that of the cycle inserted just above, the first row of the table, so no cycle may
  // be inserted before it.
  auto msft_shares = position({.symbol = "MSFT",
                               .direction = "Long",
                               .quantity = 100,
                               .open_price = 400,
                               .instrument_type = "Equity",
                               .account = kAcct,
                               .wheel_cycle_id = 1});
  auto msft_call = position({.symbol = "MSFT  250718C00420000", .open_price = 4, .account = kAcct});

  auto r = zilo::create_wheel_cycles();
  EXPECT_EQ(r.created, 2);            // KO put, PEP covered call; SPY long call makes none
  // Positions that start a new cycle are not counted here, although the KO put and both PEP
  // positions are linked as well.
  EXPECT_EQ(r.updated_positions, 1);  // the MSFT call joins the existing cycle

  // Reads a position together with its cycle. The left join keeps a row for a position without a
  // cycle, with null cycle columns, which the SPY check relies on; the alias separates the
  // position's phase from that of the cycle.
  auto cycle_of = [&](std::int64_t id) {
    return rows(
               "SELECT w.* , p.wheel_phase AS position_phase FROM positions p "
               "LEFT JOIN wheel_cycles w ON w.id = p.wheel_cycle_id WHERE p.id = ?",
               {id})
        .at(0);
  };
  auto ko = cycle_of(ko_put);
  EXPECT_EQ(ko["phase"].as_text(), "put");
  EXPECT_EQ(ko["position_phase"].as_text(), "put");
  // A put cycle holds no shares yet, so it has neither a share count nor an assignment strike.
  EXPECT_EQ(ko["shares_held"].as_int(), 0);
  EXPECT_TRUE(ko["assignment_strike"].is_null());
  EXPECT_EQ(ko["started_at"].as_text(), "2025-06-02 12:00:00");
  // The cycle carries the phase of the pair, covered_call, while each position keeps its own role:
  // shares for the stock and covered_call for the option.
  auto pep = cycle_of(pep_shares);
  EXPECT_EQ(pep["phase"].as_text(), "covered_call");
  EXPECT_EQ(pep["position_phase"].as_text(), "shares");
  EXPECT_EQ(pep["shares_held"].as_int(), 100);
  // Taken from the open price of the shares, 145, and not from the strike of the call, 150.
  EXPECT_DOUBLE_EQ(pep["assignment_strike"].as_double(), 145);
  EXPECT_EQ(cycle_of(pep_call_id)["position_phase"].as_text(), "covered_call");
  EXPECT_TRUE(cycle_of(spy_long)["id"].is_null());
  EXPECT_EQ(cycle_of(msft_shares)["phase"].as_text(), "covered_call");
  EXPECT_EQ(cycle_of(msft_call)["id"].as_int(), 1);
  EXPECT_EQ(events("Zilo").back(), "Wheel cycles: 2 created, 1 positions linked");

  auto again = zilo::create_wheel_cycles();
  EXPECT_EQ(again.created, 0);
  EXPECT_EQ(again.updated_positions, 0);
  // The seeded MSFT cycle plus the new KO and PEP ones; a repeated run adds no duplicates.
  EXPECT_EQ(count("SELECT count(*) FROM wheel_cycles"), 3);
}

TEST_F(ZiloDesk, ALongCallBesideAPutCycleHasNoPhaseOfItsOwn) {
  auto put = position({.symbol = kKoPut, .open_price = 1, .account = kAcct});
  auto call = position(
      {.symbol = "KO    250718C00070000", .direction = "Long", .open_price = 2, .account = kAcct});
  // A long call linked by an earlier run, which gave it the cycle's phase.
  exec(
      "INSERT INTO wheel_cycles (account_number, underlying_symbol, status, phase, shares_held) "
      "VALUES (?, 'SPY', 'active', 'put', 0)",
      {kAcct});
  auto spy_put = position({.symbol = "SPY   250718P00550000", .open_price = 4, .account = kAcct,
                           .wheel_cycle_id = 1});
  auto spy_call = position({.symbol = "SPY   250718C00600000", .direction = "Long",
                            .open_price = 3, .account = kAcct, .wheel_cycle_id = 1});
  // Puts the phase on both rows by hand, so the run has to clear a value already stored on the
  // long call while leaving the put's in place.
  exec("UPDATE positions SET wheel_phase = 'put' WHERE id IN (?, ?)", {spy_put, spy_call});

  zilo::create_wheel_cycles();
  auto phase_of = [&](std::int64_t id) {
    return rows("SELECT wheel_phase, wheel_cycle_id FROM positions WHERE id = ?", {id}).at(0);
  };
  EXPECT_EQ(phase_of(put)["wheel_phase"].as_text(), "put");
  EXPECT_FALSE(phase_of(call)["wheel_cycle_id"].is_null());  // still part of the KO cycle
  EXPECT_TRUE(phase_of(call)["wheel_phase"].is_null());
  EXPECT_EQ(phase_of(spy_put)["wheel_phase"].as_text(), "put");
  EXPECT_TRUE(phase_of(spy_call)["wheel_phase"].is_null());
}

// The score is the highest among active items on the list owned by brask.
TEST_F(ZiloDesk, BestPutScreenScoreOfActiveItems) {
  // With no scored items the result is empty and not 0, so that the formula can tell a missing
  // score from a low one.
  EXPECT_FALSE(zilo::_best_brask_score().has_value());
  exec("INSERT INTO watchlists (name, owner) VALUES ('Mine', 'user')");
  exec(
      "INSERT INTO watchlist_items (watchlist_id, symbol, brask_score, status) VALUES "
      "((SELECT id FROM watchlists WHERE owner = 'brask'), 'AAA', 8.5, 'active'), "
      "((SELECT id FROM watchlists WHERE owner = 'brask'), 'BBB', 9.5, 'inactive'), "
      "((SELECT id FROM watchlists WHERE owner = 'user'), 'CCC', 9.9, 'active')");
  // The 9.5 is inactive and the 9.9 belongs to the user's list, so 8.5 remains although both
  // others are higher.
  EXPECT_DOUBLE_EQ(zilo::_best_brask_score().value(), 8.5);
  // Capture 20 at 20 DTE would hold; the put-screen score of 8.5 makes it a roll.
  auto a = zilo::compute_exit_analysis(short_put(0.8, 20));
  EXPECT_EQ(a->action, zilo::EVALUATE_ROLL);
  EXPECT_DOUBLE_EQ(a->brask_score.value(), 8.5);
}

// Covers each group the summary separates: two KO puts, a PEP call below its cost basis, shares, a
// long call, an option without a price and a position of another account that must not be counted.
TEST_F(ZiloDesk, RunZiloSummarisesTheAccount) {
  const std::string ko_close = "KO    250620P00050000";
  const std::string ko_assign = "KO    250606P00050000";
  const std::string pep_call = "PEP   250718C00150000";
  position({.symbol = ko_close,
            .open_price = 1.0,
            .current_price = 0.3,
            .dte_at_entry = 30,
            .account = kAcct});
  // The id is kept for the two price snapshots below. The later one, 48, is at or below the strike
  // of 50 and leads to assignment with 30 percent captured at 4 DTE; the earlier 52 would not.
  auto assign = position({.symbol = ko_assign,
                          .open_price = 1.0,
                          .current_price = 0.7,
                          .dte_at_entry = 30,
                          .account = kAcct});
  exec(
      "INSERT INTO greeks_history (position_id, snapshot_at, underlying_price) VALUES "
      "(?, '2025-06-01 10:00:00', 52), (?, '2025-06-02 10:00:00', 48)",
      {assign, assign});
  exec(
      "INSERT INTO wheel_cycles (account_number, underlying_symbol, phase, "
      "effective_cost_basis) VALUES (?, 'PEP', 'covered_call', 151.5)",
      {kAcct});
  // The link to cycle 1 supplies the effective cost basis of 151.5. Against the strike of 150 this
  // gives the gap of -1.5 that raises the cost basis flag.
  position({.symbol = pep_call,
            .open_price = 2.0,
            .current_price = 1.8,
            .dte_at_entry = 50,
            .account = kAcct,
            .wheel_cycle_id = 1});
  position({.symbol = "PEP",
            .direction = "Long",
            .quantity = 100,
            .open_price = 145,
            .current_price = 150,
            .instrument_type = "Equity",
            .account = kAcct});
  position({.symbol = "SPY   250718C00600000",
            .direction = "Long",
            .open_price = 3,
            .current_price = 4,
            .account = kAcct});
  position({.symbol = "XYZ   250718P00020000", .open_price = 1, .account = kAcct});  // no mark
  position({.symbol = kKoPut, .open_price = 1, .current_price = 0.1, .account = "5WX09"});

  auto s = zilo::run_zilo(kAcct);

  // The unpriced XYZ put is not analysed and appears as the one other position in the log line
  // checked further down.
  EXPECT_EQ(s["short_options"], 3);
  EXPECT_EQ(s["equity_positions"], 1);
  EXPECT_EQ(s["long_options"], 1);
  EXPECT_EQ(s["close_recs"], 1);
  EXPECT_EQ(s["accept_assign_recs"], 1);
  EXPECT_EQ(s["hold_recs"], 1);  // the PEP call: capture 10 at 46 DTE
  EXPECT_EQ(s["floor_breaches"], 0);
  EXPECT_EQ(s["cost_basis_flags"], 1);
  EXPECT_EQ(s["cb_flags_list"][0]["symbol"], pep_call);
  EXPECT_DOUBLE_EQ(s["cb_flags_list"][0]["gap"].get<double>(), -1.5);
  EXPECT_EQ(s["accept_assign_list"][0]["symbol"], ko_assign);
  EXPECT_EQ(s["close_list"][0]["dte"], 18);
  // Counts underlyings and not positions: KO has two options but counts once, which with PEP, SPY
  // and XYZ makes 4. No profile is cached, so all fall under Unknown.
  EXPECT_EQ(s["sector_distribution"], nlohmann::ordered_json({{"Unknown", 4}}));
  // Unknown holds all four underlyings and is still not reported as overweight, since it is not a
  // real sector.
  EXPECT_TRUE(s["overweight_sectors"].empty());
  EXPECT_EQ(s["missing_sectors"].size(), 8u);
  EXPECT_EQ(s["all_short_options"][0]["sector"], "Unknown");
  EXPECT_EQ(s["equity_positions_list"][0]["quantity"], 100);

  auto log = events("Zilo");
  EXPECT_EQ(log.front(), "Zilo analysis started \xE2\x80\x94 account 5WX01");
  // The literal is split after each symbol because a hex escape takes in all hex digits that
  // follow, so a count written directly after it would become part of the escape.
  EXPECT_EQ(log.back(),
            "Zilo complete | 3 analyzed | \xF0\x9F\x9A\xA8"
            "0 \xF0\x9F\x9F\xA2"
            "1 "
            "\xF0\x9F\x94\xB4"
            "0 \xE2\x9C\x85"
            "1 \xE2\x9A\xAA"
            "1");
  EXPECT_THAT(log, ::testing::Contains("Analysis complete: 3 short options analyzed, 1 equity, "
                                       "1 long options, 1 other"));
  // The stored detail drops the close and cost basis lists that the returned summary still has,
  // and keeps the others checked here.
  auto detail = nlohmann::json::parse(detail_of(log.back()).value());
  EXPECT_FALSE(detail.contains("close_list"));
  EXPECT_FALSE(detail.contains("cb_flags_list"));
  EXPECT_TRUE(detail.contains("accept_assign_list"));
  EXPECT_TRUE(detail.contains("all_short_options"));
  EXPECT_THAT(log,
              ::testing::Contains("Cost basis flags: 1 CC position(s) below effective cost basis"));
}

TEST_F(ZiloDesk, SectorContextFromCompanyProfiles) {
  {
    auto desk = open_desk();
    // The cache table may not exist on a fresh desk, so it has to be created before the rows go
    // in.
    fmp::_ensure_cache_table(desk);
    // SPY has a profile whose sector is Unknown and XYZ has no profile at all; both must end up in
    // the same group.
    for (const auto& [symbol, name, sector] : {std::tuple{"KO", "Coca-Cola", "Consumer Defensive"},
                                               std::tuple{"PEP", "PepsiCo", "Consumer Defensive"},
                                               std::tuple{"SPY", "SPDR S&P 500", "Unknown"}}) {
      desk.execute(
          "INSERT INTO fmp_cache (symbol, company_name, sector, industry, mkt_cap, "
          "beta, price, cached_at) VALUES (?, ?, ?, '', 0, 0, 0, "
          "'2025-06-01T00:00:00+00:00')",
          {symbol, name, sector});
    }
    desk.commit();
  }
  // $40 of premium: threshold 56, lowered to 51 for an overweight sector; capture 52.
  const std::string ko = "KO    250620P00050000";
  position({.symbol = ko,
            .open_price = 0.40,
            .current_price = 0.192,
            .dte_at_entry = 30,
            .account = kAcct});
  position(
      {.symbol = "PEP   250620P00140000", .open_price = 1, .current_price = 0.9, .account = kAcct});
  position(
      {.symbol = "SPY   250620P00500000", .open_price = 1, .current_price = 0.9, .account = kAcct});
  position(
      {.symbol = "XYZ   250620P00020000", .open_price = 1, .current_price = 0.9, .account = kAcct});

  auto ctx = zilo::_get_sector_context(kAcct);
  EXPECT_EQ(ctx.total_underlyings, 4);
  EXPECT_THAT(ctx.by_sector, ElementsAre(std::pair<std::string, int>{"Consumer Defensive", 2},
                                         std::pair<std::string, int>{"Unknown", 2}));
  // Unknown also holds 2 of 4 but is left out of the list.
  EXPECT_THAT(ctx.overweight, ElementsAre("Consumer Defensive"));  // 2 of 4 > 30%
  EXPECT_EQ(ctx.missing_sectors.size(), 7u);
  EXPECT_EQ(ctx.missing_sectors.front(), "Technology");
  EXPECT_EQ(ctx.company_names["KO"], "Coca-Cola");

  auto analysis = zilo::analyze_all_positions(kAcct);
  // Stops the test if the count is wrong, because the indexes below would read past the end of the
  // vector. Index 0 is the KO put and index 2 the SPY put.
  ASSERT_EQ(analysis.short_options.size(), 4u);
  const auto& first = analysis.short_options[0];
  EXPECT_EQ(first.symbol, ko);
  EXPECT_EQ(first.company_name, "Coca-Cola");
  EXPECT_EQ(first.sector, "Consumer Defensive");
  EXPECT_TRUE(first.sector_overweight);
  // The overweight sector found from the cached profiles reaches the decision: 52 is enough for
  // the lowered 51, whereas the recorded threshold stays at 56.
  EXPECT_EQ(first.action, zilo::CLOSE);
  EXPECT_DOUBLE_EQ(first.close_threshold, 56);
  EXPECT_EQ(analysis.short_options[2].sector, "Unknown");  // SPY's profile has no sector
  EXPECT_FALSE(analysis.short_options[2].sector_overweight);
}

// ---- Through a sync of the fake TastyTrade account --------------------------------------

class UpkeepAfterSync : public LedgerTest {
 protected:
  // Registers the upkeep functions with the sync, which is how linking, DTE correction and cycle
  // creation come to run inside run_full_sync and fill the counts of its result.
  void SetUp() override {
    LedgerTest::SetUp();
    tasty.add_account(kAccount);
    sync::set_zilo_upkeep(zilo::upkeep_hooks());
  }

  // Runs one sync with the given broker positions. Despite its name, fail_next is used here to
  // queue a normal answer for the next positions request, so it must be called before each sync.
  // Standard output is captured to keep the sync's printing out of the test log.
  sync::SyncResult run(const json& positions) {
    tasty.fail_next("GET", std::string("/accounts/") + kAccount + "/positions",
                    {FakeAnswer::json(tasty_items(positions))});
    auto client = tasty.client();
    ::testing::internal::CaptureStdout();
    auto result = sync::run_full_sync(*client, kAccount);
    ::testing::internal::GetCapturedStdout();
    return result;
  }

  // Takes the row with the highest id, since a symbol may have more than one row over time, and
  // throws if there is none.
  sql::Row position(const std::string& symbol) const {
    return rows("SELECT * FROM positions WHERE symbol = ? ORDER BY id DESC LIMIT 1", {symbol})
        .at(0);
  }

  FakeTastyTrade tasty;
};

// Follows one wheel from a sold put through its assignment to the shares, with a repeated sync
// after each stage to show that the upkeep settles.
TEST_F(UpkeepAfterSync, PutsAndAssignedSharesJoinTheirWheel) {
  const std::string put = paper::occ("KO", "2025-06-20", 'P', 50);
  tasty.add_fill(kAccount, put, "Sell to Open", 1, 1.0, "2025-05-23T15:00:00.000Z", "O-1");
  pin_day("2025-06-02");
  auto first = run(json::array({paper::option_position(put, 1, "Short", 1.0, 0.6)}));
  EXPECT_EQ(first.trades_linked, 1);
  EXPECT_EQ(first.dte_corrected, 1);  // stored 18 at the sync, 28 from the fill of 05-23
  EXPECT_EQ(first.cycles_created, 1);
  auto row = position(put);
  EXPECT_EQ(row["wheel_phase"].as_text(), "put");
  EXPECT_EQ(row["dte_at_entry"].as_int(), 28);
  EXPECT_EQ(count("SELECT count(*) FROM trades WHERE position_id = ?", {row["id"]}), 1);

  auto again = run(json::array({paper::option_position(put, 1, "Short", 1.0, 0.5)}));
  // The counts can't be negative, so a sum of 0 means that each of them is 0. Only the option's
  // price changed between the two syncs.
  EXPECT_EQ(again.trades_linked + again.dte_corrected + again.cycles_created, 0);
  EXPECT_EQ(count("SELECT count(*) FROM wheel_cycles"), 1);

  // The assignment is booked on the expiry day and the clock moves one day past it. The broker
  // then lists 100 shares at 50, the strike, in place of the put.
  tasty.add_assignment(kAccount, put, 1, "2025-06-20T21:00:00.000Z");
  pin_day("2025-06-21");
  run(json::array({paper::equity_position("KO", 100, 50, 51)}));
  auto cycles = rows("SELECT * FROM wheel_cycles WHERE status = 'active'");
  ASSERT_EQ(cycles.size(), 1u);
  // The cycle that began with the put moves on to shares; the final count of one row in the whole
  // table shows that no second cycle was started for them.
  EXPECT_EQ(cycles[0]["phase"].as_text(), "shares");
  auto shares = position("KO");
  EXPECT_EQ(shares["wheel_cycle_id"].as_int(), cycles[0]["id"].as_int());
  EXPECT_EQ(shares["wheel_phase"].as_text(), "shares");

  auto unchanged = run(json::array({paper::equity_position("KO", 100, 50, 51)}));
  EXPECT_EQ(unchanged.trades_linked + unchanged.dte_corrected + unchanged.cycles_created, 0);
  EXPECT_EQ(count("SELECT count(*) FROM wheel_cycles"), 1);
}

}  // namespace
