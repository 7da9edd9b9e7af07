// The application menu of Tamsel and what each of its items does.
#pragma once

#include <string>
#include <string_view>

#include "shell/src/toolkit/menu_table.h"

namespace tamsel::shell {

// Where "Report a Bug / Get Support…" and "Feature Request…" lead.
inline constexpr std::string_view kSupportAddress = "support@tamsel.app";
inline constexpr std::string_view kFeedbackPage = "https://tamsel.app/feedback";

// The five submenus Tamsel, Edit, Navigate, Window and Help with their items, ids and
// accelerators.
toolkit::MenuLayout app_menu();

// What choosing a menu item means, by its id (ids are compared as exact texts).
struct MenuAction {
  enum class Kind {
    none,           // unknown id
    quit,           // hide every window, then ask for the exit
    zoom,           // emit `event` through the focused window, else through main
    navigate,       // emit menu-navigate with `route` through main
    popout,         // toggle the popout `label` with `title`
    close_window,   // close the focused window unless it is main
    open_settings,  // emit menu-open-settings through main
    check_updates,  // focus main, then emit menu-check-updates through it
    reveal_logs,    // show the logs folder in the file manager
    open_link,      // open `target` with the desktop's handler
  };
  Kind kind = Kind::none;
  std::string event;
  std::string route;
  std::string label;
  std::string title;
  std::string target;
};

MenuAction menu_action(std::string_view id);

}  // namespace tamsel::shell
