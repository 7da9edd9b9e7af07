/*
 * Picks the host and port in two steps: choose_port_and_host ranks the development port, the
 * remote setting and a free loopback port, and fall_back_from_taken_remote_port takes that result
 * and swaps an occupied remote port for a loopback one. Probing and binding come in as functions,
 * so these two touch no socket themselves.
 */
#include "shell/src/port_choice.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace tamsel::shell {

std::optional<std::uint16_t> parse_dev_port(const std::string& value, std::string* refusal) {
  std::string_view digits = value;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
    // Tested after each digit, so the next step yields at most 65535 * 10 + 9 = 655359 and cannot
    // overflow; 70000 is turned down at its fifth digit.
    if (port > 65535) return std::nullopt;
  }
  if (port == 0) {
    if (refusal) *refusal = "ORVELL_DEV_PORT=" + value + " is refused: port 0 is not a port a "
                            "sidecar can be reached on; starting normally";
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(port);
}

PortChoice choose_port_and_host(const std::optional<std::string>& dev_port_env,
                                const RemoteAccess& remote,
                                const std::function<std::uint16_t()>& bind_free_port) {
  PortChoice out;
  if (dev_port_env) {
    std::string refusal;
    if (auto port = parse_dev_port(*dev_port_env, &refusal)) {
      out.mode = RunMode::development;
      out.port = *port;
      return out;
    }
    // Only port 0 fills `refusal`; a text such as "abc" is passed over without a warning.
    if (!refusal.empty()) out.warnings.push_back(refusal);
  }
  if (remote.enabled) {
    out.host = "0.0.0.0";
    out.port = remote.port;
    out.advertise = true;
    return out;
  }
  out.port = bind_free_port();
  return out;
}

PortChoice fall_back_from_taken_remote_port(
    PortChoice choice, const std::function<bool(const std::string&, std::uint16_t)>& port_in_use,
    const std::function<std::uint16_t()>& bind_free_port) {
  if (!choice.advertise || !port_in_use(choice.host, choice.port)) return choice;
  // Composed before the port is overwritten, so that it names the taken one.
  choice.notice = "remote access unavailable: port " + std::to_string(choice.port) + " in use";
  choice.host = "127.0.0.1";
  choice.port = bind_free_port();
  choice.advertise = false;
  return choice;
}

std::uint16_t bind_free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("failed to bind to a free port");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The zeroed port in `addr` asks the system to assign one; getsockname then writes the assigned
  // port back into `addr`, in network byte order.
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  ::close(fd);
  if (!ok) throw std::runtime_error("failed to bind to a free port");
  return ntohs(addr.sin_port);
}

}  // namespace tamsel::shell
