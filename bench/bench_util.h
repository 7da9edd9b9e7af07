// Small pieces every benchmark program shares.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace tamsel::bench {

// A port that was free a moment ago on 127.0.0.1.
inline int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Runs `step` with standard output sent to /dev/null (the schema set-up prints a line that
// would mix with the figures).
template <class Step>
void with_stdout_silenced(Step&& step) {
  std::fflush(stdout);
  int saved = ::dup(1);
  if (!std::freopen("/dev/null", "w", stdout)) return;
  step();
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
}

}  // namespace tamsel::bench
