// The results of Zilo's two screens for the Radar page: the covered-call radar's rows of one
// mode and the long-call screen's rows, best first. Each makes sure of its table and list
// first, so a desk that never ran a screen answers an empty list.
#include "common/json_instances.h"
#include "sidecar/Team/zilo_long_call.h"
#include "sidecar/Team/zilo_radar.h"
#include "sidecar/api/logging.h"
#include "sidecar/api/request_helpers.h"
#include "sidecar/api/routes.h"
#include "sidecar/api/state.h"
#include "sidecar/http/server.h"

#include <spdlog/logger.h>

namespace tamsel::api {

namespace {

using http::Request;
using http::Response;
using nlohmann::ordered_json;

// Set-up failures are logged and the listing goes on.
template <typename Setup>
void try_setup(Setup setup, const char* what) {
  try {
    setup();
  } catch (const std::exception& e) {
    logger()->warn("{}: {}", what, e.what());
  }
}

ordered_json read_rows(const char* table, const std::string& query, const sql::Params& params) {
  try {
    auto conn = db();
    return rows(conn, query, params);
  } catch (const std::exception& e) {
    logger()->error("Failed to fetch {}: {}", table, e.what());
    return ordered_json::array();
  }
}

Response zilo_radar(const Request& req) {
  try_setup(
      [] {
        zilo_radar::ensure_zilo_cc_table();
        zilo_radar::ensure_zilo_watchlist();
      },
      "Zilo radar setup failed");
  // Not checked: an unknown mode simply has no rows. Buy-write rows have no score and keep
  // their saved order (by symbol, then rank).
  const std::string mode = req.query("mode").value_or("owned");
  return Response::json_ordered(read_rows(
      "zilo_cc_evaluations",
      "SELECT * FROM zilo_cc_evaluations WHERE mode = ? ORDER BY score DESC, id LIMIT 500",
      {mode}));
}

Response zilo_long_call(const Request&) {
  try_setup(
      [] {
        zilo_long_call::ensure_zilo_lc_table();
        zilo_long_call::ensure_zilo_lc_watchlist();
      },
      "Zilo LC setup failed");
  return Response::json_ordered(read_rows(
      "zilo_lc_evaluations",
      "SELECT * FROM zilo_lc_evaluations ORDER BY score DESC, id LIMIT 1000", {}));
}

}  // namespace

void register_zilo_result_routes(http::Server& server) {
  server.add("GET", "/api/zilo/radar", zilo_radar);
  server.add("GET", "/api/zilo/long-call", zilo_long_call);
}

}  // namespace tamsel::api
