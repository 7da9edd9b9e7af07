// The cash side of an account (totals by category, months, the paged movements and the
// Modified Dietz return), the P&L calendar, the traded underlyings and the upcoming earnings
// and dividend dates.
#include "common/clock.h"
#include "common/json_instances.h"
#include "common/text.h"
#include "sidecar/api/ledger/answer_memo.h"
#include "sidecar/api/ledger/view_tallies.h"
#include "sidecar/api/ledger/books_db.h"
#include "sidecar/Team/fifo.h"
#include "sidecar/api/ledger/modified_dietz.h"
#include "sidecar/api/request_helpers.h"
#include "common/pyfmt.h"
#include "sidecar/api/routes.h"
#include "sidecar/api/state.h"
#include "sidecar/http/errors.h"
#include "sidecar/http/server.h"

#include <algorithm>
#include <array>
#include <map>

namespace tamsel::api {

using http::Request;
using http::Response;
using nlohmann::ordered_json;

namespace {

using pyfmt::round2;

// The values the transactions route accepts as a category filter. named_category knows the same
// ones except "other".
constexpr std::array<const char*, 8> _CASH_CATEGORIES = {
    "deposit", "withdrawal", "transfer", "dividend", "interest", "fee", "adjustment", "other"};

// Must keep the keys and the order of totals_of, since empty_totals builds its table from this
// list and callers should see one shape with or without an account.
constexpr std::array<const char*, 12> _EMPTY_CASH_TOTALS_KEYS = {
    "deposits", "withdrawals",    "transfers_in",  "transfers_out",
    "dividends", "interest_earned", "interest_paid", "fees",
    "adjustments", "other",         "net_external",  "net_organic"};

// Positive, negative and net sums of one category.
struct CategorySums {
  // Amounts keep their sign, so negative is zero or below and net is positive plus negative.
  // Movements of 100 and -30 give 100, -30 and 70.
  double positive = 0, negative = 0, net = 0;
};

// The totals table from per-category sums; `other` is the net of `other_net`.
ordered_json totals_of(const std::map<std::string, CategorySums>& by_category,
                       double other_net) {
  // A category without rows reads as three zeros, so every key of the table is always present.
  auto get = [&](const char* c) {
    auto it = by_category.find(c);
    return it == by_category.end() ? CategorySums{} : it->second;
  };
  double deposits = round2(get("deposit").net), withdrawals = round2(get("withdrawal").net);
  // Transfers and interest are split by sign into two figures each, while the other categories
  // show only their net.
  double tin = round2(get("transfer").positive), tout = round2(get("transfer").negative);
  double dividends = round2(get("dividend").net);
  double iin = round2(get("interest").positive), iout = round2(get("interest").negative);
  double fees = round2(get("fee").net), adjustments = round2(get("adjustment").net);
  ordered_json t = ordered_json::object();
  t["deposits"] = deposits;
  t["withdrawals"] = withdrawals;
  t["transfers_in"] = tin;
  t["transfers_out"] = tout;
  t["dividends"] = dividends;
  t["interest_earned"] = iin;
  t["interest_paid"] = iout;
  t["fees"] = fees;
  t["adjustments"] = adjustments;
  t["other"] = round2(other_net);
  // The nets are built from the rounded figures, so they match what the table shows. Outflows are
  // added because they are already negative: deposits 1000, withdrawals -200, transfers in 50 and
  // out -30 give 820. The `other` figure enters neither net.
  t["net_external"] = round2(deposits + withdrawals + tin + tout);
  t["net_organic"] = round2(dividends + iin + iout + fees + adjustments);
  return t;
}

ordered_json empty_totals() {
  ordered_json t = ordered_json::object();
  for (const char* k : _EMPTY_CASH_TOTALS_KEYS) t[k] = 0.0;
  return t;
}

// The order of the tests matters: a user-created account is a manual portfolio whatever its broker
// says. The broker is compared without regard to case, and a NULL broker counts as tastytrade.
std::string _cash_account_status(sql::Db& conn, const std::string& account) {
  auto row = conn.query_one(
      "SELECT is_user_created, broker FROM accounts WHERE account_number = ?", {account});
  if (!row) return "no_account";
  if ((*row)[0].int_or(0) != 0) return "manual_portfolio";
  return text::lower((*row)[1].text_or("tastytrade")) == "tastytrade" ? "ok" : "non_tastytrade";
}

struct Period {
  std::string start, end;
};

// Fills in missing bounds: the end becomes today's local date, the start the account's first
// movement. An account without movements starts at its end date, which gives a period of one day.
Period _resolve_cash_dates(sql::Db& conn, const std::string& account,
                           const std::optional<std::string>& from_date,
                           const std::optional<std::string>& to_date) {
  Period p;
  p.end = to_date.value_or(clock::today_local_iso());
  if (from_date) {
    p.start = *from_date;
  } else {
    auto earliest = conn.scalar(
        "SELECT MIN(transaction_date) FROM cash_transactions WHERE account_number = ?",
        {account});
    // MIN over no rows still returns a row, holding NULL, so testing only for a result would not
    // be enough.
    p.start = earliest && !earliest->is_null() ? earliest->as_text() : p.end;
  }
  return p;
}

struct CashTotals {
  ordered_json totals;
  std::int64_t row_count = 0;
};

// One grouped query yields all sums. A category with no positive or no negative amount makes its
// CASE sum NULL, which COALESCE turns into 0. Both dates are inclusive.
CashTotals _cash_totals(sql::Db& conn, const std::string& account, const Period& p) {
  std::map<std::string, CategorySums> sums;
  CashTotals out;
  for (const auto& r : conn.query(
           "SELECT category, COALESCE(SUM(CASE WHEN amount > 0 THEN amount END), 0), "
           "COALESCE(SUM(CASE WHEN amount < 0 THEN amount END), 0), COALESCE(SUM(amount), 0), "
           "COUNT(*) FROM cash_transactions WHERE account_number = ? AND transaction_date >= ? "
           "AND transaction_date <= ? GROUP BY category",
           {account, p.start, p.end})) {
    sums[r[0].text_or("")] = {r[1].double_or(0), r[2].double_or(0), r[3].double_or(0)};
    out.row_count += r[4].int_or(0);
  }
  auto other = sums.find("other");
  out.totals = totals_of(sums, other == sums.end() ? 0.0 : other->second.net);
  return out;
}

// The value of the last snapshot up to the end of the given day. Only the date part is compared: a
// snapshot at 2024-03-05T21:00 counts for 2024-03-05, while the full text would sort after that
// date. The higher id wins a tie, and an account without an earlier snapshot gives 0.
double nlv_on_or_before(sql::Db& conn, const std::string& account, const std::string& day) {
  auto v = conn.scalar(
      "SELECT net_liquidating_value FROM account_snapshots WHERE account_number = ? AND "
      "substr(snapshot_at, 1, 10) <= ? ORDER BY snapshot_at DESC, id DESC LIMIT 1",
      {account, day});
  return v ? v->double_or(0) : 0.0;
}

ordered_json true_return_json(const TrueReturn& r) {
  // A figure that could not be computed is sent as null, which keeps it apart from a real 0.
  auto opt = [](const std::optional<double>& v) {
    return v ? ordered_json(*v) : ordered_json(nullptr);
  };
  return {{"starting_nlv", r.starting_nlv},
          {"ending_nlv", r.ending_nlv},
          {"net_contributions", r.net_contributions},
          {"organic_pnl", r.organic_pnl},
          {"weighted_capital", opt(r.weighted_capital)},
          {"organic_return_pct", opt(r.organic_return_pct)},
          {"method", r.method}};
}

// Only deposits, withdrawals and transfers are contributions, the same categories that make up
// net_external. Dividends, interest and fees are left out so that they stay part of the account's
// own result. Amounts are passed with their sign, in date order.
ordered_json true_return_of(sql::Db& conn, const std::string& account, const Period& p) {
  std::vector<Contribution> contributions;
  for (const auto& r : conn.query(
           "SELECT transaction_date, amount FROM cash_transactions WHERE account_number = ? "
           "AND category IN ('deposit', 'withdrawal', 'transfer') AND transaction_date >= ? "
           "AND transaction_date <= ? ORDER BY transaction_date, id",
           {account, p.start, p.end})) {
    contributions.push_back({r[0].text_or(""), r[1].double_or(0)});
  }
  return true_return_json(_modified_dietz(nlv_on_or_before(conn, account, p.start),
                                          nlv_on_or_before(conn, account, p.end),
                                          contributions, p.start, p.end));
}

// An empty parameter is treated like a missing one, so callers have only one case without an
// account.
std::optional<std::string> cash_account(const Request& req) {
  auto a = req.query("account");
  if (!a || a->empty()) return std::nullopt;
  return a;
}

Response cash_flow_summary(const Request& req) {
  // Dates are read before the account is looked at, so a date the parser refuses fails the request
  // even when no account is given.
  auto from_date = _parse_date_param(req.query("from_date"), "from_date");
  auto to_date = _parse_date_param(req.query("to_date"), "to_date");
  auto account = cash_account(req);
  auto opt_text = [](const std::optional<std::string>& v) {
    return v ? ordered_json(*v) : ordered_json(nullptr);
  };
  // Has the same keys in the same order as the full answer. The dates are echoed as given, null
  // where missing, because there is no account to derive a period from.
  if (!account) {
    return Response::json_ordered({{"account", nullptr},
                                   {"from_date", opt_text(from_date)},
                                   {"to_date", opt_text(to_date)},
                                   {"totals", empty_totals()},
                                   {"true_return", nullptr},
                                   {"row_count", 0},
                                   {"reason", "no_account"}});
  }
  auto conn = db();
  auto period = _resolve_cash_dates(conn, *account, from_date, to_date);
  auto totals = _cash_totals(conn, *account, period);
  std::string reason = _cash_account_status(conn, *account);
  // Only "ok" can turn into "no_data"; a manual or other-broker account without movements keeps
  // its more telling reason.
  if (reason == "ok" && totals.row_count == 0) reason = "no_data";
  ordered_json out = ordered_json::object();
  out["account"] = *account;
  out["from_date"] = period.start;
  out["to_date"] = period.end;
  out["totals"] = totals.totals;
  // The return is computed only for "ok". All other reasons get null, including "no_data", even
  // when snapshots exist.
  out["true_return"] = reason == "ok" ? true_return_of(conn, *account, period) : nullptr;
  out["row_count"] = totals.row_count;
  out["reason"] = reason;
  return Response::json_ordered(out);
}

// "other" is left out on purpose: cash_flow_monthly sends whatever fails this test to the month's
// separate other figure.
bool named_category(const std::string& c) {
  return c == "deposit" || c == "withdrawal" || c == "transfer" || c == "dividend" ||
         c == "interest" || c == "fee" || c == "adjustment";
}

Response cash_flow_monthly(const Request& req) {
  auto from_date = _parse_date_param(req.query("from_date"), "from_date");
  auto to_date = _parse_date_param(req.query("to_date"), "to_date");
  auto account = cash_account(req);
  if (!account) return Response::json_ordered(ordered_json::array());
  auto conn = db();
  auto period = _resolve_cash_dates(conn, *account, from_date, to_date);
  struct Month {
    std::map<std::string, CategorySums> sums;
    double other = 0;
  };
  // Keyed by "YYYY-MM", which sorts as text in time order, so the rows come out chronologically. A
  // month without movements gets no row.
  std::map<std::string, Month> months;
  for (const auto& r : conn.query(
           "SELECT substr(transaction_date, 1, 7) AS month, category, "
           "COALESCE(SUM(CASE WHEN amount > 0 THEN amount END), 0), "
           "COALESCE(SUM(CASE WHEN amount < 0 THEN amount END), 0), COALESCE(SUM(amount), 0) "
           "FROM cash_transactions WHERE account_number = ? AND transaction_date >= ? AND "
           "transaction_date <= ? GROUP BY month, category ORDER BY month, category",
           {*account, period.start, period.end})) {
    auto& m = months[r[0].text_or("")];
    std::string category = r[1].text_or("");
    if (named_category(category)) {
      m.sums[category] = {r[2].double_or(0), r[3].double_or(0), r[4].double_or(0)};
    } else {
      m.other = r[4].double_or(0);  // the last other category of the month wins
    }
  }
  ordered_json out = ordered_json::array();
  for (const auto& [month, m] : months) {
    ordered_json row = ordered_json::object();
    row["month"] = month;
    // The sums never hold an "other" entry, so that figure travels as its own argument.
    auto totals = totals_of(m.sums, m.other);
    // Totals are copied in beside "month", which gives flat rows and not a nested table.
    for (const auto& [k, v] : totals.items()) row[k] = v;
    out.push_back(std::move(row));
  }
  return Response::json_ordered(out);
}

Response cash_flow_transactions(const Request& req) {
  auto from_date = _parse_date_param(req.query("from_date"), "from_date");
  auto to_date = _parse_date_param(req.query("to_date"), "to_date");
  auto category = req.query("category");
  // An empty category is not treated as absent: it matches no entry and is refused, unlike an
  // empty account.
  if (category && std::find_if(_CASH_CATEGORIES.begin(), _CASH_CATEGORIES.end(),
                               [&](const char* c) { return *category == c; }) ==
                      _CASH_CATEGORIES.end()) {
    throw http::HttpError(400, "Invalid category: '" + *category + "'");
  }
  // Values outside the range are refused, not clamped; without a limit a page holds 500 rows.
  long long limit = req.query_int("limit").value_or(500);
  if (limit < 1 || limit > 5000) throw http::HttpError(400, "limit must be between 1 and 5000");
  long long offset = req.query_int("offset").value_or(0);
  if (offset < 0) throw http::HttpError(400, "offset must be >= 0");
  auto account = cash_account(req);
  // Comes after the checks, so bad paging or a bad category is a 400 even without an account.
  if (!account) return Response::json_ordered({{"total", 0}, {"transactions", ordered_json::array()}});

  // Each filter adds its clause and its parameter together, which keeps the placeholders and
  // values in step. A missing date means no bound at all here; _resolve_cash_dates is not used.
  std::string where = " WHERE account_number = ?";
  sql::Params params{*account};
  if (from_date) {
    where += " AND transaction_date >= ?";
    params.emplace_back(*from_date);
  }
  if (to_date) {
    where += " AND transaction_date <= ?";
    params.emplace_back(*to_date);
  }
  if (category) {
    where += " AND category = ?";
    params.emplace_back(*category);
  }
  auto conn = db();
  // Counts every match of the filters and not just the page, so a client can tell how many pages
  // there are.
  auto total = conn.scalar("SELECT COUNT(*) FROM cash_transactions" + where, params);
  // The page gets its own copy because the count query has no placeholders for limit and offset;
  // the two must be added in that order.
  sql::Params page = params;
  page.emplace_back(limit);
  page.emplace_back(offset);
  // Many movements can share a date. The id as second key gives them a fixed order, so a row is
  // not repeated or lost between pages.
  auto list = rows(conn,
                   "SELECT id, transaction_date, executed_at, category, transaction_sub_type, "
                   "amount, symbol, description FROM cash_transactions" +
                       where + " ORDER BY transaction_date DESC, id DESC LIMIT ? OFFSET ?",
                   page);
  return Response::json_ordered(
      {{"total", total ? total->as_int() : 0}, {"transactions", list}});
}

// ---- calendar and lists -----------------------------------------------------------------

Response calendar_data(const Request& req) {
  auto underlying = _validate_symbol(req.query("underlying"), "underlying");
  auto book_id = req.query_int("book_id");
  auto conn = db();
  auto account = _acct(conn, req.query("account"));
  auto ids = _book_trade_ids(book_id);
  // No book given leaves ids unset and means no filter; a book without trades gives an empty list
  // and ends here with an empty calendar.
  if (ids && ids->empty()) return Response::json_ordered(ordered_json::array());

  // Without an underlying or a book, the kept tallies of the account serve.
  std::shared_ptr<const tallies::Tallies> kept;
  std::optional<tallies::CalendarTally> walked;
  if (!underlying && !ids) {
    kept = tallies::kept(account);
  } else {
    walked.emplace();
    // With a filter, the trades are walked anew and fed one by one into a fresh tally of the same
    // type, so the code below need not know where its numbers came from.
    answer_memo::desk_trades()->scan(
        {.account = account, .underlying = underlying, .trade_ids = ids},
        [&](const fifo::FifoTrade& t) { walked->add(t); });
  }
  // Only a reference is taken, so kept and walked must stay alive until the answer is built; the
  // shared pointer holds on to the kept tallies meanwhile.
  const tallies::CalendarTally& tally = kept ? kept->calendar : *walked;
  const auto& fills = tally.fills();
  auto realized = tally.realized().result();
  std::map<std::string, double> pnl(realized.begin(), realized.end());
  // Days with fills but no realized result get a row with 0. try_emplace leaves a day that already
  // has an amount untouched.
  for (const auto& [day, n] : fills) pnl.try_emplace(day, 0.0);
  ordered_json out = ordered_json::array();
  // The map yields the days in date order. With two fills on 2024-03-04 and 25.50 realized on
  // 2024-03-05 without a fill, the rows are (0, 2) and (25.5, 0) as P&L and trade count.
  for (const auto& [day, amount] : pnl) {
    auto n = fills.find(day);
    out.push_back({{"date", day},
                   {"pnl", round2(amount)},
                   {"trade_count", n == fills.end() ? 0 : n->second}});
  }
  return Response::json_ordered(out);
}

Response underlyings(const Request& req) {
  auto conn = db();
  auto account = _acct(conn, req.query("account"));
  std::string q =
      "SELECT DISTINCT underlying_symbol FROM trades WHERE underlying_symbol IS NOT NULL AND "
      "underlying_symbol != ''";
  sql::Params params;
  // Without an account the symbols of all accounts are listed, each once.
  if (account) {
    q += " AND account_number = ?";
    params.emplace_back(*account);
  }
  q += " ORDER BY underlying_symbol";
  ordered_json out = ordered_json::array();
  for (const auto& r : conn.query(q, params)) out.push_back(r[0].as_text());
  return Response::json_ordered(out);
}

Response earnings(const Request& req) {
  bool all = req.query_bool("all").value_or(false);
  auto conn = db();
  std::string q =
      "SELECT symbol, earnings_date, time_of_day, confirmed FROM earnings_calendar";
  sql::Params params;
  // Past dates are left out unless all is set. The comparison includes today, by the local date.
  if (!all) {
    q += " WHERE earnings_date >= ?";
    params.emplace_back(clock::today_local_iso());
  }
  return Response::json_ordered(rows(conn, q + " ORDER BY earnings_date", params));
}

Response dividends(const Request& req) {
  bool all = req.query_bool("all").value_or(false);
  auto conn = db();
  std::string q = "SELECT symbol, ex_date FROM dividend_calendar";
  sql::Params params;
  // The same rule as for earnings, applied to the ex-dividend date.
  if (!all) {
    q += " WHERE ex_date >= ?";
    params.emplace_back(clock::today_local_iso());
  }
  return Response::json_ordered(rows(conn, q + " ORDER BY ex_date", params));
}

}  // namespace

void register_cash_flow_routes(http::Server& server) {
  server.add("GET", "/api/underlyings", underlyings);
  server.add("GET", "/api/earnings", earnings);
  server.add("GET", "/api/dividends", dividends);
  server.add("GET", "/api/cash-flow/summary", cash_flow_summary);
  server.add("GET", "/api/cash-flow/monthly", cash_flow_monthly);
  server.add("GET", "/api/cash-flow/transactions", cash_flow_transactions);
  // The calendar is the only route here wrapped in memoized; the others run their queries on each
  // request.
  server.add("GET", "/api/calendar", answer_memo::memoized(calendar_data));
}

}  // namespace tamsel::api
