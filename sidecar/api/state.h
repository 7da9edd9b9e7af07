// Process-wide state of the API, set once at start-up before any request and never
// replaced: the data folder and the files in it, the API key of this run, and the three
// kinds of database connection the routes open.
#pragma once

#include "common/sqlite.h"

#include <filesystem>
#include <string>

namespace tamsel::api {

struct AppPaths {
  std::filesystem::path data_dir;         // folder of desk.db
  std::filesystem::path secrets_file;     // <data>/secrets.env
  std::filesystem::path db_path;          // desk.db
  std::filesystem::path categories_path;  // categories.db
  std::filesystem::path inbox_path;       // <data>/reports
};

// _app_data_dir: ORVELL_DATA_DIR ("~" expanded) when set and not empty, else the store's
// data folder.
std::filesystem::path app_data_dir();

// The paths for a data folder (nothing is created).
AppPaths paths_for(const std::filesystem::path& data_dir);

void set_paths(AppPaths paths);
const AppPaths& paths();

void set_api_key(std::string key);
const std::string& api_key();

// desk.db read-only (URI mode=ro); fails when desk.db does not exist.
sql::Db db();
// desk.db read-write: 30 s busy timeout, WAL.
sql::Db db_write();
// categories.db read-write with the library defaults (no foreign keys).
sql::Db db_cat();

}  // namespace tamsel::api
