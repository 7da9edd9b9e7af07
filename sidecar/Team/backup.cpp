#include "sidecar/Team/backup.h"

#include "common/clock.h"
#include "common/sqlite.h"
#include "sidecar/Team/db.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <system_error>

namespace tamsel::db {

namespace fs = std::filesystem;

namespace {

using FileTime = fs::file_time_type;

bool is_backup_name(const std::string& name) {
  return name.size() >= 8 && name.starts_with("desk_") && name.ends_with(".db");
}

bool is_manual_name(const std::string& name) { return name.ends_with("_manual.db"); }

std::optional<FileTime> mtime(const fs::path& file) {
  std::error_code ec;
  FileTime t = fs::last_write_time(file, ec);
  if (ec) return std::nullopt;
  return t;
}

// Modification time of the newest automatic copy in `folder`, if any.
std::optional<FileTime> newest_automatic(const fs::path& folder) {
  std::optional<FileTime> newest;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!is_backup_name(name) || is_manual_name(name)) continue;
    if (auto t = mtime(it->path()); t && (!newest || *t > *newest)) newest = t;
  }
  return newest;
}

// The last write to desk.db: recent commits may still sit only in its WAL file.
std::optional<FileTime> desk_modified(const fs::path& desk) {
  auto main_time = mtime(desk);
  if (!main_time) return std::nullopt;
  fs::path wal = desk;
  wal += "-wal";
  auto wal_time = mtime(wal);
  return wal_time ? std::max(*main_time, *wal_time) : *main_time;
}

bool unchanged_since_last_automatic(const fs::path& desk, const fs::path& folder) {
  auto desk_time = desk_modified(desk);
  if (!desk_time) return false;
  auto backup_time = newest_automatic(folder);
  return backup_time && *desk_time <= *backup_time;
}

// Removes a half-written copy unless it was handed over.
class TempFile {
 public:
  explicit TempFile(fs::path path) : path_(std::move(path)) { discard(); }
  ~TempFile() { discard(); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const fs::path& path() const { return path_; }
  void move_to(const fs::path& dest) {
    fs::rename(path_, dest);
    path_.clear();
  }

 private:
  void discard() noexcept {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove(path_, ec);
  }

  fs::path path_;
};

// Copies desk.db page by page into `dest`; the copy lands under its name only when complete,
// so a failure never destroys the copy it was meant to replace.
void copy_database(const fs::path& desk, const fs::path& dest) {
  TempFile temp(fs::path(dest) += ".tmp");
  {
    auto source = sql::Db::open(desk.string(), {.create = false, .busy_timeout_ms = 30000});
    source.backup_to(temp.path().string());
  }
  temp.move_to(dest);
}

}  // namespace

std::optional<fs::path> backup_db(int keep_days, bool manual) {
  keep_days = std::max(keep_days, 1);
  fs::path folder = fs::absolute(data_dir() / "backups");
  fs::create_directories(folder);
  fs::path desk = fs::absolute(db_path());

  if (!manual && unchanged_since_last_automatic(desk, folder)) {
    _prune_backups(folder, keep_days);
    return std::nullopt;
  }
  std::string name = "desk_" + clock::today_local_iso() + (manual ? "_manual.db" : ".db");
  fs::path dest = folder / name;
  copy_database(desk, dest);
  _prune_backups(folder, keep_days);
  return dest;
}

void _prune_backups(const fs::path& folder, int keep_days) {
  // Far beyond any retention, and small enough that the limit cannot overflow.
  constexpr int kMaxKeepDays = 100000;
  long long keep_seconds = static_cast<long long>(std::min(keep_days, kMaxKeepDays)) * 86400;
  auto limit = clock::now() - std::chrono::seconds(keep_seconds);
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_backup_name(it->path().filename().string())) continue;
    auto t = mtime(it->path());
    if (!t) continue;
    if (std::chrono::file_clock::to_sys(*t) < limit) {
      std::error_code remove_ec;
      fs::remove(it->path(), remove_ec);
    }
  }
}

}  // namespace tamsel::db
