/*
 * Runs one chat turn as a loop: the model streams text to the client, and when it stops to use
 * tools, their results are added to the conversation and it is called again. The conversation
 * grows only in memory; what reaches chat_messages is the joined text of all rounds, written once
 * after the loop. Failures are sent to the client as error events instead of leaving run.
 */
#include "sidecar/api/assistant/chat_turn.h"

#include "common/text.h"
#include "sidecar/Team/ai_models.h"
#include "sidecar/Team/keychain.h"
#include "sidecar/Team/orvell_tools.h"
#include "sidecar/api/state.h"
#include "sidecar/http/messages_client.h"
#include "sidecar/http/sse.h"

#include <chrono>

namespace tamsel::api {

using nlohmann::json;

namespace {

// Bounds the model calls of one turn. If the eighth still asks for tools, they run, but no further
// call sees their results.
constexpr int kMaxRounds = 8;
constexpr int kMaxTokens = 16000;

// The schemas are parsed once. The list keeps one order, which matters because tools come ahead of
// the system blocks in the cached prefix.
const json& tool_list() {
  static const json tools = [] {
    json list = json::array();
    for (const auto& tool : orvell_tools::TOOLS) {
      list.push_back({{"name", tool.name},
                      {"description", tool.description},
                      {"input_schema", json::parse(tool.input_schema)}});
    }
    return list;
  }();
  return tools;
}

// The final message's blocks as they go back to the service: thinking with its signature
// unchanged, redacted thinking, text (empty text refused by the service, so left out), tool
// uses.
json assistant_content(const json& blocks) {
  json content = json::array();
  for (const auto& b : blocks) {
    const std::string type = b.value("type", "");
    if (type == "thinking") {
      content.push_back({{"type", "thinking"},
                         {"thinking", b.value("thinking", "")},
                         {"signature", b.value("signature", "")}});
    } else if (type == "redacted_thinking") {
      content.push_back({{"type", "redacted_thinking"}, {"data", b.value("data", "")}});
    } else if (type == "text") {
      if (!b.value("text", "").empty()) content.push_back({{"type", "text"}, {"text", b["text"]}});
    } else if (type == "tool_use") {
      content.push_back({{"type", "tool_use"},
                         {"id", b.value("id", "")},
                         {"name", b.value("name", "")},
                         {"input", b.contains("input") ? b["input"] : json::object()}});
    }
  }
  return content;
}

// Holds the turn by reference, so the turn must outlive it; one object serves one turn, since
// answer_ is never cleared.
class TurnStream {
 public:
  TurnStream(const ChatTurn& turn, http::EventSink& sink) : turn_(turn), watch_(sink) {}

  void run() {
    try {
      json conversation = turn_.messages;
      // Stays false only when every round asked for tools; a refusal or a finished answer sets it.
      bool rounds_left = false;
      for (int round = 0; round < kMaxRounds; ++round) {
        const http::FinalMessage final = model_round(conversation);
        if (final.stop_reason == "refusal") {
          send({{"error", "The AI assistant declined this request. Try rephrasing it."}});
          rounds_left = true;
          break;
        }
        if (final.stop_reason != "tool_use") {
          rounds_left = true;
          break;
        }
        run_tools(*final.content, conversation);
      }
      if (!rounds_left) send({{"error", "Too many tool rounds; aborting."}});
      // Also reached after a refusal or too many rounds, so text already shown is kept. An
      // exception skips it, and no done event follows then. Storing comes before done, so a client
      // that reloads on done finds the row.
      store_answer();
      send({{"done", true}});
    } catch (const std::exception& error) {
      send({{"error", error.what()}});
    }
  }

 private:
  bool send(const json& event) { return watch_.send(event); }

  http::FinalMessage model_round(const json& conversation) {
    const json body = {
        {"model", ai_models::CHAT_MODEL},
        {"max_tokens", kMaxTokens},
        {"output_config", {{"effort", ai_models::CHAT_EFFORT}}},
        {"system", turn_.system},
        {"messages", conversation},
        {"tools", tool_list()},
    };
    http::MessagesCall call;
    call.api_key = turn_.api_key;
    call.body = &body;
    call.on_text = [this](std::string_view piece) {
      // Added before sending, so the stored answer includes a piece the client no longer received.
      answer_ += piece;
      return send({{"text", std::string(piece)}});
    };
    call.cancelled = [this] { return watch_.gone(); };
    return http::stream_message(http::messages_http_client(), call);
  }

  void run_tools(const json& blocks, json& conversation) {
    // The tool requests must stand in the conversation before their results, and all results go
    // back together in the next user message.
    conversation.push_back({{"role", "assistant"}, {"content", assistant_content(blocks)}});
    json results = json::array();
    for (const auto& b : blocks) {
      if (b.value("type", "") != "tool_use") continue;
      const std::string name = b.value("name", "");
      const json input = b.contains("input") && b["input"].is_object() ? b["input"] : json::object();
      send({{"tool_call", {{"name", name}, {"input", input}}}});
      json result;
      // A failing tool becomes an error result the model can react to. Each tool_use needs a
      // tool_result with its id, or the next call is refused.
      try {
        result = json(orvell_tools::execute(name, input, turn_.thresholds));
      } catch (const std::exception& error) {
        result = {{"error", std::string("tool execution raised: ") + error.what()}};
      }
      // The replace handler turns invalid UTF-8 in a result into a substitute character, where
      // dump would otherwise throw and end the turn.
      results.push_back({{"type", "tool_result"},
                         {"tool_use_id", b.value("id", "")},
                         {"content", result.dump(-1, ' ', false, json::error_handler_t::replace)}});
    }
    conversation.push_back({{"role", "user"}, {"content", results}});
  }

  void store_answer() {
    // The API rejects blank text, so such an answer is not kept. The write connection is opened
    // only now, not held while the model streams.
    if (text::trim(answer_).empty()) return;
    sql::Db conn = db_write();
    conn.execute(
        "INSERT INTO chat_messages (thread_id, role, content) VALUES (?, 'assistant', ?)",
        {turn_.thread_id, answer_});
    conn.commit();
  }

  const ChatTurn& turn_;
  http::ClientWatch watch_;
  std::string answer_;
};

}  // namespace

json recent_conversation(sql::Db& conn, const std::string& thread_id, int turns) {
  json messages = json::array();
  // The inner query takes the newest rows, the outer one restores their order: with ids 1 to 9 and
  // turns = 4, the result is 6, 7, 8, 9. The limit counts rows before the filter below, so fewer
  // messages may come back.
  const auto rows = conn.query(
      "SELECT role, content FROM (SELECT id, role, content FROM chat_messages "
      "WHERE thread_id = ? ORDER BY id DESC LIMIT ?) ORDER BY id",
      {thread_id, turns});
  for (const auto& row : rows) {
    const std::string role = row["role"].text_or("");
    const std::string content = row["content"].text_or("");
    if (role != "user" && role != "assistant") continue;
    // A conversation has to open with the user, so answers at the start of the window, cut off
    // from their question, are dropped.
    if (role == "assistant" && (messages.empty() || text::trim(content).empty())) continue;
    messages.push_back({{"role", role}, {"content", content}});
  }
  return messages;
}

std::string _load_anthropic_key() {
  return keychain::get_credential("ANTHROPIC_API_KEY", paths().secrets_file);
}

void run_chat_turn(const ChatTurn& turn, http::EventSink& sink) { TurnStream(turn, sink).run(); }

}  // namespace tamsel::api
