/*
 * Checks how opening and closing fills are paired, oldest lot first, and how much money each
 * pairing realises. Small builders make trades in memory, which go through realized_by, a
 * RealizedTally or a FifoMatcher, and the sums are compared with figures worked out by hand. The
 * matcher carries open lots from one fill to the next, so the order of the fills is part of every
 * expectation. The FifoLoad tests therefore store rows in a desk database and check that the SQL
 * reader and the in-memory TradeRows yield the same trades in the same order. They also check that
 * the matcher gives equal results whether it keys texts by number or by content.
 */
#include "sidecar/Team/fifo.h"

#include "tests/fakes/ledger_rows.h"
#include "tests/fakes/desk_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tamsel;
using test::kXyzPut;
namespace fifo = api::fifo;
using fifo::FifoKey;
using fifo::FifoRules;
using fifo::FifoTrade;
using fifo::LotEvent;
using Realized = fifo::RealizedMap;

namespace {

// The two symbols differ only in the root, padded to six characters; the expiry, the put flag and
// the strike after it are identical. The symbol-change and adjusted-root cases rely on that: a lot
// whose strike part is 00055000 does not follow a change to kAbc1.
const std::string kAbc = "ABC   250620P00050000";
const std::string kAbc1 = "ABC1  250620P00050000";

// Builds an option fill. One contract stands for 100 shares in the expected sums, so selling at
// 2.0 and buying back at 1.0 gives 100, not 1.
FifoTrade opt(const std::string& action, const std::string& symbol, double qty, double fill,
              const std::string& day = "2025-03-03", double fee = 0) {
  // The counter is shared by every test in the program, so ids keep rising and never repeat, but a
  // given trade's id depends on what ran before. Expectations should not name ids from this
  // builder.
  static std::int64_t next_id = 1;
  FifoTrade t;
  t.id = next_id++;
  t.action = action;
  t.symbol = symbol;
  t.underlying_symbol = test::root_of(symbol);
  t.instrument_type = "Equity Option";
  t.quantity = qty;
  t.fill_price = fill;
  t.fee = fee;
  // Fills of one day all get the same time. Within such a day only the listed order, which the ids
  // follow because braced lists are evaluated left to right, puts an open before its close.
  t.executed_at = day + "T15:00:00Z";
  return t;
}

FifoTrade shares(const std::string& action, const std::string& ticker, double qty, double fill,
                 const std::string& day = "2025-03-03", double fee = 0) {
  // Reuses opt and then overrides the type, which turns the multiplier from 100 into 1: ten shares
  // bought at 50 and sold at 51 realise 10.
  FifoTrade t = opt(action, ticker, qty, fill, day, fee);
  t.instrument_type = "Equity";
  return t;
}

// Works on its own copy, so it can wrap a builder call directly inside a braced list.
FifoTrade in_account(FifoTrade t, const std::string& account) {
  t.account_number = account;
  return t;
}

// An index option (cash-settled) row; a lifecycle row of one carries the settlement cash.
const std::string kSpxwPut = "SPXW  251219P05000000";
FifoTrade index_opt(const std::string& action, double qty, double fill,
                    std::optional<double> cash = std::nullopt, double fee = 0) {
  FifoTrade t = opt(action, kSpxwPut, qty, fill, "2025-03-03", fee);
  t.instrument_type = "Index Option";
  // No cash and cash of 0.0 are different inputs here. The sign is the holder's side: -1200 is
  // paid out by the short, 1000 is received by the long.
  t.total_value = cash;
  return t;
}

// Compares two result maps within a small tolerance. The ASSERT macros return from this helper
// only, so a caller looping over cases goes on to the next one after a failure.
void expect_near(const Realized& got, const Realized& expected, const std::string& name) {
  // Equal sizes together with the lookup of each expected key below prove that the key sets are
  // the same, so an unexpected extra key fails too.
  ASSERT_EQ(got.size(), expected.size()) << name;
  for (const auto& [key, value] : expected) {
    // Must come before the at() call, which would throw on a missing key instead of reporting
    // which one it was.
    ASSERT_TRUE(got.count(key)) << name << ": no key " << key;
    EXPECT_NEAR(got.at(key), value, 1e-9) << name << ": " << key;
  }
}

}  // namespace

// A hand-computed ledger: STO 2 at 1.50 (commission 2), BTC 1 at 0.50 (commission
// 1), the other contract expiring.
TEST(FifoMatcher, IssueLedgerPlainAndFeeAware) {
  std::vector<FifoTrade> ledger = {
      opt("STO", kXyzPut, 2, 1.50, "2025-03-03", 2),
      opt("BTC", kXyzPut, 1, 0.50, "2025-03-10", 1),
      opt("Expiration", kXyzPut, 1, 0, "2025-03-21"),
  };
  // The plain rules ignore both commissions: (1.50 - 0.50) * 100 = 100 for the contract bought
  // back, plus 1.50 * 100 = 150 for the one that expires.
  expect_near(fifo::realized_by(ledger, FifoRules::realized(), FifoKey::Symbol), {{kXyzPut, 250}},
              "plain");
  // The opening commission of 2 is spread over two contracts, 1 each. The buyback gives 100 - 1 -
  // 1 = 98 and the expiry 150 - 1 = 149, each booked on the day of the closing fill and not of the
  // opening one.
  expect_near(fifo::realized_by(ledger, FifoRules::history(), FifoKey::Date),
              {{"2025-03-10", 98}, {"2025-03-21", 149}}, "fee-aware");
  // The same fee-aware amounts under one key: 98 + 149 = 247.
  expect_near(fifo::realized_by(ledger, FifoRules::calendar(), FifoKey::Underlying),
              {{"XYZ", 247}}, "calendar by underlying");
}

TEST(FifoMatcher, Scenarios) {
  struct Case {
    const char* name;
    // Applied in the order listed. A closing row placed before its opening row would find no lot
    // and change the result.
    std::vector<FifoTrade> trades;
    // The presets differ in what they follow. In these cases realized() leaves fees out, moves
    // lots on a symbol change and ignores Deliver and share assignments; history() takes fees off,
    // closes on Deliver and does not follow symbol changes; audit() opens a lot for a share
    // assignment and lets an adjusted root close the plain root's lots.
    FifoRules rules;
    FifoKey key;
    // An empty map means that nothing was realised at all. A close that finds no lot must leave no
    // key behind, not a key with 0.
    Realized expected;
  };
  // A few sums traced. Selling 150 shares at 15 against lots of 100 at 10 and 100 at 12 takes 500
  // + 150 = 650, and the last 50 at 11 lose 50. A sell to open of 2 at 3.0 over one long at 2.0
  // first realises 100, then leaves one short, which earns 200 when bought back at 1.0. A buy to
  // close of 2 against one short drops the excess, while a share sale beyond the holding opens a
  // short. Settlement cash of -600 for 2 contracts with only one open counts as -300, so 500 - 300
  // = 200.
  const Case cases[] = {
      {"a close beyond the open lots realises only what it matched",
       {opt("STO", kXyzPut, 1, 2.0), opt("BTC", kXyzPut, 2, 1.0)},
       FifoRules::realized(), FifoKey::Symbol, {{kXyzPut, 100}}},
      {"a close finds only its own account's lots",
       {in_account(opt("STO", kXyzPut, 1, 5.0, "2025-03-01"), "B"),
        in_account(opt("STO", kXyzPut, 1, 2.0, "2025-03-02"), "A"),
        in_account(opt("BTC", kXyzPut, 1, 1.0, "2025-03-03"), "A"),
        in_account(shares("Buy", "KO", 10, 50), "B"), in_account(shares("Sell", "KO", 10, 60), "A")},
       FifoRules::realized(), FifoKey::Symbol, {{kXyzPut, 100}}},
      {"selling more shares than held sells the rest short",
       {shares("Buy", "KO", 100, 10), shares("Sell", "KO", 150, 12)},
       FifoRules::realized(), FifoKey::Symbol, {{"KO", 200}}},
      {"a short sale bought back at a loss",
       {shares("Buy", "KO", 100, 10), shares("Sell", "KO", 150, 12),
        shares("Buy", "KO", 50, 15, "2025-03-04")},
       FifoRules::realized(), FifoKey::Date, {{"2025-03-03", 200}, {"2025-03-04", -150}}},
      {"shares sold to open and bought to close",
       {shares("STO", "KO", 10, 20), shares("BTC", "KO", 10, 18)},
       FifoRules::realized(), FifoKey::Symbol, {{"KO", 20}}},
      {"a buy covers the short shares before it opens a long lot",
       {shares("Sell", "KO", 10, 20), shares("Buy", "KO", 30, 21), shares("Sell", "KO", 20, 25)},
       FifoRules::realized(), FifoKey::Symbol, {{"KO", -10 + 80}}},
      {"a long option sold to close realises its gain",
       {opt("BTO", kXyzPut, 1, 2.0), opt("STC", kXyzPut, 1, 3.0)},
       FifoRules::realized(), FifoKey::Symbol, {{kXyzPut, 100}}},
      {"a long option that expires loses its cost",
       {opt("BTO", kXyzPut, 2, 1.25), opt("STC", kXyzPut, 1, 0.5), opt("Expiration", kXyzPut, 1, 0)},
       FifoRules::realized(), FifoKey::Symbol, {{kXyzPut, -75 - 125}}},
      {"an exercised long option closes at 0",
       {opt("BTO", kXyzPut, 1, 4.0), opt("Exercise", kXyzPut, 1, 0)},
       FifoRules::realized(), FifoKey::Symbol, {{kXyzPut, -400}}},
      {"an exercise or assignment of a short option keeps its premium",
       {opt("STO", kXyzPut, 1, 2.0), opt("Exercise", kXyzPut, 1, 0)},
       FifoRules::realized(), FifoKey::Symbol, {{kXyzPut, 200}}},
      {"a buy to close does not close a long lot",
       {opt("BTO", kXyzPut, 1, 2.0), opt("BTC", kXyzPut, 1, 1.0)},
       FifoRules::realized(), FifoKey::Symbol, {}},
      {"a sell to close does not close a short lot",
       {opt("STO", kXyzPut, 1, 2.0), opt("STC", kXyzPut, 1, 1.0)},
       FifoRules::realized(), FifoKey::Symbol, {}},
      {"a sell to open first closes long lots",
       {opt("BTO", kXyzPut, 1, 2.0), opt("STO", kXyzPut, 2, 3.0), opt("BTC", kXyzPut, 1, 1.0)},
       FifoRules::realized(), FifoKey::Symbol, {{kXyzPut, 100 + 200}}},
      {"a lifecycle close takes the closing fee too",
       {opt("STO", kXyzPut, 1, 2.0, "2025-03-03", 1), opt("Assignment", kXyzPut, 1, 0, "2025-03-21", 0.5)},
       FifoRules::history(), FifoKey::Symbol, {{kXyzPut, 198.5}}},
      {"partial closes across several lots",
       {opt("STO", kXyzPut, 1, 3.0, "2025-03-03"), opt("STO", kXyzPut, 2, 2.0, "2025-03-04"),
        opt("BTC", kXyzPut, 2, 1.0, "2025-03-05"), opt("Expiration", kXyzPut, 1, 0, "2025-03-21")},
       FifoRules::realized(), FifoKey::Date, {{"2025-03-05", 300}, {"2025-03-21", 200}}},
      {"shares bought in two lots and sold across both",
       {shares("Buy", "KO", 100, 10), shares("Buy", "KO", 100, 12),
        shares("Sell", "KO", 150, 15, "2025-04-01"), shares("Sell", "KO", 50, 11, "2025-04-02")},
       FifoRules::realized(), FifoKey::Date, {{"2025-04-01", 650}, {"2025-04-02", -50}}},
      {"an assignment keeps the whole premium",
       {opt("STO", kXyzPut, 1, 2.0), opt("Assignment", kXyzPut, 1, 0)},
       FifoRules::realized(), FifoKey::Symbol, {{kXyzPut, 200}}},
      {"a symbol change moves the lots to the new symbol",
       {opt("STO", kAbc, 1, 2.0), opt("Symbol Change", kAbc1, 1, 0), opt("BTC", kAbc1, 1, 0.5)},
       FifoRules::realized(), FifoKey::Symbol, {{kAbc1, 150}}},
      {"the old symbol keeps what it realised before the change",
       {opt("STO", kAbc, 2, 2.0), opt("BTC", kAbc, 1, 1.0), opt("Symbol Change", kAbc1, 1, 0),
        opt("BTC", kAbc1, 1, 0.5)},
       FifoRules::realized(), FifoKey::Symbol, {{kAbc, 100}, {kAbc1, 150}}},
      {"the curve's rules leave symbol changes alone",
       {opt("STO", kAbc, 1, 2.0), opt("Symbol Change", kAbc1, 1, 0), opt("BTC", kAbc1, 1, 0.5)},
       FifoRules::history(), FifoKey::Symbol, {}},
      {"a symbol change needs the same contract",
       {opt("STO", "ABC   250620P00055000", 1, 2.0), opt("Symbol Change", kAbc1, 1, 0),
        opt("BTC", kAbc1, 1, 0.5)},
       FifoRules::realized(), FifoKey::Symbol, {}},
      {"a symbol change needs related roots",
       {opt("STO", "XYZ   250620P00050000", 1, 2.0), opt("Symbol Change", kAbc1, 1, 0),
        opt("BTC", kAbc1, 1, 0.5)},
       FifoRules::realized(), FifoKey::Symbol, {}},
      {"an option ACAT restates the lots at its fill",
       {opt("STO", kXyzPut, 1, 2.0), opt("STO", kXyzPut, 1, 4.0), opt("ACAT", kXyzPut, 0, 1.0),
        opt("BTC", kXyzPut, 2, 0.5)},
       FifoRules::realized(), FifoKey::Symbol, {{kXyzPut, 100}}},
      {"an option ACAT without a fill keeps the lots",
       {opt("STO", kXyzPut, 1, 2.0), opt("STO", kXyzPut, 1, 4.0), opt("ACAT", kXyzPut, 0, 0),
        opt("BTC", kXyzPut, 2, 0.5)},
       FifoRules::realized(), FifoKey::Symbol, {{kXyzPut, 500}}},
      {"shares transferred in without a cost cost nothing",
       {shares("ACAT", "KO", 100, 0), shares("Transfer", "KO", 0, 55),
        shares("Sell", "KO", 100, 20)},
       FifoRules::realized(), FifoKey::Symbol, {{"KO", 2000}}},
      {"shares transferred in at a cost open at it",
       {shares("Transfer", "KO", 100, 50), shares("Sell", "KO", 100, 60)},
       FifoRules::realized(), FifoKey::Symbol, {{"KO", 1000}}},
      {"a transfer's lot carries no fee",
       {shares("ACAT", "KO", 100, 50, "2025-03-03", 3),
        shares("Sell", "KO", 100, 60, "2025-03-04", 1)},
       FifoRules::history(), FifoKey::Symbol, {{"KO", 999}}},
      {"a cash-settled assignment closes the short lot at its settlement cash",
       {index_opt("STO", 1, 5.0), index_opt("Assignment", 1, 12.0, -1200)},
       FifoRules::realized(), FifoKey::Symbol, {{kSpxwPut, -700}}},
      {"a cash-settled exercise brings the holder its cash less the cost",
       {index_opt("BTO", 2, 3.0), index_opt("Exercise", 2, 5.0, 1000)},
       FifoRules::realized(), FifoKey::Symbol, {{kSpxwPut, 1000 - 600}}},
      {"the settlement cash is shared out over the lots by contract",
       {index_opt("STO", 1, 5.0), index_opt("STO", 1, 4.0), index_opt("Assignment", 2, 1.82, -364)},
       FifoRules::realized(), FifoKey::Symbol, {{kSpxwPut, 500 + 400 - 364}}},
      {"a settlement's fee comes off once",
       {index_opt("STO", 2, 5.0, std::nullopt, 2), index_opt("Assignment", 2, 6.0, -1200, 5)},
       FifoRules::history(), FifoKey::Symbol, {{kSpxwPut, 1000 - 1200 - 2 - 5}}},
      {"an expiration without cash keeps the premium whatever its price column says",
       {index_opt("STO", 1, 5.0), index_opt("Expiration", 1, 7540.0, 0.0)},
       FifoRules::calendar(), FifoKey::Symbol, {{kSpxwPut, 500}}},
      {"a settlement beyond the open lots realises only its share of what it matched",
       {index_opt("STO", 1, 5.0), index_opt("Assignment", 2, 3.0, -600)},
       FifoRules::realized(), FifoKey::Symbol, {{kSpxwPut, 500 - 300}}},
      {"Deliver keeps the premium on the curve",
       {opt("STO", kXyzPut, 1, 2.0), opt("Deliver", kXyzPut, 1, 0, "2025-03-21")},
       FifoRules::history(), FifoKey::Date, {{"2025-03-21", 200}}},
      {"Deliver is no close for the plain matcher",
       {opt("STO", kXyzPut, 1, 2.0), opt("Deliver", kXyzPut, 1, 0)},
       FifoRules::realized(), FifoKey::Symbol, {}},
      {"share fees come off both ends",
       {shares("Buy", "KO", 100, 10, "2025-03-03", 1),
        shares("Sell", "KO", 100, 11, "2025-03-04", 1)},
       FifoRules::history(), FifoKey::Symbol, {{"KO", 98}}},
      {"a share assignment opens a lot only for the audit",
       {shares("Assignment", "KO", 100, 50), shares("Sell", "KO", 100, 52)},
       FifoRules::realized(), FifoKey::Symbol, {}},
      {"the audit's share assignment lot",
       {shares("Assignment", "KO", 100, 50), shares("Sell", "KO", 100, 52)},
       FifoRules::audit(), FifoKey::Symbol, {{"KO", 200}}},
      {"a close of an adjusted root without lots takes the plain root's",
       {opt("STO", kAbc, 1, 2.0), opt("BTC", kAbc1, 1, 1.0)},
       FifoRules::audit(), FifoKey::Symbol, {{kAbc, 100}}},
      {"an adjusted root with lots of its own closes its own",
       {opt("STO", kAbc, 1, 2.0), opt("STO", kAbc1, 1, 3.0), opt("BTC", kAbc1, 1, 1.0),
        opt("BTC", kAbc, 1, 0.5)},
       FifoRules::fill_scan(), FifoKey::Symbol, {{kAbc1, 200}, {kAbc, 150}}},
      {"an opening fill of an adjusted root leaves the plain root's lots alone",
       {opt("BTO", kAbc, 1, 2.0), opt("STO", kAbc1, 1, 3.0), opt("BTC", kAbc1, 1, 1.0),
        opt("STC", kAbc, 1, 2.5)},
       FifoRules::audit(), FifoKey::Symbol, {{kAbc1, 200}, {kAbc, 50}}},
      {"options keyed by the closing row's underlying",
       {opt("STO", kXyzPut, 1, 2.0), opt("BTC", kXyzPut, 1, 1.0), shares("Buy", "XYZ", 10, 5),
        shares("Sell", "XYZ", 10, 6)},
       FifoRules::realized(), FifoKey::Underlying, {{"XYZ", 110}}},
  };
  for (const auto& c : cases) {
    // Passing the name matters because the cases share one test body; without it a failure would
    // not tell which ledger was wrong.
    expect_near(fifo::realized_by(c.trades, c.rules, c.key), c.expected, c.name);
  }
}

// Shares moved in at the cost the ACAT cost tool set realise against it in every view.
TEST(FifoMatcher, TransferAtItsCostInEveryView) {
  const std::pair<const char*, FifoRules> presets[] = {
      {"realized", FifoRules::realized()}, {"history", FifoRules::history()},
      {"calendar", FifoRules::calendar()}, {"audit", FifoRules::audit()},
      {"fill scan", FifoRules::fill_scan()}};
  // The rows carry no fee, so fee-aware and plain presets must agree: 100 * (60 - 50) = 1000 for
  // both action names.
  for (const auto& [name, rules] : presets) {
    for (const char* action : {"Transfer", "ACAT"}) {
      auto got = fifo::realized_by({shares(action, "KO", 100, 50), shares("Sell", "KO", 100, 60)},
                                   rules, FifoKey::Underlying);
      expect_near(got, {{"KO", 1000}}, std::string(name) + " " + action);
    }
  }
}

TEST(FifoMatcher, TallyLooksUpOneKey) {
  fifo::RealizedTally tally(FifoRules::realized(), FifoKey::Symbol);
  // The put's second contract and the whole kAbc position stay open on purpose of the lookups
  // below, which tell a key with a realised sum from one with open lots only.
  for (const auto& t : {opt("STO", kXyzPut, 2, 1.5), opt("BTC", kXyzPut, 1, 0.5), opt("STO", kAbc, 1, 1),
                        shares("Buy", "KO", 10, 50), shares("Sell", "KO", 10, 51)}) {
    tally.add(t);
  }
  // Exact comparison works because 1.5, 0.5 and their difference have exact binary forms; prices
  // such as 0.1 would need a tolerance.
  EXPECT_EQ(tally.find(kXyzPut), 100.0);
  EXPECT_EQ(tally.find("KO"), 10.0);
  EXPECT_EQ(tally.find(kAbc), std::nullopt) << "open lots only: nothing realised";
  EXPECT_EQ(tally.result(), (Realized{{kXyzPut, 100}, {"KO", 10}}));
}

// One symbol in two accounts: each account's figure stays its own, and a look over all
// accounts sums them.
TEST(FifoMatcher, ResultsKeptPerAccount) {
  // One matcher takes the fills of both accounts mixed together. Account B's sale at 49 must meet
  // B's own lot, giving -100, even though A's lot of the same ticker was opened first.
  fifo::FifoMatcher m;
  for (const auto& t :
       {in_account(shares("Buy", "KO", 100, 50), "A"),
        in_account(shares("Buy", "KO", 100, 50), "B"),
        in_account(shares("Sell", "KO", 100, 51), "A"),
        in_account(shares("Sell", "KO", 100, 49), "B"),
        in_account(opt("STO", kXyzPut, 1, 2.0), "B"), in_account(opt("BTC", kXyzPut, 1, 1.5), "B")}) {
    m.apply(t);
  }
  struct Case {
    const char* account;
    std::string key;
    std::optional<double> realized;
  };
  // The empty results cover three ways to have no figure: a key realised only in another account,
  // an account with no fills, and a ticker that was never traded.
  const Case cases[] = {
      {"A", "KO", 100}, {"B", "KO", -100}, {"B", kXyzPut, 50},
      {"A", kXyzPut, std::nullopt}, {"C", "KO", std::nullopt}, {"A", "PEP", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(m.realized_of(c.account, c.key), c.realized) << c.account << " " << c.key;
  }
  // 100 from A and -100 from B cancel out. The answer is a present 0.0, which differs from the
  // empty value given for a key that has realised nothing.
  EXPECT_EQ(m.realized_of("KO"), 0.0) << "over all accounts";
  std::vector<std::tuple<std::string, std::string, double>> totals;
  for (const auto& k : m.realized_by_key()) {
    totals.emplace_back(std::string(k.account), std::string(k.key), k.realized);
  }
  // Sorting by account and then key makes the check independent of the order in which
  // realized_by_key lists its entries.
  std::sort(totals.begin(), totals.end());
  EXPECT_EQ(totals, (std::vector<std::tuple<std::string, std::string, double>>{
                        {"A", "KO", 100}, {"B", "KO", -100}, {"B", kXyzPut, 50}}));
}

// Fractions of a share that add up to a whole leave no crumb of a lot on either side.
TEST(FifoMatcher, FractionalCrumbsCloseTheLot) {
  struct Case {
    const char* name;
    std::vector<FifoTrade> trades;
    double realized;
  };
  // In doubles 0.3 - 0.1 comes out just below 0.2. Selling 0.3 against 0.1 and 0.2 would so leave
  // a tiny rest in the second lot, and selling 0.1 then 0.2 out of 0.3 would leave a tiny rest of
  // the sale, which could open a short. The rows cover both directions, plus a short position. The
  // money is simple: 0.3 * (20 - 10) = 3.
  const Case cases[] = {
      {"0.1 + 0.2 sold as 0.3", {shares("Buy", "KO", 0.1, 10), shares("Buy", "KO", 0.2, 10),
                                 shares("Sell", "KO", 0.3, 20)}, 3},
      {"0.3 sold as 0.1 and 0.2", {shares("Buy", "KO", 0.3, 10), shares("Sell", "KO", 0.1, 20),
                                   shares("Sell", "KO", 0.2, 20)}, 3},
      {"a short of 0.7 bought back in fractions",
       {shares("Sell", "KO", 0.7, 20), shares("Buy", "KO", 0.1, 10),
        shares("Buy", "KO", 0.6, 10)},
       7},
      {"six decimals", {shares("Buy", "KO", 0.123456, 10), shares("Buy", "KO", 1.876544, 10),
                        shares("Sell", "KO", 2, 11)}, 2},
  };
  for (const auto& c : cases) {
    fifo::FifoMatcher m;
    // Overwritten by each fill, so the checks after the loop see only the outcome of the final,
    // closing one.
    fifo::FillOutcome last;
    for (const auto& t : c.trades) last = m.apply(t);
    EXPECT_TRUE(m.open_share_lots().empty()) << c.name;
    EXPECT_EQ(last.event, LotEvent::Close) << c.name;
    // Exactly zero, not nearly: a leftover of 1e-17 here would count as an unmatched quantity, and
    // one in opened as a new lot.
    EXPECT_EQ(last.unmatched, 0.0) << c.name;
    EXPECT_EQ(last.opened, 0.0) << c.name;
    // value_or turns a missing result into 0, which then fails against the expected amount, since
    // no case expects 0.
    EXPECT_NEAR(m.realized_of("KO").value_or(0), c.realized, 1e-9) << c.name;
  }
  fifo::FifoMatcher m;
  m.apply(shares("Buy", "KO", 0.5, 10));
  m.apply(shares("Sell", "KO", 0.499999, 10));
  auto open = m.open_share_lots();
  ASSERT_EQ(open.size(), 1u) << "a millionth of a share is still a lot";
  // Bounds the rounding from the other side. Whatever amount is treated as a crumb must stay below
  // 0.000001 of a share, or real holdings would vanish; 1e-12 only absorbs the error of 0.5 -
  // 0.499999.
  EXPECT_NEAR(open[0].second.at(0).quantity, 0.000001, 1e-12);
}

TEST(FifoMatcher, EventsAndMatchesOfEachFill) {
  // A single matcher runs through all the steps, so each step's expectation depends on the lots
  // left by the ones before. Inserting or reordering a step changes those after it.
  fifo::FifoMatcher m(FifoRules::audit());
  struct Step {
    FifoTrade trade;
    LotEvent event;
    // Counts the lots a fill was matched against, not contracts or shares.
    std::size_t matches;
    double realized;
  };
  // The opening fee of 2 is 1 per contract and travels with the lots through the symbol change.
  // The expiration asks for 2 contracts but only one is left, so it has one match and 200 - 1 =
  // 199. The share sale takes 100 from the assigned lot and 5 from the transferred one. Its fee of
  // 1.05 is 0.01 a share: 100 - 1 - 1 for the first part, 5 * 51 - 0.05 for the second, 352.95 in
  // all.
  const Step steps[] = {
      {opt("STO", kAbc, 2, 2.0, "2025-03-03", 2), LotEvent::Open, 0, 0},
      {opt("Symbol Change", kAbc1, 2, 0), LotEvent::SymbolChange, 0, 0},
      {opt("BTC", kAbc1, 1, 1.0, "2025-03-04", 1), LotEvent::Close, 1, 100 - 2},
      {opt("Expiration", kAbc1, 2, 0), LotEvent::Expired, 1, 200 - 1},
      {opt("BTC", kAbc1, 1, 1.0), LotEvent::CloseUnmatched, 0, 0},
      {shares("Assignment", "ABC", 100, 50, "2025-03-05", 1), LotEvent::AssignedIn, 0, 0},
      {shares("ACAT", "ABC", 10, 0), LotEvent::TransferIn, 0, 0},
      {shares("Sell", "ABC", 105, 51, "2025-03-06", 1.05), LotEvent::Close, 2,
       100 - 1 - 1 + 5 * 51 - 0.05},
      {shares("Receive", "ABC", 5, 0), LotEvent::None, 0, 0},
  };
  for (const auto& s : steps) {
    auto out = m.apply(s.trade);
    EXPECT_EQ(out.event, s.event) << s.trade.action << " " << fifo::lot_event_name(out.event);
    EXPECT_EQ(out.matches.size(), s.matches) << s.trade.action;
    EXPECT_NEAR(out.realized, s.realized, 1e-9) << s.trade.action;
  }
  auto open = m.open_share_lots();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].first, "ABC");
  ASSERT_EQ(open[0].second.size(), 1u);
  // Of the 10 shares transferred in, 5 went with the sale. The Receive row of 5 adds nothing,
  // otherwise the total would be back at 10.
  EXPECT_DOUBLE_EQ(open[0].second[0].quantity, 5);
  EXPECT_TRUE(m.open_option_lots().empty());
  EXPECT_EQ(fifo::lot_event_name(LotEvent::CloseUnmatched), "CLOSE_UNMATCHED");
}

TEST(FifoMatcher, OpenLotsKeepTheOrderKeysFirstGotLots) {
  fifo::FifoMatcher m;
  m.apply(opt("STO", kXyzPut, 1, 1.0));
  m.apply(opt("STO", kAbc, 3, 2.0));
  // Gives the first key a second lot before its first one is closed. The later buyback uses up the
  // lot at 1.0 and leaves the one at 1.5, yet the key keeps its place ahead of kAbc.
  m.apply(opt("STO", kXyzPut, 1, 1.5));
  m.apply(opt("BTC", kAbc, 1, 0.5));
  m.apply(opt("BTC", kXyzPut, 1, 0.5));
  auto open = m.open_option_lots();
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0].first, kXyzPut);
  EXPECT_DOUBLE_EQ(open[0].second.at(0).price, 1.5);
  EXPECT_EQ(open[1].first, kAbc);
  EXPECT_DOUBLE_EQ(open[1].second.at(0).quantity, 2);
}

// Gives the database tests below a suite of their own on top of DeskTest, from which they get
// open_desk.
class FifoLoad : public test::DeskTest {};

TEST_F(FifoLoad, ReadsInTimeOrderWithTheFilters) {
  auto desk = open_desk();
  // Inserted out of order: the walk must follow executed_at, then id.
  test::add_trade(desk, {.action = "BTC", .symbol = kXyzPut, .fill_price = 0.5,
                         .executed_at = "2025-03-10T15:00:00Z", .commission = -1});
  // The id is kept for the trade id filter further down. In time this row comes first although it
  // is inserted second.
  auto sto = test::add_trade(desk, {.action = "STO", .symbol = kXyzPut, .quantity = 2,
                                    .fill_price = 1.5, .executed_at = "2025-03-03T15:00:00Z",
                                    .commission = -2});
  test::add_trade(desk, {.action = "Expiration", .symbol = kXyzPut,
                         .executed_at = "2025-03-21T21:00:00Z"});
  // Shares symbol and time with the first sale but belongs to another account. If the account
  // filter or the separation of lots failed, its price of 9 would distort the sums.
  test::add_trade(desk, {.action = "STO", .symbol = kXyzPut, .fill_price = 9,
                         .executed_at = "2025-03-03T15:00:00Z", .account = "OTHER1"});
  desk.commit();

  auto all = fifo::load_fifo_trades(desk, {.account = std::string(test::kAccount)});
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].action, "STO");
  // The commission is stored as -2, and the loaded fee is the positive amount that the matcher
  // subtracts.
  EXPECT_DOUBLE_EQ(all[0].fee, 2);
  EXPECT_EQ(all[1].action, "BTC");

  EXPECT_EQ(fifo::_fifo_realized(desk, std::string(test::kAccount)), (Realized{{kXyzPut, 250}}));
  // The buyback at 15:00 on that day has a time text that sorts after the bare date, so comparing
  // with the date alone would drop it. The expiration on the 21st is left out, hence 100 instead
  // of 250.
  EXPECT_EQ(fifo::_fifo_realized(desk, std::string(test::kAccount), std::string("2025-03-10")),
            (Realized{{kXyzPut, 100}}))
      << "the last date includes its whole day";
  // The id set says which trades to take. With the opening sale alone there is no close, so
  // nothing is realised.
  EXPECT_EQ(fifo::_fifo_realized(desk, std::nullopt, std::nullopt, fifo::TradeIdSet{sto}),
            Realized{});
  // An empty set selects no trades, unlike std::nullopt, which means no filter on ids. Treating
  // the two alike would return 250 here.
  EXPECT_EQ(fifo::_fifo_realized(desk, std::nullopt, std::nullopt, fifo::TradeIdSet{}),
            Realized{});
  // The final flag keys the result by underlying. No account is given, so the other account's sale
  // is read as well, but it stays open and adds nothing.
  EXPECT_EQ(fifo::_fifo_realized(desk, std::nullopt, std::nullopt, std::nullopt, true),
            (Realized{{"XYZ", 250}}));

  // The date bound removes both sales and the action list removes the buyback, so each filter has
  // something to drop.
  auto period = fifo::load_fifo_trades(
      desk, {.from_date = std::string("2025-03-04"),
             .actions = std::vector<std::string>{"Expiration"}});
  ASSERT_EQ(period.size(), 1u);
  EXPECT_EQ(period[0].action, "Expiration");
}

// Rows read once and filtered in memory must be exactly the rows the same filter keeps in
// SQL, in the same order: texts compared byte by byte, the day bound included, and a time
// stored as a BLOB (which sorts after every text) or a missing row of a set of ids.
TEST_F(FifoLoad, FiltersInMemoryKeepWhatSqlKeeps) {
  auto desk = open_desk();
  struct Row {
    const char* account;
    const char* underlying;
    const char* action;
    const char* time;
  };
  // The ids filters below name these rows by position, which holds as long as a fresh desk numbers
  // its trades from 1. The texts differ only by case in places, so a comparison that ignores case
  // would keep too much.
  const Row rows[] = {
      {"A1", "XYZ", "STO", "2025-03-03T15:00:00Z"},
      {"A1", "XYZ", "BTC", "2025-03-10T23:59:59Z"},
      {"A1", "xyz", "BTC", "2025-03-10T23:59:59+00:00"},  // past the day bound as text
      {"A2", "XYZ", "Expiration", "2025-03-11T00:00:00Z"},
      {"a1", "ABC", "Buy", "2025-03-10"},
      {"", "", "Sell", ""},
      {"A1", "XYZ", "STO", "2025-03-03T15:00:00Z"},  // the same time: id order
  };
  // Plain SQL puts each account, underlying and time into the table just as listed, empty texts
  // included.
  for (const auto& r : rows) {
    desk.execute(
        "INSERT INTO trades (account_number, symbol, underlying_symbol, instrument_type, action, "
        "quantity, fill_price, total_value, executed_at) VALUES (?, ?, ?, 'Equity Option', ?, 1, "
        "1, 100, ?)",
        {r.account, std::string(r.underlying) + "   250620P00010000", r.underlying, r.action,
         r.time});
  }
  desk.execute(
      "INSERT INTO trades (account_number, symbol, underlying_symbol, instrument_type, action, "
      "quantity, fill_price, total_value, executed_at) VALUES ('A1', 'XYZ', 'XYZ', 'Equity', "
      "'Buy', 1, 1, 1, X'323032352D3031')");
  desk.commit();

  // Designated initialisers must follow the order in which TradeFilter declares its fields. In the
  // last entry row 3 passes the id list but fails on its lower-case underlying, so rows 1, 7 and 2
  // remain in time order, as 1 and 7 share a time.
  const std::pair<const char*, fifo::TradeFilter> filters[] = {
      {"none", {}},
      {"account", {.account = std::string("A1")}},
      {"empty account", {.account = std::string("")}},
      {"from", {.from_date = std::string("2025-03-10")}},
      {"to (whole day)", {.to_date = std::string("2025-03-10")}},
      {"from and to", {.from_date = std::string("2025-03-04"), .to_date = std::string("2025-03-11")}},
      {"underlying", {.underlying = std::string("XYZ")}},
      {"actions", {.actions = std::vector<std::string>{"BTC", "Buy"}}},
      {"no actions", {.actions = std::vector<std::string>{}}},
      {"ids", {.trade_ids = fifo::TradeIdSet{2, 4, 8, 99}}},
      {"everything", {.account = std::string("A1"), .from_date = std::string("2025-03-01"),
                      .underlying = std::string("XYZ"),
                      .actions = std::vector<std::string>{"STO", "BTC"},
                      .trade_ids = fifo::TradeIdSet{1, 2, 3, 7}}},
  };
  // Read once and used for every filter, so a scan must not alter the stored rows. The count of 8
  // includes the row with the BLOB time and the one with empty texts.
  auto all = fifo::TradeRows::read(desk);
  EXPECT_EQ(all.size(), 8u);
  for (const auto& [name, filter] : filters) {
    std::vector<std::int64_t> in_sql, in_memory, stored;
    // The time-ordered views carry the very row scan hands out, texts and all.
    std::vector<std::string> scanned, viewed;
    fifo::scan_fifo_trades(desk, filter, [&](const fifo::FifoTrade& t) { in_sql.push_back(t.id); });
    all.scan(filter, [&](const fifo::FifoTrade& t) {
      in_memory.push_back(t.id);
      scanned.push_back(std::to_string(t.id) + ' ' + t.symbol + ' ' + t.executed_at);
    });
    all.scan_stored(filter, [&](const fifo::TradeView& t) { stored.push_back(t.id); });
    all.scan_views(filter, [&](const fifo::TradeView& t) {
      // The texts are copied into an owned string inside the callback, so the comparison after the
      // scan does not depend on how long the view's texts last.
      viewed.push_back(std::to_string(t.id) + ' ' + std::string(t.symbol) + ' ' +
                       std::string(t.executed_at));
    });
    EXPECT_EQ(in_memory, in_sql) << name;
    EXPECT_EQ(viewed, scanned) << name << ": views come in scan's order";
    // Has to come after the order check above: in_sql is in time order until here, and only then
    // is it sorted to serve as the expectation for scan_stored.
    std::sort(in_sql.begin(), in_sql.end());
    EXPECT_EQ(stored, in_sql) << name << ": stored order is id order";
  }
}

// Trades read through TradeRows carry the rows' numbers for their texts, and the matcher keys
// by those; the same trades without them are keyed by text. Both walks must agree fill by
// fill under every preset, on a ledger with what the keys must keep apart (accounts, a text
// that is an account number in one row and a ticker in another, an empty underlying) and
// what moves lots between keys (a symbol change, an option ACAT, an adjusted root).
TEST_F(FifoLoad, NumberedAndPlainTextsWalkAlike) {
  auto desk = open_desk();
  const std::string kKoPut = "KO    250620P00050000";
  // Under the plain rules the default account earns 100 on kAbc, and its remaining lot follows the
  // symbol change and earns (2.0 - 0.5) * 100 = 150 on kAbc1. The account called KO restates its
  // two puts to 1.5, so their expiry gives 2 * 150 = 300. Of the 150 shares sold at 55, 100 close
  // the lot bought at 50 for 500 and the rest goes short, because the lot in the other account
  // must not be touched.
  const test::TradeFields rows[] = {
      {.action = "STO", .symbol = kAbc, .quantity = 2, .fill_price = 2.0},
      {.action = "STO", .symbol = kAbc, .fill_price = 3.0, .account = "KO"},
      {.action = "BTC", .symbol = kAbc, .fill_price = 1.0,
       .executed_at = "2025-03-04T15:00:00Z"},
      {.action = "Symbol Change", .symbol = kAbc1, .executed_at = "2025-03-05T15:00:00Z"},
      {.action = "BTC", .symbol = kAbc1, .fill_price = 0.5,
       .executed_at = "2025-03-06T15:00:00Z"},
      {.action = "BTC", .symbol = kAbc1, .fill_price = 0.25,
       .executed_at = "2025-03-06T16:00:00Z", .account = "KO"},  // alias of ABC for the audit
      {.action = "STO", .symbol = kKoPut, .fill_price = 1.0, .account = "KO"},
      {.action = "STO", .symbol = kKoPut, .fill_price = 2.0, .account = "KO"},
      {.action = "ACAT", .symbol = kKoPut, .quantity = 0, .fill_price = 1.5,
       .executed_at = "2025-03-07T15:00:00Z", .account = "KO"},
      {.action = "Expiration", .symbol = kKoPut, .quantity = 2,
       .executed_at = "2025-06-20T21:00:00Z", .account = "KO"},
      {.action = "Buy", .symbol = "KO", .quantity = 100, .fill_price = 50,
       .instrument_type = "Equity"},
      {.action = "Buy", .symbol = "KO", .quantity = 100, .fill_price = 52,
       .instrument_type = "Equity", .account = "KO"},
      {.action = "Sell", .symbol = "KO", .quantity = 150, .fill_price = 55,
       .executed_at = "2025-04-01T15:00:00Z", .instrument_type = "Equity"},
      {.action = "Buy", .symbol = "ZZZ", .quantity = 10, .fill_price = 5,
       .instrument_type = "Equity", .underlying = "-"},
      {.action = "Sell", .symbol = "ZZZ", .quantity = 10, .fill_price = 6,
       .executed_at = "2025-04-02T15:00:00Z", .instrument_type = "Equity", .underlying = "-"},
  };
  for (const auto& r : rows) test::add_trade(desk, r);
  // An empty underlying: the share lots fall back to the symbol.
  desk.execute("UPDATE trades SET underlying_symbol = '' WHERE underlying_symbol = '-'");
  desk.commit();

  auto stored = fifo::TradeRows::read(desk);
  std::vector<FifoTrade> numbered, plain;
  stored.scan({}, [&](const FifoTrade& t) {
    numbered.push_back(t);
    FifoTrade p = t;
    // Dropping names is the only difference between the two copies; it makes the matcher key this
    // one by its texts.
    p.names = nullptr;
    plain.push_back(p);
  });
  ASSERT_EQ(numbered.size(), std::size(rows));
  // Without names on the first list both walks would key by text, and the comparison would prove
  // nothing.
  ASSERT_NE(numbered[0].names, nullptr);

  const std::pair<const char*, FifoRules> presets[] = {
      {"realized", FifoRules::realized()}, {"history", FifoRules::history()},
      {"calendar", FifoRules::calendar()}, {"audit", FifoRules::audit()},
      {"fill scan", FifoRules::fill_scan()}};
  for (const auto& [name, rules] : presets) {
    fifo::FifoMatcher a(rules), b(rules);
    // Both matchers advance in step, so the reported fill number is the first place where they
    // part and not just a wrong total at the end.
    for (std::size_t i = 0; i < numbered.size(); ++i) {
      auto x = a.apply(numbered[i]);
      auto y = b.apply(plain[i]);
      EXPECT_EQ(x.event, y.event) << name << ", fill " << i;
      EXPECT_DOUBLE_EQ(x.realized, y.realized) << name << ", fill " << i;
      EXPECT_DOUBLE_EQ(x.unmatched, y.unmatched) << name << ", fill " << i;
      EXPECT_EQ(x.via_alias, y.via_alias) << name << ", fill " << i;
      EXPECT_EQ(x.matches.size(), y.matches.size()) << name << ", fill " << i;
    }
    auto lots = [](const std::vector<std::pair<std::string, std::vector<fifo::Lot>>>& keyed) {
      std::vector<std::pair<std::string, double>> out;
      for (const auto& [key, list] : keyed) {
        // Packs quantity and price into one number for a compact comparison: 1 at 1.5 becomes
        // 1001.5. This keeps lots apart because the prices here are below 1000 and the quantities
        // are whole.
        for (const auto& lot : list) out.emplace_back(key, lot.quantity * 1000 + lot.price);
      }
      return out;
    };
    EXPECT_EQ(lots(a.open_option_lots()), lots(b.open_option_lots())) << name;
    EXPECT_EQ(lots(a.open_share_lots()), lots(b.open_share_lots())) << name;
    for (const auto& key : {kAbc, kAbc1, kKoPut, std::string("KO"), std::string("ZZZ")}) {
      // Compares optional values, so a key without a result in one walk must have none in the
      // other either.
      EXPECT_EQ(a.realized_of(key), b.realized_of(key)) << name << ": " << key;
    }
    for (FifoKey key : {FifoKey::Symbol, FifoKey::Underlying, FifoKey::Date}) {
      expect_near(fifo::realized_by(numbered, rules, key), fifo::realized_by(plain, rules, key),
                  name);
    }
  }
  // The realised sums themselves, so that both walks being wrong alike shows too.
  expect_near(fifo::realized_by(numbered, FifoRules::realized(), FifoKey::Symbol),
              {{kAbc, 100}, {kAbc1, 150}, {kKoPut, 300}, {"KO", 500}, {"ZZZ", 10}}, "realized");
}

TEST(TextKeys, NumbersEachTextOnceHoweverItComes) {
  fifo::TextKeys keys;
  // Only the addresses serve to tell the two sets apart. Each call below builds on the keys given
  // out before it, starting from 0 in order of first appearance.
  int rows_a = 0, rows_b = 0;  // two sets of rows, numbering texts their own way
  EXPECT_EQ(keys.of("AAA", &rows_a, 7), 0u);
  EXPECT_EQ(keys.of("BBB", &rows_a, 3), 1u);
  EXPECT_EQ(keys.of("AAA", &rows_a, 7), 0u);
  EXPECT_EQ(keys.find("BBB"), 1u) << "texts that came by number are found by text";
  EXPECT_EQ(keys.of("CCC", &rows_a, 9), 2u);
  EXPECT_EQ(keys.find("CCC"), 2u) << "and so are those that came after the first lookup";
  EXPECT_EQ(keys.of("BBB"), 1u);
  // Number 7 belonged to AAA in the first set. Looking up the number without its set would wrongly
  // return 0 here.
  EXPECT_EQ(keys.of("BBB", &rows_b, 7), 1u) << "other rows' numbers mean other texts";
  EXPECT_EQ(keys.of("AAA", &rows_b, 3), 0u);
  // With no set of rows the number 7 carries no meaning, so the text decides and gets the next
  // free key.
  EXPECT_EQ(keys.of("DDD", nullptr, 7), 3u);
  // A lookup does not add the text, as the size of 4 on the next line confirms.
  EXPECT_EQ(keys.find("EEE"), fifo::TextKeys::kNone);
  EXPECT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys.text(3), "DDD");
  EXPECT_EQ(keys.of(""), 4u) << "the empty text is a text like any other";
}

// The decoded rows walk in SQLite's own order of the times (binary text order, then id),
// both for times whose differing bytes pack into one sort key and for texts that do not.
TEST_F(FifoLoad, WalksInTheOrderSqlSortsTheTimes) {
  struct Case {
    const char* name;
    std::vector<std::string> times;
  };
  // In byte order, by place in this list, they come out as 10, 8, 4, 3, 9, 2, 6, 5, 1, 7, 11. A
  // bare date precedes anything longer that starts with it, a space sorts before T, and after the
  // seconds + comes before the dot and the dot before Z. The three equal times stay in id order.
  std::vector<std::string> ledger_times = {
      "2025-03-10T10:00:00Z", "2025-03-10T10:00:00+00:00", "2025-03-10", "2025-03-09T23:59:59Z",
      "2025-03-10T10:00:00.123457+00:00", "2025-03-10T10:00:00.123456+00:00",
      "2025-03-10T10:00:00Z", "2024-12-31T09:30:00Z", "2025-03-10 10:00:00", "",
      "2025-03-10T10:00:00Z"};
  std::vector<std::string> arbitrary;
  std::uint32_t seed = 12345;
  for (int i = 0; i < 300; ++i) {
    std::string t;
    // Lengths run from 5 to 27 characters, so the texts differ in size as well as in content.
    for (int n = 0; n < 5 + i % 23; ++n) {
      // The unsigned 32-bit product wraps in a defined way, so the fixed seed yields the same
      // texts on every platform and run.
      seed = seed * 1103515245 + 12345;
      // Uses the upper bits because the low bits of such a generator repeat after short cycles.
      // The result lies between the space and the tilde, so it is always printable ASCII.
      t += static_cast<char>(' ' + (seed >> 16) % 95);
    }
    arbitrary.push_back(t);
    if (i % 7 == 0) arbitrary.push_back(t);  // equal times: id order
  }
  const Case cases[] = {{"ledger times", ledger_times}, {"arbitrary texts", arbitrary}};
  for (const auto& c : cases) {
    auto desk = open_desk();
    // Starts each case from an empty table; rows left by the previous case would otherwise show up
    // in both lists and blur what is tested.
    desk.execute("DELETE FROM trades");
    for (const auto& t : c.times) {
      test::add_trade(desk, {.action = "STO", .symbol = kXyzPut, .executed_at = t});
    }
    desk.commit();
    std::vector<std::int64_t> in_sql, walked;
    // SQLite's own sort is the reference, with id deciding between equal times.
    for (const auto& r : desk.query("SELECT id FROM trades ORDER BY executed_at, id")) {
      in_sql.push_back(r[0].as_int());
    }
    // The temporary TradeRows lives until the whole statement ends, so it outlasts the scan, and
    // only the plain ids are kept from it.
    fifo::TradeRows::read(desk).scan({}, [&](const FifoTrade& t) { walked.push_back(t.id); });
    EXPECT_EQ(walked, in_sql) << c.name;
  }
}
