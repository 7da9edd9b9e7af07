/*
 * Works out where the program's folders lie on each platform and closes a folder tree to other
 * users. The path functions only join strings and read the environment; they create nothing and do
 * not check that a path exists. make_private_folder is the part that changes the disk, using
 * restrict_folder_to_owner for folders and the shared file helper for regular files.
 */
#include "shell/src/platform/folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "common/private_files.h"

namespace tamsel::shell::platform {

namespace {

constexpr const char* kIdentifier = "com.tamsel";

// An XDG variable when it holds an absolute path, else home + fallback.
std::filesystem::path xdg_dir([[maybe_unused]] const char* variable, const std::string& home,
                              const char* fallback) {
#ifndef __APPLE__
  if (const char* v = std::getenv(variable); v && v[0] == '/') return v;
#endif
  // Joined as strings because the fallback starts with a slash: the path operator / would take it
  // as absolute and drop `home`.
  return std::filesystem::path(home + fallback);
}

// Mode 0700 for a folder of this user; O_NOFOLLOW so that a link is never changed through.
bool restrict_folder_to_owner(const std::filesystem::path& dir) {
  // Owner check and mode change both go through this one descriptor, so they concern the same
  // folder even if the name is pointed elsewhere in between.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid();
  // The mask takes in the set-id and sticky bits, so 02700 is also reset to 0700, while a folder
  // already at 0700 is left untouched.
  if (ok && (st.st_mode & 07777) != 0700) ok = ::fchmod(fd, 0700) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

bool make_private_folder(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  files::create_private_directories(dir, ec);
  // The top folder first: once it is closed, nothing below it is reachable by others.
  if (ec || !restrict_folder_to_owner(dir)) return false;
  // A subfolder is restricted in the loop body before increment steps into it. An iteration error
  // ends the walk early without changing the result, which speaks only for `dir` itself.
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    std::error_code status_ec;
    // symlink_status describes the link, not its target, so a link is neither a directory nor a
    // regular file here and is passed over.
    fs::file_status st = it->symlink_status(status_ec);
    if (status_ec) continue;
    if (fs::is_directory(st)) {
      restrict_folder_to_owner(it->path());
    } else if (fs::is_regular_file(st)) {
      files::restrict_to_owner(it->path());
    }
  }
  return true;
}

std::string home_dir() {
  const char* home = std::getenv("HOME");
  return home ? home : "";
}

std::filesystem::path app_support_dir(const std::string& home) {
#ifdef __APPLE__
  return std::filesystem::path(home + "/Library/Application Support");
#else
  return xdg_dir("XDG_DATA_HOME", home, "/.local/share");
#endif
}

std::filesystem::path cloud_drive_dir(const std::string& home) {
  return std::filesystem::path(cloud_container_prefix(home) + "com~apple~CloudDocs");
}

// The trailing slash matters: cloud_drive_dir appends its folder name directly, and a prefix test
// cannot match a sibling whose name merely begins the same.
std::string cloud_container_prefix(const std::string& home) {
  return home + "/Library/Mobile Documents/";
}

std::filesystem::path shell_files_dir() { return app_support_dir(home_dir()) / "Tamsel"; }

std::filesystem::path webview_data_dir() {
#ifdef __APPLE__
  return app_support_dir(home_dir()) / kIdentifier;
#else
  return xdg_dir("XDG_DATA_HOME", home_dir(), "/.local/share") / kIdentifier;
#endif
}

std::filesystem::path webview_cache_dir() {
#ifdef __APPLE__
  return std::filesystem::path(home_dir() + "/Library/Caches") / kIdentifier;
#else
  return xdg_dir("XDG_CACHE_HOME", home_dir(), "/.cache") / kIdentifier;
#endif
}

// On macOS this is the same folder as webview_data_dir; on Linux the two differ unless the XDG
// variables name one place.
std::filesystem::path config_dir() {
#ifdef __APPLE__
  return app_support_dir(home_dir()) / kIdentifier;
#else
  return xdg_dir("XDG_CONFIG_HOME", home_dir(), "/.config") / kIdentifier;
#endif
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

// On Linux /opt/tamsel/tamsel gives /opt/tamsel/orvell-api/orvell-api. On macOS one more level is
// dropped, so Contents/MacOS/tamsel gives Contents/Resources/orvell-api/orvell-api.
std::filesystem::path packaged_sidecar_path(const std::filesystem::path& executable) {
  std::filesystem::path dir = executable.has_parent_path() ? executable.parent_path() : executable;
#ifdef __APPLE__
  if (dir.has_parent_path()) dir = dir.parent_path();
  return dir / "Resources" / "orvell-api" / "orvell-api";
#else
  return dir / "orvell-api" / "orvell-api";
#endif
}

}  // namespace tamsel::shell::platform
