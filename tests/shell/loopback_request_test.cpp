/*
 * Checks that post_loopback_request sends a fixed request unchanged and gives up quickly when it
 * gets nowhere. OneShotListener plays the receiving side: it collects one connection's bytes on
 * another thread and hands them over through a future. The failure tests use a port with no
 * listener and one whose queue is full, and measure only the time taken.
 */
#include "shell/src/loopback_request.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "tests/fakes/sidecar_process.h"

namespace tamsel::shell {
namespace {

// A listener on 127.0.0.1 that takes one connection and keeps all it received.
class OneShotListener {
 public:
  // The zeroed sin_port lets the kernel choose a free port, which getsockname then reads back.
  // Listening starts before the thread does, so a client can connect even before accept runs.
  OneShotListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 1);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Reads until the sender closes its end, so the result is complete only then. The descriptor
    // is captured by value, which keeps the thread off the object's fields.
    received_ = std::async(std::launch::async, [fd = fd_] {
      int conn = ::accept(fd, nullptr, nullptr);
      std::string data;
      char buf[256];
      ssize_t n;
      while ((n = ::read(conn, buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(n));
      ::close(conn);
      return data;
    });
  }
  ~OneShotListener() { ::close(fd_); }

  std::uint16_t port() const { return port_; }
  // Blocks until the connection has ended. A future gives its value once, so call this once per
  // listener.
  std::string received() { return received_.get(); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::future<std::string> received_;
};

struct RequestCase {
  const char* name;
  std::string_view request;
  std::size_t bytes;
  const char* first_line;
};
// Names the case in test listings instead of dumping its bytes.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class LoopbackRequest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(LoopbackRequest, ArrivesByteForByteWithoutAKey) {
  OneShotListener listener;
  post_loopback_request(listener.port(), GetParam().request);
  std::string got = listener.received();
  EXPECT_EQ(got.size(), GetParam().bytes);
  EXPECT_EQ(got, std::string(GetParam().first_line) +
                     "\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(got.find("X-API-Key"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoopbackRequest,
    ::testing::Values(
        RequestCase{"shutdown", kShutdownRequest, 67, "POST /api/shutdown HTTP/1.0"},
        RequestCase{"checkpoint", kCheckpointRequest, 69, "POST /api/checkpoint HTTP/1.0"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(LoopbackRequestFailure, NobodyListeningIsSilentAndQuick) {
  int port = tamsel::test::free_port();
  auto start = std::chrono::steady_clock::now();
  post_loopback_request(static_cast<std::uint16_t>(port), kShutdownRequest);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
}

TEST(LoopbackRequestFailure, AListenerThatNeverAcceptsCostsNoMoreThanTheTimeOut) {
  // A full backlog: the kernel completes no further handshakes, so connect must time out.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::uint16_t port = ntohs(addr.sin_port);
  // Four attempts are more than a backlog of 0 holds. They are non-blocking because a blocking
  // connect would hang the test itself once the queue is full, and they stay open so that it stays
  // full during the measured call.
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(c);
  }
  auto start = std::chrono::steady_clock::now();
  post_loopback_request(port, kShutdownRequest);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  for (int c : fillers) ::close(c);
  ::close(fd);
}

}  // namespace
}  // namespace tamsel::shell
