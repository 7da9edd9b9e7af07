// The one CSV reader of the importers: comma-separated text with a header row, fields in
// double quotes that may hold commas, quotes ("" for one) and line breaks; a leading UTF-8
// byte-order mark, blank lines and CRLF, LF or CR line ends are accepted. Columns are found
// by header name, so exports that have more, fewer or reordered columns read the same.
//
// Error texts name the file and the line but never quote the file's contents: they reach
// the page, and an export is private data.
#pragma once

#include <cstddef>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::csv {

// Malformed input (a value error for the routes: answered 400). The text is complete, e.g.
// "trades.csv, line 12: a quoted field is never closed".
class Error : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// One record: the line of the file it starts on (1-based) and its fields.
struct Record {
  std::size_t line = 0;
  std::vector<std::string_view> fields;
};

// Splits CSV text into records. Quoted fields are unescaped in place, so `text` is changed
// and must outlive every view that next() hands out. A field is quoted only when its first
// character is a quote; a quote inside an unquoted field is kept as a character.
class Reader {
 public:
  explicit Reader(std::string& text);

  // The next record, blank lines skipped; false at the end of the text. The views of `out`
  // stay valid after later calls. Throws FormatError for a quoted field that is never
  // closed or that is followed by anything but a comma or a line end.
  bool next(Record& out);

  // What next() throws: the message has no file name yet (Table adds it).
  class FormatError : public std::runtime_error {
   public:
    FormatError(std::size_t line, const std::string& what)
        : std::runtime_error(what), line_(line) {}
    std::size_t line() const noexcept { return line_; }

   private:
    std::size_t line_;
  };

 private:
  std::string_view read_quoted(std::size_t start_line);
  std::string_view read_plain();
  void end_of_line();

  std::string& text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
};

class Table;

// Tells whether a record may belong to the closing block some exports add after their last
// data row (a disclaimer, say). It is called with the header already read, on records of any
// field count.
using FooterRule = std::function<bool(const Table&, const Record&)>;

// A whole CSV file: its header and every record after it, each holding exactly as many
// fields as the header (a record whose fields are all empty or blank is dropped like a blank
// line, also before the header).
// Not copyable or movable, since the records point into its text.
class Table {
 public:
  // The largest file read() reads.
  static constexpr std::uintmax_t kMaxFileBytes = 256u * 1024u * 1024u;

  // Reads and checks the file. Throws Error, naming the file by `display_name` (default:
  // its file name), when it is not a regular readable file (a link, FIFO or device in its
  // place is refused, never waited on), is larger than kMaxFileBytes ("... larger than the
  // 256 MiB an import may read"), is empty or blank, holds NUL bytes or text that is not
  // UTF-8, or has a record of another field count than the header or malformed quoting. A
  // header name that repeats is found at its first place.
  // With a `footer` rule, the run of records at the end of the file that the rule accepts is
  // the export's footer: it is left out of records() whatever its field count. A record the
  // rule accepts that has data rows after it is a data row like any other, so one of the wrong
  // field count there still refuses the file with its line.
  static std::unique_ptr<Table> read(const std::filesystem::path& path,
                                     const std::string& display_name = {},
                                     const FooterRule& footer = {});
  // The same checks over text already in memory.
  static std::unique_ptr<Table> parse(std::string text, const std::string& display_name,
                                      const FooterRule& footer = {});
  // Reads the file and its header with the checks of read(), without a footer rule; the
  // records are then taken one at a time with next() instead of being kept (records() stays
  // empty), so a large file costs no more than its text.
  static std::unique_ptr<Table> open(const std::filesystem::path& path,
                                     const std::string& display_name = {});

  // After open(): the next record into `out` (its views valid until the next call), with the
  // checks of read(); false at the end of the file.
  bool next(Record& out);

  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // Index of the column whose header (blanks trimmed) is `name`, or nullopt.
  std::optional<std::size_t> column(std::string_view name) const;
  const std::vector<std::string>& header() const noexcept { return header_; }
  const std::vector<Record>& records() const noexcept { return records_; }
  const std::string& name() const noexcept { return name_; }

  // "<name>, line <n>: <what>", the form of every row-level error of the importers.
  std::string where(const Record& record, std::string_view what) const;

 private:
  explicit Table(std::string text, std::string name);
  void start();
  bool next_line(Record& out);
  void load(const FooterRule& footer);
  void check_width(const Record& record) const;

  std::string text_;
  std::string name_;
  std::vector<std::string> header_;
  std::vector<Record> records_;
  std::optional<Reader> reader_;  // over text_, from start()
};

// True when `bytes` is valid UTF-8 without NUL bytes.
bool is_text(std::string_view bytes);

// The number in a cell of a broker export: blanks trimmed, "$" and thousands commas dropped,
// a value in parentheses negative ("($1,234.56)" is -1234.56); an empty cell and the
// placeholder "--" read as 0. nullopt for any other text that is not a finite decimal number,
// so that the caller can refuse the file instead of storing a wrong 0.
std::optional<double> number(std::string_view cell);

// Writes `value` (0 or more) as exactly `width` decimal digits, zero-padded, at `out`; the
// importers write their dates and times with it instead of a format string per row.
inline void write_digits(char* out, int width, int value) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// A US date M/D/YY (`year_digits` 2: 00-68 are 20xx, 69-99 are 19xx) or M/D/YYYY
// (`year_digits` 4), month and day with one or two digits, blanks around it ignored, as an
// ISO date "YYYY-MM-DD"; nullopt for anything else, including days that do not exist.
std::optional<std::string> us_date(std::string_view cell, int year_digits);

}  // namespace tamsel::csv
