// The saved state of the windows, one entry per window label, in the file
// ".window-state.json" of the program's configuration folder. A window created with a label
// that has an entry gets that state back.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace tamsel::shell::toolkit {

// All six kinds of state are saved and restored: size, position, maximized, visible,
// decorations, fullscreen.
inline constexpr unsigned kAllStateFlags = 63;

struct WindowState {
  int width = 0;   // inner size in logical pixels, of the window when neither maximized nor
  int height = 0;  // fullscreen
  std::optional<int> x, y;  // position of that window; unknown until it was placed
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
};

using WindowStates = std::map<std::string, WindowState>;

// The file's entries; a missing or unreadable file, or one that is not a JSON object, gives
// none, and an entry with a member of the wrong type is skipped.
WindowStates load_window_states(const std::filesystem::path& file);

// Writes every entry as compact JSON (keys sorted), creating the folder. False on failure.
bool save_window_states(const std::filesystem::path& file, const WindowStates& states);

// The state a new window starts with: the saved one with its size no smaller than the
// window's minimum, and always shown: a window is never restored hidden (quitting hides the
// windows before their state is saved).
WindowState state_to_restore(const WindowState& saved, int min_width, int min_height);

}  // namespace tamsel::shell::toolkit
