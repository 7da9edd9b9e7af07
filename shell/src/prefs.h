// prefs.json, the desktop program's small preference file (one JSON object), and the
// readings start-up takes from it. It is read from disk on every call; nothing is cached.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tamsel::shell {

inline constexpr std::uint16_t kDefaultRemotePort = 8787;

// The program's fixed folder + "/prefs.json" (on Linux $XDG_DATA_HOME/Tamsel/prefs.json).
std::filesystem::path prefs_path();

// The prefs object. A missing or unreadable file, text that is not JSON, or JSON that is not
// an object all give an empty object.
nlohmann::json load_prefs();
nlohmann::json load_prefs_from(const std::filesystem::path& file);

// The file text of the prefs object: compact JSON (no blanks), members in ascending order of
// their key bytes, non-ASCII text as UTF-8.
std::string prefs_text(const nlohmann::json& prefs);

// Writes the whole object, creating the file's folder with its missing parents first. The
// text goes to a temporary file beside it that then replaces prefs.json in one rename, so a
// reader sees the old file or the new one, never a torn one. The error's text on failure
// ("Permission denied (os error 13)"); the old file is then unchanged.
std::optional<std::string> save_prefs(const nlohmann::json& prefs);
std::optional<std::string> save_prefs_to(const std::filesystem::path& file,
                                         const nlohmann::json& prefs);

struct RemoteAccess {
  bool enabled = false;
  std::uint16_t port = kDefaultRemotePort;
};

// `remote_access` when it is a boolean, else false; `remote_port` when it is an unsigned
// integer from 1024 to 65535, else 8787. Ports below 1024 (0 and the privileged ports) are
// refused, since the sidecar can neither serve on port 0 nor, unprivileged, below 1024.
RemoteAccess read_remote_access(const nlohmann::json& prefs);

// When `remote_port` is an unsigned integer below 1024, a message saying that it is refused
// and which port is used instead; else nothing.
std::optional<std::string> remote_port_refusal(const nlohmann::json& prefs);

// `sync_mode` "icloud" gives true; "local" or "custom" false; in every other case (absent,
// another text, not a text) the legacy `icloud_sync` decides: true only when it is true.
bool is_icloud_mode(const nlohmann::json& prefs);

// The data folder: the cloud drive's "Tamsel" folder when `icloud`; else the application
// support folder's "Tamsel" when `current`, or its legacy "Orvell Trade Desk" when not.
std::filesystem::path data_folder_path(bool icloud, const std::string& home, bool current);

}  // namespace tamsel::shell
