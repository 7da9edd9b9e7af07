/*
 * Puts a test on its own data folder by redirecting the process-wide store and API paths there and
 * then creating the schema.
 */
#include "tests/fakes/desk_fixture.h"

#include "sidecar/Team/db.h"
#include "sidecar/Team/init_db.h"
#include "sidecar/api/state.h"

namespace tamsel::test {

void point_desk_at(const std::filesystem::path& folder) {
  db::set_data_dir(folder);
  api::set_paths(api::paths_for(folder));
}

void create_schema(const std::filesystem::path& folder) {
  // The paths must be set first, because get_connection takes no folder.
  point_desk_at(folder);
  auto conn = init_db::get_connection();
  ::testing::internal::CaptureStdout();
  init_db::init_schema(conn);
  ::testing::internal::GetCapturedStdout();
}

void DeskTest::SetUp() { create_schema(dir_.path()); }

void DeskTest::TearDown() {}

sql::Db DeskTest::open_desk() const { return sql::Db::open((dir_ / "desk.db").string()); }

}  // namespace tamsel::test
