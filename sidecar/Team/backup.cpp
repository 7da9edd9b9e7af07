#include "sidecar/Team/backup.h"

#include "common/clock.h"
#include "common/sqlite.h"
#include "sidecar/Team/db.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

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

// A file of its own beside the destination, removed unless it was handed over. Each backup
// gets a fresh name, so two backups never write into or remove each other's copy.
class TempFile {
 public:
  explicit TempFile(const fs::path& dest) : path_(create_unique_sibling(dest)) {}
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
  TempFile temp(dest);
  {
    auto source = sql::Db::open(desk.string(), {.create = false, .busy_timeout_ms = 30000});
    source.backup_to(temp.path().string());
  }
  temp.move_to(dest);
}

// A scratch copy of a backup or a restore (`desk….tmp-XXXXXX`): one found while the lock is
// held belongs to a copy that was killed.
bool is_scratch_name(const std::string& name) {
  constexpr std::size_t kSuffix = sizeof(".tmp-XXXXXX") - 1;
  return name.starts_with("desk") && name.size() > kSuffix &&
         name.compare(name.size() - kSuffix, 5, ".tmp-") == 0;
}

// Time and sequence number of a pre-restore copy's name after its prefix:
// "YYYYMMDD-HHMMSS" then "Z" for a UTC stamp (local time in older builds), then "-N" for a
// second copy within the same second.
std::optional<std::pair<std::time_t, long>> pre_restore_order(const std::string& rest) {
  const auto digits = [&rest](std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (rest[i] - '0');
    return value;
  };
  if (rest.size() < 15 || rest[8] != '-' ||
      rest.find_first_not_of("0123456789") != 8 ||
      rest.find_first_not_of("0123456789", 9) < 15) {
    return std::nullopt;
  }
  std::tm t{};
  t.tm_year = digits(0, 4) - 1900;
  t.tm_mon = digits(4, 2) - 1;
  t.tm_mday = digits(6, 2);
  t.tm_hour = digits(9, 2);
  t.tm_min = digits(11, 2);
  t.tm_sec = digits(13, 2);
  std::string tail = rest.substr(15);
  const bool utc = tail.starts_with("Z");
  if (utc) tail.erase(0, 1);
  long n = 1;
  if (!tail.empty()) {
    if (tail.size() < 2 || tail.size() > 10 || tail[0] != '-' ||
        tail.find_first_not_of("0123456789", 1) != std::string::npos) {
      return std::nullopt;
    }
    n = std::stol(tail.substr(1));
  }
  t.tm_isdst = -1;
  const std::time_t at = utc ? ::timegm(&t) : std::mktime(&t);
  return std::make_pair(at, n);
}

}  // namespace

BackupsLock::BackupsLock(const fs::path& folder) {
  fs::create_directories(folder);
  const fs::path file = folder / ".lock";
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) {
    throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
  }
  int rc = 0;
  while ((rc = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    const int error = errno;
    ::close(fd_);
    throw std::system_error(error, std::generic_category(), "cannot lock " + file.string());
  }
}

BackupsLock::~BackupsLock() { ::close(fd_); }

fs::path backups_folder() { return fs::absolute(data_dir() / "backups"); }

void _remove_scratch(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || !is_scratch_name(it->path().filename().string())) {
      continue;
    }
    std::error_code remove_ec;
    fs::remove(it->path(), remove_ec);
  }
}

void remove_stale_scratch() {
  BackupsLock lock(backups_folder());
  _remove_scratch(backups_folder());
  _remove_scratch(fs::absolute(db_path()).parent_path());
}

fs::path create_unique_sibling(const fs::path& dest) {
  std::string pattern = dest.string() + ".tmp-XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(), "cannot create " + pattern);
  }
  ::close(fd);
  return pattern;
}

fs::path new_pre_restore_path(const fs::path& desk) {
  const std::time_t now = std::chrono::system_clock::to_time_t(clock::now());
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%SZ", &utc);
  const std::string base = desk.string() + ".pre-restore-" + stamp;
  fs::path candidate = base;
  for (int n = 2; fs::exists(candidate); ++n) candidate = base + "-" + std::to_string(n);
  return candidate;
}

std::optional<fs::path> latest_pre_restore(const fs::path& desk) {
  const std::string prefix = desk.filename().string() + ".pre-restore-";
  // By the time in the name: the copies keep desk.db's own file times, so those do not tell,
  // and as text "-10" would come before "-9" and local stamps go back at the clock change.
  std::optional<fs::path> newest;
  std::pair<std::time_t, long> newest_order{};
  std::error_code ec;
  for (fs::directory_iterator it(desk.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    const auto order = pre_restore_order(name.substr(prefix.size()));
    if (order && (!newest || *order > newest_order)) {
      newest = it->path();
      newest_order = *order;
    }
  }
  if (newest) return newest;
  fs::path legacy = desk.string() + ".pre-restore";
  if (fs::exists(legacy, ec)) return legacy;
  return std::nullopt;
}

std::optional<fs::path> backup_db(int keep_days, bool manual) {
  keep_days = std::max(keep_days, 1);
  fs::path folder = backups_folder();
  // One at a time in every process: a later backup waits for the one running, then writes
  // its own complete copy; what scratch is left now was left by a killed one.
  BackupsLock one_at_a_time(folder);
  _remove_scratch(folder);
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
