// Sync control: start a sync, its state and its progress log.
#include "common/json_instances.h"
#include "sidecar/api/routes.h"
#include "sidecar/api/sync/sync_runner.h"
#include "sidecar/api/sync/sync_state.h"
#include "sidecar/http/body_model.h"
#include "sidecar/http/server.h"

#include <thread>

namespace tamsel::api {

namespace {

using http::Request;
using http::Response;

// A missing key, a null, a non-string and an empty string all come back as nullopt, so {"broker":
// ""} asks for the same sync as {}.
std::optional<std::string> non_empty(const nlohmann::json& body, const char* key) {
  if (!body.contains(key) || !body[key].is_string()) return std::nullopt;
  std::string v = body[key].get<std::string>();
  if (v.empty()) return std::nullopt;
  return v;
}

const http::BodyModel& sync_body() {
  static const http::BodyModel model({
      {.name = "account_number", .type = http::FieldType::String, .required = false,
       .nullable = true},
      {.name = "broker", .type = http::FieldType::String, .required = false, .nullable = true},
  });
  return model;
}

Response trigger_sync(const Request& req) {
  auto body = sync_body().validate_optional(req).value_or(nlohmann::json::object());
  auto account = non_empty(body, "account_number");
  auto broker = non_empty(body, "broker");
  // try_begin runs before the thread exists, so a refused request answers already_syncing and
  // starts nothing.
  if (!sync_state::try_begin(account)) {
    return Response::json_ordered({{"status", "already_syncing"}});
  }
  // The thread is detached and copies both values, because this handler returns, and its locals
  // die, while the sync may still be running. The caller follows progress through the status and
  // log routes registered below.
  std::thread([account, broker] { sync_runner::run_sync(account, broker); }).detach();
  return Response::json_ordered({{"status", "syncing"}});
}

}  // namespace

void register_sync_routes(http::Server& server) {
  server.add("POST", "/api/sync", trigger_sync);
  server.add("GET", "/api/sync/status",
             [](const Request&) { return Response::json_ordered(sync_state::snapshot()); });
  server.add("GET", "/api/sync/log",
             [](const Request&) { return Response::json_ordered(sync_state::log_snapshot()); });
}

}  // namespace tamsel::api
