/*
 * Checks that doubles, strings and JSON values are rendered as Python's repr would render them,
 * and that rounding acts on the stored binary value. The tests run a table or a few samples
 * through the functions and compare exact text or exact doubles.
 */
#include "common/json_instances.h"
#include "common/pyfmt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tamsel::pyfmt;

TEST(PyFmt, FloatRepr) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {3.0, "3.0"},           {0.1, "0.1"},         {-2.5, "-2.5"},
      {0.0, "0.0"},           {-0.0, "-0.0"},       {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},                 {123456789.5, "123456789.5"},
      {0.0001, "0.0001"},     {0.00001, "1e-05"},   {1.5e-5, "1.5e-05"},
      {0.1 + 0.2, "0.30000000000000004"},           {1e100, "1e+100"},
      {100.0, "100.0"},       {12.34, "12.34"},     {-1e-7, "-1e-07"},
      {-1.2345678901234568e-300, "-1.2345678901234568e-300"},  // the longest form
  };
  for (const auto& c : cases) {
    EXPECT_EQ(float_repr(c.value), c.text) << c.text;
    // The form writing into a buffer ends its text where float_repr's ends.
    char buf[kFloatReprMax];
    // The text runs from the buffer's start to the end the call returns, so no terminating NUL is
    // relied on. The longest entry above has 24 characters and must fit in kFloatReprMax.
    EXPECT_EQ(std::string(buf, write_float_repr(buf, c.value)), c.text) << c.text;
  }
  EXPECT_EQ(float_repr(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(float_repr(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(float_repr(std::nan("")), "nan");
}

TEST(PyFmt, RoundHalfEvenOnTheBinaryValue) {
  struct Case {
    double value;
    int digits;
    double expected;
  };
  const Case cases[] = {
      {2.675, 2, 2.67},  // 2.675 is stored just below
      {0.5, 0, 0.0},     {1.5, 0, 2.0},    {2.5, 0, 2.0},     {-2.5, 0, -2.0},
      {0.125, 2, 0.12},  // exact tie, to even
      {0.375, 2, 0.38},  {1.005, 2, 1.0},  {123.456789, 4, 123.4568},
      {1250.0, -2, 1200.0},                {1350.0, -2, 1400.0},
  };
  for (const auto& c : cases) {
    // Negative digits round left of the point: 1250 at -2 lies midway between 1200 and 1300 and
    // goes to the even hundred, 1200.
    EXPECT_EQ(round_half_even(c.value, c.digits), c.expected) << c.value << " @" << c.digits;
  }
}

TEST(PyFmt, ReprOfJson) {
  auto value = nlohmann::ordered_json::parse(
      R"({"a": 1, "b": [true, null, "x"], "c": 2.0, "d": "it's", "e": {}})");
  EXPECT_EQ(repr(value), R"({'a': 1, 'b': [True, None, 'x'], 'c': 2.0, 'd': "it's", 'e': {}})");
  EXPECT_EQ(repr_string("a\nb"), "'a\\nb'");
  // With both quote kinds present, single quotes enclose the text and the inner one is escaped.
  EXPECT_EQ(repr_string("both ' and \""), "'both \\' and \"'");
}
