// The one HTTP client every outside-service client is built on (libcurl underneath): a request
// record in, the answer's status, headers and body out, or the body handed over piece by piece
// as it arrives (with a line splitter for server-sent events on top).
#pragma once

#include "sidecar/http/client_url.h"
#include "sidecar/http/url.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamsel::http {

// Header fields in the order sent or received; a name may repeat.
using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// No HTTP answer arrived: refused or reset connection, unknown host, TLS failure (a
// certificate that does not verify included), time-out, an aborted transfer. The text is
// curl's error text with the method and the URL without its query; it never carries the
// request's headers, query or body, which hold tokens and keys.
class TransportError : public std::runtime_error {
 public:
  TransportError(const std::string& message, int curl_code, bool timed_out)
      : std::runtime_error(message), curl_code_(curl_code), timed_out_(timed_out) {}

  int curl_code() const noexcept { return curl_code_; }
  // True when the connect or the total time-out ran out.
  bool timed_out() const noexcept { return timed_out_; }

 private:
  int curl_code_;
  bool timed_out_;
};

struct ClientRequest {
  std::string method = "GET";  // an upper-case token: GET, POST, PUT, PATCH, DELETE, HEAD, ...
  std::string base_url;        // e.g. BaseUrl::str(); see build_url for the joining
  std::string path;            // percent-encoded, without query: "/accounts/5WX01/positions"
  QueryList query;             // unencoded pairs, encoded on sending; order and repeats kept
  HeaderFields headers;        // sent as given, in order
  std::string body;            // sent as is when not empty
  std::string content_type;    // the Content-Type of a non-empty body unless `headers` has one
  std::chrono::milliseconds connect_timeout{10'000};
  // The whole exchange, connecting and reading the body included; zero means no limit (for a
  // stream that may run for minutes).
  std::chrono::milliseconds timeout{30'000};
  // Redirects are answers unless asked for. When followed, custom headers go to the new
  // location too, so ask only for requests that carry no secret in a custom header.
  bool follow_redirects = false;
  // When set, asked at least every 100 ms while the exchange runs (on the calling thread);
  // once it answers true the transfer stops and the answer comes back with aborted = true.
  // For a long stream whose reader may go away (a page that closes its chat).
  std::function<bool()> cancelled;

  // Sets an application/x-www-form-urlencoded body from the pairs (order and repeats kept).
  void set_form(const QueryList& fields);
  // Sets an application/json body; `json_text` is sent exactly as given.
  void set_json(std::string json_text);
};

// Received header fields: lookups compare names without regard to case; repeats are kept.
class ResponseHeaders {
 public:
  void add(std::string name, std::string value);
  // The first field of that name; nullopt when absent.
  std::optional<std::string> get(std::string_view name) const;
  // Every field of that name, in the order received.
  std::vector<std::string> get_all(std::string_view name) const;
  const HeaderFields& fields() const noexcept { return fields_; }
  void clear() noexcept { fields_.clear(); }

 private:
  HeaderFields fields_;
};

struct ClientResponse {
  int status = 0;
  ResponseHeaders headers;  // of the final answer (not of a 100 Continue or followed redirect)
  std::string body;         // for stream(): only a non-2xx answer's body, collected whole
  bool aborted = false;     // the chunk handler or `cancelled` stopped the transfer

  bool ok() const noexcept { return status >= 200 && status < 300; }
  std::optional<std::string> header(std::string_view name) const { return headers.get(name); }
};

// Receives the next piece of a successful (2xx) answer's body as it arrives. Return true to
// read on, false to stop the transfer (the connection is then dropped, not reused).
using ChunkHandler = std::function<bool(std::string_view chunk)>;

// Receives one line of a server-sent event stream, without its line end; "" is the blank line
// that ends an event. Return true to read on, false to stop.
using LineHandler = std::function<bool(std::string_view line)>;

// Thread-safe: one client may be shared by any number of threads; each request runs on a
// curl handle of its own, taken from a small pool so that connections are reused. TLS
// certificates and host names are always verified; only http and https are spoken.
class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and reads the whole answer. Every HTTP status is an answer, 4xx and 5xx
  // included. Throws TransportError when no complete answer arrives, std::invalid_argument
  // for a malformed method, path or header (a CR, LF or NUL in a header would smuggle
  // another header into the request).
  ClientResponse send(const ClientRequest& request) const;

  // As send(), but a 2xx answer's body goes to `on_chunk` piece by piece as it arrives and is
  // not kept; any other status's body is collected into the answer's body (error texts are
  // read whole). When on_chunk returns false the transfer stops and the answer comes back
  // with aborted = true. An exception thrown by on_chunk stops the transfer and reaches the
  // caller unchanged.
  ClientResponse stream(const ClientRequest& request, const ChunkHandler& on_chunk) const;

  // stream() cut into lines (see SseLineSplitter); a last line without a line end is handed
  // over when the answer ends, unless the transfer was stopped.
  ClientResponse stream_lines(const ClientRequest& request, const LineHandler& on_line) const;

 private:
  class HandlePool;
  std::unique_ptr<HandlePool> pool_;
};

// Cuts a server-sent event stream, fed in arbitrary pieces, into lines ended by "\r\n", "\n"
// or "\r" (a "\r\n" split between two pieces still counts once). A byte-order mark at the
// very start is dropped.
class SseLineSplitter {
 public:
  explicit SseLineSplitter(LineHandler on_line);

  // Hands every line completed by `chunk` to the handler; returns false as soon as the
  // handler does (the rest of the chunk is dropped, and so is every later feed).
  bool feed(std::string_view chunk);
  // Hands over a last line that had no line end; call once when the stream has ended.
  bool finish();

 private:
  bool emit(std::string_view line);

  LineHandler on_line_;
  std::string partial_;
  bool after_cr_ = false;
  bool at_start_ = true;
  bool stopped_ = false;
};

}  // namespace tamsel::http
