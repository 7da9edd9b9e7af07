// The toolkit's rules that need no window: permissions, event listeners, the bridge script,
// window state and accelerators.
#include <gtest/gtest.h>

#include <fstream>

#include "shell/src/toolkit/event_registry.h"
#include "shell/src/toolkit/host_bridge.h"
#include "shell/src/toolkit/menu_table.h"
#include "shell/src/toolkit/permissions.h"
#include "shell/src/toolkit/window_state.h"
#include "tests/fakes/temp_dir.h"

namespace tamsel::shell::toolkit {
namespace {

using tamsel::test::read_file;
using tamsel::test::TempDir;

struct PermissionCase {
  const char* label;
  const char* command;
  bool allowed;
};
// Names the case in test listings instead of dumping its bytes.
void PrintTo(const PermissionCase& c, std::ostream* os) { *os << c.label << " " << c.command; }

// Each case runs as a test of its own, so a refused grant that slips through is reported with its
// window label and command.
class Permissions : public ::testing::TestWithParam<PermissionCase> {};

TEST_P(Permissions, OneCapabilityForMainAndPopouts) {
  const auto& c = GetParam();
  EXPECT_EQ(is_plugin_command_allowed(c.label, c.command), c.allowed)
      << c.label << " " << c.command;
}

// The label has to be exactly "main" or start with "popout-": "popout" without the dash and
// "mainx" are both refused. Grants are per command, not per plugin, so dialog|open passes while
// dialog|save does not. A change to the permission table that touches one of these commands has to
// change its row here as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, Permissions,
    ::testing::Values(PermissionCase{"main", "plugin:app|version", true},
                      PermissionCase{"popout-help", "plugin:app|version", true},
                      PermissionCase{"main", "plugin:event|listen", true},
                      PermissionCase{"main", "plugin:event|unlisten", true},
                      PermissionCase{"popout-radar", "plugin:event|emit", true},
                      PermissionCase{"main", "plugin:window|get_all_windows", true},
                      PermissionCase{"main", "plugin:dialog|open", true},
                      PermissionCase{"main", "plugin:dialog|save", false},
                      PermissionCase{"main", "plugin:window|close", false},
                      PermissionCase{"main", "plugin:window-state|save_window_state", false},
                      PermissionCase{"main", "plugin:shell|execute", false},
                      PermissionCase{"other", "plugin:app|version", false},
                      PermissionCase{"popout", "plugin:app|version", false},
                      PermissionCase{"mainx", "plugin:app|version", false}));

// The exact size is pinned, so granting or withdrawing a command fails here until the number is
// changed on purpose. The order has to be ascending by plain string comparison. A command without
// the "plugin:" form, such as open_popout, must not be taken for a plugin command.
TEST(PermissionTable, IsTheResolvedListSorted) {
  auto granted = granted_plugin_commands();
  EXPECT_EQ(granted.size(), 87u);
  EXPECT_TRUE(std::is_sorted(granted.begin(), granted.end()));
  for (auto c : granted) EXPECT_TRUE(is_plugin_command(c)) << c;
  EXPECT_FALSE(is_plugin_command("open_popout"));
}

TEST(EventRegistry, DeliversOnlyToListeningWindows) {
  EventRegistry r;
  // The ids a and c belong to two listeners of the same window on the same event, and b to another
  // window. This lets the test tell counting listeners apart from listing windows.
  auto a = r.listen("main", "popouts-changed");
  auto b = r.listen("popout-help", "popouts-changed");
  auto c = r.listen("main", "popouts-changed");
  r.listen("popout-help", "sidebar-sync");
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  // Three listeners on the event give two entries, because a window is named once however many of
  // its listeners wait for it.
  EXPECT_EQ(r.windows_listening("popouts-changed"),
            (std::vector<std::string>{"main", "popout-help"}));
  r.unlisten("main", a);
  EXPECT_EQ(r.windows_listening("popouts-changed").size(), 2u);  // main has c still
  // Both the label and the id have to match. The id c belongs to main, so popout-help cannot end
  // it, and the next line still has something to remove.
  r.unlisten("popout-help", c);  // another window's id changes nothing
  r.unlisten("main", c);
  EXPECT_EQ(r.windows_listening("popouts-changed"), std::vector<std::string>{"popout-help"});
  // Forgetting a window drops its listeners on every event, which is why sidebar-sync is empty too
  // although it was never unlistened.
  r.forget_window("popout-help");
  EXPECT_TRUE(r.windows_listening("popouts-changed").empty());
  EXPECT_TRUE(r.windows_listening("sidebar-sync").empty());
  // By now a and c are gone, yet the new id is still larger than c. A late unlisten with an old id
  // therefore cannot hit a newer listener.
  EXPECT_GT(r.listen("main", "x"), c);  // ids are not reused
}

TEST(EventNames, LettersDigitsAndAFewMarks) {
  for (const char* ok : {"menu-navigate", "tamsel:open", "a/b_c", "X1"}) {
    EXPECT_TRUE(is_valid_event_name(ok)) << ok;
  }
  // The empty name, spaces, quotes and semicolons are refused, and so is a letter outside ASCII:
  // "é" is more than one byte in UTF-8.
  for (const char* bad : {"", "a b", "x\"y", "a;b", "é"}) {
    EXPECT_FALSE(is_valid_event_name(bad)) << bad;
  }
}

// The script is only searched as text here and never run, so renaming the label constant or the
// host object breaks this test even when the page would still work.
TEST(BridgeScript, NamesTheWindowAndInstallsTheHostObject) {
  std::string script = host_bridge_script("popout-help");
  EXPECT_NE(script.find("const label = \"popout-help\";"), std::string::npos);
  EXPECT_NE(script.find("__TAMSEL_HOST__"), std::string::npos);
  EXPECT_NE(script.find("messageHandlers"), std::string::npos);
  EXPECT_NE(script.find("plugin:event|listen"), std::string::npos);
  EXPECT_NE(script.find("plugin:event|unlisten"), std::string::npos);
  EXPECT_NE(script.find("plugin:event|emit"), std::string::npos);
}

TEST(BridgeScript, TextsAreEscapedJson) {
  // U+2028 goes in as a raw character and comes out as the six characters of its escape, since
  // older JavaScript engines end a line at it inside a string literal. The slash and angle
  // brackets stay as they are.
  EXPECT_EQ(json_string("a\"b\\c\n</script>\u2028"),
            "\"a\\\"b\\\\c\\n</script>\\u2028\"");
  // The event name is plain text and gets quoted, while the payload is already JSON and is
  // inserted unchanged. Passing an unquoted text as payload would give a broken script.
  EXPECT_EQ(dispatch_script("menu-navigate", "\"/trades\""),
            "window.__TAMSEL_HOST_DISPATCH__ && "
            "window.__TAMSEL_HOST_DISPATCH__(\"menu-navigate\", \"/trades\");");
  // The same split holds for answers: ok_answer takes finished JSON, error_answer takes plain text
  // and escapes it.
  EXPECT_EQ(ok_answer("null"), "{\"ok\":null}");
  EXPECT_EQ(error_answer("bad \"x\""), "{\"error\":\"bad \\\"x\\\"\"}");
}

TEST(WindowStateFile, RoundTripsEveryKindOfState) {
  TempDir dir;
  // The test does not create the cfg folder, so saving has to make missing parent folders itself.
  auto file = dir / "cfg" / ".window-state.json";
  WindowStates states;
  // The values are matched to the fields of WindowState by position, so reordering its fields
  // silently changes what these lines mean.
  states["main"] = {1500, 950, 10, 20, true, true, false, true};
  states["popout-radar"] = {1200, 800, std::nullopt, std::nullopt, false, false, true, false};
  ASSERT_TRUE(save_window_states(file, states));
  auto back = load_window_states(file);
  ASSERT_EQ(back.size(), 2u);
  const auto& m = back.at("main");
  EXPECT_EQ(m.width, 1500);
  EXPECT_EQ(m.height, 950);
  EXPECT_EQ(m.x, 10);
  EXPECT_EQ(m.y, 20);
  EXPECT_TRUE(m.maximized);
  EXPECT_FALSE(m.decorated);
  EXPECT_TRUE(m.fullscreen);
  // A position that was never known has to come back as absent; reading it as 0 would move the
  // window to the corner.
  EXPECT_FALSE(back.at("popout-radar").x);
  EXPECT_FALSE(back.at("popout-radar").visible);
  EXPECT_EQ(read_file(file).find(' '), std::string::npos);  // compact
}

TEST(WindowStateFile, BadFilesAndEntriesAreIgnored) {
  TempDir dir;
  auto file = dir / ".window-state.json";
  // A file that does not exist yet, as on a first start, gives an empty map and no error.
  EXPECT_TRUE(load_window_states(file).empty());
  std::ofstream(file) << "not json";
  EXPECT_TRUE(load_window_states(file).empty());
  // The stream truncates the earlier text and closes at the end of the statement, so the load
  // below sees the whole file. A width that is text, a width of zero and an entry that is no
  // object are each dropped alone, and "ok" survives.
  std::ofstream(file) << R"({"main":{"width":"wide","height":900},
                            "ok":{"width":900,"height":700},
                            "zero":{"width":0,"height":700}, "list":[1]})";
  auto states = load_window_states(file);
  EXPECT_EQ(states.size(), 1u);
  EXPECT_TRUE(states.count("ok"));
}

TEST(WindowStateRestore, NeverHiddenNeverBelowTheMinimum) {
  // Each side is raised to its minimum on its own: 500x300 becomes 1024x700. The position is kept,
  // and a window saved as hidden comes back visible.
  WindowState saved{500, 300, 5, 6, false, false, true, false};
  WindowState r = state_to_restore(saved, 1024, 700);
  EXPECT_TRUE(r.visible);
  EXPECT_EQ(r.width, 1024);
  EXPECT_EQ(r.height, 700);
  EXPECT_EQ(r.x, 5);
  // The minimum is no fixed size: a width of 1600 is above 1024 and stays.
  WindowState big{1600, 1000, std::nullopt, std::nullopt, true, true, true, false};
  EXPECT_EQ(state_to_restore(big, 1024, 700).width, 1600);
  EXPECT_TRUE(state_to_restore(big, 1024, 700).maximized);
}

// The menu's notation and the GTK text expected for it, where an empty result means no
// accelerator.
struct AccelCase {
  const char* text;
  const char* gtk;
};
// Names the case in test listings instead of dumping its bytes.
void PrintTo(const AccelCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class Accelerators : public ::testing::TestWithParam<AccelCase> {};

TEST_P(Accelerators, InGtkNotation) {
  EXPECT_EQ(gtk_accelerator(GetParam().text), GetParam().gtk) << GetParam().text;
}

// Letters become lower case even with Shift, and punctuation takes GTK's key names, so "," turns
// into "comma". One unknown part, be it the modifier Hyper or the key Space, makes the whole
// result empty instead of a shortcut with that part missing.
INSTANTIATE_TEST_SUITE_P(Cases, Accelerators,
                         ::testing::Values(AccelCase{"CmdOrCtrl+Q", "<Primary>q"},
                                           AccelCase{"CmdOrCtrl+,", "<Primary>comma"},
                                           AccelCase{"CmdOrCtrl+=", "<Primary>equal"},
                                           AccelCase{"CmdOrCtrl+-", "<Primary>minus"},
                                           AccelCase{"CmdOrCtrl+1", "<Primary>1"},
                                           AccelCase{"CmdOrCtrl+Shift+Z", "<Primary><Shift>z"},
                                           AccelCase{"F11", "F11"},
                                           AccelCase{"", ""},
                                           AccelCase{"Hyper+Q", ""},
                                           AccelCase{"CmdOrCtrl+Space", ""}));

// On Apple platforms the two checks inside the condition are compiled out, so there the test says
// nothing about services and hide.
TEST(StandardItems, MacOnlyItemsAreLeftOutOnLinux) {
#ifndef __APPLE__
  EXPECT_FALSE(standard_item_exists(StandardItem::services));
  EXPECT_FALSE(standard_item_exists(StandardItem::hide));
#endif
  EXPECT_TRUE(standard_item_exists(StandardItem::copy));
  EXPECT_TRUE(standard_item_exists(StandardItem::about));
}

}  // namespace
}  // namespace tamsel::shell::toolkit
