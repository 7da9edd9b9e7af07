/*
 * Posts chat messages to the server while a scripted fake stands in for the Messages API, and
 * checks three sides of each exchange: the events the page receives, the request bodies sent
 * upstream and the messages stored. A test scripts the upstream answers first, posts through the
 * fixture's chat helper, then reads the recorded bodies and the history route. Most requests are
 * dispatched in process; the disconnect test uses real sockets with a hand-written upstream,
 * because only a real connection can be closed midway. The remaining tests cover history, the
 * prompt's text and the preferences that shape the system blocks.
 */
#include "common/clock.h"
#include "sidecar/Team/db.h"
#include "sidecar/Team/keychain.h"
#include "sidecar/api/assistant/chat_prompt.h"
#include "sidecar/api/chat_table.h"
#include "sidecar/http/sse.h"
#include "tests/fakes/api_fixture.h"
#include "tests/fakes/fake_messages_api.h"
#include "tests/fakes/ledger_rows.h"
#include "tests/fakes/temp_dir.h"
#include "tests/http/test_server.h"

#include <poll.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <thread>

using namespace tamsel;
using nlohmann::json;
using test::FakeMessagesApi;
using test::ScriptedTurn;

class ChatRoutes : public test::ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // The route allows 30 chats in 60 seconds, so a test starts in a window of its own; otherwise
    // the chats of earlier tests could use up its allowance.
    clock::set_now(test::fresh_rate_window());
    api::_ensure_chat_table();
    // Without a key the route answers 503 before it contacts the service, so each test starts with
    // one and the test of that refusal removes it.
    keychain::set_credential("ANTHROPIC_API_KEY", FakeMessagesApi::kKey);
    auto desk = open_desk();
    desk.execute("INSERT INTO accounts (account_number, label) VALUES (?, 'Main')",
                 {test::kAccount});
    desk.commit();
  }
  void TearDown() override {
    // The pinned time does not belong to the fixture object, so it has to be released here or it
    // would still hold after the test.
    clock::set_now(std::nullopt);
    ApiTest::TearDown();
  }

  // POST /api/chat; the stream's events when it answered with one.
  struct Turn {
    // Either events or detail is filled, never both: an answer with a stream gives events, a
    // refusal gives its detail. The detail is a string for a plain refusal and a list of field
    // errors for a 422.
    int status = 0;
    std::vector<json> events;
    json detail;
  };
  // Goes straight to the server's dispatch without a socket, which is why the remote address has
  // to be set by hand. It returns only when the whole stream has been collected, so the order of
  // events can be checked but not their timing.
  Turn chat(const json& body) {
    http::HeaderList headers = {{"X-API-Key", test::kTestKey},
                                {"Content-Type", "application/json"}};
    auto req = http::make_request("POST", "/api/chat", body.dump(), headers);
    req.remote_addr = "127.0.0.1";
    auto res = server_->dispatch(std::move(req));
    Turn t;
    t.status = res.status;
    if (!res.stream) {
      t.detail = json::parse(res.body)["detail"];
      return t;
    }
    const std::string bytes = http::collect_event_stream(res);
    std::size_t at = 0;
    while (at < bytes.size()) {
      const auto end = bytes.find("\n\n", at);
      EXPECT_EQ(bytes.compare(at, 6, "data: "), 0) << bytes;
      // A frame is "data: ", then the JSON, then a blank line. The 6 skips the prefix, and the
      // next frame starts 2 bytes after the end that was found.
      t.events.push_back(json::parse(bytes.substr(at + 6, end - at - 6)));
      at = end + 2;
    }
    return t;
  }

  // Reads through the history route instead of the table, so the checks see what a page would see.
  json stored(const std::string& thread = "default") {
    return ok("/api/chat/history?thread_id=" + thread);
  }

  // Even numbers are user messages and odd ones answers, so the content tells the role: m58 is a
  // question and m59 an answer.
  void add_messages(const std::string& thread, int n) {
    auto desk = open_desk();
    for (int i = 0; i < n; ++i) {
      desk.execute("INSERT INTO chat_messages (thread_id, role, content) VALUES (?, ?, ?)",
                   {thread, i % 2 ? "assistant" : "user", "m" + std::to_string(i)});
    }
    desk.commit();
  }

  // Googletest builds a new fixture object for each test, so the script and the recorded requests
  // start out empty.
  FakeMessagesApi api_;
};

// Follows one question through two upstream requests: the first answer thinks and asks for a tool,
// the second gives the text. The page must see the tool call, the three pieces of text and the
// end, but not the thinking.
TEST_F(ChatRoutes, ToolRoundWithThinkingThenText) {
  {
    auto desk = open_desk();
    test::add_position(desk, {.symbol = "XYZ   250620P00050000", .quantity = -1,
                              .open_price = 2.0, .current_price = 1.0});
    desk.commit();
  }
  ScriptedTurn first = test::turn({test::thinking("Look at the put.", "sig-Zx9=="),
                                   test::tool_use("tu_1", "list_positions", R"({"symbol":"XYZ"})")},
                                  "tool_use");
  // A ping and an event of an unknown type must be passed over without an error and without an
  // event of their own, which the count of five below confirms.
  first.extra_events = {"event: ping\ndata: {\"type\":\"ping\"}\n\n",
                        "event: future_thing\ndata: {\"type\":\"future_thing\"}\n\n"};
  api_.script({first, test::turn({test::text({"Hold \xC3\xA9", "t\xE2\x82\xAC ", "it."})})});

  auto t = chat({{"message", "  What about XYZ?  "}});
  ASSERT_EQ(t.status, 200);
  ASSERT_EQ(t.events.size(), 5u) << json(t.events).dump();
  EXPECT_EQ(t.events[0]["tool_call"]["name"], "list_positions");
  EXPECT_EQ(t.events[0]["tool_call"]["input"], json({{"symbol", "XYZ"}}));
  EXPECT_EQ(t.events[1]["text"], "Hold \xC3\xA9");
  EXPECT_EQ(t.events[2]["text"], "t\xE2\x82\xAC ");
  EXPECT_EQ(t.events[4], json({{"done", true}}));

  // One body per round: the question first, then the same conversation extended with the tool's
  // result.
  const auto bodies = api_.bodies();
  ASSERT_EQ(bodies.size(), 2u);
  const json& b0 = bodies[0];
  EXPECT_EQ(b0["model"], "claude-sonnet-5-5");
  EXPECT_EQ(b0["max_tokens"], 16000);
  EXPECT_EQ(b0["output_config"], json({{"effort", "medium"}}));
  EXPECT_EQ(b0["stream"], true);
  EXPECT_EQ(b0["tools"].size(), 11u);
  // The blanks around the posted message are gone, both here and in the stored history.
  EXPECT_EQ(b0["messages"], json::array({{{"role", "user"}, {"content", "What about XYZ?"}}}));
  // Static and persona blocks, the marker on the last cached one, then the dynamic block.
  ASSERT_EQ(b0["system"].size(), 3u);
  EXPECT_FALSE(b0["system"][0].contains("cache_control"));
  EXPECT_EQ(b0["system"][1]["cache_control"], json({{"type", "ephemeral"}}));
  EXPECT_FALSE(b0["system"][2].contains("cache_control"));
  const std::string dynamic = b0["system"][2]["text"];
  // Searching backwards from position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(dynamic.rfind("Today is 2025-06-02.\n\n## Portfolio Context\n", 0), 0u) << dynamic;
  EXPECT_NE(dynamic.find("[id=1]"), std::string::npos);

  const auto req = api_.requests()[0];
  EXPECT_EQ(req.header("x-api-key"), FakeMessagesApi::kKey);
  EXPECT_EQ(req.header("anthropic-version"), "2023-06-01");

  // The second round carries the thinking block with its signature and the tool result.
  const json& msgs = bodies[1]["messages"];
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[1]["role"], "assistant");
  // The service accepts a thinking block back in a tool round only with its signature unchanged,
  // so the block must survive the round trip exactly as it was streamed.
  EXPECT_EQ(msgs[1]["content"][0],
            json({{"type", "thinking"}, {"thinking", "Look at the put."}, {"signature", "sig-Zx9=="}}));
  EXPECT_EQ(msgs[1]["content"][1]["type"], "tool_use");
  EXPECT_EQ(msgs[1]["content"][1]["input"], json({{"symbol", "XYZ"}}));
  EXPECT_EQ(msgs[2]["role"], "user");
  EXPECT_EQ(msgs[2]["content"][0]["type"], "tool_result");
  EXPECT_EQ(msgs[2]["content"][0]["tool_use_id"], "tu_1");
  // The result travels as a string that itself holds JSON, hence the second parse.
  const json result = json::parse(msgs[2]["content"][0]["content"].get<std::string>());
  ASSERT_TRUE(result.is_object()) << result.dump();
  EXPECT_FALSE(result.contains("error")) << result.dump();

  const json history = stored();
  // Only the question and the final answer are kept. The tool call, its result and the thinking
  // belong to the running request, and the three pieces of text are joined into one message.
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0]["content"], "What about XYZ?");
  EXPECT_EQ(history[1]["role"], "assistant");
  EXPECT_EQ(history[1]["content"], "Hold \xC3\xA9t\xE2\x82\xAC it.");
}

TEST_F(ChatRoutes, EightToolRoundsAbortAndStoreTheTextSoFar) {
  ScriptedTurn round = test::turn(
      {test::text("Checking. "), test::tool_use("tu", "list_signals", "{}")}, "tool_use");
  // The one scripted turn answers every request of the loop, so the model asks for a tool each
  // time and only the route's own limit can end it.
  api_.script({round});
  auto t = chat({{"message", "loop"}});
  ASSERT_GE(t.events.size(), 2u);
  EXPECT_EQ(t.events[t.events.size() - 2], json({{"error", "Too many tool rounds; aborting."}}));
  EXPECT_EQ(t.events.back(), json({{"done", true}}));
  // The limit counts requests: the eighth is still sent, a ninth is not.
  EXPECT_EQ(api_.bodies().size(), 8u);
  const json history = stored();
  // The text of the rounds is stored in spite of the abort, joined in order.
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[1]["content"].get<std::string>().rfind("Checking. Checking. ", 0), 0u);
}

// A refusal is an answer of the model, not a failure of the service: the stream still ends with
// done, and the text received before it is stored along with the question. The test below expects
// the opposite on both points.
TEST_F(ChatRoutes, RefusalEndsWithItsErrorThenDone) {
  api_.script({test::turn({test::text("I can")}, "refusal")});
  auto t = chat({{"message", "x"}});
  ASSERT_EQ(t.events.size(), 3u);
  EXPECT_EQ(t.events[1]["error"], "The AI assistant declined this request. Try rephrasing it.");
  EXPECT_EQ(t.events[2], json({{"done", true}}));
  EXPECT_EQ(stored().size(), 2u);
}

// Every failure of the service ends the stream with one error and stores no answer.
TEST_F(ChatRoutes, ServiceFailuresEndTheStreamWithAnErrorAndStoreNoAnswer) {
  ScriptedTurn cut = test::turn({test::text("Half an ans")});
  cut.cut_short = true;
  ScriptedTurn in_stream = test::turn({test::text("partial")});
  // Here the service fails after it has begun a successful response, so the HTTP status cannot
  // show the failure and the event itself must be noticed.
  in_stream.extra_events = {
      "event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\","
      "\"message\":\"Overloaded\"}}\n\n"};
  ScriptedTurn malformed = test::turn({test::text("x")});
  malformed.extra_events = {"event: content_block_delta\ndata: {\"type\":\"content_blo\n\n"};
  struct Case {
    const char* name;
    test::FakeAnswer answer;
    // Only a part of the message is compared, because the wording around it differs from case to
    // case.
    std::string error_has;
  } cases[] = {
      {"rate limited", test::service_error(429, "rate_limit_error", "Number of requests exceeded"),
       "Number of requests exceeded (HTTP 429)"},
      {"overloaded", test::service_error(529, "overloaded_error", "Overloaded"), "HTTP 529"},
      {"server error without a body", test::FakeAnswer::text("oops", 503), "HTTP 503"},
      {"error event", test::streamed(in_stream), "Overloaded"},
      {"cut short", test::streamed(cut), "ended before it was complete"},
      {"malformed frame", test::streamed(malformed), "unreadable event"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto desk = open_desk();
      // Clears what the case before left behind, so that the single row expected at the end is
      // this case's own question.
      desk.execute("DELETE FROM chat_messages");
      desk.commit();
    }
    api_.script_answers({c.answer});
    auto t = chat({{"message", "hello"}});
    // The page gets 200 even when the service answered 429 or 503; the failure reaches it as an
    // event in the stream, and no done event follows it.
    ASSERT_EQ(t.status, 200);
    ASSERT_FALSE(t.events.empty());
    const json& last = t.events.back();
    ASSERT_TRUE(last.contains("error")) << last.dump();
    EXPECT_NE(last["error"].get<std::string>().find(c.error_has), std::string::npos)
        << last.dump();
    // The error text goes to the page, so it must not contain the key that was sent with the
    // request.
    EXPECT_EQ(last["error"].get<std::string>().find(FakeMessagesApi::kKey), std::string::npos);
    const json history = stored();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["role"], "user");
  }
}

// A Messages API upstream on a raw socket that answers its one request with the start of a
// stream and then stays silent, as a model does while it thinks, until its client closes the
// connection; it tells when that happened.
class SilentUpstream {
 public:
  // Members are initialised in the order they are declared, so the socket exists before it is
  // bound. The thread starts in the body, when the promise that serve() fulfils has been built and
  // the socket already listens.
  SilentUpstream()
      : fd_(::socket(AF_INET, SOCK_STREAM, 0)), port_(http::testing::bind_loopback(fd_)) {
    if (port_ < 0 || ::listen(fd_, 1) != 0) throw std::runtime_error("cannot listen on 127.0.0.1");
    thread_ = std::thread([this] { serve(); });
  }
  ~SilentUpstream() {
    ::shutdown(fd_, SHUT_RDWR);  // ends a pending accept
    // Joining comes before the close, so serve() never works with a descriptor that has been
    // closed and perhaps given out again.
    thread_.join();
    ::close(fd_);
  }
  SilentUpstream(const SilentUpstream&) = delete;
  SilentUpstream& operator=(const SilentUpstream&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // When the client closed the connection; nullopt when it did not within the wait.
  std::optional<std::chrono::steady_clock::time_point> closed_at() { return closed_.get(); }

 private:
  // Serves a single connection. The promise is set on every way out, also when accept fails
  // because the object is being destroyed, so a caller waiting in closed_at() gets an answer.
  void serve() {
    std::optional<std::chrono::steady_clock::time_point> closed;
    const int conn = ::accept(fd_, nullptr, nullptr);
    if (conn >= 0) {
      std::string request;
      char buffer[4096];
      // The head and then the body (its length as sent); then the stream's start.
      while (request.find("\r\n\r\n") == std::string::npos) {
        // Reading stops at the blank line that ends the head. Body bytes that come later stay in
        // the socket and are taken by the loop further down.
        const ssize_t n = ::recv(conn, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      ScriptedTurn thinking_on = test::turn({test::text("word ")});
      thinking_on.cut_short = true;  // no message_delta, no message_stop: the model goes on
      const std::string start = test::sse_text(thinking_on);
      const std::string head =
          "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
          "Transfer-Encoding: chunked\r\n\r\n";
      char size[16];
      // Chunked encoding puts the length in hexadecimal before the data: 26 bytes would be
      // announced as "1a". The closing chunk of length zero is never sent, so for the client the
      // response stays open.
      std::snprintf(size, sizeof size, "%zx\r\n", start.size());
      const std::string bytes = head + size + start + "\r\n";
      ::send(conn, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      // Silence: what arrives now is the rest of the body, then the close.
      pollfd watch{conn, POLLIN, 0};
      // The limit keeps the test from hanging if the client never closes. Polling in steps of 100
      // ms lets the loop look at it, and the outcome is then nullopt.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!closed && std::chrono::steady_clock::now() < give_up) {
        // Zero from recv means an orderly close and a negative value a broken connection; both
        // count as the end. A positive count is leftover request data and is ignored.
        if (::poll(&watch, 1, 100) > 0 && ::recv(conn, buffer, sizeof buffer, 0) <= 0) {
          closed = std::chrono::steady_clock::now();
        }
      }
      ::close(conn);
    }
    closed_promise_.set_value(closed);
  }

  int fd_;
  int port_;
  std::thread thread_;
  std::promise<std::optional<std::chrono::steady_clock::time_point>> closed_promise_;
  // The future is taken once, at construction. Its get() waits for serve() to finish and may be
  // called only once, so closed_at() serves a single call per object.
  std::future<std::optional<std::chrono::steady_clock::time_point>> closed_ =
      closed_promise_.get_future();
};

// Over real sockets: a page that closes its connection while the model is silent ends the
// upstream request within a second instead of holding a worker until the model is done.
TEST_F(ChatRoutes, APageThatDisconnectsEndsTheUpstreamRequest) {
  // The order of these three matters, since they are destroyed in reverse: the running server goes
  // first, then the address setting, and the upstream last, when nothing should be using it any
  // more.
  SilentUpstream upstream;
  test::ScopedEnv base("ANTHROPIC_BASE_URL", upstream.base_url().c_str());
  http::testing::RunningServer running(*server_);
  std::chrono::steady_clock::time_point gone;
  {
    http::testing::RawConnection page(running.port());
    const std::string body = json({{"message", "A long answer, please"}}).dump();
    page.send_all("POST /api/chat HTTP/1.1\r\nHost: 127.0.0.1\r\nX-API-Key: " +
                  std::string(test::kTestKey) +
                  "\r\nContent-Type: application/json\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body);
    ASSERT_EQ(page.read_head().status, 200);
    // Receiving this chunk proves that the request reached the upstream and its answer came back,
    // so the page leaves in the middle of the stream and not before it began.
    EXPECT_EQ(page.read_chunk(), "data: {\"text\":\"word \"}\n\n");
    // Taken just before the closing brace, where the destructor closes the connection, so the time
    // measured includes the close itself.
    gone = std::chrono::steady_clock::now();
  }  // the page goes
  // Waits until the upstream has seen the close or its ten seconds are over, so the check below
  // needs no sleep.
  const auto closed = upstream.closed_at();
  ASSERT_TRUE(closed) << "the upstream request was never ended";
  EXPECT_LT(*closed - gone, std::chrono::seconds(1));
}

// An answer without any text (a model that only thought) is not stored: an empty assistant
// message would be refused by the service on every later turn of the thread.
TEST_F(ChatRoutes, AnAnswerWithoutTextIsNotStored) {
  // The second answer does have text, but only blanks over two pieces, and must be treated like
  // none. The vector is spelled out because a brace list of just two literals can also be read as
  // a std::string built from a pair of iterators.
  api_.script({test::turn({test::thinking("Nothing to add.", "sig-1")}),
               test::turn({test::text(std::vector<std::string>{"  ", "\n"})})});
  for (int i = 0; i < 2; ++i) {
    auto t = chat({{"message", "anything?"}});
    ASSERT_EQ(t.status, 200);
    EXPECT_EQ(t.events.back(), json({{"done", true}}));
  }
  const json history = stored();
  // Both questions are kept although neither got an answer, so two user messages stand next to
  // each other in the thread.
  ASSERT_EQ(history.size(), 2u);
  for (const auto& m : history) EXPECT_EQ(m["role"], "user");
}

// The refusals must come before any effect: neither a row in the history nor a request to the
// service may be left behind by a blank message, a missing key or a malformed setting.
TEST_F(ChatRoutes, RefusedBeforeAnythingIsStored) {
  auto blank = chat({{"message", "   "}});
  EXPECT_EQ(blank.status, 400);
  EXPECT_EQ(blank.detail, "message is required");
  EXPECT_TRUE(stored().empty());

  keychain::delete_credentials({"ANTHROPIC_API_KEY"});
  auto no_key = chat({{"message", "hi"}});
  EXPECT_EQ(no_key.status, 503);
  EXPECT_EQ(no_key.detail, "ANTHROPIC_API_KEY not configured");

  auto bad = chat({{"message", "hi"}, {"zilo_settings", {{"roll_dte", "soon"}}}});
  keychain::set_credential("ANTHROPIC_API_KEY", FakeMessagesApi::kKey);
  bad = chat({{"message", "hi"}, {"zilo_settings", {{"roll_dte", "soon"}}}});
  EXPECT_EQ(bad.status, 422);
  // The location is the path to the offending field, from the request body down through the nested
  // object.
  EXPECT_EQ(bad.detail[0]["loc"], json({"body", "zilo_settings", "roll_dte"}));
  EXPECT_TRUE(stored().empty());
  EXPECT_TRUE(api_.requests().empty());
}

// Blank messages are enough to use up the limit, since refused requests count too. The
// thirty-first gets 429 and not 400, so the limit is checked before the message, and the service
// is never called.
TEST_F(ChatRoutes, ThirtyFirstChatOfAMinuteIs429) {
  int last = 0;
  for (int i = 0; i < 31; ++i) last = chat({{"message", "   "}}).status;
  EXPECT_EQ(last, 429);
  EXPECT_EQ(chat({{"message", "x"}}).detail, "Rate limit exceeded: max 30 requests per 60s");
}

TEST_F(ChatRoutes, ReplaysTheFortyNewestMessagesWithoutBlankAnswers) {
  // Thirty pairs, m0 to m59. The forty newest are the new message and m21 to m59.
  add_messages("default", 60);
  {
    auto desk = open_desk();  // a blank answer stored by an older build is never replayed
    desk.execute("UPDATE chat_messages SET content = '  ' WHERE content = 'm59'");
    desk.commit();
  }
  api_.script({test::turn({test::text("ok")})});
  chat({{"message", "new"}});
  const json msgs = api_.bodies().at(0)["messages"];
  // m21..m58 without the blank m59 answer, then the new message; m21 is an answer, and a
  // conversation starts with the user, so m22 comes first.
  EXPECT_EQ(msgs.front()["content"], "m22");
  EXPECT_EQ(msgs.back()["content"], "new");
  // From the forty, the blank m59 and the leading answer m21 drop out: m22 to m58 are 37 messages,
  // and the new one makes 38.
  EXPECT_EQ(msgs.size(), 38u);
  for (const auto& m : msgs) EXPECT_NE(m["content"], "  ");
}

TEST_F(ChatRoutes, AnIntelThreadBindsItsSymbol) {
  api_.script({test::turn({test::text("ok")})});
  // The thread id and the symbol field disagree on purpose. The thread wins and its symbol is put
  // in upper case, so a conversation cannot drift to another symbol; the brief is trimmed before
  // it is inserted.
  chat({{"message", "q"}, {"thread_id", "intel:abc"}, {"symbol", "XYZ"},
        {"fundamentals", " Brief text "}});
  // The dynamic block comes last whatever the number of blocks before it, hence back() and not a
  // fixed index.
  const std::string dynamic = api_.bodies().at(0)["system"].back()["text"];
  EXPECT_NE(dynamic.find("\n## Symbol Context: ABC\n"), std::string::npos) << dynamic;
  EXPECT_EQ(dynamic.find("Symbol Context: XYZ"), std::string::npos);
  EXPECT_NE(dynamic.find("\n\n## Fundamentals Brief (AI-generated)\nBrief text"), std::string::npos);
  EXPECT_EQ(stored("intel:abc").size(), 2u);
}

TEST_F(ChatRoutes, HistoryReadsTheFirstMessagesAndClearsOneThread) {
  add_messages("default", 5);
  add_messages("intel:XYZ", 2);
  // The limit counts from the oldest message, so two give m0 and m1. The replay to the model works
  // the other way and takes the newest.
  const json two = ok("/api/chat/history?limit=2");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0]["content"], "m0");
  EXPECT_EQ(two[1]["content"], "m1");
  for (const char* key : {"id", "thread_id", "role", "content", "created_at"}) {
    EXPECT_TRUE(two[0].contains(key)) << key;
  }
  // Clearing names one thread, and the five messages of the default thread must still be there
  // afterwards.
  auto cleared = call("DELETE", "/api/chat/history?thread_id=intel:XYZ");
  EXPECT_EQ(cleared.json(), json({{"cleared", "intel:XYZ"}}));
  EXPECT_TRUE(stored("intel:XYZ").empty());
  EXPECT_EQ(stored().size(), 5u);
}

// The exit formula moves a below-basis call's 68% only by the premium's size (63% under $50,
// 73% over $150), never by the DTE bands of calls above the basis; the prompt says so.
TEST(ChatPrompt, BelowBasisThresholdsFollowThePremiumSizeOnly) {
  // The sentence is compared word for word, so a change of wording in the prompt has to be made
  // here too.
  const std::string& prompt = api::chat_static_block();
  EXPECT_NE(prompt.find("- Covered calls struck below the cost basis: 68% base, whatever the DTE; "
                        "63% when the premium is under $50, 73% when it is over $150.\n"),
            std::string::npos);
  EXPECT_EQ(prompt.find("by the same bands"), std::string::npos);
}

TEST_F(ChatRoutes, PreferencesDefaultsAndChecks) {
  // Nothing has been written yet, so these are the defaults a new user gets.
  json prefs = ok("/api/orvell/prefs");
  EXPECT_EQ(prefs["preset"], "wheel_purist");
  EXPECT_EQ(prefs["assistant_name"], "Orvell");
  std::vector<std::string> ids;
  for (const auto& p : prefs["available_presets"]) ids.push_back(p["id"]);
  // Comparing the vectors fixes the order of the presets as well as their names; the check of
  // index 4 below relies on it.
  EXPECT_EQ(ids, (std::vector<std::string>{"wheel_purist", "coach", "analyst", "risk_officer",
                                           "custom"}));
  EXPECT_EQ(prefs["available_presets"][4]["label"], "None");

  auto put = [&](const json& body) { return call("PUT", "/api/orvell/prefs", body.dump()); };
  // A name of blanks only falls back to the default instead of being refused, and the default is
  // what gets stored.
  EXPECT_EQ(put({{"assistant_name", "   "}}).json()["assistant_name"], "Orvell");
  EXPECT_EQ(db::get_config("orvell_assistant_name"), "Orvell");

  struct Case {
    json body;
    std::string detail;
  } refused[] = {
      {{{"preset", "bogus"}}, "Unknown preset: bogus"},
      {{{"about_user", std::string(4001, 'a')}}, "about_user exceeds 4000 chars"},
      {{{"response_style", std::string(4001, 'a')}}, "response_style exceeds 4000 chars"},
      {{{"assistant_name", std::string(41, 'n')}}, "assistant_name exceeds 40 chars"},
  };
  for (const auto& c : refused) {
    auto answer = put(c.body);
    EXPECT_EQ(answer.status, 400) << c.body.dump();
    EXPECT_EQ(answer.json()["detail"], c.detail);
  }
  EXPECT_EQ(db::get_config("orvell_assistant_name"), "Orvell");

  // Fields are written in order: the preset before the refused name stays written.
  auto partial = put({{"preset", "coach"}, {"assistant_name", std::string(41, 'n')}});
  EXPECT_EQ(partial.status, 400);
  EXPECT_EQ(ok("/api/orvell/prefs")["preset"], "coach");

  auto good = put({{"preset", "custom"}, {"about_user", "Retired"}, {"assistant_name", " Max "}});
  EXPECT_EQ(good.json()["assistant_name"], "Max");
  // Null means "leave as it is", while an empty string clears the field.
  EXPECT_EQ(put({{"about_user", nullptr}}).json()["about_user"], "Retired");
  EXPECT_EQ(put({{"about_user", ""}}).json()["about_user"], "");
  // A value of the wrong type fails earlier, as a 422, while a string that names no preset was a
  // 400 above.
  EXPECT_EQ(put({{"preset", 5}}).status, 422);
}

// Checks how many system blocks are sent and which one carries the cache marker. The dynamic block
// stays last and unmarked, so that text which changes from one request to the next does not spoil
// the cached part before it.
TEST_F(ChatRoutes, ThePreferencesShapeTheSystemBlocks) {
  api_.script({test::turn({test::text("ok")})});
  call("PUT", "/api/orvell/prefs", json({{"preset", "custom"}}).dump());
  chat({{"message", "a"}});
  json system = api_.bodies().back()["system"];
  ASSERT_EQ(system.size(), 2u);  // no persona, no preferences
  // With neither persona nor preferences the static block is the last cached one, so the marker
  // moves to it.
  EXPECT_EQ(system[0]["cache_control"], json({{"type", "ephemeral"}}));

  call("PUT", "/api/orvell/prefs",
       json({{"preset", "analyst"}, {"assistant_name", "Max"}, {"response_style", "Terse."}}).dump());
  chat({{"message", "b"}});
  system = api_.bodies().back()["system"];
  // Static, persona, preferences and dynamic. The marker now sits on the preferences, and the
  // persona before it has none because a marker covers everything up to its own block.
  ASSERT_EQ(system.size(), 4u);
  EXPECT_EQ(system[1]["text"].get<std::string>().rfind("## Persona: Analyst\n\n### Additional role guidance\n- ", 0), 0u);
  // Only the name and the response style were set, so the text has no heading for the user's
  // description.
  EXPECT_EQ(system[2]["text"],
            "## User Preferences\n\nYou are addressed as **Max** in the UI; respond accordingly "
            "when the user uses that name.\n\n### Response style preferences\nTerse.\n");
  EXPECT_FALSE(system[1].contains("cache_control"));
  EXPECT_EQ(system[2]["cache_control"], json({{"type", "ephemeral"}}));
}
