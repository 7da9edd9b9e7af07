#include "sidecar/api/ledger/answer_memo.h"

#include "common/clock.h"
#include "common/sqlite.h"
#include "sidecar/api/state.h"
#include "sidecar/http/response.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace tamsel::api::answer_memo {

namespace {

constexpr std::size_t kMaxAnswers = 256;
// Ledger parts are whole position lists (megabytes at a few thousand rows), so fewer are kept.
constexpr std::size_t kMaxValues = 16;

struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};

struct Watch {
  std::filesystem::path path;
  FileId file;
  std::optional<sql::Db> conn;
  std::int64_t version = -1;
};

std::mutex g_mutex;
Watch g_desk, g_cat;
std::map<std::string, http::Response> g_answers;
std::map<std::string, std::shared_ptr<const nlohmann::ordered_json>> g_values;
std::map<std::string, std::shared_ptr<const void>> g_parts;
std::shared_ptr<fifo::TradeRows> g_trades;
// The rows g_trades held before the last change, whose memory the next read reuses once no
// view reads them any more.
std::shared_ptr<fifo::TradeRows> g_spare_trades;
// Held while the trades are read, so that the views asking meanwhile wait for that one read.
// Taken before g_mutex, never after it.
std::mutex g_read_mutex;
// The connections the trades are read through (two: a large ledger is read half by each),
// held from read to read (g_read_mutex held): opening one and reading desk.db's schema again
// costs a good part of a small ledger's read.
struct Reader {
  std::filesystem::path path;
  FileId file;
  std::optional<sql::Db> conn, second;
};
Reader g_reader;

void drop_kept() {
  g_answers.clear();
  g_values.clear();
  g_parts.clear();
  if (g_trades) g_spare_trades = std::move(g_trades);
}

std::optional<FileId> file_id(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

// The database's data_version on the held connection, reopening it when the path changed or
// another file took its place (a restored backup); nullopt when the file cannot be opened
// (then nothing is kept).
std::optional<std::int64_t> version_of(Watch& w, const std::filesystem::path& path) {
  try {
    auto id = file_id(path);
    if (!id) throw std::runtime_error("no file");
    if (!w.conn || w.path != path || w.file != *id) {
      w.conn.reset();
      w.conn.emplace(sql::Db::open(path.string(), {.read_only = true, .busy_timeout_ms = 2000}));
      w.path = path;
      w.file = *id;
      w.version = -1;  // another file: nothing kept so far belongs to it
    }
    return w.conn->scalar("PRAGMA data_version")->as_int();
  } catch (const std::exception&) {
    w.conn.reset();
    return std::nullopt;
  }
}

// The held reading connections on desk.db, opened afresh when the path changed or another
// file took its place. g_read_mutex held.
Reader& reader() {
  const auto& path = paths().db_path;
  auto id = file_id(path);
  if (!g_reader.conn || !g_reader.second || g_reader.path != path || !id ||
      g_reader.file != *id) {
    g_reader = Reader{};
    g_reader.conn.emplace(db());
    g_reader.second.emplace(db());
    g_reader.path = path;
    g_reader.file = id.value_or(FileId{});
  }
  return g_reader;
}

using Versions = std::pair<std::int64_t, std::int64_t>;

// The versions of both databases now, with every kept answer dropped when they moved since
// the last check; nullopt (and nothing kept) when either cannot be read. g_mutex held.
std::optional<Versions> current_versions() {
  auto desk = version_of(g_desk, paths().db_path);
  auto cat = version_of(g_cat, paths().categories_path);
  if (!desk || !cat) {
    drop_kept();
    return std::nullopt;
  }
  if (*desk != g_desk.version || *cat != g_cat.version) {
    drop_kept();
    g_desk.version = *desk;
    g_cat.version = *cat;
  }
  return Versions{*desk, *cat};
}

std::string key_of(const http::Request& req) {
  std::string key = req.method + " " + req.path + "?";
  for (const auto& [name, value] : req.query_params) key += name + "=" + value + "&";
  return key + "#" + clock::today_local_iso();
}

// The value kept in `kept` under `key` while both databases are unchanged, else `compute()`,
// kept when `keepable` says so and no commit happened while it was computed. A map holding
// `most` values is emptied before the next one is kept.
template <typename T, typename Compute, typename Keepable>
T kept_or_computed(std::map<std::string, T>& kept, std::size_t most, const std::string& key,
                   Compute compute, Keepable keepable) {
  std::optional<Versions> before;
  {
    std::lock_guard lock(g_mutex);
    before = current_versions();
    if (before) {
      auto it = kept.find(key);
      if (it != kept.end()) return it->second;
    }
  }
  T value = compute();
  if (before && keepable(value)) {
    std::lock_guard lock(g_mutex);
    if (current_versions() == before) {
      if (kept.size() >= most) kept.clear();
      kept.emplace(key, value);
    }
  }
  return value;
}

}  // namespace

http::Handler memoized(http::Handler handler) {
  return [handler = std::move(handler)](const http::Request& req) {
    auto keepable = [](const http::Response& answer) {
      return answer.status == 200 && !answer.stream;
    };
    return kept_or_computed(
        g_answers, kMaxAnswers, key_of(req),
        [&] {
          http::Response answer = handler(req);
          // The kept copy and every answer handed out share the one body.
          if (keepable(answer)) answer.share_body();
          return answer;
        },
        keepable);
  };
}

std::shared_ptr<const nlohmann::ordered_json> kept_value(
    const std::string& key, const std::function<nlohmann::ordered_json()>& compute) {
  return kept_or_computed(
      g_values, kMaxValues, key + "#" + clock::today_local_iso(),
      [&] { return std::make_shared<const nlohmann::ordered_json>(compute()); },
      [](const auto&) { return true; });
}

std::shared_ptr<const void> kept_untyped(
    const std::string& key, const std::function<std::shared_ptr<const void>()>& compute) {
  return kept_or_computed(
      g_parts, kMaxValues, key + "#" + clock::today_local_iso(), compute,
      [](const auto&) { return true; });
}

std::shared_ptr<const fifo::TradeRows> desk_trades() {
  std::lock_guard reading(g_read_mutex);
  std::optional<Versions> before;
  std::shared_ptr<fifo::TradeRows> spare;
  {
    std::lock_guard lock(g_mutex);
    before = current_versions();
    if (before && g_trades) return g_trades;
    spare = std::move(g_spare_trades);
  }
  // Only this function hands the rows out, and it holds g_read_mutex: a count of 1 means
  // no view is reading them, and none can start to.
  fifo::TradeRows storage;
  if (spare && spare.use_count() == 1) storage = std::move(*spare);
  spare.reset();
  std::shared_ptr<fifo::TradeRows> trades;
  try {
    Reader& r = reader();
    trades = std::make_shared<fifo::TradeRows>(
        fifo::TradeRows::read_all(*r.conn, *r.second, std::move(storage)));
    // Their page caches are of no use to the next read, which comes after a commit (that
    // drops them), so they are given back now rather than held.
    sqlite3_db_release_memory(r.conn->handle());
    sqlite3_db_release_memory(r.second->handle());
  } catch (...) {
    g_reader = Reader{};  // the next read starts from fresh connections
    throw;
  }
  if (before) {
    std::lock_guard lock(g_mutex);
    if (current_versions() == before) g_trades = trades;
  }
  return trades;
}

void clear() {
  std::lock_guard reading(g_read_mutex);
  std::lock_guard lock(g_mutex);
  drop_kept();
  g_spare_trades.reset();
  g_reader = Reader{};
  g_desk = Watch{};
  g_cat = Watch{};
}

}  // namespace tamsel::api::answer_memo
