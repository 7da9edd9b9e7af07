// Backups (keep days, backup now, list, restore), the WAL checkpoint before the desktop
// program copies the databases, and shutdown.
#include "common/json_instances.h"
#include "common/pyfmt.h"
#include "common/text.h"
#include "sidecar/Team/backup.h"
#include "sidecar/Team/db.h"
#include "sidecar/Team/init_db.h"
#include "sidecar/api/routes/backup_routes.h"
#include "sidecar/api/logging.h"
#include "sidecar/api/migrations.h"
#include "sidecar/api/routes.h"
#include "sidecar/api/runs/run_slot.h"
#include "sidecar/api/state.h"
#include "sidecar/api/sync/sync_state.h"
#include "sidecar/http/body_model.h"
#include "sidecar/http/server.h"
#include "sidecar/platform/app_support.h"

#include <spdlog/logger.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace tamsel::api {

namespace fs = std::filesystem;
using http::Request;
using http::Response;
using nlohmann::ordered_json;

namespace {

// The largest keep days stored: it must read back as an int (here and in the sync's automatic
// backup), and that many days keeps every copy anyway.
constexpr long long kMaxKeepDays = std::numeric_limits<int>::max();

long long clamp_keep_days(long long days) { return std::clamp<long long>(days, 1, kMaxKeepDays); }

// Whole-number text the way an integer conversion reads it: blanks around, an optional sign,
// digits and nothing else (so "7.5" and "7 days" are errors, not 7). Huge values saturate.
long long parse_int_text(const std::string& given) {
  std::string t = text::strip(given);
  std::size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
  if (i == t.size() || !std::all_of(t.begin() + static_cast<std::ptrdiff_t>(i), t.end(),
                                    [](unsigned char c) { return std::isdigit(c); })) {
    throw std::invalid_argument("invalid literal for int(): '" + given + "'");
  }
  try {
    return std::stoll(t);
  } catch (const std::out_of_range&) {
    return t[0] == '-' ? std::numeric_limits<long long>::min()
                       : std::numeric_limits<long long>::max();
  }
}

int stored_keep_days() {
  std::string v = text::strip(db::get_config("backup_keep_days", ""));
  if (v.empty()) return 7;
  return static_cast<int>(std::min(parse_int_text(v), kMaxKeepDays));
}

fs::path local_backup_folder() { return paths().data_dir / "backups"; }

std::optional<fs::path> custom_backup_folder() {
  auto v = db::get_config("local_backup_path");
  if (!v) return std::nullopt;
  std::string p = text::strip(*v);
  if (p.empty()) return std::nullopt;
  return fs::path(platform::expand_user(p));
}

bool is_backup_name(const std::string& name) {
  return name.size() > 8 && name.rfind("desk_", 0) == 0 && name.substr(name.size() - 3) == ".db";
}

}  // namespace

// The list entry of one backup file.
ordered_json _parse_backup_entry(const fs::path& file) {
  std::string stem = file.stem().string();
  bool manual = stem.size() >= 7 && stem.substr(stem.size() - 7) == "_manual";
  std::string rest = stem.rfind("desk_", 0) == 0 ? stem.substr(5) : stem;
  if (manual) rest = rest.substr(0, rest.size() - 7);
  auto underscore = rest.find('_');
  std::string date = rest.substr(0, underscore);
  std::string time;
  if (underscore != std::string::npos) {
    std::string after = rest.substr(underscore + 1);
    std::string piece = after.substr(0, after.find('_'));
    if (piece.size() == 6 && std::all_of(piece.begin(), piece.end(), ::isdigit)) {
      time = piece.substr(0, 2) + ":" + piece.substr(2, 2) + ":" + piece.substr(4, 2);
    }
  }
  double size = static_cast<double>(fs::file_size(file));
  return ordered_json{{"date", date},
                      {"time", time},
                      {"manual", manual},
                      {"size_kb", static_cast<long long>(pyfmt::round_half_even(size / 1024))},
                      {"path", file.string()}};
}

namespace {

ordered_json list_folder(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file() && is_backup_name(entry.path().filename().string())) {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().string() > b.filename().string();
  });
  ordered_json out = ordered_json::array();
  for (const auto& f : files) out.push_back(_parse_backup_entry(f));
  return out;
}

Response get_keep_days(const Request&) {
  return Response::json_ordered({{"keep_days", stored_keep_days()}});
}

http::ValidationError keep_days_refused(const char* type, const char* msg,
                                        const nlohmann::json& given) {
  return http::ValidationError({http::ValidationIssue{
      type, nlohmann::ordered_json{"body", "keep_days"}, msg, nlohmann::ordered_json(given),
      nullptr}});
}

// The stored value is an integer; a number given as text or with a fraction is read the
// way an integer conversion reads it, and anything else (text that is not a whole number,
// null, a list, an object) is refused with 422. Values
// beyond the range of long long saturate instead of wrapping round to small or negative ones.
long long to_int(const nlohmann::json& v) {
  constexpr auto kMax = std::numeric_limits<long long>::max();
  constexpr auto kMin = std::numeric_limits<long long>::min();
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_unsigned()) {
    auto u = v.get<unsigned long long>();
    return u > static_cast<unsigned long long>(kMax) ? kMax : static_cast<long long>(u);
  }
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    double d = std::trunc(v.get<double>());
    if (d >= 9.2e18) return kMax;
    if (d <= -9.2e18) return kMin;
    return static_cast<long long>(d);
  }
  if (v.is_string()) {
    try {
      return parse_int_text(v.get<std::string>());
    } catch (const std::invalid_argument&) {
      throw keep_days_refused("int_parsing",
                              "Input should be a valid integer, unable to parse string as an "
                              "integer",
                              v);
    }
  }
  throw keep_days_refused("int_type", "Input should be a valid integer", v);
}

Response put_keep_days(const Request& req) {
  static const http::BodyModel model({
      {.name = "keep_days", .type = http::FieldType::Any, .required = false, .default_value = 7},
  });
  auto body = model.validate(req);
  long long days = clamp_keep_days(to_int(body["keep_days"]));
  db::set_config("backup_keep_days", days);
  return Response::json_ordered({{"saved", true}, {"keep_days", days}});
}

Response backup_now(const Request&) {
  auto written = db::backup_db(stored_keep_days(), true);
  return Response::json_ordered({{"ok", true}, {"path", written ? written->string() : ""}});
}

Response backup_list(const Request&) {
  ordered_json local = ordered_json::array();
  ordered_json custom = ordered_json::array();
  std::error_code ec;
  if (fs::is_directory(local_backup_folder(), ec)) local = list_folder(local_backup_folder());
  try {
    if (auto folder = custom_backup_folder(); folder && fs::is_directory(*folder)) {
      custom = list_folder(*folder);
    }
  } catch (const std::exception&) {
    custom = ordered_json::array();
  }
  return Response::json_ordered({{"local", local}, {"custom", custom}});
}

void checkpoint_wal() {
  auto conn = db_write();
  conn.query("PRAGMA wal_checkpoint(TRUNCATE)");
}

// The chosen file, with links followed, when it is a desk_*.db directly inside one of the
// two backup folders (also with links followed).
std::optional<fs::path> resolve_backup(const std::string& given) {
  std::error_code ec;
  fs::path real = fs::canonical(platform::expand_user(given), ec);
  if (ec || !fs::is_regular_file(real, ec) || !is_backup_name(real.filename().string())) {
    return std::nullopt;
  }
  std::vector<fs::path> folders = {local_backup_folder()};
  try {
    if (auto custom = custom_backup_folder()) folders.push_back(*custom);
  } catch (const std::exception&) {
  }
  for (const auto& folder : folders) {
    fs::path real_folder = fs::canonical(folder, ec);
    if (!ec && real.parent_path() == real_folder) return real;
  }
  return std::nullopt;
}

// Why `file` cannot replace desk.db, or nullopt when it can: it must open as an SQLite
// database, pass its integrity check, hold every table and column of the oldest schema that
// start-up upgrades (the restart then adds the rest), and answer a read of the tables the
// ledger's routes start from. Anything less restored over desk.db would leave those routes
// failing after the restart.
std::optional<std::string> desk_backup_refusal(const fs::path& file) {
  std::optional<sql::Db> conn;
  try {
    conn.emplace(sql::Db::open(file.string(), {.read_only = true}));
    const auto check = conn->scalar("PRAGMA integrity_check");
    if (!check || check->as_text() != "ok") {
      return "integrity check failed: " + (check ? check->as_text() : std::string("no answer"));
    }
  } catch (const std::exception& e) {
    return std::string("integrity check failed: ") + e.what();
  }
  try {
    const std::vector<std::string> missing = missing_for_upgrade(*conn);
    if (!missing.empty()) {
      std::string named = "missing";
      for (std::size_t i = 0; i < missing.size(); ++i) named += (i ? ", " : " ") + missing[i];
      return named;
    }
    for (const char* table : init_db::ledger_tables()) {
      conn->query(std::string("SELECT * FROM ") + table + " LIMIT 1");
    }
  } catch (const std::exception& e) {
    return std::string("unreadable: ") + e.what();
  }
  return std::nullopt;
}

// Ends the process once the answer has had time to leave.
[[noreturn]] void end_process() {
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Batch children run in sessions of their own: they would outlive us, still writing.
  stop_all_runs();
  std::fflush(nullptr);
  ::_exit(0);
}

Response restore_backup(const Request& req) {
  static const http::BodyModel model({
      {.name = "path", .type = http::FieldType::String, .required = false, .default_value = ""},
  });
  auto body = model.validate(req);
  std::string given = body["path"].get<std::string>();
  if (given.empty()) throw http::HttpError(400, "path required");
  auto chosen = resolve_backup(given);
  if (!chosen) throw http::HttpError(404, "Backup file not found");
  if (sync_state::is_syncing()) {
    throw http::HttpError(409, "A sync is running; restore the backup when it has finished");
  }
  // The first restore ends the process; a second one would be answered and never done.
  static std::atomic<bool> restoring{false};
  if (restoring.exchange(true)) {
    throw http::HttpError(409, "A restore is already running");
  }
  struct Pending {
    bool handed_over = false;
    ~Pending() {
      if (!handed_over) restoring = false;
    }
  } pending;
  std::error_code ec;
  fs::last_write_time(*chosen, fs::file_time_type::clock::now(), ec);  // kept by retention

  // The copy is made before answering, beside desk.db under a name of its own, so a failure
  // leaves desk.db as it was and the page is told.
  fs::path desk = paths().db_path;
  fs::path staged;
  try {
    staged = db::create_unique_sibling(desk.string() + ".restore");
    fs::copy_file(*chosen, staged, fs::copy_options::overwrite_existing);
  } catch (const std::exception& e) {
    if (!staged.empty()) fs::remove(staged, ec);
    throw http::HttpError(500, std::string("Restore failed: ") + e.what());
  }
  // The copy is what replaces desk.db, so the copy is what is checked.
  if (auto refusal = desk_backup_refusal(staged)) {
    fs::remove(staged, ec);
    throw http::HttpError(400, "Not a desk backup: " + chosen->string() + ": " + *refusal);
  }
  pending.handed_over = true;
  std::thread([desk, staged] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    std::error_code err;
    // Held until the process ends: no backup (here or in another process) copies desk.db
    // while it is replaced.
    std::optional<db::BackupsLock> lock;
    try {
      lock.emplace(db::backups_folder());
    } catch (const std::exception& e) {
      logger()->error("restore: {}", e.what());
      fs::remove(staged, err);
      restoring = false;
      return;
    }
    try {
      checkpoint_wal();
    } catch (const std::exception&) {
    }
    // Each restore keeps its own copy of what it replaces.
    const fs::path kept = db::new_pre_restore_path(desk);
    fs::copy_file(desk, kept, fs::copy_options::none, err);
    if (!err) fs::last_write_time(kept, fs::last_write_time(desk, err), err);
    fs::rename(staged, desk, err);
    if (err) {
      logger()->error("restore: could not replace desk.db: {}", err.message());
      fs::remove(staged, err);
      restoring = false;
      return;  // the process keeps running on the old database
    }
    fs::remove(desk.string() + "-wal", err);
    fs::remove(desk.string() + "-shm", err);
    end_process();
  }).detach();
  return Response::json_ordered({{"ok", true}});
}

Response checkpoint(const Request&) {
  try {
    checkpoint_wal();
  } catch (const std::exception& e) {
    logger()->warn("checkpoint: WAL checkpoint failed: {}", e.what());
  }
  return Response::json_ordered({{"ok", true}});
}

Response shutdown(const Request&) {
  std::thread([] {
    try {
      checkpoint_wal();
    } catch (const std::exception& e) {
      logger()->warn("shutdown: WAL checkpoint failed: {}", e.what());
    }
    end_process();
  }).detach();
  return Response::json_ordered({{"ok", true}});
}

}  // namespace

void register_backup_routes(http::Server& server) {
  server.add("GET", "/api/backup/keep-days", get_keep_days);
  server.add("PUT", "/api/backup/keep-days", put_keep_days);
  server.add("POST", "/api/backup/now", backup_now);
  server.add("GET", "/api/backup/list", backup_list);
  server.add("POST", "/api/backup/restore", restore_backup);
  server.add("POST", "/api/checkpoint", checkpoint);
  server.add("POST", "/api/shutdown", shutdown);
}

}  // namespace tamsel::api
