// Positions (stored, and closed ones rebuilt from trades) enriched with live and derived
// values; today's change of a list of symbols; the per-position suggestion routes.
#include "sidecar/api/routes/positions_routes.h"

#include "common/json_instances.h"
#include "sidecar/Team/iso_day.h"
#include "sidecar/Team/orvell_tools.h"
#include "sidecar/Team/trade_actions.h"
#include "common/clock.h"
#include "common/text.h"
#include "sidecar/api/ledger/answer_memo.h"
#include "sidecar/api/ledger/books_db.h"
#include "sidecar/Team/fifo.h"
#include "sidecar/api/ledger/json_column.h"
#include "sidecar/api/quotes/quote_cache.h"
#include "sidecar/api/request_helpers.h"
#include "common/pyfmt.h"
#include "sidecar/api/routes.h"
#include "sidecar/api/state.h"
#include "sidecar/http/server.h"

#include <date/date.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <unordered_map>

namespace tamsel::api {

using http::Request;
using http::Response;
using nlohmann::ordered_json;

namespace {

using Key = std::pair<std::string, std::string>;

// A missing key, a null and a value of another type all read as nothing, so each caller picks its
// own default. The lookup goes through find on a const row and so does not add the key.
std::optional<double> num(const ordered_json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// An empty string still counts as a value here. Callers for which empty means missing, such as
// underlying_of, have to test for it themselves.
std::optional<std::string> str(const ordered_json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// ---- stored positions -------------------------------------------------------------------

// The stored positions without `opened_at` from the trades and `open_fees` yet (the pass over
// the trades fills them in, see realized_and_openings).
ordered_json stored_positions(sql::Db& conn, const std::optional<std::string>& account,
                              const std::string& status) {
  // The always-true start lets each filter be appended with AND. A status other than open or
  // closed adds no filter and so yields both kinds. The closed filter takes any status that
  // differs from open, except a null one, which SQL matches to neither.
  std::string where = " WHERE 1 = 1";
  if (status == "open") where += " AND p.status = 'open'";
  if (status == "closed") where += " AND p.status != 'open'";
  if (account) where += " AND p.account_number = ?";
  // The subselect names one snapshot id per position, the latest by snapshot_at and on a tie the
  // highest id, so older snapshots do not multiply the rows. The left joins keep positions that
  // have no snapshot or wheel cycle, with nulls. The constant open_fees holds the column's place
  // until the trades are walked, and _snapshot_underlying_price is a working column that
  // enrich_row takes out again.
  std::string query =
      "SELECT p.id, p.account_number, p.symbol, p.underlying_symbol, p.instrument_type, "
      "p.direction, p.quantity, p.open_price, p.current_price, p.wheel_phase, "
      "p.expiration_date, p.strike, p.option_type, p.dte_at_entry, p.notes, p.status, "
      "p.capital_requirement, p.opened_at, p.closed_at, p.close_price, p.close_reason, "
      "g.delta, g.gamma, g.theta, g.vega, g.iv, g.iv_rank, g.option_price, 0 AS open_fees, "
      "w.effective_cost_basis, w.total_premium_collected AS wheel_premium_collected, "
      "g.underlying_price AS _snapshot_underlying_price "
      "FROM positions p "
      "LEFT JOIN greeks_history g ON g.id = (SELECT h.id FROM greeks_history h "
      "WHERE h.position_id = p.id ORDER BY h.snapshot_at DESC, h.id DESC LIMIT 1) "
      "LEFT JOIN wheel_cycles w ON w.id = p.wheel_cycle_id" +
      where + " ORDER BY p.instrument_type DESC, p.underlying_symbol, p.id";
  sql::Params params;
  // The account is the one placeholder in the query, since the status filters are written in as
  // fixed text.
  if (account) params.emplace_back(*account);
  ordered_json out = rows(conn, query, params);
  for (auto& row : out) {
    if (auto cap = num(row, "capital_requirement")) {
      row["capital_requirement"] = pyfmt::round_half_even(*cap, 2);
    }
  }
  return out;
}

// The opening trades (the matcher's opening actions) of one (account, symbol).
struct Openings {
  // Compared as text, which orders by time as long as the timestamps share one ISO format.
  std::string first;  // earliest executed_at
  double fees = 0;    // sum of |commission| + |fees|
  bool any = false;
};

// One pass over the trades of the account filter: the FIFO realised P&L by account and key
// (option symbol, shares by underlying), and the openings of the stored rows' (account,
// symbol) pairs, which become their `opened_at` (else their own) and `open_fees`.
fifo::FifoMatcher realized_and_openings(const std::optional<std::string>& account,
                                        ordered_json& positions) {
  // account -> symbol -> openings, looked up without building a key per trade.
  std::unordered_map<std::string, std::unordered_map<std::string, Openings>> wanted;
  // The wanted pairs are entered before the walk, so that the walk itself only looks up and never
  // inserts. Rows with a null id were rebuilt from trades and already carry their opening time and
  // fees.
  for (const auto& row : positions) {
    if (row["id"].is_null()) continue;
    wanted[str(row, "account_number").value_or("")][str(row, "symbol").value_or("")];
  }
  fifo::FifoMatcher matcher(fifo::FifoRules::realized());
  fifo::FillOutcome fill;
  const auto& openings = fifo::opening_actions();
  answer_memo::desk_trades()->scan({.account = account}, [&](const fifo::FifoTrade& t) {
    // The matcher has to see each trade, closing ones included, before the filter on opening
    // actions below leaves the lambda. Moved after that filter, it would build lots that nothing
    // closes, and the realised sums would be wrong.
    matcher.apply(t, fill);
    if (std::find(openings.begin(), openings.end(), t.action) == openings.end()) return;
    auto acct = wanted.find(t.account_number);
    if (acct == wanted.end()) return;
    auto it = acct->second.find(t.symbol);
    if (it == acct->second.end()) return;
    Openings& o = it->second;
    // Taking the minimum makes the result independent of the order in which the scan delivers the
    // trades.
    if (!o.any || t.executed_at < o.first) o.first = t.executed_at;
    o.fees += t.fee;
    o.any = true;
  });
  for (auto& row : positions) {
    if (row["id"].is_null()) continue;
    // This finds the entry made before the walk. Stored rows that share an account and a symbol
    // all get the same opening time and the same fee total.
    const auto& o =
        wanted[str(row, "account_number").value_or("")][str(row, "symbol").value_or("")];
    // Without an opening trade the row keeps its stored opened_at and the 0 the query put in
    // open_fees.
    if (!o.any) continue;
    row["opened_at"] = o.first;
    row["open_fees"] = o.fees;
  }
  return matcher;
}

// Pairs of account and symbol, the same shape as the keys that ledger_positions holds back from
// the closed rows rebuilt out of trades.
std::set<Key> open_position_keys(sql::Db& conn, const std::optional<std::string>& account) {
  std::string query = "SELECT account_number, symbol FROM positions WHERE status = 'open'";
  sql::Params params;
  if (account) {
    query += " AND account_number = ?";
    params.emplace_back(*account);
  }
  std::set<Key> keys;
  for (const auto& r : conn.query(query, params)) keys.emplace(r[0].as_text(), r[1].as_text());
  return keys;
}

// Keeps the rows whose symbol is the symbol of one of the book's trades.
void narrow_to_book(sql::Db& conn, ordered_json& positions, const fifo::TradeIdSet& ids) {
  // The ids travel as one JSON list that json_each unfolds, so a single placeholder serves however
  // many trades the book has.
  std::set<std::string> symbols;
  for (const auto& r : conn.query(
           "SELECT DISTINCT symbol FROM trades WHERE id IN (SELECT value FROM json_each(?))",
           {fifo::id_list_param(ids)})) {
    symbols.insert(r[0].text_or(""));
  }
  ordered_json kept = ordered_json::array();
  for (auto& row : positions) {
    auto symbol = str(row, "symbol");
    // A row without a text symbol cannot match and is dropped. Matching rows are moved out, which
    // leaves the old array hollow until it is replaced after the loop.
    if (symbol && symbols.count(*symbol)) kept.push_back(std::move(row));
  }
  positions = std::move(kept);
}

// ---- enrichment -------------------------------------------------------------------------

struct Dte {
  // Both values stay null until they are known, so a row without a readable expiration answers
  // null and not 0 days.
  ordered_json current = nullptr;
  ordered_json pct_elapsed = nullptr;
};

Dte days_to_expiry(const ordered_json& row, date::sys_days today) {
  Dte out;
  auto expiration = str(row, "expiration_date");
  if (!expiration) return out;
  auto expiry = ledger::parse_iso_day(*expiration);
  if (!expiry) return out;
  // A day already past counts as 0 days left, never as a negative number.
  long long current = std::max<long long>(0, (*expiry - today).count());
  out.current = current;
  auto entry = num(row, "dte_at_entry");
  // An entry value of 0 or less would make the division below meaningless, so the percentage stays
  // null. With 45 days at entry and 30 left it is (45 - 30) / 45 * 100, rounded to 33.3. With more
  // days left than at entry the result is negative and is clamped to 0.
  if (entry && *entry > 0) {
    double pct = (*entry - static_cast<double>(current)) / *entry * 100.0;
    out.pct_elapsed = pyfmt::round_half_even(std::clamp(pct, 0.0, 100.0), 1);
  }
  return out;
}

// Gives the name under which prices are looked up. A missing or empty underlying falls back to the
// row's own symbol, and the result is empty when that is missing too.
std::string underlying_of(const ordered_json& row) {
  auto u = str(row, "underlying_symbol");
  if (u && !u->empty()) return *u;
  return str(row, "symbol").value_or("");
}

// Share prices of open share positions by underlying (a later row wins).
std::map<std::string, double> share_spots(const ordered_json& positions) {
  std::map<std::string, double> spots;
  for (const auto& row : positions) {
    // The current price of an option is its premium and says nothing about where the underlying
    // trades, so options are left out.
    if (ledger::is_option_instrument(str(row, "instrument_type").value_or(""))) continue;
    if (str(row, "status") != "open") continue;
    double price = num(row, "current_price").value_or(0);
    // A price of 0 means no price, so it does not replace one found in an earlier row.
    if (price != 0) spots[underlying_of(row)] = price;
  }
  return spots;
}

// Fills in the keys that depend on prices and on the day. It works on stored and rebuilt rows
// alike and overwrites what they held under those keys, so running it again with new prices is
// possible except for the snapshot price, which the first run removes.
void enrich_row(ordered_json& row, const std::map<std::string, double>& live,
                const std::map<std::string, double>& spots, date::sys_days today) {
  std::string instrument = str(row, "instrument_type").value_or("");
  bool option = ledger::is_option_instrument(instrument);
  bool open = str(row, "status") == "open";
  auto direction = str(row, "direction");
  double open_price = num(row, "open_price").value_or(0);
  auto close_price = num(row, "close_price");
  // A row that is not open is valued at its closing price, and at its current price when none is
  // stored. Its unrealized_pnl is then the difference between opening and closing price.
  double mark = !open && close_price ? *close_price : num(row, "current_price").value_or(0);
  double quantity = num(row, "quantity").value_or(0);

  row["unrealized_pnl"] = pyfmt::round_half_even(
      _unrealized_pnl(instrument, direction, quantity, open_price, mark), 2);

  Dte dte = days_to_expiry(row, today);
  row["current_dte"] = dte.current;
  row["dte_pct_elapsed"] = dte.pct_elapsed;

  // The share of the premium that a short option has kept so far: sold at 2.00 and marked at 0.50
  // it is 75.0, marked at 3.00 it is -50.0. An opening price of 0 would divide by zero and gives
  // null, as do long options and shares.
  if (option && direction == "Short" && open_price != 0) {
    row["pct_captured"] = pyfmt::round_half_even((open_price - mark) / open_price * 100.0, 1);
  } else {
    row["pct_captured"] = nullptr;
  }

  // The working column is read and then erased whether or not it held a number, so that it does
  // not reach the answer.
  std::optional<double> snapshot_price;
  if (auto it = row.find("_snapshot_underlying_price"); it != row.end()) {
    if (it->is_number()) snapshot_price = it->get<double>();
    row.erase("_snapshot_underlying_price");
  }
  std::string underlying = underlying_of(row);
  double price = 0;
  // The sources are tried from the freshest on: the prices handed in, then the price of an open
  // share position in the same underlying, then what the row itself knows. A 0 at one stage lets
  // the next one have its turn.
  if (auto l = live.find(underlying); l != live.end()) price = l->second;
  if (price == 0) {
    if (auto s = spots.find(underlying); s != spots.end()) price = s->second;
  }
  if (price == 0) {
    // An option may fall back only to the underlying's price in its snapshot, because its own
    // current price is a premium. A share row can use its own price.
    price = option ? snapshot_price.value_or(0) : num(row, "current_price").value_or(0);
  }
  row["underlying_price"] = price != 0 ? ordered_json(pyfmt::round_half_even(price, 4)) : nullptr;

  auto option_type = str(row, "option_type");
  row["position_type"] = _auto_position_type(instrument, direction, option_type);
}

// ---- synthetic closed positions ---------------------------------------------------------

// ?1 the account (when filtered), ?2 and ?3 the matcher's opening and closing actions (JSON
// lists), ?4 the quantity below which the matcher counts a lot as closed. Every instrument
// the matcher walks takes part, index options too.
constexpr const char* kSyntheticQuery = R"SQL(
WITH fills AS (
  SELECT MIN(id) AS id, account_number, symbol, MAX(underlying_symbol) AS underlying_symbol,
         MAX(instrument_type) AS instrument_type, action, fill_price, quantity,
         MIN(executed_at) AS executed_at, MAX(expiration_date) AS expiration_date,
         MAX(strike) AS strike, MAX(option_type) AS option_type,
         action IN (SELECT value FROM json_each(?2)) AS opens
  FROM trades
  WHERE (action IN (SELECT value FROM json_each(?2))
         OR action IN (SELECT value FROM json_each(?3))) {ACCOUNT}
  GROUP BY account_number, symbol, action, fill_price, quantity, substr(executed_at, 1, 10)
), groups AS (
  SELECT account_number, symbol, MAX(underlying_symbol) AS underlying_symbol,
         MAX(instrument_type) AS instrument_type,
         SUM(CASE WHEN opens THEN quantity ELSE 0 END) AS opened,
         SUM(CASE WHEN opens THEN 0 ELSE quantity END) AS closed,
         AVG(CASE WHEN opens THEN fill_price END) AS avg_open,
         AVG(CASE WHEN opens THEN NULL ELSE fill_price END) AS avg_close,
         MIN(CASE WHEN opens THEN executed_at END) AS opened_at,
         MAX(CASE WHEN opens THEN NULL ELSE executed_at END) AS closed_at,
         MAX(CASE WHEN opens THEN NULL ELSE action END) AS close_reason,
         MAX(action = 'STO') AS any_short,
         MAX(expiration_date) AS expiration_date, MAX(strike) AS strike,
         MAX(option_type) AS option_type
  FROM fills
  GROUP BY account_number, symbol
  HAVING closed > opened - ?4 AND opened >= ?4
), open_fees AS (
  SELECT account_number, symbol,
         SUM(ABS(COALESCE(commission, 0)) + ABS(COALESCE(fees, 0))) AS fees
  FROM trades WHERE action IN (SELECT value FROM json_each(?2)) {ACCOUNT}
  GROUP BY account_number, symbol
)
SELECT g.*, COALESCE(f.fees, 0) AS open_fees
FROM groups g LEFT JOIN open_fees f
  ON f.account_number = g.account_number AND f.symbol = g.symbol
ORDER BY g.instrument_type DESC, g.underlying_symbol, g.account_number, g.symbol
)SQL";

// The marker stands in two places of the query, and both filters can share ?1 because a numbered
// placeholder may be repeated. Without an account the filters vanish while ?2 to ?4 keep their
// numbers, so the caller still has to bind something in first place.
std::string synthetic_query(bool with_account) {
  std::string q = kSyntheticQuery;
  const std::string marker = "{ACCOUNT}";
  const std::string filter = with_account ? "AND account_number = ?1" : "";
  // The search restarts from the beginning after each replacement, which ends because the inserted
  // text does not contain the marker.
  for (auto at = q.find(marker); at != std::string::npos; at = q.find(marker)) {
    q.replace(at, marker.size(), filter);
  }
  return q;
}

// Shapes one fully closed group of trades like a stored position. The null id is what marks it as
// rebuilt: the walk over the openings skips such rows, and add_lot_positions may replace them.
ordered_json synthetic_row(const sql::Row& g) {
  // Keeps the type SQLite stored, so that a whole number does not turn into a decimal in the
  // answer.
  auto value = [&](const char* col) -> ordered_json {
    const auto& v = g[col];
    if (v.is_null()) return nullptr;
    if (v.is_int()) return v.as_int();
    if (v.is_real()) return v.as_double();
    return v.as_text();
  };
  double avg_close = g["avg_close"].double_or(0);
  ordered_json row = ordered_json::object();
  row["id"] = nullptr;
  row["account_number"] = value("account_number");
  row["symbol"] = value("symbol");
  row["underlying_symbol"] = value("underlying_symbol");
  row["instrument_type"] = value("instrument_type");
  // A single sell-to-open among the fills of the group makes the whole row short.
  row["direction"] = g["any_short"].int_or(0) ? "Short" : "Long";
  // The quantity is all that was ever opened under the key, since nothing of it is left open.
  row["quantity"] = value("opened");
  row["open_price"] = pyfmt::round_half_even(g["avg_open"].double_or(0), 4);
  row["current_price"] = pyfmt::round_half_even(avg_close, 4);
  row["wheel_phase"] = nullptr;
  row["expiration_date"] = value("expiration_date");
  row["strike"] = value("strike");
  row["option_type"] = value("option_type");
  row["dte_at_entry"] = nullptr;
  // These figures describe a finished position for callers that do not enrich the rows. In the
  // positions answer enrich_row writes its own values over current_dte, dte_pct_elapsed,
  // unrealized_pnl and pct_captured.
  row["current_dte"] = 0;
  row["dte_pct_elapsed"] = 100.0;
  row["unrealized_pnl"] = 0;
  row["pct_captured"] = nullptr;
  for (const char* greek : {"delta", "gamma", "theta", "vega", "iv"}) row[greek] = nullptr;
  row["notes"] = nullptr;
  row["status"] = "closed";
  row["opened_at"] = value("opened_at");
  row["closed_at"] = value("closed_at");
  row["close_price"] = row["current_price"];
  row["close_reason"] = value("close_reason");
  row["open_fees"] = pyfmt::round_half_even(g["open_fees"].double_or(0), 2);
  return row;
}

// ---- strategies -------------------------------------------------------------------------

struct Membership {
  std::int64_t book_id = 0;
  bool primary = false;
};

struct BookInfo {
  std::string name;
  ordered_json color;
};

// Sets all four strategy keys in one go, so that each row has them in the same order whatever is
// found out later. The label is a parameter because Mixed rows, too, have neither a single book id
// nor a colour.
void set_unassigned(ordered_json& row, const char* strategy, std::set<std::int64_t> book_ids) {
  row["book_ids"] = book_ids;
  row["strategy"] = strategy;
  row["strategy_id"] = nullptr;
  row["strategy_color"] = nullptr;
}

// ---- routes -----------------------------------------------------------------------------

// What the enrichment writes; placed (null) in the ledger part so that the keys keep their
// place in each row when the live step fills them in.
constexpr const char* kEnrichedKeys[] = {"unrealized_pnl", "current_dte",     "dte_pct_elapsed",
                                         "pct_captured",   "underlying_price", "position_type"};

// ---- open lots of portfolios without broker positions -------------------------------------

// Below this a lot counts as closed (what fractional fills leave after rounding).
constexpr double kLotEpsilon = 1e-9;

// The desk's stored prices: the last mark the sync stored for an option symbol (any
// account's open position), and the last quote of each underlying (the broker's quote
// stream, else an open share position's mark). 0 counts as no price.
struct StoredMarks {
  std::map<std::string, double> options, shares;

  // A lookup that finds nothing returns no price, not 0, so that a lot without a mark can be told
  // from a worthless one.
  std::optional<double> of(bool option, const std::string& key) const {
    const auto& from = option ? options : shares;
    auto it = from.find(key);
    if (it == from.end()) return std::nullopt;
    return it->second;
  }
};

StoredMarks stored_marks(sql::Db& conn) {
  StoredMarks marks;
  // Ordered by id so that, when several accounts hold the same symbol, the mark of the position
  // with the highest id is the one that stays.
  for (const auto& r : conn.query(
           "SELECT symbol, current_price, instrument_type FROM positions WHERE status = 'open' "
           "AND current_price > 0 ORDER BY id")) {
    bool option = ledger::is_option_instrument(r[2].text_or(""));
    (option ? marks.options : marks.shares)[r[0].text_or("")] = r[1].as_double();
  }
  // The table need not exist in each ledger. It is read after the positions so that a stored quote
  // replaces the mark of a share position with the same symbol.
  if (conn.table_exists("underlying_quotes")) {
    for (const auto& r : conn.query("SELECT symbol, mid FROM underlying_quotes WHERE mid > 0")) {
      marks.shares[r[0].text_or("")] = r[1].as_double();
    }
  }
  return marks;
}

// Since when a lot key has been open, and the fees of the fills that opened what is open.
struct KeyOpening {
  // The running size of what is open under the key, long and short lots together. It is compared
  // with kLotEpsilon to see whether the key was flat before a fill.
  double open_quantity = 0;
  std::optional<std::string> first;
  // Grows with each opening fill since the key was last flat. A partial close does not reduce it;
  // only opening again from flat starts it over.
  double fees = 0;
};

// The option columns of an account's symbols as its trades carry them.
std::map<std::string, sql::Row> option_terms(sql::Db& conn, const std::string& account,
                                             const std::vector<std::string>& symbols) {
  std::map<std::string, sql::Row> out;
  // An account without open option lots needs no query.
  if (symbols.empty()) return out;
  // MAX passes over nulls, so a trade that lacks a strike or an expiration does not hide the value
  // another trade of the same symbol carries. The loop variable is not const because the rows are
  // moved into the map.
  for (auto& r : conn.query(
           "SELECT symbol, MAX(underlying_symbol) AS underlying_symbol, "
           "MAX(instrument_type) AS instrument_type, MAX(expiration_date) AS expiration_date, "
           "MAX(strike) AS strike, MAX(option_type) AS option_type FROM trades "
           "WHERE account_number = ? AND symbol IN (SELECT value FROM json_each(?)) "
           "GROUP BY symbol",
           {account, nlohmann::json(symbols).dump()})) {
    // The symbol is copied out before the row is moved, since the row can no longer be read after
    // that.
    std::string symbol = r[0].text_or("");
    out.emplace(std::move(symbol), std::move(r));
  }
  return out;
}

// Writes whole quantities without a decimal part: 3.0000000001 is within kLotEpsilon of 3 and
// becomes the integer 3, while 2.5 stays as it is.
ordered_json quantity_json(double quantity) {
  double whole = std::round(quantity);
  if (std::fabs(quantity - whole) < kLotEpsilon) return static_cast<long long>(whole);
  return quantity;
}

// One position row, keyed as a stored one, for the open lots of one side of a key.
ordered_json lot_row(const std::string& account, const std::string& key, bool option,
                     bool is_short, double quantity, double open_price,
                     const KeyOpening& opening, const sql::Row* terms,
                     std::optional<double> mark, double realized) {
  // Without terms for the key each option column reads as null.
  auto term = [&](const char* col) -> ordered_json {
    return terms ? column((*terms)[col]) : ordered_json(nullptr);
  };
  ordered_json row = ordered_json::object();
  row["id"] = nullptr;
  row["account_number"] = account;
  row["symbol"] = key;
  row["underlying_symbol"] = option ? term("underlying_symbol") : ordered_json(key);
  if (option && row["underlying_symbol"].is_null()) row["underlying_symbol"] = key;
  row["instrument_type"] = option ? term("instrument_type") : ordered_json("Equity");
  // Only an option can still be null here, as shares got their type in the line before. The
  // default has to name an option, because the type decides how the row is valued, with 100 shares
  // to a contract.
  if (row["instrument_type"].is_null()) row["instrument_type"] = "Equity Option";
  row["direction"] = is_short ? "Short" : "Long";
  row["quantity"] = quantity_json(quantity);
  row["open_price"] = pyfmt::round_half_even(open_price, 4);
  row["current_price"] = opt(mark);
  row["wheel_phase"] = nullptr;
  row["expiration_date"] = option ? term("expiration_date") : ordered_json(nullptr);
  row["strike"] = option ? term("strike") : ordered_json(nullptr);
  row["option_type"] = option ? term("option_type") : ordered_json(nullptr);
  row["dte_at_entry"] = nullptr;
  // Counts the days from the opening to the expiration, using just the date part of the timestamp.
  // Opened on the 2nd and expiring on the 16th of the same month gives 14. Expiring on the opening
  // day leaves null, which also keeps days_to_expiry from dividing by 0.
  if (opening.first && row["expiration_date"].is_string()) {
    auto from = ledger::parse_iso_day(opening.first->substr(0, 10));
    auto to = ledger::parse_iso_day(row["expiration_date"].get<std::string>());
    if (from && to && *to > *from) row["dte_at_entry"] = (*to - *from).count();
  }
  row["notes"] = nullptr;
  row["status"] = "open";
  row["capital_requirement"] = nullptr;
  row["opened_at"] = opening.first ? ordered_json(*opening.first) : ordered_json(nullptr);
  for (const char* k : {"closed_at", "close_price", "close_reason", "delta", "gamma", "theta",
                        "vega", "iv", "iv_rank", "option_price"}) {
    row[k] = nullptr;
  }
  row["open_fees"] = pyfmt::round_half_even(opening.fees, 2);
  row["effective_cost_basis"] = nullptr;
  row["wheel_premium_collected"] = nullptr;
  for (const char* k : kEnrichedKeys) row[k] = nullptr;
  row["realized_pnl"] = pyfmt::round_half_even(realized, 2);
  return row;
}

// The open lots of one account's trades as its positions: one row per key and side, with the
// lots' quantity and average opening price.
void add_account_lots(sql::Db& conn, const std::string& account, const StoredMarks& marks,
                      ordered_json& out) {
  // The matcher lives for one account and sees only its trades, so its keys need no account and
  // lots of different accounts cannot close each other.
  fifo::FifoMatcher matcher(fifo::FifoRules::realized());
  fifo::FillOutcome outcome;
  std::map<std::string, KeyOpening> option_openings, share_openings;
  answer_memo::desk_trades()->scan({.account = account}, [&](const fifo::FifoTrade& t) {
    matcher.apply(t, outcome);
    // The key must be the one the matcher files its lots under, the symbol for options and the
    // underlying for shares. Otherwise add_book would not find the opening that belongs to its
    // lots.
    KeyOpening& o = t.is_option() ? option_openings[t.symbol] : share_openings[t.underlying()];
    double closed = 0;
    // One fill can be matched against several older lots, so the closed quantity is the sum over
    // its matches.
    for (const auto& m : outcome.matches) closed += m.quantity;
    if (outcome.opened > 0) {
      // A key that was flat opens afresh: its older openings were all closed.
      if (o.open_quantity < kLotEpsilon) o = KeyOpening{.first = t.executed_at};
      // Only the part of the fee that belongs to the opened quantity counts. If a fill of 5 with a
      // fee of 1.00 opens 2, it adds 1.00 * 2 / 5 = 0.40. The cap keeps rounding from charging
      // more than the whole fee, and the test above it avoids a division by zero.
      if (t.quantity > 0) o.fees += t.fee * std::min(1.0, outcome.opened / t.quantity);
    }
    // Updated last, because the test for a flat key needs the quantity from before this fill. The
    // floor at 0 stops rounding remainders from building up below zero.
    o.open_quantity = std::max(0.0, o.open_quantity + outcome.opened - closed);
  });

  // Generic in its map types so that option and share lots go through the same code.
  auto add_book = [&](bool option, const auto& keyed, const auto& openings,
                      const std::map<std::string, sql::Row>& terms) {
    for (const auto& [key, lots] : keyed) {
      // Long and short lots of a key are summed apart, as mixing them would give an average price
      // that fits neither side.
      double qty[2] = {0, 0}, cost[2] = {0, 0};  // [long, short]
      for (const auto& lot : lots) {
        if (lot.quantity < kLotEpsilon) continue;
        const int side = lot.is_short ? 1 : 0;
        qty[side] += lot.quantity;
        // Weights each lot's price by its quantity: 10 at 2.00 and 30 at 4.00 cost 140 in all,
        // which divided by 40 gives an opening price of 3.50.
        cost[side] += lot.quantity * lot.price;
      }
      auto opening = openings.find(key);
      const KeyOpening none;
      auto term = terms.find(key);
      for (int side = 0; side < 2; ++side) {
        // Skips a side without lots and at the same time protects the average below from a
        // division by zero.
        if (qty[side] < kLotEpsilon) continue;
        out.push_back(lot_row(account, key, option, side == 1, qty[side], cost[side] / qty[side],
                              opening == openings.end() ? none : opening->second,
                              term == terms.end() ? nullptr : &term->second,
                              marks.of(option, key), matcher.realized_of(key).value_or(0)));
      }
    }
  };
  // Held in a variable because it is needed twice, first for the list of symbols whose terms are
  // fetched in one query and then for the rows. Shares carry no option terms and get an empty map.
  auto option_lots = matcher.open_option_lots();
  std::vector<std::string> symbols;
  for (const auto& entry : option_lots) symbols.push_back(entry.first);
  add_book(true, option_lots, option_openings, option_terms(conn, account, symbols));
  add_book(false, matcher.open_share_lots(), share_openings, {});
}

// A missing account or symbol becomes an empty string. Code that looks up one of these keys has to
// build it the same way, as add_lot_positions does.
std::set<Key> keys_of(const ordered_json& rows) {
  std::set<Key> keys;
  for (const auto& row : rows) {
    keys.emplace(str(row, "account_number").value_or(""), str(row, "symbol").value_or(""));
  }
  return keys;
}

// Adds the open lots of the portfolios without broker positions to the rows of an `open` or
// `all` answer (narrowed to the book, with their strategies); in `all` they stand in for the
// closed rows rebuilt from the same keys.
void add_lot_positions(sql::Db& conn, const std::optional<std::string>& account,
                       const std::string& status, std::optional<long long> book_id,
                       ordered_json& out) {
  if (status == "closed") return;
  ordered_json lots = _lot_positions(conn, account);
  if (lots.empty()) return;
  if (book_id && *book_id != 0) {
    auto ids = _book_trade_ids(book_id);
    // A book without trades has no lots either, so the rows stay as they were.
    if (!ids || ids->empty()) return;
    narrow_to_book(conn, lots, *ids);
  }
  // Needed here because the rows already in the answer had their strategies resolved before these
  // lots were added.
  _resolve_position_strategies(conn, lots);
  if (status == "all") {
    auto open = keys_of(lots);
    ordered_json kept = ordered_json::array();
    for (auto& row : out) {
      // A null id together with a status other than open identifies a closed row rebuilt from
      // trades. Stored rows have an id and are kept whatever their key.
      bool rebuilt = row["id"].is_null() && str(row, "status") != "open";
      if (rebuilt && open.count({str(row, "account_number").value_or(""),
                                 str(row, "symbol").value_or("")})) {
        continue;
      }
      kept.push_back(std::move(row));
    }
    out = std::move(kept);
  }
  // The lots go to the end, so the answer is not sorted across the two groups.
  for (auto& row : lots) out.push_back(std::move(row));
}

// A rebuilt open row without a stored mark: its unrealised P&L and premium captured are not
// known (null), not a loss of the whole premium.
void blank_unmarked_lots(ordered_json& rows) {
  // Has to run after the enrichment, which reads a missing price as 0. One short contract opened
  // at 2.00 would then show a gain of 200 and 100 percent captured, though nothing is known about
  // its value.
  for (auto& row : rows) {
    if (!row["id"].is_null() || str(row, "status") != "open") continue;
    if (!row["current_price"].is_null()) continue;
    row["unrealized_pnl"] = nullptr;
    row["pct_captured"] = nullptr;
  }
}


// The rows as the ledger alone decides them: stored and rebuilt positions narrowed to the
// book, with strategies, openings and realised P&L; the enrichment's keys still null.
ordered_json ledger_positions(sql::Db& conn, const std::optional<std::string>& account,
                              const std::string& status, std::optional<long long> book_id) {
  ordered_json out = stored_positions(conn, account, status);
  if (status != "open") {
    std::set<Key> excluded;
    // A stored row takes precedence over one rebuilt from trades, so the keys of the stored rows
    // are held back from the rebuilding.
    for (const auto& row : out) {
      excluded.emplace(str(row, "account_number").value_or(""), str(row, "symbol").value_or(""));
    }
    if (status == "all") excluded.merge(open_position_keys(conn, account));
    for (auto& row : _trades_closed_positions(conn, account, excluded)) {
      out.push_back(std::move(row));
    }
  }

  if (book_id && *book_id != 0) {
    auto ids = _book_trade_ids(book_id);
    // A book without trades answers with no rows at all, before any trade is walked.
    if (!ids || ids->empty()) return ordered_json::array();
    narrow_to_book(conn, out, *ids);
  }

  for (auto& row : out) {
    for (const char* key : kEnrichedKeys) {
      // Adds only the keys that are absent, because rebuilt rows already carry some of them with
      // values.
      if (!row.contains(key)) row[key] = nullptr;
    }
  }
  _resolve_position_strategies(conn, out);

  // Each row shows its own account's figure, however many accounts trade the symbol.
  auto realized = realized_and_openings(account, out);
  for (auto& row : out) {
    bool option = ledger::is_option_instrument(str(row, "instrument_type").value_or(""));
    // The realised sums are filed under the symbol for options and under the underlying for
    // shares, so the key is chosen by the same rule. The sums cover all trades of the account, not
    // just those of a chosen book.
    std::string key = option ? str(row, "symbol").value_or("") : underlying_of(row);
    auto of_row = realized.realized_of(str(row, "account_number").value_or(""), key);
    row["realized_pnl"] = pyfmt::round_half_even(of_row.value_or(0.0), 2);
  }
  // Comes after the loop above because lot rows arrive with their own realised figure, opening
  // time and fees.
  add_lot_positions(conn, account, status, book_id, out);
  return out;
}

// The last quote the sync stored (the broker's quote stream) for each underlying that has no
// live price: a desk without Tradier still knows where its underlyings trade.
void add_stored_quotes(sql::Db& conn, const std::vector<std::string>& underlyings,
                       std::map<std::string, double>& prices) {
  // As many prices as underlyings means that no gap is left, which saves the query.
  if (prices.size() >= underlyings.size() || !conn.table_exists("underlying_quotes")) return;
  const std::set<std::string> wanted(underlyings.begin(), underlyings.end());
  for (const auto& row : conn.query("SELECT symbol, mid FROM underlying_quotes WHERE mid != 0")) {
    const std::string symbol = row[0].text_or("");
    // Fills gaps only. A symbol already in the map keeps its price, even one of 0.
    if (wanted.count(symbol) && !prices.count(symbol)) prices[symbol] = row[1].as_double();
  }
}

Response positions(const Request& req) {
  auto conn = db();
  auto account = _acct(conn, req.query("account"));
  std::string status = req.query("status").value_or("open");
  // Any value other than closed or all is treated as open, so a mistyped status still gets an
  // answer. It also limits the kept ledger parts to three statuses.
  if (status != "closed" && status != "all") status = "open";
  auto book_id = req.query_int("book_id");

  // The ledger part is the costly one (a walk of every trade) and changes only with the
  // ledger; the prices change by the second, so only they are fetched on every poll.
  ordered_json key = {"positions", account ? ordered_json(*account) : ordered_json(nullptr),
                      status, book_id ? ordered_json(*book_id) : ordered_json(nullptr)};
  // The key has to name every input the ledger part depends on, or one request would be served the
  // rows of another. Anything new that ledger_positions is given belongs in the key too.
  auto kept = answer_memo::kept_value(
      key.dump(), [&] { return ledger_positions(conn, account, status, book_id); });
  // A copy, since the kept rows are shared between requests and the steps below write into them.
  ordered_json out = *kept;

  std::vector<std::string> underlyings;
  {
    // Rows of the same underlying ask for its price once, and the list keeps the order in which
    // the underlyings first appear.
    std::set<std::string> seen;
    for (const auto& row : out) {
      std::string u = underlying_of(row);
      if (!u.empty() && seen.insert(u).second) underlyings.push_back(u);
    }
  }
  // The live prices come first and the stored quotes then fill the gaps, so a stored quote cannot
  // displace a live one.
  auto prices = _live_underlying_prices(underlyings);
  add_stored_quotes(conn, underlyings, prices);
  _enrich_positions(out, prices, clock::today_local_iso());
  blank_unmarked_lots(out);
  return Response::json_ordered(out);
}

// Tickers from a comma-separated list: stripped, upper-cased, without empties, distinct and
// sorted.
std::vector<std::string> clean_symbols(const std::string& list) {
  // The set both removes duplicates and sorts: " spy,,QQQ,spy" comes out as QQQ, SPY.
  std::set<std::string> unique;
  std::size_t start = 0;
  // The comparison includes the end of the list so that an empty last piece, after a trailing
  // comma, is still visited and dropped. Each round moves start past a comma or past the end,
  // which ends the loop.
  while (start <= list.size()) {
    auto comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string s = text::upper(text::trim(std::string_view(list).substr(start, comma - start)));
    if (!s.empty()) unique.insert(std::move(s));
    start = comma + 1;
  }
  return {unique.begin(), unique.end()};
}

Response day_change(const Request& req) {
  auto symbols = clean_symbols(req.query("symbols").value_or(""));
  ordered_json out = ordered_json::object();
  for (const auto& [symbol, change] : _day_changes(symbols)) {
    // A symbol whose change is not known is still listed, with null, so the page can tell it from
    // one that was not asked for.
    out[symbol] = change ? ordered_json(*change) : ordered_json(nullptr);
  }
  return Response::json_ordered(out);
}

// Per-position suggestions from the assistant's tools, each kept a while per position: the
// page asks again on every render of the roll and close candidates, and each answer costs
// live option-chain calls.
TimedCache<ordered_json> _ROLL_SUGGESTIONS_CACHE(_ROLL_SUGGESTIONS_TTL);
TimedCache<ordered_json> _CLOSE_SUGGESTIONS_CACHE(_CLOSE_SUGGESTIONS_TTL);

// The position id alone is the key, so the two routes must not share a cache. A fetch that throws
// leaves before the store, so a failure is not kept unless fetch itself turns it into an answer.
Response cached_suggestion(TimedCache<ordered_json>& cache, const Request& req,
                           const std::function<ordered_json(std::int64_t)>& fetch) {
  auto id = req.path_int("position_id");
  std::string key = std::to_string(id);
  if (auto fresh = cache.fresh(key)) return Response::json_ordered(*fresh);
  ordered_json result = fetch(id);
  cache.store(key, result);
  return Response::json_ordered(result);
}

// A failure inside the tool is not caught: the route answers 500.
Response roll_suggestions(const Request& req) {
  return cached_suggestion(_ROLL_SUGGESTIONS_CACHE, req, [](std::int64_t id) {
    return orvell_tools::_suggest_roll_targets(id);
  });
}

// A failure inside the tool becomes the answer (and is kept like one).
Response close_suggestion(const Request& req) {
  return cached_suggestion(_CLOSE_SUGGESTIONS_CACHE, req, [](std::int64_t id) {
    try {
      return orvell_tools::_suggest_close_price(id);
    } catch (const std::exception& e) {
      return ordered_json{{"error", std::string("close suggestion unavailable: ") + e.what()}};
    }
  });
}

}  // namespace

std::string _auto_position_type(std::string_view instrument_type,
                                const std::optional<std::string>& direction,
                                const std::optional<std::string>& option_type) {
  // The type is tested first because direction and option type mean nothing for shares here. For a
  // short option anything but P reads as a call, for a long one anything but C as a put, and a
  // missing direction gives plain Option.
  if (!ledger::is_option_instrument(instrument_type)) return "Equity";
  if (direction == "Short") return option_type == "P" ? "Cash Secured Put" : "Covered Call";
  if (direction == "Long") return option_type == "C" ? "Long Call" : "Long Put";
  return "Option";
}

double _unrealized_pnl(std::string_view instrument_type,
                       const std::optional<std::string>& direction, double quantity,
                       double open_price, double mark) {
  // A missing direction is valued as long. Two short contracts opened at 1.50 and marked at 0.50
  // give (1.50 - 0.50) * 2 * 100 = 200, and 100 long shares going from 20 to 21 give 100.
  std::string_view dir = direction ? std::string_view(*direction) : "Long";
  if (ledger::is_option_instrument(instrument_type)) {
    return dir == "Short" ? (open_price - mark) * quantity * 100.0
                          : (mark - open_price) * quantity * 100.0;
  }
  return dir == "Long" ? (mark - open_price) * quantity : (open_price - mark) * quantity;
}

void _enrich_positions(ordered_json& rows, const std::map<std::string, double>& live_prices,
                       std::string_view today) {
  // Checked before any row is touched, so a bad date throws and leaves the rows unchanged.
  auto day = ledger::parse_iso_day(today);
  if (!day) throw std::invalid_argument("today must be YYYY-MM-DD");
  // Collected over all rows before the first one is enriched, so an option finds the price of its
  // shares even when their row comes later.
  auto spots = share_spots(rows);
  for (auto& row : rows) enrich_row(row, live_prices, spots, *day);
}

ordered_json _trades_closed_positions(sql::Db& conn, const std::optional<std::string>& account,
                                      const std::set<Key>& excluded) {
  // Bound by position to ?1 to ?4. Without an account the first is null and unused, but it has to
  // be there so that the two action lists and the threshold keep their places.
  sql::Params params{account ? sql::Value(*account) : sql::Value(),
                     nlohmann::json(fifo::opening_actions()).dump(),
                     nlohmann::json(fifo::closing_actions(fifo::FifoRules::realized())).dump(),
                     fifo::kClosedBelow};
  ordered_json out = ordered_json::array();
  // The query yields keys whose closed quantity reaches the opened one to within the threshold: 10
  // opened and 10 closed qualifies, while a key that was never opened does not.
  for (const auto& g : conn.query(synthetic_query(account.has_value()), params)) {
    Key key{g["account_number"].text_or(""), g["symbol"].text_or("")};
    if (excluded.count(key)) continue;
    out.push_back(synthetic_row(g));
  }
  return out;
}

void _resolve_position_strategies(sql::Db& conn, ordered_json& rows) {
  // Rows by (account, symbol); rows without both get no strategy keys from the books.
  std::map<Key, std::vector<std::size_t>> by_key;
  // Each row is first marked as unassigned, so the early returns below leave complete rows. The
  // map holds indexes into the array, which stay valid because no row is added or removed here.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto account = str(rows[i], "account_number");
    auto symbol = str(rows[i], "symbol");
    if (account && symbol && !account->empty() && !symbol->empty()) {
      by_key[{*account, *symbol}].push_back(i);
    }
    set_unassigned(rows[i], "Unassigned", {});
  }
  const auto& cat_path = paths().categories_path;
  // Without a categories file there are no books, and opening it read-only would have nothing to
  // open.
  if (by_key.empty() || !std::filesystem::exists(cat_path)) return;

  // Memberships first: there are usually far fewer than trades, and each names its trade.
  auto cat = sql::Db::open(cat_path.string(), {.read_only = true});
  std::unordered_map<std::int64_t, std::vector<Membership>> memberships;
  fifo::TradeIdSet trade_ids;
  for (const auto& r : cat.query("SELECT trade_id, book_id, is_primary FROM book_trades")) {
    memberships[r[0].as_int()].push_back({r[1].as_int(), r[2].int_or(0) == 1});
    trade_ids.insert(r[0].as_int());
  }
  if (memberships.empty()) return;
  std::map<std::int64_t, BookInfo> books;
  for (const auto& r : cat.query("SELECT id, name, color FROM books")) {
    const auto& color = r[2];
    books[r[0].as_int()] = {
        r[1].text_or(""), color.is_null() ? ordered_json(nullptr) : ordered_json(color.as_text())};
  }

  struct Found {
    // Sets, so that many trades in the same book count as one membership. They also give the book
    // ids in ascending order.
    std::set<std::int64_t> books;
    std::set<std::int64_t> primaries;
  };
  std::map<Key, Found> found;
  // Memberships know only the trade id, while positions are known by account and symbol. The
  // trades table of the ledger connects the two.
  for (const auto& r : conn.query(
           "SELECT id, account_number, symbol FROM trades "
           "WHERE id IN (SELECT value FROM json_each(?))",
           {fifo::id_list_param(trade_ids)})) {
    Key key{r[1].text_or(""), r[2].text_or("")};
    if (!by_key.count(key)) continue;
    auto& f = found[key];
    for (const auto& m : memberships[r[0].as_int()]) {
      f.books.insert(m.book_id);
      if (m.primary) f.primaries.insert(m.book_id);
    }
  }
  for (const auto& [key, f] : found) {
    for (std::size_t i : by_key[key]) {
      auto& row = rows[i];
      // Trades of one key with primaries in books 3 and 5 make the row Mixed, with both ids listed
      // and no strategy id. With a single primary the row takes that book's name, id and colour,
      // and without one it stays Unassigned but still lists its books.
      if (f.primaries.size() > 1) {
        set_unassigned(row, "Mixed", f.books);
        continue;
      }
      set_unassigned(row, "Unassigned", f.books);
      if (f.primaries.size() == 1) {
        auto book = books.find(*f.primaries.begin());
        // A primary that names a book missing from the books table leaves the row Unassigned, with
        // the id still in book_ids.
        if (book == books.end()) continue;
        row["strategy"] = book->second.name;
        row["strategy_id"] = book->first;
        row["strategy_color"] = book->second.color;
      }
    }
  }
}

std::vector<std::string> _lot_accounts(sql::Db& conn, const std::optional<std::string>& account) {
  // A ledger whose accounts table lacks this column has no accounts of this kind, and the query
  // below would fail on it.
  if (!conn.column_exists("accounts", "is_user_created")) return {};
  // One stored position of any status is enough to exclude an account, so its lots are not listed
  // beside its stored rows.
  std::string query =
      "SELECT a.account_number FROM accounts a WHERE COALESCE(a.is_user_created, 0) = 1 "
      "AND NOT EXISTS (SELECT 1 FROM positions p WHERE p.account_number = a.account_number)";
  sql::Params params;
  if (account) {
    query += " AND a.account_number = ?";
    params.emplace_back(*account);
  }
  std::vector<std::string> out;
  for (const auto& r : conn.query(query + " ORDER BY a.account_number", params)) {
    out.push_back(r[0].text_or(""));
  }
  return out;
}

ordered_json _lot_positions(sql::Db& conn, const std::optional<std::string>& account) {
  ordered_json out = ordered_json::array();
  auto accounts = _lot_accounts(conn, account);
  if (accounts.empty()) return out;
  // Read once for all accounts, and only when there is an account to use it for.
  auto marks = stored_marks(conn);
  for (const auto& acct : accounts) add_account_lots(conn, acct, marks, out);
  return out;
}

// Empties both caches, so the next request for any position calls its tool again. That includes
// close suggestions that were kept as errors.
void _clear_suggestion_caches() {
  _ROLL_SUGGESTIONS_CACHE.clear();
  _CLOSE_SUGGESTIONS_CACHE.clear();
}

void register_position_suggestion_routes(http::Server& server) {
  // The name in the path is the one cached_suggestion reads the id by, so both routes have to
  // spell it position_id.
  server.add("GET", "/api/positions/{position_id:int}/roll-suggestions", roll_suggestions);
  server.add("GET", "/api/positions/{position_id:int}/close-suggestion", close_suggestion);
}

void register_positions_routes(http::Server& server) {
  server.add("GET", "/api/quotes/day-change", day_change);
  server.add("GET", "/api/positions", positions);
}

}  // namespace tamsel::api
