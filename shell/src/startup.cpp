/*
 * Brings the program up in run_app: preferences, port and host, API key, data folder, sidecar, and
 * last the window toolkit with its event loop. The order matters, because the sidecar's command
 * line and environment need the chosen port, key and folder, and a cloud folder must pass the gate
 * before the sidecar starts. The slots of the sidecar and the advert go to both the ApiServer and
 * the run-event handler. Failures that leave nothing to run end in fatal, while a failed advert or
 * webview folder does not stop the start.
 */
#include "shell/src/startup.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "common/json_instances.h"
#include "common/listen_port.h"
#include "common/private_files.h"
#include "common/secret_store.h"
#include "shell/src/api_key_sources.h"
#include "shell/src/api_server.h"
#include "shell/src/app.h"
#include "shell/src/app_context.h"
#include "shell/src/cloud_gate.h"
#include "shell/src/fatal.h"
#include "shell/src/log.h"
#include "shell/src/platform/bonjour.h"
#include "shell/src/platform/dialog.h"
#include "shell/src/platform/folders.h"
#include "shell/src/port_choice.h"
#include "shell/src/prefs.h"
#include "shell/src/sidecar_launch.h"

#ifndef TAMSEL_BUILD_SIDECAR
#define TAMSEL_BUILD_SIDECAR ""
#endif

namespace tamsel::shell {

namespace {

constexpr const char* kCloudTimeoutMessage =
    "Tamsel could not finish downloading your database from iCloud Drive.\n\n"
    "Opening it now would risk overwriting the version stored in iCloud.\n\n"
    "Check that iCloud Drive is signed in and online, then try again.";

// A variable that is set but empty gives an empty text, not nullopt; parse_dev_port then treats it
// as no port.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

PortChoice choose_port(const nlohmann::json& prefs) {
  PortChoice choice;
  try {
    choice = choose_port_and_host(env("ORVELL_DEV_PORT"), read_remote_access(prefs),
                                  bind_free_loopback_port);
    // The refusal says which port is used instead, which holds only when the remote setting was
    // chosen; in development mode or on loopback it would name a port not in use.
    if (choice.advertise) {
      if (auto refusal = remote_port_refusal(prefs)) choice.warnings.push_back(*refusal);
    }
    // A taken remote port must not keep the user out of the program (and so out of the
    // Settings that change it): start on loopback and say why in the window.
    choice = fall_back_from_taken_remote_port(
        std::move(choice),
        [](const std::string& host, std::uint16_t port) {
          // Other probe errors do not count as taken and leave the remote choice as it is.
          return listen_port::probe_bind(host, port) == EADDRINUSE;
        },
        bind_free_loopback_port);
  } catch (const std::exception&) {
    fatal("failed to bind to a free port");
  }
  for (const auto& w : choice.warnings) std::fprintf(stderr, "[tamsel] %s\n", w.c_str());
  if (choice.notice) {
    std::fprintf(stderr, "[tamsel] %s\n", choice.notice->c_str());
    append_log("tamsel.log", *choice.notice);
  }
  return choice;
}

// spawn throws when the advert tool is not on PATH, for example. The caller then gets an empty
// slot, which end_advert accepts like one whose child was already taken.
ChildSlot start_advert(std::uint16_t port) {
  try {
    platform::SpawnRequest req;
    req.argv = platform::advert_argv(port);
    req.search_path = true;
    return make_child_slot(platform::spawn(req));
  } catch (const std::exception&) {
    return make_child_slot();  // no advert; remote clients can still use the address
  }
}

std::filesystem::path resolve_data_dir(const nlohmann::json& prefs, const std::string& home,
                                       bool current) {
  auto dir = data_folder_path(is_icloud_mode(prefs), home, current);
  std::error_code ec;
  files::create_private_directories(dir, ec);  // the trader's books: owner only
  return dir;
}

std::filesystem::path sidecar_program() {
  auto found = find_sidecar(platform::executable_path(), TAMSEL_BUILD_SIDECAR);
  if (!found) {
    append_log("tamsel.log", "PANIC: orvell-api sidecar not found in app bundle");
    // fatal must not return, since `found` is empty here and is dereferenced below.
    fatal("orvell-api sidecar not found in app bundle");
  }
  return *found;
}

void pass_cloud_gate(const std::filesystem::path& data_dir, const std::string& home) {
  // A folder outside the cloud drive has nothing to download, so it passes without a wait.
  if (!is_cloud_folder(data_dir, home)) return;
  if (wait_for_cloud_files(gated_files(data_dir), system_gate_deps(), std::cerr) ==
      GateResult::timed_out) {
    platform::show_blocking_dialog("Tamsel", kCloudTimeoutMessage);
    // The sidecar has not been started yet, so it has not touched the database when the program
    // leaves here.
    std::exit(1);
  }
}

ChildSlot start_sidecar(const std::filesystem::path& program, const PortChoice& choice,
                        const std::string& key, const std::filesystem::path& data_dir) {
  // spawn succeeds as soon as the program is running, so a sidecar that then failed to bind would
  // raise no error here. Probing first gives the user a message that names the port.
  if (auto taken = port_taken_message(choice.host, choice.port)) fail_port_in_use(*taken);
  try {
    return make_child_slot(platform::spawn(
        sidecar_spawn_request(program, choice.port, choice.host, key, data_dir, log_dir())));
  } catch (const std::system_error& e) {
    // This path has no slot to return, so the call must end the process.
    fail_sidecar_start(e);
  }
}

// The webview's folders, closed to other users before it starts: the page keeps the API key
// in its local storage.
toolkit::ToolkitFolders toolkit_folders() {
  toolkit::ToolkitFolders folders{platform::webview_data_dir(), platform::webview_cache_dir(),
                                  platform::config_dir() / ".window-state.json"};
  for (const auto& dir : {folders.webview_data, folders.webview_cache}) {
    // A failure is only logged, and the window still opens with these folders.
    if (!platform::make_private_folder(dir)) {
      append_log("tamsel.log", "cannot make " + dir.string() + " private to its owner");
    }
  }
  return folders;
}

}  // namespace

std::optional<std::string> port_taken_message(const std::string& host, std::uint16_t port) {
  // Only EADDRINUSE gives a message; for any other probe result the caller goes on to start the
  // sidecar.
  if (listen_port::probe_bind(host, port) != EADDRINUSE) return std::nullopt;
  return "orvell-api cannot start: " + listen_port::port_in_use_message(host, port);
}

void fail_port_in_use(const std::string& message) {
  append_log("tamsel.log", "PANIC: " + message);
  fatal(message);
}

void fail_sidecar_start(const std::system_error& error) {
  std::string text = "failed to start orvell-api sidecar: " + platform::describe_os_error(error);
  append_log("tamsel.log", "PANIC: " + text);
  fatal(text);
}

void run_app(std::span<const unsigned char> page_blob) {
  // Comes first so that it is in place for all the steps below.
  install_panic_hook();
  nlohmann::json prefs = load_prefs();
  PortChoice choice = choose_port(prefs);

  // The store lives as long as the process: the bridge's store_api_key and pairing use it.
  static std::unique_ptr<SecretStore> store = make_secret_service_store();
  std::string key = find_api_key(*store, shell_secrets_env_path());
  // An empty key means that no source had one. It marks a first run for setup_app, and
  // sidecar_spawn_request then adds no API_KEY.
  bool first_run = key.empty();

  bool development = choice.mode == RunMode::development;
  // By now a remote port found taken has already been swapped and `advertise` cleared, so that
  // port is not announced.
  ChildSlot advert = choice.advertise ? start_advert(choice.port) : make_child_slot();
  std::string home = platform::home_dir();
  std::filesystem::path data_dir;
  ChildSlot sidecar = make_child_slot();
  if (development) {
    // The sidecar was started by hand in this mode, so its slot stays empty and stop_sidecar later
    // returns none without sending a request. `current` only affects the folder outside iCloud
    // mode.
    data_dir = resolve_data_dir(prefs, home, /*current=*/false);
  } else {
    // Looked up before the cloud gate, so a missing sidecar ends the start without a wait for
    // downloads.
    std::filesystem::path program = sidecar_program();
    data_dir = resolve_data_dir(prefs, home, /*current=*/true);
    pass_cloud_gate(data_dir, home);
    // The slot is replaced before the server and the event handler copy it below; a later
    // replacement would leave them with the old, empty one.
    sidecar = start_sidecar(program, choice, key, data_dir);
  }

  auto server = std::make_shared<const ApiServer>(
      ApiServer{key, data_dir, sidecar, advert, choice.port, choice.notice.value_or("")});
  // The context and the application live until the process ends.
  static AppContext context = build_app_context(page_blob);
  // Statics are destroyed in reverse order of construction, so the application goes before the
  // context and the store.
  static toolkit::Application app(context.identity, *context.assets, toolkit_folders());
  toolkit::Application::set_default_icon(context.window_icon, kIconSize, kIconSize);
  static BridgeEnv bridge_env = system_bridge_env(*store);
  // `app` and `bridge_env` are static and need no capture; the shared pointer keeps the server
  // record alive as long as the handler.
  app.set_command_handler([server](const std::string&, const std::string& command,
                                   const std::string& args_json) {
    return handle_invoke(app, bridge_env, server, command, args_json);
  });
  int status = app.run(
      [server, key, first_run](toolkit::Application& a) {
        if (auto error = setup_app(a, server, key, first_run)) fatal(*error);
      },
      [sidecar, advert, port = choice.port](toolkit::Application& a, toolkit::RunEvent e) {
        on_run_event(a, e, sidecar, advert, port);
      });
  // std::exit destroys the statics but not the locals of this function, so the local slots are not
  // dropped here.
  std::exit(status);
}

}  // namespace tamsel::shell
