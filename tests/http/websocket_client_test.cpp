// WebSocket addresses: what is read from them, and which are refused before any connection
// (the TLS checks run against the fake DXLink feed in the market tests).
#include "sidecar/http/websocket_client.h"

#include <gtest/gtest.h>

namespace tamsel::http {
namespace {

TEST(WebSocketUrl, ReadsHostPortAndTarget) {
  struct Case {
    const char* url;
    bool tls;
    const char* host;
    const char* port;
    const char* target;
  } cases[] = {
      {"wss://tasty-openapi-ws.dxfeed.com/realtime", true, "tasty-openapi-ws.dxfeed.com", "443",
       "/realtime"},
      {"WSS://feed.example:8443", true, "feed.example", "8443", "/"},
      {"wss://feed.example?x=1", true, "feed.example", "443", "/?x=1"},
      {"ws://127.0.0.1:9001/realtime", false, "127.0.0.1", "9001", "/realtime"},
      {"ws://localhost/a/b", false, "localhost", "80", "/a/b"},
      {"ws://[::1]:9001/", false, "::1", "9001", "/"},
  };
  for (const auto& c : cases) {
    WebSocketUrl url = parse_websocket_url(c.url);
    EXPECT_EQ(url.tls, c.tls) << c.url;
    EXPECT_EQ(url.host, c.host) << c.url;
    EXPECT_EQ(url.port, c.port) << c.url;
    EXPECT_EQ(url.target, c.target) << c.url;
  }
}

TEST(WebSocketUrl, RefusesUnsafeOrMalformedAddresses) {
  struct Case {
    const char* url;
    const char* reason;
  } cases[] = {
      {"ws://feed.example/realtime", "plain ws:// is allowed only for"},
      {"ws://10.0.0.5:80/", "plain ws:// is allowed only for"},
      {"https://feed.example/", "must start with wss://"},
      {"feed.example/realtime", "must start with wss://"},
      {"wss://user:secret@feed.example/", "user information"},
      {"wss://feed.example:0/", "no valid host[:port]"},
      {"wss://feed.example:99999/", "no valid host[:port]"},
      {"wss:///realtime", "no valid host[:port]"},
      {"wss://[::1/", "no valid host[:port]"},
      {"wss://feed.example/a b", "blanks"},
      {"wss://feed.example/#frag", "fragment"},
      {"", "empty"},
  };
  for (const auto& c : cases) {
    try {
      parse_websocket_url(c.url);
      ADD_FAILURE() << c.url << " was accepted";
    } catch (const std::invalid_argument& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find(c.reason), std::string::npos) << c.url << ": " << text;
      EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    }
  }
}

TEST(WebSocketClient, AnUnreachableHostFailsWithinTheOpenTime) {
  // A port nothing listens on: refused at once, reported as a connection failure.
  WebSocketOptions options;
  options.open_timeout = std::chrono::seconds(5);
  try {
    WebSocketClient client("ws://127.0.0.1:1/realtime", options);
    ADD_FAILURE() << "connected to a closed port";
  } catch (const WebSocketError& e) {
    EXPECT_FALSE(e.timed_out());
    EXPECT_NE(std::string(e.what()).find("connecting failed"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace tamsel::http
