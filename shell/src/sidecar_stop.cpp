/*
 * Ends the helper processes on quit: the sidecar by request and then by force, after it the advert
 * by SIGTERM. Each child sits in a slot whose mutex is held until the child is gone, so a second
 * quit waits and then finds the slot empty.
 */
#include "shell/src/sidecar_stop.h"

#include <signal.h>

#include <cstdlib>
#include <thread>

#include "shell/src/loopback_request.h"

namespace tamsel::shell {

SidecarStop stop_sidecar(const ChildSlot& sidecar, std::uint16_t port) {
  if (!sidecar) return SidecarStop::none;
  std::lock_guard lock(sidecar->mutex);
  std::optional<platform::ChildProcess> child = std::move(sidecar->child);
  // Moving from an optional leaves it holding a moved-from handle; the reset is what makes the
  // slot empty.
  sidecar->child.reset();
  if (!child) return SidecarStop::none;

  post_loopback_request(port, kShutdownRequest);
  auto deadline = std::chrono::steady_clock::now() + kSidecarStopLimit;
  while (true) {
    if (child->try_wait()) return SidecarStop::ended;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kSidecarPollInterval);
  }
  child->kill_and_wait();
  return SidecarStop::killed;
}

void end_advert(const ChildSlot& advert) {
  if (!advert) return;
  std::lock_guard lock(advert->mutex);
  if (advert->child) advert->child->signal_and_wait(SIGTERM);
  advert->child.reset();
}

void stop_sidecar_and_exit(ChildSlot sidecar, ChildSlot advert, std::uint16_t port,
                           const std::function<void(int)>& end_process) {
  stop_sidecar(sidecar, port);
  end_advert(advert);
  if (end_process) end_process(0);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // _Exit runs no atexit handlers or static destructors, so none of them can hold up the end.
  std::_Exit(0);
}

}  // namespace tamsel::shell
