/*
 * Fetches live option Greeks, quotes and summaries over a DXLink websocket and either stores them
 * as a snapshot in desk.db or returns them as a map. Both public entry points get a url and token
 * from the broker client, then run _stream with one retry. There Session performs the handshake
 * and reads messages, while Collector decodes compact data and keeps the newest record per symbol
 * until enough have arrived or time runs out. The snapshot path starts from the account's open
 * positions and writes history, prices and totals after the session has closed. Failures become an
 * agent event and an error or empty result.
 */
#include "sidecar/Team/dxlink_streamer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <iterator>
#include <thread>

#include "common/clock.h"
#include "common/json_instances.h"
#include "common/pyfmt.h"
#include "common/text.h"
#include "sidecar/Team/broker_client.h"
#include "sidecar/Team/db.h"
#include "sidecar/Team/init_db.h"
#include "sidecar/Team/tasty_client.h"
#include "sidecar/http/websocket_client.h"

namespace tamsel::dxlink_streamer {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The order is part of the protocol: compact data carries bare values, and parse_compact pairs
// them with these names by position. "eventSymbol" must stay in each list, since Collector files
// records by it, and the other names are the keys later passed to FeedRecord::get.
const std::vector<std::string> GREEKS_FIELDS = {"eventType", "eventSymbol", "price",
                                                "volatility", "delta", "gamma",
                                                "theta", "rho", "vega"};
const std::vector<std::string> QUOTE_FIELDS = {"eventType", "eventSymbol", "bidPrice",
                                               "askPrice", "bidSize", "askSize"};
const std::vector<std::string> SUMMARY_FIELDS = {"eventType", "eventSymbol", "openInterest",
                                                 "dayVolume"};

namespace {

const char* const kAgent = "DXLink";
const char* const kDash = "\xE2\x80\x94";      // em dash of the agent events
const char* const kEllipsis = "\xE2\x80\xA6";  // "…"
// Setup, authorization and keepalives use channel 0; feed messages travel on this one and are
// ignored on any other.
constexpr int kFeedChannel = 1;

// ---- Small readers ---------------------------------------------------------------------------

bool is_digits(std::string_view s) {
  // True for empty text as well; occ_to_dxfeed passes slices of fixed length, so that case does
  // not arise there.
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string dump(const json& message) {
  // The replace handler swaps invalid UTF-8 for a substitute character; the default handler would
  // throw.
  return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A feed value as a number: JSON numbers and numeric text; null, NaN, infinities, booleans
// and any other text give nullopt.
std::optional<double> feed_number(const json& value) {
  double number = 0;
  if (value.is_number()) {
    number = value.get<double>();
  } else if (value.is_string()) {
    const std::string text = text::strip(value.get_ref<const std::string&>());
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    number = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it cannot use, so "12abc" would read as 12 without this
    // test that the whole text was consumed.
    if (end != text.c_str() + text.size()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // Comes after both branches because strtod itself accepts "NaN" and "Infinity" as text.
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

std::string feed_text(const json& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

// A missing key and a value of another type both give empty text, so comparing the result with a
// message type simply fails and nothing throws.
std::string text_of(const json& message, const char* key) {
  auto it = message.find(key);
  return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool on_channel(const json& message, int channel) {
  auto it = message.find("channel");
  return it != message.end() && it->is_number_integer() && it->get<long long>() == channel;
}

milliseconds left_until(Clock::time_point until) {
  // Clamped at zero so a passed deadline never yields a negative wait. The cast truncates, so less
  // than a millisecond left already counts as none.
  return std::max(milliseconds(0),
                  std::chrono::duration_cast<milliseconds>(until - Clock::now()));
}

std::optional<double> mid_of(double bid, double ask) {
  // A zero side means there is no price on that side, and averaging it in would halve the result:
  // bid 0 and ask 2.40 would give 1.20. With 2.30 and 2.40 the mid is 2.35.
  if (bid == 0 || ask == 0) return std::nullopt;
  return pyfmt::round_half_even((bid + ask) / 2, 4);
}

bool excluded_underlying(std::string_view symbol) {
  return std::any_of(std::begin(EXCLUDED_SUFFIXES), std::end(EXCLUDED_SUFFIXES),
                     [&](std::string_view suffix) { return symbol.ends_with(suffix); });
}

// ---- Session ---------------------------------------------------------------------------------

// What a session subscribes and what it has gathered so far.
class Collector {
 public:
  Collector(const std::vector<std::string>& options, const std::vector<std::string>& underlyings,
            bool include_summary)
      : options_(options.begin(), options.end()),
        underlyings_(underlyings.begin(), underlyings.end()),
        include_summary_(include_summary) {
    // Holds only the event types asked for, so it also serves as the filter: configure and take
    // pass over an event with no entry here.
    fields_["Greeks"] = GREEKS_FIELDS;
    fields_["Quote"] = QUOTE_FIELDS;
    if (include_summary) fields_["Summary"] = SUMMARY_FIELDS;
  }

  json feed_setup() const {
    json fields = json::object();
    // Built from the same map that take decodes with, so the request and the reading start from
    // identical field lists.
    for (const auto& [event, names] : fields_) fields[event] = names;
    return {{"type", "FEED_SETUP"},
            {"channel", kFeedChannel},
            {"acceptAggregationPeriod", 10},
            {"acceptDataFormat", "COMPACT"},
            {"acceptEventFields", fields}};
  }

  json subscription(const std::vector<std::string>& options,
                    const std::vector<std::string>& underlyings) const {
    // Each option is subscribed for Greeks and Quote, and for Summary on request: two options and
    // one underlying make five entries, or seven with summaries.
    json add = json::array();
    for (const auto& s : options) add.push_back({{"type", "Greeks"}, {"symbol", s}});
    for (const auto& s : underlyings) add.push_back({{"type", "Quote"}, {"symbol", s}});
    for (const auto& s : options) add.push_back({{"type", "Quote"}, {"symbol", s}});
    if (include_summary_) {
      for (const auto& s : options) add.push_back({{"type", "Summary"}, {"symbol", s}});
    }
    return {{"type", "FEED_SUBSCRIPTION"}, {"channel", kFeedChannel}, {"reset", true},
            {"add", add}};
  }

  // A server that announces other field lists than the ones asked for is read by its own.
  void configure(const json& message) {
    auto it = message.find("eventFields");
    if (it == message.end() || !it->is_object()) return;
    for (const auto& [event, names] : it->items()) {
      // An empty list is passed over, because parse_compact yields no records without fields and
      // the event would go silent.
      if (!fields_.contains(event) || !names.is_array() || names.empty()) continue;
      std::vector<std::string> list;
      for (const auto& name : names) {
        // The list is built aside and stored only when each name is text, so a malformed one never
        // replaces a usable list halfway. Leaving here also skips the events after it.
        if (!name.is_string()) return;
        list.push_back(name.get<std::string>());
      }
      fields_[event] = std::move(list);
    }
  }

  void take(const json& data) {
    if (!data.is_array()) return;
    // The data alternates an event name with a flat array of values, for example "Quote" followed
    // by 12 values, which at six fields make two records. A name at the end without its array is
    // ignored.
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
      if (!data[i].is_string()) continue;
      const std::string event = data[i].get<std::string>();
      auto fields = fields_.find(event);
      if (fields == fields_.end()) continue;
      for (auto& record : parse_compact(fields->second, data[i + 1])) keep(event, std::move(record));
    }
  }

  // An option needs its Greeks, and its quote only when summaries were requested; summaries
  // themselves are not waited for and may be absent from the result. With no symbols at all this
  // is true at once, and collect then reads nothing.
  bool complete() const {
    for (const auto& s : options_) {
      if (!records_.greeks.contains(s)) return false;
      if (include_summary_ && !records_.quotes.contains(s)) return false;
    }
    for (const auto& s : underlyings_) {
      if (!records_.quotes.contains(s)) return false;
    }
    return true;
  }

  // Empties the collector, so it belongs at the end of a session, after the last take.
  SessionRecords take_records() { return std::move(records_); }

 private:
  void keep(const std::string& event, FeedRecord record) {
    // A copy, because the record holding the original is moved into the map in the same call that
    // uses the symbol as key.
    const std::string symbol = record.event_symbol;
    const bool option = options_.contains(symbol);
    if (event == "Greeks" && option) {
      // A later record replaces the earlier one whole; fields are not merged, so a value missing
      // from the newer record is missing from the result.
      records_.greeks.insert_or_assign(symbol, std::move(record));
    } else if (event == "Quote" && (option || underlyings_.contains(symbol))) {
      records_.quotes.insert_or_assign(symbol, std::move(record));
    } else if (event == "Summary" && include_summary_ && option) {
      records_.summaries.insert_or_assign(symbol, std::move(record));
    }
  }

  std::set<std::string> options_, underlyings_;
  bool include_summary_;
  std::map<std::string, std::vector<std::string>> fields_;
  SessionRecords records_;
};

class Session {
 public:
  Session(const std::string& url, const StreamOptions& options)
      : timings_(options.timings), ws_(url, socket_options(options)) {}
  // Covers the paths where an exception leaves _stream before its own close.
  ~Session() { ws_.close(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void send(const json& message) { ws_.send(dump(message)); }

  // Reads until `accepted` says a message is the one awaited. Each read waits at most
  // `read_wait` and never past the deadline; a read that times out fails the session.
  template <typename Accept>
  void await(milliseconds read_wait, milliseconds deadline_span, const std::string& late,
             Accept accepted) {
    // One deadline for the whole wait, so a stream of unrelated messages cannot prolong it. Those
    // messages are consumed and dropped.
    const auto deadline = Clock::now() + deadline_span;
    while (true) {
      const milliseconds left = left_until(deadline);
      if (left <= milliseconds(0)) throw std::runtime_error(late);
      auto message = next(std::min(read_wait, left));
      // Tells which limit ran out. With a read_wait of 5 s and 3 s left the deadline was the
      // shorter one and `late` is thrown; with 12 s left it was the single read.
      if (!message) throw std::runtime_error(left <= read_wait ? late : "DXLink read timed out");
      if (accepted(*message)) return;
    }
  }

  // Feeds messages to the collector until it is complete, the time limit passes or a read
  // waits `collect_read` in vain.
  void collect(Collector& collector, milliseconds time_limit) {
    const auto until = Clock::now() + time_limit;
    while (!collector.complete()) {
      const milliseconds left = left_until(until);
      // Running out of time is a normal end here, not an error: the caller gets what has arrived
      // so far, and stream_with_retry sees no failure.
      if (left <= milliseconds(0)) return;
      auto message = next(std::min(timings_.collect_read, left));
      // The quiet limit starts anew with each message returned, keepalives included, so it
      // measures silence and not total time.
      if (!message) return;
      if (!on_channel(*message, kFeedChannel)) continue;
      const std::string type = text_of(*message, "type");
      if (type == "FEED_CONFIG") {
        collector.configure(*message);
      } else if (type == "FEED_DATA" && message->contains("data")) {
        collector.take((*message)["data"]);
      }
    }
  }

  void close() { ws_.close(); }

 private:
  static http::WebSocketOptions socket_options(const StreamOptions& options) {
    http::WebSocketOptions out;
    out.open_timeout = options.timings.open;
    out.ca_file = options.ca_file;
    out.user_agent = tasty_client::USER_AGENT;
    return out;
  }

  // The next JSON object, with keepalives answered on the way (they are returned too);
  // nullopt on a time-out. Text that is no JSON object is skipped.
  std::optional<json> next(milliseconds wait) {
    // Fixed before the loop so that skipped texts use up the same wait instead of restarting it.
    const auto until = Clock::now() + wait;
    while (true) {
      auto text = ws_.receive(left_until(until));
      if (!text) return std::nullopt;
      // With exceptions off, unparsable text gives a discarded value, which is not an object and
      // is skipped below.
      json message = json::parse(*text, nullptr, false);
      if (!message.is_object()) continue;
      if (text_of(message, "type") == "KEEPALIVE") send({{"type", "KEEPALIVE"}, {"channel", 0}});
      return message;
    }
  }

  Timings timings_;
  http::WebSocketClient ws_;
};

// Two attempts, `retry_pause` apart; the second failure reaches the caller.
SessionRecords stream_with_retry(const std::string& url, const std::string& token,
                                 const std::vector<std::string>& options,
                                 const std::vector<std::string>& underlyings,
                                 milliseconds time_limit, bool include_summary,
                                 const StreamOptions& stream_options) {
  try {
    return _stream(url, token, options, underlyings, time_limit, include_summary,
                   stream_options);
  } catch (const std::exception&) {
    // The injected sleep stands in for the real pause when one is set. The second attempt opens a
    // new session and has the full time_limit again, so a call can last about twice as long, plus
    // the pause.
    if (stream_options.sleep) {
      stream_options.sleep(stream_options.timings.retry_pause);
    } else {
      std::this_thread::sleep_for(stream_options.timings.retry_pause);
    }
  }
  return _stream(url, token, options, underlyings, time_limit, include_summary, stream_options);
}

struct StreamerToken {
  std::string url, token;
};

StreamerToken streamer_token(tasty_client::TastyTradeClient& client) {
  broker_client::Record answer = client.get_quote_streamer_token();
  StreamerToken out{broker_client::text(answer, "dxlink-url"), broker_client::text(answer, "token")};
  // Checked here so that both callers report this cause rather than a connection error from an
  // empty url.
  if (out.url.empty() || out.token.empty()) {
    throw std::runtime_error("the quote-streamer token answer has no dxlink-url or token");
  }
  return out;
}

// ---- Greeks snapshot: reading the account ----------------------------------------------------

struct OptionHolding {
  std::int64_t position_id = 0;
  double quantity = 1;  // a stored 0 or null counts as 1
  double sign = 1;      // -1 for Short
};

struct Holdings {
  std::vector<std::string> options;      // streamer symbols, in position order
  std::map<std::string, OptionHolding> by_symbol;
  std::vector<std::string> underlyings;  // distinct, subscribable
  // Also counts open options whose symbol could not be converted, so it can exceed the size of
  // `options`.
  int open_option_count = 0;
};

Holdings read_holdings(const std::string& account) {
  Holdings h;
  std::set<std::string> seen_underlyings;
  auto conn = db::get_connection();
  for (const auto& row : conn.query(
           "SELECT id, symbol, underlying_symbol, instrument_type, direction, quantity "
           "FROM positions WHERE account_number = ? AND status = 'open' ORDER BY id",
           {account})) {
    const std::string underlying = row["underlying_symbol"].text_or("");
    // Runs for each position before the option test, so the underlying of an option is quoted even
    // when no shares of it are held. The insert comes last and keeps the list free of duplicates.
    if (!underlying.empty() && !excluded_underlying(underlying) &&
        seen_underlyings.insert(underlying).second) {
      h.underlyings.push_back(underlying);
    }
    // A substring test, so any instrument type containing "Option" passes, "Equity Option" among
    // them.
    if (row["instrument_type"].text_or("").find("Option") == std::string::npos) continue;
    ++h.open_option_count;
    std::string streamer;
    try {
      streamer = occ_to_dxfeed(row["symbol"].text_or(""));
    } catch (const std::invalid_argument&) {
      // One unreadable symbol drops only that option from the subscription; it stays in the open
      // count.
      continue;
    }
    OptionHolding holding;
    holding.position_id = row["id"].as_int();
    const double quantity = row["quantity"].double_or(0);
    holding.quantity = quantity == 0 ? 1 : quantity;
    holding.sign = row["direction"].text_or("") == "Short" ? -1 : 1;
    // Tested before the assignment below creates the key; the other way round no symbol would ever
    // be listed.
    if (!h.by_symbol.contains(streamer)) h.options.push_back(streamer);
    h.by_symbol[streamer] = holding;
  }
  return h;
}

// ---- Greeks snapshot: writing -----------------------------------------------------------------

void write_greeks(const Holdings& h, const SessionRecords& records, const std::string& at,
                  SnapshotSummary& s) {
  for (const auto& symbol : h.options) {
    auto found = records.greeks.find(symbol);
    if (found == records.greeks.end()) {
      // A symbol the feed did not answer for is reported in the summary and does not fail the
      // snapshot.
      s.missing_greeks.push_back(symbol);
      continue;
    }
    const FeedRecord& g = found->second;
    const std::int64_t id = h.by_symbol.at(symbol).position_id;
    // Each symbol has its own connection and commit: its history row and its price land together,
    // and an error at a later symbol leaves the earlier ones stored.
    auto conn = db::get_connection();
    conn.execute(
        "INSERT INTO greeks_history (position_id, snapshot_at, delta, gamma, theta, vega, rho, "
        "iv, option_price) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {id, at, g.get("delta"), g.get("gamma"), g.get("theta"), g.get("vega"), g.get("rho"),
         g.get("volatility"), g.get("price")});
    // Without a price in the record the position keeps its previous current_price, while the
    // history row gets NULL.
    if (auto price = g.get("price")) {
      conn.execute("UPDATE positions SET current_price = ? WHERE id = ?", {*price, id});
    }
    conn.commit();
    ++s.greeks_written;
    s.symbols_seen.push_back(symbol);
  }
}

std::optional<double> zero_as_null(double value) {
  return value == 0 ? std::nullopt : std::optional<double>(value);
}

void store_underlying_quote(const std::string& symbol, double bid, double ask, double mid,
                            const std::string& at) {
  auto conn = db::get_connection();
  // The condition names no account, so open equity positions in this symbol are repriced in every
  // account. Option positions get their price from write_greeks instead.
  conn.execute(
      "UPDATE positions SET current_price = ? WHERE status = 'open' AND "
      "instrument_type = 'Equity' AND underlying_symbol = ?",
      {mid, symbol});
  upsert_underlying_quote(conn, symbol, mid, zero_as_null(bid), zero_as_null(ask), at);
  conn.commit();
}

void write_quotes(const Holdings& h, const SessionRecords& records, const std::string& at,
                  SnapshotSummary& s) {
  for (const auto& symbol : h.underlyings) {
    auto found = records.quotes.find(symbol);
    if (found == records.quotes.end()) {
      s.missing_quotes.push_back(symbol);
      continue;
    }
    UnderlyingQuote q;
    q.symbol = symbol;
    // An absent side becomes 0, which mid_of treats as no price. The symbol is then listed as
    // stale, and the price stored earlier stays untouched.
    q.bid = found->second.get("bidPrice").value_or(0);
    q.ask = found->second.get("askPrice").value_or(0);
    q.mid = mid_of(q.bid, q.ask);
    if (q.mid) {
      store_underlying_quote(symbol, q.bid, q.ask, *q.mid, at);
      q.wrote = true;
    } else {
      s.stale_underlyings.push_back(symbol);
    }
    s.underlying_quotes.push_back(q);
    s.underlyings_seen.push_back(symbol);
    // Counts quotes that arrived, including those without a mid; `wrote` on each entry tells which
    // were stored.
    ++s.quotes_written;
  }
  // Option quotes are only counted and listed; no table receives them here.
  for (const auto& symbol : h.options) {
    if (!records.quotes.contains(symbol)) continue;
    s.underlyings_seen.push_back(symbol);
    ++s.quotes_written;
  }
}

void write_portfolio_greeks(const std::string& account, const Holdings& h,
                            const SessionRecords& records, const std::string& at) {
  double delta = 0, gamma = 0, theta = 0, vega = 0;
  bool any = false;
  for (const auto& [symbol, holding] : h.by_symbol) {
    auto found = records.greeks.find(symbol);
    if (found == records.greeks.end()) continue;
    any = true;
    // Short positions enter negatively: two short contracts with delta 0.30 contribute -0.60.
    const double weight = holding.quantity * holding.sign;
    delta += found->second.get("delta").value_or(0) * weight;
    gamma += found->second.get("gamma").value_or(0) * weight;
    theta += found->second.get("theta").value_or(0) * weight;
    vega += found->second.get("vega").value_or(0) * weight;
  }
  // Without this an unanswered session would record a row of zeros, which would look like a flat
  // portfolio.
  if (!any) return;
  auto conn = db::get_connection();
  conn.execute(
      "INSERT INTO portfolio_greeks_history (account_number, snapshot_at, total_delta, "
      "total_gamma, total_theta, total_vega, open_position_count) VALUES (?, ?, ?, ?, ?, ?, ?)",
      {account, at, pyfmt::round_half_even(delta, 6), pyfmt::round_half_even(gamma, 6),
       pyfmt::round_half_even(theta, 6), pyfmt::round_half_even(vega, 6),
       static_cast<long long>(h.open_option_count)});
  conn.commit();
}

void prune_history() {
  // The comparison below is between texts, so it relies on the cutoff having the same utc_iso_z
  // form as the stored snapshot_at values. A row exactly at the cutoff is kept.
  const std::string cutoff =
      clock::utc_iso_z(clock::now() - std::chrono::hours(24 * GREEKS_RETENTION_DAYS));
  auto conn = db::get_connection();
  conn.execute("DELETE FROM greeks_history WHERE snapshot_at < ?", {cutoff});
  conn.execute("DELETE FROM portfolio_greeks_history WHERE snapshot_at < ?", {cutoff});
  conn.commit();
}

// "<n> <label> (<first five>[…])".
std::string symbol_piece(const std::vector<std::string>& symbols, const char* label) {
  std::string list;
  for (std::size_t i = 0; i < symbols.size() && i < 5; ++i) {
    if (i) list += ", ";
    list += symbols[i];
  }
  // Follows the fifth symbol directly. Seven symbols labelled stale read "7 stale (A, B, C, D,
  // E…)", the number being the full count.
  if (symbols.size() > 5) list += kEllipsis;
  return fmt::format("{} {} ({})", symbols.size(), label, list);
}

std::string completion_text(const SnapshotSummary& s) {
  // With one stale and two missing underlyings the sentence ends in "underlyings: 1 stale (X); 2
  // missing (Y, Z)". Options without Greeks are left to summary_detail.
  std::string text = fmt::format("DXLink snapshot complete {} {} Greeks, {} quotes written", kDash,
                                 s.greeks_written, s.quotes_written);
  std::vector<std::string> pieces;
  if (!s.stale_underlyings.empty()) pieces.push_back(symbol_piece(s.stale_underlyings, "stale"));
  if (!s.missing_quotes.empty()) pieces.push_back(symbol_piece(s.missing_quotes, "missing"));
  if (pieces.empty()) return text;
  text += fmt::format(" {} underlyings: ", kDash);
  for (std::size_t i = 0; i < pieces.size(); ++i) text += (i ? "; " : "") + pieces[i];
  return text;
}

void log_failure(const std::string& text) {
  try {
    db::log_agent_event(kAgent, "error", text);
  } catch (...) {
    // The failure is returned to the caller; a locked database must not turn it into a throw.
  }
}

}  // namespace

// ---- Public ----------------------------------------------------------------------------------

std::optional<double> FeedRecord::get(const std::string& field) const {
  auto it = values.find(field);
  // An unknown field and a field whose value was unreadable both give nullopt; callers cannot tell
  // them apart.
  return it == values.end() ? std::nullopt : it->second;
}

void upsert_underlying_quote(sql::Db& conn, const std::string& symbol, double mid,
                             std::optional<double> bid, std::optional<double> ask,
                             const std::string& snapshot_at) {
  // Creates the table before its first use if need be. Nothing is committed here, so the quote
  // stays only if the caller commits.
  init_db::ensure_table(conn, "underlying_quotes");
  conn.execute(
      "INSERT INTO underlying_quotes (symbol, mid, bid, ask, snapshot_at) VALUES (?, ?, ?, ?, ?) "
      "ON CONFLICT(symbol) DO UPDATE SET mid = excluded.mid, bid = excluded.bid, "
      "ask = excluded.ask, snapshot_at = excluded.snapshot_at",
      {symbol, mid, bid, ask, snapshot_at});
}

std::string occ_to_dxfeed(std::string_view occ_symbol) {
  auto refuse = [&]() -> std::invalid_argument {
    return std::invalid_argument("Cannot parse OCC symbol: '" + std::string(occ_symbol) + "'");
  };
  std::string padded = text::strip(occ_symbol);
  if (padded.size() > 21) throw refuse();
  // An OCC symbol is 21 characters: root 6, date 6, type 1, strike 8. Padding keeps the fixed
  // slices below within bounds; a text that was too short then fails the digit tests, because
  // blanks are not digits.
  padded.resize(21, ' ');
  const std::string root = text::strip(std::string_view(padded).substr(0, 6));
  const std::string_view date = std::string_view(padded).substr(6, 6);
  const char type = padded[12];
  const std::string_view strike = std::string_view(padded).substr(13, 8);
  // Only letters and digits are accepted, so a root with a dot or slash is refused and
  // read_holdings leaves that option out.
  const bool root_ok = !root.empty() && std::all_of(root.begin(), root.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
  });
  if (!root_ok || !is_digits(date) || (type != 'C' && type != 'P') || !is_digits(strike)) {
    throw refuse();
  }
  // The strike is stored in thousandths: "00012500" is 12.5. The {:g} format drops trailing zeros,
  // so "SPY   240119C00450000" becomes ".SPY240119C450".
  const double value = std::stod(std::string(strike)) / 1000.0;
  return fmt::format(".{}{}{}{:g}", root, date, type, value);
}

std::vector<FeedRecord> parse_compact(const std::vector<std::string>& fields,
                                      const json& values) {
  std::vector<FeedRecord> out;
  if (!values.is_array() || fields.empty()) return out;
  const std::size_t n = fields.size();
  // Steps by whole records. With six fields, 14 values give two records and the last two values
  // are ignored, so no record is half filled.
  for (std::size_t start = 0; start + n <= values.size(); start += n) {
    FeedRecord record;
    for (std::size_t i = 0; i < n; ++i) {
      const json& value = values[start + i];
      if (fields[i] == "eventType") {
        record.event_type = feed_text(value);
      } else if (fields[i] == "eventSymbol") {
        record.event_symbol = feed_text(value);
      } else {
        // The key is stored even when the value is no number, as nullopt.
        record.values[fields[i]] = feed_number(value);
      }
    }
    out.push_back(std::move(record));
  }
  return out;
}

SessionRecords _stream(const std::string& url, const std::string& token,
                       const std::vector<std::string>& option_symbols,
                       const std::vector<std::string>& underlying_symbols,
                       milliseconds time_limit, bool include_summary,
                       const StreamOptions& options) {
  const Timings& t = options.timings;
  // The filtered list serves both the subscription and the collector. An excluded symbol left in
  // the collector would get no quote, and complete would stay false until the time limit.
  std::vector<std::string> underlyings;
  std::copy_if(underlying_symbols.begin(), underlying_symbols.end(),
               std::back_inserter(underlyings), [](const std::string& symbol) {
                 return !symbol.empty() && !excluded_underlying(symbol);
               });
  Session session(url, options);
  session.send({{"type", "SETUP"},
                {"channel", 0},
                {"keepaliveTimeout", 60},
                {"acceptKeepaliveTimeout", 60},
                {"version", CLIENT_VERSION}});
  session.send({{"type", "AUTH"}, {"channel", 0}, {"token", token}});
  // Another AUTH_STATE, such as a refusal, is read past, so a rejected token shows up as this
  // time-out.
  session.await(t.auth_read, t.auth_deadline, "DXLink AUTH timed out", [](const json& m) {
    return text_of(m, "type") == "AUTH_STATE" && text_of(m, "state") == "AUTHORIZED";
  });

  session.send({{"type", "CHANNEL_REQUEST"},
                {"channel", kFeedChannel},
                {"service", "FEED"},
                {"parameters", {{"contract", "AUTO"}}}});
  // Nothing may be sent on the feed channel until the server has opened it.
  session.await(t.channel_read, t.channel_deadline, "DXLink CHANNEL_OPENED timed out",
                [](const json& m) {
                  return text_of(m, "type") == "CHANNEL_OPENED" && on_channel(m, kFeedChannel);
                });

  Collector collector(option_symbols, underlyings, include_summary);
  session.send(collector.feed_setup());
  // Sent without waiting for FEED_CONFIG: collect applies that message when it arrives, before it
  // decodes the data behind it.
  session.send(collector.subscription(option_symbols, underlyings));
  // time_limit bounds only this phase; authorization and channel opening have deadlines of their
  // own.
  session.collect(collector, time_limit);
  session.close();
  return collector.take_records();
}

std::string summary_detail(const SnapshotSummary& s) {
  // The ordered type keeps keys in insertion order, where plain json would sort them by name.
  ordered_json quotes = ordered_json::array();
  for (const auto& q : s.underlying_quotes) {
    quotes.push_back({{"symbol", q.symbol},
                      {"bid", q.bid},
                      {"ask", q.ask},
                      {"mid", q.mid ? ordered_json(*q.mid) : ordered_json(nullptr)},
                      {"wrote", q.wrote}});
  }
  ordered_json out;
  out["greeks_written"] = s.greeks_written;
  out["quotes_written"] = s.quotes_written;
  out["missing_greeks"] = s.missing_greeks;
  out["missing_quotes"] = s.missing_quotes;
  out["underlying_quotes"] = quotes;
  out["stale_underlyings"] = s.stale_underlyings;
  return out.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

SnapshotSummary stream_greeks_snapshot(tasty_client::TastyTradeClient& client,
                                       const std::string& account_number,
                                       std::chrono::seconds time_limit,
                                       const StreamOptions& options) {
  try {
    const Holdings h = read_holdings(account_number);
    // With nothing to subscribe, no token is requested and no agent event is logged; the empty
    // summary has no error.
    if (h.options.empty() && h.underlyings.empty()) return {};
    const StreamerToken token = streamer_token(client);
    // The `false` leaves summaries out, so the session can end once option Greeks and underlying
    // quotes are in; option quotes are kept if they happen to arrive first.
    const SessionRecords records = stream_with_retry(token.url, token.token, h.options,
                                                     h.underlyings, time_limit, false, options);
    // Taken once, so the option rows, underlying quotes and portfolio row of a snapshot share the
    // same time and can be matched by it.
    const std::string at = clock::utc_iso_z(clock::now());
    SnapshotSummary s;
    write_greeks(h, records, at, s);
    write_quotes(h, records, at, s);
    write_portfolio_greeks(account_number, h, records, at);
    prune_history();
    db::log_agent_event(kAgent, "sync", completion_text(s), summary_detail(s));
    return s;
  } catch (const std::exception& e) {
    SnapshotSummary failed;
    // The counts gathered so far are discarded with `s`, but rows committed before the failure
    // stay in the database.
    failed.error = std::string("DXLink streaming failed: ") + e.what();
    log_failure(*failed.error);
    return failed;
  }
}

std::map<std::string, LiveOptionData> stream_option_data(
    tasty_client::TastyTradeClient& client, const std::vector<std::string>& option_symbols,
    const std::vector<std::string>& underlying_symbols, std::chrono::seconds time_limit,
    const StreamOptions& options) {
  try {
    const StreamerToken token = streamer_token(client);
    // The `true` adds Summary subscriptions and makes the session wait for option quotes too.
    SessionRecords records = stream_with_retry(token.url, token.token, option_symbols,
                                               underlying_symbols, time_limit, true, options);
    std::map<std::string, LiveOptionData> out;
    for (const auto& [symbol, g] : records.greeks) {
      // Creates the entry or reuses it, so the two loops merge Greeks and quotes by symbol.
      // Underlyings come only from the second loop and keep has_greeks false.
      LiveOptionData& d = out[symbol];
      d.has_greeks = true;
      d.delta = g.get("delta");
      d.gamma = g.get("gamma");
      d.theta = g.get("theta");
      d.vega = g.get("vega");
      d.iv = g.get("volatility");
      d.price = g.get("price");
      if (auto summary = records.summaries.find(symbol); summary != records.summaries.end()) {
        d.has_summary = true;
        d.open_interest = summary->second.get("openInterest");
        d.volume = summary->second.get("dayVolume");
      }
    }
    for (const auto& [symbol, q] : records.quotes) {
      LiveOptionData& d = out[symbol];
      d.has_quote = true;
      d.bid = q.get("bidPrice");
      d.ask = q.get("askPrice");
      // A missing side counts as 0 and so gives no mid, while bid and ask keep their own nullopt.
      d.mid = mid_of(d.bid.value_or(0), d.ask.value_or(0));
    }
    return out;
  } catch (const std::exception& e) {
    log_failure(std::string("stream_option_data failed: ") + e.what());
    // Callers see a failure only as an empty map; the cause goes to the agent log.
    return {};
  }
}

}  // namespace tamsel::dxlink_streamer
