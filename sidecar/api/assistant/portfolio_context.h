// The live portfolio snapshot every chat request puts into the model's system prompt:
// balances, each open position with its exit analysis and `[id=N]` tag for the tools, Greeks
// and exposure per account and underlying, sector concentration, the screens' current picks,
// active wheel cycles, all-time trading performance and upcoming earnings, as Markdown.
#pragma once

#include "common/sqlite.h"
#include "sidecar/Team/zilo.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tamsel::api {

// Unrealised P&L and percent captured of one open position. Shares: (current, else open when
// the current price is missing or 0, − open) × quantity, no capture. Options: the reference is the latest option price, else the
// current price (none: both unknown); the gain per share is open − reference for a short and
// reference − open for a long, × |quantity| × 100; the capture is that gain / open × 100 to 1
// decimal when the open price is above 0.
struct PositionPnl {
  std::optional<double> unrealized_pnl;
  std::optional<double> pct_captured;
};
PositionPnl position_pnl(bool equity, bool short_side, double quantity,
                         std::optional<double> open_price, std::optional<double> current_price,
                         std::optional<double> option_price);

// The context text for an open desk.db connection, with the chat's per-request exit-formula
// settings. Never raises: any failure gives "(Portfolio context unavailable: <reason>)". A
// screen that has never run (its table missing or empty) only leaves its section out.
// Company profiles come from the cache as stored, stale ones included; stale or missing ones
// are refreshed by a background fetch (see refresh_profiles_later), so a chat turn never
// waits on the profile service.
std::string _build_portfolio_context(sql::Db& conn, const zilo::Thresholds& thresholds = {});

// Cached profile sectors of the symbols (no network), stale rows included; "" and "Unknown"
// are left out. Symbols without a fresh row are handed to refresh_profiles_later.
std::map<std::string, std::string> cached_sectors(sql::Db& conn,
                                                  const std::vector<std::string>& symbols);

// Fetches the profiles of `symbols` on a background thread through the profile cache, with
// the service's usual spacing. At most one such fetch runs at a time (a call while one runs
// does nothing); without a Finnhub key nothing is fetched.
void refresh_profiles_later(std::vector<std::string> symbols);

}  // namespace tamsel::api
