/*
 * Keeps listeners in one map keyed by id, each entry pairing a window label with an event name.
 * Removal needs both the id and the owning label to match, and a lookup by event scans the whole
 * map.
 */
#include "shell/src/toolkit/event_registry.h"

namespace tamsel::shell::toolkit {

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::uint64_t EventRegistry::listen(const std::string& label, const std::string& event) {
  std::uint64_t id = next_id_++;
  listeners_[id] = {label, event};
  return id;
}

void EventRegistry::unlisten(const std::string& label, std::uint64_t id) {
  auto it = listeners_.find(id);
  if (it != listeners_.end() && it->second.label == label) listeners_.erase(it);
}

void EventRegistry::forget_window(const std::string& label) {
  std::erase_if(listeners_, [&](const auto& entry) { return entry.second.label == label; });
}

std::vector<std::string> EventRegistry::windows_listening(const std::string& event) const {
  // The set collapses several listeners of one window, so a label with two listeners for the event
  // is returned once.
  std::set<std::string> labels;
  for (const auto& [id, l] : listeners_) {
    if (l.event == event) labels.insert(l.label);
  }
  return {labels.begin(), labels.end()};
}

}  // namespace tamsel::shell::toolkit
