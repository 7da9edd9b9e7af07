// The watch-list route group's seams: the screens' own lists that every listing makes sure
// of, and the background fill of company names.
#pragma once

#include <functional>

namespace tamsel::api {

// Makes sure of the screens' lists before GET /api/watchlists: `zilo` the covered-call
// screen's list, `zilo_lc` the long-call screen's table and list. Each stays absent (and is
// skipped) until the screen's module registers it at start-up; a call that throws is logged
// as "ensure_zilo_watchlist failed: <e>" or "ensure_zilo_lc_watchlist failed: <e>" and the
// listing goes on.
struct ScreenListSetup {
  std::function<void()> zilo;
  std::function<void()> zilo_lc;
};
void set_screen_list_setup(ScreenListSetup setup);

// Blocks until no company-name fill is running. The items route starts at most one fill at
// a time, on a detached thread, and never waits for it; tests wait here before reading the
// cache or removing the desk.
void wait_for_name_fill();

}  // namespace tamsel::api
