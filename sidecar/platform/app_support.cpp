/*
 * Finds per-user folders from environment variables, with the password database and fixed paths as
 * fallbacks; the other two functions build on home_dir().
 */
#include "sidecar/platform/app_support.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tamsel::platform {

std::filesystem::path home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it knows no limit; the buffer is then 16384 bytes.
  std::vector<char> buf(static_cast<std::size_t>(size > 0 ? size : 16384));
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found) {
    return found->pw_dir;
  }
  return "/";
}

std::string expand_user(const std::string& path) {
  if (path == "~") return home_dir().string();
  // With home /h, "~/a" becomes "/h/a", while "~bob/a" falls through unchanged.
  if (path.rfind("~/", 0) == 0) return (home_dir() / path.substr(2)).string();
  return path;
}

std::filesystem::path application_support_dir() {
#ifdef __APPLE__
  return home_dir() / "Library" / "Application Support";
#else
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return xdg;
  return home_dir() / ".local" / "share";
#endif
}

}  // namespace tamsel::platform
