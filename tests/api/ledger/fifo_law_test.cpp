// The law every realised figure obeys: an underlying whose instruments are all back at zero
// has realised exactly the sum of its fills' gross cash, whatever order the lots are matched
// in; the fee-aware views realise that sum less every fee of those fills. Checked over
// generated histories that a wheel trader and an option buyer could have: short and long
// options, partial closes, expirations, assignments and exercises of both sides with their
// share legs, rolls, symbol-change pairs, short sales of shares, two accounts and fees.
#include "sidecar/api/ledger/fifo.h"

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

// One generated history: the fills in time order and, per underlying, what its cash says.
class History {
 public:
  explicit History(unsigned seed) : rng_(seed) {}

  std::vector<FifoTrade> fills;
  std::map<std::string, Totals> totals;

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
  };
  struct Shares {
    std::string underlying;
    std::string account;
    long position = 0;  // shares, negative when short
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

  std::string time() {
    ++day_;
    return fmt::format("2024-{:02d}-{:02d}T{:02d}:{:02d}:00Z", 1 + day_ / 600 % 12,
                       1 + day_ / 20 % 28, 10 + day_ % 20 / 4, day_ % 4 * 15);
  }

  void fill(const std::string& account, const std::string& action, const std::string& symbol,
            const std::string& underlying, bool option, double qty, double price) {
    FifoTrade t;
    t.id = static_cast<std::int64_t>(fills.size()) + 1;
    t.account_number = account;
    t.action = action;
    t.symbol = symbol;
    t.underlying_symbol = underlying;
    t.instrument_type = option ? "Equity Option" : "Equity";
    t.quantity = qty;
    t.fill_price = price;
    t.fee = fee();
    t.executed_at = time();
    fills.push_back(t);
    double sign = (action == "STO" || action == "STC" || action == "Sell") ? 1
                  : (action == "BTO" || action == "BTC" || action == "Buy") ? -1
                                                                             : 0;
    Totals& tot = totals[underlying];
    tot.gross += sign * price * qty * (option ? 100 : 1);
    tot.fees += t.fee;
  }

  Shares& shares_of(const std::string& underlying, const std::string& account) {
    for (auto& s : shares_) {
      if (s.underlying == underlying && s.account == account) return s;
    }
    return shares_.emplace_back(Shares{underlying, account, 0});
  }

  // Buys (positive) or sells shares, choosing the code a broker would write for the side.
  void trade_shares(Shares& s, long delta, double price) {
    std::string action;
    if (delta > 0) {
      action = s.position < 0 && pick(2) == 0 ? "BTC" : (pick(2) == 0 ? "Buy" : "BTO");
    } else {
      action = s.position > 0 ? (pick(2) == 0 ? "Sell" : "STC") : (pick(2) == 0 ? "Sell" : "STO");
    }
    fill(s.account, action, s.underlying, s.underlying, false,
         static_cast<double>(std::labs(delta)), price);
    s.position += delta;
  }

  Contract& new_contract(const std::string& underlying, const std::string& account) {
    Contract c;
    c.underlying = underlying;
    c.account = account;
    c.type = pick(2) == 0 ? 'P' : 'C';
    c.strike = 10 + pick(40);
    c.symbol = fmt::format("{:<6}2501{:02d}{}{:08d}", underlying, 1 + pick(28), c.type,
                           static_cast<int>(c.strike * 1000));
    for (auto& other : contracts_) {
      if (other.symbol == c.symbol && other.account == account) return other;
    }
    return contracts_.emplace_back(c);
  }

  // Shares delivered by an assignment or exercise: a put holder sells, a call holder buys;
  // the writer takes the other side.
  void deliver_shares(const Contract& c, long contracts, bool holder) {
    bool buys = (c.type == 'C') == holder;
    trade_shares(shares_of(c.underlying, c.account), (buys ? 1 : -1) * contracts * 100, c.strike);
  }

  void step() {
    static const char* kUnderlyings[] = {"AAA", "BBB", "CCC"};
    std::string underlying = kUnderlyings[pick(3)];
    std::string account = pick(3) == 0 ? "ACCT2" : "ACCT1";
    int kind = pick(10);
    if (kind < 2) {
      // Shares, either way, at times beyond what is held.
      Shares& s = shares_of(underlying, account);
      long delta = (pick(2) == 0 ? 1 : -1) * (1 + pick(150));
      trade_shares(s, delta, cents(5, 60));
      return;
    }
    if (kind < 4 || contracts_.empty()) {
      Contract& c = new_contract(underlying, account);
      long qty = 1 + pick(5);
      bool sell = c.position < 0 || (c.position == 0 && pick(3) != 0);
      fill(c.account, sell ? "STO" : "BTO", c.symbol, c.underlying, true,
           static_cast<double>(qty), cents(0.05, 6));
      c.position += sell ? -qty : qty;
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
             static_cast<double>(qty), cents(0, 8));
        c.position += is_short ? qty : -qty;
        break;
      }
      case 2:  // expires worthless
        fill(c.account, "Expiration", c.symbol, c.underlying, true, static_cast<double>(held), 0);
        c.position = 0;
        break;
      case 3:  // assigned (short) or exercised (long), with the share leg beside it
        fill(c.account, is_short ? "Assignment" : "Exercise", c.symbol, c.underlying, true,
             static_cast<double>(held), 0);
        deliver_shares(c, held, !is_short);
        c.position = 0;
        break;
      case 4: {  // a roll: close and open the next contract the same way
        fill(c.account, is_short ? "BTC" : "STC", c.symbol, c.underlying, true,
             static_cast<double>(held), cents(0, 8));
        long was = c.position;
        c.position = 0;
        Contract& next = new_contract(c.underlying, c.account);
        if (next.position != 0 && (next.position < 0) != (was < 0)) break;
        fill(next.account, was < 0 ? "STO" : "BTO", next.symbol, next.underlying, true,
             static_cast<double>(held), cents(0.05, 6));
        next.position += was;
        break;
      }
      default: {  // a symbol change: the old contract closes, a renamed one opens at one value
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
           static_cast<double>(std::labs(c.position)), cents(0, 3));
      c.position = 0;
    }
    for (auto& s : shares_) {
      if (s.position != 0) trade_shares(s, -s.position, cents(5, 60));
    }
  }
};

}  // namespace

TEST(FifoLaw, ClosedUnderlyingsRealiseTheirCash) {
  const std::pair<const char*, FifoRules> gross_rules[] = {
      {"realized", FifoRules::realized()}, {"fill scan", FifoRules::fill_scan()}};
  const std::pair<const char*, FifoRules> fee_rules[] = {{"history", FifoRules::history()},
                                                         {"calendar", FifoRules::calendar()},
                                                         {"audit", FifoRules::audit()}};
  for (unsigned seed = 1; seed <= 150; ++seed) {
    History h(seed);
    h.generate(40 + static_cast<int>(seed % 5) * 20);
    auto check = [&](const char* name, const FifoRules& rules, bool with_fees) {
      auto realized = fifo::realized_by(h.fills, rules, FifoKey::Underlying);
      for (const auto& [underlying, t] : h.totals) {
        double expected = t.gross - (with_fees ? t.fees : 0.0);
        double got = realized.count(underlying) ? realized.at(underlying) : 0.0;
        ASSERT_NEAR(got, expected, 0.005)
            << name << ", seed " << seed << ", " << underlying << " over " << h.fills.size()
            << " fills";
      }
    };
    for (const auto& [name, rules] : gross_rules) check(name, rules, false);
    for (const auto& [name, rules] : fee_rules) check(name, rules, true);

    // Nothing stays open once every instrument is flat.
    fifo::FifoMatcher m;
    for (const auto& t : h.fills) m.apply(t);
    EXPECT_TRUE(m.open_option_lots().empty()) << "seed " << seed;
    EXPECT_TRUE(m.open_share_lots().empty()) << "seed " << seed;
  }
}
