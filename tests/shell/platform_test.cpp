// The platform layer's command lines and folders. The macOS commands are only built and
// checked here; nothing on Linux runs them.
#include <gtest/gtest.h>

#include "shell/src/platform/bonjour.h"
#include "shell/src/platform/dialog.h"
#include "shell/src/platform/folders.h"
#include "shell/src/platform/host_name.h"
#include "shell/src/platform/network.h"
#include "shell/src/platform/process.h"
#include "shell/src/platform/open_target.h"
#include "tests/fakes/temp_dir.h"

#include <sys/stat.h>

#include <fstream>

namespace tamsel::shell::platform {
namespace {

using tamsel::test::ScopedEnv;
using V = std::vector<std::string>;

// Whole vectors are compared, so a moved argument fails as surely as a wrong one. The port goes in
// as decimal text, and only the dns-sd form carries a domain, "local", before it.
TEST(Advert, MacAndLinuxCommands) {
  EXPECT_EQ(dns_sd_advert_argv(8787),
            (V{"dns-sd", "-R", "Tamsel", "_tamsel._tcp", "local", "8787", "name=Tamsel", "v=1"}));
  EXPECT_EQ(avahi_advert_argv(9000),
            (V{"avahi-publish-service", "Tamsel", "_tamsel._tcp", "9000", "name=Tamsel", "v=1"}));
#ifndef __APPLE__
  // On Linux the platform-neutral call must pick the avahi form; the dns-sd form is reached only
  // by its own name.
  EXPECT_EQ(advert_argv(1), avahi_advert_argv(1));
#endif
}

// The message becomes part of a script, so it is escaped once for AppleScript and once more for
// this C++ literal. A quote in the text reaches osascript as backslash and quote, and a line feed
// as backslash and n, which keeps the script's string on one line.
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
  // A line feed left over from a command's output, or a name of several words, would be caught
  // here.
  EXPECT_EQ(name.find_first_of(" \n"), std::string::npos);
}

TEST(OpenTarget, UsesTheDesktopsHandler) {
#ifdef __APPLE__
  EXPECT_EQ(open_argv("https://x"), (V{"open", "https://x"}));
#else
  // The path with a blank stays one argument without quotes, since the list is not meant for a
  // shell to split.
  EXPECT_EQ(open_argv("/a b/logs"), (V{"xdg-open", "/a b/logs"}));
#endif
}

TEST(Folders, XdgFoldersWithTheProgramsIdentifier) {
  ScopedEnv home("HOME", "/home/u");
  ScopedEnv data("XDG_DATA_HOME", "/x/data");
  ScopedEnv cache("XDG_CACHE_HOME", "/x/cache");
  ScopedEnv config("XDG_CONFIG_HOME", "/x/config");
  // The shell's own files go under "Tamsel", while the webview and config folders use the
  // identifier "com.tamsel". Mixing the two up would make an existing install look empty.
  EXPECT_EQ(shell_files_dir(), "/x/data/Tamsel");
  EXPECT_EQ(webview_data_dir(), "/x/data/com.tamsel");
  EXPECT_EQ(webview_cache_dir(), "/x/cache/com.tamsel");
  EXPECT_EQ(config_dir(), "/x/config/com.tamsel");
  // The cloud folder is built from the home folder passed in; the XDG variables set above leave it
  // unchanged.
  EXPECT_EQ(cloud_drive_dir("/home/u"), "/home/u/Library/Mobile Documents/com~apple~CloudDocs");
}

TEST(Folders, DefaultsUnderHomeWhenXdgIsUnsetOrRelative) {
  ScopedEnv home("HOME", "/home/u");
  ScopedEnv data("XDG_DATA_HOME", nullptr);
  // The XDG rules accept absolute paths only, so a relative value counts as unset, and so does the
  // empty one below.
  ScopedEnv cache("XDG_CACHE_HOME", "relative");
  ScopedEnv config("XDG_CONFIG_HOME", "");
  EXPECT_EQ(shell_files_dir(), "/home/u/.local/share/Tamsel");
  EXPECT_EQ(webview_cache_dir(), "/home/u/.cache/com.tamsel");
  EXPECT_EQ(config_dir(), "/home/u/.config/com.tamsel");
  // Hides HOME for the rest of the test, so it has to come after the checks that need /home/u.
  ScopedEnv no_home("HOME", nullptr);
  EXPECT_EQ(home_dir(), "");
}

TEST(LanAddress, TheFirstIpv4OfAnInterfaceThatIsNotLoopback) {
  using A = InterfaceAddress;
  struct Case {
    const char* name;
    std::vector<A> list;
    const char* expected;
  };
  const Case cases[] = {
      {"loopback_and_ipv6_skipped",
       {{"lo0", true, true, "127.0.0.1"}, {"en0", false, false, ""}, {"en0", false, true, "192.168.1.7"},
        {"en1", false, true, "10.0.0.2"}},
       "192.168.1.7"},
      {"only_loopback", {{"lo", true, true, "127.0.0.1"}}, ""},
      {"nothing", {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(first_lan_ipv4(c.list), c.expected) << c.name;
  // This machine's own list reads without failing; its loopback is marked as such.
  for (const auto& a : list_interface_addresses()) {
    // A machine without this address simply checks nothing here, so the test does not depend on
    // its network setup.
    if (a.address == "127.0.0.1") {
      EXPECT_TRUE(a.loopback);
    }
  }
}

// Uses lstat, so a link is reported as itself and not as its target. The mask 07777 keeps the
// set-id and sticky bits along with the permissions. A failed lstat gives 07777, which no test
// here expects, so a missing file fails the comparison.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777;
}

// Runs with umask 022, the usual one, under which the webview writes 0644 files.
class Umask022 {
 public:
  // umask returns the mask it replaces, and the destructor puts that back. The mask belongs to the
  // whole process, so leaving it changed would reach into later tests.
  Umask022() : old_(::umask(022)) {}
  ~Umask022() { ::umask(old_); }
  // A copy would restore the old mask a second time, possibly while another object still relies on
  // 022.
  Umask022(const Umask022&) = delete;
  Umask022& operator=(const Umask022&) = delete;

 private:
  mode_t old_;
};

TEST(PrivateFolder, ANewFolderIsOwnerOnly) {
  Umask022 umask;
  test::TempDir tmp;
  auto dir = tmp / "share" / "com.tamsel";
  ASSERT_TRUE(make_private_folder(dir));
  EXPECT_EQ(mode_of(dir), 0700u);
  // The parent created on the way must be closed as well. Under this umask a plain mkdir with 0777
  // would leave it 0755.
  EXPECT_EQ(mode_of(tmp / "share"), 0700u);
  EXPECT_TRUE(make_private_folder(dir));  // a second start finds it so
}

// An install of an earlier build: the webview's folders 0755 and its files 0644.
TEST(PrivateFolder, AnExistingInstallIsClosedToOthers) {
  Umask022 umask;
  test::TempDir tmp;
  namespace fs = std::filesystem;
  auto dir = tmp / "com.tamsel";
  auto storage = dir / "localstorage";
  fs::create_directories(storage / "deeper");
  const fs::path files[] = {storage / "x.localstorage", storage / "x.localstorage-wal",
                            storage / "deeper" / "y", dir / "z"};
  // Each unnamed stream closes at the end of its statement, so the file is complete on disk before
  // its mode is read.
  for (const auto& f : files) std::ofstream(f) << "API_KEY";
  // A link out of the folder: its target is not ours to change.
  auto outside = tmp / "outside";
  std::ofstream(outside) << "x";
  fs::create_symlink(outside, storage / "link");
  fs::create_directory(tmp / "outside_dir");
  fs::create_directory_symlink(tmp / "outside_dir", storage / "dirlink");
  // These starting modes are checked first, because the later checks would prove nothing if the
  // files had been private from the beginning.
  for (const auto& f : files) ASSERT_EQ(mode_of(f), 0644u);
  ASSERT_EQ(mode_of(storage), 0755u);

  ASSERT_TRUE(make_private_folder(dir));
  for (const fs::path& d : {dir, storage, storage / "deeper"}) EXPECT_EQ(mode_of(d), 0700u) << d;
  for (const auto& f : files) EXPECT_EQ(mode_of(f), 0600u) << f;
  // Following the links would have turned these two into 0600 and 0700.
  EXPECT_EQ(mode_of(outside), 0644u);
  EXPECT_EQ(mode_of(tmp / "outside_dir"), 0755u);
}

TEST(PrivateFolder, NotAFolder) {
  test::TempDir tmp;
  std::ofstream(tmp / "file") << "x";
  EXPECT_FALSE(make_private_folder(tmp / "file"));
  // The link may be made before its target. By the time of the call it leads to a real folder, so
  // the refusal is about the link itself.
  std::filesystem::create_directory_symlink(tmp / "real", tmp / "link");
  std::filesystem::create_directory(tmp / "real");
  EXPECT_FALSE(make_private_folder(tmp / "link"));
}

TEST(Tailnet, CommandsAndTheirAnswers) {
  EXPECT_EQ(plutil_profile_argv("/Users/u"),
            (V{"/usr/bin/plutil", "-extract", "com.tailscale.cached.currentProfile", "raw", "-o", "-",
               "/Users/u/Library/Preferences/io.tailscale.ipn.macsys.plist"}));
  EXPECT_EQ(tailscale_status_argv(), (V{"/usr/bin/tailscale", "status", "--json"}));
  // {"NetworkProfile":{"MagicDNSName":" tail1234.ts.net "}} in Base64, as plutil prints data.
  EXPECT_EQ(magic_dns_name_from_profile(
                "eyJOZXR3b3JrUHJvZmlsZSI6eyJNYWdpY0ROU05hbWUiOiIgdGFpbDEyMzQudHMubmV0ICJ9fQ==\n"),
            "tail1234.ts.net");
  EXPECT_EQ(magic_dns_name_from_profile("e30="), "");        // {}
  EXPECT_EQ(magic_dns_name_from_profile("not base64!"), "");
  EXPECT_EQ(magic_dns_name_from_status(R"({"Self":{},"MagicDNSSuffix":"tail9.ts.net"})"),
            "tail9.ts.net");
  // A suffix of the wrong JSON type gives the same empty answer as output that is not JSON at all.
  EXPECT_EQ(magic_dns_name_from_status(R"({"MagicDNSSuffix":7})"), "");
  EXPECT_EQ(magic_dns_name_from_status("tailscale: not running"), "");
  EXPECT_EQ(tailnet_magic_dns_name(""), "");
}

TEST(CapturedOutput, OnlyAChildThatEndsWellGivesItsOutput) {
  using namespace std::chrono_literals;
  // Sets only the argument list and leaves the request's other fields at their defaults.
  auto cmd = [](std::vector<std::string> argv) {
    SpawnRequest r;
    r.argv = std::move(argv);
    return r;
  };
  EXPECT_EQ(run_and_capture(cmd({"/bin/echo", "pairing"}), 10s), "pairing\n");
  EXPECT_EQ(run_and_capture(cmd({"/bin/false"}), 10s), std::nullopt);
  EXPECT_EQ(run_and_capture(cmd({"/no/such/program"}), 10s), std::nullopt);
  EXPECT_EQ(run_and_capture(cmd({"/bin/sleep", "30"}), 200ms), std::nullopt);  // killed
  // The last argument caps the captured text: echo prints eleven bytes, four are kept, and the run
  // still counts as a success.
  EXPECT_EQ(run_and_capture(cmd({"/bin/echo", "0123456789"}), 10s, 4), "0123");
}

}  // namespace
}  // namespace tamsel::shell::platform
