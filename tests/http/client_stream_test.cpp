// Streamed answers: body pieces handed over as they arrive, stopping from the handler, error
// bodies read whole, and the server-sent-event line splitter.
#include "sidecar/http/client.h"

#include "tests/fakes/fake_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace tamsel::http {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::FakeAnswer;
using test::FakeServer;

// Pairs a fake server with the client under test. The client is declared last and so destroyed
// first, while its server still exists.
class StreamTest : public ::testing::Test {
 protected:
  ClientRequest request(std::string path) const {
    ClientRequest r;
    r.method = "POST";
    r.base_url = server.base_url();
    r.path = std::move(path);
    r.set_json(R"({"stream":true})");
    r.timeout = 10s;
    return r;
  }

  FakeServer server;
  HttpClient client;
};

TEST_F(StreamTest, ChunksArriveOneByOneAsTheServerSendsThem) {
  server.on("POST", "/v1/messages",
            FakeAnswer::event_stream({R"({"text":"Hel"})", R"({"text":"lo"})", R"({"done":true})"},
                                     150ms));
  std::vector<std::string> pieces;
  std::vector<Clock::time_point> arrivals;
  const ClientResponse answer = client.stream(request("/v1/messages"), [&](std::string_view piece) {
    pieces.emplace_back(piece);
    arrivals.push_back(Clock::now());
    return true;
  });

  EXPECT_EQ(answer.status, 200);
  EXPECT_FALSE(answer.aborted);
  EXPECT_EQ(answer.body, "");
  EXPECT_EQ(answer.header("Content-Type"), "text/event-stream");
  // Equal to the events as sent, including the blank line that ends each one: stream() does not
  // take them apart.
  EXPECT_EQ(pieces, (std::vector<std::string>{"data: {\"text\":\"Hel\"}\n\n",
                                              "data: {\"text\":\"lo\"}\n\n",
                                              "data: {\"done\":true}\n\n"}));
  // Handed over as they came, not once the answer had ended.
  ASSERT_EQ(arrivals.size(), 3u);
  // With 150 ms between events the first and third lie about 300 ms apart; 250 leaves room for
  // timer jitter, while pieces held back to the end would arrive almost together.
  EXPECT_GE(arrivals[2] - arrivals[0], 250ms);
}

TEST_F(StreamTest, HandlerReturningFalseStopsTheTransferAtOnce) {
  std::vector<std::string> events(40, R"({"text":"x"})");
  server.on("POST", "/long", FakeAnswer::event_stream(events, 50ms));
  int seen = 0;
  const auto start = Clock::now();
  const ClientResponse answer = client.stream(request("/long"), [&](std::string_view) {
    // True for the first piece (1 < 2), false for the second, so exactly two calls are expected
    // although 40 events are scripted.
    return ++seen < 2;
  });
  EXPECT_TRUE(answer.aborted);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(seen, 2);
  EXPECT_LT(Clock::now() - start, 1500ms);  // the whole stream would take two seconds

  server.on("POST", "/after", FakeAnswer::json("{}"));
  // An aborted transfer must not leave the client unusable, so the same object sends again.
  EXPECT_EQ(client.send(request("/after")).status, 200);
}

TEST_F(StreamTest, ErrorAnswersAreCollectedWholeInsteadOfStreamed) {
  for (const FakeAnswer& error :
       {FakeAnswer::rate_limited(3), FakeAnswer::unauthorized(), FakeAnswer::server_error()}) {
    server.on("POST", "/v1/messages", error);
    bool called = false;
    const ClientResponse answer = client.stream(request("/v1/messages"), [&](std::string_view) {
      called = true;
      return true;
    });
    EXPECT_EQ(answer.status, error.status);
    EXPECT_EQ(answer.body, error.body);
    // A handler expects stream data and would take an error body for events, so it must not be
    // called at all.
    EXPECT_FALSE(called) << error.status;
  }
}

TEST_F(StreamTest, ExceptionFromTheHandlerReachesTheCaller) {
  server.on("POST", "/s", FakeAnswer::event_stream({"1", "2", "3"}, 20ms));
  // The handler runs during the transfer, so the client has to carry its exception out with the
  // type intact; a TransportError in its place would fail this check.
  EXPECT_THROW(client.stream(request("/s"),
                             [](std::string_view) -> bool { throw std::logic_error("bad event"); }),
               std::logic_error);
}

TEST_F(StreamTest, TotalTimeOutCoversAStalledStream) {
  server.on("POST", "/stall", FakeAnswer::event_stream({"first", "late"}, 5s));
  ClientRequest r = request("/stall");
  // The first event arrives at once and the next only after five seconds, so 300 ms run out in
  // mid-body; a limit on the wait for the headers alone would not catch this.
  r.timeout = 300ms;
  int seen = 0;
  try {
    client.stream(r, [&](std::string_view) { return ++seen > 0; });
    FAIL() << "a stalled stream was waited for";
  } catch (const TransportError& error) {
    EXPECT_TRUE(error.timed_out()) << error.what();
  }
  EXPECT_EQ(seen, 1);
}

TEST_F(StreamTest, LinesOfAnEventStream) {
  server.on("POST", "/sse",
            FakeAnswer::event_stream({"{\"a\":1}", "line one\nline two", "[DONE]"}, 10ms));
  std::vector<std::string> lines;
  const ClientResponse answer = client.stream_lines(request("/sse"), [&](std::string_view line) {
    lines.emplace_back(line);
    return true;
  });
  EXPECT_FALSE(answer.aborted);
  // The payload with a line break becomes two data lines of one event. Line ends are removed, and
  // the empty strings are the blank lines that close events.
  EXPECT_EQ(lines, (std::vector<std::string>{"data: {\"a\":1}", "", "data: line one",
                                             "data: line two", "", "data: [DONE]", ""}));

  lines.clear();
  const ClientResponse stopped = client.stream_lines(request("/sse"), [&](std::string_view line) {
    lines.emplace_back(line);
    return line != "data: line one";
  });
  EXPECT_TRUE(stopped.aborted);
  EXPECT_EQ(lines.back(), "data: line one");
}

TEST_F(StreamTest, LastLineWithoutLineEndIsHandedOverAtTheEnd) {
  FakeAnswer answer;
  answer.content_type = "text/event-stream";
  // The empty chunk in the middle must neither end the answer nor yield a line. "data: 2" has no
  // line end, so it can come out only when the body ends.
  answer.chunks = {"data: 1\n", "", "data: 2"};
  server.on("POST", "/tail", answer);
  std::vector<std::string> lines;
  client.stream_lines(request("/tail"), [&](std::string_view line) {
    lines.emplace_back(line);
    return true;
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"data: 1", "data: 2"}));
}

TEST(SseLineSplitter, CutsLinesWhereverThePiecesBreak) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> lines;  // after finish()
  };
  // A CR at the end of a piece is ambiguous: with LF next the two are one line end, with b next
  // the CR ended the line by itself. The byte-order mark counts only at the very start, even when
  // split into two bytes and one. Its literals are broken before "data" and "b" because d, a and b
  // are hex digits and would be read into the \xBF escape.
  const Case cases[] = {
      {"LF", {"a\nb\n\n"}, {"a", "b", ""}},
      {"CRLF", {"a\r\nb\r\n\r\n"}, {"a", "b", ""}},
      {"lone CR", {"a\rb\r\r"}, {"a", "b", ""}},
      {"CRLF split between pieces", {"a\r", "\nb\r", "\n"}, {"a", "b"}},
      {"CR at a piece end, then a new line", {"a\r", "b\n"}, {"a", "b"}},
      {"line across pieces", {"da", "ta: x", "y\n"}, {"data: xy"}},
      {"unterminated last line", {"a\nb"}, {"a", "b"}},
      {"byte-order mark dropped at the start", {"\xEF\xBB", "\xBF" "data: 1\n"}, {"data: 1"}},
      {"byte-order mark kept later", {"a\n\xEF\xBB\xBF" "b\n"}, {"a", "\xEF\xBB\xBF" "b"}},
      {"empty pieces", {"", "a", "", "\n"}, {"a"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    SseLineSplitter splitter([&](std::string_view line) {
      lines.emplace_back(line);
      return true;
    });
    for (const std::string& piece : c.pieces) EXPECT_TRUE(splitter.feed(piece)) << c.name;
    // finish() hands over an unterminated last line and reports true as long as the handler has
    // not stopped.
    EXPECT_TRUE(splitter.finish()) << c.name;
    EXPECT_EQ(lines, c.lines) << c.name;
  }
}

TEST(SseLineSplitter, StopsForGoodWhenTheHandlerSaysSo) {
  std::vector<std::string> lines;
  SseLineSplitter splitter([&](std::string_view line) {
    lines.emplace_back(line);
    return line != "stop";
  });
  // The b lies in the same piece as stop but is dropped, and both later calls keep returning false
  // without reaching the handler.
  EXPECT_FALSE(splitter.feed("a\nstop\nb\n"));
  EXPECT_FALSE(splitter.feed("c\n"));
  EXPECT_FALSE(splitter.finish());
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "stop"}));
}

}  // namespace
}  // namespace tamsel::http
