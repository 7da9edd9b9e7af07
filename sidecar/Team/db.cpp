/*
 * Locates the data folder once per process and hands out desk.db connections with uniform
 * settings; the event, config and account functions below each go through such a connection.
 * Writers commit explicitly. A connection passed to checkpoint_in_background gets a commit hook
 * that queues the database path for one lazily started worker thread, which checkpoints on a
 * connection of its own. The cached folder is guarded by a mutex, and the worker's state by
 * another. Time stamp conversion is independent of all this and works on text alone.
 */
#include "sidecar/Team/db.h"
#include "common/text.h"

#include "common/pyfmt.h"
#include "sidecar/platform/app_support.h"

#include <date/date.h>

#include <sqlite3.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace tamsel::db {

namespace fs = std::filesystem;

namespace {

std::mutex g_dir_mutex;
std::optional<fs::path> g_dir;
// Process-wide, not per connection: WAL mode is stored in the database file itself, so later
// connections find it already in force.
std::atomic<bool> g_wal_set{false};

constexpr const char* kAppFolder = "Tamsel";
constexpr const char* kLegacyFolder = "Orvell Trade Desk";

}  // namespace

fs::path resolve_data_dir() {
  if (const char* env = std::getenv("ORVELL_DATA_DIR"); env && *env) {
    return platform::expand_user(env);
  }
  fs::path support = platform::application_support_dir();
  // Probes before creating anything, so an existing desk.db in the legacy folder wins even when
  // both folders hold one. The error_code overload turns an unreadable folder into "not found"
  // instead of a throw.
  for (const char* name : {kLegacyFolder, kAppFolder}) {
    std::error_code ec;
    if (fs::is_regular_file(support / name / "desk.db", ec)) return support / name;
  }
  fs::path current = support / kAppFolder;
  fs::create_directories(current);
  return current;
}

const fs::path& data_dir() {
  std::lock_guard lock(g_dir_mutex);
  // Resolved under the lock, so two threads making the first call cannot each resolve it. If
  // resolving throws, nothing is cached and the next call tries again.
  if (!g_dir) g_dir = resolve_data_dir();
  return *g_dir;
}

void set_data_dir(const fs::path& dir) {
  std::lock_guard lock(g_dir_mutex);
  g_dir = dir;
}

fs::path db_path() { return data_dir() / "desk.db"; }
fs::path categories_path() { return data_dir() / "categories.db"; }

sql::Db get_connection() {
  auto conn = sql::Db::open(db_path().string(), {.busy_timeout_ms = 30000});
  conn.execute("PRAGMA busy_timeout = 30000");
  // SQLite keeps this setting per connection, so it has to be repeated on each one.
  conn.execute("PRAGMA foreign_keys = ON");
  // The exchange lets exactly one caller see false, even when several threads open their first
  // connection together.
  if (!g_wal_set.exchange(true)) conn.query("PRAGMA journal_mode = WAL");
  return conn;
}

// ---- checkpoints ----------------------------------------------------------------------------

namespace {

// The WAL size, in pages, from which SQLite's auto-checkpoint would copy it into the database.
constexpr int kCheckpointPages = 1000;

// One thread that runs the checkpoints asked for, one after another, on a connection of its
// own. Asking while one runs leaves one more to run; a request still waiting when the process
// ends runs before the thread is joined.
class BackgroundCheckpoints {
 public:
  // Setting the flag under the mutex keeps the worker from missing the wake-up between testing its
  // condition and going to sleep. The join waits for a checkpoint in progress.
  ~BackgroundCheckpoints() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    if (worker_.joinable()) worker_.join();
  }

  void observe(std::function<void()> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
  }

  // Called from inside SQLite's commit, so nothing may escape: without a thread (or memory)
  // the checkpoint is left to the next commit of a connection with the auto-checkpoint.
  void ask(const char* path) noexcept {
    try {
      std::lock_guard lock(mutex_);
      // A single slot: a newer request replaces the waiting one, so ten commits during one
      // checkpoint cost one further checkpoint, not ten. The path is copied, since the pointer
      // belongs to the committing connection.
      pending_ = path;
      // Started on first need, so a process that asks for no checkpoint has no extra thread. The
      // new thread blocks on the mutex until this scope releases it.
      if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
    } catch (const std::exception&) {
      return;
    }
    wake_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || pending_; });
      // Tests the request, not stop_, so that a stop with a path still waiting does the checkpoint
      // first and leaves on the next round.
      if (!pending_) return;
      std::string path = std::move(*pending_);
      // A moved-from optional still counts as filled; without the reset the loop would run again
      // with a leftover path. It comes before the unlock so that a request made during the
      // checkpoint is not erased.
      pending_.reset();
      lock.unlock();
      checkpoint(path);
      lock.lock();
      // Copied under the lock and called without it, so the observer may itself ask or replace the
      // observer without deadlock.
      if (auto observer = observer_) {
        lock.unlock();
        observer();
        lock.lock();
      }
    }
  }

  static void checkpoint(const std::string& path) {
    try {
      // Never created here: a desk that is gone needs no checkpoint.
      auto conn = sql::Db::open(path, {.create = false, .busy_timeout_ms = 30000});
      conn.query("PRAGMA wal_checkpoint(PASSIVE)");
    } catch (const std::exception&) {
      // The commits are durable in the WAL; the next checkpoint copies them.
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<std::string> pending_;
  std::function<void()> observer_;
  bool stop_ = false;
  std::thread worker_;
};

BackgroundCheckpoints& background_checkpoints() {
  static BackgroundCheckpoints checkpoints;
  return checkpoints;
}

// The WAL hook of a connection whose checkpoints run in the background: in place of the
// auto-checkpoint, which is this same hook run in the committing call.
int on_commit(void*, sqlite3* handle, const char* schema, int pages) {
  if (pages >= kCheckpointPages) {
    // SQLite gives an empty or null name for a database with no file behind it, which another
    // connection could not open.
    if (const char* path = sqlite3_db_filename(handle, schema); path && *path) {
      background_checkpoints().ask(path);
    }
  }
  return SQLITE_OK;
}

}  // namespace

void checkpoint_in_background(sql::Db& conn) {
  // SQLite keeps one WAL hook per connection, so this displaces the auto-checkpoint; setting
  // wal_autocheckpoint on `conn` later would displace this hook in turn.
  sqlite3_wal_hook(conn.handle(), on_commit, nullptr);
  sqlite3_db_config(conn.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

void observe_background_checkpoints(std::function<void()> observer) {
  background_checkpoints().observe(std::move(observer));
}

// ---- to_utc_iso ---------------------------------------------------------------------------

namespace {

bool digits(const std::string& s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Reads "YYYY-MM-DD?HH[:MM[:SS[.fff|.ffffff]]][±HH:MM]" into UTC seconds.
std::optional<std::chrono::sys_seconds> parse_iso(const std::string& s) {
  int y, mo, d;
  // The order matters: the size test precedes the direct reads of s[4] and s[7], and digits checks
  // its own range.
  if (!digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, mo) ||
      s[7] != '-' || !digits(s, 8, 2, d)) {
    return std::nullopt;
  }
  std::size_t pos = 11;  // one separator character at index 10
  if (s.size() < pos + 2) return std::nullopt;
  int h = 0, mi = 0, sec = 0;
  if (!digits(s, pos, 2, h)) return std::nullopt;
  pos += 2;
  if (pos < s.size() && s[pos] == ':') {
    if (!digits(s, pos + 1, 2, mi)) return std::nullopt;
    pos += 3;
    if (pos < s.size() && s[pos] == ':') {
      if (!digits(s, pos + 1, 2, sec)) return std::nullopt;
      pos += 3;
      if (pos < s.size() && s[pos] == '.') {
        // The fraction is checked for length and then dropped, not rounded: 09:30:45.999 becomes
        // 09:30:45.
        std::size_t n = 0;
        while (pos + 1 + n < s.size() && std::isdigit(static_cast<unsigned char>(s[pos + 1 + n])))
          ++n;
        if (n != 3 && n != 6) return std::nullopt;
        pos += 1 + n;
      }
    }
  }
  int offset_minutes = 0;
  if (pos < s.size()) {
    char sign = s[pos];
    int oh, om;
    // The offset must be the whole remainder, six characters; the size test also guards the read
    // of s[pos + 3].
    if ((sign != '+' && sign != '-') || s.size() != pos + 6 || !digits(s, pos + 1, 2, oh) ||
        s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset_minutes = (oh * 60 + om) * (sign == '-' ? -1 : 1);
  }
  if (h > 23 || mi > 59 || sec > 59) return std::nullopt;
  date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(mo)},
                           date::day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return std::nullopt;
  auto local = date::sys_days{ymd} + std::chrono::hours{h} + std::chrono::minutes{mi} +
               std::chrono::seconds{sec};
  // Local time minus offset is UTC: 09:30 at -05:00 has offset_minutes -300, giving 14:30.
  return std::chrono::time_point_cast<std::chrono::seconds>(local) -
         std::chrono::minutes{offset_minutes};
}

}  // namespace

std::string to_utc_iso(const std::string& ts) {
  if (ts.empty() || ts.find('T') == std::string::npos) return ts;
  std::string s = text::strip(ts);
  if (!s.empty() && s.back() == 'Z') {
    s.pop_back();
    s.append("+00:00");
  }
  // Puts the colon into a compact offset, "-0500" to "-05:00", the one form parse_iso reads.
  if (s.size() > 5) {
    char sign = s[s.size() - 5];
    int unused;
    if ((sign == '+' || sign == '-') && digits(s, s.size() - 4, 4, unused)) {
      s.insert(s.size() - 2, 1, ':');
    }
  }
  auto instant = parse_iso(s);
  // Returns the original text, not the stripped and rewritten copy.
  if (!instant) return ts;
  return date::format("%Y-%m-%dT%H:%M:%S+00:00", *instant);
}

// ---- agent events and config ---------------------------------------------------------------

void log_agent_event(const std::string& agent, const std::string& event_type,
                     const std::string& summary, const std::optional<std::string>& detail) {
  auto conn = get_connection();
  log_agent_event(conn, agent, event_type, summary, detail);
}

void add_agent_event(sql::Db& conn, const std::string& agent, const std::string& event_type,
                     const std::string& summary, const std::optional<std::string>& detail) {
  conn.execute(
      "INSERT INTO agent_log (agent, event_type, summary, detail) VALUES (?, ?, ?, ?)",
      {agent, event_type, summary, sql::Value(detail)});
}

void log_agent_event(sql::Db& conn, const std::string& agent, const std::string& event_type,
                     const std::string& summary, const std::optional<std::string>& detail) {
  add_agent_event(conn, agent, event_type, summary, detail);
  // Commits whatever is open on `conn`, which is why add_agent_event exists for callers with a
  // transaction of their own.
  conn.commit();
}

std::optional<std::string> get_config(const std::string& key) {
  auto conn = get_connection();
  auto value = conn.scalar("SELECT value FROM config WHERE key = ?", {key});
  if (!value) return std::nullopt;
  // A row holding NULL reads the same as no row, so the fallback overload applies to both.
  return value->is_null() ? std::optional<std::string>() : value->as_text();
}

std::string get_config(const std::string& key, const std::string& fallback) {
  return get_config(key).value_or(fallback);
}

void set_config(const std::string& key, const std::string& value) {
  auto conn = get_connection();
  conn.execute(
      "INSERT INTO config (key, value, updated_at) VALUES (?, ?, datetime('now')) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
      {key, value});
  conn.commit();
}

// Without this overload an int argument would be ambiguous between long long and double.
void set_config(const std::string& key, int value) { set_config(key, std::to_string(value)); }

void set_config(const std::string& key, long long value) {
  set_config(key, std::to_string(value));
}

void set_config(const std::string& key, double value) {
  set_config(key, pyfmt::float_repr(value));
}

std::string get_account_slug(const std::string& account_number) {
  auto conn = get_connection();
  auto label = conn.scalar("SELECT label FROM accounts WHERE account_number = ?",
                           {account_number});
  // A NULL label also falls back to the number. Only the space character is replaced below: "Roth
  // IRA" gives "Roth_IRA", other characters stay.
  if (!label || label->is_null()) return account_number;
  std::string slug = label->as_text();
  for (char& c : slug) {
    if (c == ' ') c = '_';
  }
  return slug;
}

}  // namespace tamsel::db
