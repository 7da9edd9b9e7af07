/*
 * Turns menu clicks, bridge commands and the toolkit's exit request into window operations and
 * page events. Menu ids become a MenuAction first, and popouts asked for by the menu or by the
 * page meet in open_popout. Quitting has two stages: exit_app only requests the exit, and the
 * exit_requested event then starts a detached thread that stops the child processes and is given
 * end_process_from_loop for the final step. The shared ApiServer is only read here.
 */
#include "shell/src/app.h"

#include <cstdlib>
#include <thread>

#include "shell/src/app_menu.h"
#include "shell/src/init_script.h"
#include "shell/src/log.h"
#include "shell/src/platform/open_target.h"
#include "shell/src/sidecar_stop.h"
#include "shell/src/toolkit/host_bridge.h"

namespace tamsel::shell {

namespace {

toolkit::WindowSetup window_setup(const std::string& label, const std::string& title,
                                const WindowSize& size, std::string init_script) {
  toolkit::WindowSetup window;
  window.label = label;
  window.title = title;
  window.width = size.width;
  window.height = size.height;
  window.min_width = size.min_width;
  window.min_height = size.min_height;
  window.init_script = std::move(init_script);
  return window;
}

void emit_null(toolkit::Application& app, const std::string& event) { app.emit(event, "null"); }

// Leaves the window thread promptly: the process ends from the loop, where no GTK call is
// half done.
void end_process_from_loop(int status) {
  toolkit::Application::run_on_window_thread([status] { std::exit(status); });
}

}  // namespace

std::optional<std::string> setup_app(toolkit::Application& app,
                                     const std::shared_ptr<const ApiServer>& server,
                                     const std::string& api_key, bool first_run) {
  // The handler outlives this call. It holds its own share of `server` but only a reference to
  // `app`, so `app` must live as long as the menu.
  app.set_menu(app_menu(), [&app, server](const std::string& id) {
    handle_menu_event(app, server, id);
  });
  std::string error;
  // The script joins two parts, the globals first and the notice after them. The key is the one
  // passed in by start-up, while port and notice come from `server`.
  auto window = window_setup("main", main_window_title(server->notice), kMainWindowSize,
                          globals_script(server->api_port, api_key, first_run) +
                              notice_script(server->notice));
  if (!app.create_window(window, &error)) return error;
  return std::nullopt;
}

void handle_menu_event(toolkit::Application& app, const std::shared_ptr<const ApiServer>& server,
                       const std::string& id) {
  MenuAction action = menu_action(id);
  using K = MenuAction::Kind;
  switch (action.kind) {
    case K::quit:
      app.hide_all_windows();
      exit_app(app);
      break;
    case K::zoom:
      if (app.focused_window() || app.has_window("main")) emit_null(app, action.event);
      break;
    case K::navigate:
      if (app.has_window("main")) app.emit("menu-navigate", toolkit::json_string(action.route));
      break;
    case K::popout:
      open_popout(app, server, action.label, action.title);
      break;
    case K::close_window:
      // Main is left open by this item, and nothing happens when no window has the focus.
      if (auto focused = app.focused_window(); focused && *focused != "main") {
        app.close_window(*focused, nullptr);
      }
      break;
    case K::open_settings:
      if (app.has_window("main")) emit_null(app, "menu-open-settings");
      break;
    case K::check_updates:
      // The result of focusing decides: when main cannot be focused, the page gets no event.
      if (app.focus_window("main")) emit_null(app, "menu-check-updates");
      break;
    case K::reveal_logs:
      platform::open_target(log_dir().string());
      break;
    case K::open_link:
      platform::open_target(action.target);
      break;
    case K::none:
      break;
  }
}

bool is_valid_popout_label(std::string_view label) {
  constexpr std::string_view prefix = "popout-";
  // The size test uses <= so that the bare prefix fails: "popout-" is refused, "popout-a" passes,
  // and "popout-Help" fails in the loop on its capital H.
  if (label.size() <= prefix.size() || label.substr(0, prefix.size()) != prefix) return false;
  for (char c : label.substr(prefix.size())) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

std::optional<std::string> open_popout(toolkit::Application& app,
                                       const std::shared_ptr<const ApiServer>& server,
                                       const std::string& label, const std::string& title) {
  // Labels can also arrive through the bridge command, so the check comes before any window is
  // touched. It keeps "main" from being closed or built through this path.
  if (!is_valid_popout_label(label)) {
    return "Invalid popout label \"" + label +
           "\": expected popout- followed by lower-case letters, digits and hyphens";
  }
  std::string error;
  if (app.has_window(label)) {
    // No event is emitted here on success. The handler registered when the popout was built emits
    // popouts-changed once the window is really gone.
    if (!app.close_window(label, &error)) return error;
    return std::nullopt;
  }
  // A popout gets the same port and key as main, but nullopt in place of the first-run flag, which
  // only setup_app passes on.
  auto window = window_setup(label, title, kPopoutWindowSize,
                          globals_script(server->api_port, server->api_key, std::nullopt));
  if (!app.create_window(window, &error)) return error;
  // Registered only after the window exists, so a failed build leaves no handler behind and emits
  // nothing.
  app.on_window_destroyed(label, [&app] { emit_null(app, "popouts-changed"); });
  emit_null(app, "popouts-changed");
  return std::nullopt;
}

void exit_app(toolkit::Application& app) { app.request_exit(); }

std::optional<toolkit::CommandResult> handle_invoke(toolkit::Application& app, BridgeEnv& env,
                                                    const std::shared_ptr<const ApiServer>& server,
                                                    const std::string& command,
                                                    const std::string& args_json) {
  if (!is_bridge_command(command)) return std::nullopt;
  // The callbacks below borrow `app` and `server` by reference. That holds because the command
  // runs to its end inside this call; storing them for later use would leave `server` dangling.
  WindowCommands windows;
  windows.quit = [&app] {
    app.hide_all_windows();
    exit_app(app);
  };
  windows.open_popout = [&app, &server](const std::string& label, const std::string& title) {
    return open_popout(app, server, label, title);
  };
  return run_bridge_command(env, *server, windows, command, args_json);
}

void on_run_event(toolkit::Application& app, toolkit::RunEvent event, const ChildSlot& sidecar,
                  const ChildSlot& advert, std::uint16_t port) {
  if (event != toolkit::RunEvent::exit_requested) return;
  app.save_window_states();
  app.hide_all_windows();
  // std::thread copies the slots and the port, so the detached thread does not depend on this
  // call's references. The stopping work must stay off the window thread: the loop has to keep
  // running to carry out the std::exit that end_process_from_loop hands to it.
  std::thread(stop_sidecar_and_exit, sidecar, advert, port, end_process_from_loop).detach();
}

}  // namespace tamsel::shell
