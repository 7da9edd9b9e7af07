#include "shell/src/database_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <array>
#include <vector>

#include <fmt/format.h>

#include "common/private_files.h"
#include "common/sqlite.h"
#include "shell/src/platform/process.h"

namespace tamsel::shell {

namespace {

namespace fs = std::filesystem;

constexpr std::array<const char*, 2> kDatabases = {"desk.db", "categories.db"};

// A copy being written beside its final name, removed unless it was put in place.
struct StagedCopy {
  fs::path staged, final;
  bool placed = false;
  StagedCopy(fs::path s, fs::path f) : staged(std::move(s)), final(std::move(f)) {}
  StagedCopy(StagedCopy&& other) noexcept
      : staged(std::move(other.staged)), final(std::move(other.final)), placed(other.placed) {
    other.placed = true;
  }
  StagedCopy(const StagedCopy&) = delete;
  StagedCopy& operator=(const StagedCopy&) = delete;
  StagedCopy& operator=(StagedCopy&&) = delete;
  ~StagedCopy() {
    std::error_code ec;
    if (!placed) fs::remove(staged, ec);
  }
};

// The database as one consistent snapshot through SQLite's online backup, which also holds
// what still sits in the write-ahead log (a plain file copy of a live database can tear).
// The copy is the trader's whole ledger: its file is made 0600 before a byte is written, and
// SQLite keeps an existing file's mode (an empty file is an empty database to it).
void snapshot_database(const fs::path& source, const fs::path& dest) {
  std::error_code ec;
  fs::remove(dest, ec);
  int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), dest.string());
  ::close(fd);
  sql::Db db = sql::Db::open(source.string(), {.read_only = false, .create = false,
                                               .busy_timeout_ms = 30000});
  db.backup_to(dest.string());
  files::restrict_to_owner(dest);
}

// Journals left beside a database we are about to replace would be replayed into the copy.
void remove_leftover_journals(const fs::path& database) {
  std::error_code ec;
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    fs::remove(fs::path(database.string() + suffix), ec);
  }
}

}  // namespace

std::optional<std::string> copy_databases(const fs::path& from, const fs::path& to) {
  std::vector<StagedCopy> copies;
  for (const char* name : kDatabases) {
    std::error_code ec;
    fs::path source = from / name;
    if (!fs::exists(source, ec)) continue;
    copies.emplace_back(to / fmt::format(".{}.copy-{}", name, ::getpid()), to / name);
    try {
      snapshot_database(source, copies.back().staged);
    } catch (const std::exception& e) {
      return e.what();
    }
  }
  for (auto it = copies.rbegin(); it != copies.rend(); ++it) {
    remove_leftover_journals(it->final);
    std::error_code ec;
    fs::rename(it->staged, it->final, ec);
    if (ec) return platform::describe_os_error(std::system_error(ec));
    it->placed = true;
  }
  return std::nullopt;
}

}  // namespace tamsel::shell
