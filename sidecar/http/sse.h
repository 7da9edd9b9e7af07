// Server-sent events: each event is the line `data: <json>` and a blank line, written and
// flushed on its own so the page sees it at once.
#pragma once

#include "sidecar/http/response.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <string>

namespace tamsel::http {

// The bytes of one event: "data: " + compact JSON with every non-ASCII character escaped as
// \uXXXX (surrogate pairs beyond the BMP) + "\n\n".
std::string format_event(const nlohmann::json& event);

// Where an EventProducer writes. Used from the producer's thread only.
class EventSink {
 public:
  virtual ~EventSink() = default;

  // Writes and flushes one event (format_event). Returns false once the client has gone;
  // the producer should then stop, since nothing more reaches anyone.
  virtual bool send(const nlohmann::json& event) = 0;

  // True once a write has failed or the connection can no longer be written. A client that
  // closed its end is noticed by the first send that fails after that.
  virtual bool client_gone() const = 0;

  // Writes a comment line (": " and a blank line) that readers of the stream skip, so that a
  // client that has closed its end is noticed while nothing else is sent (the second write
  // after the close fails). Returns false once the client has gone.
  virtual bool heartbeat() = 0;
};

// Tells a producer that may wait long between events (a model that thinks) when its reader
// has gone: after `quiet` without a write, gone() sends a heartbeat. Used from the producer's
// thread only.
class ClientWatch {
 public:
  explicit ClientWatch(EventSink& sink,
                       std::chrono::milliseconds quiet = std::chrono::milliseconds(100))
      : sink_(sink), quiet_(quiet), last_write_(std::chrono::steady_clock::now()) {}

  // sink.send(event), noting the write.
  bool send(const nlohmann::json& event);
  // True once the client has gone (noticed within about two quiet periods).
  bool gone();

 private:
  EventSink& sink_;
  std::chrono::milliseconds quiet_;
  std::chrono::steady_clock::time_point last_write_;
};

// Runs the answer's producer with a sink that keeps the bytes and returns them: how tests and
// benchmarks read a stream from Server::dispatch. A producer's exception propagates.
std::string collect_event_stream(const Response& response);

}  // namespace tamsel::http
