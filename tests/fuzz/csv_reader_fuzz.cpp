// libFuzzer target for the CSV reader: any bytes must either read as a table whose records
// all have the header's field count, or fail with csv::Error; never crash, hang or leak.
// Built and run by tests/fuzz/run-csv-reader (clang only); what it finds worth keeping goes
// to tests/fixtures/csv_corpus, which the C++ tests replay on every run.
#include "sidecar/Team/csv_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    auto table = tamsel::csv::Table::parse(bytes, "fuzz.csv");
    for (const auto& record : table->records()) {
      if (record.fields.size() != table->header().size()) std::abort();
      for (auto field : record.fields) {
        (void)tamsel::csv::number(field);
        (void)tamsel::csv::us_date(field, 2);
      }
    }
  } catch (const tamsel::csv::Error&) {
  }
  return 0;
}
