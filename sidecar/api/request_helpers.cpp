/*
 * Turns database rows into JSON and checks what a request brings in before a route uses it. rows()
 * and one() convert query results column by column in query order. The validators pass an absent
 * optional value through and throw a 400 that names the parameter when a value is malformed. The
 * body helpers differ only in how they treat an empty body; after that, both take the same path
 * through required_object_body.
 */
#include "sidecar/api/request_helpers.h"
#include "common/json_instances.h"
#include "sidecar/api/request_body.h"
#include "common/text.h"
#include "sidecar/Team/trade_actions.h"

#include "sidecar/http/body_model.h"
#include "sidecar/http/errors.h"

#include <date/date.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace tamsel::api {

namespace {

nlohmann::ordered_json json_value(const sql::Value& value) {
  if (value.is_int()) return value.as_int();
  if (value.is_real()) return value.as_double();
  if (value.is_text()) return value.as_text();
  // The bytes go into the string as they are, without any encoding such as base64.
  if (value.is_blob()) {
    const auto& bytes = value.as_blob();
    return std::string(bytes.begin(), bytes.end());
  }
  return nullptr;
}

nlohmann::ordered_json record(const sql::Row& row) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // Columns are keyed by name, so two columns of the same name end up as one entry holding the
  // later value; such queries need aliases.
  for (std::size_t i = 0; i < row.size(); ++i) out[row.columns()[i]] = json_value(row[i]);
  return out;
}

// Accepts upper case only, so callers have to convert first, as _validate_symbol does.
bool is_ticker(std::string_view s) {
  if (s.empty() || s.size() > 12) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '/' ||
           c == '^' || c == '$';
  });
}

// True for empty text as well; is_iso_date passes pieces of fixed length, so that case does not
// arise there.
bool is_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects digits only, and few of them: there is no overflow check, and the longest piece passed
// in is a four-digit year.
int to_int(std::string_view digits) {
  int n = 0;
  for (char c : digits) n = n * 10 + (c - '0');
  return n;
}

// Exactly YYYY-MM-DD naming a day that exists (years 1 to 9999).
bool is_iso_date(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  std::string_view y = s.substr(0, 4), m = s.substr(5, 2), d = s.substr(8, 2);
  if (!is_digits(y) || !is_digits(m) || !is_digits(d)) return false;
  int year = to_int(y);
  if (year < 1) return false;
  date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(to_int(m))},
                           date::day{static_cast<unsigned>(to_int(d))}};
  // The calendar check catches what the digit checks let through, such as month 13 or 30 February,
  // and knows leap years.
  return ymd.ok();
}

}  // namespace

nlohmann::ordered_json rows(sql::Db& conn, std::string_view query, const sql::Params& params) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& row : conn.query(query, params)) out.push_back(record(row));
  return out;
}

nlohmann::ordered_json one(sql::Db& conn, std::string_view query, const sql::Params& params) {
  auto row = conn.query_one(query, params);
  // No match gives JSON null, whereas rows() gives an empty array.
  if (!row) return nullptr;
  return record(*row);
}

std::optional<std::string> _validate_symbol(const std::optional<std::string>& value,
                                            std::string_view name) {
  if (!value) return std::nullopt;
  // Strips and upper-cases before checking: " brk.b " becomes "BRK.B". Text that is empty after
  // stripping is refused with a 400, unlike an absent value, and the message quotes the input as
  // it was sent.
  std::string cleaned = text::strip(*value);
  for (char& c : cleaned) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (!is_ticker(cleaned)) {
    throw http::HttpError(400, fmt::format("Invalid {}: '{}'", name, *value));
  }
  return cleaned;
}

long long _validate_positive_int(long long value, std::string_view name) {
  if (value <= 0) throw http::HttpError(400, fmt::format("'{}' must be a positive integer", name));
  return value;
}

std::optional<std::string> _parse_date_param(const std::optional<std::string>& value,
                                             std::string_view name) {
  if (!value) return std::nullopt;
  // Nothing is stripped here, so a date with a blank around it is refused, and so is an empty
  // string.
  if (!is_iso_date(*value)) {
    throw http::HttpError(400,
                          fmt::format("Invalid date for '{}': expected YYYY-MM-DD", name));
  }
  return value;
}

double _signed_cash_flow(std::string_view action, std::optional<double> total_value,
                         std::string_view executed_at) {
  return ledger::signed_cash_flow(action, total_value, executed_at);
}

std::optional<std::string> _acct(sql::Db& /*conn*/, const std::optional<std::string>& account) {
  // An empty account parameter means the same as none, so callers have a single case to test for.
  if (!account || account->empty()) return std::nullopt;
  return account;
}

namespace {

// A model without fields leaves only the shape of the body to check: present and a JSON object.
const http::BodyModel& any_object() {
  static const http::BodyModel model(std::vector<http::Field>{});
  return model;
}

}  // namespace

nlohmann::json object_body(const http::Request& req) {
  // Only a body of zero bytes counts as left out; the text "null" goes on to validation.
  if (req.body.empty()) return nlohmann::json::object();
  return required_object_body(req);
}

nlohmann::json required_object_body(const http::Request& req) {
  // Validation comes first because it throws the 422, so json_body() is reached only with an
  // accepted body.
  any_object().validate(req);
  return req.json_body();
}

}  // namespace tamsel::api
