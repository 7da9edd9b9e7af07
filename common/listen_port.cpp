/*
 * Tests whether an address can be bound by resolving it, binding a socket and closing that socket
 * again. Only the first address the resolver returns is tried.
 */
#include "common/listen_port.h"

#include <fmt/format.h>

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tamsel::listen_port {

std::string port_in_use_message(const std::string& host, int port) {
  return fmt::format(
      "Port {} on {} is already in use; another program (perhaps another Tamsel) is listening "
      "there.",
      port, host);
}

void set_reuse_options(int socket) {
  int yes = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

int probe_bind(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  // getaddrinfo reports its own codes, not errno values, so each lookup failure becomes EINVAL.
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) return EINVAL;
  int error = 0;
  const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  if (fd < 0) {
    error = errno;
  } else {
    // Must come before bind, which is when the option counts.
    set_reuse_options(fd);
    // errno is saved at once, as close may overwrite it.
    if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0) error = errno;
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return error;
}

}  // namespace tamsel::listen_port
