// Which of the toolkit's own (plugin) commands a window's page may call. One capability
// covers the labels "main" and "popout-*" with the same list; every other label gets nothing.
// The program's own bridge commands are not plugin commands and are open to both labels.
#pragma once

#include <span>
#include <string_view>

namespace tamsel::shell::toolkit {

// True for "main" and for "popout-" followed by anything.
bool label_has_capability(std::string_view label);

// The granted plugin commands, each written "plugin:<plugin>|<command>", sorted.
std::span<const std::string_view> granted_plugin_commands();

// True when `command` is granted to a window with this label.
bool is_plugin_command_allowed(std::string_view label, std::string_view command);

// True for a name of the form "plugin:<plugin>|<command>".
bool is_plugin_command(std::string_view command);

}  // namespace tamsel::shell::toolkit
