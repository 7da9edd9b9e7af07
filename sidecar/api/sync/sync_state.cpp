/*
 * Keeps the sync status, its JSON file and the progress log behind one mutex, so request threads
 * can poll while the sync thread writes. load() comes first, as it sets the file path and the
 * starting state. A sync then goes through try_begin(), start_log(), log lines and one of the two
 * finish functions. Only the finish functions write the file; changes in between live in memory
 * alone.
 */
#include "sidecar/api/sync/sync_state.h"

#include "common/clock.h"
#include "common/json_instances.h"
#include "common/sqlite.h"
#include "sidecar/api/logging.h"

#include <spdlog/logger.h>

#include <deque>
#include <fstream>
#include <mutex>

namespace tamsel::api::sync_state {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr std::size_t kLogLines = 200;
constexpr std::size_t kLogShown = 60;

std::mutex g_lock;  // the sync lock: state, file writes, log and times
ordered_json g_state;
fs::path g_file;
std::deque<std::string> g_log;
std::optional<clock::TimePoint> g_start;
std::optional<std::string> g_last_completed;

ordered_json defaults() {
  return ordered_json{{"status", "idle"}, {"last_sync", nullptr}, {"error", nullptr},
                      {"warnings", ordered_json::array()}, {"account_number", nullptr}};
}

// Written under g_lock: a temporary file beside it, then one rename.
void save() {
  fs::path tmp = g_file;
  // Gives "sync_state.json.tmp" in the same folder, so the rename stays within one file system and
  // a reader finds either the old file or the whole new one.
  tmp.replace_extension(".json.tmp");
  try {
    {
      std::ofstream out(tmp, std::ios::trunc);
      // Error texts of brokers may carry cut multi-byte characters; they must not cost the
      // whole file.
      out << g_state.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
      // Closing flushes the buffer, so a full disk shows in the stream state here, before the
      // rename replaces the good file.
      out.close();
      if (!out) throw std::runtime_error("cannot write " + tmp.string());
    }
    fs::rename(tmp, g_file);
  } catch (const std::exception& e) {
    // A failed write is only logged; the state in memory stays valid and the next finish tries
    // again.
    logger()->warn("Failed to persist sync state: {}", e.what());
  }
}

// The tables of a fresh desk that hold seeded rows, not synced ones.
bool is_seeded_table(const std::string& name) {
  return name == "config" || name == "watchlists" || name == "sqlite_sequence";
}

}  // namespace

bool _has_synced_data(const fs::path& db_path) {
  try {
    if (!fs::exists(db_path)) return false;
    auto conn = sql::Db::open(db_path.string(), {.read_only = true, .busy_timeout_ms = 2000});
    for (const auto& t :
         conn.query("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                    "'sqlite_%'")) {
      std::string name = t[0].as_text();
      if (is_seeded_table(name)) continue;
      std::string q = "SELECT 1 FROM \"" + name + "\" LIMIT 1";  // names come from the schema
      if (conn.scalar(q)) return true;
    }
  } catch (const std::exception&) {
  }
  return false;
}

void load(const fs::path& data_dir) {
  std::lock_guard lock(g_lock);
  g_file = data_dir / "sync_state.json";
  g_log.clear();
  g_start.reset();
  g_last_completed.reset();
  ordered_json state = defaults();
  bool loaded = false;
  try {
    std::ifstream in(g_file);
    if (in) {
      auto stored = ordered_json::parse(in);
      if (stored.is_object()) {
        // Stored values go over the defaults key by key. Broken JSON, or JSON that is not an
        // object, leaves `loaded` false and takes the desk.db path below.
        for (auto& [k, v] : stored.items()) state[k] = v;
        loaded = true;
      }
    }
  } catch (const std::exception&) {
  }
  if (loaded) {
    // No sync thread survives a restart. Left at "syncing", the state would make try_begin()
    // refuse each new sync.
    if (state["status"] == "syncing") {
      state["status"] = "idle";
      state["account_number"] = nullptr;
    }
  } else {
    fs::path db = data_dir / "desk.db";
    if (_has_synced_data(db)) {
      auto mtime = fs::last_write_time(db);
      // The file clock may count from another epoch than the system clock, hence the conversion
      // before formatting.
      auto sys = std::chrono::file_clock::to_sys(mtime);
      state["last_sync"] =
          clock::utc_iso_z(std::chrono::time_point_cast<clock::TimePoint::duration>(sys));
    }
  }
  g_state = std::move(state);
}

ordered_json snapshot() {
  std::lock_guard lock(g_lock);
  return g_state;
}

bool try_begin(const std::optional<std::string>& account) {
  std::lock_guard lock(g_lock);
  // Test and change share one lock, so of two simultaneous requests just one gets true.
  if (g_state.value("status", "") == "syncing") return false;
  g_state["status"] = "syncing";
  g_state["error"] = nullptr;
  g_state["warnings"] = ordered_json::array();
  g_state["account_number"] = account ? ordered_json(*account) : ordered_json(nullptr);
  return true;
}

void set_account(const std::optional<std::string>& account) {
  std::lock_guard lock(g_lock);
  g_state["account_number"] = account ? ordered_json(*account) : ordered_json(nullptr);
}

void finish_ok(const std::vector<std::string>& warnings) {
  std::lock_guard lock(g_lock);
  // The end time goes with the end itself: a log read in between would see an ended sync
  // without one.
  g_last_completed = clock::utc_iso_z(clock::now());
  g_state["status"] = "idle";
  g_state["last_sync"] = *g_last_completed;
  g_state["error"] = nullptr;
  g_state["warnings"] = warnings;
  g_state["account_number"] = nullptr;
  save();
}

void finish_error(const std::string& error) {
  std::lock_guard lock(g_lock);
  g_last_completed = clock::utc_iso_z(clock::now());
  g_state["status"] = "error";
  // last_sync moves on after a failed sync too, so it tells when the last attempt ended, not that
  // it succeeded.
  g_state["last_sync"] = *g_last_completed;
  g_state["error"] = error;
  g_state["account_number"] = nullptr;
  save();
}

void start_log() {
  std::lock_guard lock(g_lock);
  g_log.clear();
  // g_last_completed is left alone: until this sync ends, the log reports the end of the previous
  // one.
  g_start = clock::now();
}

void log_line(const std::string& line) {
  std::lock_guard lock(g_lock);
  g_log.push_back(line);
  while (g_log.size() > kLogLines) g_log.pop_front();
}

void mark_completed() {
  std::lock_guard lock(g_lock);
  g_last_completed = clock::utc_iso_z(clock::now());
}

ordered_json log_snapshot() {
  std::lock_guard lock(g_lock);
  ordered_json lines = ordered_json::array();
  std::size_t from = g_log.size() > kLogShown ? g_log.size() - kLogShown : 0;
  for (std::size_t i = from; i < g_log.size(); ++i) lines.push_back(g_log[i]);
  long long elapsed = 0;
  // Counted from the last start_log() up to now, whether or not the sync is still running; 0
  // before the first.
  if (g_start) {
    elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock::now() - *g_start).count();
  }
  return ordered_json{
      {"running", g_state.value("status", "") == "syncing"},
      {"lines", lines},
      {"elapsed_seconds", elapsed},
      {"last_completed",
       g_last_completed ? ordered_json(*g_last_completed) : ordered_json(nullptr)}};
}

bool is_syncing() {
  std::lock_guard lock(g_lock);
  return g_state.value("status", "") == "syncing";
}

}  // namespace tamsel::api::sync_state
