/*
 * Exercises CSV reading at three levels: splitting raw text into records, checking them as a table
 * with a header, and converting single cells to numbers or ISO dates. Most tests loop over a list
 * of inputs and print the input or its name on failure, so a new case is one more entry. Tests
 * that need real files build them in a fixed-name folder under the system temp directory and
 * delete it at the end, so two runs at once would share those folders. The last test reads stored
 * inputs from the fixtures folder instead.
 */
#include "sidecar/Team/csv_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <sys/stat.h>

using namespace tamsel;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Copies each field into a string of its own, because the single Record is refilled by every next
// call. The text is a by-value parameter, so it outlives the reader that works on it.
Rows split(std::string text) {
  csv::Reader reader(text);
  csv::Record r;
  Rows out;
  while (reader.next(r)) out.emplace_back(r.fields.begin(), r.fields.end());
  return out;
}

// Gives the message of the csv::Error that parsing raises, or a marker that matches no expected
// message when parsing succeeds. Other exception types pass through and fail the calling test.
std::string error_of(const std::string& text) {
  try {
    csv::Table::parse(text, "t.csv");
  } catch (const csv::Error& e) {
    return e.what();
  }
  return "<no error>";
}

}  // namespace

TEST(CsvReader, SplitsRecords) {
  struct Case {
    const char* name;
    std::string text;
    Rows rows;
  };
  // Blank lines give no record at all, while a line of bare commas does: ",," is one record of
  // three empty fields. A quote has its special meaning only at the start of a field, so 5" stays
  // as written.
  const Case cases[] = {
      {"plain", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
      {"quoted comma", "\"x,y\",z\n", {{"x,y", "z"}}},
      {"doubled quote", "\"say \"\"hi\"\"\",2\n", {{"say \"hi\"", "2"}}},
      {"line break in quotes", "\"one\ntwo\",3\n4,5\n", {{"one\ntwo", "3"}, {"4", "5"}}},
      {"CRLF", "a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}},
      {"lone CR", "a,b\r1,2\r", {{"a", "b"}, {"1", "2"}}},
      {"blank lines", "\n\na\r\n\r\n\nb\n\n", {{"a"}, {"b"}}},
      {"no final line end", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
      {"empty fields", ",,\n", {{"", "", ""}}},
      {"trailing comma at the end", "a,", {{"a", ""}}},
      {"quote inside an unquoted field is a character", "5\" pipe,x\n", {{"5\" pipe", "x"}}},
      {"empty quoted field", "\"\",a\n", {{"", "a"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.text), c.rows) << c.name;
}

TEST(CsvReader, RecordsKnowTheLineTheyStartOn) {
  std::string text = "h\r\n\r\n\"a\nb\nc\"\r\nnext\rlast";
  csv::Reader reader(text);
  csv::Record r;
  std::vector<std::size_t> lines;
  while (reader.next(r)) lines.push_back(r.line);
  EXPECT_EQ(lines, (std::vector<std::size_t>{1, 3, 6, 7}));
}

TEST(CsvTable, FindsColumnsByNameAndDropsEmptyRecords) {
  // The blank before Date also ends the \xBF escape; a D directly after it would be read as
  // another hex digit. The final "," has the right width but only empty fields, so one record
  // remains.
  auto t = csv::Table::parse("\xEF\xBB\xBF Date ,Type\r\n1/2/25,Trade\r\n,\r\n", "t.csv");
  EXPECT_EQ(t->column("Date"), 0u) << "byte-order mark and blanks around names do not count";
  EXPECT_EQ(t->column("Type"), 1u);
  EXPECT_FALSE(t->column("Total"));
  ASSERT_EQ(t->records().size(), 1u);
  EXPECT_EQ(t->records()[0].fields[1], "Trade");
  EXPECT_EQ(t->where(t->records()[0], "x"), "t.csv, line 2: x");
}

TEST(CsvTable, LinesOfBlanksAreNoRows) {
  // A stray line of spaces (an edited export, a trailing line) is not a row of the wrong width.
  const std::string texts[] = {
      "a,b\n1,2\n  \n",
      "a,b\n   \n1,2\n",
      "a,b\r\n1,2\r\n\t\r\n",
      " \na,b\n1,2\n",
      "a,b\n1,2\n\" \", \n",
  };
  // The header has two columns and a line of spaces is a single field, so blank records must be
  // dropped before the width check. The rule holds ahead of the header, and for quoted blanks too.
  for (const auto& text : texts) {
    std::unique_ptr<csv::Table> t;
    ASSERT_NO_THROW(t = csv::Table::parse(text, "t.csv")) << text;
    EXPECT_EQ(t->header(), (std::vector<std::string>{"a", "b"})) << text;
    // A fatal assertion, because the next line indexes the first record.
    ASSERT_EQ(t->records().size(), 1u) << text;
    EXPECT_EQ(t->records()[0].fields[1], "2") << text;
  }
}

TEST(CsvTable, MalformedTextNamesTheFileAndLine) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  // The NUL case passes its length, 8, since a string built from the bare literal would stop at
  // the NUL and leave a well-formed "1,". An unclosed quote is reported at the line where its
  // record starts, not where the text ends. Refusals of the whole file carry no line number.
  const Case cases[] = {
      {"empty", "", "t.csv: the file is empty"},
      {"only blank lines", "\r\n\n  \n", "t.csv: the file is empty"},
      {"byte-order mark only", "\xEF\xBB\xBF", "t.csv: the file is empty"},
      {"NUL byte", std::string("a,b\n1,\0\n", 8), "t.csv: not a CSV text file"},
      {"not UTF-8", "a,b\n\xff\xfe,1\n", "t.csv: not a CSV text file"},
      {"truncated UTF-8", "a,b\n1,\xe2\x82", "t.csv: not a CSV text file"},
      {"too few fields", "a,b,c\n1,2,3\n1,2\n", "t.csv, line 3: the row has 2 fields, the header 3"},
      {"too many fields", "a,b\n1,2,3\n", "t.csv, line 2: the row has 3 fields, the header 2"},
      {"unclosed quote", "a,b\n1,\"2\n3\n", "t.csv, line 2: a quoted field is never closed"},
      {"text after closing quote", "a,b\n\n\"1\"x,2\n",
       "t.csv, line 3: unexpected text after a closing quote"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.name;
}

TEST(CsvTable, ErrorsNeverQuoteTheContents) {
  std::string secret = "ACCT-SECRET-9931";
  // One text for each kind of row error: too few fields, an unclosed quote, and text after a
  // closing quote.
  for (const std::string& text :
       {"a,b\n" + secret + "\n", "a,b\n\"" + secret + "\n", "a\n\"" + secret + "\"z\n"}) {
    EXPECT_EQ(error_of(text).find(secret), std::string::npos) << error_of(text);
  }
}

TEST(CsvTable, ReadsFilesAndRefusesWhatIsNotOne) {
  auto dir = std::filesystem::temp_directory_path() / "tamsel-csv-reader-test";
  std::filesystem::create_directories(dir);
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before it is read.
  std::ofstream(dir / "ok.csv") << "a\n1\n";
  EXPECT_EQ(csv::Table::read(dir / "ok.csv")->records().size(), 1u);
  EXPECT_THROW(csv::Table::read(dir / "missing.csv"), csv::Error);
  try {
    csv::Table::read(dir);
    ADD_FAILURE() << "a folder is not a file";
  } catch (const csv::Error& e) {
    // Only the last part of the path appears in the message, not the folders above it.
    EXPECT_STREQ(e.what(), "tamsel-csv-reader-test: not a readable file");
  }
  std::filesystem::remove_all(dir);
}

// Taking the records one at a time gives what reading the whole table gives: the same
// records with their lines, and the same refusal of a malformed row, at the same line.
TEST(CsvTable, RecordByRecordReadsAsTheWholeTable) {
  auto dir = std::filesystem::temp_directory_path() / "tamsel-csv-stream-test";
  std::filesystem::create_directories(dir);
  const auto outcome = [](auto&& read) -> std::string {
    try {
      std::string out;
      read([&](const csv::Record& r) {
        out += std::to_string(r.line) + ":";
        for (auto f : r.fields) out += std::string(f) + "|";
        out += "\n";
      });
      return out;
    } catch (const csv::Error& e) {
      return e.what();
    }
  };
  const std::string texts[] = {
      "a,b\n1,2\n\n\"x\ny\",3\n,\n4,5",
      "\xEF\xBB\xBF\n\na,b\r\n1,2\r\n",
      "a,b\n",
      "a,b,c\n1,2,3\n1,2\n",
      "a,b\n1,\"2\n3\n",
      "",
      std::string("a\n\0\n", 4),
  };
  for (const auto& text : texts) {
    // Opening for output truncates, so nothing of the previous text is left in the reused file.
    std::ofstream(dir / "s.csv", std::ios::binary) << text;
    auto whole = outcome([&](const auto& each) {
      auto table = csv::Table::read(dir / "s.csv");
      for (const auto& r : table->records()) each(r);
    });
    auto streamed = outcome([&](const auto& each) {
      auto table = csv::Table::open(dir / "s.csv");
      // An opened table keeps no records; rows come only through next.
      EXPECT_TRUE(table->records().empty());
      csv::Record r;
      while (table->next(r)) each(r);
    });
    EXPECT_EQ(streamed, whole) << text;
  }
  std::filesystem::remove_all(dir);
}

// What stands where a file was expected is refused from the opened descriptor, never waited
// on or read whole: a FIFO (which would block a reader until someone writes), a link, a file
// over the size limit (sparse here, so the test writes nothing).
TEST(CsvTable, RefusesFifosLinksAndOversizedFilesWithoutReadingThem) {
  auto dir = std::filesystem::temp_directory_path() / "tamsel-csv-reader-kinds";
  // Clears what an interrupted run may have left, because mkfifo and create_symlink both fail on a
  // name that exists.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "real.csv") << "a\n1\n";
  ASSERT_EQ(::mkfifo((dir / "pipe.csv").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir / "real.csv", dir / "link.csv");
  {
    std::ofstream(dir / "huge.csv") << "a\n";
    std::filesystem::resize_file(dir / "huge.csv", csv::Table::kMaxFileBytes + 1);
  }
  std::filesystem::resize_file(dir / "real.csv", 4);  // "a\n1\n" stays readable
  struct Case {
    const char* file;
    const char* error;
  };
  // The link points to real.csv, which reads normally below, so its refusal is due to the link and
  // not to the target.
  const Case cases[] = {
      {"pipe.csv", "pipe.csv: not a readable file"},
      {"link.csv", "link.csv: is a link; choose the file itself"},
      {"huge.csv", "huge.csv: the file is larger than the 256 MiB an import may read"},
  };
  for (const auto& c : cases) {
    try {
      csv::Table::read(dir / c.file);
      ADD_FAILURE() << c.file << " was read";
    } catch (const csv::Error& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
  EXPECT_EQ(csv::Table::read(dir / "real.csv")->records().size(), 1u);
  std::filesystem::remove_all(dir);
}

TEST(CsvCells, Numbers) {
  struct Case {
    const char* cell;
    std::optional<double> value;
  };
  // Empty cells, blanks and "--" count as zero, while nullopt means the cell is not a number.
  // Parentheses negate, so ($1,234.56) gives -1234.56. Values that overflow a double, such as
  // 1e999, are refused, as are nan and inf.
  const Case cases[] = {
      {"", 0.0},           {"  ", 0.0},          {"--", 0.0},          {" 1.5 ", 1.5},
      {"-150.00", -150.0}, {"+2", 2.0},          {"1,234.56", 1234.56}, {"$9.00", 9.0},
      {"($1,234.56)", -1234.56}, {"(12)", -12.0}, {".5", 0.5},         {"1e3", 1000.0},
      {"-0", 0.0},         {"abc", std::nullopt}, {"1.2.3", std::nullopt}, {"12abc", std::nullopt},
      {"nan", std::nullopt}, {"inf", std::nullopt}, {"-", std::nullopt}, {"1e999", std::nullopt},
      {"(", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(csv::number(c.cell), c.value) << "'" << c.cell << "'";
  }
  // Negative zero compares equal to zero, so the list above cannot tell them apart; only the sign
  // bit can.
  EXPECT_FALSE(std::signbit(*csv::number("-0"))) << "no negative zero";
}

// Short decimals are read without from_chars; they must come out as the very same double,
// on both sides of the limits of that shortcut (15 significant digits, 22 decimals).
TEST(CsvCells, DecimalsReadToTheNearestDouble) {
  // 1234567890.12345 has 15 digits and 1234567890.123456 has 16, one on each side of the limit.
  // 9007199254740993 is 2^53 + 1, which no double holds exactly, so it must round as strtod does.
  const char* cells[] = {
      "0.1", "0.3", "2.675", "1.005", "4.35", "-1.14", "0.07", "007.50", "5.", "+.5", "-0.000",
      "123456789012345", "1234567890.12345", "999999999999999.9", "1234567890.123456",
      "9007199254740993", "0.0000000000000000000001", "0.00000000000000000000001",
      "0.1000000000000000000000", "100000000000000000000000", "1e-5"};
  for (const char* cell : cells) {
    // Adding 0.0 turns the negative zero of "-0.000" into plain zero and leaves other values
    // unchanged.
    double want = std::strtod(cell, nullptr) + 0.0;
    auto got = csv::number(cell);
    ASSERT_TRUE(got) << cell;
    EXPECT_EQ(*got, want) << cell;
    // Parentheses flip the sign of whatever is inside, so "(-1.14)" is expected to read as 1.14.
    EXPECT_EQ(csv::number(std::string("(") + cell + ")"), -want + 0.0) << cell;
  }
}

TEST(CsvCells, UsDates) {
  struct Case {
    const char* cell;
    int digits;
    std::optional<std::string> iso;
  };
  // The second value is the exact number of year digits required, so 3/20/2026 fails with 2 and
  // 3/20/26 fails with 4. Two-digit years map to either century: 26 gives 2026, 99 gives 1999.
  // Days are checked against the calendar, so February 29 passes in 2024 but not in 2025.
  const Case cases[] = {
      {"3/20/26", 2, "2026-03-20"},     {"12/1/99", 2, "1999-12-01"},
      {" 04/07/25 ", 2, "2025-04-07"},  {"4/17/2025", 4, "2025-04-17"},
      {"2/29/2024", 4, "2024-02-29"},   {"2/29/2025", 4, std::nullopt},
      {"3/20/2026", 2, std::nullopt},   {"3/20/26", 4, std::nullopt},
      {"13/1/25", 2, std::nullopt},     {"0/1/25", 2, std::nullopt},
      {"2026-03-20", 2, std::nullopt},  {"3/20", 2, std::nullopt},
      {"3/20/26/1", 2, std::nullopt},   {"", 2, std::nullopt},
      {"123/1/25", 2, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(csv::us_date(c.cell, c.digits), c.iso) << c.cell;
}

// The inputs the fuzzer found worth keeping: every one must read or fail with csv::Error,
// never crash (this build runs with the address and undefined-behaviour sanitizers).
TEST(CsvCorpus, EveryKeptInputReadsOrFailsCleanly) {
  std::filesystem::path corpus = std::filesystem::path(TAMSEL_FIXTURES) / "csv_corpus";
  ASSERT_TRUE(std::filesystem::is_directory(corpus));
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
      auto t = csv::Table::parse(bytes, "corpus");
      // Whatever the input, a table that parses has rows exactly as wide as its header.
      for (const auto& r : t->records()) EXPECT_EQ(r.fields.size(), t->header().size());
    } catch (const csv::Error&) {
    }
    ++files;
  }
  // Without this, an empty corpus folder would pass with nothing tested.
  EXPECT_GT(files, 0);
}
