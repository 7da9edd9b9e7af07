// The sidecar's files hold the trader's whole book, so they are readable by their owner only.
// New files are private through the process umask (set first thing in main); this makes the
// files an earlier run left readable to others private too.
#pragma once

#include <filesystem>

namespace tamsel::api {

// Sets mode 0600 on each of the sidecar's own files that exists: in `data_dir` desk.db and
// categories.db with their -wal, -shm and -journal files, the desk.db.pre-restore copies,
// sync_state.json and secrets.env, every file directly in backups/ and reports/; in
// `log_dir` orvell-api.log and its rotated copies. Nothing else is touched: folders keep
// their mode (the data folder may be one the user chose), symbolic links are not followed.
// Call it before desk.db is opened: SQLite gives new -wal and -shm files the database's mode.
void tighten_file_modes(const std::filesystem::path& data_dir,
                        const std::filesystem::path& log_dir);

}  // namespace tamsel::api
