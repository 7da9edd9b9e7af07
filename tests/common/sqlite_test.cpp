/*
 * Exercises the SQLite wrapper against real database files: binding and reading values,
 * transactions, read-only opening, attaching, backup and lock waits. Each test that needs a file
 * has its own TempDir, declared before the connections so that they close before it is destroyed.
 * Where a test checks what reached the disk, it closes the first connection with an inner scope
 * and opens the file again.
 */
#include "common/sqlite.h"

#include "tests/fakes/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

using tamsel::sql::Db;
using tamsel::sql::Error;
using tamsel::test::TempDir;

namespace {

Db make_db(const TempDir& dir, const std::string& name = "t.db") {
  auto db = Db::open((dir / name).string());
  db.exec_script("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, x REAL)");
  return db;
}

// Counts through a connection of its own, so it sees committed rows only.
int count(const std::string& path) {
  auto db = Db::open(path);
  return static_cast<int>(db.scalar("SELECT COUNT(*) FROM t")->as_int());
}

}  // namespace

TEST(Sqlite, RowsByNameAndIndex) {
  TempDir dir;
  auto db = make_db(dir);
  db.execute("INSERT INTO t (name, x) VALUES (?, ?)", {"AAPL", 1.5});
  auto row = db.query_one("SELECT id, name, x FROM t");
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)["name"].as_text(), "AAPL");
  EXPECT_EQ((*row)[1].as_text(), "AAPL");
  EXPECT_DOUBLE_EQ((*row)["x"].as_double(), 1.5);
  EXPECT_TRUE(row->has("id"));
  EXPECT_FALSE(row->has("nope"));
  EXPECT_THROW((*row)["nope"], std::out_of_range);
}

TEST(Sqlite, NullAndOptionalParameters) {
  TempDir dir;
  auto db = make_db(dir);
  std::optional<double> none;
  // A nullptr and an empty optional must both arrive as SQL NULL.
  db.execute("INSERT INTO t (name, x) VALUES (?, ?)", {nullptr, none});
  auto row = db.query_one("SELECT name, x FROM t");
  EXPECT_TRUE((*row)["name"].is_null());
  EXPECT_TRUE((*row)["x"].is_null());
  EXPECT_EQ((*row)["x"].double_or(7.0), 7.0);
}

TEST(Sqlite, ParametersAreNeverSpliced) {
  TempDir dir;
  auto db = make_db(dir);
  // Pasted into the statement, this text would end the literal and drop the table; bound, it must
  // come back unchanged.
  std::string hostile = "x'); DROP TABLE t; --";
  db.execute("INSERT INTO t (name) VALUES (?)", {hostile});
  db.commit();
  EXPECT_EQ(db.scalar("SELECT name FROM t")->as_text(), hostile);
}

TEST(Sqlite, OneParameterAtATime) {
  TempDir dir;
  auto db = make_db(dir);
  tamsel::sql::Stmt insert(db, "INSERT INTO t (name, x) VALUES (?, ?)");
  std::string_view no_text;  // a null data pointer, which SQLite would take for NULL
  // The empty view must be stored as empty text, not NULL; the first row below is compared with
  // Value("").
  insert.bind_text_unowned(1, no_text);
  insert.bind_optional(2, std::optional<double>(2.5));
  insert.run();
  // SQLite refuses new bindings on a statement that has been stepped and not reset, so reset comes
  // before each new set of values.
  insert.reset();
  insert.bind_optional(1, std::optional<std::string>());
  insert.bind_optional(2, std::optional<double>());
  insert.run();
  insert.reset();
  std::optional<std::string> name = "KO";  // bound without a copy: it outlives the run
  insert.bind_optional(1, name);
  insert.bind_int(2, 3);
  insert.run();
  auto rows = db.query("SELECT name, x FROM t ORDER BY id");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][0], tamsel::sql::Value(""));
  EXPECT_EQ(rows[0][1], tamsel::sql::Value(2.5));
  EXPECT_TRUE(rows[1][0].is_null());
  EXPECT_TRUE(rows[1][1].is_null());
  EXPECT_EQ(rows[2][0], tamsel::sql::Value("KO"));
  // The integer 3 went into a REAL column, whose affinity stores it as 3.0.
  EXPECT_DOUBLE_EQ(rows[2][1].as_double(), 3.0);
  EXPECT_THROW(insert.bind_int(3, 1), Error) << "no such parameter";
}

TEST(Sqlite, WrongParameterCountIsAnError) {
  TempDir dir;
  auto db = make_db(dir);
  // SQLite itself would take the unbound placeholder as NULL and insert the row, so the count has
  // to be checked by the wrapper.
  EXPECT_THROW(db.execute("INSERT INTO t (name) VALUES (?)", {}), Error);
}

TEST(Sqlite, FirstWriteOpensTransactionAndCloseRollsBack) {
  TempDir dir;
  std::string path = (dir / "t.db").string();
  {
    auto db = make_db(dir);
    // Commits the table first, so that the later rollback on close can discard the row alone.
    db.commit();
    EXPECT_FALSE(db.in_transaction());
    db.query("SELECT * FROM t");
    EXPECT_FALSE(db.in_transaction()) << "reads open no transaction";
    db.execute("INSERT INTO t (name) VALUES ('a')");
    EXPECT_TRUE(db.in_transaction());
  }
  EXPECT_EQ(count(path), 0) << "closing without commit discards the write";
  {
    auto db = Db::open(path);
    db.execute("INSERT INTO t (name) VALUES ('a')");
    db.commit();
  }
  EXPECT_EQ(count(path), 1);
}

TEST(Sqlite, ReadOnlyUriRefusesWritesAndMissingFiles) {
  TempDir dir;
  {
    // In a URI, '#' starts the fragment and '?' the query, so this name opens the right file only
    // when the path is encoded.
    auto db = make_db(dir, "odd name #1?.db");
    db.execute("INSERT INTO t (name) VALUES ('a')");
    db.commit();
  }
  auto ro = Db::open((dir / "odd name #1?.db").string(), {.read_only = true});
  EXPECT_EQ(ro.scalar("SELECT COUNT(*) FROM t")->as_int(), 1);
  EXPECT_THROW(ro.execute("INSERT INTO t (name) VALUES ('b')"), Error);
  EXPECT_THROW(Db::open((dir / "absent.db").string(), {.read_only = true}), Error);
  // The refused open must not leave an empty file behind, as a plain read-write open would.
  EXPECT_FALSE(std::filesystem::exists(dir / "absent.db"));
}

TEST(Sqlite, ReadOnlyUriEncodesPath) {
  EXPECT_EQ(tamsel::sql::read_only_uri("/a b/c#d?.db"), "file:/a%20b/c%23d%3F.db?mode=ro");
  // A bare percent sign would be read as the start of an escape, so it becomes %25.
  EXPECT_EQ(tamsel::sql::read_only_uri("/x/100%.db"), "file:/x/100%25.db?mode=ro");
}

TEST(Sqlite, AttachReadOnly) {
  TempDir dir;
  {
    auto other = make_db(dir, "other.db");
    other.execute("INSERT INTO t (name) VALUES ('o')");
    other.commit();
  }
  auto db = make_db(dir);
  db.commit();
  db.attach((dir / "other.db").string(), "o", true);
  EXPECT_EQ(db.scalar("SELECT name FROM o.t")->as_text(), "o");
  EXPECT_THROW(db.execute("INSERT INTO o.t (name) VALUES ('x')"), Error);
  // The refused insert may have left a transaction open, and SQLite does not detach a database
  // that a transaction still uses.
  db.rollback();
  db.detach("o");
  // The alias has to be a plain name; this one is turned down as a bad argument.
  EXPECT_THROW(db.attach((dir / "other.db").string(), "o; DROP", true), std::invalid_argument);
}

TEST(Sqlite, BackupIsSelfContained) {
  TempDir dir;
  {
    auto db = make_db(dir);
    // The source runs in WAL mode, while the copy must report "delete" below, so that it can be
    // read without a -wal file beside it.
    db.query("PRAGMA journal_mode = WAL");
    db.execute("INSERT INTO t (name) VALUES ('kept')");
    db.commit();
    db.backup_to((dir / "copy.db").string());
  }
  auto copy = Db::open((dir / "copy.db").string(), {.read_only = true});
  EXPECT_EQ(copy.scalar("PRAGMA integrity_check")->as_text(), "ok");
  EXPECT_EQ(copy.scalar("PRAGMA journal_mode")->as_text(), "delete");
  EXPECT_EQ(copy.scalar("SELECT name FROM t")->as_text(), "kept");
}

TEST(Sqlite, BusyTimeoutWaitsForAConcurrentWriter) {
  TempDir dir;
  std::string path = (dir / "t.db").string();
  {
    auto db = make_db(dir);
    db.commit();
  }
  auto holder = Db::open(path);
  holder.execute("INSERT INTO t (name) VALUES ('held')");  // holds the write lock
  // The short timeout keeps the test quick: the write below waits about 100 ms for the lock, then
  // throws.
  auto waiter = Db::open(path, {.busy_timeout_ms = 100});
  EXPECT_THROW(waiter.execute("INSERT INTO t (name) VALUES ('w')"), Error);
  holder.commit();
  // Ends whatever transaction the failed write left open, so the second attempt starts afresh once
  // the holder has committed.
  waiter.rollback();
  EXPECT_NO_THROW(waiter.execute("INSERT INTO t (name) VALUES ('w')"));
}

TEST(Sqlite, ValueConversions) {
  using tamsel::sql::Value;
  EXPECT_EQ(Value(3).as_double(), 3.0);
  // The fraction is cut off, not rounded: 3.9 gives 3.
  EXPECT_EQ(Value(3.9).as_int(), 3);
  EXPECT_EQ(Value("12.5").as_double(), 12.5);
  EXPECT_EQ(Value(2.0).as_text(), "2.0");
  EXPECT_EQ(Value(7).as_text(), "7");
  EXPECT_THROW(Value().as_int(), std::logic_error);
  EXPECT_THROW(Value("abc").as_double(), std::logic_error);
}

TEST(Sqlite, SchemaQueries) {
  TempDir dir;
  auto db = make_db(dir);
  db.exec_script("CREATE INDEX idx_name ON t (name)");
  EXPECT_TRUE(db.table_exists("t"));
  EXPECT_FALSE(db.table_exists("nope"));
  EXPECT_TRUE(db.index_exists("idx_name"));
  EXPECT_TRUE(db.column_exists("t", "x"));
  EXPECT_FALSE(db.column_exists("t", "y"));
}
