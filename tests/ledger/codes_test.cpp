/*
 * Pins down, mostly as tables of input and expected result, the small rules that turn broker text
 * into ledger values. Option symbols are split and built again, action names are shortened to
 * codes, and cash entries are sorted into categories. Those action codes are then what the share
 * direction and the cash of a fill are decided on. Only the days-to-expiry test depends on outside
 * state, so it fixes both the clock and the time zone.
 */
#include "common/clock.h"
#include "sidecar/Team/option_symbol.h"
#include "sidecar/Team/trade_actions.h"

#include "tests/fakes/temp_dir.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace tamsel;
using namespace tamsel::ledger;

TEST(ParseOptionSymbol, Table) {
  struct Case {
    const char* symbol;
    bool parses;
    const char* root;
    const char* expiry;
    char type;
    double strike;
  };
  // The last eight digits are the strike in thousandths, so 00187500 is 187.5. The rejected rows
  // each break one part: the root's case, length or characters, the calendar date, the type letter
  // or a digit of the strike.
  const Case cases[] = {
      {"SPY   250919P00450000", true, "SPY", "2025-09-19", 'P', 450.0},
      {"AAPL  260116C00187500", true, "AAPL", "2026-01-16", 'C', 187.5},
      {"GME1  250620C00010000", true, "GME1", "2025-06-20", 'C', 10.0},  // adjusted root
      {"SPY121117C00140000", true, "SPY", "2012-11-17", 'C', 140.0},     // compact form
      {"BRK/B 250620P00400000", true, "BRK/B", "2025-06-20", 'P', 400.0},
      {"SPY", false, "", "", 'P', 0},
      {"spy   250919P00450000", false, "", "", 'P', 0},
      {"SPY   251319P00450000", false, "", "", 'P', 0},   // month 13
      {"SPY   250230P00450000", false, "", "", 'P', 0},   // 30 February
      {"SPY   250919X00450000", false, "", "", 'P', 0},
      {"SPY   250919P0045000A", false, "", "", 'P', 0},
      {"TOOLONG250919P00450000", false, "", "", 'P', 0},  // 7-letter root
      {"S-Y   250919P00450000", false, "", "", 'P', 0},
      {"", false, "", "", 'P', 0},
  };
  for (const auto& c : cases) {
    auto parsed = parse_option_symbol(c.symbol);
    // Stops the test when the outcome differs from the table, so the field checks below never read
    // an empty result.
    ASSERT_EQ(parsed.has_value(), c.parses) << c.symbol;
    if (!parsed) continue;
    EXPECT_EQ(parsed->underlying_symbol, c.root) << c.symbol;
    EXPECT_EQ(parsed->expiration_date, c.expiry) << c.symbol;
    EXPECT_EQ(parsed->option_type, c.type) << c.symbol;
    EXPECT_DOUBLE_EQ(parsed->strike, c.strike) << c.symbol;
  }
}

// Building pads the root to six characters and writes the strike in thousandths, so 12.5 becomes
// 00012500. The strike of 187.25 must come back without losing its cents.
TEST(OccSymbol, RoundTrips) {
  EXPECT_EQ(occ_symbol("SPY", "2025-09-19", 'P', 450), "SPY   250919P00450000");
  EXPECT_EQ(occ_symbol("F", "2026-01-16", 'C', 12.5), "F     260116C00012500");
  auto back = parse_option_symbol(occ_symbol("AAPL", "2027-03-19", 'C', 187.25));
  ASSERT_TRUE(back);
  EXPECT_DOUBLE_EQ(back->strike, 187.25);
}

TEST(ComputeDte, RelativeToTheLocalToday) {
  auto pinned = clock::parse_utc("2025-06-10T12:00:00Z");
  ASSERT_TRUE(pinned);
  clock::Pin pin(*pinned);
  test::ScopedEnv tz("TZ", "UTC");
  // The C library keeps the zone it has already read, so a changed TZ needs tzset() to take effect
  // before the local day is worked out.
  tzset();
  EXPECT_EQ(compute_dte("2025-06-09"), -1);
  EXPECT_EQ(compute_dte("2025-06-10"), 0);
  // From 10 June it is 20 days to the end of the month and 18 more into July. The time of day
  // after the date does not change the count.
  EXPECT_EQ(compute_dte("2025-07-18T20:00:00Z"), 38);
  EXPECT_EQ(compute_dte("2025-13-01"), std::nullopt);
  EXPECT_EQ(compute_dte(""), std::nullopt);
  EXPECT_EQ(compute_dte("soon"), std::nullopt);
}

TEST(NormalizeAction, Table) {
  // Long names become codes, and a transfer is treated as a buy to open. Surrounding spaces are
  // dropped, but case matters: "sell to open" comes back unchanged, as do names without a code.
  const std::pair<const char*, const char*> cases[] = {
      {"Sell to Open", "STO"}, {"Buy to Close", "BTC"}, {"Buy to Open", "BTO"},
      {"Sell to Close", "STC"}, {"Buy", "Buy"},         {"Sell", "Sell"},
      {"Receive", "Receive"},   {"Deliver", "Deliver"}, {"Transfer", "BTO"},
      {"  Sell to Open ", "STO"}, {" Assignment ", "Assignment"}, {"sell to open", "sell to open"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_action(in), out) << in;
  EXPECT_TRUE(is_debit_action("BTC"));
  EXPECT_FALSE(is_debit_action("STO"));
  EXPECT_FALSE(is_debit_action("Expiration"));
  EXPECT_TRUE(is_credit_action("Sell"));
  EXPECT_FALSE(is_credit_action("Buy"));
}

TEST(CashCategory, Table) {
  // Some names hold no telling word and need their own entry, such as "Mark to Market" as a fee or
  // "Return of Capital" as a dividend. Free text goes by the words in it, whatever their case, and
  // what fits nothing, the empty text included, is "other".
  const std::pair<const char*, const char*> cases[] = {
      {"Deposit", "deposit"},
      {"Withdrawal", "withdrawal"},
      {"ACH", "transfer"},
      {"Wire", "transfer"},
      {"Special Dividend", "dividend"},
      {"Return of Capital", "dividend"},
      {"Debit Interest", "interest"},
      {"Balance Adjustment", "adjustment"},
      {"Mark to Market", "fee"},
      {"Proxy Fee", "fee"},
      {"Regulatory Fee", "fee"},
      {"Stock Loan Fee", "fee"},
      {"Cash In Lieu", "other"},
      {"Exchange Fees Rebate", "fee"},     // "fee" comes first
      {"Margin interest charge", "interest"},
      {"Qualified dividend", "dividend"},
      {"Internal transfer", "transfer"},
      {"ach", "transfer"},
      {"Mobile deposit", "deposit"},
      {"Withdraw to bank", "withdrawal"},
      {"Cash adjustment", "adjustment"},
      {"Journal", "other"},
      {"", "other"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_cash_category(in), out) << in;
}

// Every view that counts shares held (the cost basis's holding period, the wheel's start)
// reads them through this one rule.
TEST(ShareDirection, Table) {
  // 1 means shares come in, -1 that they go out, and 0 that the count stays as it is. A buy to
  // close adds shares because it reduces a short position. Codes must match exactly, so "buy"
  // gives 0.
  const std::pair<const char*, int> cases[] = {
      {"BTO", 1},  {"Buy", 1},      {"BTC", 1},         {"Receive", 1},
      {"Transfer", 1}, {"ACAT", 1}, {"Assignment", 1},  // an assigned put's shares come in
      {"STC", -1}, {"Sell", -1},    {"STO", -1},        {"Deliver", -1},
      {"Symbol Change", 0}, {"Expiration", 0}, {"Exercise", 0}, {"", 0}, {"buy", 0},
  };
  for (const auto& [action, direction] : cases) {
    EXPECT_EQ(share_direction(action), direction) << action;
  }
}

// The cash of one fill, which the audit ledger, the summary's ledger and Quor all read.
TEST(FillCash, Table) {
  struct Case {
    const char* name;
    FillCash fill;
    double fee;
    double cash, net;
  };
  // Stands for a fill with no recorded cash, which is kept apart from a recorded 0.0.
  const std::optional<double> none;
  // An option trade is price x quantity x 100, so the first row is 1.25 x 2 x 100 = 250, and
  // 248.70 after the fee. Shares use no multiplier, and the sign comes from the action, so a
  // stored quantity of -100 still sells for 6000. Option assignments and exercises use their
  // recorded cash instead: -364 stays -364 whatever the fill price. Assigned shares, though, cost
  // 50 x 100 even with 0.0 recorded.
  const Case cases[] = {
      {"put sold", {"STO", true, 1.25, 2, none}, 1.30, 250, 248.70},
      {"call bought back", {"BTC", true, 0.40, 1, none}, 0.65, -40, -40.65},
      {"long call bought", {"BTO", true, 3.00, 1, none}, 1.00, -300, -301},
      {"long call sold", {"STC", true, 5.00, 1, none}, 1.00, 500, 499},
      {"shares bought", {"Buy", false, 50, 100, -5000.0}, 0, -5000, -5000},
      {"shares sold, quantity stored negative", {"Sell", false, 60, -100, none}, 0.5, 6000, 5999.5},
      {"fractional shares", {"Buy", false, 200, 0.123456, none}, 0, -24.6912, -24.6912},
      {"assigned shares are bought at the strike", {"Assignment", false, 50, 100, 0.0}, 0, -5000,
       -5000},
      {"physical expiration keeps the premium", {"Expiration", true, 0, 1, 0.0}, 0, 0, 0},
      {"physical assignment, its fee", {"Assignment", true, 0, 1, none}, 5, 0, -5},
      {"cash-settled assignment pays its settlement", {"Assignment", true, 3.64, 1, -364.0}, 5,
       -364, -369},
      {"cash-settled exercise receives it, whatever its fill", {"Exercise", true, 3.64, 2, 728.0},
       5, 728, 723},
      {"an exercise priced at the strike moves no cash of its own", {"Exercise", true, 150, 2, 0.0},
       0, 0, 0},
      {"option delivered", {"Deliver", true, 0, 1, none}, 0, 0, 0},
      {"shares transferred in at no cost", {"Transfer", false, 0, 100, none}, 0, 0, 0},
      {"shares transferred in at the cost set", {"ACAT", false, 50, 100, none}, 0, -5000, -5000},
      {"an option transferred in moves no cash", {"ACAT", true, 0.70, 1, none}, 0, 0, 0},
      {"shares received without cash", {"Receive", false, 45, 100, none}, 1, 0, 0},
      {"shares delivered without cash", {"Deliver", false, 45, 100, none}, 1, 0, 0},
      {"symbol change", {"Symbol Change", true, 0, 1, none}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // Compared within a tiny margin, since amounts such as 0.40 x 100 or 0.123456 x 200 have no
    // exact binary form. The fee lowers the net amount on either side: 500 becomes 499 and -300
    // becomes -301.
    EXPECT_NEAR(fill_cash(c.fill), c.cash, 1e-9) << c.name;
    EXPECT_NEAR(fill_net_cash(c.fill, c.fee), c.net, 1e-9) << c.name;
  }
}
