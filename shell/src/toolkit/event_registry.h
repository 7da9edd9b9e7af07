// Which window listens to which event. Host events and the windows' own events are
// delivered only to windows with a listener for them; a window's listeners go when its page
// reloads or the window is destroyed.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::shell::toolkit {

// Event names are letters, digits, '-', '/', ':' and '_', as the page's event names are.
bool is_valid_event_name(std::string_view name);

class EventRegistry {
 public:
  // Records a listener of `event` in window `label` and returns its id (ids are never 0 and
  // never reused within a run).
  std::uint64_t listen(const std::string& label, const std::string& event);
  // Drops the listener `id` of window `label`; unknown ids change nothing.
  void unlisten(const std::string& label, std::uint64_t id);
  // Drops every listener of the window.
  void forget_window(const std::string& label);
  // The labels of windows with at least one listener for `event`, sorted.
  std::vector<std::string> windows_listening(const std::string& event) const;

 private:
  struct Listener {
    std::string label;
    std::string event;
  };
  std::map<std::uint64_t, Listener> listeners_;
  std::uint64_t next_id_ = 1;
};

}  // namespace tamsel::shell::toolkit
