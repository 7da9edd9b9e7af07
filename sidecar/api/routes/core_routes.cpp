/*
 * Registers GET /api/ping, which answers ok and kApiVersion without reading the database or asking
 * any outside service.
 */
#include "common/json_instances.h"
#include "sidecar/api/app.h"
#include "sidecar/api/routes.h"
#include "sidecar/http/server.h"

namespace tamsel::api {

void register_core_routes(http::Server& server) {
  server.add("GET", "/api/ping", [](const http::Request&) {
    return http::Response::json_ordered({{"ok", true}, {"version", kApiVersion}});
  });
}

}  // namespace tamsel::api
