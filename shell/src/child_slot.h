// A shared holder of one optional child process behind a mutex. The sidecar's slot has two
// owners (the shared state and the quit path); only the quit path takes the child out.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "shell/src/platform/process.h"

namespace tamsel::shell {

struct ChildSlotState {
  std::mutex mutex;
  std::optional<platform::ChildProcess> child;
};

using ChildSlot = std::shared_ptr<ChildSlotState>;

// A slot holding `child` (or nothing).
ChildSlot make_child_slot(std::optional<platform::ChildProcess> child = std::nullopt);

}  // namespace tamsel::shell
