// The Intel page: one symbol's dossier and price chart, the AI fundamentals brief stream, the
// saved intel report; and the dashboard's sector summary. Every route reads desk.db on one
// connection and closes it before any outside service is asked.
#include "common/clock.h"
#include "common/json_instances.h"
#include "common/pyfmt.h"
#include "common/text.h"
#include "sidecar/Team/ai_models.h"
#include "sidecar/Team/db.h"
#include "sidecar/Team/fmp.h"
#include "sidecar/Team/keychain.h"
#include "sidecar/Team/technicals.h"
#include "sidecar/api/assistant/chat_turn.h"
#include "sidecar/api/assistant/intel_report.h"
#include "sidecar/api/assistant/symbol_context.h"
#include "sidecar/api/ledger/answer_memo.h"
#include "sidecar/api/ledger/cost_basis.h"
#include "sidecar/Team/fifo.h"
#include "sidecar/api/rate_limiter.h"
#include "sidecar/api/request_helpers.h"
#include "sidecar/api/routes.h"
#include "sidecar/api/state.h"
#include "sidecar/http/messages_client.h"
#include "sidecar/http/server.h"
#include "sidecar/http/sse.h"

#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>

namespace tamsel::api {

using http::Request;
using http::Response;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

std::string path_symbol(const Request& req) {
  // The dereference relies on _validate_symbol giving back a value for a symbol that is present; a
  // refused one has to leave by exception before it.
  return *_validate_symbol(text::strip(req.path_param("symbol")));
}

// ---- the dossier -------------------------------------------------------------------------------

// Everything the dossier reads from desk.db, read on one connection.
struct DossierRows {
  // Holds JSON values and a number, nothing tied to the connection, so intel_symbol can go on
  // using it once the connection is closed.
  ordered_json positions, cost_basis, wheel_cycles, realized, earnings, brask, brask_puts,
      zilo_radar;
  double realized_total = 0;
};

// Needs d.positions filled first, since it walks those rows. Each equity position gives one row in
// cost_basis and one in wheel_cycles, both from the same basis record, so the two lists stay in
// step. Positions of other instrument types are skipped.
void basis_rows(sql::Db& conn, const std::string& symbol, DossierRows& d) {
  d.cost_basis = ordered_json::array();
  d.wheel_cycles = ordered_json::array();
  for (const auto& p : d.positions) {
    if (p.value("instrument_type", "") != "Equity") continue;
    const std::string account = p.value("account_number", "");
    // The row is an ordered_json, so this reference binds to a converted copy, which lives until
    // the end of the loop body.
    const json& label = p["account_label"];
    // The sign is dropped, and a quantity that is null or not a number counts as 0 shares.
    const double shares = std::abs(p["quantity"].is_number() ? p["quantity"].get<double>() : 0);
    const BasisRecord b = _compute_all_in_basis(conn, symbol, account, shares);
    // Turns a missing figure into a JSON null, so the key is still present in the row.
    auto opt = [](const std::optional<double>& v) { return v ? ordered_json(*v) : ordered_json(); };
    d.cost_basis.push_back({{"account_number", account},
                            {"account_label", label},
                            {"shares", shares},
                            {"cost_basis_per_share", opt(b.cost_basis_per_share)}});
    d.wheel_cycles.push_back({{"account_number", account},
                              {"account_label", label},
                              {"shares_held", shares},
                              {"assignment_strike", opt(b.assignment_strike)},
                              {"net_premium_collected", opt(b.net_premium_collected)},
                              {"all_in_basis", opt(b.trade_history_basis)},
                              {"wheel_basis", opt(b.wheel_basis)},
                              {"share_cost_basis", opt(b.share_cost_basis)},
                              {"method", b.method}});
  }
}

// Per account that traded the symbol, the FIFO realised P&L of the underlying: the figure the
// P&L page shows for it, so lots still open add nothing.
void realized_rows(sql::Db& conn, const std::string& symbol, DossierRows& d) {
  // The user's own label wins over the account's label when it is not empty. The left join keeps
  // accounts that have trades but no row in accounts; their label is null.
  d.realized = rows(
      conn,
      "SELECT t.account_number, COALESCE(NULLIF(a.user_label, ''), a.label) AS account_label "
      "FROM trades t LEFT JOIN accounts a ON a.account_number = t.account_number "
      "WHERE t.underlying_symbol = ? OR t.symbol = ? "
      "GROUP BY t.account_number ORDER BY t.account_number",
      {symbol, symbol});
  // Fetched once, outside the loop, and shared by the pass over each account.
  const auto trades = answer_memo::desk_trades();
  double total = 0;
  for (auto& r : d.realized) {
    double net = 0;
    // Trades without an account belong to no account's lots.
    if (r["account_number"].is_string()) {
      // The FIFO pass covers the trades of the whole account and returns a figure per underlying,
      // from which only this symbol's is taken. An account that has realised nothing on it finds
      // no entry and keeps 0.
      const auto by_underlying =
          fifo::_fifo_realized(*trades, r["account_number"].get<std::string>(), {}, {}, true);
      const auto found = by_underlying.find(symbol);
      if (found != by_underlying.end()) net = found->second;
    }
    r["net"] = pyfmt::round2(net);
    // Adds the unrounded figure, so the total can differ by a cent from the sum of the rows: two
    // nets of 0.004 each show as 0.00, but total 0.008 and show as 0.01.
    total += net;
  }
  d.realized_total = pyfmt::round2(total);
}

DossierRows read_dossier_rows(const std::string& symbol) {
  DossierRows d;
  sql::Db conn = db();
  // Must come before basis_rows, which reads these positions.
  d.positions = symbol_positions(conn, symbol);
  basis_rows(conn, symbol, d);
  realized_rows(conn, symbol, d);
  d.earnings = one(conn,
                   "SELECT symbol, earnings_date, time_of_day, confirmed FROM earnings_calendar "
                   "WHERE symbol = ? ORDER BY earnings_date LIMIT 1",
                   {symbol});
  // Rows that have been evaluated sort ahead of those that have not, because the IS NULL test
  // gives 0 for them. The newest evaluation comes next, and the higher id settles a tie.
  d.brask = one(conn,
                "SELECT i.symbol, i.brask_score, i.filter_mode, i.last_evaluated_at, i.price, "
                "i.iv, i.iv_rank FROM watchlist_items i JOIN watchlists w "
                "ON w.id = i.watchlist_id WHERE w.owner = 'brask' AND i.symbol = ? "
                "ORDER BY i.last_evaluated_at IS NULL, i.last_evaluated_at DESC, i.id DESC LIMIT 1",
                {symbol});
  d.brask_puts = brask_puts(conn, symbol);
  d.zilo_radar = zilo_radar_rows(conn, symbol);
  return d;
}

// A failure is returned as an error field inside the technicals, so the rest of the dossier still
// reaches the page. No candles gives an empty object, not an error.
ordered_json technicals_of(const std::string& symbol) {
  try {
    const auto candles = fmp::get_candles(symbol, "D", 400);
    if (candles.empty()) return ordered_json::object();
    return technicals::technicals_json(candles);
  } catch (const std::exception& error) {
    return {{"error", error.what()}};
  }
}

Response intel_symbol(const Request& req) {
  const std::string symbol = path_symbol(req);
  DossierRows d = read_dossier_rows(symbol);  // the connection is closed from here on
  // Written before the outside services are asked, so the symbol is remembered even if one of them
  // fails.
  db::set_config("last_intel_symbol", symbol);
  const fmp::CompanyProfile profile = fmp::get_profile(symbol);
  // Both start as JSON null and stay so when the profile names no sector; no colour is looked up
  // then.
  ordered_json sector, color;
  if (!profile.sector.empty()) {
    sector = profile.sector;
    color = fmp::sector_color(profile.sector);
  }
  ordered_json out;
  out["symbol"] = symbol;
  out["company_name"] = profile.company_name;
  out["sector"] = sector;
  out["sector_color"] = color;
  out["positions"] = std::move(d.positions);
  out["cost_basis"] = std::move(d.cost_basis);
  out["wheel_cycles"] = std::move(d.wheel_cycles);
  out["realized_pnl_by_account"] = std::move(d.realized);
  out["realized_pnl"] = d.realized_total;
  out["earnings"] = std::move(d.earnings);
  out["brask"] = std::move(d.brask);
  out["brask_puts"] = std::move(d.brask_puts);
  out["zilo_radar"] = std::move(d.zilo_radar);
  out["technicals"] = technicals_of(symbol);
  out["financials"] = fmp::to_json(fmp::get_basic_financials(symbol));
  out["earnings_surprises"] = fmp::to_json(fmp::get_earnings_surprises(symbol, 8));
  return Response::json_ordered(out);
}

// ---- the chart -----------------------------------------------------------------------------

struct ChartRange {
  // days is how much history is requested, and bars_shown how many of the bars are drawn.
  const char* name;
  const char* resolution;
  int days;
  std::size_t bars_shown;  // 0: all
};

// More history is loaded than shown because RSI and MACD need earlier bars before their first
// useful value: "3M" requests 180 days and shows 63 bars. "5D" and "2Y" show all they load.
constexpr ChartRange kChartRanges[] = {
    {"1D", "15", 5, 26},  {"5D", "15", 7, 0},    {"1M", "D", 120, 21}, {"3M", "D", 180, 63},
    {"6M", "D", 300, 126}, {"1Y", "D", 500, 252}, {"2Y", "W", 900, 0},
};

Response intel_chart(const Request& req) {
  const std::string symbol = path_symbol(req);
  const std::string range = req.query("range").value_or("3M");
  const ChartRange* chosen = nullptr;
  for (const auto& r : kChartRanges) {
    if (range == r.name) chosen = &r;
  }
  // An unknown range, like a failed or empty lookup below, is answered with an error field in the
  // JSON rather than with a thrown HttpError.
  if (!chosen) return Response::json_ordered({{"error", "Unknown range: " + range}});
  try {
    const auto candles = fmp::get_candles(symbol, chosen->resolution, chosen->days);
    if (candles.empty()) return Response::json_ordered({{"error", "No data returned"}});
    // A bars_shown of 0 becomes the full candle count here, so compute_technicals receives a real
    // number.
    const std::size_t shown = chosen->bars_shown ? chosen->bars_shown : candles.size();
    // The three series start as empty arrays and are replaced only if the technicals could be
    // computed, so the keys are present either way. bars counts the candles loaded, not those
    // shown: "1M" can load far more than its 21.
    ordered_json out = {{"rsi_series", ordered_json::array()},
                        {"macd_series", ordered_json::array()},
                        {"price_series", ordered_json::array()},
                        {"bars", candles.size()}};
    if (auto summary = technicals::compute_technicals(candles, shown)) {
      const ordered_json full = technicals::to_json(*summary);
      for (const char* key : {"rsi_series", "macd_series", "price_series"}) out[key] = full[key];
    }
    return Response::json_ordered(out);
  } catch (const std::exception& error) {
    return Response::json_ordered({{"error", error.what()}});
  }
}

// ---- the fundamentals brief --------------------------------------------------------------------

Response intel_fundamentals(const Request& req) {
  const std::string symbol = path_symbol(req);
  _fundamentals_rl().check();
  std::string key = _load_anthropic_key();
  // Refused here, while a status code can still be sent; once the stream has begun, a failure can
  // only travel as an event.
  if (key.empty()) throw http::HttpError(503, "ANTHROPIC_API_KEY not configured");

  std::string snippet;
  {
    // The block closes the connection before brief_live_block runs.
    sql::Db conn = db();
    snippet = brief_portfolio_snippet(conn, symbol);
  }
  const std::string live = brief_live_block(symbol);
  // Shared with the stream callback, which runs after this function has returned. The messages
  // list is built with json::array explicitly, so that it becomes an array holding one message
  // object whatever the nested braces could otherwise mean.
  auto body = std::make_shared<json>(json{
      {"model", ai_models::BRIEF_MODEL},
      {"max_tokens", 8000},
      {"output_config", {{"effort", ai_models::BRIEF_EFFORT}}},
      {"system", brief_system_prompt(clock::today_local_iso())},
      {"messages",
       json::array({{{"role", "user"}, {"content", brief_user_message(symbol, live, snippet)}}})},
  });
  // The closure owns both the body and the key. call.body below is a plain pointer into that body,
  // valid for as long as the closure lives.
  return Response::event_stream([body, key = std::move(key)](http::EventSink& sink) {
    http::ClientWatch watch(sink);
    http::MessagesCall call;
    call.api_key = key;
    call.body = body.get();
    call.on_text = [&](std::string_view piece) { return watch.send({{"text", std::string(piece)}}); };
    // Lets stream_message stop asking the model for text once the client has gone.
    call.cancelled = [&] { return watch.gone(); };
    // A stream that runs to its end sends done, and one that throws sends an error event instead,
    // so the page can tell a finished brief from a cut one.
    try {
      http::stream_message(http::messages_http_client(), call);
      watch.send({{"done", true}});
    } catch (const std::exception& error) {
      watch.send({{"error", error.what()}});
    }
  });
}

// ---- the intel report ----------------------------------------------------------------------

Response save_intel_report(const Request& req) {
  const json body = object_body(req);
  // Presence is tested first because operator[] on a const json with a missing key is undefined. A
  // missing symbol or one that is not text becomes empty and is refused below.
  const json& raw = body.contains("symbol") ? body["symbol"] : json();
  const std::string given = raw.is_string() ? raw.get<std::string>() : "";
  const std::string symbol = text::upper(text::strip(given));
  if (symbol.empty()) throw http::HttpError(400, "symbol is required");
  _validate_symbol(symbol);
  // The symbol becomes part of a file name, where a slash would point into a subfolder: "BRK/B"
  // passes as a ticker elsewhere but cannot be saved here.
  if (symbol.find('/') != std::string::npos) {
    throw http::HttpError(400, "Invalid symbol: '" + given + "'");
  }
  std::optional<std::string> fundamentals;
  if (body.contains("fundamentals") && body["fundamentals"].is_string()) {
    fundamentals = body["fundamentals"].get<std::string>();
  }
  const std::string today = clock::today_local_iso();
  const std::string report = render_intel_report(
      symbol, today, body.contains("data") ? body["data"] : json::object(), fundamentals);
  // The name holds the symbol and the day, so a second save of the same symbol on one day replaces
  // the first.
  const std::string name = "Intel_" + symbol + "_" + today + ".md";
  const auto folder = paths().inbox_path;
  const auto target = folder / name;
  // Kept in the same folder as the target, so the rename stays within one file system, which
  // replacing a file in one step depends on.
  const auto partial = folder / ("." + name + ".part");
  std::error_code ec;
  // The error code is not examined here; if the folder could not be made, opening the file fails
  // and the flush test below throws.
  std::filesystem::create_directories(folder, ec);
  {
    std::ofstream file(partial, std::ios::binary | std::ios::trunc);
    file << report;
    // Flushing pushes buffered bytes out, so a full disk shows up here. A file that failed to open
    // also fails this test. The block then closes the file before the rename, which Windows can
    // refuse for an open file.
    if (!file.flush()) throw std::runtime_error("cannot write " + partial.string());
  }
  // A reader of the folder sees the old report or the new one, never half of one.
  std::filesystem::rename(partial, target, ec);
  if (ec) {
    // Removes the leftover partial file. This call overwrites ec, which does no harm because the
    // throw that follows no longer depends on it.
    std::filesystem::remove(partial, ec);
    throw std::runtime_error("cannot write " + target.string());
  }
  return Response::json_ordered({{"saved", name}});
}

// ---- the sector summary ------------------------------------------------------------------------

Response get_sector_summary(const Request& req) {
  std::vector<std::string> symbols;
  {
    sql::Db conn = db();
    const auto account = _acct(conn, req.query("account"));
    // The underlying is preferred, and the position's own symbol stands in when it is null or
    // empty. DISTINCT then folds several option contracts on one share into a single symbol.
    std::string query =
        "SELECT DISTINCT COALESCE(NULLIF(underlying_symbol, ''), symbol) AS sym FROM positions "
        "WHERE status = 'open'";
    sql::Params params;
    if (account) {
      query += " AND account_number = ?";
      params.emplace_back(*account);
    }
    for (const auto& row : conn.query(query + " ORDER BY sym", params)) {
      symbols.push_back(row["sym"].text_or(""));
    }
  }
  // With no open positions the answer is an empty list, and the outside service is not asked.
  if (symbols.empty()) return Response::json_ordered(ordered_json::array());
  return Response::json_ordered(fmp::to_json(fmp::get_sector_summary(symbols)));
}

}  // namespace

void register_intel_routes(http::Server& server) {
  server.add("GET", "/api/intel/{symbol}", intel_symbol);
  server.add("GET", "/api/intel/{symbol}/chart", intel_chart);
  server.add("GET", "/api/intel/{symbol}/fundamentals", intel_fundamentals);
  server.add("POST", "/api/intel/save", save_intel_report);
}

// Registered apart from the Intel page's routes because the summary belongs to the dashboard and
// takes an account, not a symbol.
void register_sector_routes(http::Server& server) {
  server.add("GET", "/api/sector-summary", get_sector_summary);
}

}  // namespace tamsel::api
