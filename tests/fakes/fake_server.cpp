#include "tests/fakes/fake_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tamsel::test {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// httplib adds these to the request's headers itself; no client sent them.
bool is_library_header(std::string_view name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

std::string json_quote(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

ReceivedRequest received_from(const httplib::Request& req) {
  ReceivedRequest received;
  received.method = req.method;
  received.path = req.path;
  received.raw_target = req.target;
  received.query = http::parse_query(http::split_target(req.target).query);
  for (const auto& [name, value] : req.headers) {
    if (!is_library_header(name)) received.headers.emplace_back(name, value);
  }
  received.body = req.body;
  return received;
}

// The library listens with a backlog of 5, baked in: a burst of connections from a few
// threads overflows it and a dropped SYN costs a second. Listening again widens the queue.
class WideBacklogServer : public httplib::Server {
 public:
  void widen_backlog() { ::listen(svr_sock_, 128); }
};

struct Route {
  std::string method;
  std::string path;
  std::vector<FakeAnswer> answers;
  std::size_t next = 0;
  FakeHandler handler;
};

}  // namespace

FakeAnswer FakeAnswer::json(std::string json_text, int status) {
  FakeAnswer answer;
  answer.status = status;
  answer.body = std::move(json_text);
  return answer;
}

FakeAnswer FakeAnswer::text(std::string text, int status) {
  FakeAnswer answer;
  answer.status = status;
  answer.body = std::move(text);
  answer.content_type = "text/plain";
  return answer;
}

FakeAnswer FakeAnswer::no_content() {
  FakeAnswer answer;
  answer.status = 204;
  answer.content_type.clear();
  return answer;
}

FakeAnswer FakeAnswer::unauthorized(std::string json_text) {
  return json(std::move(json_text), 401);
}

FakeAnswer FakeAnswer::rate_limited(int retry_after_seconds) {
  return json(R"({"error":"rate limit exceeded"})", 429)
      .with_header("Retry-After", std::to_string(retry_after_seconds));
}

FakeAnswer FakeAnswer::server_error(std::string json_text) {
  return json(std::move(json_text), 500);
}

FakeAnswer FakeAnswer::malformed_json() { return json(R"({"data": {"items": [)"); }

FakeAnswer FakeAnswer::event_stream(const std::vector<std::string>& events,
                                    std::chrono::milliseconds interval) {
  FakeAnswer answer;
  answer.content_type = "text/event-stream";
  answer.headers.emplace_back("Cache-Control", "no-cache");
  answer.chunk_interval = interval;
  for (const std::string& event : events) {
    std::string chunk;
    std::size_t start = 0;
    while (true) {
      const auto end = event.find('\n', start);
      chunk += "data: " + event.substr(start, end - start) + "\n";
      if (end == std::string::npos) break;
      start = end + 1;
    }
    answer.chunks.push_back(chunk + "\n");
  }
  return answer;
}

FakeAnswer& FakeAnswer::with_header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

FakeAnswer& FakeAnswer::with_delay(std::chrono::milliseconds wait) {
  delay = wait;
  return *this;
}

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    if (iequals(field, name)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> ReceivedRequest::query_value(std::string_view name) const {
  for (const auto& [key, value] : query) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::vector<std::string> ReceivedRequest::query_values(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : query) {
    if (key == name) values.push_back(value);
  }
  return values;
}

http::QueryList ReceivedRequest::form() const { return http::parse_query(body); }

class FakeServer::Impl {
 public:
  Impl() {
    // A client that gives up (a time-out test) closes its end while the server may still be
    // writing; that must not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    server_.set_tcp_nodelay(true);
    // One request per connection: an idle keep-alive connection would hold a worker (and
    // the destructor) for the library's keep-alive time.
    server_.set_keep_alive_max_count(1);
    // The library's API: it owns the queue it is handed.
    server_.new_task_queue = [] { return new httplib::ThreadPool(16); };
    const auto serve = [this](const httplib::Request& req, httplib::Response& res) {
      handle(req, res);
    };
    server_.Get(".*", serve);
    server_.Post(".*", serve);
    server_.Put(".*", serve);
    server_.Patch(".*", serve);
    server_.Delete(".*", serve);
    server_.Options(".*", serve);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fake server: cannot bind 127.0.0.1");
    server_.widen_backlog();
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() is a no-op until the accept loop runs: a server stopped before that would leave
    // the loop (and the destructor's join) waiting for ever.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_.is_running() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!server_.is_running()) {
      server_.stop();
      thread_.join();
      throw std::runtime_error("fake server: the accept loop did not start");
    }
  }

  ~Impl() {
    {
      std::lock_guard lock(stop_mutex_);
      stopping_ = true;
    }
    stop_signal_.notify_all();
    server_.stop();
    thread_.join();
  }

  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  int port() const { return port_; }

  void script(Route route) {
    std::lock_guard lock(mutex_);
    const auto same = std::find_if(routes_.begin(), routes_.end(), [&](const Route& known) {
      return known.method == route.method && known.path == route.path;
    });
    if (same != routes_.end()) {
      *same = std::move(route);
    } else {
      routes_.push_back(std::move(route));
    }
  }

  std::vector<ReceivedRequest> log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }

  void clear_log() {
    std::lock_guard lock(mutex_);
    log_.clear();
  }

 private:
  void handle(const httplib::Request& req, httplib::Response& res) {
    ReceivedRequest received = received_from(req);
    {
      std::lock_guard lock(mutex_);
      log_.push_back(received);
    }
    const FakeAnswer answer = answer_for(received);
    wait_unless_stopping(answer.delay);
    write(answer, res);
  }

  FakeAnswer answer_for(const ReceivedRequest& received) {
    FakeHandler handler;
    {
      std::lock_guard lock(mutex_);
      auto route = find_route(received.method, received.path);
      // As real servers do, HEAD answers like GET unless scripted on its own.
      if (route == routes_.end() && received.method == "HEAD") {
        route = find_route("GET", received.path);
      }
      if (route == routes_.end()) {
        return FakeAnswer::json(
            R"({"error":)" + json_quote("no fake answer for " + received.method + " " +
                                        received.path) + "}",
            404);
      }
      if (!route->handler) {
        const std::size_t at = std::min(route->next, route->answers.size() - 1);
        ++route->next;
        return route->answers[at];
      }
      handler = route->handler;
    }
    // Outside the lock: a handler may take its time or read the log.
    try {
      return handler(received);
    } catch (const std::exception& error) {
      return FakeAnswer::json(R"({"error":)" + json_quote(error.what()) + "}", 500);
    }
  }

  std::vector<Route>::iterator find_route(std::string_view method, std::string_view path) {
    return std::find_if(routes_.begin(), routes_.end(), [&](const Route& known) {
      return known.method == method && known.path == path;
    });
  }

  // False when the server began to stop during the wait.
  bool wait_unless_stopping(std::chrono::milliseconds wait) {
    std::unique_lock lock(stop_mutex_);
    return !stop_signal_.wait_for(lock, wait, [this] { return stopping_; });
  }

  void write(const FakeAnswer& answer, httplib::Response& res) {
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);
    if (!answer.chunks.empty()) {
      write_chunks(answer, res);
    } else if (!answer.body.empty() || !answer.content_type.empty()) {
      res.set_content(answer.body, answer.content_type);
    }
  }

  void write_chunks(const FakeAnswer& answer, httplib::Response& res) {
    auto next = std::make_shared<std::size_t>(0);
    res.set_chunked_content_provider(
        answer.content_type,
        [this, chunks = answer.chunks, interval = answer.chunk_interval, next](
            std::size_t, httplib::DataSink& sink) {
          if (*next == chunks.size()) {
            sink.done();
            return true;
          }
          if (*next > 0 && !wait_unless_stopping(interval)) return false;
          const std::string& chunk = chunks[(*next)++];
          // An empty chunk would read as the end of the body.
          return chunk.empty() || sink.write(chunk.data(), chunk.size());
        });
  }

  WideBacklogServer server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;  // guards routes_ and log_
  std::vector<Route> routes_;
  std::vector<ReceivedRequest> log_;

  std::mutex stop_mutex_;
  std::condition_variable stop_signal_;
  bool stopping_ = false;
};

FakeServer::FakeServer() : impl_(std::make_unique<Impl>()) {}

FakeServer::~FakeServer() = default;

std::string FakeServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port());
}

int FakeServer::port() const { return impl_->port(); }

void FakeServer::on(std::string method, std::string path, std::vector<FakeAnswer> answers) {
  if (answers.empty()) throw std::invalid_argument("FakeServer::on: no answers for " + path);
  Route route;
  route.method = std::move(method);
  route.path = std::move(path);
  route.answers = std::move(answers);
  impl_->script(std::move(route));
}

void FakeServer::on(std::string method, std::string path, FakeAnswer answer) {
  on(std::move(method), std::move(path), std::vector<FakeAnswer>{std::move(answer)});
}

void FakeServer::on(std::string method, std::string path, FakeHandler handler) {
  Route route;
  route.method = std::move(method);
  route.path = std::move(path);
  route.handler = std::move(handler);
  impl_->script(std::move(route));
}

void FakeServer::on_pages(std::string method, std::string path, std::string page_param,
                          std::vector<FakeAnswer> pages) {
  on(std::move(method), std::move(path),
     FakeHandler([page_param = std::move(page_param), pages = std::move(pages)](
                     const ReceivedRequest& request) {
       const std::string text = request.query_value(page_param).value_or("0");
       std::size_t used = 0;
       long page = -1;
       try {
         page = std::stol(text, &used);
       } catch (const std::exception&) {
         used = 0;
       }
       if (used != text.size() || page < 0 || static_cast<std::size_t>(page) >= pages.size()) {
         return FakeAnswer::json(R"({"error":)" + json_quote("no page " + text) + "}", 404);
       }
       return pages[static_cast<std::size_t>(page)];
     }));
}

std::vector<ReceivedRequest> FakeServer::requests() const { return impl_->log(); }

std::vector<ReceivedRequest> FakeServer::requests(std::string_view method,
                                                  std::string_view path) const {
  std::vector<ReceivedRequest> matching;
  for (ReceivedRequest& request : impl_->log()) {
    if (request.method == method && request.path == path) matching.push_back(std::move(request));
  }
  return matching;
}

std::size_t FakeServer::count(std::string_view method, std::string_view path) const {
  return requests(method, path).size();
}

ReceivedRequest FakeServer::last(std::string_view method, std::string_view path) const {
  std::vector<ReceivedRequest> matching = requests(method, path);
  if (matching.empty()) {
    throw std::out_of_range("FakeServer: no request " + std::string(method) + " " +
                            std::string(path));
  }
  return std::move(matching.back());
}

void FakeServer::clear_log() { impl_->clear_log(); }

}  // namespace tamsel::test
