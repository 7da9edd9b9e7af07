// A fresh desk with account 5WX01, the fake TastyTrade handing out the fake DXLink feed's
// address and token, short session deadlines and recorded retry pauses; builders of the
// feed's events and of open positions.
#pragma once

#include "common/json_instances.h"
#include "sidecar/Team/dxlink_streamer.h"
#include "sidecar/Team/tasty_client.h"
#include "tests/fakes/fake_dxlink.h"
#include "tests/fakes/fake_tastytrade.h"
#include "tests/ledger/paper_account.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tamsel::test {

using ordered_json = nlohmann::ordered_json;

// The figures are JSON values instead of doubles, so a test can also send a string or null where a
// number is expected.
inline ordered_json greeks_event(const std::string& symbol, ordered_json price,
                                 ordered_json volatility, ordered_json delta, ordered_json gamma,
                                 ordered_json theta, ordered_json rho, ordered_json vega) {
  return {{"eventType", "Greeks"}, {"eventSymbol", symbol}, {"price", price},
          {"volatility", volatility}, {"delta", delta},   {"gamma", gamma},
          {"theta", theta},       {"rho", rho},           {"vega", vega}};
}

// Both sizes are fixed at 1; only the prices vary between tests.
inline ordered_json quote_event(const std::string& symbol, ordered_json bid, ordered_json ask) {
  return {{"eventType", "Quote"}, {"eventSymbol", symbol}, {"bidPrice", bid},
          {"askPrice", ask},      {"bidSize", 1},          {"askSize", 1}};
}

inline ordered_json summary_event(const std::string& symbol, ordered_json open_interest,
                                  ordered_json day_volume) {
  return {{"eventType", "Summary"},
          {"eventSymbol", symbol},
          {"openInterest", open_interest},
          {"dayVolume", day_volume}};
}

// Members are destroyed in reverse order, so the client goes away before the fake server it was
// made from.
class StreamTest : public LedgerTest {
 protected:
  void SetUp() override {
    // The base fixture is set up first, before the account is added to the fake broker.
    LedgerTest::SetUp();
    tasty.add_account(kAccount);
    // The token answer carries the address of the feed, which ties the two fakes together: a
    // client that asks tasty for a token is sent on to feed.
    tasty.set_quote_token(feed.url(), FakeDxLink::kToken);
    options.timings.open = std::chrono::seconds(5);
    options.timings.auth_read = std::chrono::seconds(5);
    options.timings.channel_read = std::chrono::seconds(5);
    options.timings.collect_read = std::chrono::milliseconds(300);
    // Replaces waiting with a note in pauses, so retries cost no time and a test can check their
    // lengths. The lambda keeps a pointer to the fixture, so no copy of options may be used after
    // the test ends.
    options.sleep = [this](std::chrono::milliseconds wait) { pauses.push_back(wait); };
    client = tasty.client();
  }

  // An open position of the account; returns its id.
  std::int64_t hold(const std::string& symbol, const std::string& underlying,
                    const std::string& instrument_type, double quantity,
                    const std::string& direction = "Long") const {
    auto conn = open_desk();
    // Each position starts as open with a price of 1.0, so a test that expects another price knows
    // that it was written later.
    conn.execute(
        "INSERT INTO positions (account_number, symbol, underlying_symbol, instrument_type, "
        "quantity, direction, current_price, status) VALUES (?, ?, ?, ?, ?, ?, 1.0, 'open')",
        {kAccount, symbol, underlying, instrument_type, quantity, direction});
    // The row id belongs to this connection, so it is read here, before conn goes out of scope.
    std::int64_t id = conn.last_insert_rowid();
    // Without the commit, code that opens its own connection would not see the row.
    conn.commit();
    return id;
  }

  std::size_t token_requests() { return tasty.server().count("GET", "/api-quote-tokens"); }

  FakeDxLink feed;
  FakeTastyTrade tasty;
  std::unique_ptr<tasty_client::TastyTradeClient> client;
  dxlink_streamer::StreamOptions options;
  std::vector<std::chrono::milliseconds> pauses;
};

}  // namespace tamsel::test
