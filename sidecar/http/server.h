// The sidecar's HTTP server: ordered routes, one hook before every matched route (the key
// check), CORS, and the mapping of a handler's exceptions to answers, over cpp-httplib.
//
// How one request is answered (dispatch):
//   1. A CORS preflight is answered by the CORS rules (cors.h), before anything else.
//   2. The first route whose method and path match is chosen (router.h). No path match:
//      404 {"detail": "Not Found"}, without the hook; a path match under other methods only:
//      405 {"detail": "Method Not Allowed"} with an Allow header, without the hook.
//   3. The before-hook runs; when it returns an answer, that is the answer.
//   4. A body over the size limit is answered 413; path
//      and query values that are not UTF-8 answer 422 (string_unicode); `:int` path
//      parameters are validated (422, loc ["path", name], type int_parsing).
//   5. The handler runs. What it throws is answered in one place:
//        HttpError(status, text)  -> status, {"detail": text}
//        ValidationError          -> 422, {"detail": [{"type", "loc", "msg", "input"}, ...]}
//        anything else            -> 500, plain text "Internal Server Error"; the exception's
//                                    text goes to the error logger, never to the client.
//      The hook's exceptions are answered the same way.
//   6. An answer to an allowed origin gets the CORS headers, whatever its status.
// Over sockets, steps 2 and 3 run on the request's headers before its body is read, so no
// body of a refused request is read; a body is counted as it arrives (chunked or not) and
// a declared or counted size over the limit is answered 413 at once. An answer given before
// the whole body was read closes the connection. A request line over 8192 bytes (with its
// line end) is answered 414, a header line over 8192 bytes or header lines over 64 KiB in all
// 431, and the connection is then closed. A connection may take at most
// request_deadline to deliver each request, and is closed after keep_alive_timeout without
// one (see request_deadline.h).
#pragma once

#include "sidecar/http/errors.h"
#include "sidecar/http/request.h"
#include "sidecar/http/response.h"
#include "sidecar/http/router.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::http {

// Run-time settings of the socket server (the library's compiled-in defaults are too small:
// 5 requests per connection, a worker pool of 8, Nagle's algorithm on).
struct ServerOptions {
  // Each connection holds one worker for its whole life (an open event stream, an idle
  // keep-alive connection until keep_alive_timeout, a slow client until request_deadline),
  // so the pool starts with worker_threads and grows, one worker per connection that finds
  // them all busy, up to worker_threads_max.
  std::size_t worker_threads = 64;
  std::size_t worker_threads_max = 256;
  std::size_t keep_alive_max_count = 1000;
  // A worker waits this long on an idle keep-alive connection before it closes it and
  // serves others.
  std::chrono::seconds keep_alive_timeout{1};
  std::chrono::seconds read_timeout{5};
  // At most this long from a connection's start, or its last answer, until its next request
  // (line, headers and body) has been read; then the connection is closed.
  std::chrono::milliseconds request_deadline{5000};
  std::chrono::seconds write_timeout{5};
  // Larger bodies: 413 before they are read. The routes' largest real bodies are a few kB.
  std::size_t payload_max_bytes = 4u * 1024u * 1024u;
};

// One line of the access log, passed after the answer has been written (for a stream: after
// it ended). target is the path and query as sent.
struct AccessRecord {
  std::string_view method;
  std::string_view target;
  int status;
  std::string_view remote_addr;
};

class Server {
 public:
  // Answers the request itself, or nullopt to let the route run. Sees path, headers and
  // remote_addr; path_params are filled but not yet validated.
  using BeforeHook = std::function<std::optional<Response>(const Request&)>;
  using AccessLogger = std::function<void(const AccessRecord&)>;
  // Receives the request and the text of an exception that became a 500 (or ended a stream).
  using ErrorLogger = std::function<void(const Request&, std::string_view what)>;

  explicit Server(ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Configuration: call these before serving; they are not synchronised with requests.
  // add() throws std::invalid_argument for a malformed pattern (see router.h).
  void add(std::string method, std::string_view pattern, Handler handler);
  void set_before(BeforeHook hook);
  void set_cors_origins(std::vector<std::string> allowed_origins);
  void set_access_logger(AccessLogger logger);
  void set_error_logger(ErrorLogger logger);  // default: one line on standard error

  // Answers one request as described above, without sockets; what handlers and the hook throw
  // never escapes. Takes the request by value (it gains the path parameters). Safe to call
  // from several threads at once once configured. An event stream is returned unstarted (see
  // collect_event_stream in sse.h).
  Response dispatch(Request request) const;

  // Serving. listen() binds and then blocks until stop(); false when binding fails.
  bool listen(const std::string& host, int port);
  bool bind_to_port(const std::string& host, int port);
  int bind_to_any_port(const std::string& host);  // the chosen port, or -1
  bool listen_after_bind();                       // blocks until stop()

  // Ends a running or starting listen; returns at once (listen returns once the workers have
  // finished their current requests). A stopped server is not started again.
  void stop();
  bool is_running() const;
  // Waits until the server accepts connections; false after the timeout.
  bool wait_until_ready(std::chrono::milliseconds timeout) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tamsel::http
