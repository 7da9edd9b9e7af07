// The DXLink client against the fake feed: the protocol exchange, the compact data, the two
// attempts, a silent feed, refused addresses and certificates, and what a Greeks snapshot
// writes into desk.db.
#include "sidecar/Team/dxlink_streamer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/fakes/test_ca.h"
#include "tests/market/stream_fixture.h"

using namespace tamsel;
using namespace tamsel::test;
using dxlink_streamer::occ_to_dxfeed;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// The same two contracts are spelled twice. Positions are held under the padded OCC form, while
// feed events and result maps use the streamer form. The two spellings of a pair must name the
// same expiry, side and strike, or a held position would never meet its event.
const std::string kPutOcc = paper::occ("KO", "2025-06-20", 'P', 50);
const std::string kCallOcc = paper::occ("KO", "2025-07-18", 'C', 62.5);
const std::string kPut = ".KO250620P50";
const std::string kCall = ".KO250718C62.5";

// ---- Symbols and compact data ----------------------------------------------------------------

TEST(OccToDxfeed, ReadsThePaddedLayout) {
  // The last eight digits of an OCC symbol are the strike in thousandths, so 00017500 gives 17500
  // / 1000 = 17.5 and 00250000 gives 250. Trailing zeros and an empty fraction are dropped from
  // the result.
  struct Case {
    const char* occ;
    const char* streamer;
  } cases[] = {
      {"AAPL  250117C00250000", ".AAPL250117C250"},
      {"F     250117P00017500", ".F250117P17.5"},
      {"  SPY   250620P00002500  ", ".SPY250620P2.5"},  // blanks around are trimmed
      {"BRKB  251219C01234500", ".BRKB251219C1234.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(occ_to_dxfeed(c.occ), c.streamer) << c.occ;
}

TEST(OccToDxfeed, RefusesWhatDoesNotFit) {
  // Each text breaks one part of the layout: no contract part, a side that is neither C nor P, a
  // letter in the date, a letter in the strike, a blank root, and one digit too many.
  for (const char* bad : {"AAPL", "AAPL  250117X00250000", "AAPL  2501A7C00250000",
                          "AAPL  250117C0025000x", "      250117C00250000",
                          "AAPL  250117C002500001"}) {
    try {
      occ_to_dxfeed(bad);
      // Reached only when no exception was thrown. Without this line a symbol that is wrongly
      // accepted would let the test pass.
      ADD_FAILURE() << bad << " was read";
    } catch (const std::invalid_argument& e) {
      // The message quotes the input in full, so a log reader can find the position it came from.
      EXPECT_EQ(e.what(), "Cannot parse OCC symbol: '" + std::string(bad) + "'");
    }
  }
}

TEST(ParseCompact, CutsRecordsAndReadsValues) {
  // The values form one flat list without separators, so records are cut by counting fields. A
  // Quote takes six: type, symbol, bid price, ask price, bid size, ask size. Fifteen values make
  // two records, with three left over.
  auto values = nlohmann::json::parse(R"(["Quote","AAPL",189.5,"189.7",3,null,
                                          "Quote","MSFT","NaN",410.2,"x",true,
                                          "Quote","KO",1])");
  auto records = dxlink_streamer::parse_compact(dxlink_streamer::QUOTE_FIELDS, values);
  // An ASSERT, because the lines below index into the records.
  ASSERT_EQ(records.size(), 2u);  // the third record is incomplete
  EXPECT_EQ(records[0].event_type, "Quote");
  EXPECT_EQ(records[0].event_symbol, "AAPL");
  EXPECT_EQ(records[0].get("bidPrice"), 189.5);
  EXPECT_EQ(records[0].get("askPrice"), 189.7);  // numeric text
  // A JSON null keeps the record but leaves this one field without a value.
  EXPECT_EQ(records[0].get("askSize"), std::nullopt);
  EXPECT_EQ(records[1].event_symbol, "MSFT");
  EXPECT_EQ(records[1].get("bidPrice"), std::nullopt);  // NaN
  EXPECT_EQ(records[1].get("bidSize"), std::nullopt);   // text that is no number
  EXPECT_EQ(records[1].get("askSize"), std::nullopt);   // a boolean
  // An answer that is an object instead of a list gives no records and does not throw.
  EXPECT_TRUE(dxlink_streamer::parse_compact(dxlink_streamer::QUOTE_FIELDS,
                                             nlohmann::json::object())
                  .empty());
}

// ---- Sessions --------------------------------------------------------------------------------

class DxLinkSessionTest : public StreamTest {};

// Follows one session from SETUP to the collected map. The first half checks what the client sent,
// the second what it made of the events.
TEST_F(DxLinkSessionTest, TheFullExchangeGivesLiveOptionData) {
  feed.send_keepalive_first(true);
  // The Summary comes before the quotes: collection ends once Greeks and quotes are in.
  feed.add_event(greeks_event(kPut, 0.62, 0.28, -0.31, 0.05, -0.02, -0.01, 0.07));
  // The put gets Greeks, a Summary and a quote, while the call gets no Summary. That difference is
  // what the has_summary check further down relies on.
  feed.add_event(greeks_event(kCall, 1.1, 0.25, 0.4, 0.04, -0.03, 0.02, 0.09));
  feed.add_event(summary_event(kPut, 1500, 230));
  feed.add_event(quote_event("KO", 60.11, 60.14));
  feed.add_event(quote_event(kPut, 0.6, 0.64));
  // A bid of zero is a real value and must be kept as the bid, although no mid can be built from
  // it.
  feed.add_event(quote_event(kCall, 0, 1.2));

  // Options are passed in streamer form and the result uses the same keys. The pair with a slash
  // stands among the underlyings to show that it is filtered out before subscribing.
  auto data = dxlink_streamer::stream_option_data(*client, {kPut, kCall}, {"KO", "BTC/USD"},
                                                  seconds(10), options);

  // The at(0) calls throw when a message was not sent, which fails the test instead of reading
  // past the end.
  auto setup = feed.received("SETUP").at(0);
  EXPECT_EQ(setup["keepaliveTimeout"], 60);
  EXPECT_EQ(setup["acceptKeepaliveTimeout"], 60);
  EXPECT_EQ(setup["version"], dxlink_streamer::CLIENT_VERSION);
  EXPECT_EQ(feed.received("AUTH").at(0)["token"], FakeDxLink::kToken);
  EXPECT_EQ(feed.received("KEEPALIVE").size(), 1u);  // the feed's keepalive was answered
  auto channel = feed.received("CHANNEL_REQUEST").at(0);
  EXPECT_EQ(channel["channel"], 1);
  EXPECT_EQ(channel["service"], "FEED");
  EXPECT_EQ(channel["parameters"]["contract"], "AUTO");
  auto setup_feed = feed.received("FEED_SETUP").at(0);
  EXPECT_EQ(setup_feed["acceptDataFormat"], "COMPACT");
  EXPECT_EQ(setup_feed["acceptAggregationPeriod"], 10);
  // The field counts match the compact layout: type and symbol plus seven values for Greeks, and
  // type and symbol plus two for Summary. If a field is added, the parser's field list and these
  // numbers have to move together.
  EXPECT_EQ(setup_feed["acceptEventFields"]["Greeks"].size(), 9u);
  EXPECT_EQ(setup_feed["acceptEventFields"]["Summary"].size(), 4u);
  auto sub = feed.received("FEED_SUBSCRIPTION").at(0);
  // With reset set, the add list stands for the whole subscription and is not added to an earlier
  // one.
  EXPECT_EQ(sub["reset"], true);
  // Type and symbol are joined into one text, so a single comparison covers the pairing and the
  // order: Greeks of the options, quotes of underlyings and then options, and last the Summaries.
  std::vector<std::string> added;
  for (const auto& a : sub["add"]) added.push_back(a["type"].get<std::string>() + " " +
                                                   a["symbol"].get<std::string>());
  // The crypto pair is never subscribed.
  EXPECT_THAT(added, ElementsAre("Greeks " + kPut, "Greeks " + kCall, "Quote KO",
                                 "Quote " + kPut, "Quote " + kCall, "Summary " + kPut,
                                 "Summary " + kCall));

  // Two options and KO. A fourth entry would mean that the crypto pair had slipped into the
  // result.
  ASSERT_EQ(data.size(), 3u);
  const auto& put = data.at(kPut);
  EXPECT_EQ(put.delta, -0.31);
  EXPECT_EQ(put.iv, 0.28);
  EXPECT_EQ(put.price, 0.62);
  EXPECT_EQ(put.open_interest, 1500);
  EXPECT_EQ(put.volume, 230);
  // (0.6 + 0.64) / 2 = 0.62, taken from the put's own quote.
  EXPECT_EQ(put.mid, 0.62);
  const auto& call = data.at(kCall);
  // The missing Summary does not hold back the entry; the flag tells a caller that open interest
  // and volume were not delivered.
  EXPECT_FALSE(call.has_summary);
  EXPECT_EQ(call.bid, 0);
  EXPECT_EQ(call.mid, std::nullopt);  // a zero bid gives no mid
  const auto& ko = data.at("KO");
  EXPECT_FALSE(ko.has_greeks);
  EXPECT_EQ(ko.mid, 60.125);  // (60.11 + 60.14) / 2 to 4 decimals
  // The pause belongs between two attempts, so a session that succeeds at once records none.
  EXPECT_TRUE(pauses.empty());
}

TEST_F(DxLinkSessionTest, SeveralRecordsInOneMessageAndATrailingPartOne) {
  // Greeks of both options arrive in one FEED_DATA; the underlying's quotes come in a message
  // that alternates event names and value lists, with a partial record at its end.
  feed.add_event(greeks_event(kPut, 0.62, "NaN", -0.31, nullptr, -0.02, -0.01, 0.07));
  // Complete Greeks for the call stand next to the put's NaN and null, to show that gaps in one
  // record do not spill into the next.
  feed.add_event(greeks_event(kCall, 1.1, 0.25, 0.4, 0.04, -0.03, 0.02, 0.09));
  // The inner Quote list holds 6 + 6 + 3 values: PEP, a full KO record and the start of another.
  // The empty Greeks list after it must be accepted as no records.
  feed.add_raw_after_data(R"({"type":"FEED_DATA","channel":1,"data":["Quote",
      ["Quote","PEP",150.0,150.2,1,1,"Quote","KO",60.0,60.2,1,1,"Quote","KO",1.0],
      "Greeks",[]]})");
  // A frame that cannot be parsed must not cost the values collected from the frames before it.
  feed.add_raw_after_data("not json at all");

  auto data = dxlink_streamer::stream_option_data(*client, {kPut, kCall}, {"KO"}, seconds(10),
                                                  options);

  // A single subscription shows that neither the partial record nor the unreadable frame made the
  // client start over.
  ASSERT_EQ(feed.received("FEED_SUBSCRIPTION").size(), 1u);
  EXPECT_EQ(data.at(kPut).iv, std::nullopt);     // NaN
  EXPECT_EQ(data.at(kPut).gamma, std::nullopt);  // missing
  EXPECT_EQ(data.at(kCall).delta, 0.4);
  EXPECT_EQ(data.at("KO").mid, 60.1);  // the complete record, not the partial one after it
  EXPECT_FALSE(data.contains("PEP"));   // never subscribed
}

TEST_F(DxLinkSessionTest, ADroppedFirstConnectionIsTriedAgainAfterThePause) {
  // Only the first connection is dropped, so the second attempt finds a working feed and the quote
  // waiting there.
  feed.drop_connections(1);
  feed.add_event(quote_event("KO", 60.0, 60.2));
  auto data =
      dxlink_streamer::stream_option_data(*client, {}, {"KO"}, seconds(10), options);
  EXPECT_EQ(feed.connections(), 2);
  // Exactly one entry: the client waits once, between the failure and the second attempt, and not
  // again after the success.
  EXPECT_THAT(pauses, ElementsAre(milliseconds(2000)));
  EXPECT_EQ(data.at("KO").mid, 60.1);
  EXPECT_EQ(token_requests(), 1u);  // one token serves both attempts
}

TEST_F(DxLinkSessionTest, TwoFailedAttemptsGiveAnEmptyMapAndAnEvent) {
  feed.drop_connections(2);
  // A failure reaches this caller as an empty map and not as an exception, so the event log is the
  // place where the reason can be found.
  auto data = dxlink_streamer::stream_option_data(*client, {kPut}, {"KO"}, seconds(10), options);
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(feed.connections(), 2);
  auto logged = events("DXLink");
  // One event stands for the whole call. The first failed attempt does not log one of its own.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_THAT(logged[0], HasSubstr("stream_option_data failed: "));
}

TEST_F(DxLinkSessionTest, AFeedThatNeverAnswersFailsWithTheStepItWaitedFor) {
  // Each case stops the exchange at a different point. In the second one the feed does answer, but
  // the token is not the one it accepts, and the client sees that as a wait for AUTH that runs
  // out.
  struct Case {
    FakeDxLink::SilentFrom silent;
    const char* token;
    const char* error;
  } cases[] = {
      {FakeDxLink::SilentFrom::setup, FakeDxLink::kToken, "DXLink AUTH timed out"},
      {FakeDxLink::SilentFrom::never, "stale-token", "DXLink AUTH timed out"},
      {FakeDxLink::SilentFrom::channel_request, FakeDxLink::kToken,
       "DXLink CHANNEL_OPENED timed out"},
  };
  // Short deadlines keep the test quick, and they stay well below the five seconds given to the
  // snapshot, so it is the step's own deadline that ends the wait.
  options.timings.auth_deadline = milliseconds(200);
  options.timings.channel_deadline = milliseconds(200);
  // Without a subscribable position the snapshot would return before connecting and no step could
  // time out.
  hold(kPutOcc, "KO", "Equity Option", 1, "Short");
  for (const auto& c : cases) {
    // The feed and the token answer are shared by the cases, so both are set again in each pass.
    feed.set_silent_from(c.silent);
    tasty.set_quote_token(feed.url(), c.token);
    auto summary = dxlink_streamer::stream_greeks_snapshot(*client, kAccount, seconds(5), options);
    EXPECT_EQ(summary.error, std::string("DXLink streaming failed: ") + c.error) << c.error;
    EXPECT_EQ(summary.greeks_written, 0);
    // The returned error and the logged text are the same string. The newest event is read because
    // those of earlier cases stay in the log.
    EXPECT_EQ(events("DXLink").back(), *summary.error);
  }
  // Checked after the loop, so it covers the three failed snapshots together.
  EXPECT_EQ(count("SELECT count(*) FROM greeks_history"), 0);
}

TEST_F(DxLinkSessionTest, SilenceAfterSomeDataEndsCollectionCleanly) {
  // Only the put answers; the feed then stays silent until the read deadline.
  const auto put = hold(kPutOcc, "KO", "Equity Option", 1, "Short");
  // The second option is held but gets no event, which gives the snapshot something to report as
  // missing.
  hold(kCallOcc, "KO", "Equity Option", 1, "Long");
  feed.add_event(greeks_event(kPut, 0.62, 0.28, -0.31, 0.05, -0.02, -0.01, 0.07));

  // Silence during the handshake is an error, but silence after the subscription just ends
  // collection, and what has arrived is written.
  auto s = dxlink_streamer::stream_greeks_snapshot(*client, kAccount, seconds(10), options);

  EXPECT_EQ(s.error, std::nullopt);
  EXPECT_EQ(s.greeks_written, 1);
  EXPECT_THAT(s.symbols_seen, ElementsAre(kPut));
  // Missing options are named by streamer symbol, not by the OCC text of the position.
  EXPECT_THAT(s.missing_greeks, ElementsAre(kCall));
  EXPECT_THAT(s.missing_quotes, ElementsAre("KO"));
  EXPECT_EQ(count("SELECT count(*) FROM greeks_history WHERE position_id = ?", {put}), 1);
  // Together with the line above, this shows that the single row belongs to the put and that no
  // empty row was written for the call.
  EXPECT_EQ(count("SELECT count(*) FROM greeks_history"), 1);
  // A portfolio row is written even when only some of the held options delivered Greeks.
  EXPECT_EQ(count("SELECT count(*) FROM portfolio_greeks_history"), 1);
  // No pause means no second attempt: a quiet feed is not treated as a broken connection.
  EXPECT_TRUE(pauses.empty());
}

// ---- Addresses and certificates ----------------------------------------------------------------

TEST_F(DxLinkSessionTest, TheTokenGoesOnlyWhereItMay) {
  // Two authorities, of which only the first is written to the file the client trusts. The second
  // signs a certificate with the right host, so a refusal there can come only from the signature.
  TestCa ca;
  TestCa stranger_ca;
  const auto ca_file = dir_ / "ca.pem";
  ca.write_certificate(ca_file);
  options.ca_file = ca_file;
  feed.add_event(quote_event("KO", 60.0, 60.2));

  // The certificate's host and the host in the address are set separately, so a mismatch can be
  // built. The served flag says whether the quote should arrive.
  struct Case {
    const char* name;
    TlsIdentity identity;
    std::string url_host;
    bool served;
  } cases[] = {
      {"a certificate for 127.0.0.1 from the trusted authority", ca.issue({"127.0.0.1"}),
       "127.0.0.1", true},
      {"a host name checked through SNI", ca.issue({"localhost"}), "localhost", true},
      {"a certificate for another host", ca.issue({"other.example"}), "127.0.0.1", false},
      {"an authority nobody trusts", stranger_ca.issue({"127.0.0.1"}), "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    // A new feed for each case keeps the list of received messages separate; a leftover from a
    // served case would spoil the check that nothing was sent.
    FakeDxLink tls_feed(c.identity);
    tls_feed.add_event(quote_event("KO", 60.0, 60.2));
    // The client takes the stream's address from the token answer, so changing that answer is
    // enough to send it to this feed.
    tasty.set_quote_token("wss://" + c.url_host + ":" + std::to_string(tls_feed.port()) +
                              "/realtime",
                          FakeDxLink::kToken);
    auto data = dxlink_streamer::stream_option_data(*client, {}, {"KO"}, seconds(5), options);
    EXPECT_EQ(data.contains("KO"), c.served) << c.name;
    if (!c.served) {
      // The token travels in AUTH, after the TLS handshake. An empty list shows that a refused
      // peer saw neither the token nor the SETUP before it.
      EXPECT_TRUE(tls_feed.received().empty()) << c.name << ": something was sent";
      EXPECT_THAT(events("DXLink").back(), HasSubstr("TLS handshake failed")) << c.name;
    }
  }

  // Plain ws:// to a host that is not this machine is refused before connecting.
  tasty.set_quote_token("ws://192.0.2.10:9/realtime", FakeDxLink::kToken);
  // The address belongs to a block reserved for documentation, so no real host would be reached
  // even if the client did try to connect.
  auto data = dxlink_streamer::stream_option_data(*client, {}, {"KO"}, seconds(5), options);
  EXPECT_TRUE(data.empty());
  EXPECT_THAT(events("DXLink").back(), HasSubstr("plain ws:// is allowed only for"));
}

// ---- Greeks snapshot ---------------------------------------------------------------------------

class GreeksSnapshotTest : public StreamTest {};

TEST_F(GreeksSnapshotTest, WritesGreeksPricesQuotesAndThePortfolioTotal) {
  // Quantity 2 and Short make both factors visible in the portfolio total: the size and the minus
  // sign.
  const auto put = hold(kPutOcc, "KO", "Equity Option", 2, "Short");
  const auto call = hold(kCallOcc, "KO", "Equity Option", 0, "Long");  // 0 counts as 1
  // The shares take their price from the KO quote, which also serves as the underlying quote of
  // both options.
  const auto shares = hold("KO", "KO", "Equity", 100);
  hold("BTC/USD", "BTC/USD", "Cryptocurrency", 1);
  // The trailing X makes the symbol unreadable as an option. Its underlying XYZ is still
  // subscribed, which is why a quote for it is expected below.
  hold("XYZ   250620P00010000X", "XYZ", "Equity Option", 1);  // unreadable: skipped
  feed.add_event(greeks_event(kPut, 0.62, 0.28, -0.31, 0.05, -0.02, "NaN", 0.07));
  // The call arrives without a price. Its Greeks are still written, but there is nothing to update
  // the position's price with.
  feed.add_event(greeks_event(kCall, nullptr, 0.25, 0.4, 0.04, -0.03, 0.02, 0.09));
  feed.add_event(quote_event("KO", 60.11, 60.14));
  feed.add_event(quote_event("XYZ", 9.9, 10.1));
  feed.add_event(quote_event(kPut, 0.6, 0.64));

  auto s = dxlink_streamer::stream_greeks_snapshot(*client, kAccount, seconds(10), options);

  ASSERT_EQ(s.error, std::nullopt);
  EXPECT_EQ(s.greeks_written, 2);
  EXPECT_EQ(s.quotes_written, 3);  // KO, XYZ and the put's own quote
  // An option's own quote is listed here too, under its streamer symbol.
  EXPECT_THAT(s.underlyings_seen, ElementsAre("KO", "XYZ", kPut));
  // The unreadable option is not reported as missing, because no Greeks were ever asked for it.
  EXPECT_TRUE(s.missing_greeks.empty());
  EXPECT_TRUE(s.missing_quotes.empty());
  EXPECT_TRUE(s.stale_underlyings.empty());

  auto g = rows("SELECT * FROM greeks_history WHERE position_id = ?", {put}).at(0);
  // The time comes from the test's fixed clock, not from the machine.
  EXPECT_EQ(g["snapshot_at"].as_text(), "2025-06-02T12:00:00Z");
  EXPECT_DOUBLE_EQ(g["delta"].as_double(), -0.31);
  EXPECT_DOUBLE_EQ(g["iv"].as_double(), 0.28);
  EXPECT_DOUBLE_EQ(g["option_price"].as_double(), 0.62);
  EXPECT_TRUE(g["rho"].is_null());  // NaN is stored as null
  // Reads the price back from the table by position id, so the three checks see what was stored
  // and not what the summary claims.
  auto price_of = [&](std::int64_t id) {
    return rows("SELECT current_price FROM positions WHERE id = ?", {id}).at(0)["current_price"];
  };
  EXPECT_DOUBLE_EQ(price_of(put).as_double(), 0.62);
  EXPECT_DOUBLE_EQ(price_of(call).as_double(), 1.0);  // no price: left as it was
  // The stored price is the mid, (60.11 + 60.14) / 2 = 60.125, and neither the bid nor the ask.
  EXPECT_DOUBLE_EQ(price_of(shares).as_double(), 60.125);
  auto q = rows("SELECT * FROM underlying_quotes WHERE symbol = 'KO'").at(0);
  EXPECT_DOUBLE_EQ(q["mid"].as_double(), 60.125);
  EXPECT_DOUBLE_EQ(q["bid"].as_double(), 60.11);

  auto p = rows("SELECT * FROM portfolio_greeks_history").at(0);
  EXPECT_EQ(p["account_number"].as_text(), kAccount);
  EXPECT_DOUBLE_EQ(p["total_delta"].as_double(), 1.02);  // -0.31 x 2 x -1 + 0.4 x 1
  // -0.02 x 2 x -1 = 0.04 for the short put, and -0.03 x 1 for the call, together 0.01. No
  // contract multiplier enters the total.
  EXPECT_DOUBLE_EQ(p["total_theta"].as_double(), 0.01);
  EXPECT_EQ(p["open_position_count"].as_int(), 3);

  // The three escaped bytes are an em dash in UTF-8. The blank after them ends the hex escape; a
  // hex digit in its place would be read as part of it.
  EXPECT_THAT(events("DXLink"), ElementsAre("DXLink snapshot complete \xE2\x80\x94 2 Greeks, 3 "
                                            "quotes written"));
  auto detail = nlohmann::json::parse(*detail_of(events("DXLink").back()));
  // The list of seen symbols is part of the returned summary but is kept out of the logged detail.
  EXPECT_FALSE(detail.contains("symbols_seen"));
  EXPECT_EQ(detail["underlying_quotes"][0]["mid"], 60.125);
  EXPECT_EQ(detail["underlying_quotes"][0]["wrote"], true);
}

TEST_F(GreeksSnapshotTest, StaleAndMissingUnderlyingsAreListed) {
  // Seven names, because the log line shows the first five and cuts the rest; five or fewer would
  // leave the ellipsis untested.
  const std::vector<std::string> stale = {"AA", "BB", "CC", "DD", "EE", "FF", "GG"};
  for (const auto& s : stale) {
    hold(s, s, "Equity", 10);
    feed.add_event(quote_event(s, 0, 5.0));  // a zero bid: no usable mid
  }
  // No quote is queued for this one. It must be listed as missing, whereas a symbol with an
  // unusable quote is listed as stale.
  hold("ZZ", "ZZ", "Equity", 10);

  auto s = dxlink_streamer::stream_greeks_snapshot(*client, kAccount, seconds(10), options);

  EXPECT_EQ(s.stale_underlyings, stale);
  EXPECT_THAT(s.missing_quotes, ElementsAre("ZZ"));
  EXPECT_EQ(count("SELECT count(*) FROM underlying_quotes"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM portfolio_greeks_history"), 0);  // no Greeks arrived
  // Five of the seven stale names are written out before the ellipsis, while the count in front
  // still says 7.
  EXPECT_EQ(events("DXLink").back(),
            "DXLink snapshot complete \xE2\x80\x94 0 Greeks, 7 quotes written \xE2\x80\x94 "
            "underlyings: 7 stale (AA, BB, CC, DD, EE\xE2\x80\xA6); 1 missing (ZZ)");
}

TEST_F(GreeksSnapshotTest, NothingToSubscribeConnectsNowhere) {
  hold("BTC/USD", "BTC/USD", "Cryptocurrency", 1);
  auto s = dxlink_streamer::stream_greeks_snapshot(*client, kAccount, seconds(10), options);
  EXPECT_EQ(s.error, std::nullopt);
  EXPECT_EQ(s.greeks_written, 0);
  EXPECT_EQ(s.quotes_written, 0);
  // The check for something to subscribe comes before the token request, so an empty desk costs no
  // call at all.
  EXPECT_EQ(token_requests(), 0u);
  EXPECT_EQ(feed.connections(), 0);
}

TEST_F(GreeksSnapshotTest, OldRowsArePrunedAtEverySnapshot) {
  const auto put = hold(kPutOcc, "KO", "Equity Option", 1, "Short");
  // One row lies about a day before the cutoff worked out below and the other about half a day
  // after it, so a wrong number of days would show.
  exec("INSERT INTO greeks_history (position_id, snapshot_at) VALUES (?, ?), (?, ?)",
       {put, "2025-03-03T11:59:59Z", put, "2025-03-05T00:00:00Z"});
  exec("INSERT INTO portfolio_greeks_history (account_number, snapshot_at) VALUES (?, ?)",
       {kAccount, "2025-01-01T00:00:00Z"});
  feed.add_event(greeks_event(kPut, 0.62, 0.28, -0.31, 0.05, -0.02, -0.01, 0.07));

  dxlink_streamer::stream_greeks_snapshot(*client, kAccount, seconds(10), options);

  // 90 days before 2025-06-02T12:00:00Z is 2025-03-04T12:00:00Z.
  auto kept = rows("SELECT snapshot_at FROM greeks_history ORDER BY snapshot_at");
  // The younger seeded row and the one this snapshot has just written.
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0]["snapshot_at"].as_text(), "2025-03-05T00:00:00Z");
  // The January row is gone and the new total is there. Without pruning the count would be 2.
  EXPECT_EQ(count("SELECT count(*) FROM portfolio_greeks_history"), 1);
}

TEST_F(GreeksSnapshotTest, AFailedTokenRequestIsReturnedAndLogged) {
  hold(kPutOcc, "KO", "Equity Option", 1, "Short");
  // The error is queued for the next token request, so the snapshot fails before it knows which
  // feed to connect to.
  tasty.fail_next("GET", "/api-quote-tokens", {FakeAnswer::server_error()});
  auto s = dxlink_streamer::stream_greeks_snapshot(*client, kAccount, seconds(10), options);
  // An ASSERT, because the next line dereferences the optional.
  ASSERT_TRUE(s.error);
  EXPECT_THAT(*s.error, HasSubstr("DXLink streaming failed: "));
  EXPECT_EQ(s.greeks_written, 0);
  EXPECT_EQ(events("DXLink").back(), *s.error);
  EXPECT_EQ(feed.connections(), 0);
}

}  // namespace
