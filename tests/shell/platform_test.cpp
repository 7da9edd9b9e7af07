// The platform layer's command lines and folders. The macOS commands are only built and
// checked here; nothing on Linux runs them.
#include <gtest/gtest.h>

#include "shell/src/platform/bonjour.h"
#include "shell/src/platform/dialog.h"
#include "shell/src/platform/folders.h"
#include "shell/src/platform/host_name.h"
#include "shell/src/platform/open_target.h"
#include "tests/fakes/temp_dir.h"

namespace tamsel::shell::platform {
namespace {

using tamsel::test::ScopedEnv;
using V = std::vector<std::string>;

TEST(Advert, MacAndLinuxCommands) {
  EXPECT_EQ(dns_sd_advert_argv(8787),
            (V{"dns-sd", "-R", "Tamsel", "_tamsel._tcp", "local", "8787", "name=Tamsel", "v=1"}));
  EXPECT_EQ(avahi_advert_argv(9000),
            (V{"avahi-publish-service", "Tamsel", "_tamsel._tcp", "9000", "name=Tamsel", "v=1"}));
#ifndef __APPLE__
  EXPECT_EQ(advert_argv(1), avahi_advert_argv(1));
#endif
}

TEST(BlockingDialog, MacScriptEscapesQuotesAndLineFeeds) {
  V argv = osascript_dialog_argv("Tamsel", "Say \"hi\".\n\nThen go.");
  ASSERT_EQ(argv.size(), 3u);
  EXPECT_EQ(argv[0], "/usr/bin/osascript");
  EXPECT_EQ(argv[1], "-e");
  EXPECT_EQ(argv[2],
            "display dialog \"Say \\\"hi\\\".\\n\\nThen go.\" with title \"Tamsel\" with icon stop "
            "buttons {\"Quit\"} default button 1");
}

TEST(HostName, MacCommandAndLocalName) {
  EXPECT_EQ(scutil_host_name_argv(), (V{"/usr/sbin/scutil", "--get", "LocalHostName"}));
  std::string name = local_host_name();
  EXPECT_FALSE(name.empty());
  EXPECT_EQ(name.find_first_of(" \n"), std::string::npos);
}

TEST(OpenTarget, UsesTheDesktopsHandler) {
#ifdef __APPLE__
  EXPECT_EQ(open_argv("https://x"), (V{"open", "https://x"}));
#else
  EXPECT_EQ(open_argv("/a b/logs"), (V{"xdg-open", "/a b/logs"}));
#endif
}

TEST(Folders, XdgFoldersWithTheProgramsIdentifier) {
  ScopedEnv home("HOME", "/home/u");
  ScopedEnv data("XDG_DATA_HOME", "/x/data");
  ScopedEnv cache("XDG_CACHE_HOME", "/x/cache");
  ScopedEnv config("XDG_CONFIG_HOME", "/x/config");
  EXPECT_EQ(shell_files_dir(), "/x/data/Tamsel");
  EXPECT_EQ(webview_data_dir(), "/x/data/com.tamsel");
  EXPECT_EQ(webview_cache_dir(), "/x/cache/com.tamsel");
  EXPECT_EQ(config_dir(), "/x/config/com.tamsel");
  EXPECT_EQ(cloud_drive_dir("/home/u"), "/home/u/Library/Mobile Documents/com~apple~CloudDocs");
}

TEST(Folders, DefaultsUnderHomeWhenXdgIsUnsetOrRelative) {
  ScopedEnv home("HOME", "/home/u");
  ScopedEnv data("XDG_DATA_HOME", nullptr);
  ScopedEnv cache("XDG_CACHE_HOME", "relative");
  ScopedEnv config("XDG_CONFIG_HOME", "");
  EXPECT_EQ(shell_files_dir(), "/home/u/.local/share/Tamsel");
  EXPECT_EQ(webview_cache_dir(), "/home/u/.cache/com.tamsel");
  EXPECT_EQ(config_dir(), "/home/u/.config/com.tamsel");
  ScopedEnv no_home("HOME", nullptr);
  EXPECT_EQ(home_dir(), "");
}

}  // namespace
}  // namespace tamsel::shell::platform
