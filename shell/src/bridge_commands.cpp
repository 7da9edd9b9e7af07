/*
 * Carries out the page's bridge commands. run_bridge_command picks a branch by name, with_args
 * reads the JSON arguments through Args and stops at the first bad one, and the branch's body then
 * calls a helper that returns data or an optional error text. Settings are loaded from prefs_file
 * and saved back whole on each change, so no copy of them is held here between calls. The outside
 * world is reached mostly through BridgeEnv, whose callbacks may be unset and are tested before
 * use.
 */
#include "shell/src/bridge_commands.h"

#include <array>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include "common/json_instances.h"
#include "common/private_files.h"
#include "common/secret_blob.h"
#include "common/text.h"
#include "shell/src/api_key_sources.h"
#include "shell/src/database_copy.h"
#include "shell/src/log.h"
#include "shell/src/loopback_request.h"
#include "shell/src/platform/folders.h"
#include "shell/src/platform/host_name.h"
#include "shell/src/platform/network.h"
#include "shell/src/platform/open_target.h"
#include "shell/src/platform/process.h"
#include "shell/src/prefs.h"
#include "shell/src/toolkit/host_bridge.h"

namespace tamsel::shell {

namespace {

using nlohmann::json;
using toolkit::CommandResult;
namespace fs = std::filesystem;

// These names are repeated as branches in run_bridge_command, so a new command must be added in
// both places and the array size raised. A size raised without a name leaves an empty entry, which
// would match an empty command.
constexpr std::array<std::string_view, 11> kBridgeCommands = {
    "quit_app",        "open_url",         "open_popout",       "store_api_key",
    "get_sync_status", "set_sync_folder",  "get_pairing_info",  "get_remote_access",
    "set_remote_access", "sync_target_has_db", "log_frontend_error"};

// The sidecar needs a moment after its checkpoint before the files are read.
constexpr std::chrono::milliseconds kCheckpointSettle{500};
constexpr std::string_view kSecretService = "Tamsel";
constexpr std::string_view kSecretAccount = "secrets";

// Text that is not valid UTF-8 would make a plain dump throw; with replace, the bad bytes become
// U+FFFD and the page still gets an answer. The indent of -1 keeps everything on one line.
std::string dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

CommandResult null_answer() { return CommandResult::value("null"); }

// Helpers that change something return an error text or nothing, and nothing means success, which
// the page sees as JSON null.
CommandResult done_or(const std::optional<std::string>& error) {
  return error ? CommandResult::error(*error) : null_answer();
}

std::string os_error_text(const std::error_code& ec) {
  return platform::describe_os_error(std::system_error(ec));
}

// The command's arguments, read the way the toolkit checks them.
class Args {
 public:
  Args(const std::string& command, const std::string& text)
      : command_(command), args_(json::parse(text, nullptr, /*allow_exceptions=*/false)) {
    // Malformed text parses to a discarded value, not an exception. That, an array or a null all
    // become an empty object here: a command without arguments still runs, and one that requires
    // some reports the first it reads as missing.
    if (!args_.is_object()) args_ = json::object();
  }

  // The error of the first argument that was missing or of the wrong type.
  const std::optional<std::string>& error() const { return error_; }

  std::string text(const char* name) {
    auto it = args_.find(name);
    if (it != args_.end() && it->is_string()) return it->get<std::string>();
    // The empty text is only a placeholder to let reading go on; with_args returns the recorded
    // error before any body could use it.
    refuse(name);
    return "";
  }

  // A text, or nothing when the argument is absent or null.
  std::optional<std::string> optional_text(const char* name) {
    // Only absence and null count as "not given". A number or an object is still refused, so a
    // caller's mistake is not taken for a missing value.
    auto it = args_.find(name);
    if (it == args_.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    refuse(name);
    return std::nullopt;
  }

  bool boolean(const char* name) {
    auto it = args_.find(name);
    if (it != args_.end() && it->is_boolean()) return it->get<bool>();
    refuse(name);
    return false;
  }

  std::uint16_t u16(const char* name) {
    auto it = args_.find(name);
    // The range is tested on the 64-bit value before narrowing, since 65536 would otherwise wrap
    // to 0. Negative numbers and fractions such as 8000.5 are not unsigned integers and are
    // refused too.
    if (it != args_.end() && it->is_number_unsigned() && it->get<std::uint64_t>() <= 65535) {
      return static_cast<std::uint16_t>(it->get<std::uint64_t>());
    }
    refuse(name);
    return 0;
  }

 private:
  void refuse(const char* name) {
    // Later refusals do not replace the first, so the order in which a command reads its arguments
    // decides which one the error names.
    if (!error_) error_ = toolkit::invalid_args_text(command_, name);
  }

  std::string command_;
  json args_;
  std::optional<std::string> error_;
};

// --- store_api_key ---------------------------------------------------------------------------

std::optional<std::string> store_api_key(SecretStore& store, const std::string& key) {
  SecretRead read = store.read(kSecretService, kSecretAccount);
  SecretMap secrets;
  // The item holds all secrets as one object and is rewritten whole below. If it could not be
  // read, going on with an empty map would wipe the other secrets, so the command stops here.
  if (read.outcome == ReadOutcome::refused || read.outcome == ReadOutcome::failed) {
    return read.error;
  }
  // A missing item or one with only blank text starts from an empty map. Text that does not decode
  // ends the command with the stored item untouched.
  if (read.outcome == ReadOutcome::found && !text::trim(read.text).empty()) {
    DecodedBlob decoded = decode_secret_blob(read.text);
    if (!decoded.secrets) return "failed to parse existing blob: " + decoded.reason;
    secrets = std::move(*decoded.secrets);
  }
  secrets["API_KEY"] = key;
  std::string text;
  try {
    text = encode_secret_blob(secrets, BlobLayout::compact);
  } catch (const std::invalid_argument& e) {
    // A map that cannot be encoded is reported before the write, so the item keeps its old text.
    return e.what();
  }
  SecretWrite written = store.write(kSecretService, kSecretAccount, text);
  if (!written.ok()) return written.error;
  return std::nullopt;
}

// --- sync folder -----------------------------------------------------------------------------

fs::path icloud_data_folder(const std::string& home) { return data_folder_path(true, home, true); }

json sync_status(const BridgeEnv& env) {
  std::string home = env.home.value_or("");
  bool icloud = is_icloud_mode(load_prefs_from(env.prefs_file));
  std::string path = icloud ? icloud_data_folder(home).string() : "";
  std::error_code ec;
  return json{{"mode", icloud ? "icloud" : "local"},
              {"path", path},
              {"icloud_available", fs::exists(platform::cloud_drive_dir(home), ec)},
              {"db_exists", !path.empty() && fs::exists(fs::path(path) / "desk.db", ec)}};
}

bool sync_target_has_db(const BridgeEnv& env, const std::string& mode) {
  std::error_code ec;
  return mode == "icloud" && fs::exists(icloud_data_folder(env.home.value_or("")) / "desk.db", ec);
}

std::optional<std::string> switch_sync_mode_in_prefs(const BridgeEnv& env, const std::string& mode) {
  json prefs = load_prefs_from(env.prefs_file);
  prefs["sync_mode"] = mode;
  // Erasing an absent member does nothing. All other members stay as they were loaded, because the
  // whole object is saved back.
  prefs.erase("sync_path");
  prefs.erase("icloud_sync");
  return save_prefs_to(env.prefs_file, prefs);
}

std::optional<std::string> set_sync_folder(BridgeEnv& env, const ApiServer& server,
                                           const std::string& mode) {
  // Both checks come before anything is created or copied, and the prefs are written last. A
  // folder that cannot be made or a failed copy therefore leaves the saved mode as it was.
  if (!env.home) return "environment variable not found";
  if (mode != "icloud" && mode != "local") return "Unknown sync mode: " + mode;
  const fs::path& present = server.data_dir;
  // A user of the legacy folder who goes back to local storage returns to that folder.
  bool current = present.string().find("Orvell Trade Desk") == std::string::npos;
  fs::path target = data_folder_path(mode == "icloud", *env.home, current);
  // When the target is the folder already in use there is nothing to copy, and only the prefs are
  // written.
  if (target.string() != present.string()) {
    std::error_code ec;
    files::create_private_directories(target, ec);  // the ledger's new home: owner only
    if (ec) return os_error_text(ec);
    // The checkpoint is asked for first and then given time, because the request reports nothing
    // back here. The pause holds up the calling thread for half a second.
    if (env.request_checkpoint) env.request_checkpoint(server.api_port);
    if (env.pause) env.pause(kCheckpointSettle);
    // A target that already has a database keeps it: it is used as it is.
    if (!fs::exists(target / "desk.db", ec)) {
      if (auto error = copy_databases(present, target)) return error;
    }
  }
  return switch_sync_mode_in_prefs(env, mode);
}

// --- remote access and pairing ---------------------------------------------------------------

std::optional<std::string> set_remote_access(const BridgeEnv& env, bool enabled,
                                             std::uint16_t port) {
  // The port is checked even when access is being switched off, so {enabled: false, port: 80} is
  // an error and nothing is saved.
  if (!is_allowed_remote_port(port)) {
    return fmt::format("Port {} cannot be used for remote access: choose a port from 1024 to 65535",
                       port);
  }
  json prefs = load_prefs_from(env.prefs_file);
  prefs["remote_access"] = enabled;
  prefs["remote_port"] = port;
  return save_prefs_to(env.prefs_file, prefs);
}

json remote_access_answer(const BridgeEnv& env) {
  // Read from the file on each call, so this shows what was last saved, which can differ from what
  // the running program uses.
  RemoteAccess access = read_remote_access(load_prefs_from(env.prefs_file));
  return json{{"enabled", access.enabled}, {"port", access.port}};
}

std::string call_probe(const std::function<std::string()>& probe) {
  return probe ? text::strip(probe()) : "";
}

// "<local host name>.<MagicDNS name>", or "" when either is unknown.
std::string tailnet_host(const BridgeEnv& env) {
  // The tailnet name is looked up first; without one, the host name probe is not run at all.
  if (!env.home || env.home->empty() || !env.probes.tailnet_name) return "";
  std::string tailnet = text::strip(env.probes.tailnet_name(*env.home));
  if (tailnet.empty()) return "";
  std::string host = call_probe(env.probes.host_name);
  if (host.empty()) return "";
  return host + "." + tailnet;
}

json pairing_info(const BridgeEnv& env) {
  std::string key;
  if (env.secrets) key = load_api_key_from_keychain(*env.secrets);
  // The secret store has precedence; the env file is read only when the store is absent or gave an
  // empty key.
  if (key.empty()) key = load_api_key_from_secrets_env(env.secrets_env);
  return json{{"v", 1},
              {"scheme", "http"},
              {"lan", call_probe(env.probes.lan_address)},
              {"ts", tailnet_host(env)},
              {"port", read_remote_access(load_prefs_from(env.prefs_file)).port},
              {"key", key}};
}

// --- the dispatch ----------------------------------------------------------------------------

// Checks the arguments, then runs `body` with them; an argument error answers first.
template <class Read, class Body>
CommandResult with_args(const std::string& command, const std::string& args_json, Read read,
                        Body body) {
  Args args(command, args_json);
  // The tuple's elements become body's parameters in order, so the two must agree in number and
  // type. Reading runs to its end even after a refusal, and the error is tested before body is
  // called.
  auto values = read(args);
  if (args.error()) return CommandResult::error(*args.error());
  return std::apply(body, std::move(values));
}

CommandResult open_url_command(BridgeEnv& env, const std::string& url) {
  if (!is_openable_url(url)) {
    return CommandResult::error("Only http, https and mailto addresses can be opened");
  }
  if (env.open_url) env.open_url(url);
  return null_answer();
}

CommandResult log_frontend_error(BridgeEnv& env, const std::string& message,
                                 const std::optional<std::string>& stack) {
  std::optional<std::string_view> stack_view;
  // The view points into the caller's string, which lives until the message has been built and
  // logged.
  if (stack) stack_view = *stack;
  if (env.log_frontend) env.log_frontend(frontend_log_message(message, stack_view));
  return null_answer();
}

}  // namespace

PairingProbes system_pairing_probes() {
  // The probes look the machine up on each call, so a changed network shows in the next pairing
  // answer.
  return {[] { return platform::first_lan_ipv4(platform::list_interface_addresses()); },
          [](const std::string& home) { return platform::tailnet_magic_dns_name(home); },
          [] { return platform::network_host_name(); }};
}

BridgeEnv system_bridge_env(SecretStore& secrets) {
  BridgeEnv env;
  if (const char* home = std::getenv("HOME")) env.home = home;
  env.prefs_file = prefs_path();
  env.secrets_env = shell_secrets_env_path();
  env.secrets = &secrets;
  env.probes = system_pairing_probes();
  env.request_checkpoint = [](std::uint16_t port) {
    post_loopback_request(port, kCheckpointRequest);
  };
  env.pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  env.open_url = [](const std::string& url) { platform::open_target(url); };
  env.log_frontend = [](std::string_view message) { append_log("frontend.log", message); };
  return env;
}

bool is_bridge_command(std::string_view command) {
  for (auto c : kBridgeCommands) {
    if (c == command) return true;
  }
  return false;
}

// Taking 64 bits lets a wider number be judged before it is narrowed: 66560 is refused here, but
// cut to 16 bits it would pass as 1024.
bool is_allowed_remote_port(std::uint64_t port) { return port >= 1024 && port <= 65535; }

bool is_openable_url(std::string_view url) {
  if (url.empty() || url.front() == '-') return false;
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme = text::lower(url.substr(0, colon));
  if (scheme == "mailto") return true;
  return (scheme == "http" || scheme == "https") && url.substr(colon + 1, 2) == "//";
}

std::string frontend_log_message(std::string_view message, std::optional<std::string_view> stack) {
  auto escape = [](std::string_view in, std::string& out) {
    for (char c : in) {
      // As a signed char, a UTF-8 byte such as 0xC3 would be negative and fall below 0x20;
      // unsigned, it is copied unchanged.
      auto byte = static_cast<unsigned char>(c);
      if (c == '\\') out += "\\\\";
      else if (c == '\n') out += "\\n";
      else if (c == '\r') out += "\\r";
      else if (c == '\t') out += c;
      else if (byte < 0x20 || byte == 0x7F) out += fmt::format("\\u{:04X}", byte);
      else out += c;
    }
  };
  std::string out;
  escape(message, out);
  if (stack && !stack->empty()) {
    out += "\\n";
    escape(*stack, out);
  }
  return out;
}

std::optional<CommandResult> run_bridge_command(BridgeEnv& env, const ApiServer& server,
                                                const WindowCommands& windows,
                                                const std::string& command,
                                                const std::string& args_json) {
  // This reader refuses nothing, so commands without arguments ignore whatever the page sent.
  auto none = [](Args&) { return std::tuple<>(); };
  auto text = [](const char* name) {
    return [name](Args& a) { return std::make_tuple(a.text(name)); };
  };
  const std::string& c = command;
  if (c == "quit_app") {
    return with_args(c, args_json, none, [&] {
      if (windows.quit) windows.quit();
      return null_answer();
    });
  }
  if (c == "open_url") {
    return with_args(c, args_json, text("url"),
                     [&](const std::string& url) { return open_url_command(env, url); });
  }
  if (c == "open_popout") {
    auto read = [](Args& a) {
      // The label is read in its own statement because C++ leaves the evaluation order of function
      // arguments open. With both missing, the error thus names "label" every time; the other
      // two-argument readers do the same.
      auto label = a.text("label");
      return std::make_tuple(label, a.text("title"));
    };
    return with_args(c, args_json, read, [&](const std::string& label, const std::string& title) {
      if (!windows.open_popout) return CommandResult::error("No windows can be opened");
      return done_or(windows.open_popout(label, title));
    });
  }
  if (c == "store_api_key") {
    return with_args(c, args_json, text("key"), [&](const std::string& key) {
      if (!env.secrets) return CommandResult::error("No secret store is available");
      return done_or(store_api_key(*env.secrets, key));
    });
  }
  if (c == "get_sync_status") {
    return with_args(c, args_json, none, [&] { return CommandResult::value(dump(sync_status(env))); });
  }
  if (c == "set_sync_folder") {
    return with_args(c, args_json, text("mode"), [&](const std::string& mode) {
      return done_or(set_sync_folder(env, server, mode));
    });
  }
  if (c == "get_pairing_info") {
    return with_args(c, args_json, none, [&] { return CommandResult::value(dump(pairing_info(env))); });
  }
  if (c == "get_remote_access") {
    return with_args(c, args_json, none,
                     [&] { return CommandResult::value(dump(remote_access_answer(env))); });
  }
  if (c == "set_remote_access") {
    auto read = [](Args& a) {
      bool enabled = a.boolean("enabled");
      return std::make_tuple(enabled, a.u16("port"));
    };
    return with_args(c, args_json, read, [&](bool enabled, std::uint16_t port) {
      return done_or(set_remote_access(env, enabled, port));
    });
  }
  if (c == "sync_target_has_db") {
    return with_args(c, args_json, text("mode"), [&](const std::string& mode) {
      // The answer is JSON text, so the bare word serves as the boolean.
      return CommandResult::value(sync_target_has_db(env, mode) ? "true" : "false");
    });
  }
  if (c == "log_frontend_error") {
    auto read = [](Args& a) {
      auto message = a.text("message");
      return std::make_tuple(message, a.optional_text("stack"));
    };
    return with_args(c, args_json, read,
                     [&](const std::string& message, const std::optional<std::string>& stack) {
                       return log_frontend_error(env, message, stack);
                     });
  }
  return std::nullopt;
}

}  // namespace tamsel::shell
