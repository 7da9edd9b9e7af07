/*
 * Looks up the next earnings date of each symbol in Finnhub's calendar and keeps it as that
 * symbol's row in earnings_calendar. The symbols come from the caller or, when no list is given,
 * from open positions and active watchlist items. The sync takes them one at a time: fetch, pick
 * the nearest date, write and commit, so a failure on one symbol leaves the rows already written
 * in place. Outcomes gather in a SyncOutcome, which is logged once at the end and condensed to two
 * counts for the pipeline.
 */
#include "sidecar/Team/earnings_sync.h"

#include "common/clock.h"
#include "common/json_instances.h"
#include "common/pyfmt.h"
#include "common/text.h"
#include "sidecar/Team/db.h"
#include "sidecar/Team/fmp.h"
#include "sidecar/Team/iso_day.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>

namespace tamsel::earnings_sync {

using nlohmann::json;

namespace {

constexpr std::array<std::string_view, 4> kSkippedSuffixes = {"/USD", "/WS", "/BTC", "/ETH"};

bool is_skipped(std::string_view symbol) {
  return std::any_of(kSkippedSuffixes.begin(), kSkippedSuffixes.end(),
                     [&](std::string_view s) { return symbol.ends_with(s); });
}

// `date` is a valid ten-character ISO day, and `time_of_day` is already reduced to "BMO", "AMC" or
// "Unknown".
struct NextDate {
  std::string date;
  std::string time_of_day;
};

// The nearest calendar row on or after today; rows without a readable ISO date are ignored.
std::optional<NextDate> nearest_upcoming(const json& body, const std::string& today) {
  // The key must be checked first: on a const json, operator[] with an absent key is undefined
  // behaviour, not an exception. The same holds for each row below.
  if (!body.is_object() || !body.contains("earningsCalendar")) return std::nullopt;
  const json& rows = body["earningsCalendar"];
  if (!rows.is_array()) return std::nullopt;
  std::optional<NextDate> best;
  for (const auto& row : rows) {
    if (!row.is_object() || !row.contains("date") || !row["date"].is_string()) continue;
    const std::string date = row["date"].get<std::string>();
    // The fixed width of ten lets plain string comparison follow calendar order. With today at
    // 2025-03-10, a row dated 2025-03-09 is passed over, while one dated 2025-03-10 still counts.
    if (date.size() != 10 || !ledger::parse_iso_day(date) || date < today) continue;
    // On equal dates the first row wins. Rows dated 05-01, 04-20, 04-20 end with the second one
    // and its hour.
    if (best && best->date <= date) continue;
    const std::string hour = row.contains("hour") && row["hour"].is_string()
                                 ? row["hour"].get<std::string>()
                                 : "";
    best = NextDate{date, time_of_day(hour)};
  }
  return best;
}

// The next date of one symbol; nullopt when there is none or the request failed.
std::optional<NextDate> fetch_next_date(const std::string& symbol, const std::string& today,
                                        const std::string& end, const std::string& key) {
  try {
    json body = fmp::finnhub_get("/calendar/earnings",
                                 {{"symbol", symbol}, {"from", today}, {"to", end}}, key);
    return nearest_upcoming(body, today);
  } catch (const std::exception&) {
    // A failed request looks the same to the caller as an empty calendar: the symbol lands in
    // `not_found`, not in `errors`, and its stored row is left alone.
    return std::nullopt;
  }
}

// The symbol's only row becomes that date; committed on its own.
void write_next_date(sql::Db& conn, const std::string& symbol, const NextDate& next) {
  try {
    // Clears the symbol's other dates but spares a row that already has this one, which the upsert
    // then refreshes. Both statements share one transaction, so a failed insert also brings back
    // the deleted rows.
    conn.execute("DELETE FROM earnings_calendar WHERE symbol = ? AND earnings_date <> ?",
                 {symbol, next.date});
    conn.execute(
        "INSERT INTO earnings_calendar (symbol, earnings_date, time_of_day, confirmed, source) "
        "VALUES (?, ?, ?, 1, 'finnhub') ON CONFLICT(symbol, earnings_date) DO UPDATE SET "
        "time_of_day = excluded.time_of_day, confirmed = 1, source = 'finnhub', "
        "added_at = datetime('now')",
        {symbol, next.date, next.time_of_day});
    conn.commit();
  } catch (...) {
    // The connection serves the whole run, so an open transaction must not carry over to the next
    // symbol. The rethrow lets sync_earnings record the failure.
    if (conn.in_transaction()) conn.rollback();
    throw;
  }
}

void log_summary(const SyncOutcome& r) {
  nlohmann::ordered_json detail = {{"not_found", r.not_found}, {"errors", r.errors}};
  db::log_agent_event(AGENT, "sync",
                      fmt::format("Earnings sync: {} updated, {} not found, {} errors", r.updated,
                                  r.not_found.size(), r.errors.size()),
                      pyfmt::repr(detail));
}

}  // namespace

std::string time_of_day(std::string_view hour) {
  const std::string h = text::lower(text::trim(hour));
  if (h == "bmo") return "BMO";
  if (h == "amc") return "AMC";
  return "Unknown";
}

// The set merges symbols that are both held and watched, and returns them in sorted order. The
// suffix filter applies only here, not to a list passed to sync_earnings.
std::vector<std::string> symbols_to_sync() {
  auto conn = db::get_connection();
  std::set<std::string> found;
  // NULL notes count as not manually tracked: `notes <> '...'` alone would drop them.
  for (const auto& row : conn.query(
           "SELECT DISTINCT underlying_symbol FROM positions WHERE status = 'open' "
           "AND (notes IS NULL OR notes <> 'manually_tracked')")) {
    if (!row[0].is_null()) found.insert(row[0].as_text());
  }
  for (const auto& row : conn.query(
           "SELECT DISTINCT i.symbol FROM watchlist_items i "
           "JOIN watchlists w ON w.id = i.watchlist_id "
           "WHERE w.owner = 'brask' AND i.status = 'active'")) {
    if (!row[0].is_null()) found.insert(row[0].as_text());
  }
  std::vector<std::string> out;
  for (const auto& s : found) {
    if (!s.empty() && !is_skipped(s)) out.push_back(s);
  }
  return out;
}

SyncOutcome sync_earnings(const std::optional<std::vector<std::string>>& symbols) {
  const std::string key = fmp::finnhub_key();
  if (key.empty()) {
    db::log_agent_event(AGENT, "error", "FINNHUB_API_KEY not set — earnings sync skipped");
    return {0, {}, {"FINNHUB_API_KEY not set"}};
  }
  // An empty symbol would ask for the whole market's calendar.
  std::vector<std::string> list;
  // nullopt means the default symbols, whereas a present but empty list syncs nothing. The
  // conditional yields a temporary vector that the range-for keeps alive through the loop.
  for (const auto& s : symbols ? *symbols : symbols_to_sync()) {
    std::string symbol = text::upper(text::trim(s));
    if (!symbol.empty()) list.push_back(std::move(symbol));
  }
  const std::string today = clock::today_local_iso();
  // If the shift gives no date, the window shrinks to today alone.
  const std::string end = ledger::shift_iso_date(today, LOOKAHEAD_DAYS).value_or(today);

  SyncOutcome result;
  auto conn = db::get_connection();
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Waiting at the top of the loop spaces requests even after a symbol that was not found; three
    // symbols mean two pauses.
    if (i > 0) fmp::pause_between_requests(std::chrono::duration<double>(REQUEST_SPACING_SEC));
    const std::string& symbol = list[i];
    auto next = fetch_next_date(symbol, today, end, key);
    if (!next) {
      result.not_found.push_back(symbol);
      continue;
    }
    try {
      write_next_date(conn, symbol, *next);
      ++result.updated;
    } catch (const std::exception& e) {
      // The message goes into the logged summary, so the API key is redacted from it first.
      result.errors.push_back(symbol + ": " + fmp::redact(e.what(), key));
    }
  }
  log_summary(result);
  return result;
}

// Only the counts go on to the pipeline; the texts of write errors stay in the logged event.
sync::EarningsOutcome pipeline_step() {
  SyncOutcome r = sync_earnings();
  return {r.updated, static_cast<int>(r.not_found.size())};
}

}  // namespace tamsel::earnings_sync
