// Files and folders that hold the trader's books are for their owner alone: folders 0700,
// files 0600. These helpers make them so without touching what the user set up themselves.
#pragma once

#include <filesystem>
#include <system_error>

namespace tamsel::files {

// Creates `dir` and any missing parent, each new folder with mode 0700 (the process umask
// may only narrow it). Folders that already exist keep their mode: one the user chose is
// theirs to set. Errors are reported through `ec`, as std::filesystem does.
void create_private_directories(const std::filesystem::path& dir, std::error_code& ec);

// Makes an existing regular file readable and writable by its owner only (0600). Anything
// else (no such file, a folder, a symbolic link, a file of another user) is left alone;
// returns whether the file has mode 0600 afterwards.
bool restrict_to_owner(const std::filesystem::path& file);

}  // namespace tamsel::files
