// An Anthropic Messages API stand-in for tests: a FakeServer answering POST /v1/messages with
// scripted model turns streamed as the service streams them (event: and data: lines,
// message_start, content blocks with their deltas, message_delta with the stop reason,
// message_stop), cut into small pieces so that readers meet events, JSON strings and UTF-8
// characters split across reads. Every request body is kept for the test to read back.
//
//   FakeMessagesApi api;
//   api.script({turn({tool_use("tu_1", "list_positions", R"({"symbol":"XYZ"})")}, "tool_use"),
//               turn({text("Hold it.")})});
//   ... POST /api/chat ...
//   EXPECT_EQ(api.bodies()[1]["messages"].back()["content"][0]["type"], "tool_result");
#pragma once

#include "common/json_instances.h"
#include "tests/fakes/fake_server.h"
#include "tests/fakes/temp_dir.h"

#include <string>
#include <vector>

namespace tamsel::test {

struct ScriptedBlock {
  std::string type = {};                 // text, tool_use, thinking, redacted_thinking
  std::vector<std::string> pieces = {};  // text / input JSON / thinking deltas, in order
  std::string id = {};                   // tool_use
  std::string name = {};
  std::string signature = {};            // thinking
  std::string data = {};                 // redacted_thinking
};

// One text block streamed as these pieces.
ScriptedBlock text(std::vector<std::string> pieces);
ScriptedBlock text(const std::string& whole);
// A tool use whose input JSON text is streamed in two halves.
ScriptedBlock tool_use(std::string id, std::string name, const std::string& input_json);
ScriptedBlock thinking(std::string thought, std::string signature);
ScriptedBlock redacted_thinking(std::string data);

struct ScriptedTurn {
  std::vector<ScriptedBlock> blocks;
  std::string stop_reason = "end_turn";
  // Events inserted after message_start (a ping, an unknown type, an error event, ...), each
  // a whole "event: ...\ndata: ...\n\n" text.
  std::vector<std::string> extra_events;
  // Ends the answer right after the last content block, before message_delta and
  // message_stop: an upstream that stops mid-stream.
  bool cut_short = false;
};

ScriptedTurn turn(std::vector<ScriptedBlock> blocks, std::string stop_reason = "end_turn");

// The whole event-stream text of a turn.
std::string sse_text(const ScriptedTurn& turn);
// The turn as a streamed answer cut into pieces of `piece_bytes` bytes.
FakeAnswer streamed(const ScriptedTurn& turn, std::size_t piece_bytes = 7);
// An error answer as the service sends one: {"type":"error","error":{"type","message"}}.
FakeAnswer service_error(int status, const std::string& type, const std::string& message);

class FakeMessagesApi {
 public:
  static constexpr const char* kKey = "sk-ant-test-key-0123";

  FakeMessagesApi();

  // The answers of POST /v1/messages, one per request, the last repeated.
  void script(const std::vector<ScriptedTurn>& turns);
  void script_answers(std::vector<FakeAnswer> answers);

  // The parsed body of every request, in arrival order.
  std::vector<nlohmann::json> bodies() const;
  std::vector<ReceivedRequest> requests() const;
  FakeServer& server() { return server_; }

 private:
  FakeServer server_;
  ScopedEnv base_;
};

}  // namespace tamsel::test
