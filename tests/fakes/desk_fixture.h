// A desk on a fresh temporary data folder: desk.db with the full schema, the store and the
// API state pointed at it. One per test; later areas build their rows on top of it.
#pragma once

#include "common/sqlite.h"
#include "tests/fakes/temp_dir.h"

#include <gtest/gtest.h>

namespace tamsel::test {

class DeskTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A read-write connection to the fixture's desk.db.
  sql::Db open_desk() const;

  TempDir dir_;
};

// Points the store and the API state at `folder` (nothing is created).
void point_desk_at(const std::filesystem::path& folder);

// Runs the schema on <folder>/desk.db, silencing its stdout line.
void create_schema(const std::filesystem::path& folder);

}  // namespace tamsel::test
