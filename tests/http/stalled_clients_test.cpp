// Clients that hold a connection without finishing a request, or keep one open and idle:
// neither may keep the server from answering others for long.
#include "common/json_instances.h"
#include "sidecar/http/server.h"

#include "tests/http/test_server.h"

#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tamsel::http {
namespace {

using testing::RawConnection;
using testing::RunningServer;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void add_ping(Server& server) {
  server.add("GET", "/api/ping", [](const Request&) { return Response::json({{"ok", true}}); });
}

const std::string kPing = "GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// True once the server has closed the connection; waits at most `timeout`.
bool closed_within(RawConnection& connection, std::chrono::milliseconds timeout) {
  pollfd poll_fd{connection.fd(), POLLIN, 0};
  if (::poll(&poll_fd, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char byte = 0;
  return ::recv(connection.fd(), &byte, 1, MSG_DONTWAIT) <= 0;
}

// A client that sends its request line and headers one byte at a time, each well inside the
// library's wait for bytes, is closed once the whole request has taken longer than the
// deadline, instead of holding its worker for as long as it keeps sending.
TEST(StalledClients, HeadersDribbledOutAreCutAtTheDeadline) {
  ServerOptions options;
  options.request_deadline = 1s;
  Server server(options);
  add_ping(server);
  RunningServer running(server);

  RawConnection slow(running.port());
  const std::string request = "GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " +
                              std::string(200, 'x') + "\r\n\r\n";
  const auto start = Clock::now();
  bool closed = false;
  for (std::size_t i = 0; i < request.size() && !closed && Clock::now() - start < 8s; ++i) {
    if (::send(slow.fd(), &request[i], 1, MSG_NOSIGNAL) != 1) break;
    closed = closed_within(slow, 200ms);
  }
  const auto took = Clock::now() - start;
  EXPECT_TRUE(closed) << "the request was never cut";
  EXPECT_LT(took, 6s) << "a 1 s deadline cut the connection late";
  EXPECT_GE(took, 900ms) << "cut before its deadline";
}

// A request still in its handler is never cut, however long it takes, and the connection
// then serves its next request.
TEST(StalledClients, ASlowHandlerIsNotCut) {
  ServerOptions options;
  options.request_deadline = 300ms;
  Server server(options);
  server.add("GET", "/api/slow", [](const Request&) {
    std::this_thread::sleep_for(1s);
    return Response::json({{"ok", true}});
  });
  add_ping(server);
  RunningServer running(server);
  RawConnection connection(running.port());
  connection.send_all("GET /api/slow HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(connection.read_answer().status, 200);
  connection.send_all(kPing);
  EXPECT_EQ(connection.read_answer().status, 200);
}

// Idle keep-alive connections are let go after the keep-alive time, and with every worker of
// the base pool held (idle connections and slow clients), a new request still gets one.
TEST(StalledClients, PingAnswersWhileIdleAndSlowConnectionsHoldTheBasePool) {
  ServerOptions options;
  Server server(options);  // the defaults the sidecar runs with
  add_ping(server);
  RunningServer running(server);

  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 48; ++i) {
    idle.push_back(std::make_unique<RawConnection>(running.port()));
    idle.back()->send_all(kPing);
    ASSERT_EQ(idle.back()->read_answer().status, 200);
  }
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 16; ++i) {
    slow.push_back(std::make_unique<RawConnection>(running.port()));
    slow.back()->send_all("GET /api/ping HTTP/1.1\r\nHost: 1");
  }
  const auto start = Clock::now();
  RawConnection fresh(running.port());
  fresh.send_all(kPing);
  EXPECT_EQ(fresh.read_answer().status, 200);
  EXPECT_LT(Clock::now() - start, 2s);  // a generous bound; the figure is in bench/

  // The idle ones are closed by the server after the keep-alive time (1 s).
  EXPECT_TRUE(closed_within(*idle.front(), 3s));
  EXPECT_TRUE(closed_within(*idle.back(), 3s));
}

}  // namespace
}  // namespace tamsel::http
