// The law every realised figure obeys: an underlying whose instruments are all back at zero
// has realised exactly the sum of its fills' gross cash, whatever order the lots are matched
// in; the fee-aware views realise that sum less every fee of those fills. Checked over
// generated histories that a wheel trader and an option buyer could have: short and long
// options, partial closes, expirations, assignments and exercises of both sides with their
// share legs, cash-settled index options (whose lifecycle row carries the settlement cash),
// rolls, symbol-change pairs, an adjusted root (ABC1) open beside its plain root, short sales
// of shares, fractional shares, transfers in with and without a cost (the cost counting as
// cash paid), one symbol in two accounts and fees. The law holds per account too, and for
// every way the matcher hands out its results (by underlying, by lot key, by account).
#include "sidecar/Team/fifo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fmt/format.h>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace tamsel;
namespace fifo = api::fifo;
using fifo::FifoKey;
using fifo::FifoRules;
using fifo::FifoTrade;

namespace {

struct Totals {
  double gross = 0;  // + money received, - money paid, fees left out
  double fees = 0;
};

using AccountUnderlying = std::pair<std::string, std::string>;

// One generated history: the fills in time order and what their cash says, per underlying
// and per (account, underlying).
class History {
 public:
  explicit History(unsigned seed) : rng_(seed) {}

  std::vector<FifoTrade> fills;
  std::map<std::string, Totals> totals;
  std::map<AccountUnderlying, Totals> account_totals;

  void generate(int steps) {
    for (int i = 0; i < steps; ++i) step();
    flatten();
  }

 private:
  struct Contract {
    std::string symbol;
    std::string underlying;
    char type = 'P';
    double strike = 0;
    std::string account;
    long position = 0;  // contracts, negative when short
    bool index = false;  // cash-settled: no shares change hands
  };
  struct Shares {
    std::string underlying;
    std::string account;
    double position = 0;  // shares (fractional at times), negative when short
  };

  std::mt19937 rng_;
  std::vector<Contract> contracts_;
  std::vector<Shares> shares_;
  int day_ = 0;
  int roots_ = 0;

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  double cents(double low, double high) {
    return std::round(std::uniform_real_distribution<double>(low, high)(rng_) * 100) / 100;
  }
  double fee() { return pick(3) == 0 ? 0.0 : cents(0, 2); }
  // A share quantity: mostly whole, at times a fraction written to 6 decimals.
  double share_quantity() {
    if (pick(3) != 0) return 1 + pick(150);
    return std::round(std::uniform_real_distribution<double>(0.000001, 3)(rng_) * 1e6) / 1e6;
  }

  std::string time() {
    ++day_;
    return fmt::format("2024-{:02d}-{:02d}T{:02d}:{:02d}:00Z", 1 + day_ / 600 % 12,
                       1 + day_ / 20 % 28, 10 + day_ % 20 / 4, day_ % 4 * 15);
  }

  // One fill and its cash: a trade's is its price times its quantity; a lifecycle row's is
  // its own `total_value` (a cash settlement, else none); a transfer in moves no cash, but
  // the cost it brings counts as paid.
  void fill(const std::string& account, const std::string& action,
            const std::string& symbol, const std::string& underlying, bool option, double qty,
            double price, std::optional<double> cash = std::nullopt, bool index = false) {
    FifoTrade t;
    t.id = static_cast<std::int64_t>(fills.size()) + 1;
    t.account_number = account;
    t.action = action;
    t.symbol = symbol;
    t.underlying_symbol = underlying;
    t.instrument_type = !option ? "Equity" : index ? "Index Option" : "Equity Option";
    t.quantity = qty;
    t.fill_price = price;
    bool transfer = action == "Transfer" || action == "ACAT";
    t.fee = transfer ? 0.0 : fee();
    t.total_value = cash;
    t.executed_at = time();
    double sign = (action == "STO" || action == "STC" || action == "Sell") ? 1
                  : (action == "BTO" || action == "BTC" || action == "Buy" || transfer) ? -1
                                                                                         : 0;
    double gross = sign * price * qty * (option ? 100 : 1) + (sign == 0 ? cash.value_or(0) : 0);
    for (Totals* tot : {&totals[underlying], &account_totals[{account, underlying}]}) {
      tot->gross += gross;
      tot->fees += t.fee;
    }
    fills.push_back(std::move(t));
  }

  Shares& shares_of(const std::string& underlying, const std::string& account) {
    for (auto& s : shares_) {
      if (s.underlying == underlying && s.account == account) return s;
    }
    return shares_.emplace_back(Shares{underlying, account, 0});
  }

  // Buys (positive) or sells shares, choosing the code a broker would write for the side.
  void trade_shares(Shares& s, double delta, double price) {
    std::string action;
    if (delta > 0) {
      action = s.position < 0 && pick(2) == 0 ? "BTC" : (pick(2) == 0 ? "Buy" : "BTO");
    } else {
      action = s.position > 0 ? (pick(2) == 0 ? "Sell" : "STC") : (pick(2) == 0 ? "Sell" : "STO");
    }
    fill(s.account, action, s.underlying, s.underlying, false, std::fabs(delta), price);
    s.position += delta;
  }

  // Shares moved in from another broker, at the cost the user set or at none.
  void transfer_in(Shares& s) {
    double qty = share_quantity();
    double cost = pick(2) == 0 ? 0.0 : cents(5, 60);
    fill(s.account, pick(2) == 0 ? "Transfer" : "ACAT", s.underlying, s.underlying, false, qty,
         cost);
    s.position += qty;
  }

  Contract& add_contract(const Contract& c) {
    for (auto& other : contracts_) {
      if (other.symbol == c.symbol && other.account == c.account) return other;
    }
    return contracts_.emplace_back(c);
  }

  Contract& new_contract(const std::string& underlying, const std::string& account,
                         bool index = false) {
    Contract c;
    c.underlying = underlying;
    c.account = account;
    c.index = index;
    c.type = pick(2) == 0 ? 'P' : 'C';
    c.strike = 10 + pick(40);
    c.symbol = fmt::format("{:<6}2501{:02d}{}{:08d}", underlying, 1 + pick(28), c.type,
                           static_cast<int>(c.strike * 1000));
    return add_contract(c);
  }

  // The same contract under the adjusted root of a corporate action (AAA -> AAA1), open
  // beside the plain root's lots: each keeps its own.
  Contract& adjusted_twin(const Contract& plain) {
    Contract c = plain;
    c.symbol.replace(0, 6, fmt::format("{:<6}", plain.underlying + "1"));
    c.position = 0;
    return add_contract(c);
  }

  void open(Contract& c, bool sell, long qty) {
    fill(c.account, sell ? "STO" : "BTO", c.symbol, c.underlying, true, static_cast<double>(qty),
         cents(0.05, 6), std::nullopt, c.index);
    c.position += sell ? -qty : qty;
  }

  // Shares delivered by an assignment or exercise: a put holder sells, a call holder buys;
  // the writer takes the other side.
  void deliver_shares(const Contract& c, long contracts, bool holder) {
    bool buys = (c.type == 'C') == holder;
    trade_shares(shares_of(c.underlying, c.account),
                 static_cast<double>((buys ? 1 : -1) * contracts * 100), c.strike);
  }

  // Assigned (short) or exercised (long): a physical event with the share leg beside it (its
  // row carries no cash, written as 0 or left out), or an index option's cash settlement, paid
  // out by the writer and received by the holder (at times nothing), with one fee.
  void settle(Contract& c) {
    long held = std::labs(c.position);
    bool is_short = c.position < 0;
    const char* action = is_short ? "Assignment" : "Exercise";
    if (c.index) {
      double in_the_money = pick(4) == 0 ? 0.0 : cents(0, 20);
      double cash = (is_short ? -1 : 1) * in_the_money * 100 * static_cast<double>(held);
      fill(c.account, action, c.symbol, c.underlying, true, static_cast<double>(held), 0, cash,
           true);
    } else {
      fill(c.account, action, c.symbol, c.underlying, true, static_cast<double>(held), 0,
           pick(2) == 0 ? std::optional<double>(0.0) : std::nullopt);
      deliver_shares(c, held, !is_short);
    }
    c.position = 0;
  }

  void step() {
    static const char* kUnderlyings[] = {"AAA", "BBB", "CCC"};
    static const char* kIndexes[] = {"SPXW", "XSP"};
    std::string underlying = kUnderlyings[pick(3)];
    std::string account = pick(3) == 0 ? "ACCT2" : "ACCT1";
    int kind = pick(12);
    if (kind < 2) {
      // Shares, either way, at times beyond what is held.
      Shares& s = shares_of(underlying, account);
      trade_shares(s, (pick(2) == 0 ? 1 : -1) * share_quantity(), cents(5, 60));
      return;
    }
    if (kind == 2) {
      transfer_in(shares_of(underlying, account));
      return;
    }
    if (kind == 3) {
      // An adjusted root opened while its plain root is open, on either side.
      for (std::size_t i = 0; i < contracts_.size(); ++i) {
        const Contract& plain = contracts_[i];
        bool plain_root = plain.symbol.substr(0, plain.symbol.find(' ')) == plain.underlying;
        if (plain.position == 0 || plain.index || !plain_root) continue;
        Contract& twin = adjusted_twin(contracts_[i]);
        bool sell = twin.position < 0 || (twin.position == 0 && pick(2) == 0);
        open(twin, sell, 1 + pick(3));
        return;
      }
    }
    if (kind < 6 || contracts_.empty()) {
      bool index = kind == 5;
      Contract& c = index ? new_contract(kIndexes[pick(2)], account, true)
                          : new_contract(underlying, account);
      bool sell = c.position < 0 || (c.position == 0 && pick(3) != 0);
      open(c, sell, 1 + pick(5));
      return;
    }
    Contract& c = contracts_[static_cast<std::size_t>(pick(static_cast<int>(contracts_.size())))];
    if (c.position == 0) return;
    long held = std::labs(c.position);
    bool is_short = c.position < 0;
    switch (pick(6)) {
      case 0:
      case 1: {  // a partial or whole close
        long qty = 1 + pick(static_cast<int>(held));
        fill(c.account, is_short ? "BTC" : "STC", c.symbol, c.underlying, true,
             static_cast<double>(qty), cents(0, 8), std::nullopt, c.index);
        c.position += is_short ? qty : -qty;
        break;
      }
      case 2:  // expires worthless
        fill(c.account, "Expiration", c.symbol, c.underlying, true, static_cast<double>(held), 0,
             std::nullopt, c.index);
        c.position = 0;
        break;
      case 3:
        settle(c);
        break;
      case 4: {  // a roll: close and open the next contract the same way
        fill(c.account, is_short ? "BTC" : "STC", c.symbol, c.underlying, true,
             static_cast<double>(held), cents(0, 8), std::nullopt, c.index);
        long was = c.position;
        c.position = 0;
        Contract& next = new_contract(c.underlying, c.account, c.index);
        if (next.position != 0 && (next.position < 0) != (was < 0)) break;
        open(next, was < 0, held);
        break;
      }
      default: {  // a symbol change: the old contract closes, a renamed one opens at one value
        if (c.index) break;
        std::string renamed = c.symbol;
        renamed.replace(0, 6, fmt::format("{:<6}", c.underlying + std::to_string(++roots_ % 9 + 1)));
        Contract copy = c;
        copy.symbol = renamed;
        copy.position = 0;
        bool exists = false;
        for (auto& other : contracts_) {
          exists = exists || (other.symbol == renamed && other.account == c.account);
        }
        if (exists) break;
        double value = cents(0, 8);
        fill(c.account, is_short ? "BTC" : "STC", c.symbol, c.underlying, true,
             static_cast<double>(held), value);
        fill(c.account, is_short ? "STO" : "BTO", renamed, c.underlying, true,
             static_cast<double>(held), value);
        copy.position = c.position;
        c.position = 0;
        contracts_.push_back(copy);
        break;
      }
    }
  }

  // Brings every instrument back to zero, so each underlying is closed.
  void flatten() {
    for (std::size_t i = 0; i < contracts_.size(); ++i) {
      Contract& c = contracts_[i];
      if (c.position == 0) continue;
      fill(c.account, c.position < 0 ? "BTC" : "STC", c.symbol, c.underlying, true,
           static_cast<double>(std::labs(c.position)), cents(0, 3), std::nullopt, c.index);
      c.position = 0;
    }
    for (auto& s : shares_) {
      if (s.position != 0) trade_shares(s, -s.position, cents(5, 60));
    }
  }
};

}  // namespace

// The sums of one walk by (account, underlying), through the matcher's per-key results.
std::map<AccountUnderlying, double> by_account(const fifo::FifoMatcher& m) {
  std::map<AccountUnderlying, double> out;
  for (const auto& k : m.realized_by_key()) {
    out[{std::string(k.account), std::string(k.underlying_symbol)}] += k.realized;
  }
  return out;
}

TEST(FifoLaw, ClosedUnderlyingsRealiseTheirCash) {
  const std::pair<const char*, FifoRules> gross_rules[] = {
      {"realized", FifoRules::realized()}, {"fill scan", FifoRules::fill_scan()}};
  const std::pair<const char*, FifoRules> fee_rules[] = {{"history", FifoRules::history()},
                                                         {"calendar", FifoRules::calendar()},
                                                         {"audit", FifoRules::audit()}};
  int fractional = 0, settled = 0, costed = 0, twins = 0, shared = 0;
  for (unsigned seed = 1; seed <= 150; ++seed) {
    History h(seed);
    h.generate(40 + static_cast<int>(seed % 5) * 20);
    std::map<std::string, std::string> underlying_of;  // lot key -> underlying
    for (const auto& t : h.fills) {
      underlying_of[t.is_option() ? t.symbol : t.underlying_symbol] = t.underlying_symbol;
      fractional += t.quantity != std::floor(t.quantity);
      settled += t.total_value.value_or(0) != 0;
      costed += (t.action == "Transfer" || t.action == "ACAT") && t.fill_price > 0;
      twins += t.symbol.rfind("AAA1", 0) == 0 || t.symbol.rfind("BBB1", 0) == 0;
    }
    for (const auto& [key, t] : h.account_totals) {
      shared += key.first == "ACCT2" && h.account_totals.count({"ACCT1", key.second});
    }

    auto check = [&](const char* name, const FifoRules& rules, bool with_fees) {
      auto expected = [&](const Totals& t) { return t.gross - (with_fees ? t.fees : 0.0); };
      std::string where =
          fmt::format("{}, seed {}, over {} fills", name, seed, h.fills.size());
      // By the closing rows' underlying.
      auto realized = fifo::realized_by(h.fills, rules, FifoKey::Underlying);
      // By lot key, then summed per underlying: every account's result under a key counts.
      std::map<std::string, double> by_key;
      for (const auto& [key, sum] : fifo::realized_by(h.fills, rules, FifoKey::Symbol)) {
        by_key[underlying_of.at(key)] += sum;
      }
      fifo::FifoMatcher m(rules);
      for (const auto& t : h.fills) m.apply(t);
      std::map<std::string, double> looked_up;
      for (const auto& [key, underlying] : underlying_of) {
        looked_up[underlying] += m.realized_of(key).value_or(0);
      }
      for (const auto& [underlying, t] : h.totals) {
        double want = expected(t);
        auto at = [&](const std::map<std::string, double>& sums) {
          auto it = sums.find(underlying);
          return it == sums.end() ? 0.0 : it->second;
        };
        double got = realized.count(underlying) ? realized.at(underlying) : 0.0;
        ASSERT_NEAR(got, want, 0.005) << where << ", " << underlying;
        ASSERT_NEAR(at(by_key), want, 0.005) << where << ", " << underlying << " by lot key";
        ASSERT_NEAR(at(looked_up), want, 0.005) << where << ", " << underlying << " looked up";
      }
      // Each account on its own: the rows of one account show that account's figure.
      auto per_account = by_account(m);
      for (const auto& [key, t] : h.account_totals) {
        auto it = per_account.find(key);
        double got = it == per_account.end() ? 0.0 : it->second;
        ASSERT_NEAR(got, expected(t), 0.005) << where << ", " << key.first << " " << key.second;
        double looked = 0;
        for (const auto& [lot_key, underlying] : underlying_of) {
          if (underlying == key.second) looked += m.realized_of(key.first, lot_key).value_or(0);
        }
        ASSERT_NEAR(looked, expected(t), 0.005)
            << where << ", " << key.first << " " << key.second << " looked up";
      }
      // Nothing stays open once every instrument is flat, crumbs of fractions included.
      EXPECT_TRUE(m.open_option_lots().empty()) << where;
      EXPECT_TRUE(m.open_share_lots().empty()) << where;
    };
    for (const auto& [name, rules] : gross_rules) check(name, rules, false);
    for (const auto& [name, rules] : fee_rules) check(name, rules, true);
  }
  // The rare shapes the law is meant to cover do come up.
  EXPECT_GT(fractional, 100);
  EXPECT_GT(settled, 50);
  EXPECT_GT(costed, 50);
  EXPECT_GT(twins, 50);
  EXPECT_GT(shared, 100);
}
