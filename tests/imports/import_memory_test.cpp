// An import builds and drops structures as large as its file; the memory they took goes back
// to the system once the work is over: after the import's transaction, on a thread of its
// own (the request's thread never waits on it), refused imports included.
#include "sidecar/platform/allocator.h"
#include "tests/fakes/api_fixture.h"
#include "tests/imports/import_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

using namespace tamsel;

namespace {

// What the first release after watch() saw.
struct Release {
  std::thread::id thread;
  long long trades = -1;  // as another connection counts them
};

}  // namespace

class ImportMemory : public test::ApiTest {
 protected:
  void TearDown() override {
    platform::observe_memory_releases({});
    ApiTest::TearDown();
  }
  // The next release, seen from here on.
  std::future<Release> watch() {
    auto seen = std::make_shared<std::promise<Release>>();
    auto once = std::make_shared<std::once_flag>();
    platform::observe_memory_releases([this, seen, once] {
      std::call_once(*once, [&] {
        seen->set_value(
            {std::this_thread::get_id(),
             open_desk().scalar("SELECT COUNT(*) FROM trades")->as_int()});
      });
    });
    return seen->get_future();
  }
  std::filesystem::path write(const std::string& name, const std::string& text) const {
    auto path = dir_ / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  long long trade_count() {
    return open_desk().scalar("SELECT COUNT(*) FROM trades")->as_int();
  }
};

TEST_F(ImportMemory, EachImportIsFollowedByAReleaseOnAnotherThreadAfterItsCommit) {
  const auto robinhood = write(
      "rh/b.csv",
      "\"Activity Date\",\"Instrument\",\"Description\",\"Trans Code\",\"Quantity\",\"Price\","
      "\"Amount\"\n\"5/1/2025\",\"F\",\"Ford\",\"Buy\",\"1\",\"$1\",\"($1.00)\"\n");
  const auto malformed =
      write("bad.csv", test::tasty_file({test::tasty_row({{"Quantity", "x"}})}));
  struct Case {
    const char* name;
    std::string route;
    std::filesystem::path path;
    int status;
    long long trades_after;
  };
  // In order, on one desk: each row's trades count those of the rows before it.
  const Case cases[] = {
      {"tastytrade file", "/api/csv-import", test::csv_fixture("tastytrade_x5WX12345_2025.csv"),
       200, 8},
      {"the same file again (every row skipped)", "/api/csv-import",
       test::csv_fixture("tastytrade_x5WX12345_2025.csv"), 200, 8},
      {"refused file", "/api/csv-import", malformed, 400, 8},
      {"robinhood folder", "/api/robinhood-import", robinhood.parent_path(), 200, 9},
  };
  for (const auto& c : cases) {
    auto release = watch();
    const auto answer =
        post(c.route, {{"path", c.path.string()}, {"account_override", "USR-001"}});
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body;
    EXPECT_EQ(trade_count(), c.trades_after) << c.name;
    ASSERT_EQ(release.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.name;
    const Release seen = release.get();
    EXPECT_NE(seen.thread, std::this_thread::get_id()) << c.name << ": not the request's thread";
    EXPECT_EQ(seen.trades, c.trades_after) << c.name << ": the rows were committed first";
  }
}
