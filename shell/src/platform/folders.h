// The folders of the desktop program, per platform. Linux uses the XDG folders where macOS
// uses ~/Library: application support is $XDG_DATA_HOME (default ~/.local/share), the
// configuration folder $XDG_CONFIG_HOME (default ~/.config), caches $XDG_CACHE_HOME (default
// ~/.cache). An XDG variable that is not an absolute path is ignored, as the XDG rules say.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tamsel::shell::platform {

// $HOME, or "" when it is unset.
std::string home_dir();

// The application-support folder for `home`: macOS home + "/Library/Application Support";
// Linux $XDG_DATA_HOME, else home + "/.local/share".
std::filesystem::path app_support_dir(const std::string& home);

// The cloud drive's documents folder for `home` (home + "/Library/Mobile Documents/
// com~apple~CloudDocs"), and the prefix every file of any cloud container starts with
// (home + "/Library/Mobile Documents/"). Linux has no such drive; the paths stay the same so
// that a preference carried over from a Mac means the same folder.
std::filesystem::path cloud_drive_dir(const std::string& home);
std::string cloud_container_prefix(const std::string& home);

// Where the desktop program keeps its own fixed files (prefs.json, secrets.env, logs/):
// app_support_dir(home_dir()) + "/Tamsel".
std::filesystem::path shell_files_dir();

// The webview's own storage (local storage, caches) and the window-state file's folder, each
// under the program's identifier "com.tamsel": $XDG_DATA_HOME/com.tamsel,
// $XDG_CACHE_HOME/com.tamsel, $XDG_CONFIG_HOME/com.tamsel on Linux; on macOS the
// Application Support, Caches and Application Support folders.
std::filesystem::path webview_data_dir();
std::filesystem::path webview_cache_dir();
std::filesystem::path config_dir();

// Creates `dir` (and missing parents) owner-only and makes what is already below it so too:
// every folder 0700 and file 0600 that belongs to this user; links are not followed. The
// webview keeps the page's API key in its storage and writes its files with the umask's
// modes, so its folders must be closed to other users before it starts. Returns whether
// `dir` is an owner-only folder afterwards.
bool make_private_folder(const std::filesystem::path& dir);

// The running program's own file, when the system can tell.
std::optional<std::filesystem::path> executable_path();

// Where an installed package keeps the sidecar, given the program's own file: Linux the
// folder "orvell-api" beside it; macOS the bundle's Contents/Resources/orvell-api. The file in
// that folder is "orvell-api".
std::filesystem::path packaged_sidecar_path(const std::filesystem::path& executable);

}  // namespace tamsel::shell::platform
