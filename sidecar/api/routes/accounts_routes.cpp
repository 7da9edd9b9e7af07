// The sidebar's accounts: the list (also the page's first authenticated call), the user's
// labels, user portfolios (manual accounts filled by imports) and their deletion with a
// preview of everything that goes with them.
#include "common/json_instances.h"
#include "common/text.h"
#include "sidecar/api/account_columns.h"
#include "sidecar/api/request_helpers.h"
#include "sidecar/api/routes.h"
#include "sidecar/api/state.h"
#include "sidecar/http/body_model.h"
#include "sidecar/http/server.h"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <set>

namespace tamsel::api {

namespace {

using http::Request;
using http::Response;
using nlohmann::ordered_json;

// ---- list -----------------------------------------------------------------------------------

// The selection of the list for the columns this database has: older tables lack the user
// label, the user-created flag or the broker, and read as broker accounts of TastyTrade.
std::string accounts_query(sql::Db& conn) {
  // NULLIF turns an empty user label into NULL, so COALESCE falls through to the account's own
  // label; a NULL user label, which set_label stores for a blank one, takes the same path.
  std::string label = conn.column_exists("accounts", "user_label")
                          ? "COALESCE(NULLIF(a.user_label, ''), a.label)"
                          : "a.label";
  std::string user_created = conn.column_exists("accounts", "is_user_created")
                                 ? "COALESCE(a.is_user_created, 0)"
                                 : "0";
  std::string broker = conn.column_exists("accounts", "broker")
                           ? "COALESCE(a.broker, 'tastytrade')"
                           : "'tastytrade'";
  std::string counts = conn.table_exists("trades")
                           ? "LEFT JOIN (SELECT account_number, COUNT(*) AS n FROM trades "
                             "GROUP BY account_number) t ON t.account_number = a.account_number"
                           : "LEFT JOIN (SELECT NULL AS account_number, 0 AS n) t ON 0";
  // The inserted pieces are the literals chosen above, never input. The column aliases become the
  // JSON keys through rows(), so a renamed or added column also has to change in the fallback
  // object of list_accounts. Accounts with equal added_at keep a stable order through rowid.
  return fmt::format(
      "SELECT a.account_number, {} AS label, a.is_ira, a.is_lta, 1 AS tracked, "
      "{} AS is_user_created, {} AS broker, COALESCE(t.n, 0) AS trade_count "
      "FROM accounts a {} WHERE a.tracked = 1 ORDER BY a.added_at, a.rowid",
      label, user_created, broker, counts);
}

Response list_accounts(const Request&) {
  auto conn = db();
  if (!conn.table_exists("accounts")) {
    // With no accounts table yet, the list is built from the environment: one entry whose number
    // doubles as its label, or an empty array when the variable is unset or empty.
    const char* env = std::getenv("TASTYTRADE_ACCOUNT_NUMBER");
    ordered_json out = ordered_json::array();
    if (env && *env) {
      out.push_back({{"account_number", env},
                     {"label", env},
                     {"is_ira", 0},
                     {"is_lta", 0},
                     {"tracked", 1},
                     {"is_user_created", 0},
                     {"broker", "tastytrade"},
                     {"trade_count", 0}});
    }
    return Response::json_ordered(out);
  }
  return Response::json_ordered(rows(conn, accounts_query(conn)));
}

// ---- label ----------------------------------------------------------------------------------

const http::BodyModel& label_body() {
  // A function-local static is built once, on the first call, and shared by later requests.
  static const http::BodyModel model({
      {.name = "label", .type = http::FieldType::String, .required = false, .default_value = ""},
  });
  return model;
}

Response set_label(const Request& req) {
  auto body = label_body().validate(req);
  // A label of blanks only strips to empty and is stored as NULL below, which brings the original
  // label back in the list.
  std::string label = text::strip(body["label"].get<std::string>());
  auto conn = db_write();
  // Older tables lack user_label, and the UPDATE names it, so this has to come first.
  _ensure_user_label_col(conn);
  conn.execute("UPDATE accounts SET user_label = ? WHERE account_number = ?",
               {label.empty() ? sql::Value() : sql::Value(label), req.path_param("account_number")});
  conn.commit();
  return Response::json_ordered({{"ok", true}});
}

// ---- user portfolios ------------------------------------------------------------------------

const http::BodyModel& create_body() {
  // The fields accept any JSON type because create_account interprets them itself: a name that is
  // not a string ends in its 400 "name required", and the flags go through truthy().
  static const http::BodyModel model({
      {.name = "name", .type = http::FieldType::Any, .required = false, .default_value = ""},
      {.name = "is_ira", .type = http::FieldType::Any, .required = false, .default_value = false},
      {.name = "is_lta", .type = http::FieldType::Any, .required = false, .default_value = false},
  });
  return model;
}

// Truth as the page's JSON means it: false, 0, "", null, [] and {} are false.
bool truthy(const nlohmann::json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  // Only the empty string is false, so "0" and "false" count as true.
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  // What is left here, null included, is false.
  return false;
}

// The number after "USR-", read like a whole number ("007", " 12 ", "+3"); nullopt else.
std::optional<long long> portfolio_number(std::string_view account_number) {
  // substr(4) throws on text shorter than four characters; the query in next_portfolio_number
  // passes only values that start with "USR-". A bare "USR-" leaves nothing and yields nullopt
  // below.
  std::string_view rest = text::trim(account_number.substr(4));
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  // Eighteen digits always fit in a long long, so the loop cannot overflow. Leading zeros count
  // towards that length.
  if (rest.empty() || rest.size() > 18) return std::nullopt;
  long long n = 0;
  for (char c : rest) {
    // The cast matters because isdigit is undefined for negative char values. A minus sign or an
    // inner blank also ends here as nullopt.
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// "USR-" and the smallest positive number no account number starting with "USR-" uses,
// at least three digits.
std::string next_portfolio_number(sql::Db& conn) {
  // Suffixes that are not numbers are left out and block nothing, while "USR-7" and "USR-007" both
  // reserve 7.
  std::set<long long> used;
  for (const auto& r : conn.query(
           "SELECT account_number FROM accounts WHERE substr(account_number, 1, 4) = 'USR-'")) {
    if (auto n = portfolio_number(r[0].as_text())) used.insert(*n);
  }
  // The search starts at 1 and fills gaps: with 1, 2 and 4 in use it stops at 3 and returns
  // "USR-003". The width is only a minimum, so 1000 gives "USR-1000". The number of a deleted
  // portfolio can therefore be given out again.
  long long n = 1;
  while (used.count(n)) ++n;
  return fmt::format("USR-{:03d}", n);
}

Response create_account(const Request& req) {
  auto body = create_body().validate(req);
  const auto& name_value = body["name"];
  // A name that is not a string is treated like a missing one.
  std::string name = name_value.is_string() ? text::strip(name_value.get<std::string>()) : "";
  if (name.empty()) throw http::HttpError(400, "name required");
  int is_ira = truthy(body["is_ira"]) ? 1 : 0;
  int is_lta = truthy(body["is_lta"]) ? 1 : 0;

  auto conn = db_write();
  // The INSERT below names both columns, which older tables may lack.
  _ensure_is_user_created_col(conn);
  _ensure_broker_col(conn);
  // Choosing the number and taking it is one step for concurrent creations.
  conn.exec_script("BEGIN IMMEDIATE");
  // The write lock is already held here, so no other connection can insert the same number between
  // this read and the commit.
  std::string number = next_portfolio_number(conn);
  conn.execute(
      "INSERT INTO accounts (account_number, label, is_ira, is_lta, tracked, is_user_created, "
      "broker) VALUES (?, ?, ?, ?, 1, 1, 'manual')",
      {number, name, is_ira, is_lta});
  conn.commit();
  return Response::json_ordered({{"account_number", number},
                                 {"label", name},
                                 {"is_ira", is_ira},
                                 {"is_lta", is_lta},
                                 {"tracked", 1},
                                 {"is_user_created", 1},
                                 {"broker", "manual"}});
}

// ---- cascade --------------------------------------------------------------------------------

// Rows that belong to an account by its number. Names are fixed here, never input.
constexpr std::array<const char*, 6> kAccountTables = {
    "trades",  "positions", "wheel_cycles", "account_snapshots", "zilo_cc_evaluations",
    "portfolio_greeks_history"};
// Rows that belong to a position, removed once their position is gone.
constexpr std::array<const char*, 2> kPositionTables = {"realized_pnl", "greeks_history"};

bool has_column(sql::Db& conn, const char* table, const char* column) {
  return conn.table_exists(table) && conn.column_exists(table, column);
}

long long count_rows(sql::Db& conn, const char* table, const char* column,
                     const std::string& value) {
  // A table or column this database lacks counts as zero rows instead of failing the preview.
  if (!has_column(conn, table, column)) return 0;
  // Identifiers cannot be bound as parameters, so table and column are formatted in and must stay
  // literals at the call sites; the value is bound. COUNT(*) always returns one row, so the result
  // is dereferenced unchecked.
  return conn.scalar(fmt::format("SELECT COUNT(*) FROM {} WHERE {} = ?", table, column), {value})
      ->as_int();
}

Response cascade_preview(const Request& req) {
  const std::string& account = req.path_param("account_number");
  auto desk = db();
  auto cat = db_cat();
  // Books live in the second database and name their owner column "account", not "account_number".
  return Response::json_ordered({{"trades", count_rows(desk, "trades", "account_number", account)},
                                 {"positions", count_rows(desk, "positions", "account_number", account)},
                                 {"wheel_cycles", count_rows(desk, "wheel_cycles", "account_number", account)},
                                 {"books", count_rows(cat, "books", "account", account)}});
}

void delete_account_rows(sql::Db& conn, const std::string& account) {
  // Positions go in this loop, before the second one, which finds its rows by their position no
  // longer existing.
  for (const char* table : kAccountTables) {
    if (has_column(conn, table, "account_number")) {
      conn.execute(fmt::format("DELETE FROM {} WHERE account_number = ?", table), {account});
    }
  }
  // The subquery below reads positions and would fail without that table.
  if (!conn.table_exists("positions")) return;
  for (const char* table : kPositionTables) {
    if (has_column(conn, table, "position_id")) {
      // This clears every row whose position is gone, not just this account's. The IS NOT NULL
      // test matters when positions has become empty: in SQLite, NULL NOT IN an empty set is true,
      // so rows without a position would be deleted too.
      conn.execute(fmt::format("DELETE FROM {} WHERE position_id IS NOT NULL AND position_id "
                               "NOT IN (SELECT id FROM positions)",
                               table));
    }
  }
}

void delete_account_books(sql::Db& cat, const std::string& account) {
  if (!cat.table_exists("books")) return;
  // Book trades go first because they are found through their books; once the books were deleted,
  // the subquery would match nothing.
  if (cat.table_exists("book_trades")) {
    cat.execute("DELETE FROM book_trades WHERE book_id IN (SELECT id FROM books WHERE account = ?)",
                {account});
  }
  cat.execute("DELETE FROM books WHERE account = ?", {account});
}

Response delete_account(const Request& req) {
  const std::string& account = req.path_param("account_number");
  auto conn = db_write();
  // The check below reads this column, so it must exist even in an older table.
  _ensure_is_user_created_col(conn);
  auto row = conn.query_one("SELECT is_user_created FROM accounts WHERE account_number = ?",
                            {account});
  if (!row) throw http::HttpError(404, "account not found");
  // A NULL flag reads as 0 and is refused; only accounts marked 1, as create_account marks them,
  // can be deleted.
  if ((*row)[0].int_or(0) != 1) throw http::HttpError(403, "cannot delete API-synced account");

  // Both databases change inside open transactions and commit only when every delete has
  // worked, so a failure leaves the account whole (closing rolls back).
  auto cat = db_cat();
  delete_account_books(cat, account);
  delete_account_rows(conn, account);
  conn.execute("DELETE FROM accounts WHERE account_number = ?", {account});
  conn.commit();
  cat.commit();
  return Response::json_ordered({{"ok", true}, {"account_number", account}});
}

}  // namespace

void register_account_routes(http::Server& server) {
  // The handlers look up the path parameter "account_number", so the placeholder in these patterns
  // must keep that name.
  server.add("GET", "/api/accounts", list_accounts);
  server.add("PATCH", "/api/accounts/{account_number}/label", set_label);
  server.add("POST", "/api/accounts", create_account);
  server.add("DELETE", "/api/accounts/{account_number}", delete_account);
  server.add("GET", "/api/accounts/{account_number}/cascade-preview", cascade_preview);
}

}  // namespace tamsel::api
