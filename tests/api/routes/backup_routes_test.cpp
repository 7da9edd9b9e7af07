/*
 * Checks the backup routes: the keep-days setting, a manual backup, the list, what restore
 * refuses, and the WAL checkpoint. The tests place files in the backups folder beside desk.db
 * under the fixture's dir_, and much depends on their names, since date, time and the manual flag
 * are read from there. Parsing of a single entry is tested directly, without a request. The
 * restore tests move from path checks to content checks and end by showing that a refused file
 * leaves desk.db unchanged.
 */
#include "sidecar/api/routes/backup_routes.h"

#include "common/clock.h"
#include "sidecar/api/sync/sync_state.h"
#include "tests/fakes/api_fixture.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace tamsel;
using nlohmann::json;
namespace fs = std::filesystem;

class BackupRoutes : public test::ApiTest {};

// The cases run in order against one stored value. The empty object near the end stores the
// default 7 over the capped value before it, and the refused "abc" after it must leave that alone,
// so the last read gives 7.
TEST_F(BackupRoutes, KeepDays) {
  EXPECT_EQ(get("/api/backup/keep-days").body, R"({"keep_days":7})");
  // A null answer means that the status alone is compared.
  struct Case {
    std::string body;
    int status;
    const char* answer;
  };
  // Accepted values end up between 1 and 2147483647: 0 and -5 become 1. A number loses its
  // fraction, 7.9 giving 7, but a string must hold a whole number, with blanks around it allowed,
  // so "7.5" is refused.
  const Case cases[] = {
      {R"({"keep_days": 0})", 200, R"({"saved":true,"keep_days":1})"},
      {R"({"keep_days": 30})", 200, R"({"saved":true,"keep_days":30})"},
      {R"({"keep_days": "12"})", 200, R"({"saved":true,"keep_days":12})"},
      {R"({"keep_days": " 9 "})", 200, R"({"saved":true,"keep_days":9})"},
      {R"({"keep_days": 7.9})", 200, R"({"saved":true,"keep_days":7})"},
      {R"({"keep_days": -5})", 200, R"({"saved":true,"keep_days":1})"},
      {R"({"keep_days": true})", 200, R"({"saved":true,"keep_days":1})"},
      // Too large to read back as a day count: capped, never wrapped round to 1 day (which
      // would prune every older copy at the next backup).
      {R"({"keep_days": 18446744073709551615})", 200,
       R"({"saved":true,"keep_days":2147483647})"},
      {R"({"keep_days": 1e300})", 200, R"({"saved":true,"keep_days":2147483647})"},
      {R"({"keep_days": "99999999999999999999999"})", 200,
       R"({"saved":true,"keep_days":2147483647})"},
      {R"({"keep_days": "7.5"})", 422, nullptr},
      {R"({"keep_days": "7 days"})", 422, nullptr},
      {R"({"keep_days": null})", 422, nullptr},
      {R"({"keep_days": [7]})", 422, nullptr},
      {R"({"keep_days": {"days": 7}})", 422, nullptr},
      {R"({})", 200, R"({"saved":true,"keep_days":7})"},
      {R"({"keep_days": "abc"})", 422, nullptr},
  };
  for (const auto& c : cases) {
    auto r = call("PUT", "/api/backup/keep-days", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    if (c.answer) {
      EXPECT_EQ(r.body, c.answer) << c.body;
    }
  }
  EXPECT_EQ(get("/api/backup/keep-days").body, R"({"keep_days":7})");
}

// A large keep days stays readable by the keep-days route and by backup now.
TEST_F(BackupRoutes, LargeKeepDaysStaysReadable) {
  // 10000000000 fits a 64-bit integer but not a 32-bit one, so it is stored as the cap 2147483647,
  // which the two requests below then have to cope with.
  ASSERT_EQ(call("PUT", "/api/backup/keep-days", R"({"keep_days": 10000000000})").status, 200);
  EXPECT_EQ(get("/api/backup/keep-days").body, R"({"keep_days":2147483647})");
  EXPECT_EQ(post("/api/backup/now", json::object()).status, 200);
}

// The file just written must come back as the one local entry, with the path the first answer gave
// and the manual flag set.
TEST_F(BackupRoutes, BackupNowThenList) {
  auto now = post("/api/backup/now", json::object()).json();
  ASSERT_EQ(now["ok"], true);
  fs::path written = now["path"].get<std::string>();
  EXPECT_TRUE(fs::exists(written));
  auto list = get("/api/backup/list").json();
  ASSERT_EQ(list["local"].size(), 1u);
  EXPECT_EQ(list["local"][0]["manual"], true);
  EXPECT_EQ(list["local"][0]["date"], clock::today_local_iso());
  EXPECT_EQ(list["local"][0]["path"], written.string());
  // Without a configured folder the custom list is an empty array, not null or a missing key.
  EXPECT_EQ(list["custom"], json::array());
}

// The files hold a single byte, since listing goes by name and never needs a real database.
// notes.txt and other_2025.db do not follow the desk_ pattern and must not appear.
TEST_F(BackupRoutes, ListOrderAndCustomFolder) {
  fs::create_directories(dir_ / "backups");
  for (const char* n : {"desk_2025-06-01.db", "desk_2025-06-03.db", "desk_2025-06-02_manual.db",
                        "notes.txt", "other_2025.db"}) {
    std::ofstream(dir_ / "backups" / n) << "x";
  }
  fs::create_directories(dir_ / "elsewhere");
  std::ofstream(dir_ / "elsewhere" / "desk_2024-01-01.db") << "x";
  auto conn = open_desk();
  // The blanks around the path are deliberate: the route has to trim them, or the folder would not
  // be found.
  conn.execute("INSERT INTO config (key, value) VALUES ('local_backup_path', ?)",
               {"  " + (dir_ / "elsewhere").string() + " "});
  conn.commit();
  auto list = get("/api/backup/list").json();
  std::vector<std::string> dates;
  for (const auto& e : list["local"]) dates.push_back(e["date"]);
  // Newest first by date; the manual copy takes its place among the others instead of being
  // grouped apart.
  EXPECT_EQ(dates, (std::vector<std::string>{"2025-06-03", "2025-06-02", "2025-06-01"}));
  ASSERT_EQ(list["custom"].size(), 1u);
  EXPECT_EQ(list["custom"][0]["date"], "2024-01-01");
}

// Calls the parser on real files, because the size comes from disk while the rest comes from the
// name.
TEST(BackupEntry, Table) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::size_t bytes;
    const char* date;
    const char* time;
    bool manual;
    long long size_kb;
  };
  // Only a six-digit time is read: 143005 becomes 14:30:05, while 1430 leaves the time empty and
  // the date intact. Sizes round to whole kilobytes, so 100 bytes show as 0.
  const Case cases[] = {
      {"desk_2025-06-01_manual.db", 1536, "2025-06-01", "", true, 2},  // 1.5 -> 2
      {"desk_2025-06-01.db", 2560, "2025-06-01", "", false, 2},        // 2.5 -> 2 (even)
      {"desk_2025-06-01_143005.db", 1024, "2025-06-01", "14:30:05", false, 1},
      {"desk_2025-06-01_1430.db", 100, "2025-06-01", "", false, 0},
      {"desk_2025-06-01_143005_manual.db", 0, "2025-06-01", "14:30:05", true, 0},
  };
  for (const auto& c : cases) {
    auto file = dir / c.name;
    // The temporary stream closes at the end of this statement, so all bytes are on disk before
    // the parser asks for the size.
    std::ofstream(file) << std::string(c.bytes, 'x');
    auto e = api::_parse_backup_entry(file);
    EXPECT_EQ(e["date"], c.date) << c.name;
    EXPECT_EQ(e["time"], c.time) << c.name;
    EXPECT_EQ(e["manual"], c.manual) << c.name;
    EXPECT_EQ(e["size_kb"], c.size_kb) << c.name;
    EXPECT_EQ(e["path"], file.string()) << c.name;
  }
}

TEST_F(BackupRoutes, RestoreRefusals) {
  fs::create_directories(dir_ / "backups");
  std::ofstream(dir_ / "backups" / "desk_2025-06-01.db") << "x";
  test::TempDir outside;
  std::ofstream(outside / "desk_2025-06-01.db") << "x";
  // The link has a proper backup name and lies in the backups folder, but its target is outside.
  // It is refused, so the place a path resolves to counts, not the place where it is written.
  fs::create_symlink(outside / "desk_2025-06-01.db", dir_ / "backups" / "desk_2025-06-02.db");
  struct Case {
    std::string path;
    int status;
    const char* detail;
  };
  // Apart from the empty path, each case gets the same 404, whether the file is missing or exists
  // in the wrong place. The path with ".." leads back into backups and fails because missing.db is
  // not there; desk.db itself is no backup.
  const Case cases[] = {
      {"", 400, "path required"},
      {(outside / "desk_2025-06-01.db").string(), 404, "Backup file not found"},
      {(dir_ / "backups" / "desk_2025-06-02.db").string(), 404, "Backup file not found"},
      {(dir_ / "backups" / ".." / "backups" / "missing.db").string(), 404,
       "Backup file not found"},
      {(dir_ / "desk.db").string(), 404, "Backup file not found"},
  };
  for (const auto& c : cases) {
    auto r = post("/api/backup/restore", {{"path", c.path}});
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.json()["detail"], c.detail) << c.path;
  }
  // Holds the sync state while a restore is asked for. The file exists in the right folder, so the
  // 409 comes from the running sync, and it comes before the content is looked at, which would
  // have given 400.
  ASSERT_TRUE(api::sync_state::try_begin(std::nullopt));
  auto busy = post("/api/backup/restore", {{"path", (dir_ / "backups" / "desk_2025-06-01.db").string()}});
  EXPECT_EQ(busy.status, 409);
  // Ends the sync begun above. The state is reached through free functions and is not part of the
  // fixture object.
  api::sync_state::finish_ok({});
}

// Only an SQLite database with the desk's tables that passes its check may replace desk.db;
// anything else named like a backup is refused and desk.db stays as it was.
TEST_F(BackupRoutes, RestoreRefusesWhatIsNotADeskBackup) {
  fs::create_directories(dir_ / "backups");
  const fs::path text = dir_ / "backups" / "desk_2025-06-01.db";
  std::ofstream(text) << "SQLite format 3 is what this pretends to be, and it is not";
  const fs::path other = dir_ / "backups" / "desk_2025-06-02.db";
  {
    // The scope closes the connection before the restore request opens the file; the same holds
    // for the other blocks here.
    auto conn = sql::Db::open(other.string());
    conn.exec_script("CREATE TABLE notes (t TEXT); INSERT INTO notes VALUES ('x');");
    conn.commit();
  }
  const fs::path damaged = dir_ / "backups" / "desk_2025-06-03.db";
  {
    auto conn = open_desk();
    // Starts from a true copy of the desk, so the tables are right and the damage is all that can
    // be refused.
    conn.backup_to(damaged.string());
  }
  {
    // Scribble over the middle of the file: the header still says SQLite.
    std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
    // Opening for both reading and writing keeps the content; output mode alone would have emptied
    // the file. In a file of 100000 bytes, say, the junk would cover 50000 to 58191 and leave the
    // header at the front untouched.
    f.seekp(static_cast<std::streamoff>(fs::file_size(damaged) / 2));
    const std::string junk(8192, '\x5a');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  // The six ledger tables by name, one column each: a look-alike the routes could not use.
  const fs::path look_alike = dir_ / "backups" / "desk_2025-06-04.db";
  {
    auto conn = sql::Db::open(look_alike.string());
    for (const char* table :
         {"config", "accounts", "positions", "trades", "wheel_cycles", "cash_transactions"}) {
      conn.exec_script(std::string("CREATE TABLE ") + table + " (id INTEGER);");
    }
    conn.commit();
  }
  // A real desk backup whose trades lack a column the ledger reads.
  const fs::path short_trades = dir_ / "backups" / "desk_2025-06-05.db";
  {
    auto conn = open_desk();
    conn.backup_to(short_trades.string());
  }
  {
    auto conn = sql::Db::open(short_trades.string());
    // Everything else in this copy is in order, so the refusal has to name this very column.
    conn.exec_script("ALTER TABLE trades DROP COLUMN fill_price;");
    conn.commit();
  }
  struct Case {
    const char* name;
    fs::path file;
    std::string says;  // a piece of the detail after "Not a desk backup: <path>: "
  };
  const Case cases[] = {
      {"text named like a backup", text, "integrity check failed: file is not a database"},
      {"a database of other tables", other, "missing table config"},
      {"a damaged database", damaged, "integrity check failed"},
      {"the six table names with one column each", look_alike, "column trades.symbol"},
      {"trades without a column the ledger reads", short_trades, "missing column trades.fill_price"},
  };
  // Keeps the bytes of the file, so even a rewrite that preserved the rows would be noticed after
  // the loop.
  const std::string desk_before = test::read_file(dir_ / "desk.db");
  for (const auto& c : cases) {
    auto r = post("/api/backup/restore", {{"path", c.file.string()}});
    EXPECT_EQ(r.status, 400) << c.name;
    const std::string detail = r.json()["detail"];
    EXPECT_TRUE(detail.starts_with("Not a desk backup: " + c.file.string() + ": ")) << detail;
    EXPECT_NE(detail.find(c.says), std::string::npos) << c.name << ": " << detail;
  }
  EXPECT_EQ(test::read_file(dir_ / "desk.db"), desk_before);
  // A refused restore must not leave its working copies beside desk.db either.
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.starts_with("desk.db.restore") || name.starts_with("desk.db.pre-restore"))
        << name << " left behind";
  }
  EXPECT_EQ(get("/api/backup/keep-days").status, 200) << "the desk still answers";
}

// The connection stays open through the request on purpose: when the last connection to a WAL
// database closes, SQLite normally checkpoints and removes the log, and there would be no file
// left to measure.
TEST_F(BackupRoutes, CheckpointEmptiesTheWal) {
  auto conn = open_desk();
  conn.execute("INSERT INTO accounts (account_number, label) VALUES ('5WX1', 'x')");
  conn.commit();
  // Shows that the log has content first; otherwise the zero at the end would prove nothing.
  EXPECT_GT(fs::file_size(dir_ / "desk.db-wal"), 0u);
  EXPECT_EQ(post("/api/checkpoint", json::object()).body, R"({"ok":true})");
  // Zero bytes means that the log was truncated. A checkpoint that merely copies the pages back
  // leaves the file at its old size.
  EXPECT_EQ(fs::file_size(dir_ / "desk.db-wal"), 0u);
}
