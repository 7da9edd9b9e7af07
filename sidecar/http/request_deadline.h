// A total deadline for reading each request of the server's connections, which the HTTP
// library does not have: it limits each wait for bytes, so a client that sends one header
// byte every few seconds holds a worker for as long as it likes.
//
// The watch scans the process's open sockets whose local port is the server's, and follows
// each connection by its client address and port. From the moment a connection is first
// seen, or its last answer was sent, until its next request reaches a handler, at most
// `deadline` may pass; then the connection is shut down, which ends the library's wait and
// frees the worker. While a handler runs or its answer is written there is no deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace tamsel::http {

class RequestDeadline {
 public:
  explicit RequestDeadline(std::chrono::milliseconds deadline,
                           std::chrono::milliseconds scan_interval = std::chrono::milliseconds(100));
  ~RequestDeadline();
  RequestDeadline(const RequestDeadline&) = delete;
  RequestDeadline& operator=(const RequestDeadline&) = delete;

  // Starts watching the connections accepted on local port `port` (on its own thread).
  void start(int port);
  // Stops the thread; connections are left as they are.
  void stop();

  // The connection of this client has a complete request in a handler.
  void request_read(const std::string& client_addr, int client_port);
  // Its answer has been written: the next request's deadline starts now.
  void answer_sent(const std::string& client_addr, int client_port);

 private:
  struct Connection {
    std::chrono::steady_clock::time_point since;  // start of the current wait for a request
    bool in_handler = false;
    bool seen = false;  // found by the last scan
    bool cut = false;   // already shut down
  };

  void run(int port);
  void scan(int port, std::chrono::steady_clock::time_point now);

  const std::chrono::milliseconds deadline_;
  const std::chrono::milliseconds scan_interval_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::map<std::string, Connection> connections_;  // by "address port" of the client
  std::thread thread_;
};

}  // namespace tamsel::http
