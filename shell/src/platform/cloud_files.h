// The cloud drive's placeholders: a file of a synced folder can be listed with its size while
// its content is still in the cloud.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tamsel::shell::platform {

// True when the file exists, its size is not 0 and it has no allocated disk blocks (a
// placeholder, or on Linux a file that is all hole). A missing file needs nothing.
bool needs_download(const std::filesystem::path& file);

// macOS: /usr/bin/brctl download <file>. Linux has no cloud drive to ask: nothing.
std::optional<std::vector<std::string>> download_argv(const std::filesystem::path& file);

}  // namespace tamsel::shell::platform
