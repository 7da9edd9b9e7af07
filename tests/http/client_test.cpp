// HttpClient against the fake server: what goes out (URL, query, bodies, headers, methods),
// what comes back (status, headers, body), and the failures that are not answers.
#include "sidecar/http/client.h"

#include "tests/fakes/fake_server.h"
#include "tests/http/test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace tamsel::http {
namespace {

using namespace std::chrono_literals;
using test::FakeAnswer;
using test::FakeServer;
using test::ReceivedRequest;

// GoogleTest builds a new fixture for every test, so routes, the request log and its counts start
// afresh each time.
class ClientTest : public ::testing::Test {
 protected:
  // The five-second limit turns a request that hangs into a failure; the time-out test lowers it
  // on the copy it gets.
  ClientRequest request(std::string method, std::string path) const {
    ClientRequest r;
    r.method = std::move(method);
    r.base_url = server.base_url();
    r.path = std::move(path);
    r.timeout = 5s;
    return r;
  }

  FakeServer server;
  HttpClient client;
};

TEST_F(ClientTest, QueryIsEncodedSoTheServerDecodesEveryValueAsSent) {
  server.on("GET", "/instruments/equities", FakeAnswer::json("{}"));
  ClientRequest r = request("GET", "/instruments/equities");
  // These values trip a careless encoder: a repeated name, a slash, the delimiters & = ? # and %,
  // a plus beside a space, colons, an empty value and two-byte UTF-8.
  r.query = {{"symbol[]", "BRK/B"},        {"symbol[]", "AAPL"},
             {"note", "a b+c&d=e?f#g%h"}, {"after", "2024-01-02T00:00:00Z"},
             {"empty", ""},               {"name", "caf\xC3\xA9"}};
  ASSERT_EQ(client.send(r).status, 200);

  const ReceivedRequest got = server.last("GET", "/instruments/equities");
  EXPECT_EQ(got.query, r.query);
  EXPECT_EQ(got.query_values("symbol[]"), (std::vector<std::string>{"BRK/B", "AAPL"}));
  // The decoded comparison cannot tell which encoding was used, so the raw text is pinned too: a
  // space leaves as %20 and not as +, a literal + as %2B, and the bytes C3 A9 as %C3%A9.
  EXPECT_EQ(got.raw_target,
            "/instruments/equities?symbol%5B%5D=BRK%2FB&symbol%5B%5D=AAPL"
            "&note=a%20b%2Bc%26d%3De%3Ff%23g%25h&after=2024-01-02T00%3A00%3A00Z&empty="
            "&name=caf%C3%A9");
}

TEST_F(ClientTest, EncodedPathSegmentArrivesDecoded) {
  server.on("GET", "/option-chains/BRK/B/nested", FakeAnswer::json("[]"));
  // Only the symbol goes through percent_encode: encoding the whole path would also turn its
  // separating slashes into %2F. The fake matches routes on the decoded path, so the difference
  // shows in raw_target alone.
  const ClientResponse answer =
      client.send(request("GET", "/option-chains/" + percent_encode("BRK/B") + "/nested"));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(server.last("GET", "/option-chains/BRK/B/nested").raw_target,
            "/option-chains/BRK%2FB/nested");
}

TEST_F(ClientTest, FormBodyIsUrlEncodedAndLabelled) {
  server.on("POST", "/oauth/token", FakeAnswer::json(R"({"access_token":"tok"})"));
  ClientRequest r = request("POST", "/oauth/token");
  // An unescaped & in id&1 would start a new field, and an unescaped + would be decoded as a
  // space. The empty client_secret must stay in the list as a field of its own.
  const QueryList form = {{"grant_type", "refresh_token"},
                          {"refresh_token", "abc+/=def ghi"},
                          {"client_id", "id&1"},
                          {"client_secret", ""}};
  r.set_form(form);
  const ClientResponse answer = client.send(r);

  EXPECT_EQ(answer.body, R"({"access_token":"tok"})");
  const ReceivedRequest got = server.last("POST", "/oauth/token");
  EXPECT_EQ(got.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(got.form(), form);
  EXPECT_TRUE(got.query.empty());
}

TEST_F(ClientTest, JsonBodyIsSentExactlyAndLabelled) {
  server.on("POST", "/v1/messages", FakeAnswer::json("{}"));
  ClientRequest r = request("POST", "/v1/messages");
  // Larger than curl's threshold for "Expect: 100-continue", which must not be asked for.
  const std::string text = R"({"model":"m","messages":[{"role":"user","content":")" +
                           std::string(3000, 'x') + "\u00e9\"}]}";
  r.set_json(text);
  client.send(r);

  const ReceivedRequest got = server.last("POST", "/v1/messages");
  EXPECT_EQ(got.body, text);
  EXPECT_EQ(got.header("Content-Type"), "application/json");
  EXPECT_EQ(got.header("Expect"), std::nullopt);
}

TEST_F(ClientTest, RawBodyWithoutContentTypeIsNotLabelledAsAForm) {
  server.on("PUT", "/raw", FakeAnswer::no_content());
  ClientRequest r = request("PUT", "/raw");
  // Setting body directly, without set_form or set_json, gives it no type. curl labels a posted
  // body as a form by default, and a=1 even looks like one, so the client has to suppress that
  // header.
  r.body = "a=1";
  EXPECT_EQ(client.send(r).status, 204);
  const ReceivedRequest got = server.last("PUT", "/raw");
  EXPECT_EQ(got.body, "a=1");
  EXPECT_EQ(got.header("Content-Type"), std::nullopt);
}

TEST_F(ClientTest, HeadersAreSentAsGivenAndAnExplicitContentTypeWins) {
  server.on("POST", "/h", FakeAnswer::json("{}"));
  ClientRequest r = request("POST", "/h");
  r.headers = {{"User-Agent", "Tamsel/1.0"},
               {"Authorization", "Bearer secret-token"},
               {"APCA-API-KEY-ID", "key-id"},
               {"anthropic-version", "2023-06-01"},
               {"Content-Type", "application/vnd.custom+json"}};
  // set_json runs after the headers are filled in, yet the Content-Type already given must be the
  // one that arrives.
  r.set_json("{}");
  client.send(r);

  const ReceivedRequest got = server.last("POST", "/h");
  EXPECT_EQ(got.header("user-agent"), "Tamsel/1.0");
  EXPECT_EQ(got.header("authorization"), "Bearer secret-token");
  EXPECT_EQ(got.header("apca-api-key-id"), "key-id");
  EXPECT_EQ(got.header("Anthropic-Version"), "2023-06-01");
  EXPECT_EQ(got.header("Content-Type"), "application/vnd.custom+json");
}

TEST_F(ClientTest, HeadersThatWouldSmuggleAnotherHeaderAreRefusedBeforeSending) {
  // A line break in a value would end the header and let X-Admin stand as a second one; a bare LF
  // is tried as well as CRLF. The explicit length 10 keeps the NUL inside the string: eight
  // characters of "Bearer t", the NUL and x. The last three names are not valid in HTTP: one has a
  // space, one a colon, one is empty.
  const HeaderFields bad[] = {{{"Authorization", "Bearer t\r\nX-Admin: 1"}},
                              {{"Authorization", "Bearer t\nX-Admin: 1"}},
                              {{"Authorization", std::string("Bearer t\0x", 10)}},
                              {{"Bad Name", "v"}},
                              {{"Bad:Name", "v"}},
                              {{"", "v"}}};
  for (const HeaderFields& headers : bad) {
    ClientRequest r = request("GET", "/never");
    r.headers = headers;
    EXPECT_THROW(client.send(r), std::invalid_argument) << headers[0].first;
  }
  // Method names are case-sensitive in HTTP; a lower-case one is refused instead of being
  // corrected.
  ClientRequest lower = request("get", "/never");
  EXPECT_THROW(client.send(lower), std::invalid_argument);
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(ClientTest, EveryMethodArrivesAsItself) {
  for (const std::string method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
    // The answer names the method of its route, so a request sent under the wrong method gets a
    // different body or a 404.
    server.on(method, "/m", FakeAnswer::json(R"({"method":")" + method + "\"}"));
    ClientRequest r = request(method, "/m");
    if (method != "GET" && method != "DELETE") r.set_json(R"({"x":1})");
    const ClientResponse answer = client.send(r);
    EXPECT_EQ(answer.body, R"({"method":")" + method + "\"}") << method;
    const ReceivedRequest got = server.last(method, "/m");
    // For GET and DELETE r.body is empty, so this also checks that no body was sent with them.
    EXPECT_EQ(got.body, r.body) << method;
  }
  // HEAD reads the status and headers of the GET route, without a body.
  const ClientResponse head = client.send(request("HEAD", "/m"));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
}

TEST_F(ClientTest, StatusHeadersAndBodyOfEveryAnswerAreReadNotThrown) {
  // The two Link headers test that repeated names are kept apart and in order, and the blanks
  // around abc-123 that a value is trimmed at both ends.
  server.on("GET", "/a", FakeAnswer::json(R"({"ok":true})", 201)
                             .with_header("Link", "<https://x/?page=2>; rel=\"next\"")
                             .with_header("Link", "<https://x/?page=9>; rel=\"last\"")
                             .with_header("X-Request-Id", "  abc-123  "));
  const ClientResponse answer = client.send(request("GET", "/a"));
  EXPECT_EQ(answer.status, 201);
  EXPECT_TRUE(answer.ok());
  EXPECT_EQ(answer.body, R"({"ok":true})");
  EXPECT_EQ(answer.header("content-type"), "application/json");
  EXPECT_EQ(answer.header("x-REQUEST-id"), "abc-123");
  EXPECT_EQ(answer.headers.get_all("link"),
            (std::vector<std::string>{"<https://x/?page=2>; rel=\"next\"",
                                      "<https://x/?page=9>; rel=\"last\""}));
  EXPECT_EQ(answer.header("X-Absent"), std::nullopt);

  struct Case {
    const char* name;
    FakeAnswer answer;
    int status;
  };
  const Case cases[] = {
      {"401", FakeAnswer::unauthorized(), 401},
      {"429", FakeAnswer::rate_limited(7), 429},
      {"500", FakeAnswer::server_error(), 500},
      {"malformed JSON is still a 200", FakeAnswer::malformed_json(), 200},
      {"204", FakeAnswer::no_content(), 204},
  };
  for (const Case& c : cases) {
    server.on("GET", "/status", c.answer);
    // If send() threw on 4xx, 5xx or unparsable JSON, the exception would fail the test here;
    // judging the answer is left to the caller.
    const ClientResponse got = client.send(request("GET", "/status"));
    EXPECT_EQ(got.status, c.status) << c.name;
    EXPECT_EQ(got.body, c.answer.body) << c.name;
    EXPECT_EQ(got.ok(), c.status < 300) << c.name;
  }
  server.on("GET", "/status", FakeAnswer::rate_limited(7));
  EXPECT_EQ(client.send(request("GET", "/status")).header("Retry-After"), "7");
}

TEST_F(ClientTest, RedirectsAreAnswersUnlessAsked) {
  server.on("GET", "/old",
            FakeAnswer::json("{}", 302).with_header("Location", server.base_url() + "/new"));
  server.on("GET", "/new", FakeAnswer::json(R"({"moved":true})"));

  const ClientResponse kept = client.send(request("GET", "/old"));
  EXPECT_EQ(kept.status, 302);
  EXPECT_EQ(kept.header("Location"), server.base_url() + "/new");
  // The 302 alone does not show whether the target was fetched as well; the untouched /new route
  // does.
  EXPECT_EQ(server.count("GET", "/new"), 0u);

  ClientRequest follow = request("GET", "/old");
  follow.follow_redirects = true;
  const ClientResponse followed = client.send(follow);
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, R"({"moved":true})");
  // Only the final answer's headers are reported.
  EXPECT_EQ(followed.header("Location"), std::nullopt);
}

TEST_F(ClientTest, TimeOutRaisesATransportErrorInTime) {
  server.on("GET", "/slow", FakeAnswer::json("{}").with_delay(5s));
  ClientRequest r = request("GET", "/slow");
  // The answer is due after five seconds and the limit is 200 ms, so an end before three seconds
  // means that the client gave up by itself, with ample room for a slow machine.
  r.timeout = 200ms;
  const auto start = std::chrono::steady_clock::now();
  try {
    client.send(r);
    FAIL() << "a late answer was waited for";
  } catch (const TransportError& error) {
    EXPECT_TRUE(error.timed_out()) << error.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  // The client is not spoiled by the time-out.
  server.on("GET", "/fast", FakeAnswer::json("{}"));
  EXPECT_EQ(client.send(request("GET", "/fast")).status, 200);
}

// A port on 127.0.0.1 that is bound but not listening: connecting to it is refused.
class RefusingPort {
 public:
  // The socket stays bound for the object's lifetime, which keeps the port from being handed to
  // another process, and as listen() is not called a connection is refused at once. port_ is set
  // from fd_, which works only because fd_ is declared first.
  RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)), port_(testing::bind_loopback(fd_)) {
    if (port_ < 0) throw std::runtime_error("cannot reserve a port");
  }
  ~RefusingPort() { ::close(fd_); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

TEST_F(ClientTest, RefusedConnectionRaisesWithoutLeakingSecrets) {
  RefusingPort refusing;
  ClientRequest r;
  r.method = "POST";
  r.base_url = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/v1";
  r.path = "/quote";
  // The query, two headers and the form body each carry a distinct secret, so a failing check
  // names the one that leaked.
  r.query = {{"token", "query-secret-42"}};
  r.headers = {{"Authorization", "Bearer header-secret-17"}, {"X-Api-Key", "key-secret-99"}};
  r.set_form({{"client_secret", "body-secret-33"}});
  try {
    client.send(r);
    FAIL() << "no error for a refused connection";
  } catch (const TransportError& error) {
    const std::string text = error.what();
    EXPECT_FALSE(error.timed_out());
    // The text should still say which call failed: method, base URL and path joined, here ending
    // in /v1/quote.
    EXPECT_NE(text.find("POST http://127.0.0.1:" + std::to_string(refusing.port()) + "/v1/quote"),
              std::string::npos)
        << text;
    // "token=" is listed beside the secrets to show that the query is dropped altogether and not
    // just its value masked.
    for (const char* secret : {"query-secret-42", "header-secret-17", "key-secret-99",
                               "body-secret-33", "token="}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in: " << text;
    }
  }
}

TEST_F(ClientTest, OneClientServesManyThreads) {
  // Echoing n ties each answer to its request, so an answer delivered to the wrong thread shows up
  // as a mismatch.
  server.on("GET", "/q", [](const ReceivedRequest& got) {
    return FakeAnswer::json(R"({"n":")" + got.query_value("n").value_or("?") + "\"}");
  });
  constexpr int kThreads = 8;
  constexpr int kEach = 15;
  std::atomic<int> right{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Steps of 100 keep the numbers unique as long as kEach stays at or below 100: thread 3
        // sends 300 to 314.
        const std::string n = std::to_string(t * 100 + i);
        ClientRequest r = request("GET", "/q");
        r.query = {{"n", n}};
        if (client.send(r).body == R"({"n":")" + n + "\"}") ++right;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(right.load(), kThreads * kEach);
  // That is 8 * 15 = 120 requests; the server's own count would expose one that was silently
  // repeated.
  EXPECT_EQ(server.count("GET", "/q"), static_cast<std::size_t>(kThreads * kEach));
}

// The harness itself, as the outside clients' tests will lean on it.
TEST_F(ClientTest, FakeScriptGivesAnswersInOrderThenRepeatsTheLast) {
  server.on("GET", "/r", {FakeAnswer::rate_limited(1), FakeAnswer::unauthorized(),
                          FakeAnswer::json(R"({"data":1})")});
  std::vector<int> statuses;
  for (int i = 0; i < 5; ++i) statuses.push_back(client.send(request("GET", "/r")).status);
  // Three scripted answers serve five requests: 429, 401 and 200 are used in turn, then 200
  // repeats for the fourth and fifth.
  EXPECT_EQ(statuses, (std::vector<int>{429, 401, 200, 200, 200}));
  EXPECT_EQ(server.count("GET", "/r"), 5u);

  // Re-scripting a route starts its queue afresh; the other method is another route.
  server.on("GET", "/r", FakeAnswer::server_error());
  EXPECT_EQ(client.send(request("GET", "/r")).status, 500);
  EXPECT_EQ(client.send(request("POST", "/r")).status, 404);
  // An unscripted route answers with the method and path in its body, so a test that asks for the
  // wrong URL can see which one it was.
  EXPECT_NE(client.send(request("GET", "/unknown")).body.find("GET /unknown"), std::string::npos);
  EXPECT_EQ(server.requests().back().path, "/unknown");

  server.clear_log();
  EXPECT_TRUE(server.requests().empty());
  EXPECT_THROW(server.last("GET", "/r"), std::out_of_range);
}

TEST_F(ClientTest, FakePagesAnswerByPageNumber) {
  server.on_pages("GET", "/tx", "page-offset",
                  {FakeAnswer::json(R"({"page":0})"), FakeAnswer::json(R"({"page":1})")});
  // An empty offset here means that the parameter is left out, and that must give the first page.
  for (const auto& [offset, body] : std::vector<std::pair<std::string, std::string>>{
           {"", R"({"page":0})"}, {"1", R"({"page":1})"}}) {
    ClientRequest r = request("GET", "/tx");
    if (!offset.empty()) r.query = {{"page-offset", offset}};
    EXPECT_EQ(client.send(r).body, body) << offset;
  }
  // With two pages the valid numbers are 0 and 1. A number past the end, a negative one, plain
  // text, and 1x, which a lenient parser would read as 1, must all get 404.
  for (const std::string offset : {"2", "-1", "x", "1x"}) {
    ClientRequest r = request("GET", "/tx");
    r.query = {{"page-offset", offset}};
    EXPECT_EQ(client.send(r).status, 404) << offset;
  }
}

TEST_F(ClientTest, FakeHandlerThatThrowsAnswers500WithItsText) {
  // The return type is spelled out because a lambda that only throws would be deduced to return
  // void.
  server.on("GET", "/boom", [](const ReceivedRequest&) -> FakeAnswer {
    throw std::runtime_error("scripted failure");
  });
  const ClientResponse answer = client.send(request("GET", "/boom"));
  EXPECT_EQ(answer.status, 500);
  EXPECT_NE(answer.body.find("scripted failure"), std::string::npos);
}

}  // namespace
}  // namespace tamsel::http
