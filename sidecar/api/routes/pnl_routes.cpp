// The trade list with book memberships, the P&L overview by underlying, FIFO P&L by
// underlying and the cumulative realised curve.
#include "common/json_instances.h"
#include "common/text.h"
#include "sidecar/Team/iso_day.h"
#include "sidecar/Team/trade_actions.h"
#include "sidecar/api/ledger/json_column.h"
#include "sidecar/api/ledger/answer_memo.h"
#include "sidecar/api/ledger/books_db.h"
#include "sidecar/api/ledger/view_tallies.h"
#include "sidecar/Team/fifo.h"
#include "sidecar/api/routes/positions_routes.h"
#include "sidecar/api/request_helpers.h"
#include "common/pyfmt.h"
#include "sidecar/api/routes.h"
#include "sidecar/api/state.h"
#include "sidecar/http/server.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <unordered_map>

namespace tamsel::api {

using http::Request;
using http::Response;
using nlohmann::ordered_json;

namespace {

using pyfmt::round2;

// Attaches categories.db read-only as `cat`; false (nothing attached) when it does not exist,
// which then counts as no books at all.
bool attach_books(sql::Db& conn) {
  const auto& path = paths().categories_path;
  if (!std::filesystem::exists(path)) return false;
  conn.attach(path.string(), "cat", true);
  return true;
}

// ---- trade list -------------------------------------------------------------------------

struct TradeQuery {
  std::string where = " WHERE 1 = 1";
  sql::Params params;

  void add(const std::string& clause, sql::Value value) {
    where += " AND " + clause;
    params.push_back(std::move(value));
  }
};

// The book memberships of the page's trades: trade id -> (book ids in stored order, primary).
std::unordered_map<std::int64_t, std::pair<std::vector<std::int64_t>, std::optional<std::int64_t>>>
memberships_of(sql::Db& conn, const fifo::TradeIdSet& ids) {
  std::unordered_map<std::int64_t,
                     std::pair<std::vector<std::int64_t>, std::optional<std::int64_t>>>
      out;
  for (const auto& r : conn.query(
           "SELECT trade_id, book_id, is_primary FROM cat.book_trades "
           "WHERE trade_id IN (SELECT value FROM json_each(?)) ORDER BY rowid",
           {fifo::id_list_param(ids)})) {
    auto& entry = out[r[0].as_int()];
    entry.first.push_back(r[1].as_int());
    if (r[2].int_or(0) == 1) entry.second = r[1].as_int();
  }
  return out;
}

Response trades(const Request& req) {
  long long limit = std::clamp<long long>(req.query_int("limit").value_or(10000), 1, 10000);
  long long offset = std::max<long long>(0, req.query_int("offset").value_or(0));
  auto underlying = _validate_symbol(req.query("underlying"), "underlying");
  auto book_id = req.query_int("book_id");
  auto conn = db();
  bool books = attach_books(conn);
  auto account = _acct(conn, req.query("account"));

  TradeQuery q;
  if (account) q.add("account_number = ?", *account);
  if (underlying) q.add("underlying_symbol = ?", *underlying);
  if (auto from = req.query("from_date")) q.add("executed_at >= ?", *from);
  if (auto to = req.query("to_date")) q.add("executed_at <= ?", *to + "T23:59:59");
  if (book_id && *book_id != 0) {
    if (!books) return Response::json_ordered({{"total", 0}, {"trades", ordered_json::array()}});
    q.add("id IN (SELECT trade_id FROM cat.book_trades WHERE book_id = ?)", *book_id);
  }

  auto total = conn.scalar("SELECT COUNT(*) FROM trades" + q.where, q.params);
  sql::Params page = q.params;
  page.emplace_back(limit);
  page.emplace_back(offset);
  auto found = conn.query(
      "SELECT id, executed_at, symbol, underlying_symbol, instrument_type, option_type, strike, "
      "expiration_date, action, quantity, fill_price, ABS(COALESCE(commission, 0)) + "
      "ABS(COALESCE(fees, 0)) AS fee, total_value, tasty_order_id FROM trades" +
          q.where + " ORDER BY executed_at DESC, id DESC LIMIT ? OFFSET ?",
      page);

  fifo::TradeIdSet ids;
  for (const auto& r : found) ids.insert(r["id"].as_int());
  auto members = books && !ids.empty() ? memberships_of(conn, ids)
                                       : decltype(memberships_of(conn, ids)){};

  ordered_json list = ordered_json::array();
  for (const auto& r : found) {
    ordered_json row = ordered_json::object();
    for (const char* col : {"id", "executed_at", "symbol", "underlying_symbol", "instrument_type",
                            "option_type", "strike", "expiration_date", "action", "quantity",
                            "fill_price"}) {
      row[col] = column(r[col]);
    }
    bool option = text::lower(r["instrument_type"].text_or("")).find("option") !=
                  std::string::npos;
    row["gross_proceeds"] = round2(r["fill_price"].double_or(0) * r["quantity"].double_or(0) *
                                   (option ? 100.0 : 1.0));
    row["fees"] = round2(r["fee"].double_or(0));
    row["net_proceeds"] = round2(std::fabs(r["total_value"].double_or(0)));
    row["tasty_order_id"] = column(r["tasty_order_id"]);
    auto m = members.find(r["id"].as_int());
    if (m == members.end()) {
      row["book_ids"] = ordered_json::array();
      row["primary_book_id"] = nullptr;
    } else {
      row["book_ids"] = m->second.first;
      row["primary_book_id"] =
          m->second.second ? ordered_json(*m->second.second) : ordered_json(nullptr);
    }
    list.push_back(std::move(row));
  }
  return Response::json_ordered({{"total", total ? total->as_int() : 0}, {"trades", list}});
}

// ---- unrealised P&L of open positions ---------------------------------------------------

struct OpenValue {
  std::map<std::string, double> unrealized;      // by underlying, rounded per addition
  std::map<std::string, double> share_price;     // underlying -> price of its shares
};

// An open position as the overviews value it. A text column that holds no text reads as
// missing and a number column that holds no number as 0.
struct OpenPosition {
  std::optional<std::string> underlying, instrument, direction;
  double quantity = 0, open_price = 0, current_price = 0;
  std::optional<std::int64_t> strategy_id;  // read only with the books resolved
};

// The open positions of the account; with their books (strategy_id) when `books` is set.
std::vector<OpenPosition> open_positions(sql::Db& conn, const std::optional<std::string>& account,
                                         bool books) {
  // The books need the rows' ids, accounts and symbols too.
  std::string query = books ? "SELECT id, account_number, symbol, underlying_symbol, "
                              "instrument_type, direction, quantity, open_price, current_price "
                              "FROM positions WHERE status = 'open'"
                            : "SELECT underlying_symbol, instrument_type, direction, quantity, "
                              "open_price, current_price FROM positions WHERE status = 'open'";
  sql::Params params;
  if (account) {
    query += " AND account_number = ?";
    params.emplace_back(*account);
  }
  std::vector<OpenPosition> out;
  if (books) {
    // The books resolve on the position rows as the positions list has them.
    auto found = rows(conn, query, params);
    _resolve_position_strategies(conn, found);
    for (const auto& row : found) {
      auto id = row.find("strategy_id");
      out.push_back({text_of(row, "underlying_symbol"), text_of(row, "instrument_type"),
                     text_of(row, "direction"), number(row, "quantity"),
                     number(row, "open_price"), number(row, "current_price"),
                     id != row.end() && id->is_number_integer()
                         ? std::optional<std::int64_t>(id->get<std::int64_t>())
                         : std::nullopt});
    }
    return out;
  }
  // Read straight into the records: a JSON object per row costs more than the rest of a
  // small ledger's overview.
  sql::Stmt stmt(conn, query);
  stmt.bind(params);
  // As the JSON rows read: a text or a BLOB is text, a number or NULL is not.
  auto text = [](const sql::Value& v) {
    return v.is_null() || v.is_number() ? std::nullopt : std::optional<std::string>(v.as_text());
  };
  auto num = [](const sql::Value& v) { return v.is_number() ? v.as_double() : 0.0; };
  while (stmt.step()) {
    sql::Row r = stmt.row();
    out.push_back({text(r[0]), text(r[1]), text(r[2]), num(r[3]), num(r[4]), num(r[5]),
                   std::nullopt});
  }
  return out;
}

// The open positions of the account without their books, as desk.db holds them now: kept until
// the ledger changes, since the overview and the view by underlying both read them.
std::shared_ptr<const std::vector<OpenPosition>> kept_open_positions(
    sql::Db& conn, const std::optional<std::string>& account) {
  return answer_memo::kept_part<std::vector<OpenPosition>>(
      "open positions of " + (account ? "account " + *account : std::string("every account")),
      [&] { return open_positions(conn, account, false); });
}

// The open positions valued at their current price; `keep` decides which count.
template <typename Keep>
OpenValue value_open_positions(const std::vector<OpenPosition>& positions, Keep keep) {
  OpenValue out;
  for (const auto& p : positions) {
    if (!keep(p)) continue;
    std::string und = p.underlying && !p.underlying->empty() ? *p.underlying : "OTHER";
    std::string instrument = p.instrument.value_or("");
    double mark = p.current_price;
    double pnl = _unrealized_pnl(instrument, p.direction, p.quantity, p.open_price, mark);
    out.unrealized[und] = round2(out.unrealized[und] + pnl);
    if (!ledger::is_option_instrument(instrument) && mark != 0) out.share_price[und] = mark;
  }
  return out;
}

template <typename Row>
void sort_by_abs_realized(std::vector<Row>& out) {
  std::stable_sort(out.begin(), out.end(), [](const Row& a, const Row& b) {
    return std::fabs(a["realized"].template get<double>()) >
           std::fabs(b["realized"].template get<double>());
  });
}

// ---- P&L overview -----------------------------------------------------------------------

ordered_json empty_overview() {
  return {{"total_credits", 0},
          {"total_debits", 0},
          {"net_realized", 0},
          {"unrealized", 0},
          {"by_underlying", ordered_json::array()}};
}

Response pnl(const Request& req) {
  auto from_date = _parse_date_param(req.query("from_date"), "from_date");
  auto to_date = _parse_date_param(req.query("to_date"), "to_date");
  auto book_id = req.query_int("book_id");
  auto conn = db();
  auto account = _acct(conn, req.query("account"));
  auto primary = _book_primary_trade_ids(book_id);
  if (primary && primary->empty()) return Response::json_ordered(empty_overview());

  // One pass over the account's trades; the period and the book narrow it here rather than in
  // SQL because the average holding days look at every option trade of the account. Without
  // either, the kept tallies of the account serve.
  tallies::PnlNarrowing narrowing;
  narrowing.from_date = from_date;
  if (to_date) narrowing.to_bound = *to_date + "T23:59:59";
  if (primary) narrowing.primary = &*primary;
  std::shared_ptr<const tallies::Tallies> kept;
  std::optional<tallies::PnlTally> walked;
  std::optional<fifo::RealizedTally> walked_realized;
  if (!from_date && !to_date && !primary) {
    kept = tallies::kept(account);
  } else {
    walked.emplace();
    walked_realized.emplace(fifo::FifoRules::realized(), fifo::FifoKey::Underlying);
    answer_memo::desk_trades()->scan({.account = account}, [&](const fifo::FifoTrade& t) {
      if (walked->add(t, narrowing) && !from_date) walked_realized->add(t);
    });
  }
  const tallies::PnlTally& tally = kept ? kept->pnl : *walked;
  const fifo::FifoMatcher& matcher = kept ? kept->realized.matcher() : walked_realized->matcher();
  double credits = tally.credits, debits = tally.debits;

  std::unordered_map<std::string, tallies::UnderlyingFlows> flows;
  flows.reserve(tally.flows_by_key.size());
  for (std::uint32_t k = 0; k < tally.flows_by_key.size(); ++k) {
    flows.emplace(tally.underlying_keys.text(k), tally.flows_by_key[k]);
  }

  // Realised by underlying: the FIFO sums of the symbols (shares: underlyings) of those
  // trades, each counted for the underlying its lots were opened under; or the period's net
  // proceeds when the period has a start (lots opened before it are not in view).
  std::map<std::string, double> realized;
  if (!from_date) {
    // A symbol traded in several accounts has one entry per account: sum them first.
    struct KeySum {
      bool seen = false;
      double realized = 0;
      std::string_view underlying;  // of the key's first entry
    };
    std::vector<KeySum> by_key;
    std::vector<std::uint32_t> order;  // the keys as first met
    for (const auto& k : matcher.realized_by_key()) {
      if (k.number >= by_key.size()) by_key.resize(std::size_t{k.number} + 1);
      KeySum& sum = by_key[k.number];
      if (!sum.seen) {
        sum = {true, 0.0, k.underlying_symbol};
        order.push_back(k.number);
      }
      sum.realized += k.realized;
    }
    std::unordered_map<std::string_view, double> sums;
    for (std::uint32_t key : order) {
      const KeySum& total = by_key[key];
      std::string_view und = total.underlying.empty() ? tallies::kOther : total.underlying;
      double& sum = sums[und];
      sum = round2(sum + total.realized);
    }
    for (const auto& [und, sum] : sums) realized.emplace(std::string(und), sum);
  } else {
    for (const auto& [und, f] : flows) realized[und] = f.net_proceeds;
  }
  auto avg_days = tally.holding.averages();

  bool by_book = book_id && *book_id != 0;
  auto positions = by_book ? std::make_shared<const std::vector<OpenPosition>>(
                                 open_positions(conn, account, true))
                           : kept_open_positions(conn, account);
  auto open = value_open_positions(*positions, [&](const OpenPosition& p) {
    return !by_book || p.strategy_id == *book_id;
  });

  std::set<std::string> underlyings;
  for (const auto& [und, f] : flows) underlyings.insert(und);
  for (const auto& [und, v] : realized) underlyings.insert(und);
  std::vector<ordered_json> by_underlying;
  double net_realized = 0;
  for (const auto& und : underlyings) {
    auto f = flows.find(und);
    auto r = realized.find(und);
    auto u = open.unrealized.find(und);
    auto d = avg_days.find(und);
    auto p = open.share_price.find(und);
    double real = r == realized.end() ? 0.0 : r->second;
    net_realized += real;
    ordered_json row = ordered_json::object();
    row["symbol"] = und;
    row["realized"] = real;
    row["net_proceeds"] = f == flows.end() ? 0.0 : f->second.net_proceeds;
    row["unrealized"] = u == open.unrealized.end() ? 0.0 : u->second;
    row["cost_basis"] = f == flows.end() ? 0.0 : f->second.cost;
    row["fees"] = f == flows.end() ? 0.0 : f->second.fees;
    row["avg_days"] = d == avg_days.end() ? ordered_json(nullptr) : ordered_json(d->second);
    row["last_trade"] = f == flows.end() || f->second.last_trade.empty()
                            ? ordered_json(nullptr)
                            : ordered_json(f->second.last_trade.substr(0, 10));
    row["underlying_price"] =
        p == open.share_price.end() ? ordered_json(nullptr) : ordered_json(p->second);
    by_underlying.push_back(std::move(row));
  }
  sort_by_abs_realized(by_underlying);

  double unrealized = 0;
  for (const auto& [und, v] : open.unrealized) unrealized += v;
  ordered_json out = ordered_json::object();
  out["total_credits"] = round2(credits);
  out["total_debits"] = round2(debits);
  out["net_realized"] = round2(net_realized);
  out["unrealized"] = round2(unrealized);
  out["by_underlying"] = by_underlying;
  return Response::json_ordered(out);
}

// ---- FIFO P&L by underlying -------------------------------------------------------------

std::set<std::string> underlyings_of_trades(sql::Db& conn, const fifo::TradeIdSet& ids) {
  std::set<std::string> out;
  for (const auto& r : conn.query(
           "SELECT DISTINCT underlying_symbol FROM trades "
           "WHERE id IN (SELECT value FROM json_each(?))",
           {fifo::id_list_param(ids)})) {
    out.insert(r[0].text_or(""));
  }
  return out;
}

Response pnl_by_symbol(const Request& req) {
  auto book_id = req.query_int("book_id");
  auto conn = db();
  auto account = _acct(conn, req.query("account"));
  auto ids = _book_trade_ids(book_id);
  if (ids && ids->empty()) return Response::json_ordered(ordered_json::array());

  // Without a book, the kept tallies of the account serve.
  auto realized = ids ? fifo::_fifo_realized(*answer_memo::desk_trades(), account, std::nullopt,
                                             ids, true)
                      : tallies::kept(account)->realized.result();
  std::optional<std::set<std::string>> book_underlyings;
  if (ids) book_underlyings = underlyings_of_trades(conn, *ids);
  auto open = value_open_positions(*kept_open_positions(conn, account), [&](const OpenPosition& p) {
    return !book_underlyings || (p.underlying && book_underlyings->count(*p.underlying) > 0);
  });

  std::set<std::string> underlyings;
  for (const auto& [und, v] : realized) underlyings.insert(und);
  for (const auto& [und, v] : open.unrealized) underlyings.insert(und);
  std::vector<ordered_json> out;
  for (const auto& und : underlyings) {
    auto r = realized.find(und);
    auto u = open.unrealized.find(und);
    out.push_back({{"symbol", und},
                   {"realized", round2(r == realized.end() ? 0.0 : r->second)},
                   {"unrealized", round2(u == open.unrealized.end() ? 0.0 : u->second)}});
  }
  sort_by_abs_realized(out);
  return Response::json_ordered(out);
}

// ---- cumulative realised curve ----------------------------------------------------------

Response pnl_history(const Request& req) {
  auto underlying = _validate_symbol(req.query("underlying"), "underlying");
  auto book_id = req.query_int("book_id");
  auto conn = db();
  auto account = _acct(conn, req.query("account"));
  auto ids = _book_trade_ids(book_id);
  if (ids && ids->empty()) return Response::json_ordered(ordered_json::array());

  fifo::RealizedTally tally(fifo::FifoRules::history(), fifo::FifoKey::Date);
  answer_memo::desk_trades()->scan(
      {.account = account,
       .underlying = underlying,
       .actions = std::vector<std::string>{"STO", "BTC", "STC", "BTO", "Buy", "Sell",
                                           "Expiration", "Assignment", "Exercise", "Deliver", "Transfer",
                                           "ACAT"},
       .trade_ids = ids},
      [&](const fifo::FifoTrade& t) { tally.add(t); });
  auto realized = tally.result();
  std::map<std::string, double> by_date(realized.begin(), realized.end());
  ordered_json out = ordered_json::array();
  if (by_date.empty()) return Response::json_ordered(out);
  if (auto before = ledger::shift_iso_date(by_date.begin()->first, -1)) {
    out.push_back({{"date", *before}, {"cumulative", 0.0}});
  }
  double running = 0;
  for (const auto& [day, amount] : by_date) {
    running += amount;
    out.push_back({{"date", day}, {"cumulative", round2(running)}});
  }
  return Response::json_ordered(out);
}

}  // namespace

void register_pnl_routes(http::Server& server) {
  server.add("GET", "/api/trades", trades);
  server.add("GET", "/api/pnl", answer_memo::memoized(pnl));
  server.add("GET", "/api/pnl/by-symbol", answer_memo::memoized(pnl_by_symbol));
}

void register_pnl_history_routes(http::Server& server) {
  server.add("GET", "/api/pnl/history", answer_memo::memoized(pnl_history));
}

}  // namespace tamsel::api
