#include "sidecar/Team/csv_reader.h"

#include "common/text.h"

#include <fmt/format.h>

#include <date/date.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamsel::csv {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool is_line_end(char c) { return c == '\n' || c == '\r'; }

// A line of blanks or of empty fields ("  ", ",,") holds no row: it is dropped like an empty
// line rather than refused as a row of the wrong width.
bool all_blank(const Record& r) {
  return std::all_of(r.fields.begin(), r.fields.end(),
                     [](std::string_view f) { return text::trim(f).empty(); });
}

}  // namespace

bool is_text(std::string_view bytes) {
  return bytes.find('\0') == std::string_view::npos && text::is_utf8(bytes);
}

// ---- cells --------------------------------------------------------------------------------

namespace {

// Plain decimals ("-1234.56") with at most 15 significant digits and 22 decimals, the form
// nearly every cell has: the digits as a whole number over a power of ten, both exact as
// doubles, so the one rounding of the division gives the same double as from_chars. nullopt
// for any other text.
std::optional<double> plain_decimal(std::string_view t) {
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  std::size_t i = 0;
  bool minus = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) minus = t[i++] == '-';
  std::uint64_t whole = 0;
  int digits = 0, decimals = 0;
  bool point = false;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      if (whole == 0 && c == '0') {
        if (point) ++decimals;  // a leading zero counts as a decimal, not as a digit
        continue;
      }
      if (++digits > 15) return std::nullopt;
      whole = whole * 10 + static_cast<std::uint64_t>(c - '0');
      if (point) ++decimals;
    } else {
      return std::nullopt;
    }
  }
  bool any_digit = digits > 0 || t.find('0') != std::string_view::npos;
  if (!any_digit || decimals > 22) return std::nullopt;
  double value = static_cast<double>(whole) / kPowers[decimals];
  return minus ? -value : value;
}

}  // namespace

std::optional<double> number(std::string_view cell) {
  std::string_view t = text::trim(cell);
  if (t.empty() || t == "--") return 0.0;
  bool negative = false;
  if (t.size() >= 2 && t.front() == '(' && t.back() == ')') {
    negative = true;
    t = text::trim(t.substr(1, t.size() - 2));
  }
  if (auto plain = plain_decimal(t)) return (negative ? -*plain : *plain) + 0.0;
  std::string clean;
  clean.reserve(t.size());
  for (char c : t) {
    if (c != ',' && c != '$') clean += c;
  }
  std::string_view digits = clean;
  bool minus = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    minus = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // from_chars would also read "inf" and "nan"; a price is written with digits.
  if (digits.empty() || !(std::isdigit(static_cast<unsigned char>(digits.front())) ||
                          digits.front() == '.')) {
    return std::nullopt;
  }
  double value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  if (minus) value = -value;
  if (negative) value = -value;
  return value + 0.0;  // no negative zero
}

std::optional<std::string> us_date(std::string_view cell, int year_digits) {
  std::string_view t = text::trim(cell);
  int parts[3] = {0, 0, 0};
  std::size_t widths[3] = {0, 0, 0};
  std::size_t part = 0;
  for (char c : t) {
    if (c == '/') {
      if (++part > 2) return std::nullopt;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      parts[part] = parts[part] * 10 + (c - '0');
      if (++widths[part] > 4) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  if (part != 2 || widths[0] < 1 || widths[0] > 2 || widths[1] < 1 || widths[1] > 2 ||
      widths[2] != static_cast<std::size_t>(year_digits)) {
    return std::nullopt;
  }
  int year = parts[2];
  if (year_digits == 2) year += year < 69 ? 2000 : 1900;
  date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(parts[0])},
                           date::day{static_cast<unsigned>(parts[1])}};
  if (!ymd.ok()) return std::nullopt;
  std::string out = "0000-00-00";  // the year has at most four digits
  write_digits(out.data(), 4, year);
  write_digits(out.data() + 5, 2, parts[0]);
  write_digits(out.data() + 8, 2, parts[1]);
  return out;
}

// ---- Reader ---------------------------------------------------------------------------------

Reader::Reader(std::string& text) : text_(text) {}

// At a line end: "\r\n" is one line end, and so is a lone "\n" or "\r".
void Reader::end_of_line() {
  const std::size_t n = text_.size();
  if (pos_ < n && text_[pos_] == '\r') {
    ++pos_;
    if (pos_ < n && text_[pos_] == '\n') ++pos_;
  } else if (pos_ < n && text_[pos_] == '\n') {
    ++pos_;
  }
  ++line_;
}

std::string_view Reader::read_plain() {
  std::size_t start = pos_;
  const std::size_t n = text_.size();
  while (pos_ < n) {
    char c = text_[pos_];
    if (c == ',' || is_line_end(c)) break;
    ++pos_;
  }
  return std::string_view(text_).substr(start, pos_ - start);
}

std::string_view Reader::read_quoted(std::size_t start_line) {
  const std::size_t n = text_.size();
  std::size_t start = ++pos_;  // past the opening quote
  std::size_t out = start;     // unescaped bytes are written back over the field itself
  for (;;) {
    if (pos_ >= n) throw FormatError(start_line, "a quoted field is never closed");
    char c = text_[pos_];
    if (c == '"') {
      if (pos_ + 1 < n && text_[pos_ + 1] == '"') {
        text_[out++] = '"';
        pos_ += 2;
        continue;
      }
      ++pos_;  // the closing quote
      break;
    }
    if (c == '\n' || (c == '\r' && (pos_ + 1 >= n || text_[pos_ + 1] != '\n'))) ++line_;
    text_[out++] = c;
    ++pos_;
  }
  if (pos_ < n && text_[pos_] != ',' && !is_line_end(text_[pos_])) {
    throw FormatError(line_, "unexpected text after a closing quote");
  }
  return std::string_view(text_).substr(start, out - start);
}

bool Reader::next(Record& out) {
  const std::size_t n = text_.size();
  while (pos_ < n && is_line_end(text_[pos_])) end_of_line();
  if (pos_ >= n) return false;
  out.line = line_;
  out.fields.clear();
  for (;;) {
    out.fields.push_back(pos_ < n && text_[pos_] == '"' ? read_quoted(line_) : read_plain());
    if (pos_ >= n) break;
    if (text_[pos_] == ',') {
      ++pos_;
      continue;
    }
    end_of_line();
    break;
  }
  return true;
}

// ---- Table ----------------------------------------------------------------------------------

Table::Table(std::string text, std::string name) : text_(std::move(text)), name_(std::move(name)) {}

namespace {

// Closes the descriptor it holds.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Asks for the memory of a large text to come in large pages where the system offers them:
// a page fault per 4 KiB is a good part of reading a big export on a virtual machine. Only
// whole large pages inside the block are advised, so nothing else is touched.
void advise_large_pages(char* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kLarge = 2u << 20;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kLarge - 1) & ~(kLarge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kLarge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

// The whole file, read from one descriptor that was checked to be a regular file: opened
// without blocking (a FIFO or device in its place must not hang the caller) and without
// following a link in the last component, so the file checked is the file read.
std::string read_regular_file(const std::filesystem::path& path, const std::string& name) {
  Fd file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)};
  if (file.fd < 0) {
    if (errno == ELOOP) throw Error(fmt::format("{}: is a link; choose the file itself", name));
    throw Error(fmt::format("{}: not a readable file", name));
  }
  struct stat info {};
  if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    throw Error(fmt::format("{}: not a readable file", name));
  }
  const auto too_large = [&name] {
    return Error(fmt::format("{}: the file is larger than the {} MiB an import may read", name,
                             Table::kMaxFileBytes / (1024 * 1024)));
  };
  if (static_cast<std::uintmax_t>(info.st_size) > Table::kMaxFileBytes) throw too_large();
  // Reserved, not sized: sizing would write zeros over every page of the text before the
  // read writes it again. Each chunk passes through a small buffer that stays in the cache.
  std::string text;
  text.reserve(static_cast<std::size_t>(info.st_size));
  advise_large_pages(text.data(), text.capacity());
  std::array<char, 65536> chunk;
  for (;;) {
    const ssize_t got = ::read(file.fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw Error(fmt::format("{}: the file could not be read", name));
    if (got == 0) break;
    text.append(chunk.data(), static_cast<std::size_t>(got));
    if (text.size() > Table::kMaxFileBytes) throw too_large();  // it grew while being read
  }
  return text;
}

}  // namespace

std::unique_ptr<Table> Table::read(const std::filesystem::path& path,
                                   const std::string& display_name, const FooterRule& footer) {
  std::string name = display_name.empty() ? path.filename().string() : display_name;
  return parse(read_regular_file(path, name), name, footer);
}

std::unique_ptr<Table> Table::parse(std::string text, const std::string& display_name,
                                    const FooterRule& footer) {
  std::unique_ptr<Table> table(new Table(std::move(text), display_name));
  table->load(footer);
  return table;
}

void Table::check_width(const Record& record) const {
  if (record.fields.size() != header_.size()) {
    throw Error(where(record, fmt::format("the row has {} fields, the header {}",
                                          record.fields.size(), header_.size())));
  }
}

std::unique_ptr<Table> Table::open(const std::filesystem::path& path,
                                   const std::string& display_name) {
  std::string name = display_name.empty() ? path.filename().string() : display_name;
  std::unique_ptr<Table> table(new Table(read_regular_file(path, name), name));
  table->start();
  return table;
}

// Checks the text and reads the header.
void Table::start() {
  if (!is_text(text_)) throw Error(fmt::format("{}: not a CSV text file", name_));
  if (std::string_view(text_).substr(0, kBom.size()) == kBom) text_.erase(0, kBom.size());
  if (text::trim(text_).empty()) throw Error(fmt::format("{}: the file is empty", name_));
  reader_.emplace(text_);
  Record record;
  if (!next_line(record)) return;
  for (auto f : record.fields) header_.push_back(text::strip(f));
}

// The next record that is not blank, of any width.
bool Table::next_line(Record& out) {
  try {
    while (reader_->next(out)) {
      if (!all_blank(out)) return true;
    }
    return false;
  } catch (const Reader::FormatError& e) {
    throw Error(fmt::format("{}, line {}: {}", name_, e.line(), e.what()));
  }
}

bool Table::next(Record& out) {
  if (!next_line(out)) return false;
  check_width(out);
  return true;
}

void Table::load(const FooterRule& footer) {
  start();
  Record record;
  // Records the footer rule accepts, held back until a later data row shows they were data
  // too; whatever is still held at the end of the file is the footer.
  std::vector<Record> held;
  while (next_line(record)) {
    if (footer && footer(*this, record)) {
      held.push_back(record);
      continue;
    }
    for (const auto& earlier : held) check_width(earlier);
    records_.insert(records_.end(), held.begin(), held.end());
    held.clear();
    check_width(record);
    records_.push_back(record);
  }
}

std::optional<std::size_t> Table::column(std::string_view name) const {
  auto it = std::find(header_.begin(), header_.end(), name);
  if (it == header_.end()) return std::nullopt;
  return static_cast<std::size_t>(it - header_.begin());
}

std::string Table::where(const Record& record, std::string_view what) const {
  return fmt::format("{}, line {}: {}", name_, record.line, what);
}

}  // namespace tamsel::csv
