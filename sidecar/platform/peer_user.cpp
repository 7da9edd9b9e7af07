#include "sidecar/platform/peer_user.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace tamsel::platform {

namespace {

// An address as the kernel's tables write it: the raw bytes read as 32-bit words in the
// machine's own order, each written as 8 upper-case hex digits; then ":" and the port as 4.
std::optional<std::string> table_endpoint(const std::string& addr, int port, bool ipv6) {
  std::array<unsigned char, 16> bytes{};
  if (inet_pton(ipv6 ? AF_INET6 : AF_INET, addr.c_str(), bytes.data()) != 1) return std::nullopt;
  if (port < 0 || port > 65535) return std::nullopt;
  std::string out;
  char word_text[9];
  for (std::size_t i = 0; i < (ipv6 ? 16u : 4u); i += 4) {
    std::uint32_t word = 0;
    std::memcpy(&word, bytes.data() + i, sizeof word);
    std::snprintf(word_text, sizeof word_text, "%08X", word);
    out += word_text;
  }
  char port_text[6];
  std::snprintf(port_text, sizeof port_text, "%04X", static_cast<unsigned>(port));
  return out + ":" + port_text;
}

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// "::ffff:127.0.0.1" -> "127.0.0.1": a client on a dual-stack socket reached us over IPv4,
// and its own socket sits in the IPv4 table.
std::string unmapped(const std::string& addr) {
  constexpr std::string_view prefix = "::ffff:";
  if (addr.size() > prefix.size() && addr.compare(0, prefix.size(), prefix) == 0 &&
      addr.find('.') != std::string::npos) {
    return addr.substr(prefix.size());
  }
  return addr;
}

std::string read_file(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::optional<uid_t> socket_owner_in_table(std::string_view table, bool ipv6,
                                           const std::string& local_addr, int local_port,
                                           const std::string& remote_addr, int remote_port) {
  const auto local = table_endpoint(local_addr, local_port, ipv6);
  const auto remote = table_endpoint(remote_addr, remote_port, ipv6);
  if (!local || !remote) return std::nullopt;
  std::istringstream lines{std::string(table)};
  std::string line;
  std::getline(lines, line);  // the column titles
  while (std::getline(lines, line)) {
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
    std::istringstream fields(line);
    std::string slot, row_local, row_remote, state, queues, timer, retransmits, uid_text;
    if (!(fields >> slot >> row_local >> row_remote >> state >> queues >> timer >> retransmits >>
          uid_text)) {
      continue;
    }
    if (upper(row_local) != *local || upper(row_remote) != *remote) continue;
    uid_t uid = 0;
    const auto [end, error] = std::from_chars(uid_text.data(), uid_text.data() + uid_text.size(), uid);
    if (error != std::errc{} || end != uid_text.data() + uid_text.size()) return std::nullopt;
    return uid;
  }
  return std::nullopt;
}

#if defined(__linux__)
std::optional<uid_t> tcp_peer_uid(const TcpConnection& connection) {
  const std::string client = unmapped(connection.remote_addr);
  const std::string server = unmapped(connection.local_addr);
  const bool ipv6 = client.find(':') != std::string::npos;
  // Seen from the client's socket, its local end is our remote one.
  return socket_owner_in_table(read_file(ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp"), ipv6,
                               client, connection.remote_port, server, connection.local_port);
}
#else
std::optional<uid_t> tcp_peer_uid(const TcpConnection&) { return std::nullopt; }
#endif

bool peer_is_own_user(const TcpConnection& connection) {
  const auto uid = tcp_peer_uid(connection);
  return uid && *uid == ::geteuid();
}

}  // namespace tamsel::platform
