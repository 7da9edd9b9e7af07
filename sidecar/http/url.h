// Percent-decoding and query-string parsing for request targets: the path is decoded as a
// whole ("+" stays "+"), query keys and values decode "+" to a blank, and a malformed escape
// is kept as written.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamsel::http {

using QueryList = std::vector<std::pair<std::string, std::string>>;

// Replaces every "%XY" (two hex digits) by its byte; "%" not followed by two hex digits is
// kept. With plus_as_space, "+" becomes " ". The result may hold any byte.
std::string percent_decode(std::string_view text, bool plus_as_space = false);

// Splits "a=1&b=&a=2&c" into decoded pairs in the order sent (repeated keys kept; "c" gives
// an empty value; empty pieces between "&&" are skipped).
QueryList parse_query(std::string_view query);

// The path and the query of a request target such as "/api/x?y=1" (a "#fragment" is dropped).
struct SplitTarget {
  std::string_view path;
  std::string_view query;
};
SplitTarget split_target(std::string_view target);

}  // namespace tamsel::http
