/*
 * Picks the quote source by the concrete client type and, for Alpaca, does the work here: the open
 * positions give the symbols, one HTTP request fetches all their snapshots, and each usable price
 * goes to the underlying's quote row and to the account's open share positions. Failures inside
 * the Alpaca path travel as exceptions to a single catch, which turns them into a summary with an
 * error text. The sync reaches this code through a callback that has to be registered first.
 */
#include "sidecar/Team/quote_router.h"

#include <fmt/format.h>

#include <set>
#include <stdexcept>

#include "common/clock.h"
#include "common/json_instances.h"
#include "common/pyfmt.h"
#include "sidecar/Team/alpaca_client.h"
#include "sidecar/Team/broker_client.h"
#include "sidecar/Team/db.h"
#include "sidecar/Team/sync.h"
#include "sidecar/Team/tasty_client.h"
#include "sidecar/http/client.h"

namespace tamsel::quote_router {

namespace bc = broker_client;
using dxlink_streamer::SnapshotSummary;
using json = nlohmann::json;

namespace {

const char* const kAgent = "AlpacaQuotes";
const char* const kDash = "\xE2\x80\x94";
const char* const kSnapshotsPath = "/v2/stocks/snapshots";
constexpr std::chrono::seconds kRequestTimeout{15};

// Each underlying once, in the order of its first open position: rows AAPL, MSFT, AAPL give AAPL,
// MSFT.
std::vector<std::string> open_underlyings(const std::string& account) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  auto conn = db::get_connection();
  for (const auto& row : conn.query(
           "SELECT underlying_symbol FROM positions WHERE account_number = ? AND "
           "status = 'open' ORDER BY id",
           {account})) {
    std::string symbol = row["underlying_symbol"].text_or("");
    // insert() copies the symbol into the set before the move empties it, so the two steps must
    // keep this order.
    if (!symbol.empty() && seen.insert(symbol).second) out.push_back(std::move(symbol));
  }
  return out;
}

// Crypto pairs (BTC/USD) are no stocks: the stock snapshots call would refuse the whole
// request over one of them.
bool is_stock_symbol(const std::string& symbol) { return symbol.find('/') == std::string::npos; }

// One request for the whole list; a refused status or an unusable body throws, and the caller's
// catch reports it.
json fetch_snapshots(const alpaca_client::AlpacaClient& client,
                     const std::vector<std::string>& symbols) {
  std::string joined;
  for (const auto& s : symbols) joined += (joined.empty() ? "" : ",") + s;
  http::ClientRequest request;
  request.base_url = http::BaseUrl::from_env("ALPACA_DATA_BASE_URL", ALPACA_DATA_URL).str();
  request.path = kSnapshotsPath;
  request.query = {{"symbols", joined}};
  request.headers = {{"APCA-API-KEY-ID", client.api_key_id()},
                     {"APCA-API-SECRET-KEY", client.api_secret()},
                     {"User-Agent", alpaca_client::USER_AGENT},
                     {"Accept", "application/json"}};
  request.timeout = kRequestTimeout;
  http::HttpClient http;
  http::ClientResponse response = http.send(request);
  if (!response.ok()) {
    throw std::runtime_error(fmt::format("HTTP {} for GET {}", response.status, kSnapshotsPath));
  }
  // With exceptions off, broken JSON parses to a discarded value, which is no object either, so
  // the next check covers both cases.
  json answer = json::parse(response.body, nullptr, false);
  if (!answer.is_object()) throw std::runtime_error("the snapshots answer is not a JSON object");
  return answer;
}

// 0 stands for a missing side.
struct Price {
  double bid = 0, ask = 0;
};

// bid and ask of the latest quote, else both the latest trade's price; nullopt when a symbol
// still has no non-zero bid and ask (or its snapshot is missing).
std::optional<Price> price_of(const json& snapshot) {
  if (!snapshot.is_object()) return std::nullopt;
  const json empty = json::object();
  // operator[] on a const json needs an existing key, hence the contains() test; `empty` is a
  // named local so that the reference stays valid.
  const json& quote = snapshot.contains("latestQuote") ? snapshot["latestQuote"] : empty;
  const json& trade = snapshot.contains("latestTrade") ? snapshot["latestTrade"] : empty;
  Price p{bc::optional_number(quote, "bp").value_or(0), bc::optional_number(quote, "ap").value_or(0)};
  // One missing side replaces both, so a quote is never mixed with a trade: bid 0, ask 10.20 and a
  // last trade of 10.00 give 10.00/10.00.
  if (p.bid == 0 || p.ask == 0) {
    if (double last = bc::optional_number(trade, "p").value_or(0); last != 0) p = {last, last};
  }
  if (p.bid == 0 || p.ask == 0) return std::nullopt;
  return p;
}

// Crypto pairs are dropped before the request but still count as underlyings in the event. A
// symbol without a usable price is passed over and its stored values stay as they are.
SnapshotSummary alpaca_snapshot(const alpaca_client::AlpacaClient& client,
                                const std::string& account) {
  try {
    const std::vector<std::string> underlyings = open_underlyings(account);
    std::vector<std::string> asked;
    for (const auto& s : underlyings) {
      if (is_stock_symbol(s)) asked.push_back(s);
    }
    // Nothing to ask for: an empty summary without an error, and neither a request nor an event.
    if (asked.empty()) return {};
    const json answer = fetch_snapshots(client, asked);
    const std::set<std::string> wanted(asked.begin(), asked.end());
    const std::string at = clock::utc_iso_z(clock::now());

    SnapshotSummary s;
    auto conn = db::get_connection();
    for (const auto& [symbol, snapshot] : answer.items()) {
      // Recorded before the price test, so symbols_seen also holds those that got no quote.
      s.symbols_seen.push_back(symbol);
      auto price = wanted.contains(symbol) ? price_of(snapshot) : std::nullopt;
      if (!price) continue;
      // Bid 10.01 and ask 10.04 give 10.025.
      const double mid = pyfmt::round_half_even((price->bid + price->ask) / 2, 4);
      dxlink_streamer::upsert_underlying_quote(conn, symbol, mid, price->bid, price->ask, at);
      // Only share rows take the mid; an option on the same underlying has a price of its own.
      conn.execute(
          "UPDATE positions SET current_price = ? WHERE account_number = ? AND "
          "status = 'open' AND instrument_type = 'Equity' AND underlying_symbol = ?",
          {mid, account, symbol});
      // Counts symbols, not the position rows the update touched.
      ++s.quotes_written;
    }
    // Comes once, after the last symbol; an exception in the loop skips it.
    conn.commit();
    db::log_agent_event(kAgent, "sync",
                        fmt::format("Alpaca quote snapshot {} {}/{} underlying(s) updated", kDash,
                                    s.quotes_written, underlyings.size()),
                        nlohmann::ordered_json{{"underlyings", underlyings.size()},
                                               {"quotes_written", s.quotes_written}}
                            .dump());
    return s;
  } catch (const std::exception& e) {
    // A fresh summary, so counts reached before the failure are not reported.
    SnapshotSummary failed;
    failed.error = e.what();
    // The database may be what failed, and then this event fails too; swallowing that keeps the
    // first error as the result.
    try {
      db::log_agent_event(kAgent, "error", std::string("Alpaca quote snapshot failed: ") + e.what());
    } catch (...) {
    }
    return failed;
  }
}

}  // namespace

// time_limit and options reach the TastyTrade stream only; the Alpaca request keeps its own
// kRequestTimeout.
SnapshotSummary sync_quotes_snapshot(bc::BrokerClient& client, const std::string& account_number,
                                     std::chrono::seconds time_limit,
                                     const dxlink_streamer::StreamOptions& options) {
  if (auto* tasty = dynamic_cast<tasty_client::TastyTradeClient*>(&client)) {
    return dxlink_streamer::stream_greeks_snapshot(*tasty, account_number, time_limit, options);
  }
  if (client.broker_name() == "alpaca") {
    if (auto* alpaca = dynamic_cast<alpaca_client::AlpacaClient*>(&client)) {
      return alpaca_snapshot(*alpaca, account_number);
    }
  }
  return {};
}

void hook_into_sync(const dxlink_streamer::StreamOptions& options) {
  // The callback outlives this call, so it holds its own copy of options, which may refer to a
  // default temporary.
  sync::set_quotes_snapshot(
      [options](bc::BrokerClient& client, const std::string& account, int timeout_seconds) {
        SnapshotSummary s =
            sync_quotes_snapshot(client, account, std::chrono::seconds(timeout_seconds), options);
        return sync::QuotesOutcome{s.greeks_written, s.quotes_written, s.error};
      });
}

}  // namespace tamsel::quote_router
