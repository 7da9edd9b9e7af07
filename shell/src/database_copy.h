// The copy of the sidecar's two databases into a new sync folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tamsel::shell {

// Copies desk.db and categories.db, those of the two that exist in `from`, into the folder `to`
// (which must exist), replacing what is there. Each copy is one consistent snapshot taken with
// SQLite's online backup, so rows still in a live database's write-ahead log come along and a
// writer at work cannot tear it; the copies need no journal beside them. Both are written under
// temporary names and put in place only when both succeeded, desk.db last, so `to` never holds
// a half-written desk.db. The first failure's text (SQLite's or the system's); `from` is never
// changed.
std::optional<std::string> copy_databases(const std::filesystem::path& from,
                                          const std::filesystem::path& to);

}  // namespace tamsel::shell
