/*
 * Ties the server's hooks to this program's state: each request goes through check_key first,
 * where a refusal becomes an error response and an empty result lets the route run. The access and
 * error hooks write to separate loggers.
 */
#include "sidecar/api/app.h"

#include "sidecar/api/auth.h"
#include "sidecar/api/logging.h"
#include "sidecar/api/routes.h"
#include "sidecar/api/state.h"
#include "sidecar/http/server.h"
#include "sidecar/platform/peer_user.h"

#include <spdlog/logger.h>

namespace tamsel::api {

namespace {

std::optional<http::Response> check_key(const http::Request& req,
                                        const PeerUserCheck& peer_check) {
  // The peer lookup is handed over as a function, so it costs nothing unless require_auth calls
  // it. It captures by reference, which holds because auth does not outlive this call. An empty
  // peer_check answers false.
  AuthRequest auth{
      .path = req.path,
      .client_addr = req.remote_addr,
      .api_key = req.header("X-API-Key"),
      .host = req.header("Host"),
      .origin = req.header("Origin"),
      .peer_is_own_user = [&req, &peer_check] { return peer_check && peer_check(req); },
  };
  if (auto refusal = require_auth(auth, api_key())) {
    return http::Response::error(refusal->status, refusal->detail);
  }
  return std::nullopt;
}

}  // namespace

bool connection_peer_is_own_user(const http::Request& req) {
  return platform::peer_is_own_user(
      {req.local_addr, req.local_port, req.remote_addr, req.remote_port});
}

void build_app(http::Server& server, PeerUserCheck peer_check) {
  server.set_cors_origins(allowed_origins());
  // The hook outlives build_app, so it owns its copy of peer_check.
  server.set_before([peer_check = std::move(peer_check)](const http::Request& req) {
    return check_key(req, peer_check);
  });
  server.set_access_logger([](const http::AccessRecord& r) {
    // The target as sent, query included: queries carry symbols, dates and filters only,
    // never a key (that travels in X-API-Key).
    access_logger()->info("{} - \"{} {}\" {}", r.remote_addr, r.method, r.target, r.status);
  });
  server.set_error_logger([](const http::Request& req, std::string_view what) {
    logger()->error("{} {} failed: {}", req.method, req.path, what);
  });
  register_routes(server);
}

}  // namespace tamsel::api
