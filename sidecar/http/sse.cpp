#include "sidecar/http/sse.h"

#include <nlohmann/json.hpp>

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
  std::string take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

}  // namespace

std::string format_event(const nlohmann::json& event) {
  return "data: " + event.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) +
         "\n\n";
}

std::string collect_event_stream(const Response& response) {
  if (!response.stream) throw std::logic_error("response is not an event stream");
  StringSink sink;
  response.stream(sink);
  return sink.take();
}

}  // namespace tamsel::http
