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
// old copy stays intact until the new one is complete. Backups run one at a time, in every
// process (they hold the BackupsLock): a call made while another runs waits for it. Scratch
// files of a killed backup are removed first.
// An automatic backup is skipped (nullopt, after pruning) when an automatic copy exists and
// neither desk.db nor desk.db-wal was modified after the newest one; a manual backup is always
// written and never counts as the newest automatic copy. `keep_days` below 1 counts as 1, so the
// copy just written is never pruned. desk.db is never created here: a missing desk.db, like
// any failure of the copy, throws.
std::optional<std::filesystem::path> backup_db(int keep_days = 7, bool manual = false);

// The one lock of the backups folder (`<folder>/.lock`, an flock): backups, pruning and
// restores hold it in every process, so that none meets another's work half done. The
// constructor creates the folder and the lock file when missing and blocks until the lock is
// held; throws std::system_error when it cannot. Not re-entrant: one holder per thread.
class BackupsLock {
 public:
  explicit BackupsLock(const std::filesystem::path& folder);
  ~BackupsLock();
  BackupsLock(const BackupsLock&) = delete;
  BackupsLock& operator=(const BackupsLock&) = delete;

 private:
  int fd_ = -1;
};

// <data folder>/backups, absolute.
std::filesystem::path backups_folder();

// Under the lock: removes the scratch files (`desk….tmp-XXXXXX`) that a killed backup left in
// the backups folder and a killed restore left beside desk.db. For start-up.
void remove_stale_scratch();

// Removes such scratch files from `folder`; the caller holds the lock.
void _remove_scratch(const std::filesystem::path& folder);

// Deletes every `desk_*.db` in `folder` last modified more than keep_days × 86400 s before
// now; the caller holds the lock. A file that cannot be examined or deleted is left; a missing folder is no error.
void _prune_backups(const std::filesystem::path& folder, int keep_days);

// Creates an empty file with a name of its own beside `dest` (`<dest>.tmp-XXXXXX`, owner-only)
// and returns its path; throws std::system_error when it cannot.
std::filesystem::path create_unique_sibling(const std::filesystem::path& dest);

// Each restore keeps the desk.db it replaces as `desk.db.pre-restore-<YYYYMMDD-HHMMSS>Z` (UTC;
// a second restore within the same second gets "-2", "-3", ... appended), never overwriting
// an earlier copy. Returns a name not yet taken.
std::filesystem::path new_pre_restore_path(const std::filesystem::path& desk);

// The most recent copy kept by a restore: the one whose name gives the latest time (and
// number within its second; older builds' local-time names count too), else the single
// `desk.db.pre-restore` of older builds; nullopt when there is none.
std::optional<std::filesystem::path> latest_pre_restore(const std::filesystem::path& desk);

}  // namespace tamsel::db
