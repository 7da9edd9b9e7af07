/*
 * Checks how the sidecar program is located and started. find_sidecar picks the executable,
 * sidecar_spawn_request turns port, host, key and folders into arguments and environment
 * variables, and platform::spawn runs the result. One test starts a fake sidecar that records what
 * it received; the others inspect the request or the chosen path. Environment overrides are scoped
 * so that they do not leak between tests.
 */
#include "shell/src/sidecar_launch.h"

#include <gtest/gtest.h>

#include <fstream>

#include "shell/src/platform/folders.h"
#include "tests/fakes/temp_dir.h"
#include "tests/shell/fake_sidecar.h"

namespace tamsel::shell {
namespace {

using tamsel::test::read_file;
using tamsel::test::ScopedEnv;
using tamsel::test::TempDir;

// Creates the parent folders too. The file gets no execute permission, so the searches below
// succeed on a regular file being there.
void touch(const std::filesystem::path& p) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

TEST(SidecarLaunch, StartedWithPortHostAndTheThreeVariables) {
  TempDir dir;
  ScopedEnv inherited("TAMSEL_TEST_INHERITED", "yes");
  // The quote inside the key shows that the value reaches the child as it is, without shell
  // quoting.
  auto req = sidecar_spawn_request(test::fake_sidecar_path(), 4321, "0.0.0.0", "k\"ey",
                                   dir / "data", dir / "logs");
  req.env["FAKE_SIDECAR_MODE"] = "record";
  req.env["FAKE_SIDECAR_DIR"] = dir.path().string();
  // The record is complete only once the child has ended, so the wait must come before reading it.
  platform::spawn(req).wait();
  EXPECT_EQ(read_file(dir / "args"), "--port\n4321\n--host\n0.0.0.0\nAPI_KEY=k\"ey\n"
                                     "ORVELL_DATA_DIR=" + (dir / "data").string() + "\n"
                                     "ORVELL_LOG_DIR=" + (dir / "logs").string() + "\n");
}

TEST(SidecarLaunch, NoKeyMeansNoApiKeyVariable) {
  auto req = sidecar_spawn_request("/bin/orvell-api", 1, "127.0.0.1", "", "/d", "/l");
  EXPECT_EQ(req.argv, (std::vector<std::string>{"/bin/orvell-api", "--port", "1", "--host",
                                                "127.0.0.1"}));
  // The variable must be absent altogether; one set to an empty text would fail here.
  EXPECT_FALSE(req.env.count("API_KEY"));
  EXPECT_EQ(req.env.at("ORVELL_DATA_DIR"), "/d");
  EXPECT_EQ(req.env.at("ORVELL_LOG_DIR"), "/l");
  EXPECT_FALSE(req.discard_output);  // the sidecar's output goes where ours goes
}

TEST(SidecarLaunch, AFailedStartCarriesTheSystemsErrorText) {
  try {
    // A program that cannot be started must show up as an exception in the caller, carrying the
    // system's error number.
    platform::spawn({{"/nonexistent/orvell-api"}, {}, false, false});
    FAIL() << "spawn should fail";
  } catch (const std::system_error& e) {
    EXPECT_EQ(platform::describe_os_error(e), "No such file or directory (os error 2)");
  }
}

class FindSidecar : public ::testing::Test {
 protected:
  // Must stay the first member, since the paths below are built from it during construction.
  TempDir dir;
  std::filesystem::path exe = dir / "bin" / "Tamsel";
  std::filesystem::path packaged = dir / "bin" / "orvell-api" / "orvell-api";
  std::filesystem::path built = dir / "build" / "orvell-api";
  // Unsets any override from the developer's own environment, which would otherwise replace both
  // candidates.
  ScopedEnv no_override{"TAMSEL_SIDECAR", nullptr};
};

TEST_F(FindSidecar, PackagedPlaceBeforeTheBuildTree) {
  touch(packaged);
  touch(built);
  EXPECT_EQ(find_sidecar(exe, built), packaged);
  EXPECT_EQ(platform::packaged_sidecar_path(exe), packaged);
}

TEST_F(FindSidecar, TheBuildTreeWhenNotPackaged) {
  touch(built);
  EXPECT_EQ(find_sidecar(exe, built), built);
  // Without a known program path there is no packaged place to try, and the build tree still
  // works.
  EXPECT_EQ(find_sidecar(std::nullopt, built), built);
}

TEST_F(FindSidecar, NothingWhenNoneExists) {
  EXPECT_EQ(find_sidecar(exe, built), std::nullopt);
  EXPECT_EQ(find_sidecar(std::nullopt, ""), std::nullopt);
  std::filesystem::create_directories(packaged);  // a folder is not a program
  EXPECT_EQ(find_sidecar(exe, ""), std::nullopt);
}

TEST_F(FindSidecar, TheOverrideIsTheOnlyCandidate) {
  touch(packaged);
  auto fake = dir / "fake-sidecar";
  touch(fake);
  {
    ScopedEnv set("TAMSEL_SIDECAR", fake.c_str());
    EXPECT_EQ(find_sidecar(exe, ""), fake);
  }
  // Although the packaged file exists, a wrong override gives nothing, so the mistake is not
  // hidden by another sidecar starting.
  ScopedEnv missing("TAMSEL_SIDECAR", (dir / "absent").c_str());
  EXPECT_EQ(find_sidecar(exe, built), std::nullopt);
}

TEST(ExecutablePath, IsThisTestProgram) {
  auto exe = platform::executable_path();
  ASSERT_TRUE(exe);
  EXPECT_EQ(exe->filename(), "shell_tests");
}

}  // namespace
}  // namespace tamsel::shell
