// The program's rules around its windows: injected globals, the menu and what its items do,
// popout labels.
#include <gtest/gtest.h>

#include <map>

#include "shell/src/app.h"
#include "shell/src/app_context.h"
#include "shell/src/app_menu.h"
#include "shell/src/init_script.h"

namespace tamsel::shell {
namespace {

// The whole script is compared, so spacing and statement order count. An empty key is still
// assigned as an empty string, not left out.
TEST(Globals, MainWindowGetsPortKeyAndFirstRun) {
  EXPECT_EQ(globals_script(8123, "abc", false),
            "window.__ORVELL_API_PORT__ = 8123; window.__ORVELL_API_KEY__ = \"abc\"; "
            "window.__ORVELL_FIRST_RUN__ = false;");
  EXPECT_EQ(globals_script(8123, "", true),
            "window.__ORVELL_API_PORT__ = 8123; window.__ORVELL_API_KEY__ = \"\"; "
            "window.__ORVELL_FIRST_RUN__ = true;");
}

// An unset third argument drops the statement altogether, which a page can tell apart from a flag
// that is false.
TEST(Globals, PopoutGetsNoFirstRunFlag) {
  EXPECT_EQ(globals_script(1, "k", std::nullopt),
            "window.__ORVELL_API_PORT__ = 1; window.__ORVELL_API_KEY__ = \"k\";");
}

// The key's first quote would end the literal and let the rest run as script. It has to come out
// as backslash quote, the line feed as backslash n, and U+2028 as its six-character escape, so the
// text stays one literal.
TEST(Globals, TheKeyIsAlwaysAnEscapedStringLiteral) {
  std::string script = globals_script(1, "\";alert(1);//\n\u2028", false);
  EXPECT_NE(script.find("= \"\\\";alert(1);//\\n\\u2028\";"), std::string::npos) << script;
}

TEST(Notice, TitleAndBarCarryTheTextAsData) {
  EXPECT_EQ(main_window_title(""), "Tamsel");
  EXPECT_EQ(main_window_title("remote access unavailable: port 8787 in use"),
            "Tamsel \u2014 remote access unavailable: port 8787 in use");
  // No notice means an empty script, so there is nothing to run in the page.
  EXPECT_EQ(notice_script(""), "");
  std::string script = notice_script("port <b>\"1\"</b>");
  EXPECT_NE(script.find("var text = \"port <b>\\\"1\\\"</b>\";"), std::string::npos) << script;
  EXPECT_NE(script.find("bar.textContent = text;"), std::string::npos);
  // The angle brackets in the notice are left as they are in the literal. Setting textContent
  // shows them as characters, while innerHTML would turn them into markup, so its absence is
  // checked as well.
  EXPECT_EQ(script.find("innerHTML"), std::string::npos);
}

// Every command item of the menu: submenu, id, label and accelerator.
struct Row {
  std::string submenu, id, label, accelerator;
};

// Flattens the menu in its own order and drops items of other kinds. The tests that use it
// therefore check order as well as content, and pick up new command items by themselves.
std::vector<Row> command_rows() {
  std::vector<Row> rows;
  for (const auto& sub : app_menu()) {
    for (const auto& item : sub.items) {
      if (item.kind == toolkit::MenuItem::Kind::command) {
        rows.push_back({sub.title, item.id, item.label, item.accelerator});
      }
    }
  }
  return rows;
}

// The order matters beyond looks: the Edit test below takes its submenu by index 1.
TEST(Menu, FiveSubmenusInOrder) {
  std::vector<std::string> titles;
  for (const auto& sub : app_menu()) titles.push_back(sub.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Tamsel", "Edit", "Navigate", "Window", "Help"}));
}

TEST(Menu, CommandItemsWithTheirAccelerators) {
  std::vector<std::vector<std::string>> expected = {
      {"Tamsel", "open-settings", "Settings\u2026", "CmdOrCtrl+,"},
      {"Tamsel", "quit", "Quit Tamsel", "CmdOrCtrl+Q"},
      {"Navigate", "nav-dashboard", "Dashboard", "CmdOrCtrl+1"},
      {"Navigate", "nav-performance", "Performance", "CmdOrCtrl+2"},
      {"Navigate", "nav-positions", "Positions", "CmdOrCtrl+3"},
      {"Navigate", "nav-trades", "Trades", "CmdOrCtrl+4"},
      {"Navigate", "nav-calendar", "Calendar", "CmdOrCtrl+5"},
      {"Navigate", "nav-radar", "Radar", "CmdOrCtrl+6"},
      {"Navigate", "nav-intel", "Intel", "CmdOrCtrl+7"},
      {"Navigate", "nav-reports", "Reports", "CmdOrCtrl+8"},
      {"Window", "close-window", "Close Window", "CmdOrCtrl+W"},
      {"Window", "zoom-in", "Zoom In", "CmdOrCtrl+="},
      {"Window", "zoom-out", "Zoom Out", "CmdOrCtrl+-"},
      {"Window", "popout-performance", "Open Performance Window", ""},
      {"Window", "popout-positions", "Open Positions Window", ""},
      {"Window", "popout-trades", "Open Trades Window", ""},
      {"Window", "popout-calendar", "Open Calendar Window", ""},
      {"Window", "popout-radar", "Open Radar Window", ""},
      {"Window", "popout-intel", "Open Intel Window", ""},
      {"Window", "popout-reports", "Open Reports Window", ""},
      {"Help", "check-updates", "Check for Updates\u2026", ""},
      {"Help", "open-help", "Tamsel Help\u2026", "CmdOrCtrl+9"},
      {"Help", "reveal-logs", "Reveal Diagnostic Logs in Finder", ""},
      {"Help", "report-bug", "Report a Bug / Get Support\u2026", ""},
      {"Help", "send-feedback", "Feature Request\u2026", ""},
  };
  // Row has no equality operator, so each row is turned into a vector of strings, which EXPECT_EQ
  // can compare and print.
  std::vector<std::vector<std::string>> got;
  for (const auto& r : command_rows()) got.push_back({r.submenu, r.id, r.label, r.accelerator});
  EXPECT_EQ(got, expected);
}

TEST(Menu, EditItemsAreTheStandardOnes) {
  using S = toolkit::StandardItem;
  std::vector<S> edit;
  auto menu = app_menu();
  // Index 1 is Edit, as the submenu order test fixes. Filtering by kind lets items that are not
  // standard ones sit between these without failing the test.
  for (const auto& item : menu[1].items) {
    if (item.kind == toolkit::MenuItem::Kind::standard) edit.push_back(item.standard);
  }
  EXPECT_EQ(edit, (std::vector<S>{S::undo, S::redo, S::cut, S::copy, S::paste, S::select_all}));
}

// Walks the real menu, so a command item added without a matching action fails here with its id.
TEST(MenuActions, EveryCommandItemDoesSomething) {
  for (const auto& r : command_rows()) {
    EXPECT_NE(menu_action(r.id).kind, MenuAction::Kind::none) << r.id;
  }
  EXPECT_EQ(menu_action("nav-unknown").kind, MenuAction::Kind::none);
  EXPECT_EQ(menu_action("Quit").kind, MenuAction::Kind::none);  // exact texts only
  // The dashboard can be navigated to but has no popout, so a known page name after the prefix is
  // not enough.
  EXPECT_EQ(menu_action("popout-dashboard").kind, MenuAction::Kind::none);
}

TEST(MenuActions, NavigateRoutes) {
  std::map<std::string, std::string> routes = {
      {"nav-dashboard", "/dashboard"}, {"nav-performance", "/performance"},
      {"nav-positions", "/positions"}, {"nav-trades", "/trades"},
      {"nav-calendar", "/calendar"},   {"nav-radar", "/radar"},
      {"nav-intel", "/intel"},         {"nav-reports", "/reports"}};
  for (const auto& [id, route] : routes) {
    MenuAction a = menu_action(id);
    EXPECT_EQ(a.kind, MenuAction::Kind::navigate) << id;
    EXPECT_EQ(a.route, route) << id;
  }
}

// For a page popout the label equals the menu id, but open-help leads to the label popout-help, so
// the label cannot simply be copied from the id.
TEST(MenuActions, PopoutsAndHelp) {
  MenuAction radar = menu_action("popout-radar");
  EXPECT_EQ(radar.kind, MenuAction::Kind::popout);
  EXPECT_EQ(radar.label, "popout-radar");
  EXPECT_EQ(radar.title, "Radar");
  MenuAction help = menu_action("open-help");
  EXPECT_EQ(help.label, "popout-help");
  EXPECT_EQ(help.title, "Tamsel Help");
  EXPECT_EQ(menu_action("zoom-in").event, "menu-zoom-in");
  EXPECT_EQ(menu_action("zoom-out").event, "menu-zoom-out");
}

// Spaces in the mail subject have to be written as %20, because a raw space is not allowed in a
// mailto address.
TEST(MenuActions, SupportLinks) {
  EXPECT_EQ(menu_action("report-bug").target,
            "mailto:support@tamsel.app?subject=Tamsel%20Bug%20Report");
  EXPECT_EQ(menu_action("send-feedback").target, kFeedbackPage);
}

// At least one character must follow the hyphen of the prefix, and a further hyphen counts as one:
// "popout--" passes and "popout-" fails. "xpopout-a" shows that the match starts at the first
// character, and the accented letter that letters outside a to z are refused.
TEST(PopoutLabels, OnlyPopoutDashLowerCaseDigitsAndHyphens) {
  for (const char* ok : {"popout-help", "popout-radar", "popout-a1-b2", "popout-9", "popout--"}) {
    EXPECT_TRUE(is_valid_popout_label(ok)) << ok;
  }
  for (const char* bad : {"popout-", "popout", "main", "popout-Help", "popout-a_b", "popout-a b",
                          "popout-\"x", "xpopout-a", "popout-é"}) {
    EXPECT_FALSE(is_valid_popout_label(bad)) << bad;
  }
}

TEST(AppContext, TheWindowIcon) {
  auto icon = default_window_icon();
  // An ASSERT, because the pixel helper below indexes without a bounds check. 4096 bytes are 32
  // rows of 32 pixels at 4 bytes each.
  ASSERT_EQ(icon.size(), 4096u);
  auto pixel = [&](int x, int y) {
    // Rows follow one another, four bytes a pixel with alpha last. With a width of 32, pixel (2,
    // 16) starts at byte (16 * 32 + 2) * 4 = 2056.
    std::size_t at = static_cast<std::size_t>(y * kIconSize + x) * 4;
    return std::vector<unsigned char>(icon.begin() + static_cast<long>(at),
                                      icon.begin() + static_cast<long>(at + 4));
  };
  EXPECT_EQ(pixel(0, 0)[3], 0);  // transparent corners
  EXPECT_EQ(pixel(31, 31)[3], 0);
  EXPECT_EQ(pixel(2, 16), (std::vector<unsigned char>{0x14, 0x14, 0x14, 0xFF}));
  EXPECT_EQ(pixel(15, 15), (std::vector<unsigned char>{0x3D, 0xD9, 0xB3, 0xFF}));
}

TEST(AppContext, APageWithoutIndexIsRefused) {
  std::string blob = assets::pack_assets({{"/a.js", "x"}});
  // The span only points into blob, so the packed bytes need a named variable that outlives the
  // call; a temporary would be gone before they are read.
  std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(blob.data()),
                                       blob.size());
  EXPECT_THROW(create_app_context(bytes), std::runtime_error);
  std::string good = assets::pack_assets({{"/index.html", "<html>"}});
  AppContext ctx = create_app_context(
      {reinterpret_cast<const unsigned char*>(good.data()), good.size()});
  // The version is compared as a literal, so raising it in the program means changing it here too.
  EXPECT_EQ(ctx.identity.version, "1.0.13");
  // The root path is answered with the bytes of /index.html, which is why a pack without that
  // entry is refused above.
  EXPECT_EQ(ctx.assets->serve("/").bytes, "<html>");
}

}  // namespace
}  // namespace tamsel::shell
