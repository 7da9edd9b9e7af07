// The HTTP application: title "Tamsel API", version "2.0.0"; the key check before every
// route, the allowed origins, the access and error logs, and every route in registration
// order (the first route whose method and path match serves).
#pragma once

#include <functional>

namespace tamsel::http {
class Server;
struct Request;
}

namespace tamsel::api {

inline constexpr const char* kApiTitle = "Tamsel API";
inline constexpr const char* kApiVersion = "2.0.0";

// Whether the client of a request runs as this process's user (asked by the key check for
// the routes that pass without a key).
using PeerUserCheck = std::function<bool(const http::Request&)>;

// The platform's answer for a request that came over a socket: the owner of the client's end
// of the connection.
bool connection_peer_is_own_user(const http::Request& request);

// Configures `server` with the key check, CORS and logs, and registers every route.
// In-process callers that dispatch without sockets pass their own `peer_check`.
void build_app(http::Server& server, PeerUserCheck peer_check = connection_peer_is_own_user);

}  // namespace tamsel::api
