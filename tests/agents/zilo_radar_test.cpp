// The covered-call radar: scoring by hand-computed cases, the eligible holdings and their
// cost basis on a fixture desk, the TastyTrade chain reader, ranking, buy-write candidates
// from a fake Tradier, the table, and the batch program in both modes through Tradier and
// through the fake TastyTrade with its DXLink feed.
#include "sidecar/Team/zilo_radar.h"

#include "sidecar/Team/dxlink_streamer.h"
#include "sidecar/Team/screen_common.h"
#include "sidecar/Team/tradier_client.h"
#include "sidecar/Team/zilo_long_call.h"
#include "sidecar/zilo_radar_report.h"
#include "tests/agents/screen_market.h"
#include "tests/fakes/fake_dxlink.h"
#include "tests/fakes/fake_tastytrade.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace tamsel;
using namespace tamsel::test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using zilo_radar::Overrides;

namespace {

// ---- Scoring ---------------------------------------------------------------------------------

TEST(CoveredCallScoring, HandComputedCases) {
  // Each row gives the arguments that vary and the expected results. IV, open interest and volume
  // are fixed in the loop at values that do not hold a case back.
  struct Case {
    const char* name;
    double price, strike;
    int dte;
    std::optional<double> mid, delta, spread;
    Overrides p;
    std::optional<double> yield;
    std::optional<bool> premium_ok, dte_ok, otm_ok;
    bool pass;
    double score;
  };
  // Setting dte_max to 30 turns 33 days from ideal into a hard failure. The last two cases differ
  // in nothing but this override, and the score falls from 10.0 to 8.4.
  Overrides short_window;
  short_window.dte_max = 30;
  // A yield of 12.0 misses this floor of 15 but is marked partial, not failed. That blocks the
  // pass and costs 2.2 points, the same as a mid of 0.20 under the default floor.
  Overrides rich;
  rich.yield_min = 15;
  const Case cases[] = {
      {"mid 0.50 on a 50 stock at 30 DTE", 50, 52, 30, 0.50, 0.25, 0.05, {}, 12.0, true, true,
       true, true, 10.0},
      {"mid 0.20 is only partial and cannot pass", 50, 52, 30, 0.20, 0.25, 0.05, {}, 4.8,
       std::nullopt, true, true, false, 7.8},
      {"strike 99 on a 100 stock is not in the money", 100, 99, 30, 1.0, 0.25, 0.05, {}, 12.0,
       true, true, true, true, 10.0},
      {"strike 98.9 is", 100, 98.9, 30, 1.0, 0.25, 0.05, {}, 12.0, true, true, false, false, 9.3},
      {"40 DTE is acceptable, not ideal", 50, 52, 40, 0.70, 0.25, 0.05, {}, 12.6, true,
       std::nullopt, true, true, 8.7},
      {"no mid: no yield", 50, 52, 30, std::nullopt, 0.25, 0.05, {}, std::nullopt, std::nullopt,
       true, true, false, 7.8},
      {"a raised yield floor", 50, 52, 30, 0.50, 0.25, 0.05, rich, 12.0, std::nullopt, true, true,
       false, 7.8},
      {"dte_max 30 narrows the window: 33 DTE fails", 50, 52, 33, 0.55, 0.25, 0.05, short_window,
       12.0, true, false, true, false, 8.4},
      {"33 DTE by default is ideal", 50, 52, 33, 0.55, 0.25, 0.05, {}, 12.0, true, true, true,
       true, 10.0},
  };
  // The yield is mid / price x 360 / DTE, on a 360-day year: 0.50 / 50 x 360 / 30 = 12.0%, and
  // 0.70 / 50 x 360 / 40 = 12.6%. A partial DTE mark still lets a call pass, whereas a partial
  // premium mark does not.
  for (const Case& c : cases) {
    auto s = zilo_radar::score_candidate(c.price, c.strike, c.dte, c.mid, c.delta, 0.3, 500, 100,
                                         c.spread, c.p);
    EXPECT_EQ(s.annualized_yield_pct, c.yield) << c.name;
    EXPECT_EQ(s.premium_ok, c.premium_ok) << c.name;
    EXPECT_EQ(s.dte_ok, c.dte_ok) << c.name;
    EXPECT_EQ(s.otm_ok, c.otm_ok) << c.name;
    EXPECT_EQ(s.pass_filter, c.pass) << c.name;
    EXPECT_DOUBLE_EQ(s.score, c.score) << c.name;
  }
  // Unknown delta blocks the pass; a wide spread fails outright.
  EXPECT_FALSE(zilo_radar::score_candidate(50, 52, 30, 0.5, std::nullopt, 0.3, 500, 100, 0.05)
                   .pass_filter);
  EXPECT_EQ(zilo_radar::score_candidate(50, 52, 30, 0.5, 0.25, 0.3, 500, 100, 0.2).spread_ok,
            false);
}

// One pair of overrides sets both the accepted window and the ideal band, so a user who asks for
// 20 to 30 days gets full marks across that range. Without overrides, 20 days lies inside the
// window of 14 to 45 but outside the ideal band.
TEST(CoveredCallScoring, TheDteOverridesMoveWindowAndIdealBandTogether) {
  auto p = zilo_radar::overrides_from_json(nlohmann::json{{"dte_min", 20}, {"dte_max", 30},
                                                          {"exclude_near_earnings", "yes"}});
  EXPECT_EQ(p.window_min(), 20);
  EXPECT_EQ(p.window_max(), 30);
  EXPECT_FALSE(p.exclude_near_earnings);  // only a JSON true counts
  const Overrides none;
  EXPECT_EQ(none.window_min(), 14);
  EXPECT_EQ(none.window_max(), 45);
  // 20 DTE: ideal under the override, merely acceptable by default.
  EXPECT_EQ(zilo_radar::score_candidate(50, 52, 20, 0.4, 0.25, 0.3, 500, 100, 0.05, p).dte_ok,
            true);
  EXPECT_EQ(zilo_radar::score_candidate(50, 52, 20, 0.4, 0.25, 0.3, 500, 100, 0.05).dte_ok,
            std::nullopt);
}

// ---- Holdings --------------------------------------------------------------------------------

class RadarDesk : public ScreenDesk {
 protected:
  // The table and the owned watch list must exist before a test saves rows or looks up the list's
  // id. Both are made on the desk that the base set-up has prepared.
  void SetUp() override {
    ScreenDesk::SetUp();
    zilo_radar::ensure_zilo_cc_table();
    zilo_radar::ensure_zilo_watchlist();
  }

  // Quantity and fill price are fixed at 1 because the cost basis is worked out from total_value
  // and the action. The number of shares comes from the position, not from these rows.
  void trade(const std::string& account, const std::string& underlying, const std::string& action,
             double total, const std::string& executed_at) {
    auto conn = open_desk();
    conn.execute("INSERT INTO trades (account_number, symbol, underlying_symbol, "
                 "instrument_type, action, quantity, fill_price, total_value, executed_at) "
                 "VALUES (?, ?, ?, 'Equity', ?, 1, 1, ?, ?)",
                 {account, underlying, underlying, action, total, executed_at});
    conn.commit();
  }

  // Writes calls against a holding. The quantity is positive and the direction says "Short".
  // Strike and expiration are fixed, since what the tests using it count is how many contracts are
  // taken.
  void short_call(const std::string& account, const std::string& underlying, double qty) {
    hold(account, underlying, "Equity Option", qty, "Short", 1.0, "C", 60, "2025-07-18");
  }
};

// Shares are added up per account and symbol, cut to whole lots of 100, and reduced by the calls
// already written: 250 shares make 2 lots, less 1 written, leaving 1 contract. Holdings with none
// left are dropped, as F is.
TEST_F(RadarDesk, EligibleHoldingsCountFreeSharesAndUncoveredLongCalls) {
  add_account("IRA22");
  add_account("OFF99", /*tracked=*/false);
  // Neither account has KO trades, so the basis falls back to the open prices of the positions.
  // The two rows at 50 and 52 give 51.0, the plain mean of the row prices.
  hold(kAccount, "KO", "Equity", 200, "Long", 50);  // 250 shares, one call written
  hold(kAccount, "KO", "Equity", 50, "Long", 52);
  short_call(kAccount, "KO", 1);
  hold("IRA22", "KO", "Equity", 100, "Long", 40);
  // The open price of 21 is passed over because trades exist for this account and symbol. The -50
  // of the BTC row raises the cost by 50 and the -150 of the STO row lowers it by 150, giving 5900
  // / 300 = 19.6667.
  hold(kAccount, "T", "Equity", 300, "Long", 21);  // basis from its trades
  trade(kAccount, "T", "Buy", 6000, "2025-01-02T15:00:00Z");   // broker row: a debit
  trade(kAccount, "T", "STO", -150, "2025-02-03T15:00:00Z");   // broker row: a credit
  trade(kAccount, "T", "BTC", -50, "2025-02-10T15:00:00+00:00");  // imported: as stored
  // 100 shares with two calls written, and one long call: the second short call counts
  // against the long call, which has nothing left.
  hold(kAccount, "F", "Equity", 100, "Long", 10);
  short_call(kAccount, "F", 2);
  hold(kAccount, "F", "Equity Option", 1, "Long", 2.5, "C", 8, "2026-01-16");
  // A long call stands in for 100 shares, so two of them count as 200 shares and 2 contracts. The
  // strike of 150 serves as the basis, and the 30 paid is kept apart as the debit.
  hold(kAccount, "AAPL", "Equity Option", 2, "Long", 30, "C", 150, "2026-01-16");
  hold(kAccount, "BRK/B", "Equity", 200, "Long", 400);  // not a plain symbol
  hold("OFF99", "MSFT", "Equity", 500, "Long", 300);    // untracked account
  hold(kAccount, "PFE", "Equity", 99, "Long", 25);      // under one lot

  auto holdings = zilo_radar::get_eligible_positions();
  // The size is asserted before the loop indexes the list. The order is part of the check: share
  // holdings come first, by symbol and account, and long calls follow, which is why AAPL is last.
  ASSERT_EQ(holdings.size(), 4u);
  struct Want {
    const char* symbol;
    const char* account;
    int shares, contracts;
    std::optional<double> basis;
    const char* source;
    const char* type;
  };
  const Want want[] = {
      {"KO", "5WX01", 250, 1, 51.0, "position", "equity"},
      {"KO", "IRA22", 100, 1, 40.0, "position", "equity"},
      {"T", "5WX01", 300, 3, 19.6667, "trades", "equity"},  // (6000 - 150 + 50) / 300
      {"AAPL", "5WX01", 200, 2, 150.0, "leaps_strike", "long_call"},
  };
  for (std::size_t i = 0; i < holdings.size(); ++i) {
    const auto& h = holdings[i];
    EXPECT_EQ(h.symbol, want[i].symbol) << i;
    EXPECT_EQ(h.account_number, want[i].account) << i;
    EXPECT_EQ(h.shares_owned, want[i].shares) << i;
    EXPECT_EQ(h.contracts_available, want[i].contracts) << i;
    EXPECT_EQ(h.cost_basis, want[i].basis) << i;
    EXPECT_EQ(h.basis_source, want[i].source) << i;
    EXPECT_EQ(h.position_type, want[i].type) << i;
  }
  EXPECT_EQ(holdings[3].leaps_expiration, "2026-01-16");
  EXPECT_EQ(holdings[3].leaps_debit, 30.0);
}

// Having no trades and having earned back the whole cost are different answers: nullopt lets the
// caller use another source, while 0.0 is a real basis. Here 1000 bought less 1500 sold would be
// -500, which is raised to 0.
TEST_F(RadarDesk, TradeBasisNeverGoesBelowZero) {
  auto conn = open_desk();
  EXPECT_EQ(zilo_radar::_trade_based_cost_basis(conn, "KO", kAccount, 100), std::nullopt);
  trade(kAccount, "KO", "Buy", 1000, "2025-01-02T15:00:00Z");
  trade(kAccount, "KO", "Sell", 1500, "2025-02-02T15:00:00Z");
  EXPECT_EQ(zilo_radar::_trade_based_cost_basis(conn, "KO", kAccount, 100), 0.0);
  // The same symbol in another account finds no trades, so a basis is never borrowed across
  // accounts.
  EXPECT_EQ(zilo_radar::_trade_based_cost_basis(conn, "KO", "IRA22", 100), std::nullopt);
}

// ---- Chains and ranking ----------------------------------------------------------------------

nlohmann::json strikes(std::initializer_list<std::pair<const char*, const char*>> list) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& [strike, streamer] : list) {
    nlohmann::json s = {{"strike-price", strike}};
    // A null second entry leaves the key out altogether, which gives a strike that has no symbol
    // to stream.
    if (streamer) s["call-streamer-symbol"] = streamer;
    out.push_back(s);
  }
  return out;
}

TEST_F(RadarDesk, TastyChainGivesTheWindowsRepresentativeCalls) {
  // The days 10 and 60 lie outside the default window of 14 to 45. The 25-day entry spells its
  // keys with underscores and gives its strike as a number, and both forms have to be read. Its
  // strike of 0 and its strike without a streamer symbol are dropped.
  nlohmann::json chain = {
      {"underlying-symbol", "KO"},
      {"expirations",
       {{{"expiration-date", ScreenMarket::day(10)}, {"strikes", strikes({{"52", ".KO10C52"}})}},
        {{"expiration_date", ScreenMarket::day(25)},
         {"strikes", nlohmann::json::array({{{"strike_price", 52}, {"call_streamer_symbol",
                                                                    ".KO25C52"}},
                                            {{"strike-price", "0"}, {"call-streamer-symbol",
                                                                     ".KO25C0"}},
                                            {{"strike-price", "55"}}})}},
        {{"expiration-date", ScreenMarket::day(40)}, {"strikes", strikes({{"54", ".KO40C54"}})}},
        {{"expiration-date", ScreenMarket::day(60)}, {"strikes", strikes({{"56", ".KO60C56"}})}}}}};
  // The chain is handed over inside an array here and as a bare object further down, and the
  // reader accepts both shapes.
  auto found = zilo_radar::_parse_tasty_call_candidates(nlohmann::json::array({chain}), "KO");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].streamer_symbol, ".KO25C52");
  EXPECT_EQ(found[0].dte, 25);
  EXPECT_EQ(found[1].streamer_symbol, ".KO40C54");
  EXPECT_EQ(found[1].strike, 54);

  // Earnings inside the later expiry's window drop it when asked for.
  auto conn = open_desk();
  // Day 39 falls before the 40-day expiration and after the 25-day one, so a call sold for 25 days
  // is closed before the report and stays. The override has to be set for this, since the first
  // read above ignores earnings.
  conn.execute("INSERT INTO earnings_calendar (symbol, earnings_date) VALUES ('KO', ?)",
               {ScreenMarket::day(39)});
  conn.commit();
  Overrides careful;
  careful.exclude_near_earnings = true;
  found = zilo_radar::_parse_tasty_call_candidates(chain, "KO", careful);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].dte, 25);
}

TEST_F(RadarDesk, StreamedRankingKeepsTheBetterCopyOfAStrikeAndTheHoldingsBasis) {
  // The basis of 53 is above the 52 strike, so the surviving row must be flagged as below basis.
  // The gap is (52 - 53) / 53 = -1.89%.
  zilo_radar::Holding h;
  h.symbol = "KO";
  h.account_number = kAccount;
  h.shares_owned = 100;
  h.contracts_available = 1;
  h.cost_basis = 53;
  h.basis_source = "position";
  const std::string exp = ScreenMarket::day(30);
  // The first two entries share strike and expiration and differ only in streamer symbol, so they
  // compete for one row. The listing puts the worse copy first, so keeping whichever comes first
  // would fail the test.
  std::vector<zilo_radar::TastyCandidate> candidates = {
      {"KO", 52, 30, exp, ".WIDE"}, {"KO", 52, 30, exp, ".TIGHT"}, {"KO", 45, 30, exp, ".ITM"},
      {"KO", 60, 30, exp, ".CHEAP"}};
  std::map<std::string, dxlink_streamer::LiveOptionData> live;
  // Fills the live data of one streamer symbol, creating the entry on first use. IV and open
  // interest are the same for all four, which leaves prices and delta to decide.
  auto quote = [&](const char* sym, double bid, double ask, double delta) {
    auto& d = live[sym];
    d.bid = bid;
    d.ask = ask;
    d.delta = delta;
    d.iv = 0.3;
    d.open_interest = 500;
  };
  // Both copies have a mid of 0.50 and thus the same yield, so the spread alone separates them. It
  // is measured against the ask: 0.40 / 0.70 = 0.57 here, and 0.04 / 0.52 = 0.077 for the other
  // copy.
  quote(".WIDE", 0.30, 0.70, 0.25);   // spread 0.57: fails
  quote(".TIGHT", 0.48, 0.52, 0.25);  // the better copy
  quote(".ITM", 5.0, 5.2, 0.8);       // struck under 0.97 x price: never a candidate
  quote(".CHEAP", 0.01, 0.03, 0.05);  // mid 0.02, under the floor
  auto rows = zilo_radar::evaluate_covered_calls_from_live(h, candidates, live, 50);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].bid, 0.48);
  EXPECT_EQ(rows[0].mid, 0.5);
  EXPECT_EQ(rows[0].score, 10.0);
  EXPECT_TRUE(rows[0].below_basis);
  EXPECT_EQ(rows[0].basis_gap_pct, -1.89);
  EXPECT_EQ(rows[0].account_number, kAccount);
}

// A missing or zero bid leaves the quote one-sided: no mid from half the ask, no 100% spread;
// only a last trade stands in.
TEST(CallQuote, MissingBidIsUnknown) {
  // The prices are JSON values so that null can be sent just as a missing price arrives from the
  // market. The results are optional because unknown is an answer of its own here.
  struct Case {
    const char* name;
    nlohmann::json bid, ask, last;
    std::optional<double> mid, spread;
  } cases[] = {
      {"two-sided", 0.48, 0.52, nullptr, 0.5, 0.0769},
      {"no bid", nullptr, 0.52, nullptr, std::nullopt, std::nullopt},
      {"zero bid", 0.0, 0.52, nullptr, std::nullopt, std::nullopt},
      {"zero bid, a last trade", 0.0, 0.52, 0.31, 0.31, std::nullopt},
      {"no ask, a last trade", 0.4, nullptr, 0.45, 0.45, std::nullopt},
      {"nothing", nullptr, nullptr, nullptr, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    nlohmann::json contract = {{"option_type", "call"}, {"strike", 52}, {"bid", c.bid}, {"ask", c.ask},
                     {"last", c.last}};
    auto call = screen_common::read_call(contract);
    ASSERT_TRUE(call) << c.name;
    // With both sides present the mid is (0.48 + 0.52) / 2 = 0.5. With one side missing, the last
    // trade is taken as the mid if there is one, but the spread stays unknown because a last trade
    // says nothing about it.
    EXPECT_EQ(call->mid, c.mid) << c.name;
    EXPECT_EQ(call->spread, c.spread) << c.name;
  }
}

TEST_F(RadarDesk, StreamedCallWithoutABidIsNotScored) {
  zilo_radar::Holding h;
  h.symbol = "KO";
  h.account_number = kAccount;
  h.shares_owned = 100;
  h.contracts_available = 1;
  const std::string exp = ScreenMarket::day(30);
  std::vector<zilo_radar::TastyCandidate> candidates = {{"KO", 52, 30, exp, ".NOBID"},
                                                        {"KO", 53, 30, exp, ".ZEROBID"}};
  std::map<std::string, dxlink_streamer::LiveOptionData> live;
  // The first contract never gets a bid and the second gets a bid of zero, and both must be
  // treated alike. Half the ask would be 0.6 and 0.5, prices good enough to rank if they were
  // taken for mids.
  live[".NOBID"].ask = 1.2;
  live[".ZEROBID"].bid = 0.0;
  live[".ZEROBID"].ask = 1.0;
  // Delta, IV and open interest are set to good values on both, so the missing bid is the one
  // reason left for dropping them.
  for (auto* d : {&live[".NOBID"], &live[".ZEROBID"]}) {
    d->delta = 0.25;
    d->iv = 0.3;
    d->open_interest = 500;
  }
  EXPECT_TRUE(zilo_radar::evaluate_covered_calls_from_live(h, candidates, live, 50).empty())
      << "half the ask is no mid";
}

// ---- Buy-write and the table -----------------------------------------------------------------

class RadarMarket : public RadarDesk {
 protected:
  // Buy-write takes its symbols from the long-call screen's table, which RadarDesk does not
  // create, so it is made and filled here. KO has two passing rows and must come out once, while F
  // has no passing row and must not come out.
  void SetUp() override {
    RadarDesk::SetUp();
    zilo_long_call::ensure_zilo_lc_table();
    auto conn = open_desk();
    conn.execute("INSERT INTO zilo_lc_evaluations (symbol, evaluated_at, score, pass_filter) "
                 "VALUES ('KO', 'x', 9, 1), ('KO', 'x', 8, 1), ('F', 'x', 5, 0)");
    conn.commit();
    market.tradier.set_quote("KO", 50);
    market.expirations("KO", {20, 34});
    // Sits near the money with an ordinary delta and a narrow spread, so its open interest of 10
    // is what rules it out.
    CallQuote low_oi = call(53, 0.4, 0.44, 0.25, 0.3, 10);
    market.chain("KO", 20,
                 {call(52, 0.5, 0.54, 0.30), call(51, 0.9, 0.94, 0.45), call(55, 0.1, 0.12, 0.05),
                  low_oi, call(54, 0.3, 0.5, 0.2), call(47, 3.1, 3.2, 0.7)});
    market.chain("KO", 34, {call(52, 0.8, 0.84, 0.35)});
  }

  ScreenMarket market;
  TradierConnection connected_{market.tradier};
};

TEST_F(RadarMarket, BuyWriteListsShortDatedCallsWithinThePlainLimits) {
  tradier::TradierClient client("tok", "production");
  // The rows are ordered by days to expiration and then by falling delta, and the ranks run on
  // across expirations, so the 34-day call is number 3. The reached count tells a symbol without
  // calls apart from a market that did not answer.
  auto found = zilo_radar::get_buy_write_candidates(client);
  EXPECT_THAT(found.symbols, ElementsAre("KO"));
  EXPECT_EQ(found.reached, 1);
  std::vector<std::pair<int, double>> got;
  for (const auto& r : found.rows) got.push_back({r.dte, r.strike});
  // 20 DTE first, highest delta first; delta 0.05, open interest 10, spread 0.4 and the
  // strike under 0.97 x price are left out.
  EXPECT_THAT(got, ElementsAre(std::pair(20, 51.0), std::pair(20, 52.0), std::pair(34, 52.0)));
  EXPECT_EQ(found.rows[0].rank, 1);
  EXPECT_EQ(found.rows[2].rank, 3);
  EXPECT_EQ(found.rows[0].position_type, "buy_write");
  EXPECT_TRUE(found.rows[0].pass_filter);
  // Buy-write rows are chosen by plain limits and carry no score, and they belong to no account.
  // Code that reads the table has to expect NULL in both columns, although pass_filter is set.
  EXPECT_EQ(found.rows[0].score, std::nullopt);
  EXPECT_EQ(found.rows[0].account_number, std::nullopt);
}

// Both modes share one table, and a save deletes the rows of its own mode before it inserts. The
// second owned save therefore leaves two rows and not three, with the buy_write row still there.
// The two identical rows are both stored, so saving does not remove duplicates.
TEST_F(RadarDesk, SavingOneModeKeepsTheOthersRows) {
  zilo_radar::CcRow owned;
  owned.symbol = "KO";
  owned.evaluated_at = "2025-06-02T08:00:00";
  owned.score = 9.0;
  owned.premium_ok = true;
  zilo_radar::CcRow bw = owned;
  bw.symbol = "F";
  bw.score = std::nullopt;
  zilo_radar::save_evaluations({owned}, "owned");
  zilo_radar::save_evaluations({bw}, "buy_write");
  zilo_radar::save_evaluations({owned, owned}, "owned");
  auto rows = query("SELECT mode, COUNT(*) FROM zilo_cc_evaluations GROUP BY mode ORDER BY mode");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0].as_text(), "buy_write");
  EXPECT_EQ(rows[0][1].as_int(), 1);
  EXPECT_EQ(rows[1][1].as_int(), 2);
}

TEST_F(RadarDesk, AnOlderTableGainsTheLaterColumns) {
  {
    // The current table from SetUp is swapped for one with four columns and one row. The
    // connection is closed at the end of the block, before the upgrade works on the same table.
    auto conn = open_desk();
    conn.exec_script("DROP TABLE zilo_cc_evaluations; CREATE TABLE zilo_cc_evaluations (id "
                     "INTEGER PRIMARY KEY AUTOINCREMENT, symbol TEXT NOT NULL, evaluated_at TEXT "
                     "NOT NULL, score REAL); INSERT INTO zilo_cc_evaluations (symbol, "
                     "evaluated_at) VALUES ('OLD', 'x');");
    conn.commit();
  }
  zilo_radar::ensure_zilo_cc_table();
  zilo_radar::ensure_zilo_cc_table();
  // The row from before the upgrade takes the column defaults, so it counts as an equity row of
  // the owned mode with rank 1, and the next owned save will replace it. The strike of a long call
  // has no default and stays NULL.
  auto rows = query("SELECT rank, position_type, mode, leaps_strike FROM zilo_cc_evaluations");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["rank"].as_int(), 1);
  EXPECT_EQ(rows[0]["position_type"].as_text(), "equity");
  EXPECT_EQ(rows[0]["mode"].as_text(), "owned");
  EXPECT_TRUE(rows[0]["leaps_strike"].is_null());
}

// ---- The batch program -----------------------------------------------------------------------

const std::string kRule = [] {
  // The dash takes several bytes in UTF-8, so the rule is built by appending the string 62 times.
  // The repeating constructor of std::string takes a single char and could not do it.
  std::string r;
  for (int i = 0; i < 62; ++i) r += "─";
  return r;
}();

BatchRun radar(const std::vector<std::string>& args) {
  // Runs the program in this process, so it sees the test's environment, database and credential
  // store. The result holds the exit status and the printed lines.
  return run_batch([&](std::FILE* out) { return zilo_radar_report::main(args, out); });
}

class RadarRun : public RadarDesk {
 protected:
  void SetUp() override {
    RadarDesk::SetUp();
    add_account("IRA22");
    // Yesterday's results of both modes and yesterday's pick.
    auto conn = open_desk();
    // One old row for each mode lets a test tell a run that replaces its own mode from one that
    // clears the whole table or leaves it alone.
    conn.execute("INSERT INTO zilo_cc_evaluations (symbol, evaluated_at, score, mode) VALUES "
                 "('OLD', 'x', 9, 'owned'), ('BW', 'x', NULL, 'buy_write')");
    const auto list = conn.scalar("SELECT id FROM watchlists WHERE owner = 'zilo'")->as_int();
    conn.execute("INSERT INTO watchlist_items (watchlist_id, symbol, added_by, brask_score) "
                 "VALUES (?, 'OLD', 'zilo', 9)",
                 {list});
    conn.commit();
    market.tradier.set_quote("KO", 50);
    market.tradier.set_quote("T", 20);
    market.expirations("KO", {30});
    // T has a quote but no expirations, so the market answers and offers nothing. That must count
    // as reached, unlike a request that fails.
    market.expirations("T", {});
    // At 30 days the 52 call yields 0.50 / 50 x 12 = 12.0% and passes. The 55 call has a mid of
    // 0.12, which yields 2.9%, so it is listed without passing.
    market.chain("KO", 30,
                 {call(52, 0.48, 0.52, 0.25, 0.3, 500), call(55, 0.10, 0.14, 0.10, 0.3, 500)});
  }

  std::vector<std::string> saved(const std::string& mode) const {
    return texts("SELECT symbol FROM zilo_cc_evaluations WHERE mode = ? ORDER BY id", {mode});
  }
  std::vector<std::string> picks() const { return active_items("zilo"); }

  ScreenMarket market;
  TradierConnection connected_{market.tradier};
};

// An empty portfolio is a valid answer and not a failure: the status is 0 and yesterday's owned
// rows and picks are cleared. The run ends before it connects to a data source, so no connection
// line is printed.
TEST_F(RadarRun, WithoutHoldingsTheOwnedSetAndPicksAreEmptied) {
  auto run = radar({});
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.lines,
              ElementsAre("| Covered Call Screener — mode: owned", "| DB ready.",
                          "| Evaluating top-5 covered call candidates across owned equity.",
                          "| No eligible positions found.",
                          "|   (All equity may already have calls written, or no equity "
                          "positions in DB — run a sync first.)",
                          "| Covered Call Picks updated: 0 symbol(s) written to watchlist."));
  EXPECT_TRUE(saved("owned").empty());
  EXPECT_THAT(saved("buy_write"), ElementsAre("BW"));
  EXPECT_TRUE(picks().empty());
}

TEST_F(RadarRun, OwnedThroughTheTradierFallback) {
  // KO is held in two accounts with different bases, so the same 52 call is below basis in one, at
  // (52 - 53) / 53 = -1.9%, and above it in the other, at (52 - 40) / 40 = +30.0%.
  hold(kAccount, "KO", "Equity", 200, "Long", 53);
  hold("IRA22", "KO", "Equity", 100, "Long", 40);
  hold(kAccount, "T", "Equity", 100, "Long", 20);
  auto run = radar({"--cc-mode", "owned"});
  ASSERT_EQ(run.status, 0) << run.text();
  const std::string exp = ScreenMarket::day(30);
  // Asserted before the lines are indexed and cut, since the iterators below would run past the
  // end of a shorter output.
  ASSERT_EQ(run.lines.size(), 26u) << run.text();
  EXPECT_EQ(run.lines[3], "| 3 eligible position(s): KO, KO, T");
  // The start and end of the line are checked but not the reason between them, whose wording comes
  // from the failed connection.
  EXPECT_THAT(run.lines[4], ::testing::StartsWith("| TastyTrade unavailable ("));
  EXPECT_THAT(run.lines[4], ::testing::EndsWith(") — trying Tradier fallback..."));
  const std::vector<std::string> rest(run.lines.begin() + 5, run.lines.end());
  EXPECT_THAT(
      rest,
      ElementsAre(
          "| Tradier connected (production).", "| Fetching option chains and scoring...",
          "|   [1/3] KO  200 shares (2 contract(s) available)  basis $53.00 (position)...",
          "|     #1 ✓ score=10.0  $52.0 " + exp +
              " (30d)  mid=$0.5  δ=0.25  yield≈12.0%  [▼ BELOW basis -1.9%]",
          "|     #2 · score=4.6  $55.0 " + exp +
              " (30d)  mid=$0.12  δ=0.10  yield≈2.9%  [▲ above basis +3.8%]",
          "|   [2/3] KO  100 shares (1 contract(s) available)  basis $40.00 (position)...",
          "|     #1 ✓ score=10.0  $52.0 " + exp +
              " (30d)  mid=$0.5  δ=0.25  yield≈12.0%  [▲ above basis +30.0%]",
          "|     #2 · score=4.6  $55.0 " + exp +
              " (30d)  mid=$0.12  δ=0.10  yield≈2.9%  [▲ above basis +37.5%]",
          "|   [3/3] T  100 shares (1 contract(s) available)  basis $20.00 (position)...",
          "|     — no expirations found within 14–45 DTE for T (price $20.0)",
          "| Done: 2/3 positions had candidates, 4 total options, 2 passed filter.",
          "| Saved 4 candidate(s) to zilo_cc_evaluations (mode=owned).",
          "| Covered Call Picks updated: 1 symbol(s) written to watchlist.", "", kRule,
          "  Covered Call Screen — Best Call per Position", kRule,
          "  ▼ KO      score=10.0  $52.0 " + exp +
              "  mid=$0.5  δ=0.25  yield≈12.0%  (-1.9% vs basis)",
          "    KO      score=10.0  $52.0 " + exp +
              "  mid=$0.5  δ=0.25  yield≈12.0%  (+30.0% vs basis)",
          kRule, ""));
  // Two calls are saved for each KO holding and none for T. Rows are kept per holding, whereas the
  // pick list further down is kept per symbol.
  EXPECT_THAT(saved("owned"), ElementsAre("KO", "KO", "KO", "KO"));
  EXPECT_THAT(saved("buy_write"), ElementsAre("BW"));
  // One pick for a symbol held in two accounts; yesterday's is gone.
  EXPECT_THAT(picks(), ElementsAre("KO/zilo"));
}

// Here no position could be looked up at all, so an empty result says nothing about the holdings.
// The run ends with status 1 before anything is saved, in contrast to T above, whose empty list
// was a real answer.
TEST_F(RadarRun, AMarketOutageKeepsYesterdaysRowsAndPicks) {
  hold(kAccount, "KO", "Equity", 100, "Long", 53);
  market.fail_everything(500);
  auto run = radar({});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.text(), HasSubstr("|     — no candidates ("));
  EXPECT_THAT(run.text(),
              HasSubstr("| Done: 0/1 positions had candidates, 0 total options, 0 passed filter.\n"
                        "| ERROR: No market data reached for any position — previous results "
                        "and picks kept.\n"));
  EXPECT_THAT(saved("owned"), ElementsAre("OLD"));
  EXPECT_THAT(picks(), ElementsAre("OLD/zilo"));
}

// The TastyTrade side has no stored login in this fixture, and unsetting the token removes the
// Tradier fallback as well. The run has to stop with status 1 and leave the old rows in place.
TEST_F(RadarRun, WithNoDataSourceNothingIsSaved) {
  hold(kAccount, "KO", "Equity", 100, "Long", 53);
  ScopedEnv no_token("TRADIER_TOKEN", nullptr);
  auto run = radar({});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.lines.back(), ::testing::StartsWith("| ERROR: No data source available — "));
  EXPECT_THAT(saved("owned"), ElementsAre("OLD"));
}

// A bad mode gives status 2, which sets it apart from the status 1 of a failed data source. The
// old rows are still there afterwards, so nothing was cleared under a wrong mode.
TEST_F(RadarRun, AModeOutsideTheChoicesIsAUsageError) {
  EXPECT_EQ(radar({"--cc-mode", "covered"}).status, 2);
  EXPECT_THAT(saved("owned"), ElementsAre("OLD"));
}

class RadarStreamRun : public RadarRun {
 protected:
  void SetUp() override {
    RadarRun::SetUp();
    // The credentials have to be stored after the base set-up, which installs the credential store
    // for this test.
    tasty.store_credentials();
    tasty.set_quote_token(feed.url(), FakeDxLink::kToken);
    dxlink_streamer::StreamOptions options;
    // The steps that wait for an answer get five seconds, enough for a slow machine. The
    // collecting step gets 300 milliseconds, because the fake feed falls silent after its prepared
    // events. The replaced sleep removes real pauses.
    options.timings.open = std::chrono::seconds(5);
    options.timings.auth_read = std::chrono::seconds(5);
    options.timings.channel_read = std::chrono::seconds(5);
    options.timings.collect_read = std::chrono::milliseconds(300);
    options.sleep = [](std::chrono::milliseconds) {};
    zilo_radar_report::set_stream_options(&options);
    hold(kAccount, "KO", "Equity", 100, "Long", 53);
  }
  void TearDown() override {
    // The stream options are shared by the whole process, so they are reset here, or the short
    // timings would carry over into later tests.
    zilo_radar_report::set_stream_options(nullptr);
    RadarRun::TearDown();
  }

  FakeDxLink feed;
  FakeTastyTrade tasty;
};

TEST_F(RadarStreamRun, OwnedThroughTheChainAndTheStream) {
  const std::string exp = ScreenMarket::day(30);
  // This symbol ties the two sources together: the chain names it for the 52 strike, and the
  // feed's events must carry exactly the same text to be matched to that contract.
  const std::string call52 = ".KO250702C52";
  // The 40 strike is counted and subscribed, hence 2 contracts in the output, but the feed sends
  // nothing for it. Together with the stock, that leaves data for 2 symbols.
  tasty.set_option_chain(
      "KO", {{"underlying-symbol", "KO"},
             {"expirations",
              {{{"expiration-date", exp},
                {"strikes", strikes({{"52", ".KO250702C52"}, {"40", ".KO250702C40"}})}}}}});
  // Gives the stock its price, the middle of 49.99 and 50.01, which is 50. The scoring takes it
  // from the stream, so this path needs no quote from Tradier, as the last check confirms.
  feed.add_event({{"eventType", "Quote"}, {"eventSymbol", "KO"}, {"bidPrice", 49.99},
                  {"askPrice", 50.01}, {"bidSize", 1}, {"askSize", 1}});
  feed.add_event({{"eventType", "Greeks"}, {"eventSymbol", call52}, {"price", 0.5},
                  {"volatility", 0.3}, {"delta", 0.25}, {"gamma", 0.01}, {"theta", -0.01},
                  {"rho", 0.0}, {"vega", 0.02}});
  feed.add_event({{"eventType", "Quote"}, {"eventSymbol", call52}, {"bidPrice", 0.48},
                  {"askPrice", 0.52}, {"bidSize", 1}, {"askSize", 1}});
  // Open interest arrives in an event of its own, separate from the prices and the greeks. The row
  // can be scored in full only after the three kinds have been merged under one symbol.
  feed.add_event({{"eventType", "Summary"}, {"eventSymbol", call52}, {"openInterest", 500},
                  {"dayVolume", 100}});
  auto run = radar({});
  ASSERT_EQ(run.status, 0) << run.text();
  // The cut begins at the connection line and takes eleven lines, up to the pick count. The
  // printed table that follows is left to the fallback test.
  const std::vector<std::string> head(run.lines.begin() + 4, run.lines.begin() + 15);
  EXPECT_THAT(
      head,
      ElementsAre("| TastyTrade connected (sandbox) — using REST+DXLink path.",
                  "| Phase 1: Fetching option chains from TastyTrade...",
                  "|   KO: 2 call candidate(s) across DTE window",
                  "| Phase 2: Streaming live data for 2 contracts + 1 underlying(s)...",
                  "|   Received data for 2 symbol(s).", "| Phase 3: Scoring candidates...",
                  "|   [1/1] KO  100 shares (1 contract(s) available)  basis $53.00 (position)...",
                  "|     #1 ✓ score=10.0  $52.0 " + exp +
                      " (30d)  mid=$0.5  δ=0.25  yield≈12.0%  [▼ BELOW basis -1.9%]",
                  "| Done: 1/1 positions had candidates, 1 total options, 1 passed filter.",
                  "| Saved 1 candidate(s) to zilo_cc_evaluations (mode=owned).",
                  "| Covered Call Picks updated: 1 symbol(s) written to watchlist."));
  EXPECT_TRUE(market.tradier.quote_requests().empty());
}

// The fallback depends on whether TastyTrade connects, not on whether its chains can be read. Once
// connected, a failed chain ends the run with status 1, sends Tradier no quote request, and keeps
// the old rows and picks.
TEST_F(RadarStreamRun, FailedChainsEndTheRunWithoutTryingTradier) {
  tasty.fail_next("GET", "/option-chains/KO/nested", {FakeAnswer::server_error()});
  auto run = radar({});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.text(), HasSubstr("|   KO: chain fetch failed — "));
  EXPECT_THAT(run.text(),
              HasSubstr("| No call candidates found across any position.\n"
                        "| Done: 0/1 positions had candidates, 0 total options, 0 passed filter."));
  EXPECT_TRUE(market.tradier.quote_requests().empty());
  EXPECT_THAT(saved("owned"), ElementsAre("OLD"));
  EXPECT_THAT(picks(), ElementsAre("OLD/zilo"));
}

TEST_F(RadarStreamRun, ChainsWithoutCallsInTheWindowEmptyTheOwnedSet) {
  // The chain is read without error, but its one expiration is 60 days away, past the limit of 45.
  // No calls is then a real result, so the status is 0 and the owned rows and picks are emptied.
  tasty.set_option_chain(
      "KO", {{"underlying-symbol", "KO"},
             {"expirations",
              {{{"expiration-date", ScreenMarket::day(60)},
                {"strikes", strikes({{"52", ".KO250801C52"}})}}}}});
  auto run = radar({});
  EXPECT_EQ(run.status, 0) << run.text();
  EXPECT_THAT(run.text(),
              HasSubstr("|   KO: 0 call candidate(s) across DTE window\n"
                        "| No call candidates found across any position.\n"
                        "| Done: 0/1 positions had candidates, 0 total options, 0 passed filter.\n"
                        "| Saved 0 candidate(s) to zilo_cc_evaluations (mode=owned).\n"
                        "| Covered Call Picks updated: 0 symbol(s) written to watchlist.\n"));
  EXPECT_TRUE(saved("owned").empty());
  EXPECT_TRUE(picks().empty());
  EXPECT_TRUE(market.tradier.quote_requests().empty());
}

TEST_F(RadarMarket, TheBuyWriteRunSavesItsOwnModeOnly) {
  auto conn = open_desk();
  conn.execute("INSERT INTO zilo_cc_evaluations (symbol, evaluated_at, score, mode) VALUES "
               "('OLD', 'x', 9, 'owned'), ('BW', 'x', NULL, 'buy_write')");
  // The planted rows have to be committed before the run, which works on connections of its own
  // and would otherwise not see them.
  conn.commit();
  // The overrides are readable JSON but an array, not an object, so they are ignored and the
  // defaults apply. This mode prints no line about picks, because its rows have no score and go to
  // the table alone.
  auto run = radar({"--cc-mode", "buy_write", "--overrides-json", "[1, 2]"});
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.lines,
              ElementsAre("| Covered Call Screener — mode: buy_write", "| DB ready.",
                          "| Tradier connected (production).",
                          "| Sourcing ticker universe from the latest Long Call screen results...",
                          "| 1 symbol(s), 3 candidate(s) total.", "|   KO: 3 candidate(s)",
                          "| Saved 3 candidate(s) to zilo_cc_evaluations (mode=buy_write)."));
  auto rows = query("SELECT mode, COUNT(*) FROM zilo_cc_evaluations GROUP BY mode ORDER BY mode");
  // Groups come back in alphabetical order, so row 0 is buy_write and row 1 is owned. The count is
  // 3 and not 4 because the old BW row was removed.
  EXPECT_EQ(rows[0][1].as_int(), 3);  // buy_write, replaced
  EXPECT_EQ(rows[1][1].as_int(), 1);  // owned, untouched
}

}  // namespace
