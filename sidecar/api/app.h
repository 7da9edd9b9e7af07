// The HTTP application: title "Tamsel API", version "2.0.0"; the key check before every
// route, the allowed origins, the access and error logs, and every route in registration
// order (the first route whose method and path match serves).
#pragma once

namespace tamsel::http {
class Server;
}

namespace tamsel::api {

inline constexpr const char* kApiTitle = "Tamsel API";
inline constexpr const char* kApiVersion = "2.0.0";

// Configures `server` with the key check, CORS and logs, and registers every route.
void build_app(http::Server& server);

}  // namespace tamsel::api
