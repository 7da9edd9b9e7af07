// The per-account quote snapshot of a sync, routed by the kind of broker client: TastyTrade
// accounts get the DXLink snapshot (Greeks and quotes), Alpaca accounts the quotes of their
// underlyings from Alpaca's stock snapshots, any other broker nothing.
#pragma once

#include "sidecar/Team/dxlink_streamer.h"

#include <chrono>
#include <string>

namespace tamsel::broker_client {
class BrokerClient;
}

namespace tamsel::quote_router {

// Alpaca's market-data root; ALPACA_DATA_BASE_URL replaces it.
inline constexpr const char* ALPACA_DATA_URL = "https://data.alpaca.markets";

// The snapshot of one account (see dxlink_streamer::SnapshotSummary; the Alpaca path fills
// greeks_written 0, quotes_written and symbols_seen). Never throws: failures come back in
// `error` with both counts 0, after an agent event.
dxlink_streamer::SnapshotSummary sync_quotes_snapshot(
    broker_client::BrokerClient& client, const std::string& account_number,
    std::chrono::seconds time_limit = std::chrono::seconds(15),
    const dxlink_streamer::StreamOptions& options = {});

// Registers sync_quotes_snapshot as the sync's quote step (done once at start-up).
void hook_into_sync(const dxlink_streamer::StreamOptions& options = {});

}  // namespace tamsel::quote_router
