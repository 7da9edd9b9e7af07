/*
 * Gives the position, quote and roll tools their shared base: it reads open positions from a
 * read-only SQLite database, turns each into a JSON record, and coerces loosely typed input.
 * Filters become SQL text plus bound values, query_positions runs them and yields ToolRow values,
 * and tool_position adds the derived numbers. The Ctx passed along holds the score and the sectors
 * found so far, so later records reuse them. Quotes and sectors come from outside services, whose
 * failures are swallowed in favour of stored data. Bad input raises exceptions, while a missing
 * position or quote comes back as an error record.
 */
#include "sidecar/Team/orvell_tools_kit.h"

#include "common/clock.h"
#include "common/pyfmt.h"
#include "common/text.h"
#include "sidecar/Team/db.h"
#include "sidecar/Team/fmp.h"
#include "sidecar/Team/iso_day.h"
#include "sidecar/Team/trade_actions.h"
#include "sidecar/Team/tradier_client.h"

#include <date/date.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace tamsel::orvell_tools {

using nlohmann::json;
using nlohmann::ordered_json;

// ---- Schemas ---------------------------------------------------------------------------------

std::string schema(const std::string& properties, const std::string& required) {
  // Both arguments are pasted in unescaped, so each must already be valid JSON text: an object for
  // the properties, an array for the required keys.
  return R"({"type":"object","properties":)" + properties + R"(,"required":)" + required + "}";
}

std::string position_id_schema() {
  // kPositionIdProperty is a bare key and value without braces, so that other schemas can list
  // further properties after it.
  return schema(std::string("{") + kPositionIdProperty + "}", R"(["position_id"])");
}

// ---- Errors and numbers ----------------------------------------------------------------------

ordered_json error(const std::string& text) { return {{"error", text}}; }

// Only the key counts: an object whose "error" is null is an error record too.
bool is_error(const ordered_json& record) { return record.is_object() && record.contains("error"); }

// A tie goes to the even digit: 0.125 at 2 digits gives 0.12, and 0.375 gives 0.38.
double r(double value, int digits) { return pyfmt::round_half_even(value, digits); }

ordered_json opt_round(const std::optional<double>& value, int digits) {
  return value ? ordered_json(r(*value, digits)) : ordered_json(nullptr);
}

// Keeps the stored type, so a quantity saved as the integer 5 is answered as 5 and not as 5.0.
ordered_json value_json(const sql::Value& v) {
  if (v.is_null()) return nullptr;
  if (v.is_int()) return v.as_int();
  if (v.is_real()) return v.as_double();
  return v.as_text();
}

// A number sent as text counts as absent here; to_number is the one that parses text.
std::optional<double> num(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  double value = it->get<double>();
  return std::isfinite(value) ? std::optional(value) : std::nullopt;
}

std::optional<double> num(const ordered_json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::optional<std::string> text_of(const ordered_json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool is_iso_date(const std::string& text) {
  // The length test comes first, so 2025-1-5 with its 8 characters is refused whatever the parser
  // would accept.
  return text.size() == 10 && ledger::parse_iso_day(text).has_value();
}

// ---- Read-only desk and its open positions ---------------------------------------------------

sql::Db read_desk() {
  // Each call opens its own connection, which waits up to 30 seconds for a lock held by a writer
  // before it fails.
  return sql::Db::open(db::db_path().string(), {.read_only = true, .busy_timeout_ms = 30000});
}

namespace {

// The subquery picks one Greeks row per position, the latest snapshot and on a tie the higher id;
// joining the history directly would repeat a position once per snapshot. The left joins keep
// positions that have no account, Greeks, cycle or quote. The text ends inside the WHERE clause,
// so that callers can append " AND ..." or an ORDER BY.
const char* const kPositionSelect =
    "SELECT p.id, p.symbol, p.underlying_symbol, p.instrument_type, p.option_type, "
    "p.direction, p.quantity, p.strike, p.expiration_date, p.dte_at_entry, p.open_price, "
    "p.current_price, p.account_number, p.notes, p.wheel_phase, "
    "COALESCE(NULLIF(a.user_label, ''), a.label) AS account_label, "
    "g.delta, g.theta, g.gamma, g.iv, g.dte AS greeks_dte, g.option_price AS current_mid, "
    // The underlying's price, so that the assignment rule of the exit formula can fire here
    // as it does in the desk brief: the latest Greeks snapshot's, else the last quote.
    "COALESCE(NULLIF(g.underlying_price, 0), NULLIF(q.mid, 0)) AS underlying_price, "
    "w.effective_cost_basis, w.total_premium_collected AS wheel_premium_collected, "
    "s.sector AS map_sector "
    "FROM positions p "
    "LEFT JOIN accounts a ON a.account_number = p.account_number "
    "LEFT JOIN greeks_history g ON g.id = (SELECT h.id FROM greeks_history h "
    "WHERE h.position_id = p.id ORDER BY h.snapshot_at DESC, h.id DESC LIMIT 1) "
    "LEFT JOIN wheel_cycles w ON w.id = p.wheel_cycle_id "
    "LEFT JOIN sector_map s ON s.symbol = p.underlying_symbol "
    "LEFT JOIN underlying_quotes q ON q.symbol = p.underlying_symbol "
    "WHERE p.status = 'open'";

// The names read here must match the columns and aliases of kPositionSelect. The quantity is taken
// on its own as the raw stored value, since the record answers with that one while the arithmetic
// uses pos.quantity.
ToolRow tool_row(const sql::Row& row) {
  ToolRow t;
  t.pos = zilo::position_input(row);
  t.quantity = row["quantity"];
  t.account = row["account_label"].opt_text();
  t.notes = row["notes"].opt_text();
  t.map_sector = row["map_sector"].opt_text();
  t.delta = row["delta"].opt_double();
  t.theta = row["theta"].opt_double();
  t.gamma = row["gamma"].opt_double();
  t.iv = row["iv"].opt_double();
  t.current_mid = row["current_mid"].opt_double();
  if (auto d = row["greeks_dte"].opt_int()) t.dte = static_cast<int>(*d);
  return t;
}

}  // namespace

// The filters are joined to the SQL as they stand, so they must begin with a blank, and outside
// values belong in params, in the order of the question marks.
std::vector<ToolRow> query_positions(const std::string& filters, const sql::Params& params) {
  auto conn = read_desk();
  std::vector<ToolRow> out;
  for (const auto& row : conn.query(std::string(kPositionSelect) + filters, params)) {
    out.push_back(tool_row(row));
  }
  return out;
}

namespace {

// The base query admits open rows only, so the id of a closed position gives none, just like an
// unknown id.
std::optional<ToolRow> load_position(std::int64_t id) {
  auto rows = query_positions(" AND p.id = ?", {id});
  if (rows.empty()) return std::nullopt;
  return rows.front();
}

}  // namespace

bool row_is_option(const ToolRow& t) { return ledger::is_option_instrument(t.pos.instrument_type); }
// The match is exact and case-sensitive; a missing or different direction is computed as long.
bool row_is_short(const ToolRow& t) { return t.pos.direction == "Short"; }
// The sign is dropped because direction tells short from long; a missing quantity counts as 0.
double abs_quantity(const ToolRow& t) { return std::fabs(t.pos.quantity.value_or(0.0)); }
double strike_of(const ToolRow& t) { return t.pos.strike.value_or(0.0); }

std::optional<std::string> upper_type(const ToolRow& t) {
  if (!t.pos.option_type || t.pos.option_type->empty()) return std::nullopt;
  return text::upper(*t.pos.option_type);
}

// Without a blank, find returns npos and substr keeps the whole symbol; "KO 250117P00060000" gives
// "KO".
std::string underlying_of(const ToolRow& t) {
  if (!t.pos.underlying_symbol.empty()) return t.pos.underlying_symbol;
  auto blank = t.pos.symbol.find(' ');
  return t.pos.symbol.substr(0, blank);
}

// The outer optional says whether the score was read, the inner one whether there is a score. A
// missing score is thus remembered and not queried again, while a read that throws leaves the
// outer one empty and is tried again.
std::optional<double> Ctx::brask_score() {
  if (!brask) {
    auto conn = read_desk();
    brask = zilo::_best_brask_score(conn);
  }
  return *brask;
}

// A failed or useless lookup is stored as none, so a list with many positions in one underlying
// asks for its profile once per Ctx.
std::optional<std::string> Ctx::sector(const ToolRow& t) {
  const auto& symbol = t.pos.underlying_symbol;
  auto found = sectors.find(symbol);
  if (found == sectors.end()) {
    std::optional<std::string> resolved;
    try {
      // May fetch (and cache) a profile that is missing or stale.
      resolved = fmp::get_profile(symbol).sector;
    } catch (const std::exception&) {
    }
    // "Unknown" is treated like no sector; otherwise it would hide the sector map's entry below.
    if (resolved && (resolved->empty() || *resolved == "Unknown")) resolved.reset();
    found = sectors.emplace(symbol, resolved).first;
  }
  // The map's sector comes from the row and is not put into the cache, which holds only what the
  // profile gave.
  return found->second ? found->second : t.map_sector;
}

namespace {

// The score is read inside the try as well, so a failure there or in the analysis only costs the
// record its exit fields.
std::optional<zilo::ExitAnalysis> exit_analysis(Ctx& ctx, const ToolRow& t) {
  try {
    return zilo::compute_exit_analysis(t.pos, {}, ctx.thresholds, ctx.brask_score());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The reference price of an option: the current mid, else the stored price, else the open.
double reference_price(const ToolRow& t) {
  // A mid of 0 is a valid price and is used; only a missing one moves on to the next source.
  if (t.current_mid) return *t.current_mid;
  if (t.pos.current_price) return *t.pos.current_price;
  return t.pos.open_price.value_or(0.0);
}

// Appends to the record tool_position has begun. A put with strike 60 opened at 1.20 breaks even
// at 58.80, a call at 61.20; without a type of P or C, both breakeven and max_loss are left out.
void add_option_numbers(Ctx& ctx, const ToolRow& t, ordered_json& out) {
  double q = abs_quantity(t);
  double strike = strike_of(t);
  double open = t.pos.open_price.value_or(0.0);
  auto type = upper_type(t);
  // The factor 100 is the number of shares per contract: 2 contracts at strike 60 give 12000.
  out["notional"] = r(q * strike * 100, 2);
  if (type == "P") {
    double breakeven = r(strike - open, 4);
    out["breakeven"] = breakeven;
    out["max_loss"] = r(breakeven * q * 100, 2);
  } else if (type == "C") {
    out["breakeven"] = r(strike + open, 4);
    out["max_loss"] = "uncapped";
  }
  double ref = reference_price(t);
  bool is_short = row_is_short(t);
  // A short gains as the price falls: 2 contracts opened at 1.20 and now at 0.50 give (1.20 -
  // 0.50) * 2 * 100 = 140, and 58.3 percent captured.
  out["unrealized_pnl"] = r((is_short ? open - ref : ref - open) * q * 100, 2);
  // Left out when the open price is 0 or missing, since it is the divisor.
  if (open > 0) out["pct_captured"] = r((is_short ? open - ref : ref - open) / open * 100, 1);
  // The exit analysis is made for short options only, so the record of a long one has none of its
  // keys.
  if (!is_short) return;
  if (auto a = exit_analysis(ctx, t)) {
    out["tes"] = a->tes;
    out["close_threshold"] = a->close_threshold;
    out["action"] = a->action;
    out["floor_breach"] = a->floor_breach;
  }
}

}  // namespace

// Base fields without a value are written as null, so they are present in each record, in this
// order; the option or share numbers follow. The sector lookup may go out to the profile service.
ordered_json tool_position(Ctx& ctx, const ToolRow& t) {
  ordered_json out;
  out["id"] = t.pos.id;
  out["account"] = opt(t.account);
  out["symbol"] = t.pos.symbol;
  out["underlying"] = t.pos.underlying_symbol;
  out["instrument_type"] = t.pos.instrument_type;
  out["direction"] = opt(t.pos.direction);
  out["quantity"] = value_json(t.quantity);
  out["strike"] = strike_of(t);
  out["option_type"] = opt(upper_type(t));
  out["expiration"] = opt(t.pos.expiration_date);
  // Taken from the latest Greeks snapshot and not counted from today, so it is as old as that
  // snapshot.
  out["dte"] = opt(t.dte);
  out["open_price"] = t.pos.open_price.value_or(0.0);
  out["current_mid"] = opt(t.current_mid);
  out["delta"] = opt(t.delta);
  out["theta"] = opt(t.theta);
  out["gamma"] = opt(t.gamma);
  out["iv"] = opt(t.iv);
  out["wheel_phase"] = opt(t.pos.wheel_phase);
  out["sector"] = opt(ctx.sector(t));
  out["notes"] = opt(t.notes);
  if (row_is_option(t)) {
    add_option_numbers(ctx, t, out);
  } else {
    double open = t.pos.open_price.value_or(0.0);
    // With no stored price the open stands in, which makes the P&L 0 instead of null.
    double current = t.pos.current_price.value_or(open);
    double quantity = t.pos.quantity.value_or(0.0);
    out["current_price"] = current;
    out["unrealized_pnl"] = r((current - open) * quantity, 2);
    out["cost_basis_total"] = r(open * quantity, 2);
  }
  return out;
}

std::variant<Loaded, ordered_json> load(Ctx& ctx, std::int64_t id) {
  auto row = load_position(id);
  if (!row) return error(fmt::format("no open position with id {}", id));
  auto record = tool_position(ctx, *row);
  // The record must be built before this line, because the row is moved from here.
  return Loaded{std::move(*row), std::move(record)};
}

namespace {

std::string without_blanks(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (!text::is_blank(c)) out += c;
  }
  return out;
}

}  // namespace

// Each condition and its value are added together, which keeps the question marks and params in
// the same order; the limit's mark stands last in the SQL, so its value is bound last.
std::vector<ToolRow> filtered_positions(const ListFilters& f) {
  std::string where;
  sql::Params params;
  if (f.symbol) {
    where += " AND upper(p.underlying_symbol) = ?";
    params.emplace_back(text::upper(*f.symbol));
  }
  if (f.account) {
    where += " AND upper(replace(COALESCE(NULLIF(a.user_label, ''), a.label), ' ', '')) = ?";
    // Label and input are both stripped of blanks and upper-cased, so "roth ira" finds "Roth IRA"
    // through ROTHIRA.
    params.emplace_back(text::upper(without_blanks(*f.account)));
  }
  if (f.direction) {
    where += " AND lower(p.direction) = ?";
    params.emplace_back(text::lower(*f.direction));
  }
  if (f.option_type) {
    where += " AND upper(p.option_type) = ?";
    params.emplace_back(text::upper(*f.option_type));
  }
  if (f.instrument) {
    // The input only selects one of two fixed conditions and never enters the SQL; another word
    // adds no condition.
    std::string kind = text::lower(*f.instrument);
    if (kind == "option") where += " AND p.instrument_type = 'Equity Option'";
    if (kind == "equity") where += " AND p.instrument_type = 'Equity'";
  }
  where += " ORDER BY p.underlying_symbol, p.expiration_date, p.strike, p.id LIMIT ?";
  // The lower bound matters: limit_of can pass -1, which SQLite would take as no limit at all.
  // Here -1 becomes 1 and 500 becomes 200.
  params.emplace_back(std::clamp(f.limit, 1, 200));
  return query_positions(where, params);
}

// ---- The quote of an underlying --------------------------------------------------------------

namespace {

std::string now_utc_iso() {
  // Cut to whole seconds, as %T would otherwise print the fraction of the clock's finer unit.
  auto now = std::chrono::floor<std::chrono::seconds>(clock::now());
  return date::format("%FT%TZ", now);
}

// Each way of having no live price, including an exception, ends in none, so that current_quote
// can go on to the stored snapshot.
std::optional<ordered_json> live_quote(const std::string& symbol) {
  try {
    if (!tradier::TradierClient::available()) return std::nullopt;
    auto client = tradier::TradierClient::from_env();
    auto quote = client.get_quote(symbol);
    if (!quote) return std::nullopt;
    auto price = num(*quote, "last");
    // The close stands in when there is no last trade; with neither, the quote is of no use.
    if (!price) price = num(*quote, "close");
    if (!price) return std::nullopt;
    return ordered_json{{"symbol", symbol},
                        {"last", *price},
                        {"change_pct", opt(num(*quote, "change_percentage"))},
                        {"bid", opt(num(*quote, "bid"))},
                        {"ask", opt(num(*quote, "ask"))},
                        {"as_of", now_utc_iso()},
                        {"source", "tradier"}};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

ordered_json current_quote(const std::string& symbol) {
  if (auto live = live_quote(symbol)) return *live;
  auto conn = read_desk();
  auto row =
      conn.query_one("SELECT mid, snapshot_at FROM underlying_quotes WHERE symbol = ?", {symbol});
  // A row whose mid is null counts as no quote.
  if (row && !(*row)["mid"].is_null()) {
    return {{"symbol", symbol},
            {"last", (*row)["mid"].as_double()},
            {"as_of", value_json((*row)["snapshot_at"])},
            {"source", "underlying_quotes (last sync, not live)"}};
  }
  return error(fmt::format("no quote available for {}", symbol));
}

// ---- Input coercion --------------------------------------------------------------------------

namespace {

// Points into the input, so it is valid only while the input lives. Null means an absent key; a
// JSON null gives a pointer to that value.
const json* field(const json& input, const char* key) {
  auto it = input.find(key);
  return it == input.end() ? nullptr : &*it;
}

}  // namespace

bool given(const json& input, const char* key) {
  const json* v = field(input, key);
  return v && !v->is_null();
}

const json& required(const json& input, const char* key) {
  const json* v = field(input, key);
  // A key holding JSON null passes this test; to_int and to_number then refuse it with InputError.
  if (!v) throw MissingField(key);
  return *v;
}

// Floats are cut toward zero and text must be a whole number: 7.9 gives 7, " 42 " gives 42, and
// the text "7.5" is refused.
std::int64_t to_int(const json& v, const char* key) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    // The bound lies just under 2^53, where a double still holds each whole number exactly, and
    // keeps the cast within the range of the target type.
    if (std::isfinite(d) && std::fabs(d) < 9.0e15) return static_cast<std::int64_t>(d);
  }
  if (v.is_string()) {
    std::string s = text::strip(v.get<std::string>());
    // strtoll reports overflow only by setting errno and never clears it, so an older error would
    // otherwise refuse a good number.
    errno = 0;
    char* end = nullptr;
    long long parsed = std::strtoll(s.c_str(), &end, 10);
    // The end must be reached, or "12abc" would pass as 12; empty text parses as 0 and is
    // therefore ruled out.
    if (!s.empty() && errno == 0 && end == s.c_str() + s.size()) return parsed;
  }
  throw InputError(fmt::format("{} must be an integer, got {}", key, v.dump()));
}

double to_number(const json& v, const char* key) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number()) {
    double d = v.get<double>();
    if (std::isfinite(d)) return d;
  }
  if (v.is_string()) {
    std::string s = text::strip(v.get<std::string>());
    char* end = nullptr;
    double parsed = std::strtod(s.c_str(), &end);
    // strtod accepts "nan" and "inf" and turns 1e999 into infinity; the finite test refuses all
    // three.
    if (!s.empty() && end == s.c_str() + s.size() && std::isfinite(parsed)) return parsed;
  }
  throw InputError(fmt::format("{} must be a number, got {}", key, v.dump()));
}

// Other values become their JSON text, so the number 60 gives "60".
std::string to_text(const json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// Empty text is false and a number is true unless it is 0; a word outside the two lists raises
// InputError instead of passing as false.
bool to_bool(const json& input, const char* key) {
  const json* v = field(input, key);
  if (!v || v->is_null()) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number()) return v->get<double>() != 0;
  if (v->is_string()) {
    std::string s = text::lower(text::strip(v->get<std::string>()));
    if (s == "true" || s == "1" || s == "yes") return true;
    if (s == "false" || s == "0" || s == "no" || s.empty()) return false;
  }
  throw InputError(fmt::format("{} must be a boolean, got {}", key, v->dump()));
}

std::optional<double> optional_number(const json& input, const char* key) {
  if (!given(input, key)) return std::nullopt;
  return to_number(*field(input, key), key);
}

// Only empty text is dropped; text of blanks alone is kept as a filter.
std::optional<std::string> optional_text(const json& input, const char* key) {
  if (!given(input, key)) return std::nullopt;
  std::string s = to_text(*field(input, key));
  if (s.empty()) return std::nullopt;
  return s;
}

int limit_of(const json& input, int fallback) {
  if (!given(input, "limit")) return fallback;
  auto n = to_int(*field(input, "limit"), "limit");
  if (n == 0) return fallback;
  // Clamped while still 64 bits wide, so that the narrowing to int cannot wrap. A negative limit
  // arrives as -1, and the caller applies its own range.
  return static_cast<int>(std::clamp<std::int64_t>(n, -1, 100000));
}

std::int64_t position_id(const json& input) {
  return to_int(required(input, "position_id"), "position_id");
}

std::string upper_symbol(const json& input) {
  return text::upper(to_text(required(input, "symbol")));
}

}  // namespace tamsel::orvell_tools
