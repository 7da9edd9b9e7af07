// The body of a route that requires a JSON object.
#pragma once

#include "common/json_instances.h"
#include "sidecar/http/request.h"

namespace tamsel::api {

// The request's body as a JSON object; a missing body answers 422 "Field required" at
// ["body"] and anything else that is not a JSON object answers 422, as a request model does.
// (object_body of request_helpers.h is the same for a route whose body may be left out.)
nlohmann::json required_object_body(const http::Request& req);

}  // namespace tamsel::api
