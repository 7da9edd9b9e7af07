// The program's own commands of the page's bridge: quit_app, open_url, open_popout,
// store_api_key, get_sync_status, set_sync_folder, get_pairing_info, get_remote_access,
// set_remote_access, sync_target_has_db and log_frontend_error. Each takes a JSON object of
// named arguments and answers a JSON value or an error text. Every JSON object they write
// (prefs.json, the secret item's text, the answers) is compact with its members in ascending
// key order. Changes to prefs take effect at the next start of the program.
//
// All of them run on the window thread, one at a time; none takes a lock. store_api_key shares
// the secret item with the sidecar without a common lock: the last writer of the whole object
// wins.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/secret_store.h"
#include "shell/src/api_server.h"
#include "shell/src/toolkit/application.h"

namespace tamsel::shell {

// How the pairing info learns the machine's addresses; each answers "" when it finds nothing.
struct PairingProbes {
  std::function<std::string()> lan_address;                         // first LAN IPv4
  std::function<std::string(const std::string& home)> tailnet_name;  // the tailnet's MagicDNS name
  std::function<std::string()> host_name;                           // the local host name
};

// The probes of this machine (the platform layer's).
PairingProbes system_pairing_probes();

// Everything the commands reach beyond their arguments; start-up fills it with the real
// system (system_bridge_env), tests with a temporary folder and fakes.
struct BridgeEnv {
  std::optional<std::string> home;       // $HOME; nothing when it is unset
  std::filesystem::path prefs_file;      // prefs.json
  std::filesystem::path secrets_env;     // the program's fixed secrets.env (a key source)
  SecretStore* secrets = nullptr;        // the store of the secret item; must outlive the env
  PairingProbes probes;
  std::function<void(std::uint16_t port)> request_checkpoint;  // asks the sidecar to checkpoint
  std::function<void(std::chrono::milliseconds)> pause;
  std::function<void(const std::string& url)> open_url;        // hands a URL to the desktop
  std::function<void(std::string_view message)> log_frontend;  // one entry of frontend.log
};

// The real system: $HOME, prefs_path(), the fixed secrets.env, the loopback checkpoint
// request, a sleeping pause, the desktop's opener and frontend.log.
BridgeEnv system_bridge_env(SecretStore& secrets);

// The two commands that act on windows, given by the running toolkit.
struct WindowCommands {
  std::function<void()> quit;  // hides every window, then asks the loop to exit
  std::function<std::optional<std::string>(const std::string& label, const std::string& title)>
      open_popout;  // the error text on failure
};

// True for the eleven names above, compared exactly.
bool is_bridge_command(std::string_view command);

// Runs one command with the JSON text of its argument object. A missing argument or one of the
// wrong type answers "invalid args `<name>` for command `<command>`" before the command runs.
// Nothing for a name that is not one of the eleven (the toolkit's to answer).
std::optional<toolkit::CommandResult> run_bridge_command(BridgeEnv& env, const ApiServer& server,
                                                         const WindowCommands& windows,
                                                         const std::string& command,
                                                         const std::string& args_json);

// Remote-access ports the sidecar can serve on unprivileged: 1024 to 65535.
bool is_allowed_remote_port(std::uint64_t port);

// True for an address whose scheme is http, https or mailto (any letter case) and that does
// not begin with "-", which the desktop's opener would read as an option.
bool is_openable_url(std::string_view url);

// The frontend.log message of a page error: `message`, and when `stack` is a non-empty text,
// "\n" and the stack, all on one line. Backslashes, line feeds, carriage returns and other
// control characters of the page's text are escaped (\\, \n, \r, \u00XX), so page text can
// never start a log line of its own.
std::string frontend_log_message(std::string_view message, std::optional<std::string_view> stack);

}  // namespace tamsel::shell
