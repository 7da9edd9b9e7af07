// The request path through Server::dispatch: route order, typed path parameters, 404/405,
// the before-hook, the exception mapping and CORS.
#include "common/json_instances.h"
#include "sidecar/http/server.h"

#include "sidecar/http/sse.h"
#include "sidecar/http/validation.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tamsel::http {
namespace {

using nlohmann::json;

Response echo_route(const std::string& name) {
  return Response::json({{"route", name}});
}

json body_of(const Response& response) { return json::parse(response.body); }

Request get(std::string_view target, HeaderList headers = {}) {
  return make_request("GET", target, "", std::move(headers));
}

// The route table of a small API in the shapes the sidecar uses.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.add("GET", "/api/books/summary", [](const Request&) { return echo_route("summary"); });
    server.add("GET", "/api/books/{book_id:int}", [](const Request& r) {
      return Response::json({{"route", "book"}, {"book_id", r.path_int("book_id")}});
    });
    server.add("GET", "/api/books/{book_id:int}/trades/{trade_id:int}", [](const Request& r) {
      return Response::json({{"book", r.path_int("book_id")}, {"trade", r.path_int("trade_id")}});
    });
    server.add("DELETE", "/api/watchlists/{wid:int}/items/{symbol}", [](const Request& r) {
      return Response::json({{"wid", r.path_int("wid")}, {"symbol", r.path_param("symbol")}});
    });
    server.add("GET", "/api/sync", [](const Request&) { return echo_route("sync-get"); });
    server.add("POST", "/api/sync", [](const Request&) { return echo_route("sync-post"); });
    server.add("GET", "/api/search", [](const Request& r) {
      return Response::json({{"q", r.query("q").value_or("<none>")}, {"all", r.query_all("q")}});
    });
  }
  Server server;
};

TEST_F(DispatchTest, FirstRegisteredMatchServes) {
  EXPECT_EQ(body_of(server.dispatch(get("/api/books/summary")))["route"], "summary");
  EXPECT_EQ(body_of(server.dispatch(get("/api/books/12")))["route"], "book");

  // Registered the other way round, the typed route takes "summary" and refuses it.
  Server reversed;
  reversed.add("GET", "/api/books/{book_id:int}", [](const Request&) { return echo_route("book"); });
  reversed.add("GET", "/api/books/summary", [](const Request&) { return echo_route("summary"); });
  EXPECT_EQ(reversed.dispatch(get("/api/books/summary")).status, 422);
}

TEST_F(DispatchTest, IntPathParametersReadLaxly) {
  struct Case {
    const char* segment;
    long long expected;
  };
  for (const Case& c : {Case{"7", 7}, Case{"007", 7}, Case{"%207%20", 7}, Case{"+7", 7},
                        Case{"-3", -3}, Case{"7.0", 7}, Case{"7.", 7}}) {
    const Response response = server.dispatch(get(std::string("/api/books/") + c.segment));
    ASSERT_EQ(response.status, 200) << c.segment;
    EXPECT_EQ(body_of(response)["book_id"], c.expected) << c.segment;
  }
}

TEST_F(DispatchTest, NonIntegerPathParameterAnswers422WithEveryFailingParameter) {
  const Response one = server.dispatch(get("/api/books/abc"));
  EXPECT_EQ(one.status, 422);
  EXPECT_EQ(one.content_type, "application/json");
  EXPECT_EQ(one.body,
            R"({"detail":[{"type":"int_parsing","loc":["path","book_id"],)"
            R"("msg":"Input should be a valid integer, unable to parse string as an integer",)"
            R"("input":"abc"}]})");

  for (const char* bad : {"7.5", "1e3", "", "99999999999999999999", "0x10", "1_000"}) {
    const Response response = server.dispatch(get(std::string("/api/books/") + bad + "/trades/1"));
    // An empty segment does not even have the route's shape.
    EXPECT_EQ(response.status, std::string(bad).empty() ? 404 : 422) << bad;
  }

  const json both = body_of(server.dispatch(get("/api/books/x/trades/y")));
  ASSERT_EQ(both["detail"].size(), 2u);
  EXPECT_EQ(both["detail"][0]["loc"], json({"path", "book_id"}));
  EXPECT_EQ(both["detail"][1]["loc"], json({"path", "trade_id"}));
  EXPECT_EQ(both["detail"][1]["input"], "y");
}

TEST_F(DispatchTest, UnknownPathAndWrongMethodShapes) {
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* body;
  };
  const std::vector<Case> cases = {
      {"GET", "/api/nothing", 404, R"({"detail":"Not Found"})"},
      {"GET", "/api/sync/", 404, R"({"detail":"Not Found"})"},  // exact paths
      {"GET", "/api//books", 404, R"({"detail":"Not Found"})"},
      {"DELETE", "/api/watchlists/1/items/", 404, R"({"detail":"Not Found"})"},
      {"PUT", "/api/sync", 405, R"({"detail":"Method Not Allowed"})"},
      {"HEAD", "/api/sync", 405, R"({"detail":"Method Not Allowed"})"},
      {"POST", "/api/books/abc", 405, R"({"detail":"Method Not Allowed"})"},
  };
  for (const Case& c : cases) {
    const Response response = server.dispatch(make_request(c.method, c.target));
    EXPECT_EQ(response.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(response.body, c.body) << c.method << " " << c.target;
  }
  EXPECT_EQ(server.dispatch(make_request("PUT", "/api/sync")).header("Allow"), "GET");
}

TEST_F(DispatchTest, LaterFullMatchBeatsEarlierPathOnlyMatch) {
  EXPECT_EQ(body_of(server.dispatch(make_request("POST", "/api/sync")))["route"], "sync-post");
}

TEST_F(DispatchTest, PathSegmentsAndQueryValuesArePercentDecoded) {
  const json item = body_of(server.dispatch(make_request("DELETE", "/api/watchlists/3/items/BRK.B%20x%2B")));
  EXPECT_EQ(item["symbol"], "BRK.B x+");
  EXPECT_EQ(item["wid"], 3);
  // The path is decoded before matching, so an encoded slash separates segments.
  EXPECT_EQ(server.dispatch(make_request("DELETE", "/api/watchlists/3/items/BRK%2FB")).status, 404);
  // A non-ASCII symbol arrives as its UTF-8 bytes.
  EXPECT_EQ(body_of(server.dispatch(make_request("DELETE", "/api/watchlists/3/items/%C3%A9")))["symbol"],
            "\xC3\xA9");

  const json search = body_of(server.dispatch(get("/api/search?q=a+b%26c&x=1&q=%E2%9C%93")));
  EXPECT_EQ(search["q"], "\xE2\x9C\x93");  // the last of a repeated key
  EXPECT_EQ(search["all"], json({"a b&c", "\xE2\x9C\x93"}));
}

TEST(DispatchExceptions, AreMappedInOnePlace) {
  std::vector<std::string> logged;
  Server server;
  server.set_error_logger([&](const Request& r, std::string_view what) {
    logged.push_back(r.path + ": " + std::string(what));
  });
  server.add("GET", "/http", [](const Request&) -> Response { throw HttpError(404, "Book not found"); });
  server.add("GET", "/conflict", [](const Request&) -> Response {
    throw HttpError(409, "Book 'Wheel' already exists");
  });
  server.add("GET", "/std", [](const Request&) -> Response {
    throw std::runtime_error("no such table: trades");
  });
  server.add("GET", "/other", [](const Request&) -> Response { throw 42; });
  server.add("GET", "/validation", [](const Request&) -> Response {
    throw ValidationError({value_error_issue(json::array({"body", "env"}), "bad env", "live")});
  });
  server.add("GET", "/misuse/{name}", [](const Request& r) {
    return Response::json(r.path_int("name"));  // a route bug: the parameter is untyped
  });

  struct Case {
    const char* target;
    int status;
    const char* content_type;
    const char* body;
  };
  const std::vector<Case> cases = {
      {"/http", 404, "application/json", R"({"detail":"Book not found"})"},
      {"/conflict", 409, "application/json", R"({"detail":"Book 'Wheel' already exists"})"},
      {"/std", 500, "text/plain; charset=utf-8", "Internal Server Error"},
      {"/other", 500, "text/plain; charset=utf-8", "Internal Server Error"},
      {"/validation", 422, "application/json",
       R"({"detail":[{"type":"value_error","loc":["body","env"],"msg":"Value error, bad env",)"
       R"("input":"live","ctx":{"error":{}}}]})"},
      {"/misuse/x", 500, "text/plain; charset=utf-8", "Internal Server Error"},
  };
  for (const Case& c : cases) {
    const Response response = server.dispatch(make_request("GET", c.target));
    EXPECT_EQ(response.status, c.status) << c.target;
    EXPECT_EQ(response.content_type, c.content_type) << c.target;
    EXPECT_EQ(response.body, c.body) << c.target;
  }
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[0], "/std: no such table: trades");
  EXPECT_EQ(logged[1], "/other: unknown exception");
  EXPECT_EQ(logged[2].rfind("/misuse/x: ", 0), 0u);
}

// A key check in the shape of the sidecar's: setup paths only from loopback, else the key.
class BeforeHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.set_before([this](const Request& r) -> std::optional<Response> {
      seen.push_back(r.method + " " + r.path + " " + r.remote_addr);
      if (r.path == "/api/setup/status") {
        if (r.remote_addr == "127.0.0.1") return std::nullopt;
        return Response::error(403, "Setup endpoints are only accessible from localhost");
      }
      if (r.path == "/api/throws") throw HttpError(401, "Invalid or missing API key");
      if (r.header("x-api-key") != "k") return Response::error(401, "Invalid or missing API key");
      return std::nullopt;
    });
    server.add("GET", "/api/setup/status", [this](const Request&) { return ran("setup"); });
    server.add("GET", "/api/books/{book_id:int}", [this](const Request&) { return ran("book"); });
    server.add("GET", "/api/throws", [this](const Request&) { return ran("throws"); });
  }
  Response ran(const char* name) {
    handled.emplace_back(name);
    return Response::json({{"ok", true}});
  }
  Response call(std::string_view target, std::string remote, HeaderList headers = {}) {
    Request request = make_request("GET", target, "", std::move(headers));
    request.remote_addr = std::move(remote);
    return server.dispatch(std::move(request));
  }
  Server server;
  std::vector<std::string> seen;
  std::vector<std::string> handled;
};

TEST_F(BeforeHookTest, RunsOnlyForMatchedRoutes) {
  EXPECT_EQ(call("/api/unknown", "127.0.0.1").status, 404);
  EXPECT_EQ(server.dispatch(make_request("POST", "/api/books/1")).status, 405);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(call("/api/books/1", "127.0.0.1", {{"X-API-Key", "k"}}).status, 200);
  EXPECT_EQ(seen, std::vector<std::string>{"GET /api/books/1 127.0.0.1"});
}

TEST_F(BeforeHookTest, ItsAnswerWinsAndTheHandlerDoesNotRun) {
  const Response refused = call("/api/books/1", "127.0.0.1", {{"X-API-Key", "wrong"}});
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, R"({"detail":"Invalid or missing API key"})");
  EXPECT_EQ(call("/api/setup/status", "192.168.1.9", {{"X-API-Key", "k"}}).status, 403);
  EXPECT_EQ(call("/api/setup/status", "", {}).status, 403);  // unknown address
  EXPECT_EQ(call("/api/throws", "127.0.0.1", {{"X-API-Key", "k"}}).status, 401);
  EXPECT_TRUE(handled.empty());

  EXPECT_EQ(call("/api/setup/status", "127.0.0.1").status, 200);
  EXPECT_EQ(handled, std::vector<std::string>{"setup"});
}

TEST_F(BeforeHookTest, RunsBeforePathValidation) {
  EXPECT_EQ(call("/api/books/abc", "127.0.0.1").status, 401);
  EXPECT_EQ(call("/api/books/abc", "127.0.0.1", {{"x-api-key", "k"}}).status, 422);
}

class CorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.set_cors_origins({"tamsel://localhost", "http://localhost:5173"});
    server.set_before([](const Request& r) -> std::optional<Response> {
      if (r.header("X-API-Key") == "k") return std::nullopt;
      return Response::error(401, "Invalid or missing API key");
    });
    server.add("GET", "/api/books/{book_id:int}", [](const Request&) { return Response::json({{"ok", 1}}); });
    server.add("GET", "/api/boom", [](const Request&) -> Response { throw std::runtime_error("x"); });
    server.add("GET", "/api/vary", [](const Request&) {
      Response response = Response::json({{"ok", 1}});
      response.set_header("Vary", "Accept-Encoding");
      return response;
    });
    server.set_error_logger([](const Request&, std::string_view) {});
  }
  Request preflight(std::string origin, std::string method, std::optional<std::string> headers) {
    HeaderList list = {{"Origin", std::move(origin)}, {"Access-Control-Request-Method", std::move(method)}};
    if (headers) list.emplace_back("Access-Control-Request-Headers", *headers);
    return make_request("OPTIONS", "/api/books/1", "", std::move(list));
  }
  Server server;
};

TEST_F(CorsTest, PreflightIsAnsweredBeforeTheKeyCheck) {
  const Response ok = server.dispatch(preflight("tamsel://localhost", "POST", "x-api-key,content-type"));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "OK");
  EXPECT_EQ(ok.header("Access-Control-Allow-Origin"), "tamsel://localhost");
  EXPECT_EQ(ok.header("Access-Control-Allow-Methods"), "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT");
  EXPECT_EQ(ok.header("Access-Control-Allow-Headers"), "x-api-key,content-type");
  EXPECT_EQ(ok.header("Access-Control-Max-Age"), "600");
  EXPECT_EQ(ok.header("Vary"), "Origin");
  EXPECT_FALSE(ok.header("Access-Control-Allow-Credentials"));

  const Response no_headers = server.dispatch(preflight("http://localhost:5173", "GET", std::nullopt));
  EXPECT_EQ(no_headers.status, 200);
  EXPECT_FALSE(no_headers.header("Access-Control-Allow-Headers"));
}

TEST_F(CorsTest, PreflightFromAnotherOriginIsRefused) {
  struct Case {
    const char* origin;
    const char* method;
    const char* body;
  };
  for (const Case& c : {Case{"http://evil.example", "POST", "Disallowed CORS origin"},
                        Case{"http://localhost:5174", "GET", "Disallowed CORS origin"},
                        Case{"tamsel://localhost", "BREW", "Disallowed CORS method"},
                        Case{"null", "BREW", "Disallowed CORS origin, method"}}) {
    const Response refused = server.dispatch(preflight(c.origin, c.method, "x-api-key"));
    EXPECT_EQ(refused.status, 400) << c.origin;
    EXPECT_EQ(refused.body, c.body) << c.origin;
    EXPECT_EQ(refused.content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(refused.header("Access-Control-Allow-Origin").has_value(),
              std::string(c.origin) == "tamsel://localhost");
  }
}

TEST_F(CorsTest, AllowedOriginHeadersOnEveryAnswer) {
  const HeaderList from_page = {{"Origin", "tamsel://localhost"}, {"X-API-Key", "k"}};
  struct Case {
    const char* target;
    HeaderList headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"/api/books/1", from_page, 200},
      {"/api/books/1", {{"Origin", "tamsel://localhost"}}, 401},
      {"/api/unknown", from_page, 404},
      {"/api/books/x", from_page, 422},
      {"/api/boom", from_page, 500},
  };
  for (const Case& c : cases) {
    const Response response = server.dispatch(get(c.target, c.headers));
    EXPECT_EQ(response.status, c.status) << c.target;
    EXPECT_EQ(response.header("Access-Control-Allow-Origin"), "tamsel://localhost") << c.target;
    EXPECT_EQ(response.header("Vary"), "Origin") << c.target;
  }
  EXPECT_EQ(server.dispatch(get("/api/vary", from_page)).header("Vary"), "Accept-Encoding, Origin");
}

TEST_F(CorsTest, OtherOriginsAndPlainRequestsGetNoCorsHeaders) {
  for (const HeaderList& headers :
       {HeaderList{{"Origin", "http://evil.example"}, {"X-API-Key", "k"}}, HeaderList{{"X-API-Key", "k"}}}) {
    const Response response = server.dispatch(get("/api/books/1", headers));
    EXPECT_EQ(response.status, 200);
    EXPECT_FALSE(response.header("Access-Control-Allow-Origin"));
    EXPECT_FALSE(response.header("Vary"));
  }
  // OPTIONS without Access-Control-Request-Method is an ordinary request.
  const Response options = server.dispatch(
      make_request("OPTIONS", "/api/books/1", "", {{"Origin", "tamsel://localhost"}}));
  EXPECT_EQ(options.status, 405);
  EXPECT_EQ(options.header("Access-Control-Allow-Origin"), "tamsel://localhost");
}

TEST(DispatchStream, EventStreamAnswerCarriesItsHeadersAndExactBytes) {
  Server server;
  server.add("POST", "/api/chat", [](const Request&) {
    return Response::event_stream([](EventSink& sink) {
      sink.send({{"text", "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80"}});
      sink.send({{"tool_call", {{"name", "get_positions"}, {"input", json::object()}}}});
      sink.send({{"done", true}});
    });
  });
  const Response response = server.dispatch(make_request("POST", "/api/chat"));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.content_type, "text/event-stream");
  EXPECT_EQ(response.header("Cache-Control"), "no-cache");
  EXPECT_EQ(response.header("X-Accel-Buffering"), "no");
  EXPECT_EQ(collect_event_stream(response),
            "data: {\"text\":\"caf\\u00e9 \\u2713 \\ud83d\\ude00\"}\n\n"
            "data: {\"tool_call\":{\"input\":{},\"name\":\"get_positions\"}}\n\n"
            "data: {\"done\":true}\n\n");
}

TEST(RouterPatterns, MalformedPatternsAreRefusedAtRegistration) {
  Server server;
  const auto handler = [](const Request&) { return Response::json(nullptr); };
  for (const char* bad : {"api/x", "/api/{}", "/api/{id", "/api/{id:float}", "/api/{a}/{a}", "/api/x}"}) {
    EXPECT_THROW(server.add("GET", bad, handler), std::invalid_argument) << bad;
  }
  EXPECT_NO_THROW(server.add("GET", "/", handler));
  EXPECT_EQ(server.dispatch(make_request("GET", "/")).status, 200);
}

}  // namespace
}  // namespace tamsel::http
