// Which local user is at the other end of a loopback TCP connection.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace tamsel::platform {

// One TCP connection as this process's accepted socket sees it: its own (local) address and
// port and the client's (remote) ones, addresses in numeric form ("127.0.0.1", "::1",
// "::ffff:127.0.0.1").
struct TcpConnection {
  std::string local_addr;
  int local_port = -1;
  std::string remote_addr;
  int remote_port = -1;
};

// The user id that owns the client's socket of `connection`, when the client is a process of
// this machine the system tells us about; nullopt when it cannot be found (not a local
// client, the connection already gone, or no backend on this platform).
// Linux: the client's socket is the entry of /proc/net/tcp (or tcp6) whose local end is our
// remote one and whose remote end is our local one. macOS (libproc) has no backend here.
std::optional<uid_t> tcp_peer_uid(const TcpConnection& connection);

// True only when tcp_peer_uid() finds the client and it runs as this process's user.
bool peer_is_own_user(const TcpConnection& connection);

// The owner of the socket whose local end is (local_addr, local_port) and remote end
// (remote_addr, remote_port), looked up in the text of a /proc/net/tcp or /proc/net/tcp6
// table; nullopt when no row matches or an address is not of the table's family.
std::optional<uid_t> socket_owner_in_table(std::string_view table, bool ipv6,
                                           const std::string& local_addr, int local_port,
                                           const std::string& remote_addr, int remote_port);

}  // namespace tamsel::platform
