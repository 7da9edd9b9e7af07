// What the program does inside the toolkit's loop: the menu and the main window at start,
// each menu click, the popout windows, the program's own bridge commands and the exit
// request that starts the quit path. All of it runs on the window thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/src/api_server.h"
#include "shell/src/bridge_commands.h"
#include "shell/src/toolkit/application.h"

namespace tamsel::shell {

struct WindowSize {
  int width, height, min_width, min_height;
};
inline constexpr WindowSize kMainWindowSize{1440, 900, 1024, 700};
inline constexpr WindowSize kPopoutWindowSize{1200, 800, 800, 600};

// Builds and sets the menu, then the main window (label "main", title "Tamsel") with the
// port from `server` and the key and first-run flag of start-up. The window-building error
// when the window cannot be built.
std::optional<std::string> setup_app(toolkit::Application& app,
                                     const std::shared_ptr<const ApiServer>& server,
                                     const std::string& api_key, bool first_run);

// Carries out the menu item `id`; every failure inside is ignored.
void handle_menu_event(toolkit::Application& app, const std::shared_ptr<const ApiServer>& server,
                       const std::string& id);

// True for "popout-" followed by one or more lower-case letters, digits and hyphens.
bool is_valid_popout_label(std::string_view label);

// Toggles the popout `label`: closes it when it is open, else builds it (title `title`, the
// port and key of `server`) and emits popouts-changed. The error text on failure, also for a
// label that is not a popout label.
std::optional<std::string> open_popout(toolkit::Application& app,
                                       const std::shared_ptr<const ApiServer>& server,
                                       const std::string& label, const std::string& title);

// Asks the loop to exit; the exit request then runs the quit path.
void exit_app(toolkit::Application& app);

// The program's command handler: the eleven bridge commands (run_bridge_command), with
// quit_app and open_popout acting on `app`'s windows; other names are not the program's
// (nothing). Every command runs to its end before the next one starts.
std::optional<toolkit::CommandResult> handle_invoke(toolkit::Application& app, BridgeEnv& env,
                                                    const std::shared_ptr<const ApiServer>& server,
                                                    const std::string& command,
                                                    const std::string& args_json);

// The loop's events: an exit request saves the window state, hides every window and starts
// the detached quit thread (stop_sidecar_and_exit), which ends the process with status 0.
void on_run_event(toolkit::Application& app, toolkit::RunEvent event, const ChildSlot& sidecar,
                  const ChildSlot& advert, std::uint16_t port);

}  // namespace tamsel::shell
