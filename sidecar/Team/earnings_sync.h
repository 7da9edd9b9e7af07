// Keeps desk.db's `earnings_calendar` filled with the next earnings date of every stock the
// trader holds or watches on the put screen, from Finnhub's earnings calendar, one request
// per symbol. Each account sync runs it through the sync pipeline's earnings step.
#pragma once

#include "sidecar/Team/sync.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::earnings_sync {

// Days ahead of today's local date that a request covers.
inline constexpr int LOOKAHEAD_DAYS = 120;
// Seconds between two requests of one sync (the provider's free tier: about 60 a minute).
inline constexpr double REQUEST_SPACING_SEC = 1.1;
// The agent name of this module's events.
inline constexpr const char* AGENT = "Earnings";

struct SyncOutcome {
  int updated = 0;                      // symbols whose next date was written
  std::vector<std::string> not_found;   // no upcoming date, or the request failed
  std::vector<std::string> errors;      // "<SYMBOL>: <reason>" per failed write
};

// `BMO` or `AMC` for the provider's `hour` (any case), `Unknown` for anything else.
std::string time_of_day(std::string_view hour);

// Sorted distinct symbols: the underlyings of open positions not noted `manually_tracked`
// (positions without notes included) and the active items of the put screen's lists (owner
// `brask`), less every symbol ending in /USD, /WS, /BTC or /ETH. Database errors reach the
// caller.
std::vector<std::string> symbols_to_sync();

// Writes each symbol's next earnings date within LOOKAHEAD_DAYS (replacing its other rows),
// one request per symbol, spaced REQUEST_SPACING_SEC apart through fmp's request pause, then
// logs the agent event "Earnings sync: <u> updated, <n> not found, <e> errors". Without a
// Finnhub key nothing is requested: an `error` event, and errors = ["FINNHUB_API_KEY not
// set"]. Request and write failures never raise; only a failure to read the symbols or to
// open desk.db does. `symbols` defaults to symbols_to_sync().
SyncOutcome sync_earnings(const std::optional<std::vector<std::string>>& symbols = std::nullopt);

// sync_earnings() as the sync pipeline's earnings step (updated and the number not found).
sync::EarningsOutcome pipeline_step();

}  // namespace tamsel::earnings_sync
