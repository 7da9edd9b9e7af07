/*
 * Builds the answers handlers return and gives access to their body and headers. The JSON builders
 * and error() go through one serialiser, so they treat text alike. A body lives either in its own
 * string or, after share_body(), in a shared constant one; text() hides the difference from
 * readers.
 */
#include "sidecar/http/response.h"

#include "common/text.h"
#include "common/json_instances.h"

#include <algorithm>
#include <utility>

namespace tamsel::http {
namespace {

using text::iequals;

template <typename Json>
Response json_response(const Json& value, int status) {
  Response response;
  response.status = status;
  // Without the replace handler, dump would throw on a string that is not valid UTF-8.
  response.body = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  return response;
}

}  // namespace

std::string_view Response::text() const {
  return shared_body ? std::string_view(*shared_body) : std::string_view(body);
}

void Response::share_body() {
  if (shared_body) return;
  shared_body = std::make_shared<const std::string>(std::move(body));
  // A moved-from string has an unspecified value; clearing it leaves the shared text as the only
  // body.
  body.clear();
}

Response Response::json(const nlohmann::json& value, int status) {
  return json_response(value, status);
}

Response Response::json_ordered(const nlohmann::ordered_json& value, int status) {
  return json_response(value, status);
}

Response Response::error(int status, std::string_view detail) {
  // The inner braces make a key and value pair, so the list becomes an object and not an array.
  return json_response(nlohmann::ordered_json{{"detail", detail}}, status);
}

Response Response::text(int status, std::string body) {
  Response response;
  response.status = status;
  response.body = std::move(body);
  response.content_type = "text/plain; charset=utf-8";
  return response;
}

Response Response::event_stream(EventProducer producer) {
  Response response;
  // Exactly this media type: the server library compresses any other text/* answer, which
  // would hold events back in the compressor.
  response.content_type = "text/event-stream";
  response.headers = {{"Cache-Control", "no-cache"}, {"X-Accel-Buffering", "no"}};
  response.stream = std::move(producer);
  return response;
}

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

void Response::set_header(std::string_view name, std::string value) {
  // Erasing before appending keeps a single entry even when the old names differ in case, such as
  // "allow" and "Allow".
  std::erase_if(headers, [&](const auto& entry) { return iequals(entry.first, name); });
  headers.emplace_back(std::string(name), std::move(value));
}

}  // namespace tamsel::http
