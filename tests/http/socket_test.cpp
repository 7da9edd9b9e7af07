// The server on a real socket at 127.0.0.1: streams, keep-alive, the worker pool, what the
// library itself adds or takes from requests.
#include "common/json_instances.h"
#include "sidecar/http/server.h"

#include "sidecar/http/sse.h"
#include "tests/http/test_server.h"

#include <poll.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tamsel::http {
namespace {

using nlohmann::json;
using testing::RawAnswer;
using testing::RawConnection;
using testing::RunningServer;
using namespace std::chrono_literals;

// A gate a stream waits on until the test opens it (bounded, so a failure cannot hang).
class Gate {
 public:
  // The flag is set under the mutex, so a waiter cannot check it, miss the notification and then
  // sleep through it. Nothing resets the flag: once open, the gate lets later waits through at
  // once.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Returns the flag, not merely whether a wakeup came: true once open() has run, even if that was
  // before this call, and false when the timeout passes first. The predicate also covers spurious
  // wakeups.
  bool wait(std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// The caller must end each extra header with its own CRLF, since only the blank line that closes
// the header block is added here. The target goes in as given, so escapes such as %20 must already
// be in it.
std::string http_get(const std::string& target, const std::string& extra_headers = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers + "\r\n";
}

// The handler blocks on the gate between two events, and the client opens the gate only after
// reading the first. If the server held events back until the stream ended, wait() would run out
// after 10 s and saw_first_in_time would stay false.
TEST(Socket, EventsArriveOneByOneBeforeTheStreamEnds) {
  // The gate and the flag are captured by reference in the handler. They are declared before the
  // server and its runner, so they are destroyed after both.
  Gate first_read;
  std::atomic<bool> saw_first_in_time{false};
  Server server;
  server.add("POST", "/api/chat", [&](const Request&) {
    return Response::event_stream([&](EventSink& sink) {
      sink.send({{"text", "Caf\xC3\xA9 \xE2\x80\x94 ok"}});
      // The second event is sent only once the client has read the first.
      saw_first_in_time = first_read.wait();
      sink.send({{"done", true}});
    });
  });
  RunningServer running(server);

  RawConnection connection(running.port());
  // The request offers gzip and br, because the missing Content-Encoding checked below would prove
  // nothing if the client accepted no compression.
  connection.send_all(
      "POST /api/chat HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: gzip, br\r\n"
      "Content-Length: 0\r\n\r\n");
  const RawAnswer head = connection.read_head();
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-type"), "text/event-stream");
  EXPECT_EQ(head.header("cache-control"), "no-cache");
  EXPECT_EQ(head.header("x-accel-buffering"), "no");
  EXPECT_FALSE(head.header("content-encoding"));  // never held back in a compressor
  EXPECT_EQ(connection.read_chunk(), "data: {\"text\":\"Caf\\u00e9 \\u2014 ok\"}\n\n");
  first_read.open();
  EXPECT_EQ(connection.read_chunk(), "data: {\"done\":true}\n\n");
  // An empty chunk is how a chunked body ends, so this checks that the stream was finished
  // properly after the last event.
  EXPECT_EQ(connection.read_chunk(), "");
  // The handler stores the flag before it sends the second event, so after reading that event the
  // client sees the final value.
  EXPECT_TRUE(saw_first_in_time);
}

// The client reads one event and closes. The handler keeps sending until send() returns false,
// then reports through the promise what the sink says about the client.
TEST(Socket, ProducerLearnsThatTheClientHasGone) {
  // A promise can be set only once, so the stream route must be requested just once in this test.
  std::promise<std::pair<bool, int>> outcome;  // (client_gone, events sent before that)
  Server server;
  server.add("GET", "/api/stream", [&](const Request&) {
    return Response::event_stream([&](EventSink& sink) {
      int sent = 0;
      // The 20 s limit ends the loop even if the closed connection goes unnoticed. It is shorter
      // than the 25 s the test waits for the outcome, so the failure then shows as client_gone()
      // being false and not as a missing result.
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      while (std::chrono::steady_clock::now() < deadline && sink.send({{"text", std::string(1024, 'x')}})) {
        // Only sends that returned true are counted; the one that ends the loop is not.
        ++sent;
        std::this_thread::sleep_for(1ms);
      }
      outcome.set_value({sink.client_gone(), sent});
    });
  });
  server.add("GET", "/api/ping", [](const Request&) { return Response::json({{"ok", true}}); });
  RunningServer running(server);
  {
    RawConnection connection(running.port());
    connection.send_all(http_get("/api/stream"));
    // Reading the head and one chunk before closing makes sure the stream is really under way, so
    // the disconnect happens in the middle of it and at least one event has gone out.
    connection.read_head();
    connection.read_chunk();
  }  // closed here
  auto result = outcome.get_future();
  ASSERT_EQ(result.wait_for(25s), std::future_status::ready);
  const auto [gone, sent] = result.get();
  EXPECT_TRUE(gone);
  EXPECT_GE(sent, 1);

  // Writing into the closed connection did not take the server down.
  RawConnection again(running.port());
  again.send_all(http_get("/api/ping"));
  EXPECT_EQ(again.read_answer().status, 200);
}

TEST(Socket, OpenStreamsDoNotStarveOtherRequests) {
  constexpr int kStreams = 12;  // more than the library's built-in pool of 8
  Gate release;
  // Counts the handlers that have been entered, which shows how many streams hold a worker at the
  // same moment.
  std::atomic<int> streaming{0};
  Server server;
  server.add("GET", "/api/stream", [&](const Request&) {
    return Response::event_stream([&](EventSink& sink) {
      ++streaming;
      // Each handler stays here until the test opens the gate. The result is ignored: after 10 s
      // the stream would simply go on and finish.
      release.wait();
      sink.send({{"done", true}});
    });
  });
  server.add("GET", "/api/ping", [](const Request&) { return Response::json({{"ok", true}}); });
  RunningServer running(server);

  std::vector<std::unique_ptr<RawConnection>> streams;
  for (int i = 0; i < kStreams; ++i) {
    streams.push_back(std::make_unique<RawConnection>(running.port()));
    streams.back()->send_all(http_get("/api/stream"));
  }
  // The ping must not be sent before all 12 handlers are running, or it could be served by a
  // worker that a stream has yet to take. The deadline keeps a pool that is too small from hanging
  // the test; the count check then fails.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (streaming < kStreams && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(streaming.load(), kStreams);

  RawConnection poll(running.port());
  poll.send_all(http_get("/api/ping"));
  EXPECT_EQ(poll.read_answer().body, R"({"ok":true})");

  release.open();
  // The expected text has no chunk sizes in it, so read_answer() returns the stream's body with
  // the chunk framing removed.
  for (auto& stream : streams) EXPECT_EQ(stream->read_answer().body, "data: {\"done\":true}\n\n");
}

TEST(Socket, OneConnectionServesManySequentialRequests) {
  Server server;
  server.add("GET", "/api/ping", [](const Request& r) {
    // A missing or unusable n would show up as -1, which matches none of the expected values 0 to
    // 59.
    return Response::json({{"n", r.query_int("n").value_or(-1)}});
  });
  RunningServer running(server);

  RawConnection connection(running.port());
  constexpr int kRequests = 60;  // the library's built-in limit would close after 5
  for (int i = 0; i < kRequests; ++i) {
    connection.send_all(http_get("/api/ping?n=" + std::to_string(i)));
    const RawAnswer answer = connection.read_answer();
    // This is an ASSERT because the later rounds use the same connection and would only repeat the
    // failure.
    ASSERT_EQ(answer.status, 200) << i;
    EXPECT_EQ(answer.body, R"({"n":)" + std::to_string(i) + "}");
    // A missing Connection header passes as well: HTTP/1.1 keeps the connection open unless
    // "close" is sent.
    EXPECT_NE(answer.header("connection"), "close") << i;
    if (i == 0) {
      EXPECT_EQ(answer.header("keep-alive"), "timeout=1, max=1000");
    }
  }
}

TEST(Socket, PlainHttp10RequestIsAnsweredAndClosed) {
  // The desktop shell's shutdown call, byte for byte: HTTP/1.0, no key, an empty body.
  Server server;
  server.add("POST", "/api/shutdown", [](const Request& r) {
    return Response::json({{"ok", true}, {"from", r.remote_addr}});
  });
  RunningServer running(server);
  RawConnection connection(running.port());
  connection.send_all("POST /api/shutdown HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
  const RawAnswer answer = connection.read_answer();
  EXPECT_EQ(answer.status, 200);
  // "from" comes before "ok" although the route lists them the other way round, because
  // nlohmann::json keeps object keys sorted.
  EXPECT_EQ(answer.body, R"({"from":"127.0.0.1","ok":true})");
  // HTTP/1.0 closes after the answer unless the client asks for keep-alive, and this client relies
  // on that to see the end.
  EXPECT_TRUE(connection.peer_closed());
}

TEST(Socket, BodylessRequestsWithoutContentLengthAreAnsweredAtOnce) {
  // Browsers send no Content-Length for a DELETE (or PATCH) without a body; such a request
  // has an empty body and must not wait for the connection to end.
  ServerOptions options;
  options.read_timeout = std::chrono::seconds(30);  // a wait would outlast the socket's 10 s
  Server server(options);
  server.add("DELETE", "/api/books/{book_id:int}", [](const Request& r) {
    // The body is echoed so that the test can tell an empty body from bytes wrongly taken from
    // whatever follows on the connection.
    return Response::json({{"deleted", r.path_int("book_id")}, {"body", r.body}});
  });
  server.add("POST", "/api/sync", [](const Request& r) {
    return Response::json({{"body", r.json_body()}});
  });
  RunningServer running(server);
  RawConnection connection(running.port());
  connection.send_all("DELETE /api/books/3 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const RawAnswer deleted = connection.read_answer();
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body, R"({"body":"","deleted":3})");
  // The same connection goes on with a request that does carry a body.
  connection.send_all(
      "POST /api/sync HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 7\r\n\r\n{\"a\":1}");
  EXPECT_EQ(connection.read_answer().body, R"({"body":{"a":1}})");
  // A POST without a Content-Length is treated like the DELETE above, and json_body() turns the
  // empty body into null instead of failing to parse it.
  connection.send_all("POST /api/sync HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(connection.read_answer().body, R"({"body":null})");
}

TEST(Socket, AnswersAreNeverCompressed) {
  // Each row dumps to 27 bytes, {"qty":100,"symbol":"AAPL"}, so 2000 rows with 1999 commas and two
  // brackets make 56001 bytes. Text this long and repetitive is what a compressor would pick up.
  const std::string rows = json(std::vector<json>(2000, {{"symbol", "AAPL"}, {"qty", 100}})).dump();
  Server server;
  // Parsing and dumping again gives the same bytes, since rows came from a dump with the same
  // sorted keys. The answer can thus be compared with rows directly.
  server.add("GET", "/api/positions", [&](const Request&) { return Response::json(json::parse(rows)); });
  RunningServer running(server);
  RawConnection connection(running.port());
  for (const char* accepted : {"gzip, deflate, br", "br", "gzip"}) {
    connection.send_all(http_get("/api/positions", std::string("Accept-Encoding: ") + accepted + "\r\n"));
    const RawAnswer answer = connection.read_answer();
    EXPECT_FALSE(answer.header("content-encoding")) << accepted;
    EXPECT_EQ(answer.header("content-type"), "application/json");
    EXPECT_EQ(answer.body.size(), rows.size()) << accepted;
    EXPECT_TRUE(answer.body == rows) << accepted;  // (not printed: 60 kB)
  }
}

TEST(Socket, ASharedBodyIsSentWholeToEveryClientAndStaysShared) {
  // Two megabytes, over what one write to a socket takes, with a pattern that shows a
  // missing or repeated piece; and an empty one, which has nothing to send.
  std::string big(2 << 20, '\0');
  // The pattern repeats every 23 bytes. As 23 is an odd prime, no power-of-two block size is a
  // multiple of it, so a lost or doubled block shifts the letters after it and the comparison
  // fails.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
  // Response::json() is used for its content type; the body it makes is replaced on the next line.
  Response kept = Response::json(json::object());
  kept.body = big;
  // share_body() moves the text out of body into shared_body. After it, body is empty and text()
  // is the way to read the content, as the two assertions below pin down.
  kept.share_body();
  Response empty = Response::text(200, "");
  empty.share_body();
  ASSERT_TRUE(kept.body.empty());
  ASSERT_EQ(kept.text().size(), big.size());
  Server server;
  // The route returns a copy of the response, which shares the two megabytes through shared_body
  // instead of duplicating them.
  server.add("GET", "/api/kept", [&](const Request&) { return kept; });
  server.add("GET", "/api/empty", [&](const Request&) { return empty; });
  RunningServer running(server);
  RawConnection connection(running.port());
  // The second round shows that sending an answer does not use up the shared text.
  for (int i = 0; i < 2; ++i) {
    connection.send_all(http_get("/api/kept"));
    const RawAnswer answer = connection.read_answer();
    EXPECT_EQ(answer.status, 200) << i;
    EXPECT_EQ(answer.header("content-type"), "application/json") << i;
    EXPECT_EQ(answer.header("content-length"), std::to_string(big.size())) << i;
    EXPECT_TRUE(answer.body == big) << i;  // (not printed: 2 MB)
    connection.send_all(http_get("/api/empty"));
    const RawAnswer none = connection.read_answer();
    EXPECT_EQ(none.status, 200) << i;
    EXPECT_EQ(none.header("content-type"), "text/plain; charset=utf-8") << i;
    EXPECT_EQ(none.body, "") << i;
  }
  // Only kept itself may still own the text. A higher count would mean that a finished answer had
  // held on to its reference.
  EXPECT_EQ(kept.shared_body.use_count(), 1) << "the answers sent hold no copy";
}

TEST(Socket, RequestReachesTheRouteAsSent) {
  std::vector<std::string> access;
  std::mutex access_mutex;
  Server server;
  // The logger runs on the server's threads while the test thread reads the list, so both sides
  // take access_mutex.
  server.set_access_logger([&](const AccessRecord& record) {
    std::lock_guard lock(access_mutex);
    access.push_back(std::string(record.method) + " " + std::string(record.target) + " " +
                     std::to_string(record.status) + " " + std::string(record.remote_addr));
  });
  server.add("POST", "/api/watchlists/{wid:int}/items/{symbol}", [](const Request& r) {
    json headers = json::array();
    // Only the names are echoed, enough to show which headers a route gets to see.
    for (const auto& [name, value] : r.headers) headers.push_back(name);
    return Response::json({{"wid", r.path_int("wid")},
                           {"symbol", r.path_param("symbol")},
                           {"note", r.query("note").value_or("")},
                           {"body", r.json_body()},
                           {"remote", r.remote_addr},
                           {"headers", headers}});
  });
  RunningServer running(server);

  const std::string body = R"({"price":"caf\u00e9"})";
  RawConnection connection(running.port());
  connection.send_all(
      "POST /api/watchlists/4/items/BRK.B%20X?note=a+b%26c HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Content-Type: application/json\r\nREMOTE_ADDR: 127.0.0.1\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body);
  const RawAnswer answer = connection.read_answer();
  ASSERT_EQ(answer.status, 200) << answer.body;
  const json echoed = json::parse(answer.body);
  EXPECT_EQ(echoed["wid"], 4);
  // The path parameter is decoded, so BRK.B%20X arrives with a space.
  EXPECT_EQ(echoed["symbol"], "BRK.B X");
  // In the query, + becomes a space and %26 becomes &. The & is decoded only after the query has
  // been split, or the value would end at "a b".
  EXPECT_EQ(echoed["note"], "a b&c");
  EXPECT_EQ(echoed["body"], json({{"price", "caf\xC3\xA9"}}));
  EXPECT_EQ(echoed["remote"], "127.0.0.1");
  for (const auto& name : echoed["headers"]) {
    // The request carried a REMOTE_ADDR header of its own, yet no header of that name reaches the
    // route; the peer's address is found in remote_addr instead.
    EXPECT_NE(name, "REMOTE_ADDR");
    EXPECT_NE(name, "REMOTE_PORT");
  }
  // Answers are raw UTF-8 JSON.
  EXPECT_NE(answer.body.find("caf\xC3\xA9"), std::string::npos);

  connection.send_all(http_get("/api/unknown"));
  EXPECT_EQ(connection.read_answer().status, 404);

  // A path near the request-line limit is still routed (404), not a crash.
  connection.send_all(http_get("/" + std::string(8000, 'a')));
  EXPECT_EQ(connection.read_answer().status, 404);

  std::lock_guard lock(access_mutex);
  ASSERT_GE(access.size(), 2u);
  // The log keeps the target as it was sent, with its escapes and query, and not the decoded form
  // the route sees.
  EXPECT_EQ(access[0], "POST /api/watchlists/4/items/BRK.B%20X?note=a+b%26c 200 127.0.0.1");
  EXPECT_EQ(access[1], "GET /api/unknown 404 127.0.0.1");
}

// The key and the Host reach the routes as sent: the library would trim a key's blanks and
// drop an empty Host, turning a wrong key into a right one and an empty Host into none.
TEST(Socket, KeyAndHostReachTheRouteAsSent) {
  Server server;
  server.add("GET", "/api/ping", [](const Request& r) {
    json seen = json::object();
    // A header that was not sent leaves its key out of the object, so an absent Host gives {}
    // while an empty one gives {"host":""}.
    if (auto key = r.header("X-API-Key")) seen["key"] = *key;
    if (auto host = r.header("Host")) seen["host"] = *host;
    return Response::json(seen);
  });
  RunningServer running(server);
  struct Case {
    const char* name;
    std::string headers;
    json seen;
  };
  // Exactly one blank after the colon belongs to the syntax and is removed: two blanks before k
  // leave " k". Blanks after the value stay in the key, whereas a Host made only of blanks counts
  // as empty.
  const Case cases[] = {
      {"plain", "Host: 127.0.0.1\r\nX-API-Key: k\r\n", {{"host", "127.0.0.1"}, {"key", "k"}}},
      {"no blank after the colon", "Host:127.0.0.1\r\nX-API-Key:k\r\n",
       {{"host", "127.0.0.1"}, {"key", "k"}}},
      {"a trailing blank", "X-API-Key: k \r\n", {{"key", "k "}}},
      {"a leading blank", "X-API-Key:  k\r\n", {{"key", " k"}}},
      {"a trailing tab", "X-API-Key: k\t\r\n", {{"key", "k\t"}}},
      {"an escape stays as sent", "X-API-Key: k%20\r\n", {{"key", "k%20"}}},
      {"an empty Host", "Host:\r\n", {{"host", ""}}},
      {"a Host of blanks", "Host:   \r\n", {{"host", ""}}},
      {"no Host", "", json::object()},
  };
  RawConnection connection(running.port());
  for (const auto& c : cases) {
    // The request is put together by hand because http_get() adds a Host line, which several cases
    // must leave out or replace.
    connection.send_all("GET /api/ping HTTP/1.1\r\n" + c.headers + "\r\n");
    const RawAnswer answer = connection.read_answer();
    EXPECT_EQ(json::parse(answer.body), c.seen) << c.name;
  }
}

// Header lines that never end are not kept: the connection is dropped, memory stays flat.
TEST(Socket, EndlessHeaderLinesAreCut) {
  Server server;
  server.add("GET", "/api/ping", [](const Request&) { return Response::json(true); });
  RunningServer running(server);
  const std::size_t before = testing::resident_bytes();
  RawConnection connection(running.port());
  std::size_t sent = 0;
  // send_all() throws once the server has closed its end, which is the expected way out of the
  // loop. The 256 MiB cap only ends the loop if the server keeps reading.
  try {
    connection.send_all("GET /api/ping HTTP/1.1\r\nX-Long: ");
    const std::string piece(64 * 1024, 'a');
    while (sent < 256u * 1024 * 1024) {
      connection.send_all(piece);
      sent += piece.size();
    }
  } catch (const std::runtime_error&) {
    // the server closed its end
  }
  // The client can send more than the server reads, as socket buffers on both sides take some of
  // it. The bound is therefore far above the header limit but well below the cap.
  EXPECT_LT(sent, 64u * 1024 * 1024);
  EXPECT_LT(testing::resident_bytes(), before + 64u * 1024 * 1024);
}

// A request line or header lines past their limits are answered, then the connection is
// closed; a line inside the limit is served as usual.
TEST(Socket, OverlongRequestLinesAndHeadersAreAnsweredThenClosed) {
  Server server;
  struct Logged {
    std::string method;
    std::string target;
    int status;
  };
  std::vector<Logged> logged;
  std::mutex logged_mutex;
  std::condition_variable logged_more;
  server.set_access_logger([&](const AccessRecord& r) {
    std::lock_guard lock(logged_mutex);
    if (r.status == 414 || r.status == 431) {  // the refusals alone
      logged.push_back({std::string(r.method), std::string(r.target), r.status});
    }
    logged_more.notify_all();
  });
  server.add("GET", "/api/ping", [](const Request&) { return Response::json(true); });
  RunningServer running(server);
  // One line is 7 + 7000 + 2 = 7009 bytes, under the 8192 allowed for a line. Ten of them make
  // 70090, over the 65536 allowed for all.
  const std::string header_line = "X-Pad: " + std::string(7000, 'h') + "\r\n";
  std::string many_lines;
  for (int i = 0; i < 10; ++i) many_lines += header_line;  // each fits, all do not
  struct Case {
    const char* name;
    std::string request;
    int status;
    const char* detail;  // the start of the detail
  };
  // Around the q characters a request line has 27 bytes: "GET /api/ping?q=" is 16, " HTTP/1.1" is
  // 9 and the CRLF is 2. With 8192 - 26 = 8166 of them the line is 8193 bytes, one too many.
  const Case cases[] = {
      {"a query of 200,000 characters", http_get("/api/ping?q=" + std::string(200000, 'q')), 414,
       "URI too long: the request line is limited to 8192 bytes"},
      {"a 9 KB request line", http_get("/api/ping?q=" + std::string(9000, 'q')), 414,
       "URI too long: the request line is limited to 8192 bytes"},
      {"a request line of 8193 bytes with its line end",
       http_get("/api/ping?q=" + std::string(8192 - 26, 'q')), 414, "URI too long"},
      {"a header line of 10 KB", http_get("/api/ping", "X-Pad: " + std::string(10000, 'h') + "\r\n"),
       431, "Request header fields too large: each line is limited to 8192 bytes and all of them "
       "to 65536 bytes"},
      {"70 KB of header lines", http_get("/api/ping", many_lines), 431,
       "Request header fields too large"},
  };
  // Every case needs a fresh connection, since the server closes it after refusing.
  for (const auto& c : cases) {
    RawConnection connection(running.port());
    connection.send_all(c.request);
    const RawAnswer answer = connection.read_answer();
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(answer.header("connection"), "close") << c.name;
    EXPECT_TRUE(json::parse(answer.body)["detail"].get<std::string>().starts_with(c.detail))
        << c.name << ": " << answer.body;
    EXPECT_TRUE(connection.peer_closed()) << c.name;
  }
  {
    std::unique_lock lock(logged_mutex);
    // The client may have its answer before the logger has run for it, so the test waits until all
    // the refusals are recorded.
    logged_more.wait_for(lock, 10s, [&] { return logged.size() >= std::size(cases); });
    // Must be an ASSERT: the checks below index into the list and would run past its end if
    // records were missing.
    ASSERT_EQ(logged.size(), std::size(cases));
    EXPECT_EQ(logged[0].method, "GET");
    EXPECT_EQ(logged[0].status, 414);
    // The target sent was over 200,000 characters long; the log holds only 256 of them, so an
    // overlong request cannot swell the log.
    EXPECT_EQ(logged[0].target.size(), 256u);
    EXPECT_EQ(logged[3].status, 431);
  }
  // Just inside the limits: served, and the connection stays open for the next request.
  RawConnection connection(running.port());
  // One q fewer than in the refused case: 8165 + 27 = 8192 bytes with the CRLF, exactly the limit.
  // The CRLF thus starts at offset 8190.
  const std::string longest = http_get("/api/ping?q=" + std::string(8192 - 27, 'q'));
  ASSERT_EQ(longest.find("\r\n"), 8190u);
  for (int i = 0; i < 2; ++i) {
    connection.send_all(longest);
    EXPECT_EQ(connection.read_answer().status, 200);
  }
  // Two lines of 7009 bytes stay inside both the limit per line and the limit for all.
  connection.send_all(http_get("/api/ping", header_line + header_line));
  EXPECT_EQ(connection.read_answer().status, 200);
}

TEST(Socket, OversizedBodyIsRefused) {
  ServerOptions options;
  options.payload_max_bytes = 1024;
  Server server(options);
  server.add("POST", "/api/x", [](const Request& r) { return Response::json(r.body.size()); });
  RunningServer running(server);
  RawConnection connection(running.port());
  const std::string body(2048, 'x');
  connection.send_all("POST /api/x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2048\r\n\r\n" + body);
  const RawAnswer answer = connection.read_answer();
  EXPECT_EQ(answer.status, 413);
  EXPECT_EQ(json::parse(answer.body)["detail"], "Request body too large: the limit is 1024 bytes");
  // Pins the default limit too, as the server above runs with a smaller one.
  EXPECT_EQ(ServerOptions{}.payload_max_bytes, 4u * 1024 * 1024);
}

// A refused request's body is never read, and a chunked body is held to the same limit as
// one with a Content-Length: 256 MiB of zeros leave the server's memory where it was.
TEST(Socket, BodiesAreCheckedBeforeTheyAreReadAndChunksCountTowardsTheLimit) {
  Server server;  // the default limit, 4 MiB
  // Returning a response ends the request there, and nullopt lets it go on. A missing key also
  // compares unequal to "k" and is refused.
  server.set_before([](const Request& r) -> std::optional<Response> {
    if (r.header("X-API-Key") != "k") return Response::error(401, "Invalid or missing API key");
    return std::nullopt;
  });
  std::atomic<int> calls{0};
  server.add("POST", "/api/books", [&](const Request& r) {
    ++calls;
    return Response::json(r.body.size());
  });
  RunningServer running(server);
  constexpr std::size_t kMiB = 1024 * 1024;
  const std::string post = "POST /api/books HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  struct Case {
    const char* name;
    std::string head;
    int status;
  };
  // 268435456 is 256 MiB. Without a key the answer is 401 even when the declared length is too
  // large, so the key is checked before the size. The last case has no key either but expects 404,
  // so an unknown route is settled before the key.
  const Case cases[] = {
      {"chunked without a key", post + "Transfer-Encoding: chunked\r\n\r\n", 401},
      {"chunked with the key, over the limit",
       post + "X-API-Key: k\r\nTransfer-Encoding: chunked\r\n\r\n", 413},
      {"declared over the limit without a key", post + "Content-Length: 268435456\r\n\r\n", 401},
      {"declared over the limit with the key",
       post + "X-API-Key: k\r\nContent-Length: 268435456\r\n\r\n", 413},
      {"no such route",
       "POST /api/nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n",
       404},
  };
  for (const auto& c : cases) {
    const std::size_t before = testing::resident_bytes();
    RawConnection connection(running.port());
    const std::string& head = c.head;
    // The zeros go out in chunk framing even when the head declares a Content-Length. That does
    // not matter here, because the server must refuse before reading the body.
    const std::size_t sent = connection.send_chunked_zeros(head, 256 * kMiB);
    const RawAnswer answer = connection.read_answer();
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(answer.header("connection"), "close") << c.name;
    // Closed, or reset since the body was left unread: the rest is never parsed.
    char byte = 0;
    // 0 is an orderly close; ECONNRESET is what the kernel reports when a socket is closed with
    // unread data. A received byte would mean that the server had taken part of the body for
    // another request.
    const ssize_t after_answer = ::recv(connection.fd(), &byte, 1, 0);
    EXPECT_TRUE(after_answer == 0 || (after_answer < 0 && errno == ECONNRESET))
        << c.name << ": " << after_answer;
    EXPECT_LT(sent, 64 * kMiB) << c.name << ": the server stopped taking the body";
    const std::size_t after = testing::resident_bytes();
    EXPECT_LT(after, before + 64 * kMiB) << c.name << ": " << before << " -> " << after;
  }
  // None of the refused requests may have reached the route, not even with a partial body.
  EXPECT_EQ(calls, 0);

  // A chunked body within the limit reaches the route whole, and the connection goes on.
  RawConnection connection(running.port());
  connection.send_chunked_zeros(post + "X-API-Key: k\r\nTransfer-Encoding: chunked\r\n\r\n",
                                kMiB);
  const RawAnswer whole = connection.read_answer();
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, std::to_string(kMiB));
  // A second request on the same connection works only if the chunked body was consumed to its
  // very end; leftover bytes would be parsed as the next request line.
  connection.send_all(post + "X-API-Key: k\r\nContent-Length: 2\r\n\r\n{}");
  EXPECT_EQ(connection.read_answer().body, "2");
}

TEST(Socket, BurstOfConnectionsIsQueuedBeforeAccept) {
  // Connections the kernel completes while no worker has accepted yet: with the library's
  // backlog of 5 only six would, and the rest would wait a second for a SYN retransmission.
  Server server;
  // From here the kernel completes connections by itself, and nothing accepts them until
  // listen_after_bind() runs further down.
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  constexpr int kConnections = 20;
  std::vector<int> sockets;
  for (int i = 0; i < kConnections; ++i) {
    // The socket is non-blocking so that connect() returns at once and all 20 attempts are pending
    // together. Its result is not looked at; each outcome is read later from SO_ERROR.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    sockets.push_back(fd);
  }
  int established = 0;
  for (const int fd : sockets) {
    pollfd entry{fd, POLLOUT, 0};
    int error = -1;
    socklen_t size = sizeof error;
    // poll() also reports a failed connect as ready, so SO_ERROR must be 0 as well. The 500 ms
    // wait is shorter than the one-second SYN retransmission, so a connection that did not fit the
    // queue is not counted by way of a late retry.
    if (::poll(&entry, 1, 500) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
        error == 0) {
      ++established;
    }
  }
  EXPECT_EQ(established, kConnections);
  for (const int fd : sockets) ::close(fd);
  // The server is started only now, after the counting, so that no accept could have made room in
  // the queue.
  std::thread listener([&] { server.listen_after_bind(); });
  server.wait_until_ready(5s);
  server.stop();
  listener.join();
}

TEST(Socket, StopBeforeListenStartsIsNotLost) {
  Server server;
  ASSERT_GT(server.bind_to_any_port("127.0.0.1"), 0);
  // The stop comes while nothing is listening yet, so the server has to remember it until
  // listen_after_bind() is called.
  server.stop();
  std::thread listener([&] { server.listen_after_bind(); });
  listener.join();  // returns at once instead of serving forever
  EXPECT_FALSE(server.is_running());
}

}  // namespace
}  // namespace tamsel::http
