/*
 * Finds a setting by name, trying the process environment before a file such as the one env_file
 * locates. Nothing is cached, so each lookup that falls through reads the file again.
 */
#include "sidecar/Team/program_env.h"

#include "common/text.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace tamsel::program_env {

std::optional<std::filesystem::path> env_file() {
  std::error_code ec;
  // This link is Linux's path to the running program, independent of the working directory.
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return std::nullopt;
  return self.parent_path() / ".env";
}

std::string lookup(std::string_view name, const std::optional<std::filesystem::path>& file) {
  const std::string key(name);
  if (const char* value = std::getenv(key.c_str())) {
    std::string trimmed = text::strip(value);
    if (!trimmed.empty()) return trimmed;
  }
  if (!file) return {};
  std::ifstream in(*file);
  // Including "=" keeps a longer name with the same beginning from matching.
  const std::string prefix = key + "=";
  for (std::string line; std::getline(in, line);) {
    const std::string_view trimmed = text::trim(line);
    if (trimmed.substr(0, prefix.size()) != prefix) continue;
    std::string rest = text::strip(trimmed.substr(prefix.size()));
    if (!rest.empty()) return rest;
  }
  return {};
}

}  // namespace tamsel::program_env
