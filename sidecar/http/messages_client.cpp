/*
 * Sends one request and rebuilds the full message from the event stream that comes back.
 * stream_message() feeds each received line to a MessageStreamReader, which collects data lines
 * until a blank line, parses them as one JSON event and applies it to the content block with that
 * index. Text goes to the caller's handler as it arrives, while tool input is held back until its
 * block stops. finish() must come after the last line: it alone decides whether the stream was
 * complete and hands over the blocks.
 */
#include "sidecar/http/messages_client.h"

#include "common/json_instances.h"
#include "sidecar/http/client.h"
#include "sidecar/http/client_url.h"

#include <map>
#include <optional>

namespace tamsel::http {

using nlohmann::json;

namespace {

constexpr std::string_view kDefaultRoot = "https://api.anthropic.com";

// Longest service message repeated to the user; the rest of an answer body is never shown.
constexpr std::size_t kMaxMessage = 500;

// The limit counts bytes, and the dots come on top: a text of 501 bytes becomes 503.
std::string bounded(std::string text) {
  if (text.size() > kMaxMessage) text = text.substr(0, kMaxMessage) + "...";
  return text;
}

// The service's own message of an error object {"type":"error","error":{"type","message"}}.
std::optional<std::string> service_message(const json& value) {
  // A discarded parse result is not an object either, so callers can pass whatever json::parse
  // returned.
  if (!value.is_object()) return std::nullopt;
  auto error = value.find("error");
  if (error == value.end() || !error->is_object()) return std::nullopt;
  auto message = error->find("message");
  if (message != error->end() && message->is_string() && !message->get<std::string>().empty()) {
    return bounded(message->get<std::string>());
  }
  // With no usable message, the error's type is the next best text to show.
  auto type = error->find("type");
  if (type != error->end() && type->is_string()) return bounded(type->get<std::string>());
  return std::nullopt;
}

// Gives "" for a missing key, a value that is not a string, or an object that is still null, so
// callers can append to the result directly.
std::string text_of(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

struct MessageStreamReader::State {
  TextHandler on_text;
  std::string event_name;
  std::string data;
  // Kept apart from data because a data line may be empty and still makes an event.
  bool has_data = false;
  bool stopped = false;
  bool finished = false;  // message_stop seen
  std::string stop_reason;
  // An ordered map, so finish() lists the blocks by ascending index whatever order they arrived
  // in.
  std::map<long long, json> blocks;             // by index
  // An entry here marks a block whose input is still to be parsed; on_block_stop() removes it.
  std::map<long long, std::string> tool_input;  // streamed input JSON of tool_use blocks

  void dispatch();
  void on_event(const json& event);
  void on_block_start(const json& event);
  void on_block_delta(const json& event);
  void on_block_stop(const json& event);
};

MessageStreamReader::MessageStreamReader(TextHandler on_text)
    : state_(std::make_unique<State>()) {
  state_->on_text = std::move(on_text);
}

MessageStreamReader::~MessageStreamReader() = default;

bool MessageStreamReader::line(std::string_view text) {
  State& s = *state_;
  if (s.stopped) return false;
  if (text.empty()) {
    s.dispatch();
    return !s.stopped;
  }
  if (text.front() == ':') return true;  // a comment
  const auto colon = text.find(':');
  std::string_view field = text.substr(0, colon);
  std::string_view value = colon == std::string_view::npos ? "" : text.substr(colon + 1);
  // Just one blank after the colon belongs to the format; further ones are part of the value.
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  if (field == "event") {
    s.event_name = value;
  } else if (field == "data") {
    // Several data lines form one payload, joined by line feeds. Fields other than event and data
    // are ignored.
    if (s.has_data) s.data += '\n';
    s.data += value;
    s.has_data = true;
  }
  return true;
}

void MessageStreamReader::State::dispatch() {
  // A blank line without data is no event, but the name must go, or it would stick to the next
  // one.
  if (!has_data) {
    event_name.clear();
    return;
  }
  // With exceptions off, bad JSON comes back as a discarded value, so the error below can be
  // worded without repeating the data.
  json event = json::parse(data, nullptr, false);
  // The buffers are emptied before the event is handled, so the next one starts clean even if
  // handling throws.
  data.clear();
  has_data = false;
  const std::string name = std::move(event_name);
  event_name.clear();
  if (event.is_discarded() || !event.is_object()) {
    throw MessagesError("The AI service sent an unreadable event" +
                        (name.empty() ? std::string() : " (" + name + ")"));
  }
  // The type inside the data wins; the event line only fills in when it is missing.
  if (!event.contains("type") && !name.empty()) event["type"] = name;
  on_event(event);
}

void MessageStreamReader::State::on_event(const json& event) {
  const std::string type = text_of(event, "type");
  if (type == "content_block_start") {
    on_block_start(event);
  } else if (type == "content_block_delta") {
    on_block_delta(event);
  } else if (type == "content_block_stop") {
    on_block_stop(event);
  } else if (type == "message_delta") {
    auto delta = event.find("delta");
    if (delta != event.end() && delta->is_object()) {
      auto reason = delta->find("stop_reason");
      // A null stop_reason is skipped, so a reason already stored stays.
      if (reason != delta->end() && reason->is_string()) stop_reason = reason->get<std::string>();
    }
  } else if (type == "message_stop") {
    finished = true;
  } else if (type == "error") {
    throw MessagesError(service_message(event).value_or("The AI service reported an error"));
  }
  // message_start, ping and unknown events carry nothing this reader keeps.
}

namespace {

long long index_of(const json& event) {
  auto it = event.find("index");
  if (it == event.end() || !it->is_number_integer()) {
    throw MessagesError("The AI service sent a content event without an index");
  }
  return it->get<long long>();
}

}  // namespace

void MessageStreamReader::State::on_block_start(const json& event) {
  const long long index = index_of(event);
  auto block = event.find("content_block");
  json start = block != event.end() && block->is_object() ? *block : json::object();
  const std::string type = text_of(start, "type");
  if (type == "tool_use") {
    start["input"] = json::object();  // the start record's input is a placeholder
    // Creates an empty entry, so a tool call that streams no input still reaches the parse step
    // and ends up with {}.
    tool_input[index];
  }
  blocks[index] = std::move(start);
}

void MessageStreamReader::State::on_block_delta(const json& event) {
  const long long index = index_of(event);
  auto delta_it = event.find("delta");
  if (delta_it == event.end() || !delta_it->is_object()) return;
  const json& delta = *delta_it;
  // Creates a null block if no start event came. A text delta then turns it into a text block; one
  // still null at the end is left out by finish().
  json& block = blocks[index];
  const std::string type = text_of(delta, "type");
  if (type == "text_delta") {
    const std::string piece = text_of(delta, "text");
    if (!block.is_object()) block = {{"type", "text"}, {"text", ""}};
    block["text"] = text_of(block, "text") + piece;
    // The piece is already stored when the handler is asked, and empty pieces are not handed over.
    // Pieces "Hel" and "lo" give two calls and one block text "Hello".
    if (!piece.empty() && on_text && !on_text(piece)) stopped = true;
  } else if (type == "input_json_delta") {
    // A piece such as {"a": is not valid JSON by itself, so the pieces are only joined here and
    // parsed at the block's stop.
    tool_input[index] += text_of(delta, "partial_json");
  } else if (type == "thinking_delta") {
    block["thinking"] = text_of(block, "thinking") + text_of(delta, "thinking");
  } else if (type == "signature_delta") {
    block["signature"] = text_of(block, "signature") + text_of(delta, "signature");
  }
}

void MessageStreamReader::State::on_block_stop(const json& event) {
  const long long index = index_of(event);
  auto input = tool_input.find(index);
  if (input == tool_input.end()) return;
  json parsed = input->second.empty() ? json::object() : json::parse(input->second, nullptr, false);
  if (parsed.is_discarded()) throw MessagesError("The AI service sent a tool input that is not JSON");
  blocks[index]["input"] = std::move(parsed);
  // Without this, a repeated stop event would parse the same input again.
  tool_input.erase(input);
}

FinalMessage MessageStreamReader::finish() {
  State& s = *state_;
  if (s.has_data) s.dispatch();  // a last event without its blank line
  // Checked before finished, because a stream the handler stopped usually has no message_stop and
  // would be reported as cut short.
  if (s.stopped) throw MessagesError("stopped");
  if (!s.finished) throw MessagesError("The AI service's answer ended before it was complete");
  FinalMessage message;
  message.stop_reason = s.stop_reason;
  message.content = std::make_unique<json>(json::array());
  for (auto& [index, block] : s.blocks) {
    // The blocks are moved out, so finish() can deliver the content only once.
    if (block.is_object()) message.content->push_back(std::move(block));
  }
  return message;
}

namespace {

MessagesError refused(const ClientResponse& response) {
  // The body may be something other than JSON, such as a proxy's HTML page; it then yields no
  // service message and only the status is reported. Otherwise "Overloaded" with status 529 reads
  // "Overloaded (HTTP 529)".
  const json body = json::parse(response.body, nullptr, false);
  const std::string status = std::to_string(response.status);
  if (auto message = service_message(body)) {
    return MessagesError(*message + " (HTTP " + status + ")", response.status);
  }
  return MessagesError("The AI service answered HTTP " + status, response.status);
}

}  // namespace

FinalMessage stream_message(const HttpClient& client, const MessagesCall& call) {
  ClientRequest request;
  request.method = "POST";
  // Throws BaseUrlError before anything is sent when the variable holds a refused URL.
  request.base_url = BaseUrl::from_env("ANTHROPIC_BASE_URL", kDefaultRoot).str();
  request.path = "/v1/messages";
  // Works on a copy, since the caller's body is const; a "stream" value already in it is
  // overwritten.
  json body = call.body ? *call.body : json::object();
  body["stream"] = true;
  // The replace handler swaps invalid UTF-8 for U+FFFD; by default dump() would throw on it.
  request.set_json(body.dump(-1, ' ', false, json::error_handler_t::replace));
  request.headers = {{"x-api-key", call.api_key},
                     {"anthropic-version", ANTHROPIC_VERSION},
                     {"accept", "text/event-stream"}};
  request.connect_timeout = std::chrono::seconds(10);
  // A model turn may think for minutes; this bounds a stream that stalls for good.
  request.timeout = std::chrono::minutes(10);
  bool was_cancelled = false;
  if (call.cancelled) {
    // Once true, the answer is latched and call.cancelled is not asked again, so the check after
    // the stream sees the same decision.
    request.cancelled = [&] { return was_cancelled = was_cancelled || call.cancelled(); };
  }

  MessageStreamReader reader(call.on_text);
  ClientResponse response;
  try {
    response = client.stream_lines(request, [&](std::string_view line) { return reader.line(line); });
  } catch (const TransportError& error) {
    // Only these two fixed wordings reach the user; the transport error's own text is not passed
    // on.
    throw MessagesError(std::string("The AI service could not be reached: ") +
                        (error.timed_out() ? "timed out" : "connection failed"));
  }
  if (!response.ok()) throw refused(response);
  // Must come before finish(), which would report a cancelled stream as one that ended too early.
  if (was_cancelled) throw MessagesError("cancelled");
  return reader.finish();
}

const HttpClient& messages_http_client() {
  // Built on the first call, with thread-safe initialisation guaranteed by the language, and kept
  // until the program exits, so the reference can be held.
  static const HttpClient client;
  return client;
}

}  // namespace tamsel::http
