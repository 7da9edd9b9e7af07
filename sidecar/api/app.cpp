#include "sidecar/api/app.h"

#include "sidecar/api/auth.h"
#include "sidecar/api/logging.h"
#include "sidecar/api/routes.h"
#include "sidecar/api/state.h"
#include "sidecar/http/server.h"

#include <spdlog/logger.h>

namespace tamsel::api {

namespace {

std::optional<http::Response> check_key(const http::Request& req) {
  AuthRequest auth{
      .path = req.path,
      .client_addr = req.remote_addr,
      .api_key = req.header("X-API-Key"),
      .host = req.header("Host"),
      .origin = req.header("Origin"),
  };
  if (auto refusal = require_auth(auth, api_key())) {
    return http::Response::error(refusal->status, refusal->detail);
  }
  return std::nullopt;
}

}  // namespace

void build_app(http::Server& server) {
  server.set_cors_origins(allowed_origins());
  server.set_before(check_key);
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
