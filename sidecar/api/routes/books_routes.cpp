// The book routes: books of an account, and the memberships of trades and positions.
#include "common/json_instances.h"
#include "common/text.h"
#include "sidecar/api/ledger/books.h"
#include "sidecar/api/request_body.h"
#include "sidecar/api/request_helpers.h"
#include "sidecar/api/routes.h"
#include "sidecar/api/state.h"
#include "sidecar/http/body_model.h"
#include "sidecar/http/server.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace tamsel::api {

namespace {

using http::HttpError;
using http::Request;
using http::Response;
using nlohmann::json;
using nlohmann::ordered_json;

// A JSON number that is a whole number a 64-bit id can hold; nullopt otherwise (a float
// beyond that range must not reach the cast, and an unsigned one beyond it must not wrap).
std::optional<std::int64_t> whole_number(const json& v) {
  // nlohmann counts an unsigned number as an integer too, so this test must come before
  // is_number_integer(). In the other order 9223372036854775808 (2^63) would be read straight into
  // a signed type and turn negative.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  // Strings, booleans and null end here, so true is never read as the id 1.
  if (!v.is_number_float()) return std::nullopt;
  double d = v.get<double>();
  // 2^63 is exact as a double; every whole double in [-2^63, 2^63) fits.
  constexpr double limit = 9223372036854775808.0;
  // 5.0 passes and gives 5; 5.5 fails the floor test; 1e19 fails the range test. The upper bound
  // is exclusive because 2^63 is one more than the largest 64-bit signed value, while -2^63 itself
  // still fits.
  if (!std::isfinite(d) || std::floor(d) != d || d < -limit || d >= limit) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

// A positive whole number, or 400 with the fixed text; null/absent is nullopt.
std::optional<std::int64_t> optional_id(const json& body, const char* name) {
  // The contains() test has to stay first: operator[] on a const json must not be given a key the
  // object lacks.
  if (!body.contains(name) || body[name].is_null()) return std::nullopt;
  const json& v = body[name];
  std::optional<std::int64_t> id = whole_number(v);
  // whole_number gives nothing for a string, so digit text is a second way in: "42" and "007" give
  // 42 and 7, while "", "+7", "-7" and "7.0" leave id empty and end in the 400 below. The largest
  // text let through, eighteen nines, is below 2^63, so stoll cannot throw out_of_range here.
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    // Up to 18 digits always fits; longer texts cannot name a row.
    if (!s.empty() && s.size() <= 18 && s.find_first_not_of("0123456789") == std::string::npos) {
      id = std::stoll(s);
    }
  }
  // This catches values of the wrong kind. Zero and negative whole numbers do get past it and are
  // left to _validate_positive_int.
  if (!id) throw HttpError(400, std::string("'") + name + "' must be a positive integer");
  return _validate_positive_int(*id, name);
}

// Reads like optional_id, but an absent or null value is refused as well, with the same text as a
// malformed one. Callers therefore never have to tell the two cases apart.
std::int64_t required_id(const json& body, const char* name) {
  auto id = optional_id(body, name);
  if (!id) throw HttpError(400, std::string("'") + name + "' must be a positive integer");
  return *id;
}

// The name does double duty: it must match the placeholder in the route pattern registered at the
// end of the file, and it is what the validation is given to name the value.
std::int64_t path_id(const Request& req, const char* name) {
  return _validate_positive_int(req.path_int(name), name);
}

// A missing key, a value that is not a string and text that strips to nothing all end in the same
// 400. The result is the stripped text, so lookups and inserts use the trimmed form.
std::string required_text(const json& body, const char* name) {
  std::string value;
  if (body.contains(name) && body[name].is_string()) value = text::strip(body[name].get<std::string>());
  if (value.empty()) throw HttpError(400, std::string(name) + " is required");
  return value;
}

// Stricter than optional_id in one way and looser in another: digit strings are refused, but zero
// and negative numbers pass. One bad entry refuses the whole list, before the caller has written
// anything. Order and duplicates are kept, and an empty list is accepted.
books::TradeIds trade_id_list(const json& body) {
  if (!body.contains("trade_ids") || !body["trade_ids"].is_array()) {
    throw HttpError(400, "trade_ids must be a list");
  }
  books::TradeIds ids;
  for (const auto& v : body["trade_ids"]) {
    auto id = whole_number(v);
    if (!id) throw HttpError(400, "trade_ids must be a list of whole numbers");
    ids.push_back(*id);
  }
  return ids;
}

// The stored book (without `trade_count`, which only the list and the creation carry), or 404.
ordered_json book_record(sql::Db& conn, std::int64_t id) {
  // one() hands back a JSON null when no row matches, which is what the next line tests.
  auto row = one(conn, "SELECT id, account, name, color, created_at FROM books WHERE id = ?", {id});
  if (row.is_null()) throw HttpError(404, "Book not found");
  return row;
}

// The trades of a position: every trade with its account and symbol.
books::TradeIds trades_of(const std::string& account, const std::string& symbol) {
  // Trades are read through db(), while the books in this file are reached through db_cat(). Trade
  // ids are therefore collected here first and then handed over as a list, not joined in SQL.
  auto conn = db();
  books::TradeIds ids;
  for (const auto& r : conn.query("SELECT id FROM trades WHERE account_number = ? AND symbol = ? "
                                  "ORDER BY id",
                                  {account, symbol})) {
    ids.push_back(r[0].as_int());
  }
  // No matching trade gives an empty list, not an error, so the routes built on this answer with a
  // count of 0.
  return ids;
}

// account and symbol of a stored position, or nullopt.
std::optional<std::pair<std::string, std::string>> position_key(std::int64_t position_id) {
  auto conn = db();
  auto row = conn.query_one("SELECT account_number, symbol FROM positions WHERE id = ?",
                            {position_id});
  if (!row) return std::nullopt;
  return std::pair((*row)[0].as_text(), (*row)[1].as_text());
}

// A position is tied to its trades only by account and symbol, so this goes from id to key to
// trades. An unknown id is a 404 here, whereas collect_trades skips it, because a single-position
// route has nothing else to work on.
books::TradeIds position_trades(std::int64_t position_id) {
  auto key = position_key(position_id);
  if (!key) throw HttpError(404, "Position " + std::to_string(position_id) + " not found");
  return trades_of(key->first, key->second);
}

ordered_json id_or_null(std::optional<std::int64_t> id) {
  return id ? ordered_json(*id) : ordered_json(nullptr);
}

// Trades of bulk position references: ids (invalid ones refused, unknown ones skipped) and
// reference objects ({id} or {account, symbol}; anything else skipped). A trade reached
// twice counts twice.
books::TradeIds collect_trades(const json& position_ids, const json& refs) {
  books::TradeIds out;
  auto append = [&](const books::TradeIds& ids) { out.insert(out.end(), ids.begin(), ids.end()); };
  for (const auto& v : position_ids) {
    // Each entry is wrapped in a one-key object so that required_id can check it by the usual
    // rules, digit strings included. A null entry is refused too, and the error names
    // position_ids. Throwing midway loses nothing, since trades are only being gathered.
    json holder = {{"position_ids", v}};
    auto id = required_id(holder, "position_ids");
    if (auto key = position_key(id)) append(trades_of(key->first, key->second));
  }
  for (const auto& ref : refs) {
    if (!ref.is_object()) continue;
    // A non-null id decides the reference alone: if it is invalid or unknown, account and symbol
    // in the same object are not tried. With {"id": null, "account": "A", "symbol": "B"} the pair
    // is used.
    if (ref.contains("id") && !ref["id"].is_null()) {
      try {
        auto id = required_id(ref, "id");
        if (auto key = position_key(id)) append(trades_of(key->first, key->second));
      } catch (const HttpError&) {
        // An invalid id in a reference is skipped.
      }
      continue;
    }
    // A missing or non-string part becomes "", and the check after both parts then drops the
    // reference. Half a pair never selects trades.
    std::string account = ref.contains("account") && ref["account"].is_string()
                              ? text::strip(ref["account"].get<std::string>())
                              : "";
    std::string symbol = ref.contains("symbol") && ref["symbol"].is_string()
                             ? text::strip(ref["symbol"].get<std::string>())
                             : "";
    if (!account.empty() && !symbol.empty()) append(trades_of(account, symbol));
  }
  return out;
}

// ---- /api/books ----

Response list_books(const Request& req) {
  auto conn = db_cat();
  std::string select =
      "SELECT b.id, b.account, b.name, b.color, b.created_at, "
      "(SELECT COUNT(*) FROM book_trades t WHERE t.book_id = b.id) AS trade_count FROM books b ";
  auto account = req.query("account");
  // An empty account parameter counts as absent and lists the books of every account, sorted by
  // account first. The shared select text ends in a space so that either ending can be appended
  // directly.
  if (account && !account->empty()) {
    return Response::json_ordered(rows(conn, select + "WHERE b.account = ? ORDER BY b.name",
                                       {*account}));
  }
  return Response::json_ordered(rows(conn, select + "ORDER BY b.account, b.name"));
}

// Creation can be repeated: names are unique within an account, so a second insert of the same
// pair is ignored and the stored row comes back with its stored color, not the one just sent. This
// is why the row is read back by account and name and not by a freshly made id.
Response create_book(const Request& req) {
  auto body = required_object_body(req);
  std::string account = required_text(body, "account");
  std::string name = required_text(body, "name");
  sql::Value color;
  if (body.contains("color") && body["color"].is_string()) color = body["color"].get<std::string>();
  auto conn = db_cat();
  conn.execute("INSERT OR IGNORE INTO books (account, name, color) VALUES (?, ?, ?)",
               {account, name, color});
  conn.commit();
  auto row = one(conn, "SELECT id, account, name, color, created_at FROM books WHERE account = ? AND name = ?",
                 {account, name});
  row["trade_count"] = 0;
  return Response::json_ordered(row);
}

// A new name as PATCH takes it: text (stripped) or null (""); any other value is 422.
std::string book_name(const json& value) {
  if (value.is_null()) return "";
  if (!value.is_string()) {
    throw http::ValidationError({http::ValidationIssue{
        "string_type", ordered_json{"body", "name"}, "Input should be a valid string",
        ordered_json(value), nullptr}});
  }
  return text::strip(value.get<std::string>());
}

// It is the presence of a key that counts, not its value: {"color": null} is a valid update, {} is
// a 400. The checks run from cheap to costly (body, name type, book exists, name free), and all of
// them come before the first UPDATE, so a refused request changes nothing.
Response update_book(const Request& req) {
  auto id = path_id(req, "book_id");
  auto body = required_object_body(req);
  bool has_name = body.contains("name"), has_color = body.contains("color");
  if (!has_name && !has_color) throw HttpError(400, "nothing to update");
  const std::string name = has_name ? book_name(body["name"]) : "";
  auto conn = db_cat();
  const auto book = book_record(conn, id);  // 404 before any write
  // The condition id <> ? leaves the book itself out of the search, so sending its current name
  // again is no conflict.
  if (has_name) {
    // Names are unique within an account: say so rather than fail on the index.
    if (!one(conn, "SELECT id FROM books WHERE account = ? AND name = ? AND id <> ?",
             {book["account"].get<std::string>(), name, id})
             .is_null()) {
      throw HttpError(409, "A book named '" + name + "' already exists");
    }
    conn.execute("UPDATE books SET name = ? WHERE id = ?", {name, id});
  }
  if (has_color) {
    // Null or any other non-string clears the color to an empty text; it is not an error as it is
    // for the name.
    std::string color = body["color"].is_string() ? body["color"].get<std::string>() : "";
    conn.execute("UPDATE books SET color = ? WHERE id = ?", {color, id});
  }
  // One commit covers both updates, so a request that changes name and color is stored as a unit.
  conn.commit();
  // The answer is read back from the table, so it shows the stored values and also the fields the
  // request left out.
  return Response::json_ordered(book_record(conn, id));
}

// There is no lookup first: for an unknown id both deletes match no row and the answer is the
// same, so a repeated delete does not fail.
Response delete_book(const Request& req) {
  auto id = path_id(req, "book_id");
  auto conn = db_cat();
  // categories.db connections do not enforce foreign keys: memberships go first, by hand.
  conn.execute("DELETE FROM book_trades WHERE book_id = ?", {id});
  conn.execute("DELETE FROM books WHERE id = ?", {id});
  // Committing only after both deletes keeps a book from being stored without its memberships, or
  // the reverse.
  conn.commit();
  return Response::json_ordered({{"deleted", id}});
}

Response add_book_trades(const Request& req) {
  auto id = path_id(req, "book_id");
  auto body = required_object_body(req);
  auto trades = trade_id_list(body);
  // Only a JSON true sets this; 1, "true" and null all read as false.
  bool primary = body.contains("primary") && body["primary"].is_boolean() && body["primary"].get<bool>();
  books::add_trades_to_book(id, trades, primary);
  // The count is the number of ids in the request, duplicates included, not the number of rows
  // that were new.
  return Response::json_ordered({{"added", trades.size()}, {"primary", primary}});
}

Response remove_book_trades(const Request& req) {
  auto id = path_id(req, "book_id");
  auto trades = trade_id_list(required_object_body(req));
  // As with adding, the number answered is the length of the list sent, whether or not those
  // trades were in the book.
  books::remove_trades_from_book(id, trades, true);
  return Response::json_ordered({{"removed", trades.size()}});
}

// ---- positions and trades ----

Response position_strategy(const Request& req) {
  auto position_id = path_id(req, "position_id");
  auto body = required_object_body(req);
  // An absent or null strategy_id is passed on as nullopt and comes back as null in the answer. It
  // is read before the position is looked up, so a malformed id gives 400 even when the position
  // does not exist.
  auto strategy = optional_id(body, "strategy_id");
  auto trades = position_trades(position_id);
  books::set_primary_for_trades(trades, strategy);
  return Response::json_ordered({{"position_id", position_id},
                                 {"strategy_id", id_or_null(strategy)},
                                 {"trades_affected", trades.size()}});
}

Response bulk_strategy(const Request& req) {
  auto body = required_object_body(req);
  // value() uses its default only for an absent key. An explicit null comes back as null and fails
  // the list check below, so leaving a key out and sending null are different things.
  json ids = body.value("position_ids", json::array());
  json refs = body.value("refs", json::array());
  if (!ids.is_array()) throw HttpError(400, "position_ids must be a list");
  if (!refs.is_array()) throw HttpError(400, "refs must be a list");
  // Either list may be missing or empty, but not both.
  if (ids.empty() && refs.empty()) throw HttpError(400, "provide position_ids or refs");
  auto strategy = optional_id(body, "strategy_id");
  // Collecting finishes before anything is written, so one invalid entry in position_ids stops the
  // request with no trade changed.
  auto trades = collect_trades(ids, refs);
  books::set_primary_for_trades(trades, strategy);
  // Both lists are echoed as received, skipped entries included. The count follows the collected
  // list: a position with 3 trades named once by id and once by reference gives 6.
  return Response::json_ordered({{"position_ids", ids}, {"refs", refs},
                                 {"strategy_id", id_or_null(strategy)},
                                 {"trades_affected", trades.size()}});
}

Response bulk_remove_from_book(const Request& req) {
  auto body = required_object_body(req);
  // The default here is a JSON null and not an empty array; the list check refuses it, so an
  // absent refs gets the same 400 as an empty one.
  json refs = body.value("refs", json());
  if (!refs.is_array() || refs.empty()) throw HttpError(400, "refs must be a non-empty list");
  auto book = required_id(body, "book_id");
  // The empty first argument leaves only the lenient reference rules, under which bad entries are
  // skipped. The answer may thus report 0 trades without an error.
  auto trades = collect_trades(json::array(), refs);
  books::remove_trades_from_book(book, trades, false);
  return Response::json_ordered({{"refs", refs}, {"book_id", book},
                                 {"trades_affected", trades.size()}});
}

// Works from account and symbol directly, so it needs no stored position: a pair without trades
// gives trades_affected 0 where position_strategy would give 404.
Response strategy_by_symbol(const Request& req) {
  auto body = required_object_body(req);
  std::string account = required_text(body, "account");
  std::string symbol = required_text(body, "symbol");
  auto strategy = optional_id(body, "strategy_id");
  auto trades = trades_of(account, symbol);
  books::set_primary_for_trades(trades, strategy);
  return Response::json_ordered({{"account", account}, {"symbol", symbol},
                                 {"strategy_id", id_or_null(strategy)},
                                 {"trades_affected", trades.size()}});
}

Response add_position_to_book(const Request& req) {
  auto position_id = path_id(req, "position_id");
  auto book = required_id(required_object_body(req), "book_id");
  // The body is checked first, so a bad book_id is reported before an unknown position.
  auto trades = position_trades(position_id);
  books::add_position_to_book(book, trades);
  return Response::json_ordered({{"position_id", position_id}, {"book_id", book},
                                 {"added", trades.size()}});
}

Response add_symbol_to_book(const Request& req) {
  auto body = required_object_body(req);
  std::string account = required_text(body, "account");
  std::string symbol = required_text(body, "symbol");
  auto book = required_id(body, "book_id");
  // Uses the same books call as add_position_to_book; only the way the trades are found differs.
  auto trades = trades_of(account, symbol);
  books::add_position_to_book(book, trades);
  return Response::json_ordered({{"account", account}, {"symbol", symbol}, {"book_id", book},
                                 {"added", trades.size()}});
}

// Both ids come from the path, so this DELETE needs no body, unlike the by-symbol form below,
// which takes account and symbol from one.
Response remove_position_from_book(const Request& req) {
  auto position_id = path_id(req, "position_id");
  auto book = path_id(req, "book_id");
  auto trades = position_trades(position_id);
  books::remove_trades_from_book(book, trades, true);
  return Response::json_ordered({{"position_id", position_id}, {"book_id", book},
                                 {"removed", trades.size()}});
}

Response remove_symbol_from_book(const Request& req) {
  auto book = path_id(req, "book_id");
  auto body = required_object_body(req);
  std::string account = required_text(body, "account");
  std::string symbol = required_text(body, "symbol");
  auto trades = trades_of(account, symbol);
  books::remove_trades_from_book(book, trades, true);
  return Response::json_ordered({{"account", account}, {"symbol", symbol}, {"book_id", book},
                                 {"removed", trades.size()}});
}

Response unassign_trade(const Request& req) {
  auto trade = path_id(req, "trade_id");
  // Here the number is what the books call returns, not the length of a list from the request.
  int removed = books::remove_all_memberships(trade);
  return Response::json_ordered({{"trade_id", trade}, {"removed", removed}});
}

Response trade_primary_book(const Request& req) {
  auto trade = path_id(req, "trade_id");
  // A null or absent book_id is valid and reaches set_trade_primary as nullopt; a body that is not
  // an object is still refused.
  auto book = optional_id(required_object_body(req), "book_id");
  books::set_trade_primary(trade, book);
  return Response::json_ordered({{"trade_id", trade}, {"primary_book_id", id_or_null(book)}});
}

}  // namespace

void register_books_routes(http::Server& server) {
  server.add("GET", "/api/books", list_books);
  server.add("POST", "/api/books", create_book);
  server.add("PATCH", "/api/books/{book_id:int}", update_book);
  server.add("DELETE", "/api/books/{book_id:int}", delete_book);
  server.add("POST", "/api/books/{book_id:int}/trades", add_book_trades);
  server.add("DELETE", "/api/books/{book_id:int}/trades", remove_book_trades);
}

// The fixed paths and the id paths share a prefix, but they cannot be confused: where one has an
// int placeholder the other has a word, such as "strategy" in strategy/by-symbol.
void register_position_book_routes(http::Server& server) {
  server.add("POST", "/api/positions/{position_id:int}/strategy", position_strategy);
  server.add("POST", "/api/positions/bulk-strategy", bulk_strategy);
  server.add("POST", "/api/positions/bulk-remove-from-book", bulk_remove_from_book);
  server.add("POST", "/api/positions/strategy/by-symbol", strategy_by_symbol);
  server.add("POST", "/api/positions/{position_id:int}/add-to-book", add_position_to_book);
  server.add("POST", "/api/positions/add-to-book/by-symbol", add_symbol_to_book);
  server.add("DELETE", "/api/positions/{position_id:int}/from-book/{book_id:int}",
             remove_position_from_book);
  server.add("DELETE", "/api/positions/from-book/{book_id:int}/by-symbol",
             remove_symbol_from_book);
  server.add("DELETE", "/api/trades/{trade_id:int}/books", unassign_trade);
  server.add("POST", "/api/trades/{trade_id:int}/primary-book", trade_primary_book);
}

}  // namespace tamsel::api
