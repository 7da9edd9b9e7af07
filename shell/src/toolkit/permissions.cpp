/*
 * Decides by label and by exact name which plugin commands a page may call. A command passes only
 * if the label has the capability and the name is found in one constant table, which is shared by
 * all labels that qualify. The lookup is a binary search, so the table must stay in byte order,
 * and its declared size must match the entries: a size too large would add empty names at the end
 * and break that order.
 */
#include "shell/src/toolkit/permissions.h"

#include <algorithm>
#include <array>

namespace tamsel::shell::toolkit {

namespace {

// The default sets of the core plugins (app, event, image, menu, path, resources, tray,
// webview, window) and the native dialog's `open` and `message`, resolved. Window-state
// commands are deliberately absent: the page never saves or restores windows itself.
constexpr std::array<std::string_view, 87> kGranted = {
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|toolkit_version",
    "plugin:app|version",
    "plugin:dialog|message",
    "plugin:dialog|open",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|theme",
    "plugin:window|title",
};

}  // namespace

// "main" must match exactly, so "main-2" is refused. The prefix "popout-" is 7 characters long;
// substr clips on shorter labels, so "popout" is compared whole and fails, while "popout-" with
// nothing after it passes.
bool label_has_capability(std::string_view label) {
  return label == "main" || label.substr(0, 7) == "popout-";
}

// The span points into the constant table, so nothing is copied and it stays valid for the life of
// the program.
std::span<const std::string_view> granted_plugin_commands() {
  return {kGranted.data(), kGranted.size()};
}

// The label is tested first, so other labels never reach the search. For "main",
// "plugin:window|title" is found and allowed, while "plugin:window|set_title" is not in the table
// and is refused.
bool is_plugin_command_allowed(std::string_view label, std::string_view command) {
  return label_has_capability(label) &&
         std::binary_search(kGranted.begin(), kGranted.end(), command);
}

// Tests the form only, not whether the command exists or is granted. "plugin:window" lacks the bar
// and fails; "plugin:|" passes.
bool is_plugin_command(std::string_view command) {
  return command.substr(0, 7) == "plugin:" && command.find('|') != std::string_view::npos;
}

}  // namespace tamsel::shell::toolkit
