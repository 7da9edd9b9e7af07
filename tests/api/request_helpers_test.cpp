/*
 * Pins down how request parameters are cleaned or refused, how a trade's cash flow gets its sign,
 * and how query results become JSON. The validators are run over tables of inputs, with
 * bad_request_detail turning a refusal into text so that the exact message can be compared. The
 * later tests use a desk database, because account selection and the row helpers take a
 * connection.
 */
#include "common/json_instances.h"
#include "sidecar/api/request_helpers.h"

#include "sidecar/http/errors.h"
#include "tests/fakes/desk_fixture.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tamsel;

namespace {

// The detail of the 400 that `call` throws, or "" when it throws none.
std::string bad_request_detail(const std::function<void()>& call) {
  // An exception of another type passes through and fails the test. Callers that expect a refusal
  // compare with a non-empty message, so a call that wrongly succeeds fails as well.
  try {
    call();
  } catch (const http::HttpError& e) {
    EXPECT_EQ(e.status(), 400);
    return e.detail();
  }
  return "";
}

}  // namespace

TEST(ValidateSymbol, CleansOrRefuses) {
  struct Case {
    const char* in;
    const char* name;
    const char* cleaned;  // nullptr: refused with `error`
    const char* error;
  };
  // Surrounding whitespace, a newline included, is removed and letters are raised before the
  // check, so "  brk.b " passes as BRK.B. Twelve characters are accepted and thirteen refused. The
  // message quotes the raw input, not the cleaned form.
  const Case cases[] = {
      {"  brk.b ", "symbol", "BRK.B", nullptr},
      {"^VIX", "symbol", "^VIX", nullptr},
      {"BRK/B", "symbol", "BRK/B", nullptr},
      {"$spx", "symbol", "$SPX", nullptr},
      {"ABCDEFGHIJKL", "symbol", "ABCDEFGHIJKL", nullptr},  // 12 characters
      {"", "symbol", nullptr, "Invalid symbol: ''"},
      {"   ", "symbol", nullptr, "Invalid symbol: '   '"},
      {"ABCDEFGHIJKLM", "symbol", nullptr, "Invalid symbol: 'ABCDEFGHIJKLM'"},
      {" a b ", "underlying", nullptr, "Invalid underlying: ' a b '"},  // shown as received
      {"AAPL;DROP", "symbol", nullptr, "Invalid symbol: 'AAPL;DROP'"},
      {"A-B", "symbol", nullptr, "Invalid symbol: 'A-B'"},
      {"AAPL\n", "symbol", "AAPL", nullptr},
  };
  for (const auto& c : cases) {
    if (c.cleaned) {
      EXPECT_EQ(api::_validate_symbol(std::string(c.in), c.name), c.cleaned) << c.in;
    } else {
      EXPECT_EQ(bad_request_detail([&] { api::_validate_symbol(std::string(c.in), c.name); }),
                c.error)
          << c.in;
    }
  }
  // An absent symbol passes through as absent, unlike an empty one, which is refused above.
  EXPECT_EQ(api::_validate_symbol(std::nullopt), std::nullopt);
  EXPECT_EQ(bad_request_detail([] { api::_validate_symbol(std::string("x y")); }),
            "Invalid symbol: 'x y'");  // default name
}

TEST(ValidatePositiveInt, RefusesZeroAndBelow) {
  EXPECT_EQ(api::_validate_positive_int(1, "limit"), 1);
  EXPECT_EQ(api::_validate_positive_int(365, "days"), 365);
  for (long long bad : {0LL, -1LL, -1000LL}) {
    EXPECT_EQ(bad_request_detail([&] { api::_validate_positive_int(bad, "days"); }),
              "'days' must be a positive integer")
        << bad;
  }
}

TEST(ParseDateParam, ExactCalendarDatesOnly) {
  EXPECT_EQ(api::_parse_date_param(std::nullopt, "start"), std::nullopt);
  // The leap day of 2024 is accepted while that of 2023 is refused below, so the day is checked
  // against the real calendar. The bounds are years 1 and 9999.
  for (const char* good : {"2025-02-03", "2024-02-29", "0001-01-01", "9999-12-31"}) {
    EXPECT_EQ(api::_parse_date_param(std::string(good), "start"), good);
  }
  // Some of these are real dates in another shape, such as missing zeros, no dashes, a time part
  // or a leading space. They are refused rather than normalised.
  for (const char* bad : {"2025-2-3", "2025-02-30", "2023-02-29", "2025-13-01", "2025-00-10",
                          "0000-01-01", "20250203", "2025-02-03T00:00", " 2025-02-03",
                          "2025/02/03", "", "+025-02-03"}) {
    EXPECT_EQ(bad_request_detail([&] { api::_parse_date_param(std::string(bad), "end"); }),
              "Invalid date for 'end': expected YYYY-MM-DD")
        << bad;
  }
}

TEST(SignedCashFlow, BrokerRowsSignByActionImportedRowsKeepTheirSign) {
  struct Case {
    const char* action;
    std::optional<double> total_value;
    const char* executed_at;
    double expected;
  };
  // The ending of the time decides: Z marks a synced row, +00:00 an imported one. So BTC 120 is
  // -120 with Z but stays 120 with +00:00. On synced rows the action signs the absolute amount,
  // which is why BTO -50 stays -50 instead of turning positive.
  const Case cases[] = {
      {"BTC", 120.0, "2025-03-07T14:30:00Z", -120.0},
      {"BTC", 120.0, "2025-03-07T14:30:00+00:00", 120.0},
      {"STO", -80.0, "2025-03-07T14:30:00Z", 80.0},
      {"BTO", -50.0, "2025-03-07T14:30:00Z", -50.0},
      {"Buy", 1000.0, "2025-03-07T14:30:00Z", -1000.0},
      {"Sell", 1000.0, "2025-03-07T14:30:00Z", 1000.0},
      {"STC", -30.0, "2025-03-07T14:30:00Z", 30.0},
      {"Mystery", -10.0, "2025-03-07T14:30:00Z", 10.0},  // unknown actions are credits
      {"BTO", -250.0, "2025-03-07T14:30:00+00:00", -250.0},
      {"STO", -80.0, "", -80.0},  // no time: taken as stored
      {"BTC", std::nullopt, "2025-03-07T14:30:00Z", 0.0},
      {"STO", std::nullopt, "2025-03-07T14:30:00+00:00", 0.0},
      // A cash settlement keeps its sign on a synced row too: paid out is money out.
      {"Assignment", -1200.0, "2025-03-07T21:00:00Z", -1200.0},
      {"Exercise", 364.0, "2025-03-07T21:00:00Z", 364.0},
      {"Expiration", 0.0, "2025-03-07T21:00:00Z", 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(api::_signed_cash_flow(c.action, c.total_value, c.executed_at), c.expected)
        << c.action << " " << c.executed_at;
  }
}

class RequestHelpersDb : public test::DeskTest {};

TEST_F(RequestHelpersDb, AcctIsTheAccountOrAll) {
  auto conn = open_desk();
  EXPECT_EQ(api::_acct(conn, std::nullopt), std::nullopt);
  // An empty account parameter means all accounts, just like a missing one.
  EXPECT_EQ(api::_acct(conn, std::string()), std::nullopt);
  EXPECT_EQ(api::_acct(conn, std::string("5WT00001")), "5WT00001");
}

TEST_F(RequestHelpersDb, RowsKeepColumnOrderAndTypes) {
  auto conn = open_desk();
  // The columns are deliberately out of alphabetical order, so a JSON object that sorted its keys
  // would fail the comparison. The whole number 3.0 in a REAL column shows whether the type
  // survives.
  conn.exec_script(
      "CREATE TABLE t (zeta INTEGER, alpha REAL, mid TEXT, none TEXT);"
      "INSERT INTO t VALUES (7, 3.0, 'x', NULL);"
      "INSERT INTO t VALUES (-2, 0.1, '', NULL);");
  conn.commit();

  auto all = api::rows(conn, "SELECT * FROM t ORDER BY zeta DESC");
  EXPECT_EQ(all.dump(),
            R"([{"zeta":7,"alpha":3.0,"mid":"x","none":null},)"
            R"({"zeta":-2,"alpha":0.1,"mid":"","none":null}])");
  // An integer and a float can compare equal in JSON, so the stored kinds are checked directly.
  EXPECT_TRUE(all[0]["zeta"].is_number_integer());
  EXPECT_TRUE(all[0]["alpha"].is_number_float());

  auto bound = api::rows(conn, "SELECT mid FROM t WHERE zeta = ?", {-2});
  EXPECT_EQ(bound.dump(), R"([{"mid":""}])");
  // Without a match rows gives an empty array, whereas one gives null, so callers have to test for
  // them differently.
  EXPECT_EQ(api::rows(conn, "SELECT * FROM t WHERE zeta = ?", {99}).dump(), "[]");

  EXPECT_EQ(api::one(conn, "SELECT zeta, mid FROM t WHERE mid = ?", {"x"}).dump(),
            R"({"zeta":7,"mid":"x"})");
  EXPECT_TRUE(api::one(conn, "SELECT * FROM t WHERE zeta = ?", {99}).is_null());
}
