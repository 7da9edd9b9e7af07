// One-shot snapshots of live option Greeks and quotes from TastyTrade's DXLink WebSocket feed.
// A snapshot opens a session, subscribes to the wanted symbols, collects events until every
// symbol has answered, the feed falls silent or the time limit passes, and closes the session;
// nothing streams in the background. Each call runs its own session and event loop on the
// calling thread, so calls on different threads (one per sync or screen) never share state.
//
// The streaming token goes only to a wss:// address whose certificate and host name verify,
// or to ws:// on a loopback host (see http/websocket_client.h).
#pragma once

#include "common/sqlite.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::tasty_client {
class TastyTradeClient;
}

namespace tamsel::dxlink_streamer {

// The client version text sent in SETUP (protocol 0.1).
inline constexpr const char* CLIENT_VERSION = "0.1-tamsel/1.0";
// Underlyings with these endings (crypto pairs, warrants) are never subscribed.
inline constexpr const char* EXCLUDED_SUFFIXES[] = {"/USD", "/WS", "/BTC", "/ETH"};
// Greeks rows older than this are pruned at every snapshot.
inline constexpr int GREEKS_RETENTION_DAYS = 90;

// The event fields asked for in the feed set-up, in order; the compact data is cut by them.
extern const std::vector<std::string> GREEKS_FIELDS;
extern const std::vector<std::string> QUOTE_FIELDS;
extern const std::vector<std::string> SUMMARY_FIELDS;

// ".<root><YYMMDD><C|P><strike>" of a padded OCC symbol: "AAPL  250117C00250000" gives
// ".AAPL250117C250"; the strike in thousandths is written with at most six significant
// digits and no trailing zeros (17.5, 2.5). Throws std::invalid_argument
// "Cannot parse OCC symbol: '<symbol>'" for text that does not fit the 21-character layout.
std::string occ_to_dxfeed(std::string_view occ_symbol);

// One event of the feed: its type and symbol, and every other field as a number, or nullopt
// where the feed sent null, text that is not a number, NaN or an infinity.
struct FeedRecord {
  std::string event_type;
  std::string event_symbol;
  std::map<std::string, std::optional<double>> values;

  std::optional<double> get(const std::string& field) const;
};

// Cuts one flat compact values list into records of `fields.size()` values, read by field
// name; an incomplete tail is ignored, and so is anything that is not a list.
std::vector<FeedRecord> parse_compact(const std::vector<std::string>& fields,
                                      const nlohmann::json& values);

// Deadlines and waits of a session. The defaults are the production ones; tests shorten them.
struct Timings {
  std::chrono::milliseconds open{30'000};          // connecting, TLS and upgrade
  std::chrono::milliseconds auth_read{10'000};     // one read while waiting for AUTHORIZED
  std::chrono::milliseconds auth_deadline{15'000};
  std::chrono::milliseconds channel_read{10'000};  // one read while waiting for CHANNEL_OPENED
  std::chrono::milliseconds channel_deadline{10'000};
  std::chrono::milliseconds collect_read{5'000};   // a silent feed ends collection after this
  std::chrono::milliseconds retry_pause{2'000};    // between the two attempts
};

struct StreamOptions {
  Timings timings;
  // PEM file of the only authorities trusted (tests); the system's CA list otherwise.
  std::optional<std::filesystem::path> ca_file;
  // Waits between attempts; std::this_thread::sleep_for when empty.
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The latest record per symbol of each event type.
struct SessionRecords {
  std::map<std::string, FeedRecord> greeks, quotes, summaries;
};

// One session: set-up, auth, channel, feed set-up, subscription and collection, then close.
// Throws std::runtime_error on any failure (refused address, connection, a read time-out
// before collection, "DXLink AUTH timed out", "DXLink CHANNEL_OPENED timed out").
SessionRecords _stream(const std::string& url, const std::string& token,
                       const std::vector<std::string>& option_symbols,
                       const std::vector<std::string>& underlying_symbols,
                       std::chrono::milliseconds time_limit, bool include_summary,
                       const StreamOptions& options = {});

// Upserts the last quote of an underlying into underlying_quotes (creating the table when it
// is missing), on `conn`, uncommitted. Shared by every quote source.
void upsert_underlying_quote(sql::Db& conn, const std::string& symbol, double mid,
                             std::optional<double> bid, std::optional<double> ask,
                             const std::string& snapshot_at);

struct UnderlyingQuote {
  std::string symbol;
  double bid = 0, ask = 0;
  std::optional<double> mid;
  bool wrote = false;
};

// The result of a Greeks snapshot (and of the quote router, which adds nothing for DXLink).
// On failure only `error`, `greeks_written` and `quotes_written` (both 0) are meaningful.
struct SnapshotSummary {
  int greeks_written = 0;
  int quotes_written = 0;
  std::vector<std::string> symbols_seen;      // options with Greeks
  std::vector<std::string> underlyings_seen;  // every quoted symbol
  std::vector<std::string> missing_greeks;
  std::vector<std::string> missing_quotes;
  std::vector<UnderlyingQuote> underlying_quotes;
  std::vector<std::string> stale_underlyings;  // quoted without a usable mid
  std::optional<std::string> error;
};

// The summary as a JSON object text without symbols_seen and underlyings_seen (the detail of
// the "DXLink snapshot complete" event).
std::string summary_detail(const SnapshotSummary& summary);

// The per-account snapshot of a sync: Greeks rows of the open option positions, their current
// prices, the underlyings' quotes (underlying_quotes and the Equity positions' prices), one
// portfolio_greeks_history row when any Greeks arrived, then the 90-day pruning. Connects
// nowhere when the account holds nothing to subscribe. Never throws: a failure is logged as
// a DXLink error event and returned in `error`; rows written before it stay.
SnapshotSummary stream_greeks_snapshot(tasty_client::TastyTradeClient& client,
                                       const std::string& account_number,
                                       std::chrono::seconds time_limit = std::chrono::seconds(15),
                                       const StreamOptions& options = {});

// Live data of one symbol: Greeks for an option (iv is the feed's volatility), Summary figures
// when one arrived, and bid, ask and mid when a Quote arrived. mid is (bid + ask) / 2 rounded
// to 4 decimals when both are non-zero.
struct LiveOptionData {
  bool has_greeks = false, has_summary = false, has_quote = false;
  std::optional<double> delta, gamma, theta, vega, iv, price;
  std::optional<double> open_interest, volume;
  std::optional<double> bid, ask, mid;
};

// Live data for the screens: option streamer symbols (as the option chain gives them) and
// underlyings, with Summary. Writes nothing. Never throws: a failure is logged as an error
// event "stream_option_data failed: <reason>" and gives an empty map.
std::map<std::string, LiveOptionData> stream_option_data(
    tasty_client::TastyTradeClient& client, const std::vector<std::string>& option_symbols,
    const std::vector<std::string>& underlying_symbols,
    std::chrono::seconds time_limit = std::chrono::seconds(10),
    const StreamOptions& options = {});

}  // namespace tamsel::dxlink_streamer
