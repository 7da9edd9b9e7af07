// A scripted stand-in for an outside HTTP service (TastyTrade, Alpaca, Tradier, Finnhub,
// Yahoo, Anthropic, ...), running in the test process on 127.0.0.1 at a port of the system's
// choice. Tests script the answers per method and path, point the client at base_url(), and
// read back every request the server received.
//
//   FakeServer server;
//   server.on("POST", "/oauth/token", FakeAnswer::json(R"({"access_token":"t1"})"));
//   server.on("GET", "/quotes", {FakeAnswer::rate_limited(1), FakeAnswer::json("{}")});
//   ... client calls ...
//   EXPECT_EQ(server.count("GET", "/quotes"), 2);
//   EXPECT_EQ(server.last("GET", "/quotes").header("Authorization"), "Bearer t1");
#pragma once

#include "sidecar/http/url.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamsel::test {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// One scripted answer. Plain fields; the factories below cover the usual cases.
struct FakeAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  HeaderFields headers;
  // Waited before the answer is written (cut short when the server stops).
  std::chrono::milliseconds delay{0};
  // When not empty the answer is streamed instead: chunked transfer encoding, each piece
  // written (and so flushed) on its own, `chunk_interval` apart (empty pieces are skipped);
  // `body` is then unused.
  std::vector<std::string> chunks;
  std::chrono::milliseconds chunk_interval{0};

  static FakeAnswer json(std::string json_text, int status = 200);
  static FakeAnswer text(std::string text, int status = 200);
  // 204 No Content.
  static FakeAnswer no_content();
  // 401 with a JSON error body.
  static FakeAnswer unauthorized(std::string json_text = R"({"error":"invalid_token"})");
  // 429 with "Retry-After: <seconds>" and a JSON error body.
  static FakeAnswer rate_limited(int retry_after_seconds = 1);
  // 500 with a JSON error body.
  static FakeAnswer server_error(std::string json_text = R"({"error":"internal error"})");
  // 200, labelled application/json, whose body is not valid JSON.
  static FakeAnswer malformed_json();
  // 200 text/event-stream: each event is sent as its own chunk "data: <event>\n\n" (an event
  // holding "\n" becomes several data lines).
  static FakeAnswer event_stream(const std::vector<std::string>& events,
                                 std::chrono::milliseconds interval = std::chrono::milliseconds(0));

  FakeAnswer& with_header(std::string name, std::string value);
  FakeAnswer& with_delay(std::chrono::milliseconds wait);
};

// One request as the server received it.
struct ReceivedRequest {
  std::string method;
  std::string path;          // percent-decoded
  std::string raw_target;    // the request target exactly as sent, query included
  http::QueryList query;     // decoded ("+" is a blank), in order, repeats kept
  // Every header sent, names as the server's library gives them; it drops a header whose
  // value is empty.
  HeaderFields headers;
  std::string body;

  // First header of that name, compared without regard to case; nullopt when absent.
  std::optional<std::string> header(std::string_view name) const;
  // First value of a query parameter; nullopt when absent.
  std::optional<std::string> query_value(std::string_view name) const;
  // Every value of a repeated query parameter, in order.
  std::vector<std::string> query_values(std::string_view name) const;
  // The body read as an application/x-www-form-urlencoded form.
  http::QueryList form() const;
};

// Computes the answer for a request: for paging, cursors and other answers that depend on
// what was asked.
using FakeHandler = std::function<FakeAnswer(const ReceivedRequest&)>;

// Starts serving in the constructor and stops (interrupting delays and streams) and joins in
// the destructor. Scripting and reading the log are thread-safe and may happen while requests
// are being served. A request no script matches is answered 404 with a JSON body naming it,
// and logged like any other.
class FakeServer {
 public:
  FakeServer();
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // "http://127.0.0.1:<port>".
  std::string base_url() const;
  int port() const;

  // Scripts (method, path): the answers are given out in order, one per request, and the
  // last one is repeated once the others are used up. Replaces an earlier script of the same
  // route. `path` is compared with the decoded path, exactly; a HEAD request not scripted on
  // its own is answered by the GET script. An empty list is not allowed.
  void on(std::string method, std::string path, std::vector<FakeAnswer> answers);
  void on(std::string method, std::string path, FakeAnswer answer);
  // Scripts (method, path) with a handler called for every request of that route.
  void on(std::string method, std::string path, FakeHandler handler);
  // Answers page N (the integer value of query parameter `page_param`, 0 when absent) with
  // pages[N]; a page number outside the list is answered 404.
  void on_pages(std::string method, std::string path, std::string page_param,
                std::vector<FakeAnswer> pages);

  // Every request received so far, in arrival order.
  std::vector<ReceivedRequest> requests() const;
  // Those of one route.
  std::vector<ReceivedRequest> requests(std::string_view method, std::string_view path) const;
  std::size_t count(std::string_view method, std::string_view path) const;
  // The latest request of a route; throws std::out_of_range when there was none.
  ReceivedRequest last(std::string_view method, std::string_view path) const;
  // Forgets the requests received so far (the scripts stay).
  void clear_log();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tamsel::test
