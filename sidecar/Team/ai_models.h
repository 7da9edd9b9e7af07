// The one place that names the Anthropic models the sidecar calls and the reasoning effort
// each call asks for (sent as `output_config.effort` of the request).
#pragma once

#include <array>
#include <string_view>
#include <utility>

namespace tamsel::ai_models {

inline constexpr std::string_view CHAT_MODEL = "claude-sonnet-5-5";
inline constexpr std::string_view CHAT_EFFORT = "medium";
inline constexpr std::string_view BRIEF_MODEL = "claude-sonnet-5-5";
inline constexpr std::string_view BRIEF_EFFORT = "low";

// Every model the system uses, by role.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 2> ALL_MODELS = {{
    {"chat", CHAT_MODEL},
    {"brief", BRIEF_MODEL},
}};

// The day the identifiers were last checked against the service's model list.
inline constexpr std::string_view MODELS_REVIEWED = "2026-10-01";

}  // namespace tamsel::ai_models
