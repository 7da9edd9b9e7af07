/*
 * Describes the menu as data and translates a chosen item's id back into an action. The page items
 * of both directions come from kPages: their ids are derived from the routes when the menu is laid
 * out and derived again when a click is matched. The other ids are spelled out in the menu and in
 * menu_action, so the two places must change together. Nothing is carried out here; the caller
 * acts on the returned MenuAction.
 */
#include "shell/src/app_menu.h"

#include <array>

namespace tamsel::shell {

namespace {

using toolkit::MenuItem;
using toolkit::StandardItem;

// A route must begin with "/", since id_of drops its first character without looking at it.
struct Page {
  std::string_view name;   // "Performance"
  std::string_view route;  // "/performance"
};

// The Navigate items in menu order; all but the dashboard also have a popout window.
constexpr std::array<Page, 8> kPages = {{
    {"Dashboard", "/dashboard"},
    {"Performance", "/performance"},
    {"Positions", "/positions"},
    {"Trades", "/trades"},
    {"Calendar", "/calendar"},
    {"Radar", "/radar"},
    {"Intel", "/intel"},
    {"Reports", "/reports"},
}};

// "/performance" gives "performance", from which the ids "nav-performance" and
// "popout-performance" are made.
std::string id_of(const Page& p) { return std::string(p.route.substr(1)); }

toolkit::Submenu navigate_menu() {
  toolkit::Submenu m{"Navigate", {}};
  for (std::size_t i = 0; i < kPages.size(); ++i) {
    // The shortcut digit is the position plus one, so Dashboard gets 1 and Reports gets 8. The
    // digit 9 belongs to the help item in app_menu, so a ninth page would clash with it.
    m.items.push_back(MenuItem::command("nav-" + id_of(kPages[i]), std::string(kPages[i].name),
                                        "CmdOrCtrl+" + std::to_string(i + 1)));
    if (i == 0) m.items.push_back(MenuItem::separator());
  }
  return m;
}

toolkit::Submenu window_menu() {
  toolkit::Submenu m{"Window", {}};
  m.items = {MenuItem::command("close-window", "Close Window", "CmdOrCtrl+W"),
             MenuItem::of(StandardItem::minimize), MenuItem::of(StandardItem::fullscreen),
             MenuItem::separator(), MenuItem::command("zoom-in", "Zoom In", "CmdOrCtrl+="),
             MenuItem::command("zoom-out", "Zoom Out", "CmdOrCtrl+-"), MenuItem::separator()};
  // Starts at 1 because the dashboard has no popout; menu_action leaves it out with the matching
  // test i > 0.
  for (std::size_t i = 1; i < kPages.size(); ++i) {
    // This id later serves as the window label too, so a route may hold only lower-case letters,
    // digits and hyphens after its slash, or open_popout refuses it.
    m.items.push_back(MenuItem::command("popout-" + id_of(kPages[i]),
                                        "Open " + std::string(kPages[i].name) + " Window"));
  }
  return m;
}

// Blanks and the few other characters a mail subject needs encoded.
std::string url_encode(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == ' ') {
      out += "%20";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

toolkit::MenuLayout app_menu() {
  // Items made with MenuItem::of carry no id of ours, so menu_action has no case for them.
  toolkit::Submenu app{"Tamsel",
                       {MenuItem::of(StandardItem::about), MenuItem::separator(),
                        MenuItem::of(StandardItem::services), MenuItem::separator(),
                        MenuItem::of(StandardItem::hide), MenuItem::of(StandardItem::hide_others),
                        MenuItem::of(StandardItem::show_all), MenuItem::separator(),
                        MenuItem::command("open-settings", "Settings\u2026", "CmdOrCtrl+,"),
                        MenuItem::separator(),
                        MenuItem::command("quit", "Quit Tamsel", "CmdOrCtrl+Q")}};
  toolkit::Submenu edit{"Edit",
                        {MenuItem::of(StandardItem::undo), MenuItem::of(StandardItem::redo),
                         MenuItem::separator(), MenuItem::of(StandardItem::cut),
                         MenuItem::of(StandardItem::copy), MenuItem::of(StandardItem::paste),
                         MenuItem::separator(), MenuItem::of(StandardItem::select_all)}};
  toolkit::Submenu help{"Help",
                        {MenuItem::command("check-updates", "Check for Updates\u2026"),
                         MenuItem::separator(),
                         MenuItem::command("open-help", "Tamsel Help\u2026", "CmdOrCtrl+9"),
                         MenuItem::separator(),
                         MenuItem::command("reveal-logs", "Reveal Diagnostic Logs in Finder"),
                         MenuItem::command("report-bug", "Report a Bug / Get Support\u2026"),
                         MenuItem::command("send-feedback", "Feature Request\u2026")}};
  return {app, edit, navigate_menu(), window_menu(), help};
}

// Fills only the fields that the chosen kind uses and leaves the others empty. An id that matches
// nothing returns the default action, whose kind is none.
MenuAction menu_action(std::string_view id) {
  MenuAction a;
  using K = MenuAction::Kind;
  if (id == "quit") {
    a.kind = K::quit;
  } else if (id == "zoom-in" || id == "zoom-out") {
    a.kind = K::zoom;
    // The event name is built from the id: "zoom-in" becomes "menu-zoom-in".
    a.event = "menu-" + std::string(id);
  } else if (id == "close-window") {
    a.kind = K::close_window;
  } else if (id == "open-settings") {
    a.kind = K::open_settings;
  } else if (id == "check-updates") {
    a.kind = K::check_updates;
  } else if (id == "open-help") {
    // Help opens as a popout but is not in kPages, so its label and title are given here.
    a.kind = K::popout;
    a.label = "popout-help";
    a.title = "Tamsel Help";
  } else if (id == "reveal-logs") {
    a.kind = K::reveal_logs;
  } else if (id == "report-bug") {
    a.kind = K::open_link;
    // The blanks of the subject are encoded, giving "Tamsel%20Bug%20Report".
    a.target = "mailto:" + std::string(kSupportAddress) + "?subject=" +
               url_encode("Tamsel Bug Report");
  } else if (id == "send-feedback") {
    a.kind = K::open_link;
    a.target = std::string(kFeedbackPage);
  } else {
    // The loop runs on after a match, which does no harm while routes differ. "popout-trades"
    // yields that same text as label and "Trades" as title; "popout-dashboard" matches nothing and
    // stays none.
    for (std::size_t i = 0; i < kPages.size(); ++i) {
      const Page& p = kPages[i];
      if (id == "nav-" + id_of(p)) {
        a.kind = K::navigate;
        a.route = std::string(p.route);
      } else if (i > 0 && id == "popout-" + id_of(p)) {
        a.kind = K::popout;
        a.label = std::string(id);
        a.title = std::string(p.name);
      }
    }
  }
  return a;
}

}  // namespace tamsel::shell
