#include "sidecar/Team/db.h"
#include "common/text.h"

#include "common/pyfmt.h"
#include "sidecar/platform/app_support.h"

#include <date/date.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <mutex>

namespace tamsel::db {

namespace fs = std::filesystem;

namespace {

std::mutex g_dir_mutex;
std::optional<fs::path> g_dir;
std::atomic<bool> g_wal_set{false};

constexpr const char* kAppFolder = "Tamsel";
constexpr const char* kLegacyFolder = "Orvell Trade Desk";

}  // namespace

fs::path resolve_data_dir() {
  if (const char* env = std::getenv("ORVELL_DATA_DIR"); env && *env) {
    return platform::expand_user(env);
  }
  fs::path support = platform::application_support_dir();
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
  conn.execute("PRAGMA foreign_keys = ON");
  if (!g_wal_set.exchange(true)) conn.query("PRAGMA journal_mode = WAL");
  return conn;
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
  if (s.size() > 5) {
    char sign = s[s.size() - 5];
    int unused;
    if ((sign == '+' || sign == '-') && digits(s, s.size() - 4, 4, unused)) {
      s.insert(s.size() - 2, 1, ':');
    }
  }
  auto instant = parse_iso(s);
  if (!instant) return ts;
  return date::format("%Y-%m-%dT%H:%M:%S+00:00", *instant);
}

// ---- agent events and config ---------------------------------------------------------------

void log_agent_event(const std::string& agent, const std::string& event_type,
                     const std::string& summary, const std::optional<std::string>& detail) {
  auto conn = get_connection();
  conn.execute(
      "INSERT INTO agent_log (agent, event_type, summary, detail) VALUES (?, ?, ?, ?)",
      {agent, event_type, summary, sql::Value(detail)});
  conn.commit();
}

std::optional<std::string> get_config(const std::string& key) {
  auto conn = get_connection();
  auto value = conn.scalar("SELECT value FROM config WHERE key = ?", {key});
  if (!value) return std::nullopt;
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
  if (!label || label->is_null()) return account_number;
  std::string slug = label->as_text();
  for (char& c : slug) {
    if (c == ' ') c = '_';
  }
  return slug;
}

}  // namespace tamsel::db
