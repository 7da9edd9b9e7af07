// The one rule both programs share about the sidecar's listening port: address reuse only
// (never port sharing), and the words and exit status of a port that is already taken.
#pragma once

#include <string>

namespace tamsel::listen_port {

// orvell-api's exit status when its port is already in use.
inline constexpr int kPortInUseExitStatus = 3;

// "Port <port> on <host> is already in use; another program (perhaps another Tamsel) is
// listening there."
std::string port_in_use_message(const std::string& host, int port);

// Sets the only reuse option a listener of ours gets: SO_REUSEADDR (a restart may bind while
// old connections linger). SO_REUSEPORT would let a second server share the port silently.
void set_reuse_options(int socket);

// Binds a throwaway TCP socket, with set_reuse_options, to host:port and closes it: 0 when
// the port could be bound at this moment, else the errno of the failure (EADDRINUSE for a
// port in use; EADDRNOTAVAIL or an address-lookup failure's EINVAL for a bad host).
int probe_bind(const std::string& host, int port);

}  // namespace tamsel::listen_port
