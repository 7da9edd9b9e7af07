/*
 * Tells from a file's size and disk blocks whether its content is still to be fetched, and builds
 * the command for that without running it.
 */
#include "shell/src/platform/cloud_files.h"

#include <sys/stat.h>

namespace tamsel::shell::platform {

bool needs_download(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  return st.st_size != 0 && st.st_blocks == 0;
}

std::optional<std::vector<std::string>> download_argv(
    [[maybe_unused]] const std::filesystem::path& file) {
#ifdef __APPLE__
  return std::vector<std::string>{"/usr/bin/brctl", "download", file.string()};
#else
  return std::nullopt;
#endif
}

}  // namespace tamsel::shell::platform
