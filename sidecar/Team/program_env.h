// The `.env` file of the sidecar's program folder: the last credential fallback of the
// outside-service clients. Its values are read where they are needed and never copied into
// the process environment, so child processes do not inherit them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::program_env {

// <folder of the running executable>/.env; nullopt when that folder cannot be told. The file
// need not exist.
std::optional<std::filesystem::path> env_file();

// The first non-empty value, trimmed, of the environment variable `name` and of the first
// line of `file` (when given and readable) that, trimmed, begins with "name=" and has a
// non-empty trimmed rest; "" when neither has one. For values that are not secrets (account
// numbers, labels), which do not belong in the credential store.
std::string lookup(std::string_view name, const std::optional<std::filesystem::path>& file);

}  // namespace tamsel::program_env
