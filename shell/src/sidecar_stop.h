// Stopping the sidecar on quit: ask it to shut down over loopback, give it five seconds,
// then kill it. Runs on the quit thread, never on the window thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "shell/src/child_slot.h"

namespace tamsel::shell {

inline constexpr std::chrono::milliseconds kSidecarStopLimit{5000};
inline constexpr std::chrono::milliseconds kSidecarPollInterval{50};

enum class SidecarStop {
  none,    // the slot was empty: development mode, or an earlier quit took the child
  ended,   // the sidecar ended by itself after the shutdown request
  killed,  // it was still alive after the limit and was killed
};

// Takes the child out of the slot (which stays empty), holding the slot's lock until the
// child has ended: sends the shutdown request to 127.0.0.1:port, polls every 50 ms for up to
// 5 s, then kills the child with SIGKILL and reaps it. With an empty slot nothing is sent.
SidecarStop stop_sidecar(const ChildSlot& sidecar, std::uint16_t port);

// Ends the network advert, if one runs (SIGTERM, then reaped).
void end_advert(const ChildSlot& advert);

// The quit thread: stop_sidecar, end_advert, then `end_process(0)`, which ends the process
// with status 0. Should `end_process` return, or the process still run two seconds later,
// the process ends with status 0 at once.
[[noreturn]] void stop_sidecar_and_exit(ChildSlot sidecar, ChildSlot advert, std::uint16_t port,
                                        const std::function<void(int)>& end_process);

}  // namespace tamsel::shell
