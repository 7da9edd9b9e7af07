// Helpers every route group shares: query results as JSON-ready records, the parameter checks
// with their fixed 400 texts, the one rule that signs a trade row's cash, and the account
// filter of a request.
#pragma once

#include "common/sqlite.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::http {
struct Request;
}

namespace tamsel::api {

// Every row of the query as an object keyed by column name, in column order: INTEGER as an
// integer, REAL as a float, TEXT as a string, NULL as null, BLOB as a string of its bytes.
// An empty array when there is no row. Database errors reach the caller.
nlohmann::ordered_json rows(sql::Db& conn, std::string_view query,
                            const sql::Params& params = {});

// The first row as rows() builds it, or a JSON null when the query yields none.
nlohmann::ordered_json one(sql::Db& conn, std::string_view query,
                           const sql::Params& params = {});

// A ticker: nullopt stays nullopt; otherwise the value stripped of blanks and upper-cased,
// which must be 1 to 12 of A-Z, 0-9, ".", "/", "^", "$". Anything else throws
// http::HttpError 400 "Invalid <name>: '<value>'" with the value as received.
std::optional<std::string> _validate_symbol(const std::optional<std::string>& value,
                                            std::string_view name = "symbol");

// The value when it is 1 or more; else http::HttpError 400
// "'<name>' must be a positive integer".
long long _validate_positive_int(long long value, std::string_view name);

// nullopt stays nullopt; otherwise the value, unchanged, when it is a real calendar date
// written exactly YYYY-MM-DD; else http::HttpError 400
// "Invalid date for '<name>': expected YYYY-MM-DD".
std::optional<std::string> _parse_date_param(const std::optional<std::string>& value,
                                             std::string_view name);

// ledger::signed_cash_flow under the name the routes know it by.
double _signed_cash_flow(std::string_view action, std::optional<double> total_value,
                         std::string_view executed_at);

// The request's body as a JSON object: an empty body counts as {}; anything that is not a
// JSON object answers 422 as a request model would.
nlohmann::json object_body(const http::Request& req);

// The account filter of a request: the account number, or nullopt (all accounts) when it is
// missing or empty. The connection is not used.
std::optional<std::string> _acct(sql::Db& conn, const std::optional<std::string>& account);

}  // namespace tamsel::api
