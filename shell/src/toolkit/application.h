// The webview toolkit of the desktop program: one application with labelled windows, each a
// native window showing the embedded page from tamsel://localhost/, with a document-start
// script per window, a command bridge from the page (the sender's label is the window whose
// handler received the message, never something the page says), events from the host to
// the pages, the permission table of the plugin commands, an application menu with
// accelerators, native dialogs and window-state persistence. Everything here runs on the
// window thread unless a function says otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/src/assets/page_assets.h"
#include "shell/src/toolkit/menu_table.h"

namespace tamsel::shell::toolkit {

struct AppIdentity {
  std::string name;        // "Tamsel"
  std::string version;     // what plugin:app|version answers
  std::string identifier;  // "com.tamsel"
};

struct ToolkitFolders {
  std::filesystem::path webview_data;   // local storage and the like
  std::filesystem::path webview_cache;  // caches
  std::filesystem::path window_state;   // the .window-state.json file
};

struct WindowSetup {
  std::string label;
  std::string title;
  int width = 800, height = 600;          // inner size, logical pixels
  int min_width = 0, min_height = 0;
  std::string init_script;                // runs before the bridge script and the page
};

// The answer of a command: a JSON value, or an error text the page's promise rejects with.
struct CommandResult {
  bool ok = true;
  std::string text;  // ok: JSON text of the value; else the error text

  static CommandResult value(std::string json) { return {true, std::move(json)}; }
  static CommandResult error(std::string message) { return {false, std::move(message)}; }
};

// The program's own bridge commands. Gets the sender's label, the command name and the JSON
// text of the argument object; nothing means "not a command of the program", which the
// toolkit answers as an unknown command.
using CommandHandler = std::function<std::optional<CommandResult>(
    const std::string& label, const std::string& command, const std::string& args_json)>;

enum class RunEvent {
  exit_requested,  // Quit, the last window closed, SIGTERM or SIGINT: the loop keeps running
};

class Application {
 public:
  // `assets` must outlive the application.
  Application(AppIdentity identity, const assets::PageAssets& assets, ToolkitFolders folders);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  void set_command_handler(CommandHandler handler);
  // The menu, set once for every window; `on_menu` gets the id of each command item chosen.
  void set_menu(MenuLayout menu, std::function<void(const std::string& id)> on_menu);

  // Builds and shows a window; its saved state, if any, is restored. False (with the reason
  // in `error`) when a window with the label exists or the window cannot be built.
  bool create_window(const WindowSetup& window, std::string* error);
  bool has_window(const std::string& label) const;
  std::vector<std::string> window_labels() const;
  // The window that has the keyboard focus, if any.
  std::optional<std::string> focused_window() const;
  bool focus_window(const std::string& label);
  bool close_window(const std::string& label, std::string* error);
  void hide_all_windows();
  // Called once when the window is destroyed, however that happens.
  void on_window_destroyed(const std::string& label, std::function<void()> hook);

  // Sends the event to every window that listens to it. `payload_json` is JSON text.
  bool emit(const std::string& event, const std::string& payload_json);
  bool emit_to(const std::string& label, const std::string& event, const std::string& payload_json);

  // Saves the state of every window (all six kinds) to the window-state file; false when the
  // file could not be written.
  bool save_window_states();

  // Asks the loop for an exit: `on_event` gets RunEvent::exit_requested on the window thread.
  void request_exit();

  // Runs `setup` once the loop has started, then the loop itself; `on_event` gets the loop's
  // events. Returns only if the loop ends, with its status.
  int run(std::function<void(Application&)> setup,
          std::function<void(Application&, RunEvent)> on_event);

  // Runs `task` on the window thread soon. Safe from any thread.
  static void run_on_window_thread(std::function<void()> task);

  // The icon of every window: `rgba` holds width x height pixels, 4 bytes each.
  static void set_default_icon(const std::vector<unsigned char>& rgba, int width, int height);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The time since the process started, for the first-paint report.
std::chrono::milliseconds time_since_start();

}  // namespace tamsel::shell::toolkit
