// The quote router picks the data path by broker: TastyTrade through the DXLink feed, Alpaca
// through its stock snapshots (served here by a fake market-data server), anything else none.
#include "sidecar/Team/quote_router.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sidecar/Team/alpaca_client.h"
#include "tests/fakes/fake_server.h"
#include "tests/market/stream_fixture.h"

using namespace tamsel;
using namespace tamsel::test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using std::chrono::seconds;

namespace {

// Member order matters here: data_url reads the address of data while it is being initialised, so
// the server has to be declared first.
class QuoteRouterTest : public StreamTest {
 protected:
  FakeServer data;
  ScopedEnv data_url{"ALPACA_DATA_BASE_URL", data.base_url().c_str()};
  alpaca_client::AlpacaClient alpaca{"data-key-id", "data-secret", "paper"};
};

// Holds three underlyings, of which two are asked for, and gets an answer with four symbols. PEP,
// with an empty quote and a zero trade, and the null XYZ count as seen but write no row.
TEST_F(QuoteRouterTest, AlpacaSnapshotsPriceTheUnderlyings) {
  const auto shares = hold("AAPL", "AAPL", "Equity", 10);
  hold(paper::occ("KO", "2025-06-20", 'P', 50), "KO", "Equity Option", 1, "Short");
  hold("BTC/USD", "BTC/USD", "Crypto", 1);
  data.on("GET", "/v2/stocks/snapshots", FakeAnswer::json(R"({
      "AAPL": {"latestQuote": {"bp": 0, "ap": 190.0}, "latestTrade": {"p": 20}},
      "KO": {"latestQuote": {"bp": 60.1, "ap": 60.3}},
      "PEP": {"latestQuote": {}, "latestTrade": {"p": 0}},
      "XYZ": null})"));

  auto s = quote_router::sync_quotes_snapshot(alpaca, kAccount);

  auto request = data.last("GET", "/v2/stocks/snapshots");
  EXPECT_EQ(request.query_value("symbols"), "AAPL,KO");  // the crypto pair is not asked for
  EXPECT_EQ(request.header("APCA-API-KEY-ID"), "data-key-id");
  EXPECT_EQ(request.header("APCA-API-SECRET-KEY"), "data-secret");
  EXPECT_EQ(request.header("User-Agent"), "Tamsel/1.0");
  EXPECT_EQ(s.error, std::nullopt);
  EXPECT_EQ(s.greeks_written, 0);
  EXPECT_EQ(s.quotes_written, 2);
  EXPECT_THAT(s.symbols_seen, ElementsAre("AAPL", "KO", "PEP", "XYZ"));

  // A zero bid falls back to the last trade for both sides.
  auto aapl = rows("SELECT * FROM underlying_quotes WHERE symbol = 'AAPL'").at(0);
  // The ask of 190 is dropped along with the zero bid. Had it been kept beside the trade price of
  // 20, the mid would be 105.
  EXPECT_DOUBLE_EQ(aapl["bid"].as_double(), 20);
  EXPECT_DOUBLE_EQ(aapl["ask"].as_double(), 20);
  EXPECT_DOUBLE_EQ(aapl["mid"].as_double(), 20);
  EXPECT_EQ(aapl["snapshot_at"].as_text(), "2025-06-02T12:00:00Z");
  // KO has both sides, so its mid is (60.1 + 60.3) / 2 = 60.2.
  EXPECT_DOUBLE_EQ(rows("SELECT mid FROM underlying_quotes WHERE symbol = 'KO'").at(0)["mid"]
                       .as_double(),
                   60.2);
  EXPECT_EQ(count("SELECT count(*) FROM underlying_quotes"), 2);
  // The position was stored at 1.0 by hold, so 20 shows that the sync updates positions as well as
  // underlying_quotes.
  EXPECT_DOUBLE_EQ(rows("SELECT current_price FROM positions WHERE id = ?", {shares})
                       .at(0)["current_price"]
                       .as_double(),
                   20);
  // The total of 3 counts the held underlyings, crypto pair included, not the symbols asked for or
  // answered. The space after the escaped dash also ends the last hex escape, which would
  // otherwise swallow the digit 2.
  EXPECT_THAT(events("AlpacaQuotes"),
              ElementsAre("Alpaca quote snapshot \xE2\x80\x94 2/3 underlying(s) updated"));
  EXPECT_EQ(detail_of(events("AlpacaQuotes").back()), R"({"underlyings":3,"quotes_written":2})");
}

// A failed request has to leave two traces: the error in the returned summary and an event with
// the same text.
TEST_F(QuoteRouterTest, AnAlpacaErrorIsReturnedNotThrown) {
  hold("AAPL", "AAPL", "Equity", 10);
  data.on("GET", "/v2/stocks/snapshots", FakeAnswer::server_error());
  auto s = quote_router::sync_quotes_snapshot(alpaca, kAccount);
  EXPECT_EQ(s.error, "HTTP 500 for GET /v2/stocks/snapshots");
  EXPECT_EQ(s.quotes_written, 0);
  EXPECT_THAT(events("AlpacaQuotes"),
              ElementsAre("Alpaca quote snapshot failed: HTTP 500 for GET /v2/stocks/snapshots"));
}

// The first call keeps a position open, so the silence can only come from the broker. The
// positions are deleted before the second call, where the broker is right and there is nothing to
// price.
TEST_F(QuoteRouterTest, AnAccountWithoutPositionsOrAnotherBrokerAsksNothing) {
  PaperAccount other("schwab");
  hold("AAPL", "AAPL", "Equity", 10);
  auto s = quote_router::sync_quotes_snapshot(other, kAccount);
  EXPECT_EQ(s.error, std::nullopt);
  EXPECT_EQ(s.quotes_written, 0);
  exec("DELETE FROM positions");
  EXPECT_EQ(quote_router::sync_quotes_snapshot(alpaca, kAccount).quotes_written, 0);
  EXPECT_TRUE(data.requests().empty());
  EXPECT_EQ(feed.connections(), 0);
}

TEST_F(QuoteRouterTest, TastyTradeGoesThroughTheFeed) {
  hold("KO", "KO", "Equity", 100);
  feed.add_event(quote_event("KO", 60.0, 60.2));
  // The overload for the feed also takes the fixture's options, which carry its short deadlines
  // and the recorder of pauses.
  auto s = quote_router::sync_quotes_snapshot(*client, kAccount, seconds(10), options);
  EXPECT_EQ(s.quotes_written, 1);
  EXPECT_EQ(feed.connections(), 1);
  // The Alpaca server is running in this test too, so an empty request list proves that the two
  // paths stay apart.
  EXPECT_TRUE(data.requests().empty());
}

}  // namespace
