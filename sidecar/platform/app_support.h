// Where the platform keeps per-user application data.
#pragma once

#include <filesystem>
#include <string>

namespace tamsel::platform {

// The user's home folder: $HOME, else the password database's entry.
std::filesystem::path home_dir();

// A leading "~" (alone or followed by "/") becomes the home folder; other text is unchanged.
std::string expand_user(const std::string& path);

// The application-support folder: macOS ~/Library/Application Support; Linux $XDG_DATA_HOME
// when set to an absolute path, else ~/.local/share.
std::filesystem::path application_support_dir();

}  // namespace tamsel::platform
