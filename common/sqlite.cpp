/*
 * Runs SQL on a SQLite connection and turns SQLite's error codes into exceptions. Text passed to
 * the Db helpers is compiled into a short-lived Stmt, which binds the parameters, steps, and
 * copies each row out, so results stay valid after the statement is finalized. No flag records
 * whether a transaction is open: SQLite's autocommit state is asked each time, so explicit BEGIN
 * and COMMIT statements and the implicit transaction stay in agreement. A writing statement opens
 * the transaction just before it steps, and later reads and writes on that connection share it
 * until it is committed, rolled back or closed.
 */
#include "common/sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

namespace tamsel::sql {

Error::Error(int code, const std::string& message) : std::runtime_error(message), code_(code) {}

namespace {

// With a connection, both message and code come from its last recorded error and `rc` is not used,
// so call this before another call on that connection replaces the error. Without one, the text is
// derived from `rc` alone.
[[noreturn]] void fail(sqlite3* db, int rc) {
  std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  throw Error(db ? sqlite3_extended_errcode(db) : rc, message);
}

void check(sqlite3* db, int rc) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) fail(db, rc);
}

std::string_view first_keyword(std::string_view sql) {
  std::size_t i = 0;
  while (i < sql.size()) {
    if (std::isspace(static_cast<unsigned char>(sql[i]))) {
      ++i;
    } else if (sql.substr(i, 2) == "--") {
      while (i < sql.size() && sql[i] != '\n') ++i;
    } else if (sql.substr(i, 2) == "/*") {
      auto end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? sql.size() : end + 2;
    } else {
      break;
    }
  }
  std::size_t j = i;
  while (j < sql.size() && std::isalpha(static_cast<unsigned char>(sql[j]))) ++j;
  return sql.substr(i, j - i);
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Statements that must run outside a transaction or manage it themselves.
bool opens_transaction(std::string_view sql) {
  auto kw = first_keyword(sql);
  // The list names the exceptions, not the writes, so a keyword that is absent, such as WITH or
  // CREATE, counts as opening a transaction. A BEGIN run after an implicit one would fail, and
  // VACUUM cannot run inside a transaction.
  for (std::string_view skip : {"PRAGMA", "VACUUM", "BEGIN", "COMMIT", "END", "ROLLBACK",
                                "SAVEPOINT", "RELEASE", "ATTACH", "DETACH"}) {
    if (iequals(kw, skip)) return false;
  }
  return true;
}

// Accepts text only when a number fills it, apart from surrounding whitespace: " 12 " gives 12,
// while "12abc" and "" give false. `out` is written even on failure.
bool parse_number(const std::string& text, double& out) {
  const char* begin = text.c_str();
  char* end = nullptr;
  out = std::strtod(begin, &end);
  if (end == begin) return false;
  while (*end && std::isspace(static_cast<unsigned char>(*end))) ++end;
  return *end == '\0';
}

}  // namespace

// ---- Value --------------------------------------------------------------------------------

std::int64_t Value::as_int() const {
  if (auto* i = std::get_if<std::int64_t>(&v_)) return *i;
  if (auto* d = std::get_if<double>(&v_)) return static_cast<std::int64_t>(*d);
  if (auto* s = std::get_if<std::string>(&v_)) {
    // Text goes through a double and is then cut toward zero, so "3.9" gives 3 and "-2.7" gives
    // -2.
    double d = 0;
    if (parse_number(*s, d)) return static_cast<std::int64_t>(d);
  }
  throw std::logic_error("value is not an integer");
}

double Value::as_double() const {
  if (auto* d = std::get_if<double>(&v_)) return *d;
  if (auto* i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
  if (auto* s = std::get_if<std::string>(&v_)) {
    double d = 0;
    if (parse_number(*s, d)) return d;
  }
  throw std::logic_error("value is not a number");
}

std::string Value::as_text() const {
  if (auto* s = std::get_if<std::string>(&v_)) return *s;
  if (auto* i = std::get_if<std::int64_t>(&v_)) return std::to_string(*i);
  if (auto* d = std::get_if<double>(&v_)) {
    // SQLite's own text form of a REAL ("%!.15g").
    char buf[64];
    // The "!" flag keeps a decimal point, so 2.0 becomes "2.0" where the C library's %g would give
    // "2".
    sqlite3_snprintf(sizeof buf, buf, "%!.15g", *d);
    return buf;
  }
  // The blob's bytes are copied unchanged, with no check that they form valid text.
  if (auto* b = std::get_if<Blob>(&v_)) return std::string(b->begin(), b->end());
  throw std::logic_error("value is NULL");
}

const Value::Blob& Value::as_blob() const {
  if (auto* b = std::get_if<Blob>(&v_)) return *b;
  throw std::logic_error("value is not a blob");
}

// ---- Row ----------------------------------------------------------------------------------

Row::Row(std::shared_ptr<const std::vector<std::string>> columns, std::vector<Value> values)
    : columns_(std::move(columns)), values_(std::move(values)) {}

// at() checks the position, so an index past the last column throws std::out_of_range.
const Value& Row::operator[](std::size_t index) const { return values_.at(index); }

// The match is exact, including case, and the first one wins: when a join returns two columns
// named "id", the second can be reached only by position.
const Value& Row::operator[](std::string_view column) const {
  const auto& cols = *columns_;
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (cols[i] == column) return values_[i];
  }
  throw std::out_of_range("no such column: " + std::string(column));
}

bool Row::has(std::string_view column) const noexcept {
  return std::find(columns_->begin(), columns_->end(), column) != columns_->end();
}

// ---- Stmt ---------------------------------------------------------------------------------

Stmt::Stmt(Db& db, std::string_view sql) : db_(&db) {
  const char* tail = nullptr;
  // The length is passed because a string_view need not end in a NUL.
  int rc = sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &stmt_,
                              &tail);
  if (rc != SQLITE_OK) fail(db.handle(), rc);
  // SQLite reports success with no statement when the text is empty or only a comment; stepping
  // that null handle later would be misuse.
  if (!stmt_) throw Error(SQLITE_MISUSE, "empty statement");
  // SQLite judges the compiled statement, so a WITH that ends in an INSERT counts as a write. The
  // keyword test then takes out statements that must not get an implicit transaction. This is
  // settled here because the text is not kept.
  writes_ = !sqlite3_stmt_readonly(stmt_) && opens_transaction(sql);
  int n = sqlite3_column_count(stmt_);
  // The names are held by shared pointer so that rows can outlive the statement without each
  // copying them.
  auto cols = std::make_shared<std::vector<std::string>>();
  cols->reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) cols->emplace_back(sqlite3_column_name(stmt_, i));
  columns_ = std::move(cols);
}

Stmt::~Stmt() {
  if (stmt_) sqlite3_finalize(stmt_);
}

// The handle is taken from `other`, leaving null there, so only one of the two destructors
// finalizes it.
Stmt::Stmt(Stmt&& other) noexcept
    : db_(other.db_),
      stmt_(std::exchange(other.stmt_, nullptr)),
      writes_(other.writes_),
      columns_(std::move(other.columns_)) {}

Stmt& Stmt::bind(const Params& params) {
  // SQLite refuses new bindings on a statement that is partway through its rows, so the reset
  // comes first. Its result is ignored because it only repeats an error of the previous run.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  // This is the highest parameter number, not the count of question marks: "?1 + ?1" expects one
  // value.
  int expected = sqlite3_bind_parameter_count(stmt_);
  if (static_cast<int>(params.size()) != expected) {
    throw Error(SQLITE_RANGE, "Incorrect number of bindings supplied. The current statement uses " +
                                  std::to_string(expected) + ", and there are " +
                                  std::to_string(params.size()) + " supplied.");
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    int idx = static_cast<int>(i) + 1;
    const auto& raw = params[i].raw();
    int rc = SQLITE_OK;
    // The cases follow the order of alternatives in Value's variant: null, integer, real, text,
    // blob. Changing that order means changing these numbers too.
    switch (raw.index()) {
      case 0: rc = sqlite3_bind_null(stmt_, idx); break;
      case 1: rc = sqlite3_bind_int64(stmt_, idx, std::get<1>(raw)); break;
      case 2: rc = sqlite3_bind_double(stmt_, idx, std::get<2>(raw)); break;
      case 3: {
        const auto& s = std::get<3>(raw);
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so `params` may be a temporary that is
        // gone before the first step.
        rc = sqlite3_bind_text64(stmt_, idx, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      }
      case 4: {
        const auto& b = std::get<4>(raw);
        rc = sqlite3_bind_blob64(stmt_, idx, b.data(), b.size(), SQLITE_TRANSIENT);
        break;
      }
    }
    if (rc != SQLITE_OK) fail(db_->handle(), rc);
  }
  return *this;
}

// Bindings survive a reset, so a parameter not bound again keeps its value from the previous run.
Stmt& Stmt::reset() {
  sqlite3_reset(stmt_);
  return *this;
}

void Stmt::bind_null(int index) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) fail(db_->handle(), rc);
}

void Stmt::bind_int(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) fail(db_->handle(), rc);
}

// SQLite treats a NaN as NULL, so it does not come back as a real.
void Stmt::bind_double(int index, double value) {
  int rc = sqlite3_bind_double(stmt_, index, value);
  if (rc != SQLITE_OK) fail(db_->handle(), rc);
}

void Stmt::bind_text_unowned(int index, std::string_view value) {
  // A null pointer would bind NULL, not the empty text.
  const char* data = value.data() ? value.data() : "";
  int rc = sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_STATIC, SQLITE_UTF8);
  if (rc != SQLITE_OK) fail(db_->handle(), rc);
}

bool Stmt::step() {
  // This is asked on every step, but does nothing once a transaction is open.
  if (writes_) db_->begin_implicit();
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Resetting makes the statement usable again and keeps the error on the connection, where fail()
  // then reads it.
  sqlite3_reset(stmt_);
  fail(db_->handle(), rc);
}

Value Stmt::column(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER: return Value(static_cast<long long>(sqlite3_column_int64(stmt_, index)));
    case SQLITE_FLOAT: return Value(sqlite3_column_double(stmt_, index));
    case SQLITE_TEXT: {
      // The text is fetched before its length, because the byte count belongs to the form last
      // fetched. Using the count keeps text with embedded NULs whole.
      auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
      return Value(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index))));
    }
    case SQLITE_BLOB: {
      auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, index));
      auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index));
      // An empty blob comes back as a null pointer with length 0, which makes an empty range and
      // so an empty Blob, distinct from NULL.
      return Value(Value::Blob(data, data + n));
    }
    default: return Value();
  }
}

// Call this only after step() returned true. The values are copied because SQLite's pointers end
// with the next step.
Row Stmt::row() const {
  std::vector<Value> values;
  int n = static_cast<int>(columns_->size());
  values.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) values.push_back(column(i));
  return Row(columns_, std::move(values));
}

std::vector<Row> Stmt::all() {
  std::vector<Row> out;
  while (step()) out.push_back(row());
  return out;
}

int Stmt::run() {
  // Any rows, such as those of a RETURNING clause, are stepped over and dropped so that the
  // statement finishes.
  while (step()) {
  }
  return sqlite3_changes(db_->handle());
}

// ---- Db -----------------------------------------------------------------------------------

std::string read_only_uri(const std::string& path) {
  // The path is made absolute first. Characters with a meaning in a URI are then escaped, or a "?"
  // or "#" in a file name would cut the path short: "/data/a b#1.db" becomes
  // "file:/data/a%20b%231.db?mode=ro".
  std::string abs = std::filesystem::absolute(path).string();
  std::string out = "file:";
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : abs) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high and low four bits each pick one digit: a space, 0x20, gives "20". The unsigned
      // loop variable keeps both indexes within 0 to 15 for bytes above 0x7F.
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out + "?mode=ro";
}

namespace {

// SQLite's memory statistics take a global lock on every allocation, which every thread's
// statements then queue on; nothing here reads them. Set before SQLite's first use.
void configure_once() {
  // A static's initializer runs once even when several threads open connections together; the
  // others wait for it.
  static const bool done = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)done;
}

}  // namespace

// SQLITE_OPEN_NOMUTEX leaves out SQLite's lock per connection, so a Db and its statements must not
// be used by two threads at once.
Db Db::open(const std::string& path, const OpenOptions& options) {
  configure_once();
  sqlite3* handle = nullptr;
  // URI names are on for every connection (plain absolute paths never begin with "file:").
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
  std::string target = path;
  if (options.read_only) {
    flags |= SQLITE_OPEN_READONLY;
    target = read_only_uri(path);
  } else {
    flags |= SQLITE_OPEN_READWRITE | (options.create ? SQLITE_OPEN_CREATE : 0);
  }
  int rc = sqlite3_open_v2(target.c_str(), &handle, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually returns a handle even when opening fails. It holds the error text, so the
    // message is copied before the handle is closed.
    std::string message = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
    sqlite3_close_v2(handle);
    throw Error(rc, message);
  }
  Db db(handle, path);
  sqlite3_extended_result_codes(handle, 1);
  sqlite3_busy_timeout(handle, options.busy_timeout_ms);
  return db;
}

Db::~Db() { close(); }

// A Stmt keeps the address of its Db, so move a Db only while no statement on it is alive.
Db::Db(Db&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), path_(std::move(other.path_)) {}

Db& Db::operator=(Db&& other) noexcept {
  if (this != &other) {
    // This object's own connection goes first, and its uncommitted work is rolled back.
    close();
    db_ = std::exchange(other.db_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

void Db::close() noexcept {
  if (!db_) return;
  // The result is ignored because this runs in destructors and cannot throw.
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

void Db::begin_implicit() {
  // Autocommit is off whenever a transaction is open, so repeated calls start just one. A plain
  // BEGIN is deferred: the write lock is taken when the statement itself runs, which is where a
  // busy error may appear.
  if (sqlite3_get_autocommit(db_)) check(db_, sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr));
}

// Compiles and runs one statement at a time, so later ones can use tables created earlier in the
// script. A failure throws at once and leaves earlier writes in the open transaction for the
// caller to roll back.
void Db::exec_script(std::string_view sql) {
  std::string text(sql);
  const char* cursor = text.c_str();
  while (*cursor) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, cursor, -1, &raw, &tail);
    if (rc != SQLITE_OK) fail(db_, rc);
    // Only this statement's own text is tested for its keyword, not the rest of the script.
    std::string_view one(cursor, static_cast<std::size_t>(tail - cursor));
    // Advancing before the empty-statement test matters: otherwise a trailing comment would be
    // compiled forever.
    cursor = tail;
    if (!raw) continue;  // whitespace or a comment
    bool writes = !sqlite3_stmt_readonly(raw) && opens_transaction(one);
    if (writes) begin_implicit();
    do {
      rc = sqlite3_step(raw);
    } while (rc == SQLITE_ROW);
    // Finalized before the error check, so a failed statement is not left behind when fail()
    // throws.
    sqlite3_finalize(raw);
    if (rc != SQLITE_DONE) fail(db_, rc);
  }
}

int Db::execute(std::string_view sql, const Params& params) {
  Stmt stmt(*this, sql);
  return stmt.bind(params).run();
}

std::vector<Row> Db::query(std::string_view sql, const Params& params) {
  Stmt stmt(*this, sql);
  return stmt.bind(params).all();
}

std::optional<Row> Db::query_one(std::string_view sql, const Params& params) {
  Stmt stmt(*this, sql);
  stmt.bind(params);
  // Only the first row is stepped to; the statement's destructor then ends the read, even if more
  // rows remain.
  if (!stmt.step()) return std::nullopt;
  return stmt.row();
}

// A missing row gives nullopt, while a row whose first column is NULL gives a Value that is null.
std::optional<Value> Db::scalar(std::string_view sql, const Params& params) {
  auto row = query_one(sql, params);
  if (!row || row->size() == 0) return std::nullopt;
  return (*row)[0];
}

void Db::commit() {
  // Without an open transaction this does nothing, so committing after reads alone is not an
  // error.
  if (!sqlite3_get_autocommit(db_)) check(db_, sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr));
}

void Db::rollback() {
  // SQLite rolls back by itself on some errors, such as a full disk; a ROLLBACK after that would
  // fail.
  if (!sqlite3_get_autocommit(db_)) {
    check(db_, sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr));
  }
}

bool Db::in_transaction() const noexcept { return db_ && !sqlite3_get_autocommit(db_); }

std::int64_t Db::last_insert_rowid() const noexcept { return sqlite3_last_insert_rowid(db_); }

int Db::changes() const noexcept { return sqlite3_changes(db_); }

void Db::attach(const std::string& path, const std::string& schema, bool read_only) {
  // A schema name cannot be a bound parameter and is joined into the SQL, so its characters are
  // limited here.
  for (char c : schema) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) {
      throw std::invalid_argument("attach: schema name must be an identifier");
    }
  }
  // Every connection is opened with URI names enabled, so ATTACH understands the URI form.
  std::string target = read_only ? read_only_uri(path) : path;
  execute("ATTACH DATABASE ? AS " + schema, {target});
}

void Db::detach(const std::string& schema) { execute("DETACH DATABASE " + schema); }

void Db::backup_to(const std::string& dest_path) {
  sqlite3* dest = nullptr;
  int rc = sqlite3_open_v2(dest_path.c_str(), &dest, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                           nullptr);
  // The guard is set before the result is checked, because a failed open can still leave a handle
  // to close.
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> guard(dest, sqlite3_close_v2);
  if (rc != SQLITE_OK) fail(dest, rc);
  sqlite3_busy_timeout(dest, 30000);
  sqlite3_backup* backup = sqlite3_backup_init(dest, "main", db_, "main");
  if (!backup) fail(dest, sqlite3_errcode(dest));
  do {
    // -1 asks for all remaining pages in one step. Busy and locked results wait 50 ms and try
    // again; other errors end the loop.
    rc = sqlite3_backup_step(backup, -1);
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(50);
  } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
  // Finishing releases the backup before any throw, and must come before `dest` is closed.
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) fail(dest, rc);
  // The page copy carries the source's WAL marker in its header; a backup file should stand
  // alone without a -wal beside it.
  check(dest, sqlite3_exec(dest, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr));
}

// A malformed schema name gives false, but a well-formed one that is not attached throws. Views do
// not count, and the name is compared with case: a table created as "Items" is not found as
// "items".
bool Db::table_exists(const std::string& name, const std::string& schema) {
  if (schema != "main" && schema != "temp") {
    for (char c : schema) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    }
  }
  return scalar("SELECT 1 FROM " + schema + ".sqlite_master WHERE type='table' AND name=?",
                {name})
      .has_value();
}

bool Db::index_exists(const std::string& name) {
  return scalar("SELECT 1 FROM sqlite_master WHERE type='index' AND name=?", {name}).has_value();
}

bool Db::column_exists(const std::string& table, const std::string& column) {
  return scalar("SELECT 1 FROM pragma_table_info(?) WHERE name=?", {table, column}).has_value();
}

}  // namespace tamsel::sql
