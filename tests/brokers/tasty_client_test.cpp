/*
 * Drives the broker client against a fake server and checks both ends: what the client returns or
 * throws, and which requests the server logged. The fixture installs an in-memory secret store,
 * then creates the client and replaces its sleep with a recorder, so retry pauses are listed in
 * waits_ and take no time. Tests queue failing answers before the call that should meet them, and
 * the answers are used up in order. Where token or request counts matter per case, the case builds
 * its own fake so that counting starts from zero.
 */
#include "sidecar/Team/tasty_client.h"

#include "common/clock.h"
#include "common/memory_secret_store.h"
#include "sidecar/Team/keychain.h"
#include "sidecar/http/client_url.h"
#include "tests/fakes/fake_tastytrade.h"
#include "tests/fakes/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

using namespace tamsel;
using nlohmann::json;
using tasty_client::TastyTradeClient;
using tasty_client::TastyTradeError;
using test::FakeAnswer;
using test::FakeTastyTrade;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr const char* kAccount = "5WX01";

class TastyClient : public ::testing::Test {
 protected:
  void SetUp() override {
    auto owned = std::make_unique<MemorySecretStore>();
    // The raw pointer is kept because ownership moves to the keychain on the next line. It is
    // valid until TearDown replaces the store.
    store_ = owned.get();
    keychain::use_secret_store(std::move(owned));
    tasty_.add_account(kAccount);
    client_ = tasty_.client();
    // Real pauses would cost over a second per retry. Recording them also lets a test prove that
    // no retry took place.
    client_->set_sleep([this](std::chrono::milliseconds wait) { waits_.push_back(wait); });
  }
  // The store is process-wide, so it is removed here to keep one test's secrets out of the next.
  void TearDown() override { keychain::use_secret_store(nullptr); }

  // A request without the parameter shows up as "?", so a missing offset fails the comparison
  // visibly instead of being dropped.
  std::vector<std::string> page_offsets(const std::string& path) {
    std::vector<std::string> offsets;
    for (const auto& req : tasty_.server().requests("GET", path)) {
      offsets.push_back(req.query_value("page-offset").value_or("?"));
    }
    return offsets;
  }

  // Returns the message of a thrown std::exception. A call that succeeds yields "<no error>",
  // which matches none of the expected messages and so fails with a readable text.
  template <typename F>
  std::string error_of(F&& call) {
    try {
      call();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "<no error>";
  }

  // Declared before client_, and members are destroyed in reverse order, so the client goes away
  // while its server still exists.
  FakeTastyTrade tasty_;
  MemorySecretStore* store_ = nullptr;
  std::unique_ptr<TastyTradeClient> client_;
  std::vector<std::chrono::milliseconds> waits_;
};

const std::string kTransactions = std::string("/accounts/") + kAccount + "/transactions";

}  // namespace

// ---- tokens ----

TEST_F(TastyClient, SignsInWithTheRefreshTokenFormAndReusesTheAccessToken) {
  // Two different endpoints are called, yet one token request is expected: the access token
  // belongs to the client, not to a single call.
  client_->get_accounts();
  client_->get_balances(kAccount);
  ASSERT_EQ(tasty_.server().count("POST", "/oauth/token"), 1u);
  const auto token = tasty_.server().last("POST", "/oauth/token");
  EXPECT_EQ(token.header("Content-Type"), "application/x-www-form-urlencoded");
  const http::QueryList expected = {{"grant_type", "refresh_token"},
                                    {"refresh_token", FakeTastyTrade::kRefreshToken},
                                    {"client_id", FakeTastyTrade::kClientId},
                                    {"client_secret", FakeTastyTrade::kClientSecret}};
  // Comparing the whole form makes an extra or missing field fail too.
  EXPECT_EQ(token.form(), expected);
  // The fake numbers its tokens in the order it issues them, so the header tells which token was
  // used.
  EXPECT_EQ(tasty_.server().last("GET", "/accounts/5WX01/balances").header("Authorization"),
            "Bearer access-1");
}

// The token is renewed once its age reaches its lifetime minus 60 seconds. For 900 s that is 840
// s, so 839 reuses it and 840 renews it; for 120 s the limit is 60 s.
TEST_F(TastyClient, RenewsTheTokenSixtySecondsBeforeItExpires) {
  struct Case {
    const char* name;
    // Without a value the fake's answer has no expires_in, and the client must assume 900 s.
    std::optional<double> lifetime;
    int later_seconds;
    int tokens;
  };
  // The large lifetimes guard the time arithmetic. On a nanosecond clock 8e9 s is 8e18, which fits
  // a signed 64-bit count (about 9.22e18), but adding the roughly 1.7e18 elapsed since 1970 no
  // longer does. 1e300 does not fit even before the addition.
  const Case cases[] = {
      {"900 s token reused until 840 s", 900, 839, 1},
      {"900 s token renewed at 840 s", 900, 840, 2},
      {"no expires_in counts as 900 s: reused", std::nullopt, 839, 1},
      {"no expires_in counts as 900 s: renewed", std::nullopt, 840, 2},
      {"120 s token renewed at 60 s", 120, 60, 2},
      // Lifetimes no clock can hold must neither overflow nor expire the token at once.
      {"a lifetime of centuries is reused", 8e9, 3600, 1},
      {"an absurd lifetime is reused", 1e300, 3600, 1},
      {"a negative lifetime is renewed on the next request", -5, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTastyTrade tasty;
    tasty.set_token_lifetime(c.lifetime);
    auto client = tasty.client();
    const auto t0 = clock::now();
    // The clock is pinned before the first request so that the expiry counts from exactly t0. With
    // a running clock the 839 and 840 second cases could not be told apart reliably.
    clock::Pin pin(t0);
    client->get_accounts();
    clock::set_now(t0 + std::chrono::seconds(c.later_seconds));
    client->get_accounts();
    // The count shows whether a renewal happened, and the header check below shows that the newest
    // token was then really used.
    EXPECT_EQ(tasty.tokens_issued(), c.tokens);
    EXPECT_EQ(tasty.server().last("GET", "/customers/me/accounts").header("Authorization"),
              "Bearer access-" + std::to_string(c.tokens));
  }
}

// The status is reported whenever the broker refused. Its error code is added if it is a plain
// word, and its description if it is also a single line that does not echo the credentials. An
// answer that is not JSON adds nothing.
TEST_F(TastyClient, RefusedRenewalNamesTheStatusButNeverTheAnswerOrTheSecrets) {
  struct Case {
    const char* name;
    // Without a value the fake judges the credentials itself, which gives the 401 for
    // "wrong-client".
    std::optional<FakeAnswer> refusal;
    std::string client_id;
    const char* expected;
  };
  const Case cases[] = {
      {"wrong credentials: the code is kept, the description echoing them is not", std::nullopt,
       "wrong-client",
       "Token refresh failed (401): check .env credentials. TastyTrade said: invalid_grant"},
      {"a revoked token: the broker's description is kept",
       FakeAnswer::json(
           R"({"error":"invalid_grant","error_description":"Refresh token revoked by user"})",
           400),
       FakeTastyTrade::kClientId,
       "Token refresh failed (400): check .env credentials. TastyTrade said: invalid_grant: "
       "Refresh token revoked by user"},
      {"a description that is not one line of text",
       FakeAnswer::json(R"({"error":"invalid_client","error_description":"bad\nclient"})", 401),
       FakeTastyTrade::kClientId,
       "Token refresh failed (401): check .env credentials. TastyTrade said: invalid_client"},
      {"an answer that is not JSON", FakeAnswer::text("<html>refresh token abc</html>", 500),
       FakeTastyTrade::kClientId, "Token refresh failed (500): check .env credentials."},
      {"an error code that is not a plain word",
       FakeAnswer::json(R"({"error":"bad token fake-tasty-refresh-token"})", 400),
       FakeTastyTrade::kClientId, "Token refresh failed (400): check .env credentials."},
      {"a success without an access token", FakeAnswer::json(R"({"token_type":"Bearer"})"),
       FakeTastyTrade::kClientId,
       "Token refresh failed: TastyTrade's answer carried no access token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tasty_.refuse_tokens(c.refusal);
    // A new client holds no access token, so get_accounts has to request one and runs into the
    // refusal.
    TastyTradeClient client(c.client_id, FakeTastyTrade::kClientSecret,
                            FakeTastyTrade::kRefreshToken);
    const std::string error = error_of([&] { client.get_accounts(); });
    EXPECT_EQ(error, c.expected);
    // Kept apart from the exact comparison, so the secrets stay barred even if the expected
    // wording is edited.
    EXPECT_THAT(error, Not(HasSubstr(FakeTastyTrade::kRefreshToken)));
    EXPECT_THAT(error, Not(HasSubstr(FakeTastyTrade::kClientSecret)));
  }
  tasty_.refuse_tokens(std::nullopt);
}

// ---- retries ----

TEST_F(TastyClient, RateLimitAnswersAreWaitedOutUpToThreeAttempts) {
  // Two 429 answers are followed by a normal one, so the third and last attempt succeeds after two
  // pauses of 1100 ms. Three in a row use up the attempts and raise an error.
  tasty_.fail_next("GET", "/customers/me/accounts",
                   {FakeAnswer::rate_limited(), FakeAnswer::rate_limited()});
  const json accounts = client_->get_accounts();
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(waits_, std::vector<std::chrono::milliseconds>(2, std::chrono::milliseconds(1100)));

  tasty_.fail_next("GET", "/customers/me/accounts",
                   {FakeAnswer::rate_limited(), FakeAnswer::rate_limited(),
                    FakeAnswer::rate_limited()});
  EXPECT_EQ(error_of([&] { client_->get_accounts(); }),
            "_request exhausted 3 attempts: GET /customers/me/accounts");
}

TEST_F(TastyClient, AnExpiredTokenIsRenewedOnceThenA401Fails) {
  // Gets access-1 into the client, so that revoking it affects a token already in use.
  client_->get_accounts();
  tasty_.revoke_tokens();  // the server now answers 401 to access-1
  // The first request is refused with 401, the token is renewed and the same request is sent
  // again. That makes two requests for positions and two tokens in all.
  EXPECT_EQ(client_->get_positions(kAccount).size(), 0u);
  EXPECT_EQ(tasty_.tokens_issued(), 2);
  EXPECT_EQ(tasty_.server().count("GET", "/accounts/5WX01/positions"), 2u);

  // The first 401 triggers one renewal and the second is raised to the caller. Retrying without
  // this limit would loop for as long as the broker refuses.
  tasty_.fail_next("GET", "/accounts/5WX01/positions",
                   {FakeAnswer::unauthorized(), FakeAnswer::unauthorized()});
  // Caught by hand because error_of returns just the text, and the status is needed as well.
  try {
    client_->get_positions(kAccount);
    FAIL() << "expected an error";
  } catch (const TastyTradeError& e) {
    EXPECT_EQ(e.status(), 401);
    EXPECT_STREQ(e.what(), "TastyTrade API error 401 on GET /accounts/5WX01/positions");
  }
  // access-1, access-2 and the one renewal for the queued 401s; a second renewal would make it
  // four.
  EXPECT_EQ(tasty_.tokens_issued(), 3);
}

TEST_F(TastyClient, FailingAnswersRaiseWithTheirStatusAndWithoutTheirBody) {
  // One failure is queued, so a client that retried a 500 would succeed and reach FAIL.
  tasty_.fail_next("GET", "/accounts/5WX01/balances",
                   {FakeAnswer::server_error(R"({"error":"secret internal detail"})")});
  try {
    client_->get_balances(kAccount);
    FAIL() << "expected an error";
  } catch (const TastyTradeError& e) {
    EXPECT_EQ(e.status(), 500);
    EXPECT_THAT(e.what(), Not(HasSubstr("secret internal detail")));
  }
  // No pause was recorded: waiting is for rate limits, not for server errors.
  EXPECT_TRUE(waits_.empty());

  // The body cannot be parsed, so the client names the request in its own message instead of
  // passing on the parser's error.
  tasty_.fail_next("GET", "/accounts/5WX01/balances", {FakeAnswer::malformed_json()});
  EXPECT_EQ(error_of([&] { client_->get_balances(kAccount); }),
            "TastyTrade answered malformed JSON on GET /accounts/5WX01/balances");
}

// ---- envelopes and paths ----

TEST_F(TastyClient, AnswersComeWithoutTheirEnvelope) {
  tasty_.add_equity_position(kAccount, "AAPL", 100, 150, 155.5);
  // Amounts arrive as strings and must leave as strings; the client unwraps the answer but does
  // not convert numbers.
  tasty_.set_margin_groups(kAccount, json::array({{{"underlying-symbol", "AAPL"},
                                                   {"buying-power", "-4500.0"}}}));
  const json positions = client_->get_positions(kAccount);
  // The list is expected directly, without the "data" and "items" levels around it.
  ASSERT_TRUE(positions.is_array());
  EXPECT_EQ(positions.at(0)["symbol"], "AAPL");
  EXPECT_EQ(client_->get_balances(kAccount)["net-liquidating-value"], "100000.0");
  EXPECT_EQ(client_->get_margin_requirements(kAccount)["groups"][0]["buying-power"], "-4500.0");
  const json accounts = client_->get_accounts();
  EXPECT_EQ(accounts.at(0)["account"]["account-number"], kAccount);
  EXPECT_EQ(client_->get_quote_streamer_token()["token"], "fake-quote-token");

  // An answer without data comes back unchanged.
  tasty_.server().on("GET", "/api-quote-tokens",
                     FakeAnswer::json(R"({"dxlink-url":"wss://x","token":"bare"})"));
  // Comparing the complete object shows that nothing is lost or added when there is no envelope to
  // remove.
  EXPECT_EQ(client_->get_quote_streamer_token(),
            json({{"dxlink-url", "wss://x"}, {"token", "bare"}}));
}

TEST_F(TastyClient, AccountNumbersAndSymbolsAreEncodedAsOnePathSegment) {
  tasty_.add_account("5WX/01");
  tasty_.set_option_chain("BRK/B", {{"underlying-symbol", "BRK/B"}});
  // A bare slash would split the number into two path segments and address another resource. The
  // fake's log is searched by the decoded path, while raw_target holds what was actually sent.
  client_->get_balances("5WX/01");
  EXPECT_EQ(tasty_.server().last("GET", "/accounts/5WX/01/balances").raw_target,
            "/accounts/5WX%2F01/balances");
  const json chain = client_->get_option_chain("BRK/B");
  EXPECT_EQ(chain.at(0)["underlying-symbol"], "BRK/B");
  EXPECT_EQ(tasty_.server().last("GET", "/option-chains/BRK/B/nested").raw_target,
            "/option-chains/BRK%2FB/nested");
  // A ".." segment cannot climb out of the account's path either.
  tasty_.server().clear_log();
  // The outcome is ignored because the request line is what matters. With its slashes sent as %2F
  // the text remains one segment, so the dots have no parent folder to step into.
  error_of([&] { client_->get_positions("../../customers/me"); });
  ASSERT_FALSE(tasty_.server().requests().empty());
  EXPECT_THAT(tasty_.server().requests().back().raw_target, HasSubstr("..%2F..%2Fcustomers"));
}

TEST_F(TastyClient, EveryRequestCarriesTheUserAgent) {
  tasty_.add_equity("AAPL");
  client_->get_accounts();
  client_->get_transactions(kAccount, std::nullopt);
  client_->get_equity_restrictions({"AAPL"});
  const auto requests = tasty_.server().requests();
  // The three calls plus the token request. Tokens, single requests and paged requests are all
  // covered, so none of them can omit the header unnoticed.
  ASSERT_GE(requests.size(), 4u);
  for (const auto& req : requests) {
    EXPECT_EQ(req.header("User-Agent"), "Tamsel/1.0") << req.method << " " << req.path;
  }
}

// ---- paging ----

TEST_F(TastyClient, TransactionsArePagedByPageNumber) {
  struct Case {
    const char* name;
    int transactions;
    std::vector<std::string> offsets;
  };
  // Pages hold 250 items. 600 transactions make 250, 250 and 100, and the short page ends the
  // listing. 750 fill three pages exactly, so there total-pages has to stop the client from asking
  // for a fourth.
  const Case cases[] = {
      {"three full pages stop at total-pages", 750, {"0", "1", "2"}},
      {"a short first page stops at once", 17, {"0"}},
      {"an empty first page gives an empty list", 0, {"0"}},
      {"a short last page ends the listing", 600, {"0", "1", "2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTastyTrade tasty;
    tasty.add_account(kAccount);
    for (int i = 0; i < c.transactions; ++i) {
      tasty.add_fill(kAccount, "AAPL", "Buy", 1, 100, "2025-01-02T15:30:00Z");
    }
    const json got = tasty.client()->get_transactions(kAccount, std::nullopt);
    EXPECT_EQ(got.size(), static_cast<std::size_t>(c.transactions));
    std::vector<std::string> offsets;
    // Even an empty account costs one request, since the client cannot know the size before the
    // first answer.
    for (const auto& req : tasty.server().requests("GET", kTransactions)) {
      offsets.push_back(req.query_value("page-offset").value_or("?"));
      EXPECT_EQ(req.query_value("per-page"), "250");
    }
    EXPECT_EQ(offsets, c.offsets);
  }
}

TEST_F(TastyClient, PagingWithoutTotalPagesReadsOnUntilAShortPage) {
  // Builds a page with no total-pages, which leaves the item count as the sole sign of the end.
  const auto page = [](int items) {
    json list = json::array();
    for (int i = 0; i < items; ++i) list.push_back({{"id", i}});
    return FakeAnswer::json(test::tasty_items(list));
  };
  tasty_.server().on_pages("GET", kTransactions, "page-offset", {page(250), page(250), page(3)});
  // 250 + 250 + 3 items; the page of 3 is short and ends the loop.
  EXPECT_EQ(client_->get_transactions(kAccount, "2025-01-01").size(), 503u);
  EXPECT_EQ(page_offsets(kTransactions), (std::vector<std::string>{"0", "1", "2"}));
  // Checked on the last page, because a filter sent with the first page alone would mix in older
  // transactions later.
  EXPECT_EQ(tasty_.server().last("GET", kTransactions).query_value("start-date"), "2025-01-01");
}

// A broker that always sends full pages is read for 200 pages and no more, whatever its
// total-pages says; a total far outside any page count must not break the stop test.
TEST_F(TastyClient, PagingStopsAfterTwoHundredPages) {
  const char* totals[] = {nullptr, "1e300", "-1e300"};
  for (const char* total : totals) {
    SCOPED_TRACE(total ? total : "no total-pages");
    FakeTastyTrade tasty;
    tasty.add_account(kAccount);
    json items = json::array();
    // Exactly full pages keep the short-page rule from ending the loop early.
    for (int i = 0; i < tasty_client::PAGE_SIZE; ++i) items.push_back({{"id", i}});
    json body = {{"data", {{"items", items}}}};
    if (total) body["data"]["pagination"] = {{"total-pages", json::parse(total)}};
    tasty.server().on("GET", kTransactions, FakeAnswer::json(body.dump()));
    auto client = tasty.client();
    // A total of -1e300 is already passed after one page, so reading stops there. With no total,
    // or with 1e300, nothing but the cap ends the loop.
    const bool runs_to_cap = !total || std::string(total) != "-1e300";
    const json got = client->get_transactions(kAccount, std::nullopt);
    const auto pages = tasty.server().requests("GET", kTransactions);
    ASSERT_EQ(pages.size(), runs_to_cap ? 200u : 1u);
    EXPECT_EQ(got.size(), pages.size() * tasty_client::PAGE_SIZE);
    // Offsets start at 0, so the 200th page has offset 199.
    EXPECT_EQ(pages.back().query_value("page-offset"), runs_to_cap ? "199" : "0");
  }
}

TEST_F(TastyClient, PagesRetryRateLimitsButNotAnExpiredToken) {
  tasty_.add_fill(kAccount, "AAPL", "Buy", 1, 100, "2025-01-02T15:30:00Z");
  // Paged requests have the same limit as single ones: two rate limits are waited out and the
  // third attempt succeeds.
  tasty_.fail_next("GET", kTransactions, {FakeAnswer::rate_limited(), FakeAnswer::rate_limited()});
  EXPECT_EQ(client_->get_transactions(kAccount, std::nullopt).size(), 1u);
  EXPECT_EQ(waits_.size(), 2u);

  tasty_.fail_next("GET", kTransactions,
                   {FakeAnswer::rate_limited(), FakeAnswer::rate_limited(),
                    FakeAnswer::rate_limited()});
  EXPECT_EQ(error_of([&] { client_->get_transactions(kAccount, std::nullopt); }),
            "_paginate exhausted 3 attempts on 429: GET /accounts/5WX01/transactions");

  tasty_.server().clear_log();
  // Unlike a single request, a page that meets a 401 is not sent again after a renewal. The log
  // was cleared above, so the count of one belongs to this call.
  tasty_.fail_next("GET", kTransactions, {FakeAnswer::unauthorized()});
  EXPECT_THAT(error_of([&] { client_->get_transactions(kAccount, std::nullopt); }),
              HasSubstr("401"));
  EXPECT_EQ(tasty_.server().count("GET", kTransactions), 1u);
}

// ---- restrictions ----

TEST_F(TastyClient, RestrictionsAreLookedUpInChunksAndAFailedChunkIsLeftOut) {
  // 450 symbols make chunks of 200, 200 and 50, starting at S0, S200 and S400.
  std::vector<std::string> symbols;
  for (int i = 0; i < 450; ++i) symbols.push_back("S" + std::to_string(i));
  // The second chunk's request fails.
  const std::string bad = "S200";
  // The handler outlives this statement inside the server, so it takes the symbol by value.
  // Failing the middle chunk shows that the ones after it are still requested.
  tasty_.server().on("GET", "/instruments/equities", [bad](const test::ReceivedRequest& req) {
    if (req.query_values("symbol[]").front() == bad) return FakeAnswer::server_error();
    json items = json::array();
    for (const auto& s : req.query_values("symbol[]")) {
      // The number in the name decides the flags: S0, S7 and S449 get one each, so a mixed-up
      // field or symbol would show.
      const int i = std::stoi(s.substr(1));
      items.push_back({{"symbol", s}, {"is-closing-only", i == 0},
                       {"is-options-closing-only", i == 7}, {"is-illiquid", i == 449}});
    }
    return FakeAnswer::json(test::tasty_items(items));
  });
  const auto restrictions = client_->get_equity_restrictions(symbols);

  const auto requests = tasty_.server().requests("GET", "/instruments/equities");
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].query_values("symbol[]").size(), 200u);
  EXPECT_EQ(requests[1].query_values("symbol[]").size(), 200u);
  EXPECT_EQ(requests[2].query_values("symbol[]").size(), 50u);
  EXPECT_EQ(requests[2].query_values("symbol[]").front(), "S400");
  // 450 less the 200 of the failed chunk.
  EXPECT_EQ(restrictions.size(), 250u);
  // S200 and S399 are the two ends of that chunk. A symbol missing from the map means that no
  // answer was received, not that it is unrestricted.
  EXPECT_EQ(restrictions.count("S200"), 0u);
  EXPECT_EQ(restrictions.count("S399"), 0u);
  EXPECT_TRUE(restrictions.at("S0").is_closing_only);
  EXPECT_TRUE(restrictions.at("S7").is_options_closing_only);
  EXPECT_FALSE(restrictions.at("S7").is_closing_only);
  EXPECT_TRUE(restrictions.at("S449").is_illiquid);
  EXPECT_FALSE(restrictions.at("S1").is_illiquid);
}

TEST_F(TastyClient, RestrictionsComeFromTheFakesEquities) {
  tasty_.add_equity("AAPL", true);
  tasty_.add_equity("GME", false, true, true);
  // The fake does not know NOPE, so it is left out of the result without an error.
  const auto restrictions = client_->get_equity_restrictions({"AAPL", "GME", "NOPE"});
  ASSERT_EQ(restrictions.size(), 2u);
  EXPECT_TRUE(restrictions.at("AAPL").is_closing_only);
  EXPECT_TRUE(restrictions.at("GME").is_options_closing_only);
  EXPECT_TRUE(restrictions.at("GME").is_illiquid);
}

// ---- construction ----

TEST_F(TastyClient, EnvironmentNamesAndBaseUrls) {
  // The message must give both accepted names and the rejected one, so the user can correct the
  // setting from the text alone.
  const std::string error = error_of([] { TastyTradeClient("id", "s", "r", "live"); });
  EXPECT_THAT(error, HasSubstr("'sandbox'"));
  EXPECT_THAT(error, HasSubstr("'production'"));
  EXPECT_THAT(error, HasSubstr("'live'"));

  {
    // With the override unset the environment name decides the URL, and leaving the name out
    // selects the sandbox, not the live broker.
    test::ScopedEnv unset("TASTYTRADE_BASE_URL", nullptr);
    EXPECT_EQ(TastyTradeClient("id", "s", "r", "production").base_url(),
              tasty_client::PRODUCTION_URL);
    EXPECT_EQ(TastyTradeClient("id", "s", "r").base_url(), tasty_client::SANDBOX_URL);
  }
  test::ScopedEnv remote("TASTYTRADE_BASE_URL", "http://tasty.example.com");
  // The override is checked on construction, so a plain HTTP address on a remote host is refused
  // before credentials could be sent to it.
  EXPECT_THROW(TastyTradeClient("id", "s", "r"), http::BaseUrlError);
}

TEST_F(TastyClient, FromEnvReadsTheStoreThenTheEnvFileWithoutExportingIt) {
  test::TempDir dir;
  const auto env_file = dir / ".env";
  test::ScopedEnv no_id("TASTYTRADE_CLIENT_ID", nullptr);
  test::ScopedEnv no_token("TASTYTRADE_REFRESH_TOKEN", nullptr);
  test::ScopedEnv no_env("TASTYTRADE_ENV", nullptr);

  // Neither the store nor the file has anything yet, so the message sends the user to the
  // settings.
  EXPECT_EQ(error_of([&] { TastyTradeClient::from_env(env_file); }),
            "TastyTrade isn't connected. Add your credentials in Settings \xE2\x86\x92 "
            "Connections.");

  std::ofstream(env_file) << "TASTYTRADE_CLIENT_ID=" << FakeTastyTrade::kClientId << "\n"
                          << "TASTYTRADE_CLIENT_SECRET=" << FakeTastyTrade::kClientSecret << "\n"
                          << "TASTYTRADE_REFRESH_TOKEN=" << FakeTastyTrade::kRefreshToken << "\n";
  auto from_file = TastyTradeClient::from_env(env_file);
  EXPECT_EQ(from_file->env(), "sandbox");
  // A successful call proves that the values read from the file are the ones the fake accepts.
  EXPECT_EQ(from_file->get_accounts().size(), 1u);
  // The values must not be put into the process environment, where later code and child processes
  // would find them.
  EXPECT_EQ(std::getenv("TASTYTRADE_CLIENT_ID"), nullptr);
  EXPECT_EQ(std::getenv("TASTYTRADE_REFRESH_TOKEN"), nullptr);

  tasty_.store_credentials("production");
  // The named file does not exist, so the credentials and the "production" setting must come from
  // the store.
  EXPECT_EQ(TastyTradeClient::from_env(dir / "missing.env")->env(), "production");
}

TEST_F(TastyClient, FromEnvTellsARefusedStoreFromAMissingCredential) {
  test::ScopedEnv no_id("TASTYTRADE_CLIENT_ID", nullptr);
  test::ScopedEnv no_token("TASTYTRADE_REFRESH_TOKEN", nullptr);
  test::TempDir dir;
  store_->override_reads(ReadOutcome::refused);
  // Drops what the keychain has cached, so the next read reaches the store and meets the refusal.
  keychain::reset_cache();
  const std::string error = error_of([&] { TastyTradeClient::from_env(dir / ".env"); });
  // The credentials may well exist here, so the text must speak of denied access and name the
  // entry to look for, not ask the user to enter them again.
  EXPECT_THAT(error, HasSubstr("access was denied"));
  EXPECT_THAT(error, HasSubstr("find 'Tamsel' \xE2\x86\x92 'secrets'"));
}
