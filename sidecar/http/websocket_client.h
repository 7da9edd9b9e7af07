// A blocking WebSocket client for one short session with an outside feed: connect, send text
// messages, receive text messages with a deadline per read, close. Each client runs its own
// event loop on the calling thread, so sessions on different threads never share state.
//
// wss:// connections verify the server's certificate chain against a CA list and its name
// against the host of the URL (SNI is sent for host names); plain ws:// is allowed only for
// a loopback host, since whatever is sent over it travels in the clear.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tamsel::http {

// A WebSocket address, checked (see parse_websocket_url).
struct WebSocketUrl {
  bool tls = true;
  std::string host;    // without brackets for an IPv6 literal
  std::string port;    // "443" / "80" when the URL names none
  std::string target;  // path and query, "/" when empty
};

// Reads "wss://host[:port][/path][?query]" or "ws://..." (scheme case ignored). Throws
// std::invalid_argument for another scheme, a missing or malformed host or port, user
// information, blanks or control bytes, and for ws:// to a host that is not 127.0.0.1,
// localhost or [::1]. The text names the rule broken, never the whole URL's query.
WebSocketUrl parse_websocket_url(std::string_view url);

// The connection could not be opened, failed or was closed by the peer. timed_out() tells a
// deadline that ran out from any other failure.
class WebSocketError : public std::runtime_error {
 public:
  WebSocketError(const std::string& message, bool timed_out)
      : std::runtime_error(message), timed_out_(timed_out) {}
  bool timed_out() const noexcept { return timed_out_; }

 private:
  bool timed_out_;
};

struct WebSocketOptions {
  // Bounds resolving, connecting, the TLS handshake and the WebSocket upgrade together.
  std::chrono::milliseconds open_timeout{30'000};
  // PEM file of the only authorities trusted; without one the system's CA list is used.
  std::optional<std::filesystem::path> ca_file;
  std::string user_agent = "Tamsel/1.0";
};

// Not thread-safe: one thread uses a client from start to end. No WebSocket pings are sent;
// pings from the server are answered.
class WebSocketClient {
 public:
  // Opens the connection. Throws std::invalid_argument for a refused URL (see
  // parse_websocket_url) and WebSocketError when the host cannot be reached, its certificate
  // or name does not verify, or the upgrade is refused.
  WebSocketClient(std::string_view url, const WebSocketOptions& options);
  ~WebSocketClient();
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  // Sends one text message. Throws WebSocketError when the connection has failed.
  void send(std::string_view text);

  // The next text or binary message, waiting at most `wait`; nullopt when none arrived in
  // time, after which the connection is unusable and only close() may follow. Throws
  // WebSocketError when the connection fails or the peer closes it.
  std::optional<std::string> receive(std::chrono::milliseconds wait);

  // Ends the session: a closing handshake (bounded by a short wait) when the connection is
  // still sound, then the socket is closed. Never throws; later calls do nothing.
  void close() noexcept;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tamsel::http
