/*
 * Keeps the data folder's paths and the run's API key in two globals without a lock, and opens a
 * new SQLite connection on each database call. set_paths() has to run before db(), db_write() or
 * db_cat(), because they take the file names from g_paths.
 */
#include "sidecar/api/state.h"

#include "sidecar/Team/db.h"
#include "sidecar/platform/app_support.h"

#include <cstdlib>

namespace tamsel::api {

namespace {
AppPaths g_paths;
std::string g_api_key;
}  // namespace

std::filesystem::path app_data_dir() {
  if (const char* env = std::getenv("ORVELL_DATA_DIR"); env && *env) {
    return platform::expand_user(env);
  }
  return db::data_dir();
}

AppPaths paths_for(const std::filesystem::path& data_dir) {
  return AppPaths{
      .data_dir = data_dir,
      .secrets_file = data_dir / "secrets.env",
      .db_path = data_dir / "desk.db",
      .categories_path = data_dir / "categories.db",
      .inbox_path = data_dir / "reports",
  };
}

void set_paths(AppPaths p) { g_paths = std::move(p); }
const AppPaths& paths() { return g_paths; }

void set_api_key(std::string key) { g_api_key = std::move(key); }
const std::string& api_key() { return g_api_key; }

sql::Db db() {
  return sql::Db::open(g_paths.db_path.string(), {.read_only = true, .busy_timeout_ms = 5000});
}

sql::Db db_write() {
  auto conn = sql::Db::open(g_paths.db_path.string(), {.busy_timeout_ms = 30000});
  // WAL lets the read-only connections of db() go on reading while this one writes.
  conn.query("PRAGMA journal_mode = WAL");
  conn.execute("PRAGMA busy_timeout = 30000");
  return conn;
}

sql::Db db_cat() {
  return sql::Db::open(g_paths.categories_path.string(), {.busy_timeout_ms = 5000});
}

}  // namespace tamsel::api
