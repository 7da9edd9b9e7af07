// Latency of /api/ping on the sidecar's HTTP server (its default options) while 48 idle
// keep-alive connections and 16 clients stuck in their headers are open: right after they
// have been opened, and once the idle ones have been let go.
#include "common/json_instances.h"
#include "sidecar/http/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  return fd;
}

const std::string kPing = "GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// Sends a ping and reads until the end of its (small, Content-Length) answer.
void ping(int fd) {
  ::send(fd, kPing.data(), kPing.size(), MSG_NOSIGNAL);
  std::string got;
  char buffer[1024];
  while (got.find("{\"ok\":true}") == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    got.append(buffer, static_cast<std::size_t>(n));
  }
}

double fresh_ping_ms(int port) {
  const auto start = Clock::now();
  const int fd = connect_to(port);
  ping(fd);
  ::close(fd);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
  tamsel::http::Server server;
  server.add("GET", "/api/ping",
             [](const tamsel::http::Request&) { return tamsel::http::Response::json({{"ok", true}}); });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  server.wait_until_ready(std::chrono::seconds(5));

  std::vector<int> fds;
  for (int i = 0; i < 48; ++i) {
    fds.push_back(connect_to(port));
    ping(fds.back());
  }
  const std::string partial = "GET /api/ping HTTP/1.1\r\nHost: 1";
  for (int i = 0; i < 16; ++i) {
    fds.push_back(connect_to(port));
    ::send(fds.back(), partial.data(), partial.size(), MSG_NOSIGNAL);
  }
  const double at_once = fresh_ping_ms(port);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the idle ones are let go
  std::vector<double> later;
  for (int i = 0; i < 21; ++i) later.push_back(fresh_ping_ms(port));
  std::sort(later.begin(), later.end());
  std::printf("ping with 48 idle keep-alive and 16 slow-header connections open: %.2f ms\n",
              at_once);
  std::printf("ping after the idle connections were let go (median of 21): %.2f ms\n",
              later[later.size() / 2]);
  for (const int fd : fds) ::close(fd);
  server.stop();
  serving.join();
  return 0;
}
