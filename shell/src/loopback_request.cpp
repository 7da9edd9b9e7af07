/*
 * Sends one short request to a port on this machine and hangs up, with a time limit on the connect
 * and on each write. The socket connects in non-blocking mode and is switched back to blocking
 * before the request is written.
 */
#include "shell/src/loopback_request.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tamsel::shell {

namespace {

// Owns the descriptor, so every early return closes it. Copying is barred because two owners would
// close the same number twice.
class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

int timeout_ms() { return static_cast<int>(kLoopbackTimeout.count()); }

// A non-blocking connect, waited for with poll() so that it cannot take longer than 300 ms.
bool connect_with_timeout(int fd, std::uint16_t port) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) return false;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, timeout_ms()) != 1) return false;
    // poll also reports a refused connection as ready; only SO_ERROR tells whether the connect
    // succeeded.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return false;
  }
  // Blocking mode must come back, because SO_SNDTIMEO limits only a send that is able to wait.
  return ::fcntl(fd, F_SETFL, flags) == 0;
}

}  // namespace

void post_loopback_request(std::uint16_t port, std::string_view request) {
  Socket sock;
  if (sock.fd() < 0 || !connect_with_timeout(sock.fd(), port)) return;
  // 300 ms becomes 300,000 microseconds. This field must stay below 1,000,000, so a limit of a
  // second or more would have to use the seconds field too.
  timeval tv{0, static_cast<suseconds_t>(timeout_ms()) * 1000};
  ::setsockopt(sock.fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  std::size_t sent = 0;
  while (sent < request.size()) {
    // send may take only part of the data, so the loop goes on from `sent`. MSG_NOSIGNAL makes a
    // closed peer an error here instead of a SIGPIPE, which by default ends the process.
    ssize_t n = ::send(sock.fd(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace tamsel::shell
