// The command bridge: one JSON message per call from a window's page, answered once.

#include "common/json_instances.h"
#include "shell/src/toolkit/gtk_impl.h"
#include "shell/src/toolkit/host_bridge.h"
#include "shell/src/toolkit/permissions.h"

namespace tamsel::shell::toolkit {

namespace {

using nlohmann::json;

// Compact JSON on one line. Invalid UTF-8 is written as the replacement character, where the
// default handler would throw.
std::string dump(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

CommandResult null_value() { return CommandResult::value("null"); }

// Nothing both when the argument is absent and when it is not a string: {"event": 5} counts as
// missing.
std::optional<std::string> string_arg(const json& args, const char* name) {
  auto it = args.find(name);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

CommandResult missing_arg(const std::string& command, const char* name) {
  return CommandResult::error(invalid_args_text(command, name));
}

}  // namespace

// Takes its own references, so the answer can be sent long after the message handler has returned,
// as the file dialog needs.
BridgeReply::BridgeReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)),
      context_(JSC_CONTEXT(g_object_ref(context))) {}

BridgeReply::~BridgeReply() {
  // When the last holder lets go without answering, the page still gets an error instead of
  // waiting forever.
  if (reply_) send(CommandResult::error("The command gave no answer"));
}

// The first answer wins: it clears `reply_`, and later calls return at once.
void BridgeReply::send(const CommandResult& result) {
  if (!reply_) return;
  std::string text = result.ok ? ok_answer(result.text) : error_answer(result.text);
  JSCValue* value = jsc_value_new_string(context_.get(), text.c_str());
  webkit_script_message_reply_return_value(reply_, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(reply_);
  reply_ = nullptr;
}

void Application::Impl::handle_bridge_message(WindowRecord& from, const std::string& text,
                                              std::shared_ptr<BridgeReply> reply) {
  // With exceptions off, malformed text gives a discarded value that is not an object, so it ends
  // in the same error as a message of the wrong shape.
  json message = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    reply->send(CommandResult::error("Invalid bridge message"));
    return;
  }
  std::string command = message["cmd"].get<std::string>();
  json args = message.value("args", json::object());
  // Arguments that are absent or not an object become {}, so the handlers can rely on an object.
  if (!args.is_object()) args = json::object();

  // Plugin commands are checked against the sender's label before they run and never reach the
  // program's own handler.
  if (is_plugin_command(command)) {
    if (!is_plugin_command_allowed(from.label, command)) {
      reply->send(CommandResult::error("Command " + command + " not allowed for the window \"" +
                                       from.label + "\""));
      return;
    }
    if (auto answer = plugin_command(from, command, dump(args), reply)) reply->send(*answer);
    return;
  }
  // Stays empty without a handler or when the handler does not know the command; both are answered
  // as not found.
  std::optional<CommandResult> answer;
  if (commands) answer = commands(from.label, command, dump(args));
  reply->send(answer ? *answer : CommandResult::error("Command " + command + " not found"));
}

// Returns the answer, or nullopt when it will come later through `reply`.
std::optional<CommandResult> Application::Impl::plugin_command(
    WindowRecord& from, const std::string& command, const std::string& args_json,
    const std::shared_ptr<BridgeReply>& reply) {
  json args = json::parse(args_json, nullptr, false);
  if (command == "plugin:event|listen") {
    auto event = string_arg(args, "event");
    if (!event || !is_valid_event_name(*event)) return missing_arg(command, "event");
    // The number returned is the id the page passes back as "eventId" to stop listening.
    return CommandResult::value(std::to_string(events.listen(from.label, *event)));
  }
  if (command == "plugin:event|unlisten") {
    auto id = args.find("eventId");
    // Accepts 7 but not -1, 7.5 or "7", so the conversion to an unsigned 64-bit id below cannot
    // change the value.
    if (id == args.end() || !id->is_number_unsigned()) return missing_arg(command, "eventId");
    events.unlisten(from.label, id->get<std::uint64_t>());
    return null_value();
  }
  if (command == "plugin:event|emit") {
    auto event = string_arg(args, "event");
    if (!event || !is_valid_event_name(*event)) return missing_arg(command, "event");
    json payload = args.contains("payload") ? args["payload"] : json(nullptr);
    // Goes to every listening window, the sender included if it listens; an absent payload arrives
    // as null.
    self->emit(*event, dump(payload));
    return null_value();
  }
  if (command == "plugin:app|version") return CommandResult::value(dump(identity.version));
  if (command == "plugin:window|get_all_windows") {
    return CommandResult::value(dump(json(self->window_labels())));
  }
  if (command == "plugin:dialog|open") {
    open_file_dialog(from, args_json, reply);
    return std::nullopt;  // answered when the dialog closes
  }
  return CommandResult::error("Command " + command + " is not available in this build");
}

}  // namespace tamsel::shell::toolkit
