// The market the call screens read, on a fake Tradier: quotes, expiration lists per symbol
// and option chains per (symbol, expiration), shaped as Tradier shapes them, their dates
// counted from a given day (by default the desk's pinned one); plus a desk with
// account 5WX01 pinned to 2025-06-02, an in-memory credential store, and helpers that run a
// screen's batch program in this process and give back what it printed.
#pragma once

#include "common/json_instances.h"
#include "common/memory_secret_store.h"
#include "sidecar/Team/iso_day.h"
#include "sidecar/Team/keychain.h"
#include "tests/fakes/fake_tradier.h"
#include "tests/ledger/paper_account.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tamsel::test {

// One contract of a chain; a missing number is sent as null.
struct CallQuote {
  double strike = 0;
  std::optional<double> bid, ask, delta, mid_iv;
  std::optional<double> open_interest, volume;
  std::optional<double> last;
  std::string option_type = "call";
};

inline CallQuote call(double strike, std::optional<double> bid, std::optional<double> ask,
                      std::optional<double> delta, std::optional<double> iv = 0.30,
                      std::optional<double> open_interest = 1000) {
  CallQuote c;
  c.strike = strike;
  c.bid = bid;
  c.ask = ask;
  c.delta = delta;
  c.mid_iv = iv;
  c.open_interest = open_interest;
  c.volume = 100;
  return c;
}

class ScreenMarket {
 public:
  explicit ScreenMarket(std::string today = "2025-06-02") : today_(std::move(today)) {
    tradier.server().on("GET", "/markets/options/expirations", [this](const ReceivedRequest& r) {
      std::lock_guard lock(mutex_);
      if (fail_status_) return FakeAnswer::json(R"({"error":"down"})", fail_status_);
      auto it = expirations_.find(r.query_value("symbol").value_or(""));
      nlohmann::json dates = it == expirations_.end() ? nlohmann::json::array() : it->second;
      return FakeAnswer::json(nlohmann::json{{"expirations", {{"date", dates}}}}.dump());
    });
    tradier.server().on("GET", "/markets/options/chains", [this](const ReceivedRequest& r) {
      std::lock_guard lock(mutex_);
      if (fail_status_) return FakeAnswer::json(R"({"error":"down"})", fail_status_);
      auto it = chains_.find({r.query_value("symbol").value_or(""),
                              r.query_value("expiration").value_or("")});
      if (it == chains_.end()) return FakeAnswer::json(R"({"options":null})");
      return FakeAnswer::json(nlohmann::json{{"options", {{"option", it->second}}}}.dump());
    });
  }

  // The date `dte` days after the pinned day.
  static std::string day(int dte) { return ledger::shift_iso_date("2025-06-02", dte).value(); }
  // The date `dte` days after this market's day.
  std::string date(int dte) const { return ledger::shift_iso_date(today_, dte).value(); }

  void expirations(const std::string& symbol, const std::vector<int>& dtes) {
    std::lock_guard lock(mutex_);
    auto& list = expirations_[symbol];
    list = nlohmann::json::array();
    for (int d : dtes) list.push_back(date(d));
  }

  void chain(const std::string& symbol, int dte, const std::vector<CallQuote>& calls) {
    nlohmann::json options = nlohmann::json::array();
    for (const auto& c : calls) {
      nlohmann::json o = {{"symbol", symbol + "-" + std::to_string(c.strike)},
                          {"option_type", c.option_type}, {"strike", c.strike}};
      auto put = [&](const char* key, const std::optional<double>& v) {
        o[key] = v ? nlohmann::json(*v) : nlohmann::json(nullptr);
      };
      put("bid", c.bid);
      put("ask", c.ask);
      put("last", c.last);
      put("open_interest", c.open_interest);
      put("volume", c.volume);
      nlohmann::json greeks = nlohmann::json::object();
      if (c.delta) greeks["delta"] = *c.delta;
      if (c.mid_iv) greeks["mid_iv"] = *c.mid_iv;
      o["greeks"] = greeks;
      options.push_back(o);
    }
    std::lock_guard lock(mutex_);
    chains_[{symbol, date(dte)}] = options;
  }

  // Every option request answers this status from now on (quotes too); 0 restores.
  void fail_everything(int status) {
    {
      std::lock_guard lock(mutex_);
      fail_status_ = status;
    }
    tradier.fail_quotes(status);
  }

  std::size_t chain_requests(const std::string& symbol) {
    std::size_t n = 0;
    for (const auto& r : tradier.server().requests("GET", "/markets/options/chains")) {
      if (r.query_value("symbol") == symbol) ++n;
    }
    return n;
  }

  FakeTradier tradier;

 private:
  const std::string today_;
  mutable std::mutex mutex_;
  int fail_status_ = 0;
  std::map<std::string, nlohmann::json> expirations_;
  std::map<std::pair<std::string, std::string>, nlohmann::json> chains_;
};

// What a batch program printed (time stamps cut off: "[HH:MM:SS] " is replaced by "| ") and
// its exit status.
struct BatchRun {
  int status = 0;
  std::vector<std::string> lines;

  std::string text() const {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  }
};

inline BatchRun run_batch(const std::function<int(std::FILE*)>& main) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  BatchRun run;
  run.status = main(out);
  std::fclose(out);
  std::string all(buffer, size);
  std::free(buffer);
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(start, end - start);
    if (line.size() >= 11 && line[0] == '[' && line[9] == ']' && line[10] == ' ') {
      line = "| " + line.substr(11);
    }
    run.lines.push_back(line);
    start = end + 1;
  }
  return run;
}

class ScreenDesk : public LedgerTest {
 protected:
  void SetUp() override {
    LedgerTest::SetUp();
    keychain::use_secret_store(std::make_unique<MemorySecretStore>());
  }
  void TearDown() override {
    keychain::use_secret_store(nullptr);
    LedgerTest::TearDown();
  }

  // An open position of an account; options take the OCC symbol of the underlying.
  void hold(const std::string& account, const std::string& underlying, const std::string& type,
            double quantity, const std::string& direction, std::optional<double> open_price,
            std::optional<std::string> option_type = std::nullopt,
            std::optional<double> strike = std::nullopt, std::string expiration = "") {
    auto conn = open_desk();
    std::string symbol = underlying;
    if (option_type) symbol = paper::occ(underlying, expiration, (*option_type)[0], *strike);
    conn.execute(
        "INSERT INTO positions (account_number, symbol, underlying_symbol, instrument_type, "
        "option_type, strike, expiration_date, quantity, direction, open_price, status) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'open')",
        {account, symbol, underlying, type, option_type, strike,
         expiration.empty() ? sql::Value() : sql::Value(expiration), quantity, direction,
         open_price});
    conn.commit();
  }

  void add_account(const std::string& account, bool tracked = true) {
    auto conn = open_desk();
    conn.execute("INSERT INTO accounts (account_number, label, tracked) VALUES (?, ?, ?)",
                 {account, account, tracked ? 1 : 0});
    conn.commit();
  }

  std::vector<sql::Row> query(const std::string& q, const sql::Params& params = {}) const {
    auto conn = open_desk();
    return conn.query(q, params);
  }

  // The first column of every row, as text.
  std::vector<std::string> texts(const std::string& q, const sql::Params& params = {}) const {
    std::vector<std::string> out;
    for (const auto& r : query(q, params)) out.push_back(r[0].as_text());
    return out;
  }

  // The active items of the list with this owner, by symbol: "<symbol>/<added_by>".
  std::vector<std::string> active_items(const std::string& owner) const {
    return texts("SELECT i.symbol || '/' || i.added_by FROM watchlist_items i JOIN watchlists w "
                 "ON w.id = i.watchlist_id WHERE w.owner = ? AND i.status = 'active' ORDER BY "
                 "i.symbol",
                 {owner});
  }
};

}  // namespace tamsel::test
