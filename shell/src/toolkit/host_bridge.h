// The page's side of the bridge: a script run in every window before any page script, which
// installs `window.__TAMSEL_HOST__` { label, invoke, listen, emit } as the page expects it.
//
// invoke posts {"cmd", "args"} as JSON text to the window's message handler "tamsel" and
// resolves with the answer's value or rejects with its error text. listen registers with the
// toolkit (plugin:event|listen) and resolves with the unlisten function. Host events arrive
// through a dispatch function the script keeps to itself under kDispatchName.
// The script also reports the page's first rendered frame to the handler "tamselPaint": the
// first frame after the page's root element received content.
#pragma once

#include <string>
#include <string_view>

namespace tamsel::shell::toolkit {

inline constexpr std::string_view kBridgeHandler = "tamsel";
inline constexpr std::string_view kPaintHandler = "tamselPaint";
inline constexpr std::string_view kDispatchName = "__TAMSEL_HOST_DISPATCH__";

// The script for a window with this label.
std::string host_bridge_script(const std::string& label);

// The script that delivers one event to a window: `payload_json` must be JSON text.
std::string dispatch_script(const std::string& event, const std::string& payload_json);

// The JSON text of a string (quotes and escapes included).
std::string json_string(std::string_view text);

// The error a command answers when an argument is missing or of the wrong type:
// "invalid args `<name>` for command `<command>`".
std::string invalid_args_text(std::string_view command, std::string_view name);

// The answer texts the bridge script reads: {"ok":<value>} and {"error":"<text>"}.
std::string ok_answer(const std::string& value_json);
std::string error_answer(std::string_view text);

}  // namespace tamsel::shell::toolkit
