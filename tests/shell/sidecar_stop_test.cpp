#include "shell/src/sidecar_stop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "shell/src/loopback_request.h"

#include "tests/fakes/sidecar_process.h"
#include "tests/shell/fake_sidecar.h"

namespace tamsel::shell {
namespace {

using namespace std::chrono_literals;
using tamsel::test::read_file;
using tamsel::test::TempDir;
using test::process_exists;
using test::start_fake_sidecar;
using test::wait_for_report;

pid_t reported_pid(const TempDir& dir) { return std::atoi(read_file(dir / "pid").c_str()); }

// A fake sidecar of `mode` listening on a fresh port, in a slot as start-up leaves it.
struct RunningFake {
  TempDir dir;
  std::uint16_t port = static_cast<std::uint16_t>(tamsel::test::free_port());
  ChildSlot slot;

  explicit RunningFake(const std::string& mode) {
    slot = make_child_slot(start_fake_sidecar(mode, port, dir.path()));
    EXPECT_TRUE(wait_for_report(dir.path(), "ready"));
  }
};

std::chrono::steady_clock::duration timed(const std::function<void()>& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::steady_clock::now() - start;
}

TEST(StopSidecar, AnObedientSidecarEndsWellBeforeTheLimit) {
  RunningFake fake("obedient");
  SidecarStop how{};
  auto took = timed([&] { how = stop_sidecar(fake.slot, fake.port); });
  EXPECT_EQ(how, SidecarStop::ended);
  EXPECT_LT(took, 2s);
  EXPECT_EQ(read_file(fake.dir / "request"), kShutdownRequest);
  EXPECT_FALSE(fake.slot->child);  // taken out for good
}

TEST(StopSidecar, ADeafSidecarIsKilledAfterTheLimit) {
  RunningFake fake("deaf");
  pid_t pid = reported_pid(fake.dir);
  SidecarStop how{};
  auto took = timed([&] { how = stop_sidecar(fake.slot, fake.port); });
  EXPECT_EQ(how, SidecarStop::killed);
  EXPECT_GE(took, kSidecarStopLimit);
  EXPECT_LT(took, kSidecarStopLimit + 2s);
  EXPECT_EQ(read_file(fake.dir / "request"), kShutdownRequest);
  EXPECT_FALSE(process_exists(pid));
}

TEST(StopSidecar, AnEmptySlotSendsNothing) {
  RunningFake fake("obedient");  // listening, to show that nothing arrives
  ChildSlot empty = make_child_slot();
  EXPECT_EQ(stop_sidecar(empty, fake.port), SidecarStop::none);
  EXPECT_EQ(stop_sidecar(nullptr, fake.port), SidecarStop::none);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(std::filesystem::exists(fake.dir / "request"));
}

TEST(StopSidecar, ASecondQuitFindsTheSlotEmpty) {
  RunningFake fake("obedient");
  EXPECT_EQ(stop_sidecar(fake.slot, fake.port), SidecarStop::ended);
  auto took = timed([&] { EXPECT_EQ(stop_sidecar(fake.slot, fake.port), SidecarStop::none); });
  EXPECT_LT(took, 100ms);
}

TEST(StopSidecar, ASidecarThatAlreadyEndedIsFoundEndedAtOnce) {
  TempDir dir;
  ChildSlot slot = make_child_slot(start_fake_sidecar("record", 0, dir.path()));
  ASSERT_TRUE(wait_for_report(dir.path(), "args"));  // it ends right after writing this
  std::this_thread::sleep_for(100ms);
  auto port = static_cast<std::uint16_t>(tamsel::test::free_port());
  SidecarStop how{};
  auto took = timed([&] { how = stop_sidecar(slot, port); });
  EXPECT_EQ(how, SidecarStop::ended);
  EXPECT_LT(took, 1s);
}

TEST(EndAdvert, TheAdvertProcessIsEnded) {
  TempDir dir;
  ChildSlot advert = make_child_slot(start_fake_sidecar("obedient", tamsel::test::free_port(),
                                                        dir.path()));
  ASSERT_TRUE(wait_for_report(dir.path(), "ready"));
  pid_t pid = reported_pid(dir);
  end_advert(advert);
  EXPECT_FALSE(advert->child);
  EXPECT_FALSE(process_exists(pid));
  end_advert(advert);    // nothing left: nothing happens
  end_advert(nullptr);
}

// The whole quit thread, in a child process of the test: it must end that process with
// status 0, quickly for an obedient sidecar and after the limit for a deaf one, and leave no
// sidecar or advert behind.
class QuitThread : public ::testing::Test {
 protected:
  // Forked, not run anew: the child must see the folders and files chosen here.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
};

void quit_with(const std::string& mode, const std::filesystem::path& report) {
  TempDir dir;
  auto port = static_cast<std::uint16_t>(tamsel::test::free_port());
  ChildSlot sidecar = make_child_slot(start_fake_sidecar(mode, port, dir.path()));
  TempDir advert_dir;
  ChildSlot advert = make_child_slot(
      start_fake_sidecar("obedient", tamsel::test::free_port(), advert_dir.path()));
  if (!wait_for_report(dir.path(), "ready") || !wait_for_report(advert_dir.path(), "ready")) {
    std::_Exit(9);
  }
  std::ofstream(report) << read_file(dir / "pid") << " " << read_file(advert_dir / "pid");
  stop_sidecar_and_exit(sidecar, advert, port, [](int status) { std::exit(status); });
}

std::pair<pid_t, pid_t> reported_pids(const std::filesystem::path& report) {
  std::istringstream in(read_file(report));
  pid_t a = 0, b = 0;
  in >> a >> b;
  return {a, b};
}

TEST_F(QuitThread, ExitsZeroAsSoonAsAnObedientSidecarHasEnded) {
  TempDir out;
  auto report = out / "pids";
  auto took = timed([&] {
    EXPECT_EXIT(quit_with("obedient", report), ::testing::ExitedWithCode(0), "");
  });
  EXPECT_LT(took, 4s);  // includes starting the fakes and the test program once more
  auto [sidecar, advert] = reported_pids(report);
  EXPECT_FALSE(process_exists(sidecar));
  EXPECT_FALSE(process_exists(advert));
}

TEST_F(QuitThread, ExitsZeroAfterTheLimitWithADeafSidecarKilled) {
  TempDir out;
  auto report = out / "pids";
  auto took = timed([&] {
    EXPECT_EXIT(quit_with("deaf", report), ::testing::ExitedWithCode(0), "");
  });
  EXPECT_GE(took, kSidecarStopLimit);
  auto [sidecar, advert] = reported_pids(report);
  EXPECT_NE(sidecar, 0);
  EXPECT_FALSE(process_exists(sidecar));
  EXPECT_FALSE(process_exists(advert));
}

TEST_F(QuitThread, WithoutASidecarExitsAtOnce) {
  EXPECT_EXIT(stop_sidecar_and_exit(make_child_slot(), make_child_slot(), 1,
                                    [](int status) { std::exit(status); }),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(QuitThread, EndsTheProcessEvenWhenTheLoopNeverDoes) {
  // The process end is handed to the window loop; should that never happen, the thread
  // ends the process itself.
  EXPECT_EXIT(stop_sidecar_and_exit(make_child_slot(), make_child_slot(), 1, [](int) {}),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tamsel::shell
