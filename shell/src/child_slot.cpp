/*
 * Builds a new shared slot and moves the child, if given, into it.
 */
#include "shell/src/child_slot.h"

namespace tamsel::shell {

ChildSlot make_child_slot(std::optional<platform::ChildProcess> child) {
  auto slot = std::make_shared<ChildSlotState>();
  slot->child = std::move(child);
  return slot;
}

}  // namespace tamsel::shell
