// What a route handler answers: a status, a body and its content type, extra headers, or a
// stream of server-sent events.
#pragma once

#include "sidecar/http/request.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::http {

class EventSink;

// Runs on the server's worker thread after the answer's headers are sent and writes events
// through the sink until it returns; the stream ends when it returns. An exception ends the
// stream (it is logged; nothing more reaches the client).
using EventProducer = std::function<void(EventSink&)>;

struct Response {
  int status = 200;
  std::string body;
  // Holds the body instead of `body` once share_body() ran: copies of the answer (the one
  // the answer memo keeps, the ones it hands out) then share one text, sent as it stands.
  std::shared_ptr<const std::string> shared_body;
  std::string content_type = "application/json";  // the Content-Type header
  HeaderList headers;                              // extra headers (not Content-Type)
  EventProducer stream;                            // set: a server-sent event stream

  // The value serialised compactly with raw UTF-8 (invalid UTF-8 replaced by U+FFFD).
  static Response json(const nlohmann::json& value, int status = 200);
  static Response json_ordered(const nlohmann::ordered_json& value, int status = 200);

  // {"detail": <detail>} with that status.
  static Response error(int status, std::string_view detail);

  // A plain-text answer ("text/plain; charset=utf-8").
  static Response text(int status, std::string body);

  // A server-sent event stream: 200, "text/event-stream", Cache-Control: no-cache and
  // X-Accel-Buffering: no. See sse.h for the sink.
  static Response event_stream(EventProducer producer);

  // The body's text, whichever member holds it; valid while this answer (or a copy that
  // shares the body) lives.
  std::string_view text() const;
  // Moves `body` into `shared_body` without copying it; a body already shared stays so.
  void share_body();

  // First header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
  // Replaces every header of that name by one with this value.
  void set_header(std::string_view name, std::string value);
};

}  // namespace tamsel::http
