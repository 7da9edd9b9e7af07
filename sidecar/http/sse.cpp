/*
 * Formats events for the wire, gathers them in memory for collect_event_stream, and lets a
 * producer probe an idle connection. ClientWatch restarts its quiet period on each send and each
 * heartbeat, so polling gone() in a tight loop does not flood the reader.
 */
#include "sidecar/http/sse.h"

#include "common/json_instances.h"

#include <stdexcept>

namespace tamsel::http {
namespace {

class StringSink final : public EventSink {
 public:
  bool send(const nlohmann::json& event) override {
    bytes_ += format_event(event);
    return true;
  }
  bool client_gone() const override { return false; }
  bool heartbeat() override { return true; }  // kept out of the collected events
  std::string take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

}  // namespace

std::string format_event(const nlohmann::json& event) {
  // Invalid UTF-8 becomes U+FFFD instead of making dump throw, and JSON escapes line breaks inside
  // strings, so the event stays on one data line.
  return "data: " + event.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) +
         "\n\n";
}

bool ClientWatch::send(const nlohmann::json& event) {
  last_write_ = std::chrono::steady_clock::now();
  return sink_.send(event);
}

bool ClientWatch::gone() {
  if (sink_.client_gone()) return true;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_write_ < quiet_) return false;
  last_write_ = now;
  return !sink_.heartbeat();
}

std::string collect_event_stream(const Response& response) {
  if (!response.stream) throw std::logic_error("response is not an event stream");
  StringSink sink;
  response.stream(sink);
  return sink.take();
}

}  // namespace tamsel::http
