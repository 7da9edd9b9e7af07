/*
 * Makes menu items with only the fields their kind uses, and turns accelerator texts into GTK's
 * notation by peeling off modifiers from the left until a single key remains.
 */
#include "shell/src/toolkit/menu_table.h"

#include <cctype>

namespace tamsel::shell::toolkit {

MenuItem MenuItem::command(std::string id, std::string label, std::string accelerator) {
  MenuItem m;
  m.kind = Kind::command;
  m.id = std::move(id);
  m.label = std::move(label);
  m.accelerator = std::move(accelerator);
  return m;
}

MenuItem MenuItem::separator() {
  MenuItem m;
  m.kind = Kind::separator;
  return m;
}

MenuItem MenuItem::of(StandardItem item) {
  MenuItem m;
  m.kind = Kind::standard;
  m.standard = item;
  return m;
}

std::string gtk_accelerator(std::string_view accelerator) {
  std::string mods;
  std::string_view rest = accelerator;
  while (true) {
    // The search starts at index 1, so in "CmdOrCtrl++" the first plus ends the modifier, the
    // remaining "+" is left as the key, and the result is "<Primary>plus".
    auto plus = rest.find('+', 1);  // a key of "+" itself is not a separator
    if (plus == std::string_view::npos) break;
    std::string_view mod = rest.substr(0, plus);
    if (mod == "CmdOrCtrl" || mod == "CommandOrControl" || mod == "Ctrl" || mod == "Control") {
      mods += "<Primary>";
    } else if (mod == "Shift") {
      mods += "<Shift>";
    } else if (mod == "Alt" || mod == "Option") {
      mods += "<Alt>";
    } else {
      // One unknown modifier voids the whole accelerator rather than yielding a shortcut with
      // fewer keys.
      return "";
    }
    rest = rest.substr(plus + 1);
  }
  std::string key;
  if (rest.size() == 1) {
    char c = rest[0];
    if (std::isalnum(static_cast<unsigned char>(c))) {
      key = std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    } else if (c == ',') {
      key = "comma";
    } else if (c == '=') {
      key = "equal";
    } else if (c == '-') {
      key = "minus";
    } else if (c == '+') {
      key = "plus";
    } else if (c == '.') {
      key = "period";
    }
  } else if (rest.size() > 1 && rest[0] == 'F' &&
             rest.find_first_not_of("0123456789", 1) == std::string_view::npos) {
    // Function keys pass through unchanged. A lone "F" has size 1 and was handled above as a
    // letter.
    key = std::string(rest);
  }
  // Modifiers without a recognised key are dropped too.
  return key.empty() ? "" : mods + key;
}

bool standard_item_exists(StandardItem item) {
#ifdef __APPLE__
  (void)item;
  return true;
#else
  return item != StandardItem::services && item != StandardItem::hide &&
         item != StandardItem::hide_others && item != StandardItem::show_all;
#endif
}

}  // namespace tamsel::shell::toolkit
