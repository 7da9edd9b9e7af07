// The batch program of the long-call screen (mode zilo_lc): builds the universe, evaluates
// every candidate's LEAPS through Tradier, replaces the table and the long-call picks, and
// prints the progress lines the page reads.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tamsel::zilo_long_call_report {

// `args` are the arguments after the program name: `--overrides-json <object>` (text that
// does not parse is ignored). Progress goes to `out`, usage errors to stderr (status 2).
// Returns 0 when the run completed, 1 when it ended on an "ERROR:" line; a data-source
// failure leaves the previous table and picks in place.
int main(const std::vector<std::string>& args, std::FILE* out = stdout);

}  // namespace tamsel::zilo_long_call_report
