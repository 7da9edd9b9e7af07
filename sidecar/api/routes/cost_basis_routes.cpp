// The cost basis of the open share positions, net proceeds per account and the audit of the
// premium stored on each wheel cycle.
#include "common/json_instances.h"
#include "common/text.h"
#include "sidecar/Team/lifecycle.h"
#include "sidecar/api/ledger/answer_memo.h"
#include "sidecar/api/ledger/books_db.h"
#include "sidecar/api/ledger/cost_basis.h"
#include "sidecar/api/ledger/view_tallies.h"
#include "sidecar/api/ledger/json_column.h"
#include "sidecar/Team/fifo.h"
#include "sidecar/api/request_helpers.h"
#include "common/pyfmt.h"
#include "sidecar/api/routes.h"
#include "sidecar/api/state.h"
#include "sidecar/http/server.h"

#include <cmath>
#include <unordered_map>
#include <vector>

namespace tamsel::api {

using http::Request;
using http::Response;
using nlohmann::ordered_json;

namespace {

using pyfmt::round2;

// ---- cost basis -------------------------------------------------------------------------

std::string basis_key(const std::string& underlying, const std::string& account) {
  // The separator keeps the two parts apart: without it "AB" with "C" and "A" with "BC" would give
  // the same key. Writers and readers of the map must both build their keys here.
  return underlying + '\x1f' + account;
}

// The active cycle with the latest start of every (underlying, account).
std::unordered_map<std::string, ActiveCycle> active_cycles(sql::Db& conn) {
  std::unordered_map<std::string, ActiveCycle> out;
  for (const auto& r : conn.query(
           "SELECT underlying_symbol, account_number, assignment_strike, started_at FROM "
           "wheel_cycles WHERE status = 'active' AND account_number IS NOT NULL "
           "ORDER BY started_at DESC")) {
    // try_emplace keeps the first entry for a key, and the rows come newest start first, so the
    // latest cycle wins. Replacing it with an assignment, or dropping the ORDER BY, would let an
    // older cycle through.
    out.try_emplace(basis_key(r[0].text_or(""), r[1].text_or("")),
                    ActiveCycle{r[2].double_or(0), r[3].text_or("")});
  }
  return out;
}

Response cost_basis(const Request& req) {
  // An underlying that fails validation is refused before a connection is opened.
  auto underlying = _validate_symbol(req.query("underlying"), "underlying");
  auto conn = db();
  auto account = _acct(conn, req.query("account"));
  std::string q =
      "SELECT underlying_symbol, account_number, quantity FROM positions WHERE status = 'open' "
      "AND instrument_type = 'Equity' AND direction = 'Long'";
  sql::Params params;
  if (account) {
    q += " AND account_number = ?";
    params.emplace_back(*account);
  }
  if (underlying) {
    q += " AND underlying_symbol = ?";
    params.emplace_back(*underlying);
  }
  auto positions = conn.query(q + " ORDER BY underlying_symbol", params);

  // The kept tallies of the account hold every position's trades (a query per position costs
  // far more on a large ledger).
  auto kept = positions.empty() ? nullptr : tallies::kept(account);
  // Read once for all positions, which saves a query per row in the loop below.
  auto cycles = active_cycles(conn);

  ordered_json list = ordered_json::array();
  for (const auto& r : positions) {
    std::string und = r[0].text_or("");
    std::string acct = r[1].text_or("");
    // The sign of the stored quantity is dropped, and a null quantity counts as 0 shares.
    double shares = std::fabs(r[2].double_or(0));
    auto key = basis_key(und, acct);
    auto c = cycles.find(key);
    // kept is set to null when there are no positions, and then this loop does not run. The
    // reference points into kept, which has to stay alive for the whole loop.
    const auto& history = kept->basis.of(und, acct);
    // A position without an active cycle passes no cycle, so its basis comes from the trades, cash
    // and shares alone.
    auto basis = basis_from_trades(history.trades, history.cash,
                                   c == cycles.end() ? std::nullopt
                                                     : std::optional<ActiveCycle>(c->second),
                                   shares);
    ordered_json row = ordered_json::object();
    row["symbol"] = und;
    row["account_number"] = acct;
    // The count shown drops any fraction, but the total below uses the full figure: 10.5 shares at
    // 20.00 show as 10 shares with a total of 210.00.
    row["shares"] = static_cast<std::int64_t>(shares);
    row["cost_basis_per_share"] = opt(basis.cost_basis_per_share);
    row["trade_history_basis"] = opt(basis.trade_history_basis);
    row["wheel_basis"] = opt(basis.wheel_basis);
    row["share_cost_basis"] = opt(basis.share_cost_basis);
    // An unknown basis per share counts as 0 here, so the total is 0 while cost_basis_per_share
    // itself carries the missing value.
    row["total_cost_basis"] = round2(basis.cost_basis_per_share.value_or(0) * shares);
    row["assignment_strike"] = opt(basis.assignment_strike);
    row["net_premium_collected"] = opt(basis.net_premium_collected);
    row["method"] = basis.method;
    list.push_back(std::move(row));
  }
  return Response::json_ordered({{"positions", list}});
}

// ---- net proceeds -----------------------------------------------------------------------

struct ProceedsFilter {
  // An absent field adds no condition to the query. For trade_ids, absent means no book filter,
  // while an empty set means a book without trades, which net_proceeds answers by itself.
  std::optional<std::string> underlying, from_date, to_date;
  std::optional<fifo::TradeIdSet> trade_ids;
};

// Builds the query and its parameters side by side; each added clause must push its value in the
// same order as its question mark. The sum is rounded once, at the end.
double account_proceeds(sql::Db& conn, const std::string& account, const ProceedsFilter& f) {
  std::string q = "SELECT action, total_value, executed_at FROM trades WHERE account_number = ?";
  sql::Params params{account};
  if (f.underlying) {
    q += " AND underlying_symbol = ?";
    params.emplace_back(*f.underlying);
  }
  if (f.from_date) {
    q += " AND executed_at >= ?";
    params.emplace_back(*f.from_date);
  }
  if (f.to_date) {
    q += " AND executed_at <= ?";
    // Timestamps are compared as text, and a bare date sorts before any time on that day. Adding
    // the last second keeps trades of the closing day, such as one at T14:30:00, in the sum.
    params.emplace_back(*f.to_date + "T23:59:59");
  }
  if (f.trade_ids) {
    // The ids travel as one JSON array in one parameter, so a large book cannot exceed SQLite's
    // limit on bound variables.
    q += " AND id IN (SELECT value FROM json_each(?))";
    params.emplace_back(fifo::id_list_param(*f.trade_ids));
  }
  double sum = 0;
  for (const auto& r : conn.query(q, params)) {
    // A null total_value is handed over as no value, leaving the case to _signed_cash_flow instead
    // of turning it into 0 here.
    sum += _signed_cash_flow(r[0].text_or(""), r[1].opt_double(), r[2].text_or(""));
  }
  return round2(sum);
}

std::string account_label(sql::Db& conn, const std::string& account) {
  auto label = conn.scalar("SELECT label FROM accounts WHERE account_number = ?", {account});
  // The account number stands in when the account has no row, a null label or an empty one. The
  // list query in net_proceeds applies the same fallback in SQL.
  if (label && !label->is_null() && !label->as_text().empty()) return label->as_text();
  return account;
}

Response net_proceeds(const Request& req) {
  ProceedsFilter f;
  f.underlying = _validate_symbol(req.query("underlying"), "underlying");
  f.from_date = _parse_date_param(req.query("from_date"), "from_date");
  f.to_date = _parse_date_param(req.query("to_date"), "to_date");
  auto book_id = req.query_int("book_id");
  auto conn = db();
  auto account = _acct(conn, req.query("account"));
  f.trade_ids = _book_trade_ids(book_id);
  // An empty book answers zero at once with an empty account list, without running a query per
  // account.
  if (f.trade_ids && f.trade_ids->empty()) {
    return Response::json_ordered({{"total", 0.0}, {"by_account", ordered_json::array()}});
  }
  ordered_json by_account = ordered_json::array();
  // One requested account gives a single entry, and its value is also the total. The tracked = 1
  // condition applies to the list of all accounts below, not here.
  if (account) {
    double value = account_proceeds(conn, *account, f);
    by_account.push_back({{"account_number", *account},
                          {"label", account_label(conn, *account)},
                          {"net_proceeds", value}});
    return Response::json_ordered({{"total", value}, {"by_account", by_account}});
  }
  double total = 0;
  // The fallback label is computed in SQL so that the sort follows the name shown to the user.
  for (const auto& r : conn.query(
           "SELECT account_number, CASE WHEN label IS NULL OR label = '' THEN account_number "
           "ELSE label END AS shown FROM accounts WHERE tracked = 1 ORDER BY shown")) {
    std::string acct = r[0].text_or("");
    double value = account_proceeds(conn, acct, f);
    total += value;
    by_account.push_back(
        {{"account_number", acct}, {"label", r[1].text_or(acct)}, {"net_proceeds", value}});
  }
  // The total adds the already rounded account values, so it matches the figures listed. The
  // second rounding removes binary residue, as when 0.1 and 0.2 add up to 0.30000000000000004.
  return Response::json_ordered({{"total", round2(total)}, {"by_account", by_account}});
}

// ---- premium audit ----------------------------------------------------------------------

// The cycle's premium recomputed from its trades by the rule that wrote it.
double computed_premium(sql::Db& conn, const sql::Row& cycle) {
  // A cycle without an account has no trades to look up and counts as 0, so any stored premium
  // above the threshold is reported as drift.
  if (cycle["account_number"].is_null() || cycle["account_number"].as_text().empty()) return 0;
  std::string start = cycle["started_at"].text_or("");
  // A missing start becomes an early date, so the range reaches back over old trades instead of
  // starting from an empty text.
  if (start.empty()) start = "2000-01-01";
  std::optional<std::string> end;
  // Only a completed cycle has an end; for any other status the range stays open and later trades
  // still count.
  if (cycle["status"].text_or("") == "completed") end = cycle["completed_at"].opt_text();
  return lifecycle::cycle_premium(conn, cycle["account_number"].as_text(),
                                  cycle["underlying_symbol"].text_or(""), start, end);
}

Response cost_basis_audit(const Request& req) {
  double threshold = req.query_double("threshold").value_or(0.5);
  auto conn = db();
  auto cycles = conn.query(
      "SELECT id, underlying_symbol, account_number, status, total_premium_collected, "
      "effective_cost_basis, assignment_strike, shares_held, started_at, completed_at "
      "FROM wheel_cycles ORDER BY id");
  ordered_json drifted = ordered_json::array();
  for (const auto& c : cycles) {
    double stored = round2(c["total_premium_collected"].double_or(0));
    double computed = computed_premium(conn, c);
    // The difference must exceed the threshold: with 0.5, stored 100.00 against computed 100.50 is
    // not reported. The negated form also skips a NaN difference, which compares false.
    if (!(std::fabs(stored - computed) > threshold)) continue;
    double strike = c["assignment_strike"].double_or(0);
    double shares = c["shares_held"].double_or(0);
    // Stays null when the computed premium is 0 or effective_cost_basis gives no result.
    ordered_json eff = nullptr;
    if (computed != 0) {
      if (auto basis = lifecycle::effective_cost_basis(strike, shares, computed)) eff = *basis;
    }
    ordered_json row = ordered_json::object();
    row["cycle_id"] = c["id"].as_int();
    row["underlying"] = column(c["underlying_symbol"]);
    row["account"] = column(c["account_number"]);
    row["status"] = column(c["status"]);
    row["stored_premium"] = stored;
    row["computed_premium"] = computed;
    // Positive when the stored premium is too low: stored 100.00 and computed 112.50 give 12.50.
    row["delta"] = round2(computed - stored);
    row["stored_eff_cb"] = column(c["effective_cost_basis"]);
    row["computed_eff_cb"] = eff;
    drifted.push_back(std::move(row));
  }
  return Response::json_ordered({{"threshold", threshold},
                                 {"cycles_total", cycles.size()},
                                 {"cycles_drifted", drifted.size()},
                                 {"drifted", drifted}});
}

}  // namespace

// Only the cost basis answer goes through the memo; net proceeds are computed on each request.
void register_cost_basis_routes(http::Server& server) {
  server.add("GET", "/api/net-proceeds", net_proceeds);
  server.add("GET", "/api/cost-basis", answer_memo::memoized(cost_basis));
}

void register_cost_basis_audit_routes(http::Server& server) {
  server.add("GET", "/api/cost-basis/audit", cost_basis_audit);
}

}  // namespace tamsel::api
