// Number and text forms that the system writes the way its first implementation did: float
// text as the shortest round-trip form ("3.0", "0.1", "1e+16"), rounding half-to-even on the
// binary value, and dict-style repr text for error details. Every writer of such text uses
// these, so the forms agree everywhere.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace tamsel::pyfmt {

// Shortest text that reads back as the same double, in repr's layout: fixed notation with at
// least one fractional digit for exponents -4..15 ("3.0", "0.0001", "123456789.5"), else
// scientific with a two-digit minimum exponent ("1e+16", "1.5e-05"); "inf", "-inf", "nan".
std::string float_repr(double value);
// The most characters float_repr writes ("-1.2345678901234567e-308" is 24).
inline constexpr std::size_t kFloatReprMax = 32;
// float_repr(value) written at `out`, which must have room for kFloatReprMax characters;
// returns the end of the text. For writers of large answers: no string of its own.
char* write_float_repr(char* out, double value);

// A count as a report shows it: whole numbers without decimals ("2", "-100"), anything else
// as float_repr ("2.5").
std::string count_text(double value);

// round(value, ndigits): the decimal nearest to the exact binary value, ties to even
// (round(2.675, 2) == 2.67 because 2.675 is stored as 2.67499999...; round(0.5) == 0.0).
// ndigits may be negative (round(1250.0, -2) == 1200.0). Fast: for 0..6 digits it scales,
// and only values within a hair of a tie take the exact path below.
double round_half_even(double value, int ndigits = 0);

// round(value, 2): the money figures of the views.
inline double round2(double value) { return round_half_even(value, 2); }

// The same result computed exactly (formats the binary value and reads it back); about a
// microsecond a call.
double round_half_even_exact(double value, int ndigits = 0);

// The value with `decimals` decimals (correctly rounded on the binary value) and "," between
// groups of three digits: "1,234.50", "-12", "+1,250" with `sign` ("+" before amounts that
// are not negative). "inf" and "nan" come out as fmt writes them.
std::string grouped(double value, int decimals, bool sign = false);

// repr-style text of a JSON value: {'a': 1, 'b': [True, None, 'x'], 'c': 2.0}. Strings use
// single quotes unless they hold a single quote and no double quote.
std::string repr(const nlohmann::json& value);
std::string repr(const nlohmann::ordered_json& value);

// repr of one string: 'abc', "it's", 'a\nb'.
std::string repr_string(const std::string& text);

}  // namespace tamsel::pyfmt
