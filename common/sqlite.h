// A thin RAII layer over SQLite with the connection semantics the sidecar relies on:
// - a transaction opens implicitly at the first statement that writes, and stays open until
//   commit() or rollback(); a Db destroyed with an open transaction rolls it back;
// - rows are addressable by column name and by position;
// - every connection has a busy timeout (SQLite's own default of 0 fails at once under a
//   concurrent writer);
// - read-only connections open through a URI with the path percent-encoded.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tamsel::sql {

// Any failure reported by SQLite: the message is SQLite's own text (as a Python caller would
// see it), `code` the extended result code.
class Error : public std::runtime_error {
 public:
  Error(int code, const std::string& message);
  int code() const noexcept { return code_; }

 private:
  int code_;
};

// A column value or a bound parameter.
class Value {
 public:
  using Blob = std::vector<unsigned char>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(int v) : v_(static_cast<std::int64_t>(v)) {}
  Value(long v) : v_(static_cast<std::int64_t>(v)) {}
  Value(long long v) : v_(static_cast<std::int64_t>(v)) {}
  Value(unsigned v) : v_(static_cast<std::int64_t>(v)) {}
  Value(bool v) : v_(static_cast<std::int64_t>(v ? 1 : 0)) {}
  Value(double v) : v_(v) {}
  Value(std::string v) : v_(std::move(v)) {}
  Value(std::string_view v) : v_(std::string(v)) {}
  Value(const char* v) : v_(std::string(v)) {}
  Value(Blob v) : v_(std::move(v)) {}
  template <typename T>
  Value(const std::optional<T>& v) {
    if (v) *this = Value(*v);
  }

  bool is_null() const noexcept { return v_.index() == 0; }
  bool is_int() const noexcept { return v_.index() == 1; }
  bool is_real() const noexcept { return v_.index() == 2; }
  bool is_text() const noexcept { return v_.index() == 3; }
  bool is_blob() const noexcept { return v_.index() == 4; }
  bool is_number() const noexcept { return is_int() || is_real(); }

  // Integer value; a real is truncated, a numeric text parsed; throws std::logic_error for
  // NULL or non-numeric values.
  std::int64_t as_int() const;
  // Real value; an integer widens, a numeric text is parsed; throws for NULL or non-numeric.
  double as_double() const;
  // Text form: text as is, numbers in SQLite's own text form; throws for NULL.
  std::string as_text() const;
  const Blob& as_blob() const;

  // The value or `fallback` when NULL.
  std::int64_t int_or(std::int64_t fallback) const { return is_null() ? fallback : as_int(); }
  double double_or(double fallback) const { return is_null() ? fallback : as_double(); }
  std::string text_or(std::string fallback) const {
    return is_null() ? std::move(fallback) : as_text();
  }
  std::optional<std::int64_t> opt_int() const {
    return is_null() ? std::nullopt : std::optional(as_int());
  }
  std::optional<double> opt_double() const {
    return is_null() ? std::nullopt : std::optional(as_double());
  }
  std::optional<std::string> opt_text() const {
    return is_null() ? std::nullopt : std::optional(as_text());
  }

  const auto& raw() const noexcept { return v_; }
  bool operator==(const Value& other) const = default;

 private:
  std::variant<std::monostate, std::int64_t, double, std::string, Blob> v_;
};

using Params = std::vector<Value>;

// One result row. Column names are shared by all rows of one query.
class Row {
 public:
  Row(std::shared_ptr<const std::vector<std::string>> columns, std::vector<Value> values);

  std::size_t size() const noexcept { return values_.size(); }
  const Value& operator[](std::size_t index) const;
  // Throws std::out_of_range naming the column when the row has no such column.
  const Value& operator[](std::string_view column) const;
  bool has(std::string_view column) const noexcept;
  const std::vector<std::string>& columns() const noexcept { return *columns_; }
  const std::vector<Value>& values() const noexcept { return values_; }

 private:
  std::shared_ptr<const std::vector<std::string>> columns_;
  std::vector<Value> values_;
};

class Db;

// A prepared statement bound to one Db, which must outlive it. Not copyable.
class Stmt {
 public:
  Stmt(Db& db, std::string_view sql);
  ~Stmt();
  Stmt(Stmt&& other) noexcept;
  Stmt& operator=(Stmt&&) = delete;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // Resets the statement and binds `params` to ?1..?n.
  Stmt& bind(const Params& params);

  // One parameter at a time (1-based), for a statement run many times over rows the caller
  // holds: no Value is built per cell. Call reset() before binding the next run's values.
  Stmt& reset();
  void bind_null(int index);
  void bind_int(int index, std::int64_t value);
  void bind_double(int index, double value);
  // The text is not copied: it must stay unchanged until the statement has run and its
  // parameter is bound again (or the statement is gone).
  void bind_text_unowned(int index, std::string_view value);
  template <typename T>
  void bind_optional(int index, const std::optional<T>& value) {
    if (!value) {
      bind_null(index);
    } else if constexpr (std::is_same_v<T, double>) {
      bind_double(index, *value);
    } else {
      bind_text_unowned(index, *value);
    }
  }
  // Advances; false when done. Opens the implicit transaction on the first step of a writing
  // statement.
  bool step();
  Row row() const;
  // Runs to completion and returns every row.
  std::vector<Row> all();
  // Runs a statement that returns no rows; returns the number of rows changed.
  int run();

 private:
  Value column(int index) const;

  Db* db_;
  sqlite3_stmt* stmt_ = nullptr;
  bool writes_ = false;
  std::shared_ptr<const std::vector<std::string>> columns_;
};

struct OpenOptions {
  bool read_only = false;       // URI form file:<path>?mode=ro; fails when the file is absent
  bool create = true;           // read-write only: create the file when missing
  int busy_timeout_ms = 5000;   // applied to every connection
};

// One connection. Move-only; closing rolls back an uncommitted transaction.
class Db {
 public:
  static Db open(const std::string& path, const OpenOptions& options = {});
  ~Db();
  Db(Db&& other) noexcept;
  Db& operator=(Db&& other) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Runs one or more statements without parameters (schema scripts). Writes inside it open
  // the implicit transaction like any write.
  void exec_script(std::string_view sql);
  // One statement with bound parameters; returns the rows changed.
  int execute(std::string_view sql, const Params& params = {});
  std::vector<Row> query(std::string_view sql, const Params& params = {});
  std::optional<Row> query_one(std::string_view sql, const Params& params = {});
  // First column of the first row, or nullopt when there is no row.
  std::optional<Value> scalar(std::string_view sql, const Params& params = {});

  void commit();
  void rollback();
  bool in_transaction() const noexcept;
  std::int64_t last_insert_rowid() const noexcept;
  int changes() const noexcept;

  // ATTACH DATABASE with the path bound as a parameter; `read_only` attaches through a
  // read-only URI. `schema` must be a plain identifier chosen by the code, never input.
  void attach(const std::string& path, const std::string& schema, bool read_only = false);
  void detach(const std::string& schema);

  // Copies the whole main database into `dest_path` with the online backup interface. The
  // copy is written to a fresh file in rollback-journal mode, so it is self-contained.
  void backup_to(const std::string& dest_path);

  bool table_exists(const std::string& name, const std::string& schema = "main");
  bool index_exists(const std::string& name);
  bool column_exists(const std::string& table, const std::string& column);

  const std::string& path() const noexcept { return path_; }
  sqlite3* handle() const noexcept { return db_; }

  // Called by Stmt before the first step of a writing statement.
  void begin_implicit();

 private:
  Db(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  void close() noexcept;

  sqlite3* db_ = nullptr;
  std::string path_;
};

// file:<percent-encoded path>?mode=ro
std::string read_only_uri(const std::string& path);

}  // namespace tamsel::sql
