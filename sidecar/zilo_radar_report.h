// The batch program of the covered-call radar (mode zilo). Mode owned scores calls to sell on
// every eligible holding (TastyTrade with streamed data first, Tradier as the fallback), saves
// them and replaces the covered-call picks; mode buy_write collects buy-write calls through
// Tradier. Prints the progress lines the page reads.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tamsel::dxlink_streamer {
struct StreamOptions;
}

namespace tamsel::zilo_radar_report {

inline constexpr int TOP_N = 5;

// `args` are the arguments after the program name: `--cc-mode owned|buy_write` (default
// owned; another value is a usage error, status 2) and `--overrides-json <object>` (text
// that does not parse is ignored). Progress goes to `out`. Returns 0 when the run completed,
// 1 when it ended on an "ERROR:" line. A run that reached no market data keeps the previous
// rows of its mode and the previous picks.
int main(const std::vector<std::string>& args, std::FILE* out = stdout);

// Replaces the deadlines of the streamed quotes (tests); nullptr restores the defaults.
void set_stream_options(const dxlink_streamer::StreamOptions* options);

}  // namespace tamsel::zilo_radar_report
