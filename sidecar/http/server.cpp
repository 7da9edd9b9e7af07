#include "sidecar/http/server.h"

#include "common/json_instances.h"
#include "sidecar/http/cors.h"
#include "sidecar/http/request_deadline.h"
#include "sidecar/http/sse.h"
#include "sidecar/http/validation.h"
#include "common/listen_port.h"
#include "sidecar/platform/allocator.h"
#include "common/text.h"

#include <httplib.h>

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace tamsel::http {
namespace {

using nlohmann::ordered_json;

// Headers the library adds to every request itself; a client's own copies are dropped with
// them so that no route can mistake one for the peer address.
bool is_library_header(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

// True for a request the library would wait on for a body until the connection ends: one of
// the methods it reads a body for, framed neither by Content-Length nor by chunks. Such a
// request has an empty body (browsers send a body-less DELETE or PATCH this way).
bool has_unframed_empty_body(const httplib::Request& in) {
  const bool reads_body = in.method == "POST" || in.method == "PUT" || in.method == "PATCH" ||
                          in.method == "DELETE";
  return reads_body && !in.has_header("Content-Length") && !in.has_header("Transfer-Encoding");
}

void default_error_logger(const Request& request, std::string_view what) {
  std::fprintf(stderr, "Exception in %s %s: %.*s\n", request.method.c_str(),
               request.path.c_str(), static_cast<int>(what.size()), what.data());
}

// The one place where a handler's (or the hook's) exception becomes an answer.
Response answer_for_exception(std::exception_ptr thrown, const Request& request,
                              const Server::ErrorLogger& log) {
  try {
    std::rethrow_exception(std::move(thrown));
  } catch (const HttpError& error) {
    return Response::error(error.status(), error.detail());
  } catch (const ValidationError& error) {
    return Response::json_ordered(ordered_json{{"detail", error.detail()}}, 422);
  } catch (const std::exception& error) {
    if (log) log(request, error.what());
  } catch (...) {
    if (log) log(request, "unknown exception");
  }
  return Response::text(500, "Internal Server Error");
}

void validate_int_params(const Route& route, std::vector<PathParam>& params) {
  std::vector<ValidationIssue> issues;
  std::size_t index = 0;
  for (const RouteSegment& segment : route.segments) {
    if (!segment.is_param) continue;
    PathParam& param = params[index++];
    if (!segment.is_int) continue;
    param.integer = lax_int_from_text(param.text);
    if (!param.integer) {
      issues.push_back({"int_parsing", ordered_json{"path", param.name},
                        "Input should be a valid integer, unable to parse string as an integer",
                        param.text, nullptr});
    }
  }
  if (!issues.empty()) throw ValidationError(std::move(issues));
}

// Path and query values reach handlers as text; bytes that are not UTF-8 are a bad value
// like any other (422), not a failure deep in a handler.
void validate_utf8(const Request& request) {
  std::vector<ValidationIssue> issues;
  const auto refuse = [&issues](const char* where, const std::string& name) {
    issues.push_back({"string_unicode", ordered_json{where, name},
                      "Input should be a valid string, unable to parse raw data as a unicode "
                      "string",
                      nullptr, nullptr});
  };
  for (const PathParam& param : request.path_params) {
    if (!text::is_utf8(param.text)) refuse("path", param.name);
  }
  for (const auto& [name, value] : request.query_params) {
    if (!text::is_utf8(name) || !text::is_utf8(value)) refuse("query", name);
  }
  if (!issues.empty()) throw ValidationError(std::move(issues));
}

// The request line, each header line (both with their line ends) and all header lines
// together. The line limits are those the library is built with; the server stops reading at
// them either way, so that an answer always comes from here.
constexpr std::size_t kMaxLineBytes = 8192;
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

std::string library_error_text(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 414:
      return "URI too long: the request line is limited to " + std::to_string(kMaxLineBytes) +
             " bytes";
    case 431:
      return "Request header fields too large: each line is limited to " +
             std::to_string(kMaxLineBytes) + " bytes and all of them to " +
             std::to_string(kMaxHeaderBytes) + " bytes";
    default: return "Error";
  }
}

std::string body_limit_text(std::size_t limit) {
  constexpr std::size_t kMiB = 1024 * 1024;
  const std::string size = limit % kMiB == 0 ? std::to_string(limit / kMiB) + " MiB"
                                             : std::to_string(limit) + " bytes";
  return "Request body too large: the limit is " + size;
}

Request from_library(const httplib::Request& in) {
  HeaderList headers;
  headers.reserve(in.headers.size());
  for (const auto& [name, value] : in.headers) {
    if (!is_library_header(name)) headers.emplace_back(name, value);
  }
  Request request = make_request(in.method, in.target, in.body, std::move(headers));
  request.remote_addr = in.remote_addr;
  request.remote_port = in.remote_port;
  request.local_addr = in.local_addr;
  request.local_port = in.local_port;
  return request;
}

// What a stream's error log needs of a request, kept apart from its (moved) body.
Request summary_of(const Request& request) {
  Request summary;
  summary.method = request.method;
  summary.path = request.path;
  summary.remote_addr = request.remote_addr;
  summary.remote_port = request.remote_port;
  return summary;
}

// The body size a request announces: its Content-Length, or 0 without one (chunks are
// counted as they arrive). A value that is not a number counts as over any limit.
std::size_t declared_length(const httplib::Request& in) {
  if (!in.has_header("Content-Length")) return 0;
  const std::string value = in.get_header_value("Content-Length");
  if (value.empty() || value.size() > 19 ||
      !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::numeric_limits<std::size_t>::max();
  }
  return static_cast<std::size_t>(std::stoull(value));
}

// Ends the connection once this answer is written: the rest of the request's body is still on
// the socket, and the library would otherwise read it as the next request. The answer goes
// out whole, marked "Connection: close"; the writer then reports a failure, which is how the
// library is told to close.
void close_after_answer(const httplib::Request& in, httplib::Response& out) {
  auto& headers = const_cast<httplib::Request&>(in).headers;  // the library's own, mutable
  headers.erase("Connection");
  headers.emplace("Connection", "close");
  if (out.body.empty()) return;  // nothing to write: the library closes on "Connection: close"
  auto body = std::make_shared<const std::string>(std::move(out.body));
  out.body.clear();
  const std::string type = out.get_header_value("Content-Type");
  out.headers.erase("Content-Type");
  out.set_content_provider(body->size(), type,
                           [body](std::size_t offset, std::size_t length,
                                  httplib::DataSink& sink) {
                             sink.write(body->data() + offset, length);
                             return false;
                           });
}

// Writes events straight into the chunked answer; every write is one chunk on the socket.
class LibrarySink final : public EventSink {
 public:
  explicit LibrarySink(httplib::DataSink& sink) : sink_(sink) {}

  bool send(const nlohmann::json& event) override {
    if (gone_) return false;
    const std::string bytes = format_event(event);
    if (!sink_.write(bytes.data(), bytes.size())) gone_ = true;
    return !gone_;
  }

  bool client_gone() const override { return gone_ || !sink_.is_writable(); }

  bool heartbeat() override {
    if (gone_) return false;
    static constexpr char kComment[] = ":\n\n";
    if (!sink_.write(kComment, sizeof(kComment) - 1)) gone_ = true;
    return !gone_;
  }

 private:
  httplib::DataSink& sink_;
  bool gone_ = false;
};

// The library's worker pool, which grows: `base` workers from the start, one more whenever a
// connection arrives while every worker is busy, up to `most`. Each connection holds a
// worker for its whole life (an open stream, a slow client until its deadline), so a fixed
// pool that they fill leaves a new request waiting; the cap keeps a flood from taking every
// thread the system has.
class GrowingPool final : public httplib::TaskQueue {
 public:
  GrowingPool(std::size_t base, std::size_t most) : most_(std::max(base, most)) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < base; ++i) add_worker();
  }
  ~GrowingPool() override { shutdown(); }

  void enqueue(std::function<void()> job) override {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (idle_ < jobs_.size() && workers_.size() < most_) add_worker();
    ready_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
    }
    ready_.notify_all();
    for (auto& worker : workers_) worker.join();
  }

 private:
  void add_worker() {
    if (!stopping_) workers_.emplace_back([this] { work(); });
  }

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) return;  // stopping, nothing left
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  const std::size_t most_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> workers_;  // grows only under mutex_, joined after stopping_
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// The header lines of one request as the client sent them. The library trims every header
// value and drops a header whose value is empty, so a key sent with a blank around it would
// pass the key check and an empty Host would look like none; the request gets those two back
// as sent before anything reads it.
class SentHeaders {
 public:
  void start() {
    text_.clear();
    open_ = true;
    in_request_line_ = true;
    line_bytes_ = 0;
    refusal_ = 0;
  }
  // Keeps `bytes` while the header lines are still arriving (they end with a blank line);
  // false once a line or all of them run past their limits (refusal() then tells which).
  bool keep(const char* bytes, std::size_t length) {
    if (!open_) return true;
    for (std::size_t i = 0; i < length && open_; ++i) {
      text_.push_back(bytes[i]);
      if (bytes[i] == '\n') {
        in_request_line_ = false;
        line_bytes_ = 0;
      } else if (++line_bytes_ >= kMaxLineBytes) {  // with its "\n", over the limit
        refusal_ = in_request_line_ ? 414 : 431;
      }
      if (!refusal_ && text_.size() > kMaxHeaderBytes) refusal_ = 431;
      if (refusal_) {
        open_ = false;
        return false;
      }
      if (text_.ends_with("\r\n\r\n") || text_.ends_with("\n\n")) open_ = false;
    }
    return true;
  }
  // 414 when the request line ran past its limit, 431 when the header lines did; else 0.
  int refusal() const { return refusal_; }
  // The method and the target as far as they were read (for the access log).
  std::pair<std::string, std::string> request_line_start() const {
    const std::string line = text_.substr(0, text_.find_first_of("\r\n"));
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) return {line, ""};
    std::string target = line.substr(space + 1);
    target = target.substr(0, target.find(' '));
    return {line.substr(0, space), target};
  }
  void apply_to(httplib::Request& request) const {
    std::optional<std::string> host;
    std::optional<std::string> key;
    std::size_t at = text_.find('\n');  // past the request line
    while (at != std::string::npos && at + 1 < text_.size()) {
      const std::size_t end = text_.find('\n', at + 1);
      std::string line = text_.substr(at + 1, (end == std::string::npos ? text_.size() : end) - at - 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      at = end;
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      const std::string name = text::lower(line.substr(0, colon));
      // One blank after the colon separates name and value; anything else is the value's.
      std::string value = line.substr(colon + 1);
      if (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
      if (name == "host" && !host) host = value;
      if (name == "x-api-key" && !key) key = value;
    }
    if (host && text::trim(*host).empty() && !request.has_header("Host")) {
      request.headers.emplace("Host", "");
    }
    if (key) {
      request.headers.erase("X-API-Key");
      request.headers.emplace("X-API-Key", *key);
    }
  }

 private:
  std::string text_;
  bool open_ = false;
  bool in_request_line_ = true;
  std::size_t line_bytes_ = 0;
  int refusal_ = 0;
};

// One accepted connection as the library's request parser reads it: buffered reads and
// writes with the library's time-outs, and the header lines of each request kept as sent.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(socket_t sock, std::chrono::microseconds read_timeout,
                   std::chrono::microseconds write_timeout)
      : sock_(sock), read_timeout_(read_timeout), write_timeout_(write_timeout) {}

  bool is_readable() const override { return at_ < filled_ || wait_for(POLLIN, read_timeout_); }
  bool is_writable() const override { return wait_for(POLLOUT, write_timeout_) && alive(); }

  ssize_t read(char* out, std::size_t size) override {
    if (at_ == filled_) {
      if (!wait_for(POLLIN, read_timeout_)) return -1;
      const ssize_t n = ::recv(sock_, buffer_.data(), buffer_.size(), 0);
      if (n <= 0) return n;
      at_ = 0;
      filled_ = static_cast<std::size_t>(n);
    }
    const std::size_t n = std::min(size, filled_ - at_);
    std::copy_n(buffer_.data() + at_, n, out);
    at_ += n;
    if (!sent_headers_.keep(out, n)) return -1;  // header lines without end: drop the client
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* bytes, std::size_t size) override {
    // A request cut at its limits is answered by refuse() alone, never by the library's
    // parser as well.
    if (sent_headers_.refusal() || !is_writable()) return -1;
    return ::send(sock_, bytes, size, MSG_NOSIGNAL);
  }

  // Answers a request cut at its limits (414 or 431, marked "Connection: close"); false when
  // the answer could not be written.
  bool refuse(const Response& answer) {
    const std::string bytes = "HTTP/1.1 " + std::to_string(answer.status) + " " +
                              (answer.status == 414 ? "URI Too Long"
                                                    : "Request Header Fields Too Large") +
                              "\r\nContent-Type: " + answer.content_type +
                              "\r\nContent-Length: " + std::to_string(answer.body.size()) +
                              "\r\nConnection: close\r\n\r\n" + answer.body;
    for (std::size_t at = 0; at < bytes.size();) {
      if (!wait_for(POLLOUT, write_timeout_)) return false;
      const ssize_t n = ::send(sock_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Ends the sending side, then reads and drops what the client still sends, for a bounded
  // time and amount: closing with unread bytes would reset the connection, and with it the
  // answer the client has not read yet.
  void drain_before_close() {
    ::shutdown(sock_, SHUT_WR);
    constexpr std::size_t kMostDropped = 4u * 1024 * 1024;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (std::size_t dropped = 0; dropped < kMostDropped;) {
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !wait_for(POLLIN, left)) return;
      const ssize_t n = ::recv(sock_, buffer_.data(), buffer_.size(), 0);
      if (n <= 0) return;
      dropped += static_cast<std::size_t>(n);
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    end_point(::getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    end_point(::getsockname, ip, port);
  }
  socket_t socket() const override { return sock_; }

  // True when the next request has begun to arrive (or already has) within `timeout`.
  bool wait_for_request(std::chrono::microseconds timeout) const {
    return at_ < filled_ || wait_for(POLLIN, timeout);
  }
  SentHeaders& sent_headers() { return sent_headers_; }

 private:
  bool wait_for(short events, std::chrono::microseconds timeout) const {
    pollfd ready{sock_, events, 0};
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
    int n = 0;
    do {
      n = ::poll(&ready, 1, static_cast<int>(ms));
    } while (n < 0 && errno == EINTR);
    return n > 0 && (ready.revents & (events | POLLHUP | POLLERR)) != 0;
  }
  // A peer that has closed its end reads as end of file at once.
  bool alive() const {
    if (at_ < filled_) return true;
    pollfd ready{sock_, POLLIN, 0};
    if (::poll(&ready, 1, 0) <= 0) return true;
    char byte = 0;
    return ::recv(sock_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }
  template <typename Name>
  void end_point(Name name, std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (name(sock_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host,
                      service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
      ip = host;
      port = std::atoi(service);
    }
  }

  const socket_t sock_;
  const std::chrono::microseconds read_timeout_;
  const std::chrono::microseconds write_timeout_;
  std::array<char, 4096> buffer_{};
  std::size_t at_ = 0;
  std::size_t filled_ = 0;
  SentHeaders sent_headers_;
};

// The library's server over ConnectionStream: its connection loop (keep-alive count and
// time-out, the end of serving) with each request's headers restored as sent.
class SentHeadersServer final : public httplib::Server {
 public:
  // Told of each request refused for its size before the library could parse it.
  std::function<void(const AccessRecord&)> refused_logger;

 private:
  bool process_and_close_socket(socket_t sock) override {
    using std::chrono::microseconds;
    using std::chrono::seconds;
    ConnectionStream stream(sock, seconds(read_timeout_sec_) + microseconds(read_timeout_usec_),
                            seconds(write_timeout_sec_) + microseconds(write_timeout_usec_));
    const microseconds idle = seconds(keep_alive_timeout_sec_);
    bool ok = false;
    for (std::size_t left = keep_alive_max_count_;
         left > 0 && svr_sock_ != INVALID_SOCKET && stream.wait_for_request(idle); --left) {
      bool closed = false;
      stream.sent_headers().start();
      ok = process_request(stream, left == 1, closed, [&stream](httplib::Request& request) {
        stream.sent_headers().apply_to(request);
      });
      if (const int status = stream.sent_headers().refusal()) {
        const bool answered = stream.refuse(Response::error(status, library_error_text(status)));
        if (answered && refused_logger) {
          const auto [method, target] = stream.sent_headers().request_line_start();
          std::string address;
          int port = 0;
          stream.get_remote_ip_and_port(address, port);
          constexpr std::size_t kLoggedTarget = 256;
          refused_logger({method, std::string_view(target).substr(0, kLoggedTarget), status,
                          address});
        }
        if (answered) stream.drain_before_close();
        ok = false;
        break;
      }
      if (!ok || closed) break;
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
  }
};

}  // namespace

struct Server::Impl {
  explicit Impl(ServerOptions server_options)
      : options(server_options), deadline(server_options.request_deadline) {}

  Response dispatch(Request request) const;
  Response route(Request& request) const;
  // Steps 2 and 3: the route and the hook. An answer when they give one; else the matched
  // route (its path parameters set on `request`).
  std::optional<Response> admit(Request& request, const Route*& matched) const;
  // What a request with a body is answered before its body is read (steps 2 and 3, and a
  // Content-Length over the limit), with CORS headers; nullopt to read the body.
  std::optional<Response> answer_before_body(Request& request, const httplib::Request& in) const;
  void serve(const httplib::Request& in, httplib::Response& out);
  void serve_with_body(const httplib::Request& in, httplib::Response& out,
                       const httplib::ContentReader& read);
  void write_answer(Response response, const Request& request, httplib::Response& out) const;
  void configure_library();
  int bound_port() const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int sock = listen_socket;
    if (sock < 0 || ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return -1;
    }
    if (address.ss_family == AF_INET) {
      return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    }
    if (address.ss_family == AF_INET6) {
      return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    }
    return -1;
  }
  void raise_backlog() const {
    // listen() on a listening socket only changes its backlog.
    if (const int sock = listen_socket; sock >= 0) ::listen(sock, SOMAXCONN);
  }

  ServerOptions options;
  Router router;
  BeforeHook before;
  std::optional<CorsPolicy> cors;
  AccessLogger access_logger;
  ErrorLogger error_logger = default_error_logger;
  SentHeadersServer http;
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> in_listen{false};
  std::atomic<int> listen_socket{-1};
  RequestDeadline deadline;
};

Response Server::Impl::dispatch(Request request) const {
  const std::optional<std::string> origin = cors ? request.header("Origin") : std::nullopt;
  if (origin && CorsPolicy::is_preflight(request)) return cors->preflight(request);
  Response response = route(request);
  if (origin) cors->decorate(*origin, response);
  platform::release_free_memory_when_quiet();  // notes the time only; frees after the load
  return response;
}

std::optional<Response> Server::Impl::admit(Request& request, const Route*& matched) const {
  RouteMatch match = router.match(request.method, request.path);
  if (match.outcome == RouteMatch::Outcome::NotFound) return Response::error(404, "Not Found");
  if (match.outcome == RouteMatch::Outcome::MethodNotAllowed) {
    Response response = Response::error(405, "Method Not Allowed");
    response.set_header("Allow", match.route->method);
    return response;
  }
  matched = match.route;
  request.path_params = std::move(match.params);
  if (before) return before(request);
  return std::nullopt;
}

Response Server::Impl::route(Request& request) const {
  try {
    const Route* matched = nullptr;
    if (std::optional<Response> answer = admit(request, matched)) return std::move(*answer);
    if (request.body.size() > options.payload_max_bytes) {
      return Response::error(413, body_limit_text(options.payload_max_bytes));
    }
    validate_utf8(request);
    validate_int_params(*matched, request.path_params);
    return matched->handler(request);
  } catch (...) {
    return answer_for_exception(std::current_exception(), request, error_logger);
  }
}

std::optional<Response> Server::Impl::answer_before_body(Request& request,
                                                         const httplib::Request& in) const {
  std::optional<Response> answer;
  try {
    const Route* matched = nullptr;
    answer = admit(request, matched);
    if (!answer && declared_length(in) > options.payload_max_bytes) {
      answer = Response::error(413, body_limit_text(options.payload_max_bytes));
    }
  } catch (...) {
    answer = answer_for_exception(std::current_exception(), request, error_logger);
  }
  if (answer) {
    if (const auto origin = cors ? request.header("Origin") : std::nullopt) {
      cors->decorate(*origin, *answer);
    }
  }
  return answer;
}

void Server::Impl::serve_with_body(const httplib::Request& in, httplib::Response& out,
                                   const httplib::ContentReader& read) {
  Request request = from_library(in);
  const Request summary = summary_of(request);
  // The key check, the route and a declared size need no body: a refused request is
  // answered from its headers, and its body is never read.
  if (std::optional<Response> early = answer_before_body(request, in)) {
    write_answer(std::move(*early), summary, out);
    close_after_answer(in, out);
    return;
  }
  // Counted as it arrives, whether framed by Content-Length or by chunks.
  std::string body;
  bool too_large = false;
  const bool complete = read([&](const char* data, std::size_t length) {
    if (length > options.payload_max_bytes - body.size()) {
      too_large = true;
      return false;
    }
    body.append(data, length);
    return true;
  });
  if (!complete) {
    write_answer(too_large ? Response::error(413, body_limit_text(options.payload_max_bytes))
                           : Response::error(400, library_error_text(400)),
                 summary, out);
    close_after_answer(in, out);
    return;
  }
  deadline.request_read(in.remote_addr, in.remote_port);
  request.body = std::move(body);
  write_answer(dispatch(std::move(request)), summary, out);
}

void Server::Impl::serve(const httplib::Request& in, httplib::Response& out) {
  deadline.request_read(in.remote_addr, in.remote_port);
  Request request = from_library(in);
  const Request summary = summary_of(request);
  write_answer(dispatch(std::move(request)), summary, out);
}

void Server::Impl::write_answer(Response response, const Request& request,
                                httplib::Response& out) const {
  out.status = response.status;
  for (auto& [name, value] : response.headers) out.set_header(name, value);
  if (response.shared_body && !response.shared_body->empty()) {
    // Written from the shared text itself: a kept answer of megabytes is not copied again
    // for every client that asks for it.
    std::shared_ptr<const std::string> text = std::move(response.shared_body);
    const std::size_t size = text->size();
    out.set_content_provider(size, response.content_type,
                             [text](std::size_t offset, std::size_t length,
                                    httplib::DataSink& sink) {
                               return sink.write(text->data() + offset, length);
                             });
    return;
  }
  if (!response.stream) {
    out.body = std::move(response.body);
    out.set_header("Content-Type", response.content_type);
    return;
  }
  out.set_chunked_content_provider(
      response.content_type,
      [this, producer = std::move(response.stream), request](std::size_t,
                                                              httplib::DataSink& sink) {
        LibrarySink events(sink);
        try {
          producer(events);
        } catch (const std::exception& error) {
          if (error_logger) error_logger(request, error.what());
        } catch (...) {
          if (error_logger) error_logger(request, "unknown exception");
        }
        sink.done();
        return true;
      });
}

void Server::Impl::configure_library() {
  http.set_tcp_nodelay(true);  // else every keep-alive answer waits ~40 ms for a delayed ACK
  http.set_keep_alive_max_count(options.keep_alive_max_count);
  http.set_keep_alive_timeout(static_cast<time_t>(options.keep_alive_timeout.count()));
  http.set_read_timeout(static_cast<time_t>(options.read_timeout.count()));
  http.set_write_timeout(static_cast<time_t>(options.write_timeout.count()));
  http.set_payload_max_length(options.payload_max_bytes);
  const std::size_t workers = options.worker_threads > 0 ? options.worker_threads : 1;
  const std::size_t most = std::max(workers, options.worker_threads_max);
  // The library takes ownership of the queue it is handed.
  http.new_task_queue = [workers, most] { return new GrowingPool(workers, most); };

  // Address reuse only: the library's defaults add SO_REUSEPORT, with which a second server
  // on a taken port starts silently and shares its connections. The socket is noted: its
  // backlog of 5 (compiled in) is raised after binding, since with 5 a burst of connections
  // from the page loses SYNs and waits a second for their retransmission.
  http.set_socket_options([this](socket_t sock) {
    listen_port::set_reuse_options(sock);
    listen_socket = sock;
  });

  const auto handler = [this](const httplib::Request& in, httplib::Response& out) {
    serve(in, out);
  };
  // Runs before the library reads a body: answer unframed body-less requests here rather
  // than let the worker wait for the client to close (and then answer 400).
  http.set_pre_routing_handler([this](const httplib::Request& in, httplib::Response& out) {
    // Answers go uncompressed, as they always did: the library would brotli-compress JSON
    // at its slowest quality (about 250 ms of CPU for a 200 kB answer) for a loopback
    // client. The request object is the library's own mutable one, handed over as const.
    const_cast<httplib::Request&>(in).headers.erase("Accept-Encoding");
    if (!has_unframed_empty_body(in)) return httplib::Server::HandlerResponse::Unhandled;
    serve(in, out);
    return httplib::Server::HandlerResponse::Handled;
  });
  // One catch-all per method: the routing is ours. Methods with a body get it through a
  // reader, so that the key check comes before the body and the size limit holds for
  // chunked bodies as well (the library bounds only a declared Content-Length).
  const auto with_body = [this](const httplib::Request& in, httplib::Response& out,
                                const httplib::ContentReader& read) {
    serve_with_body(in, out, read);
  };
  http.Get(".*", handler);
  http.Options(".*", handler);
  // The plain handlers serve what the library reads no body for.
  http.Post(".*", handler);
  http.Post(".*", with_body);
  http.Put(".*", handler);
  http.Put(".*", with_body);
  http.Patch(".*", handler);
  http.Patch(".*", with_body);
  http.Delete(".*", handler);
  http.Delete(".*", with_body);
  // Anything that escapes serve() (allocation failure) still gets a bare 500 rather than
  // the library's default, which copies the exception text into a header.
  http.set_exception_handler([](const httplib::Request&, httplib::Response& out,
                                std::exception_ptr) {
    out.status = 500;
    out.set_content("Internal Server Error", "text/plain; charset=utf-8");
  });
  // Errors the library answers itself (a body over the limit, a malformed request line)
  // carry the same {"detail"} body as ours.
  http.set_error_handler(httplib::Server::HandlerWithResponse(
      [this](const httplib::Request&, httplib::Response& out) {
    // Ours already (a body, or one written by a provider when the connection is to close).
    if (!out.body.empty() || out.content_provider_) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    const std::string detail = out.status == 413 ? body_limit_text(options.payload_max_bytes)
                                                 : library_error_text(out.status);
    Response answer = Response::error(out.status, detail);
    out.set_content(answer.body, answer.content_type);
    return httplib::Server::HandlerResponse::Handled;
  }));
  http.refused_logger = [this](const AccessRecord& record) {
    if (access_logger) access_logger(record);
  };
  http.set_logger([this](const httplib::Request& in, const httplib::Response& out) {
    deadline.answer_sent(in.remote_addr, in.remote_port);
    if (access_logger) access_logger({in.method, in.target, out.status, in.remote_addr});
  });
}

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>(options)) {
  impl_->configure_library();
}

Server::~Server() = default;

void Server::add(std::string method, std::string_view pattern, Handler handler) {
  impl_->router.add(std::move(method), pattern, std::move(handler));
}

void Server::set_before(BeforeHook hook) { impl_->before = std::move(hook); }

void Server::set_cors_origins(std::vector<std::string> allowed_origins) {
  impl_->cors.emplace(std::move(allowed_origins));
}

void Server::set_access_logger(AccessLogger logger) { impl_->access_logger = std::move(logger); }

void Server::set_error_logger(ErrorLogger logger) { impl_->error_logger = std::move(logger); }

Response Server::dispatch(Request request) const { return impl_->dispatch(std::move(request)); }

bool Server::listen(const std::string& host, int port) {
  return bind_to_port(host, port) && listen_after_bind();
}

bool Server::bind_to_port(const std::string& host, int port) {
  if (!impl_->http.bind_to_port(host, port)) return false;
  impl_->raise_backlog();
  return true;
}

int Server::bind_to_any_port(const std::string& host) {
  const int bound = impl_->http.bind_to_any_port(host);
  if (bound > 0) impl_->raise_backlog();
  return bound;
}

bool Server::listen_after_bind() {
  // Paired with stop(): whichever runs second sees the other's flag, so a stop issued while
  // the listen is starting is never lost.
  impl_->in_listen = true;
  bool result = false;
  if (!impl_->stop_requested) {
    impl_->deadline.start(impl_->bound_port());
    result = impl_->http.listen_after_bind();
    impl_->deadline.stop();
  }
  impl_->in_listen = false;
  return result;
}

void Server::stop() {
  impl_->stop_requested = true;
  while (impl_->in_listen && !impl_->http.is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  impl_->http.stop();
}

bool Server::is_running() const { return impl_->http.is_running(); }

bool Server::wait_until_ready(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!impl_->http.is_running()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace tamsel::http
