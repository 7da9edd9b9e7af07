// One chat turn's model loop: up to eight streamed model rounds with the chat tools run
// between them, the text relayed to the page as it arrives and the finished answer stored.
#pragma once

#include "common/json_instances.h"
#include "common/sqlite.h"
#include "sidecar/Team/zilo.h"

#include <string>

namespace tamsel::http {
class EventSink;
}

namespace tamsel::api {

struct ChatTurn {
  std::string thread_id;
  zilo::Thresholds thresholds;
  nlohmann::json system;    // the system blocks
  nlohmann::json messages;  // the conversation, the new user message last
  std::string api_key;
};

// The thread's `turns` newest messages, oldest first, as [{role, content}]. An assistant
// message with blank text is left out (the service refuses empty text, so one stored blank
// answer would break every later turn), and so are assistant messages before the first user
// message (a conversation starts with the user).
nlohmann::json recent_conversation(sql::Db& conn, const std::string& thread_id, int turns);

// ANTHROPIC_API_KEY through the credential store (secrets.env of the data folder last), read
// on every call; "" when it is not configured. Never logged.
std::string _load_anthropic_key();

// Streams the turn into the sink as {"text"}, {"tool_call": {name, input}}, {"error"} and
// {"done": true} events. A refusal or the round limit sends its error, stores the answer so
// far and ends with done; a service or database failure sends {"error": <message>} and ends
// without storing or done. The answer is stored only when it is not blank. A client that goes
// away stops the upstream request within a fraction of a second.
void run_chat_turn(const ChatTurn& turn, http::EventSink& sink);

}  // namespace tamsel::api
