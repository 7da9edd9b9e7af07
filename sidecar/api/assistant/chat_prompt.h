// The chat's system prompt: the fixed desk knowledge, the persona preset, the user's own
// preferences and the per-turn block of today's date and the live contexts.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace tamsel::api {

// The assistant preferences as stored (config keys orvell_*), defaults applied.
struct AssistantPrefs {
  std::string preset = "wheel_purist";
  std::string about_user;
  std::string response_style;
  std::string assistant_name = "Orvell";
};

// The desk knowledge every chat turn starts from (cached by the service).
const std::string& chat_static_block();

// "## User Preferences" and the pieces that apply; "" when the name is the default and both
// texts are empty.
std::string user_prefs_block(const AssistantPrefs& prefs);

// "Today is <date>.", an empty line, the portfolio context, and when given the symbol
// context and, with a context symbol, the fundamentals brief.
std::string chat_dynamic_block(const std::string& today, const std::string& portfolio_context,
                               const std::optional<std::string>& symbol_context,
                               const std::optional<std::string>& fundamentals);

// The system blocks as the Messages API takes them: [{type: text, text}, ...]; the static
// block, the preset block when the preset has overlays, the preferences block when it is not
// empty (the last of these three carries cache_control {"type": "ephemeral"}), then the
// dynamic block.
nlohmann::json chat_system_blocks(const AssistantPrefs& prefs, const std::string& dynamic_block);

}  // namespace tamsel::api
