// The application menu as data: submenus of items, each a command with an id (reported to
// the program when chosen), a separator, or one of the platform's ready-made items.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tamsel::shell::toolkit {

enum class StandardItem {
  about, services, hide, hide_others, show_all,     // application
  undo, redo, cut, copy, paste, select_all,         // editing, done in the focused page
  minimize, fullscreen,                             // window
};

struct MenuItem {
  enum class Kind { command, separator, standard };
  Kind kind = Kind::command;
  std::string id;           // command: what the program is told
  std::string label;        // command: the item's text
  std::string accelerator;  // command: "CmdOrCtrl+Q" style, or ""
  StandardItem standard = StandardItem::about;

  static MenuItem command(std::string id, std::string label, std::string accelerator = "");
  static MenuItem separator();
  static MenuItem of(StandardItem item);
};

struct Submenu {
  std::string title;
  std::vector<MenuItem> items;
};

using MenuLayout = std::vector<Submenu>;

// An accelerator text ("CmdOrCtrl+Q", "CmdOrCtrl+,", "CmdOrCtrl+=", "CmdOrCtrl+-",
// "Shift+F11") in GTK's notation ("<Primary>q", "<Primary>comma", "<Primary>equal",
// "<Primary>minus", "<Shift>F11"); "" for an empty or unknown key.
std::string gtk_accelerator(std::string_view accelerator);

// Whether this platform shows the ready-made item (Services and the Hide items exist only on
// macOS).
bool standard_item_exists(StandardItem item);

}  // namespace tamsel::shell::toolkit
