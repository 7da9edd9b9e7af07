// The fake Messages API as a program, for checks by clients in other languages:
//   fake_messages_server <script.json>
// answers POST /v1/messages at 127.0.0.1 with the scripted answers in order (the last one
// repeated), prints its base URL and key as one line "<url> <key>", and ends when its standard
// input closes. The script is a JSON array; each answer is either a streamed turn
//   {"blocks": [{"type": "text", "pieces": ["Hel", "lo"]},
//               {"type": "tool_use", "id": "tu_1", "name": "list_positions", "input": {...}},
//               {"type": "thinking", "thinking": "...", "signature": "..."},
//               {"type": "redacted_thinking", "data": "..."}],
//    "stop_reason": "tool_use", "extra_events": ["event: ping\ndata: {...}\n\n"]}
// or a refused request {"error": {"status": 429, "type": "rate_limit_error", "message": "..."}}.
#include "tests/fakes/fake_messages_api.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
namespace t = tamsel::test;

t::ScriptedBlock block_of(const json& b) {
  const std::string type = b.at("type");
  if (type == "text") return t::text(b.at("pieces").get<std::vector<std::string>>());
  if (type == "tool_use") {
    return t::tool_use(b.at("id"), b.at("name"), b.at("input").dump());
  }
  if (type == "thinking") return t::thinking(b.at("thinking"), b.at("signature"));
  if (type == "redacted_thinking") return t::redacted_thinking(b.at("data"));
  throw std::invalid_argument("unknown block type " + type);
}

t::FakeAnswer answer_of(const json& a) {
  if (a.contains("error")) {
    const json& e = a.at("error");
    return t::service_error(e.at("status"), e.at("type"), e.at("message"));
  }
  std::vector<t::ScriptedBlock> blocks;
  for (const auto& b : a.at("blocks")) blocks.push_back(block_of(b));
  t::ScriptedTurn turn = t::turn(std::move(blocks), a.value("stop_reason", "end_turn"));
  turn.extra_events = a.value("extra_events", std::vector<std::string>{});
  return t::streamed(turn);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fake_messages_server <script.json>\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  const json script = json::parse(in, nullptr, false);
  if (!script.is_array() || script.empty()) {
    std::fprintf(stderr, "fake_messages_server: %s is not a non-empty JSON array\n", argv[1]);
    return 2;
  }
  std::vector<t::FakeAnswer> answers;
  try {
    for (const auto& a : script) answers.push_back(answer_of(a));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "fake_messages_server: %s\n", error.what());
    return 2;
  }
  t::FakeMessagesApi api;
  api.script_answers(std::move(answers));
  std::printf("%s %s\n", api.server().base_url().c_str(), t::FakeMessagesApi::kKey);
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
