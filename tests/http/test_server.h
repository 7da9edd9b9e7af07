// Fixtures for the socket tests of the HTTP layer: a Server listening on 127.0.0.1 at a port
// of the system's choice on its own thread, and a raw HTTP/1.x client that reads exactly one
// answer at a time from one connection.
#pragma once

#include "sidecar/http/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace tamsel::http::testing {

// Binds socket `fd` to 127.0.0.1 at a port of the system's choice; the port, or -1.
inline int bind_loopback(int fd) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return -1;
  }
  return ntohs(address.sin_port);
}

// Starts listening in the constructor, stops and joins in the destructor.
class RunningServer {
 public:
  explicit RunningServer(Server& server) : server_(server) {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    if (!server_.wait_until_ready(std::chrono::seconds(5))) {
      throw std::runtime_error("server did not start");
    }
  }
  ~RunningServer() {
    server_.stop();
    thread_.join();
  }
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;

  int port() const { return port_; }

 private:
  Server& server_;
  int port_ = -1;
  std::thread thread_;
};

struct RawAnswer {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;                            // de-chunked
  std::optional<std::string> header(const std::string& lower_name) const {
    const auto found = headers.find(lower_name);
    if (found == headers.end()) return std::nullopt;
    return found->second;
  }
};

// One TCP connection to 127.0.0.1:port.
class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (fd_ < 0) throw std::runtime_error("socket");
    timeval timeout{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("connect");
    }
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  void send_all(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send");
      sent += static_cast<std::size_t>(n);
    }
  }

  // Reads one answer (Content-Length or chunked); throws when the connection ends first.
  RawAnswer read_answer() {
    RawAnswer answer;
    const std::string head = read_until("\r\n\r\n");
    parse_head(head, answer);
    if (const auto length = answer.header("content-length")) {
      answer.body = read_exactly(std::stoul(*length));
    } else if (answer.header("transfer-encoding") == "chunked") {
      answer.body = read_chunked();
    }
    return answer;
  }

  // Reads the next chunk of a chunked body ("" for the last one).
  std::string read_chunk() {
    const std::string size_line = read_until("\r\n");
    const std::size_t size = std::stoul(size_line, nullptr, 16);
    std::string data = read_exactly(size);
    read_exactly(2);
    return data;
  }

  // Reads an answer's head only (for streams read chunk by chunk).
  RawAnswer read_head() {
    RawAnswer answer;
    parse_head(read_until("\r\n\r\n"), answer);
    return answer;
  }

  // Sends `head` (a request line and headers announcing a chunked body), then chunks of
  // zeros until `total` bytes went out or the server answered or closed; returns the bytes
  // of body sent. The server's answer is left to read_answer().
  std::size_t send_chunked_zeros(const std::string& head, std::size_t total) {
    send_all(head);
    constexpr std::size_t kChunk = 64 * 1024;
    char size_line[32];
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", kChunk);
    const std::string chunk = size_line + std::string(kChunk, '\0') + "\r\n";
    std::size_t sent = 0;
    while (sent < total) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, 0) > 0) break;  // an answer (or the close) arrived
      std::size_t at = 0;
      while (at < chunk.size()) {
        const ssize_t n = ::send(fd_, chunk.data() + at, chunk.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return sent;  // the server closed its end
        at += static_cast<std::size_t>(n);
      }
      sent += kChunk;
    }
    if (sent >= total) send_all("0\r\n\r\n");
    return sent;
  }

  int fd() const { return fd_; }

  // True when the peer has closed the connection (reads nothing more).
  bool peer_closed() {
    char byte = 0;
    return pending_.empty() && ::recv(fd_, &byte, 1, 0) == 0;
  }

 private:
  void fill() {
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) throw std::runtime_error("connection ended");
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
  std::string read_until(const std::string& marker) {
    std::size_t at = 0;
    while ((at = pending_.find(marker)) == std::string::npos) fill();
    std::string out = pending_.substr(0, at);
    pending_.erase(0, at + marker.size());
    return out;
  }
  std::string read_exactly(std::size_t size) {
    while (pending_.size() < size) fill();
    std::string out = pending_.substr(0, size);
    pending_.erase(0, size);
    return out;
  }
  std::string read_chunked() {
    std::string body;
    for (std::string chunk = read_chunk(); !chunk.empty(); chunk = read_chunk()) body += chunk;
    return body;
  }
  static void parse_head(const std::string& head, RawAnswer& answer) {
    const auto first_end = head.find("\r\n");
    const std::string status_line = head.substr(0, first_end);
    answer.status = std::stoi(status_line.substr(status_line.find(' ') + 1, 3));
    std::size_t at = first_end == std::string::npos ? head.size() : first_end + 2;
    while (at < head.size()) {
      auto end = head.find("\r\n", at);
      if (end == std::string::npos) end = head.size();
      const std::string line = head.substr(at, end - at);
      const auto colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      answer.headers[name] = value;
      at = end + 2;
    }
  }

  int fd_;
  std::string pending_;
};

// Resident memory of process `pid` ("self" for this one), in bytes; 0 when unreadable.
inline std::size_t resident_bytes(const std::string& pid = "self") {
  std::FILE* statm = std::fopen(("/proc/" + pid + "/statm").c_str(), "r");
  if (!statm) return 0;
  unsigned long size = 0;
  unsigned long resident = 0;
  const int read = std::fscanf(statm, "%lu %lu", &size, &resident);
  std::fclose(statm);
  return read == 2 ? resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

}  // namespace tamsel::http::testing
