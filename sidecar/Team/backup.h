// Daily copies of desk.db in <data folder>/backups: `desk_<YYYY-MM-DD>.db` (automatic) and
// `desk_<YYYY-MM-DD>_manual.db` (manual), dated by the local day. Each is a self-contained
// SQLite database (rollback journal, not WAL) taken with the online backup interface, so it
// is a consistent snapshot while other connections write. Both kinds share one retention.
#pragma once

#include <filesystem>
#include <optional>

namespace tamsel::db {

// Writes today's copy of desk.db and prunes the folder (created when missing), returning the
// copy's absolute path. A second copy of the same kind on the same day replaces the first; the
// old copy stays intact until the new one is complete. Backups run one at a time: a call made
// while another runs waits for it.
// An automatic backup is skipped (nullopt, after pruning) when an automatic copy exists and
// neither desk.db nor desk.db-wal was modified after the newest one; a manual backup is always
// written and never counts as the newest automatic copy. `keep_days` below 1 counts as 1, so the
// copy just written is never pruned. desk.db is never created here: a missing desk.db, like
// any failure of the copy, throws.
std::optional<std::filesystem::path> backup_db(int keep_days = 7, bool manual = false);

// Deletes every `desk_*.db` in `folder` last modified more than keep_days × 86400 s before
// now. A file that cannot be examined or deleted is left; a missing folder is no error.
void _prune_backups(const std::filesystem::path& folder, int keep_days);

// Creates an empty file with a name of its own beside `dest` (`<dest>.tmp-XXXXXX`, owner-only)
// and returns its path; throws std::system_error when it cannot.
std::filesystem::path create_unique_sibling(const std::filesystem::path& dest);

// Each restore keeps the desk.db it replaces as `desk.db.pre-restore-<YYYYMMDD-HHMMSS>` (local
// time; a second restore within the same second gets "-2", "-3", ... appended), never
// overwriting an earlier copy. Returns a name not yet taken.
std::filesystem::path new_pre_restore_path(const std::filesystem::path& desk);

// The most recent copy kept by a restore: the newest time-stamped one, else the single
// `desk.db.pre-restore` of older builds; nullopt when there is none.
std::optional<std::filesystem::path> latest_pre_restore(const std::filesystem::path& desk);

}  // namespace tamsel::db
