/*
 * Passes a fixed list of file names, then matching directory entries, to files::restrict_to_owner
 * one path at a time. Directories are opened with an error_code, so a folder that is missing or
 * cannot be opened gives an empty loop and the remaining steps still run.
 */
#include "sidecar/api/file_modes.h"

#include "common/private_files.h"

#include <string>
#include <system_error>

namespace tamsel::api {

namespace fs = std::filesystem;

namespace {

void tighten_folder_files(const fs::path& folder) {
  std::error_code ec;
  // The listing is not recursive, so files in deeper folders are not reached.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    files::restrict_to_owner(entry.path());
  }
}

}  // namespace

void tighten_file_modes(const fs::path& data_dir, const fs::path& log_dir) {
  for (const char* db : {"desk.db", "categories.db"}) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      files::restrict_to_owner(data_dir / (std::string(db) + suffix));
    }
  }
  for (const char* name : {"sync_state.json", "secrets.env"}) {
    files::restrict_to_owner(data_dir / name);
  }
  // The copies each restore keeps of the desk.db it replaced (and the one of older builds).
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(data_dir, ec)) {
    if (entry.path().filename().string().starts_with("desk.db.pre-restore")) {
      files::restrict_to_owner(entry.path());
    }
  }
  tighten_folder_files(data_dir / "backups");
  tighten_folder_files(data_dir / "reports");

  for (const auto& entry : fs::directory_iterator(log_dir, ec)) {
    // Searching back from position 0 makes this a prefix test: "orvell-api.log.1" matches,
    // "old-orvell-api.log" does not.
    if (entry.path().filename().string().rfind("orvell-api.log", 0) == 0) {
      files::restrict_to_owner(entry.path());
    }
  }
}

}  // namespace tamsel::api
