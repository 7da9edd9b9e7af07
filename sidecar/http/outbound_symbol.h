// The one check of every symbol that goes into a URL of an outside service (its path or its
// query), and its form as a path segment.
#pragma once

#include <string>
#include <string_view>

namespace tamsel::http {

// True for a ticker that may travel to an outside service: 1 to 32 characters of letters,
// digits, ".", "-" and "/" (the class separator some services write, BRK/B), optionally
// after one leading "^" (index symbols such as ^VIX), with at least one letter; no part
// between "/" is empty, "." or "..", so no symbol reads as a dot segment that an HTTP client
// would fold away. The desk's own padded option symbol ("KO    250520P00050000": a root of
// that kind padded with blanks to six characters, then the 15-character tail) passes too.
bool is_outbound_symbol(std::string_view symbol);

// Throws std::invalid_argument "Invalid symbol for an outside service: '<symbol>'" unless
// is_outbound_symbol(symbol); every place that puts a symbol into an outbound URL, in its
// path or its query, checks it with this.
void require_outbound_symbol(std::string_view symbol);

// The symbol checked as above and percent-encoded as one path segment ("BRK/B" ->
// "BRK%2FB").
std::string symbol_segment(std::string_view symbol);

}  // namespace tamsel::http
