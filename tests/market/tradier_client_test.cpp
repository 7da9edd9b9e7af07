/*
 * Runs the Tradier client against servers scripted on this machine and checks both what it sends
 * (headers, query, pacing) and what it makes of each answer. A test queues answers for a path,
 * calls the client, then reads the server's request log. The fixture points TRADIER_BASE_URL at
 * its own server before the test body builds a client; tests that need a fuller fake or a dead
 * port shadow that setting with a local ScopedEnv. The from_env tests put a memory store behind
 * the keychain instead and look at the default hosts and the error texts.
 */
#include "common/json_instances.h"
#include "sidecar/Team/tradier_client.h"

#include "common/clock.h"
#include "common/memory_secret_store.h"
#include "sidecar/Team/keychain.h"
#include "tests/fakes/fake_server.h"
#include "tests/fakes/fake_tradier.h"
#include "tests/fakes/temp_dir.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <thread>

using namespace tamsel;
using nlohmann::json;
using test::FakeAnswer;
using tradier::TradierClient;
using Clock = std::chrono::steady_clock;

namespace {

// Positive when b is the later point, so callers pass the start first.
double seconds_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

std::vector<std::string> symbols(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("S" + std::to_string(i));
  return out;
}

}  // namespace

// A client pointed at a scripted server, production pacing unless a test says otherwise.
class TradierClientTest : public ::testing::Test {
 protected:
  // Must stay above base_: members are built in declaration order, and base_ reads this server's
  // URL in its initializer.
  test::FakeServer server_;
  test::ScopedEnv base_{"TRADIER_BASE_URL", server_.base_url().c_str()};

  // Builds a new client on each call. The token is the one that the header test expects to see and
  // the error test expects not to see.
  TradierClient client(const std::string& env = "production") {
    return TradierClient("tok-123", env);
  }
};

TEST_F(TradierClientTest, RetriesTwiceOnRateLimitAndReturnsTheThirdAnswer) {
  // The answers are served in the order listed, so the first two tries meet a 429 and the third
  // gets the quote.
  server_.on("GET", "/markets/quotes",
             {FakeAnswer::rate_limited(1), FakeAnswer::rate_limited(1),
              FakeAnswer::json(R"({"quotes":{"quote":{"symbol":"AAPL","last":190.5}}})")});
  auto c = client();
  auto start = Clock::now();
  auto quotes = c.get_quotes({"AAPL"});
  double waited = seconds_between(start, Clock::now());
  ASSERT_EQ(quotes.size(), 1u);
  EXPECT_EQ(quotes[0]["last"], 190.5);
  EXPECT_EQ(server_.count("GET", "/markets/quotes"), 3u);
  // Three requests have two waits between them. Only a lower bound is checked, as a busy machine
  // can take longer; the 0.05 s allows for timer slack.
  EXPECT_GE(waited, 2 * tradier::RATE_LIMIT_RETRY_WAIT - 0.05);
}

// Only tickers are sent: one that is none gets no quote, and the rest are still asked for;
// a request about one symbol that is none is refused before it leaves.
TEST_F(TradierClientTest, OnlyTickersAreSent) {
  server_.on("GET", "/markets/quotes",
             {FakeAnswer::json(R"({"quotes":{"quote":{"symbol":"AAPL","last":190.5}}})")});
  auto c = client();
  // Both dot names are dropped from the batch, so the one request carries AAPL alone and a single
  // quote comes back.
  EXPECT_EQ(c.get_quotes({"..", "AAPL", "."}).size(), 1u);
  EXPECT_EQ(server_.last("GET", "/markets/quotes").query_value("symbols"), "AAPL");
  EXPECT_FALSE(c.get_quote("..")) << "nothing asked";
  EXPECT_EQ(server_.count("GET", "/markets/quotes"), 1u);
  EXPECT_THROW(c.get_expirations("../x", false), std::invalid_argument);
  // Counts requests to every path, so it also shows that the refused expirations call sent
  // nothing.
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(TradierClientTest, ThreeRateLimitsRaiseExhaustedRetries) {
  // One answer given without a list serves every request to the path, so all three tries meet a
  // 429.
  server_.on("GET", "/markets/quotes", FakeAnswer::rate_limited(1));
  auto c = client();
  try {
    c.get_quotes({"AAPL"});
    FAIL() << "expected an error";
  } catch (const tradier::TradierHttpError&) {
    // This handler stands before the std::runtime_error one, so a status error lands here even if
    // it is a runtime_error as well.
    FAIL() << "a 429 must not surface as a status error";
  } catch (const std::runtime_error& e) {
    // The text names the path only, without the query that carries the symbols.
    EXPECT_STREQ(e.what(), "TradierClient: exhausted retries for /markets/quotes");
  }
  EXPECT_EQ(server_.count("GET", "/markets/quotes"), 3u);
}

TEST_F(TradierClientTest, OtherErrorStatusesRaiseAtOnceWithoutTheToken) {
  for (int status : {401, 404, 500}) {
    // Empties the log so that the count of 1 below belongs to this status alone.
    server_.clear_log();
    server_.on("GET", "/markets/quotes", FakeAnswer::json(R"({"fault":"x"})", status));
    auto c = client();
    try {
      c.get_quotes({"AAPL"});
      FAIL() << status;
    } catch (const tradier::TradierHttpError& e) {
      EXPECT_EQ(e.status(), status);
      EXPECT_EQ(std::string(e.what()).find("tok-123"), std::string::npos);
    }
    // One request means no retry: of the statuses tested here, only 429 is tried again.
    EXPECT_EQ(server_.count("GET", "/markets/quotes"), 1u) << status;
  }
}

TEST_F(TradierClientTest, TransportFailuresReachTheCaller) {
  // Hides the fixture's URL for this test. Nothing is expected to listen on port 1, so the
  // connection itself fails and no HTTP status exists to report. It must be set before the client
  // is built.
  test::ScopedEnv dead("TRADIER_BASE_URL", "http://127.0.0.1:1");
  auto c = client();
  EXPECT_THROW(c.get_quotes({"AAPL"}), http::TransportError);
}

TEST_F(TradierClientTest, SendsBearerTokenAndJsonAcceptWithEncodedSymbols) {
  server_.on("GET", "/markets/quotes", FakeAnswer::json(R"({"quotes":{}})"));
  client().get_quotes({"BRK/B", "A&B=C", "BF.B"});
  auto req = server_.last("GET", "/markets/quotes");
  EXPECT_EQ(req.header("Authorization"), "Bearer tok-123");
  EXPECT_EQ(req.header("Accept"), "application/json");
  // query_value gives the decoded text, so the slash and the comma read plainly here; the raw
  // target below shows how they travelled, as %2F and %2C.
  EXPECT_EQ(req.query_value("symbols"), "BRK/B,BF.B") << "no ticker, so not sent";
  EXPECT_EQ(req.query_value("greeks"), "false");
  EXPECT_NE(req.raw_target.find("BRK%2FB%2CBF.B"), std::string::npos) << req.raw_target;
}

// A lone quote arrives as an object and several as a list, yet callers get a list either way. A
// missing or null member gives an empty list, not an exception.
TEST_F(TradierClientTest, QuoteShapes) {
  struct Case {
    const char* name;
    const char* body;
    std::size_t expected;
  } cases[] = {
      {"single object", R"({"quotes":{"quote":{"symbol":"AAPL","last":1}}})", 1},
      {"list", R"({"quotes":{"quote":[{"symbol":"A"},{"symbol":"B"}]}})", 2},
      {"no quote member", R"({"quotes":{"unmatched_symbols":{"symbol":"ZZZ"}}})", 0},
      {"null quotes", R"({"quotes":null})", 0},
      {"no quotes", R"({})", 0},
  };
  for (const auto& c : cases) {
    server_.on("GET", "/markets/quotes", FakeAnswer::json(c.body));
    // The symbol asked for is X while the bodies name others: the client counts what the answer
    // holds and does not match it against the request.
    EXPECT_EQ(client().get_quotes({"X"}).size(), c.expected) << c.name;
  }
}

TEST_F(TradierClientTest, GetQuoteIsTheFirstQuoteOrNothing) {
  server_.on("GET", "/markets/quotes",
             {FakeAnswer::json(R"({"quotes":{"quote":{"symbol":"KO","last":61.2}}})"),
              FakeAnswer::json(R"({"quotes":null})")});
  auto c = client();
  auto first = c.get_quote("KO");
  // Stops the test here if there is no quote, since the next line dereferences it.
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["symbol"], "KO");
  EXPECT_FALSE(c.get_quote("KO"));
}

// In a padded OCC symbol the root fills six characters, followed by the date, C or P and an
// eight-digit strike. "AAPL" plus two blanks and "F" plus five both make six, and just those
// blanks go. Text with blanks that lacks this form is left as it is.
TEST(TradierSymbol, OptionSymbolsLoseTheirPaddingOnly) {
  struct Case {
    const char* given;
    const char* sent;
  } cases[] = {
      {"AAPL  240119C00150000", "AAPL240119C00150000"},
      {"F     250620P00012500", "F250620P00012500"},
      {"AAPL240119C00150000", "AAPL240119C00150000"},
      {"KO", "KO"},
      {"BRK/B", "BRK/B"},
      {"NOT AN OPTION", "NOT AN OPTION"},  // not ours to change: Tradier says it is unknown
  };
  for (const auto& c : cases) EXPECT_EQ(tradier::tradier_symbol(c.given), c.sent) << c.given;
}

// Tradier knows an option only by its unpadded OCC symbol; the desk stores the padded one. The
// request carries Tradier's name and the answer comes back under the stored one.
TEST_F(TradierClientTest, OptionQuotesAreAskedUnpaddedAndAnsweredUnderTheStoredSymbol) {
  test::FakeTradier fake;
  test::ScopedEnv base("TRADIER_BASE_URL", fake.base_url().c_str());
  // KO with four blanks fills the six-character root, which is the stored form.
  const std::string put = "KO    250620P00060000";
  fake.set_quote(put, 0.5);
  fake.set_quote("KO", 61.0);
  auto c = client();

  auto quotes = c.get_quotes({"KO", put, "ZZ    250620P00010000"});
  // All three go out in one request, in the order given, with the blanks gone from both options.
  EXPECT_EQ(fake.quote_requests().back(),
            (std::vector<std::string>{"KO", "KO250620P00060000", "ZZ250620P00010000"}));
  // The fake has no quote for the ZZ option, so two of the three symbols are answered; an unknown
  // one is left out, not returned empty.
  ASSERT_EQ(quotes.size(), 2u);
  EXPECT_EQ(quotes[0]["symbol"], "KO");
  EXPECT_EQ(quotes[1]["symbol"], put);
  // Renaming the quote keeps its other fields: the bid still comes through, a cent under the 0.5
  // set on the fake.
  EXPECT_EQ(quotes[1]["bid"], 0.49);

  // One result comes as an object, not a list.
  auto one = c.get_quote(put);
  ASSERT_TRUE(one);
  EXPECT_EQ((*one)["symbol"], put);
  EXPECT_EQ(fake.server().last("GET", "/markets/quotes").query_value("symbols"),
            "KO250620P00060000");
}

// An empty list returns before any HTTP call, so an empty symbols parameter is not sent.
TEST_F(TradierClientTest, NoSymbolsMakeNoRequest) {
  EXPECT_TRUE(client().get_quotes({}).empty());
  EXPECT_EQ(server_.requests().size(), 0u);
}

TEST_F(TradierClientTest, A2xxBodyThatIsNotJsonIsAnError) {
  server_.on("GET", "/markets/quotes", FakeAnswer::malformed_json());
  // A parse_error of nlohmann derives from std::exception but not from std::runtime_error, so
  // letting one escape the client would fail this test.
  EXPECT_THROW(client().get_quotes({"X"}), std::runtime_error);
}

// A batch holds at most 50 symbols, so 120 split into 50, 50 and 20. The caller's order runs on
// across batches: S0 opens the first and S119 closes the last.
TEST_F(TradierClientTest, HundredTwentySymbolsGoInThreeSpacedRequests) {
  test::FakeTradier fake;
  test::ScopedEnv base("TRADIER_BASE_URL", fake.base_url().c_str());
  auto all = symbols(120);
  for (const auto& s : all) fake.set_quote(s, 10);
  auto c = client("production");
  EXPECT_EQ(c.get_quotes(all).size(), 120u);
  auto requests = fake.quote_requests();
  // Must be fatal, because the lines below index three requests.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].size(), 50u);
  EXPECT_EQ(requests[1].size(), 50u);
  EXPECT_EQ(requests[2].size(), 20u);
  EXPECT_EQ(requests[0].front(), "S0");
  EXPECT_EQ(requests[2].back(), "S119");
  auto times = fake.quote_times();
  // Arrival times at the fake jitter with the machine's load; the limiter spaces sends by 0.5 s.
  EXPECT_GE(seconds_between(times[0], times[1]), 0.35);
  EXPECT_GE(seconds_between(times[1], times[2]), 0.35);
}

TEST_F(TradierClientTest, EnvironmentsSetTheSpacing) {
  struct Case {
    const char* env;
    double interval;
  } cases[] = {{"sandbox", 1.0}, {"production", 0.5}};
  for (const auto& c : cases) {
    // The limit is looked up by environment name and dereferenced, which needs a known name; both
    // names in the table are.
    tradier::_RateLimiter limiter(*tradier::rate_limit_for(c.env));
    EXPECT_DOUBLE_EQ(limiter.min_interval().count(), c.interval) << c.env;
    auto start = Clock::now();
    limiter.acquire();
    EXPECT_LT(seconds_between(start, Clock::now()), 0.1) << "the first call does not wait";
    limiter.acquire();
    // The start was taken before the first acquire, which returns at once, so the time up to here
    // is the wait of the second one. The 0.02 s allows for timer slack.
    EXPECT_GE(seconds_between(start, Clock::now()), c.interval - 0.02) << c.env;
  }
}

TEST_F(TradierClientTest, ThreadsSharingOneClientTakeTurns) {
  test::FakeTradier fake;
  test::ScopedEnv base("TRADIER_BASE_URL", fake.base_url().c_str());
  fake.set_quote("T", 17);
  auto c = client("production");
  std::vector<std::thread> workers;
  // The workers hold the client by reference, so they must all be joined before it goes out of
  // scope.
  for (int i = 0; i < 4; ++i) workers.emplace_back([&c] { c.get_quotes({"T"}); });
  for (auto& w : workers) w.join();
  auto times = fake.quote_times();
  ASSERT_EQ(times.size(), 4u);
  // Puts neighbours in time next to each other, whatever order the fake noted them in. Four sends
  // then leave three gaps to check.
  std::sort(times.begin(), times.end());
  for (std::size_t i = 1; i < times.size(); ++i) {
    // Arrival times at the fake jitter with the machine's load; the limiter spaces sends by 0.5 s.
    EXPECT_GE(seconds_between(times[i - 1], times[i]), 0.35) << i;
  }
}

TEST_F(TradierClientTest, Expirations) {
  struct Case {
    const char* name;
    const char* body;
    std::vector<std::string> expected;
  } cases[] = {
      {"one date as text", R"({"expirations":{"date":"2025-07-18"}})", {"2025-07-18"}},
      {"sorted", R"({"expirations":{"date":["2025-08-15","2025-07-18"]}})",
       {"2025-07-18", "2025-08-15"}},
      {"null", R"({"expirations":null})", {}},
  };
  for (const auto& c : cases) {
    server_.on("GET", "/markets/options/expirations", FakeAnswer::json(c.body));
    EXPECT_EQ(client().get_expirations("SPY"), c.expected) << c.name;
  }
  // The calls above passed the symbol alone, so the two flags seen here are the defaults.
  auto req = server_.last("GET", "/markets/options/expirations");
  EXPECT_EQ(req.query_value("symbol"), "SPY");
  EXPECT_EQ(req.query_value("includeAllRoots"), "false");
  EXPECT_EQ(req.query_value("strikes"), "false");
}

// With no range given, dates from 7 to 60 days ahead are kept, both ends included. From June 2,
// June 8 is 6 days off and falls out, June 9 is 7, July 1 is 29, August 1 is 60 and August 2, at
// 61, falls out. Text that is no date is skipped, and the result is ordered by days although the
// answer is not.
TEST_F(TradierClientTest, ExpirationsInRangeKeepBothEnds) {
  clock::Pin pin(*clock::parse_utc("2025-06-02T16:00:00Z"));
  std::string today = clock::today_local_iso();
  // 16:00 UTC is still June 2 in zones west of UTC+8; from there eastward the local date is June 3
  // and each day count would shift by one.
  ASSERT_EQ(today, "2025-06-02") << "test assumes a zone near UTC";
  server_.on("GET", "/markets/options/expirations",
             FakeAnswer::json(R"({"expirations":{"date":["2025-06-08","2025-06-09",
               "2025-08-01","2025-08-02","not-a-date","2025-07-01"]}})"));
  auto got = client().get_expirations_in_range("SPY");
  std::vector<std::pair<int, std::string>> expected = {
      {7, "2025-06-09"}, {29, "2025-07-01"}, {60, "2025-08-01"}};
  EXPECT_EQ(got, expected);
}

TEST_F(TradierClientTest, OptionChainWithGreeks) {
  server_.on("GET", "/markets/options/chains",
             {FakeAnswer::json(R"({"options":{"option":{"option_type":"put","strike":50,
                 "greeks":{"delta":-0.3}}}})"),
              FakeAnswer::json(R"({"options":null})")});
  auto c = client();
  auto chain = c.get_option_chain("KO", "2025-07-18");
  ASSERT_EQ(chain.size(), 1u);
  EXPECT_EQ(chain[0]["greeks"]["delta"], -0.3);
  auto req = server_.last("GET", "/markets/options/chains");
  EXPECT_EQ(req.query_value("expiration"), "2025-07-18");
  EXPECT_EQ(req.query_value("greeks"), "true");
  // The third argument turns the greeks off, and the second scripted answer, with null options,
  // gives an empty chain.
  EXPECT_TRUE(c.get_option_chain("KO", "2025-07-18", false).empty());
  EXPECT_EQ(server_.last("GET", "/markets/options/chains").query_value("greeks"), "false");
}

TEST_F(TradierClientTest, HistoryDefaultsToTheLastYear) {
  clock::Pin pin(*clock::parse_utc("2025-06-02T16:00:00Z"));
  server_.on("GET", "/markets/history",
             {FakeAnswer::json(R"({"history":{"day":{"date":"2025-05-30","close":10}}})"),
              FakeAnswer::json(R"({"history":null})")});
  auto c = client();
  auto days = c.get_history("KO");
  ASSERT_EQ(days.size(), 1u);
  auto req = server_.last("GET", "/markets/history");
  EXPECT_EQ(req.query_value("interval"), "daily");
  EXPECT_EQ(req.query_value("end"), clock::today_local_iso());
  // February 29, 2024 lies before this start, so one calendar year back and 365 days back give the
  // same date.
  EXPECT_EQ(req.query_value("start"), "2024-06-02");
  // Dates that are passed in replace both defaults, and a null history gives an empty list.
  EXPECT_TRUE(c.get_history("KO", "weekly", "2025-01-01", "2025-02-01").empty());
  req = server_.last("GET", "/markets/history");
  EXPECT_EQ(req.query_value("start"), "2025-01-01");
  EXPECT_EQ(req.query_value("end"), "2025-02-01");
}

// Fields a bar lacks take defaults instead of failing the series. The second entry has only a
// price, which is not used as the close: its date is empty and its close 0.
TEST_F(TradierClientTest, TimeSalesBarsAreRebuilt) {
  server_.on("GET", "/markets/timesales",
             FakeAnswer::json(R"({"series":{"data":[{"time":"2025-06-02T09:30:00","open":1,
               "high":2,"low":0.5,"close":1.5,"volume":300},{"price":3}]}})"));
  auto bars = client().get_timesales("KO", "5min");
  ASSERT_EQ(bars.size(), 2u);
  EXPECT_EQ(bars[0].date, "2025-06-02T09:30:00");
  EXPECT_DOUBLE_EQ(bars[0].low, 0.5);
  EXPECT_DOUBLE_EQ(bars[0].volume, 300);
  EXPECT_EQ(bars[1].date, "");
  EXPECT_DOUBLE_EQ(bars[1].close, 0.0);
  auto req = server_.last("GET", "/markets/timesales");
  EXPECT_EQ(req.query_value("interval"), "5min");
  EXPECT_EQ(req.query_value("session_filter"), "open");
  // A missing parameter becomes an empty string, so it fails the length check instead of being
  // dereferenced.
  EXPECT_EQ(req.query_value("start").value_or("").size(), 16u);  // "YYYY-MM-DD HH:MM"
}

TEST_F(TradierClientTest, UnknownEnvironmentIsRefused) {
  try {
    // The constructor itself must throw, before any request; the message quotes the name it was
    // given.
    TradierClient("tok", "paper");
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "env must be 'sandbox' or 'production', got 'paper'");
  }
}

// from_env reads the credential store, then the environment.
class TradierFromEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    auto owned = std::make_unique<MemorySecretStore>();
    // Ownership moves to the keychain on the next line. This plain pointer lets tests fill the
    // store and must not be used after TearDown.
    store_ = owned.get();
    keychain::use_secret_store(std::move(owned));
  }
  void TearDown() override { keychain::use_secret_store(nullptr); }

  MemorySecretStore* store_ = nullptr;
  // The tests need these three absent from the environment: a token or URL set on the developer's
  // machine would change what from_env finds.
  test::ScopedEnv no_token_{"TRADIER_TOKEN", nullptr};
  test::ScopedEnv no_env_{"TRADIER_ENV", nullptr};
  test::ScopedEnv base_{"TRADIER_BASE_URL", nullptr};
};

TEST_F(TradierFromEnv, EnvironmentDefaultsToProduction) {
  // The store keeps one JSON object under this service and account, with the token under the name
  // of its environment variable.
  store_->put("Tamsel", "secrets", R"({"TRADIER_TOKEN":"abc"})");
  // Follows the put, so that from_env reads the store anew and not a result cached earlier.
  keychain::reset_cache();
  EXPECT_TRUE(TradierClient::available());
  auto c = TradierClient::from_env();
  EXPECT_EQ(c.env(), "production");
  EXPECT_EQ(c.base_url(), "https://api.tradier.com/v1");

  test::ScopedEnv sandbox("TRADIER_ENV", "sandbox");
  EXPECT_EQ(TradierClient::from_env().base_url(), "https://sandbox.tradier.com/v1");
  // Shadows the sandbox value set just above; the name is checked on this path as it is in the
  // constructor.
  test::ScopedEnv paper("TRADIER_ENV", "paper");
  EXPECT_THROW(TradierClient::from_env(), std::invalid_argument);
}

TEST_F(TradierFromEnv, BaseUrlOverrideMustBeSecureOrLoopback) {
  // A token is present, so the failure below can come only from the URL. Plain http is accepted
  // for the loopback servers used elsewhere here, but not for another host.
  test::ScopedEnv token("TRADIER_TOKEN", "abc");
  test::ScopedEnv plain("TRADIER_BASE_URL", "http://example.com/v1");
  EXPECT_THROW(TradierClient::from_env(), http::BaseUrlError);
}

TEST_F(TradierFromEnv, MissingTokenSaysHowToConnect) {
  EXPECT_FALSE(TradierClient::available());
  try {
    TradierClient::from_env();
    FAIL();
  } catch (const std::runtime_error& e) {
    // rfind with position 0 looks at the start of the text only, so a result of 0 means the
    // message begins with this sentence. What follows the bracket is left open.
    EXPECT_EQ(std::string(e.what()).rfind(
                  "Tradier isn't connected. Add your token in Settings → Connections (", 0),
              0u)
        << e.what();
  }
}

TEST_F(TradierFromEnv, RefusedKeychainReadSaysSo) {
  store_->put("Tamsel", "secrets", R"({"TRADIER_TOKEN":"abc"})");
  // The token is in the store but reads are refused. The message must say so, and not tell the
  // user to add a token that is already there.
  store_->override_reads(ReadOutcome::refused);
  keychain::reset_cache();
  try {
    TradierClient::from_env();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind(
                  "Tradier token could not be read from macOS Keychain — access was denied.", 0),
              0u)
        << e.what();
  }
}
