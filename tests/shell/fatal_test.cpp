// Fatal errors end the program with status 101 and leave their PANIC lines in tamsel.log;
// start-up's own fatal paths (no sidecar, a sidecar that cannot start) are run for real.
#include "shell/src/fatal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "common/listen_port.h"
#include "shell/src/startup.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include "tests/fakes/temp_dir.h"

namespace tamsel::shell {
namespace {

using tamsel::test::read_file;
using tamsel::test::ScopedEnv;
using tamsel::test::TempDir;

class FatalTest : public ::testing::Test {
 protected:
  // Forked, not run anew: the child must see the folders and files chosen here.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
  TempDir dir;
  ScopedEnv home{"HOME", dir.path().c_str()};
  ScopedEnv data{"XDG_DATA_HOME", (dir / "share").c_str()};
  ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").c_str()};
  ScopedEnv cache{"XDG_CACHE_HOME", (dir / "cache").c_str()};
  ScopedEnv no_dev_port{"ORVELL_DEV_PORT", nullptr};
  // No Secret Service for these runs: the key lookup fails at once and moves on.
  ScopedEnv no_bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"};

  std::string tamsel_log() { return read_file(dir / "share" / "Tamsel" / "logs" / "tamsel.log"); }
};

TEST(PanicDescription, WhereAndWhat) {
  auto here = std::source_location::current();
  std::string d = panic_description("boom", here);
  EXPECT_THAT(d, testing::MatchesRegex("panicked at ([^[:space:]]+/)?fatal_test\\.cpp:" +
                                       std::to_string(here.line()) + ": boom"));
  EXPECT_EQ(d.find("/work/"), std::string::npos);  // not the build machine's absolute path
}

TEST_F(FatalTest, FatalLogsAndExits101WithoutPrinting) {
  EXPECT_EXIT(fatal("failed to bind to a free port"), ::testing::ExitedWithCode(101), "^$");
  EXPECT_THAT(tamsel_log(),
              testing::MatchesRegex("\\[[^]]+\\] PANIC: panicked at [^\n]*fatal_test\\.cpp:[0-9]+: "
                                    "failed to bind to a free port\n"));
}

TEST_F(FatalTest, AnUncaughtExceptionOnAnyThreadIsFatal) {
  EXPECT_EXIT(
      {
        install_panic_hook();
        std::thread([] { throw std::runtime_error("worker broke"); }).join();
      },
      ::testing::ExitedWithCode(101), "^$");
  EXPECT_NE(tamsel_log().find("] PANIC: panicked at an uncaught exception: worker broke\n"),
            std::string::npos)
      << tamsel_log();
}

TEST_F(FatalTest, AMissingSidecarEndsStartUpWith101) {
  ScopedEnv sidecar("TAMSEL_SIDECAR", (dir / "absent" / "orvell-api").c_str());
  EXPECT_EXIT(run_app({}), ::testing::ExitedWithCode(101), "");
  std::string log = tamsel_log();
  EXPECT_THAT(log, testing::ContainsRegex(
                       "\\] PANIC: orvell-api sidecar not found in app bundle\n"
                       "\\[[^]]+\\] PANIC: panicked at [^:]+:[0-9]+: orvell-api sidecar not found "
                       "in app bundle\n$"));
}

TEST_F(FatalTest, ASidecarThatCannotStartEndsStartUpWith101) {
  auto program = dir / "orvell-api";
  std::ofstream(program) << "not a program";  // exists, but is not executable
  ScopedEnv sidecar("TAMSEL_SIDECAR", program.c_str());
  EXPECT_EXIT(run_app({}), ::testing::ExitedWithCode(101), "");
  std::string log = tamsel_log();
  EXPECT_THAT(log, testing::ContainsRegex(
                       "\\] PANIC: failed to start orvell-api sidecar: Permission denied \\(os "
                       "error 13\\)\n\\[[^]]+\\] PANIC: panicked at [^:]+:[0-9]+: failed to start "
                       "orvell-api sidecar: Permission denied \\(os error 13\\)\n$"));
}

// Another program on the remote-access port: start-up ends before the sidecar is started,
// with the sidecar's own words for it.
TEST_F(FatalTest, ATakenRemotePortNoLongerEndsStartUp) {
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int port = ntohs(address.sin_port);
  std::filesystem::create_directories(dir / "share" / "Tamsel");
  std::ofstream(dir / "share" / "Tamsel" / "prefs.json")
      << R"({"remote_access":true,"remote_port":)" << port << "}";
  // A stand-in that cannot run: start-up gets past the port and ends only there.
  auto program = dir / "orvell-api";
  std::ofstream(program) << "never started";
  ScopedEnv sidecar("TAMSEL_SIDECAR", program.c_str());
  EXPECT_EXIT(run_app({}), ::testing::ExitedWithCode(101), "");
  EXPECT_TRUE(port_taken_message("0.0.0.0", static_cast<std::uint16_t>(port)).has_value());
  ::close(holder);
  const std::string log = tamsel_log();
  EXPECT_NE(log.find("remote access unavailable: port " + std::to_string(port) + " in use\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("cannot start: "), std::string::npos) << log;
  EXPECT_NE(log.find("] PANIC: failed to start orvell-api sidecar: "), std::string::npos) << log;
  EXPECT_EQ(port_taken_message("0.0.0.0", static_cast<std::uint16_t>(port)), std::nullopt)
      << "free again once the other program has gone";
}

}  // namespace
}  // namespace tamsel::shell
