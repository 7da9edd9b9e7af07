// Where the sidecar will serve: the port and host that start-up picks, and whether the
// program runs in development mode (a sidecar already running by hand) or advertises itself.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/src/prefs.h"

namespace tamsel::shell {

enum class RunMode { normal, development };

struct PortChoice {
  RunMode mode = RunMode::normal;
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  bool advertise = false;              // remote access on, normal mode
  std::vector<std::string> warnings;   // refused settings, one line each, for standard error
  std::optional<std::string> notice;   // why remote access is off for this run, for the window
};

// The development port from the value of ORVELL_DEV_PORT: digits only, one optional leading
// "+", from 1 to 65535. An empty value, a sign other than one "+", a blank or a value above
// 65535 gives nothing. Port 0 also gives nothing, and `refusal` (when given) gets a message.
std::optional<std::uint16_t> parse_dev_port(const std::string& value,
                                            std::string* refusal = nullptr);

// In order: a valid development port means development mode on 127.0.0.1, no advert; else
// remote access on means 0.0.0.0 on its port, advertised; else 127.0.0.1 on the port that
// `bind_free_port` gives (which may throw; the exception passes through).
PortChoice choose_port_and_host(const std::optional<std::string>& dev_port_env,
                                const RemoteAccess& remote,
                                const std::function<std::uint16_t()>& bind_free_port);

// With remote access on (advertised) and its port already taken (`port_in_use` of the host and
// port), the program must still open: the choice becomes 127.0.0.1 on `bind_free_port`'s port
// without an advert, and `notice` reads "remote access unavailable: port <n> in use". The
// setting itself is left as it is, for the user to change in Settings. Any other choice is
// returned unchanged, without asking `port_in_use`.
PortChoice fall_back_from_taken_remote_port(
    PortChoice choice, const std::function<bool(const std::string&, std::uint16_t)>& port_in_use,
    const std::function<std::uint16_t()>& bind_free_port);

// Binds a TCP listener to 127.0.0.1 port 0 and closes it again: the port the system assigned,
// free at this moment only. Throws std::runtime_error when the bind fails.
std::uint16_t bind_free_loopback_port();

}  // namespace tamsel::shell
