// A streaming client of Anthropic's Messages API over HttpClient: one request body in, the
// text handed over piece by piece as the service writes it, and the final message (its
// content blocks in order and its stop reason) out.
//
// The stream's server-sent events: message_start, content_block_start / content_block_delta
// (text_delta, input_json_delta, thinking_delta, signature_delta) / content_block_stop,
// message_delta (the stop reason), message_stop, ping and error; events of other types are
// skipped. The bytes may arrive split anywhere (inside a UTF-8 character, a JSON string or an
// event line).
//
// Service root: ANTHROPIC_BASE_URL (default https://api.anthropic.com), under the shared
// https-or-loopback rule. No text of this module (errors included) carries the key, a request
// header or the raw body of an answer.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tamsel::http {

class HttpClient;

inline constexpr const char* ANTHROPIC_VERSION = "2023-06-01";

// The service refused the request or failed during the stream, or its answer could not be
// read. what() is the text to show the user: the service's own error message when it sent
// one (for an HTTP status: "<message> (HTTP <status>)"), else a plain description.
class MessagesError : public std::runtime_error {
 public:
  MessagesError(const std::string& message, int status = 0)
      : std::runtime_error(message), status_(status) {}
  // The HTTP status of a refused request; 0 for a failure during the stream.
  int status() const noexcept { return status_; }

 private:
  int status_;
};

// The message as the stream finished it.
struct FinalMessage {
  std::string stop_reason;  // "end_turn", "tool_use", "refusal", "max_tokens", ... ("" if none)
  // The content blocks in stream order, each as the service would send it whole:
  // {"type":"text","text"}, {"type":"thinking","thinking","signature"},
  // {"type":"redacted_thinking","data"}, {"type":"tool_use","id","name","input"} (input
  // parsed from the streamed JSON pieces; {} when none came). Other block types are kept as
  // their start record.
  std::unique_ptr<nlohmann::json> content;
};

// Receives each text piece in order; return false to stop reading (the stream then ends
// with MessagesError "stopped").
using TextHandler = std::function<bool(std::string_view text)>;

// Reads the event stream line by line (the lines of SseLineSplitter) into a FinalMessage.
// Throws MessagesError on an `error` event, on an event whose data is not JSON, on a tool
// input whose streamed JSON does not parse, and from finish() when message_stop never came.
class MessageStreamReader {
 public:
  explicit MessageStreamReader(TextHandler on_text);
  ~MessageStreamReader();
  MessageStreamReader(const MessageStreamReader&) = delete;
  MessageStreamReader& operator=(const MessageStreamReader&) = delete;

  // One line without its line end; "" ends an event. False once the text handler said stop.
  bool line(std::string_view text);
  // The stream has ended: the final message, or MessagesError when it was cut short.
  FinalMessage finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

struct MessagesCall {
  std::string api_key;
  // The request body: model, max_tokens, system, messages, tools, ...; "stream": true is
  // added.
  const nlohmann::json* body = nullptr;
  TextHandler on_text;
  // Asked at least every 100 ms; true stops the request (MessagesError "cancelled").
  std::function<bool()> cancelled;
};

// POST <root>/v1/messages with the key in x-api-key and the version header, streamed. A
// non-2xx answer, a transport failure and a broken stream throw MessagesError; a refused
// ANTHROPIC_BASE_URL throws BaseUrlError.
FinalMessage stream_message(const HttpClient& client, const MessagesCall& call);

// The process-wide client the assistant's requests share.
const HttpClient& messages_http_client();

}  // namespace tamsel::http
