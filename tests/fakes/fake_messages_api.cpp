/*
 * Turns scripted model replies into the server-sent event streams of the Messages API and queues
 * them as answers to POST /v1/messages. The small builders make blocks and turns, sse_text writes
 * a turn out as events, and streamed cuts that text into the chunks the server sends. Request
 * bodies come back from the server's log, so a test can check what the client sent for each turn.
 */
#include "tests/fakes/fake_messages_api.h"

namespace tamsel::test {

using nlohmann::json;

ScriptedBlock text(std::vector<std::string> pieces) {
  return {.type = "text", .pieces = std::move(pieces)};
}

ScriptedBlock text(const std::string& whole) { return text(std::vector<std::string>{whole}); }

ScriptedBlock tool_use(std::string id, std::string name, const std::string& input_json) {
  // Split in the middle so that the client has to join the deltas before parsing: {"a":1} has 7
  // characters and becomes {"a and ":1}, neither of them valid JSON alone.
  const std::size_t half = input_json.size() / 2;
  return {.type = "tool_use",
          .pieces = {input_json.substr(0, half), input_json.substr(half)},
          .id = std::move(id),
          .name = std::move(name)};
}

ScriptedBlock thinking(std::string thought, std::string signature) {
  return {.type = "thinking", .pieces = {std::move(thought)}, .signature = std::move(signature)};
}

ScriptedBlock redacted_thinking(std::string data) {
  // Has no pieces, so it produces no deltas; the data travels whole in the block's start event.
  return {.type = "redacted_thinking", .data = std::move(data)};
}

ScriptedTurn turn(std::vector<ScriptedBlock> blocks, std::string stop_reason) {
  ScriptedTurn t;
  t.blocks = std::move(blocks);
  t.stop_reason = std::move(stop_reason);
  return t;
}

namespace {

std::string event(const std::string& name, const json& data) {
  // The blank line ends the event. dump() without indentation escapes line breaks inside strings,
  // so the data fits on its one line.
  return "event: " + name + "\ndata: " + data.dump() + "\n\n";
}

// Text, input and thinking start out empty because their content follows in deltas; filling them
// here would deliver it twice.
json block_start(const ScriptedBlock& b) {
  if (b.type == "text") return {{"type", "text"}, {"text", ""}};
  if (b.type == "tool_use") {
    return {{"type", "tool_use"}, {"id", b.id}, {"name", b.name}, {"input", json::object()}};
  }
  if (b.type == "thinking") return {{"type", "thinking"}, {"thinking", ""}, {"signature", ""}};
  return {{"type", "redacted_thinking"}, {"data", b.data}};
}

json delta(const ScriptedBlock& b, const std::string& piece) {
  if (b.type == "text") return {{"type", "text_delta"}, {"text", piece}};
  if (b.type == "tool_use") return {{"type", "input_json_delta"}, {"partial_json", piece}};
  return {{"type", "thinking_delta"}, {"thinking", piece}};
}

}  // namespace

std::string sse_text(const ScriptedTurn& t) {
  std::string out = event(
      "message_start",
      {{"type", "message_start"},
       {"message",
        {{"id", "msg_test"}, {"type", "message"}, {"role", "assistant"},
         {"model", "claude-test"}, {"content", json::array()}, {"stop_reason", nullptr},
         {"stop_sequence", nullptr}, {"usage", {{"input_tokens", 10}, {"output_tokens", 1}}}}}});
  // Appended as they are, between message_start and the first block, so each must bring its own
  // event framing.
  for (const auto& extra : t.extra_events) out += extra;
  for (std::size_t i = 0; i < t.blocks.size(); ++i) {
    const ScriptedBlock& b = t.blocks[i];
    out += event("content_block_start",
                 {{"type", "content_block_start"}, {"index", i}, {"content_block", block_start(b)}});
    for (const auto& piece : b.pieces) {
      out += event("content_block_delta",
                   {{"type", "content_block_delta"}, {"index", i}, {"delta", delta(b, piece)}});
    }
    // The signature goes out as a delta of its own after the thought's pieces and before the block
    // stops.
    if (b.type == "thinking") {
      out += event("content_block_delta",
                   {{"type", "content_block_delta"},
                    {"index", i},
                    {"delta", {{"type", "signature_delta"}, {"signature", b.signature}}}});
    }
    out += event("content_block_stop", {{"type", "content_block_stop"}, {"index", i}});
  }
  // The blocks are complete at this point, but the client gets neither a stop_reason nor
  // message_stop.
  if (t.cut_short) return out;
  out += event("message_delta", {{"type", "message_delta"},
                                 {"delta", {{"stop_reason", t.stop_reason}, {"stop_sequence", nullptr}}},
                                 {"usage", {{"output_tokens", 5}}}});
  out += event("message_stop", {{"type", "message_stop"}});
  return out;
}

FakeAnswer streamed(const ScriptedTurn& t, std::size_t piece_bytes) {
  FakeAnswer answer;
  answer.content_type = "text/event-stream";
  const std::string all = sse_text(t);
  // Cuts by bytes without regard to lines or events, so the client's parser must buffer: with 10
  // bytes the stream begins "event: mes", "sage_start". piece_bytes must be above 0, or the loop
  // does not advance.
  for (std::size_t i = 0; i < all.size(); i += piece_bytes) {
    answer.chunks.push_back(all.substr(i, piece_bytes));
  }
  return answer;
}

FakeAnswer service_error(int status, const std::string& type, const std::string& message) {
  return FakeAnswer::json(
      json{{"type", "error"}, {"error", {{"type", type}, {"message", message}}}}.dump(), status);
}

// Reads server_, which therefore has to be constructed before base_.
FakeMessagesApi::FakeMessagesApi() : base_("ANTHROPIC_BASE_URL", server_.base_url().c_str()) {}

void FakeMessagesApi::script(const std::vector<ScriptedTurn>& turns) {
  std::vector<FakeAnswer> answers;
  // One HTTP answer per turn, in order, so a tool call and the reply that follows its result are
  // two turns.
  for (const auto& t : turns) answers.push_back(streamed(t));
  script_answers(std::move(answers));
}

void FakeMessagesApi::script_answers(std::vector<FakeAnswer> answers) {
  server_.on("POST", "/v1/messages", std::move(answers));
}

std::vector<json> FakeMessagesApi::bodies() const {
  std::vector<json> out;
  // Throws if a logged body is not valid JSON; requests() gives the raw text.
  for (const auto& r : server_.requests("POST", "/v1/messages")) out.push_back(json::parse(r.body));
  return out;
}

std::vector<ReceivedRequest> FakeMessagesApi::requests() const {
  return server_.requests("POST", "/v1/messages");
}

}  // namespace tamsel::test
