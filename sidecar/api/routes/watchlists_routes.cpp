// The watch-list routes: the user's named lists and the screens' own lists of the Radar
// page, their items (removed softly, brought back by adding them again), and the older
// single-list form of the put screen's list.
#include "sidecar/api/routes/watchlists_routes.h"

#include "common/json_instances.h"
#include "common/text.h"
#include "sidecar/Team/fmp.h"
#include "sidecar/api/logging.h"
#include "sidecar/api/request_body.h"
#include "sidecar/api/request_helpers.h"
#include "sidecar/api/routes.h"
#include "sidecar/api/state.h"
#include "sidecar/http/body_model.h"
#include "sidecar/http/server.h"

#include <spdlog/logger.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace tamsel::api {

namespace {

using http::HttpError;
using http::Request;
using http::Response;
using nlohmann::json;
using nlohmann::ordered_json;

// ---- seams -------------------------------------------------------------------------------------

std::mutex g_setup_mutex;
// Guarded by g_setup_mutex: set_screen_list_setup replaces it whole, and ensure_screen_lists
// copies it out before running either step.
ScreenListSetup g_setup;

// One fill at a time. The state is shared with the running thread, so a fill still running
// when the process ends never touches a destroyed lock.
struct NameFillState {
  std::mutex mutex;
  std::condition_variable idle;
  bool running = false;

  // Clears the flag under the lock but notifies after releasing it, so a woken waiter can take the
  // mutex at once.
  void finish() {
    {
      std::lock_guard lock(mutex);
      running = false;
    }
    idle.notify_all();
  }
};

// Callers copy the pointer, and the fill thread holds its own copy, which keeps the mutex and
// condition variable alive even after the static one is destroyed at exit.
const std::shared_ptr<NameFillState>& name_fill() {
  static const auto state = std::make_shared<NameFillState>();
  return state;
}

// Fetches the profiles of these symbols into the cache, unless a fill is already running
// (the symbols still unnamed then are picked up by a later call). Errors are ignored.
void start_name_fill(std::vector<std::string> symbols) {
  std::shared_ptr<NameFillState> state = name_fill();
  {
    std::lock_guard lock(state->mutex);
    // The check and the set happen under one lock, so two item listings arriving together cannot
    // both start a fill.
    if (state->running) return;
    state->running = true;
  }
  // Starting a thread can itself throw. The outer handler then resets the flag; otherwise no later
  // fill could start and wait_for_name_fill would block for good.
  try {
    std::thread([state, symbols = std::move(symbols)] {
      // An exception that leaves a thread's function ends the process, so a failed lookup is
      // swallowed here and finish() is still reached.
      try {
        fmp::get_profiles_bulk(symbols);
      } catch (...) {
      }
      state->finish();
    }).detach();
  } catch (...) {
    state->finish();
  }
}

void ensure_screen_lists() {
  ScreenListSetup setup;
  {
    // Copies the steps and lets go of the lock before running them, so a slow step does not hold
    // up set_screen_list_setup.
    std::lock_guard lock(g_setup_mutex);
    setup = g_setup;
  }
  auto run = [](const std::function<void()>& step, const char* name) {
    if (!step) return;
    try {
      step();
    } catch (const std::exception& e) {
      logger()->warn("{} failed: {}", name, e.what());
    }
  };
  run(setup.zilo, "ensure_zilo_watchlist");
  run(setup.zilo_lc, "ensure_zilo_lc_watchlist");
}

// ---- reading -----------------------------------------------------------------------------------

// The list's order column, added on demand (an older desk.db lacks it).
void ensure_sort_order(sql::Db& conn) {
  // Checks first, since adding a column that already exists is an SQL error. The statements that
  // read or write sort_order come after this call in both list_watchlists and reorder_watchlists.
  try {
    if (!conn.column_exists("watchlists", "sort_order")) {
      conn.execute("ALTER TABLE watchlists ADD COLUMN sort_order INTEGER");
      conn.commit();
    }
  } catch (const std::exception&) {
    // Leaves no half-done transaction on the connection, which reorder_watchlists goes on to use
    // for its own updates.
    if (conn.in_transaction()) conn.rollback();
  }
}

struct ListInfo {
  std::string owner;
  bool permanent = false;
};

// Gives nullopt for an unknown id. A NULL owner reads as "" and a NULL is_permanent as 0, so such
// a list counts as neither Brask's nor permanent.
std::optional<ListInfo> find_list(sql::Db& conn, std::int64_t id) {
  auto row = conn.query_one("SELECT owner, is_permanent FROM watchlists WHERE id = ?", {id});
  if (!row) return std::nullopt;
  return ListInfo{(*row)["owner"].text_or(""), (*row)["is_permanent"].int_or(0) != 0};
}

ordered_json list_row(sql::Db& conn, std::int64_t id) {
  return one(conn, "SELECT * FROM watchlists WHERE id = ?", {id});
}

// The item record's columns; the name falls back on the profile cache when it exists.
std::string item_select(sql::Db& conn) {
  // The text ends after the FROM and JOIN part with a space, ready for the caller's WHERE. NULLIF
  // turns a blank name into NULL so that COALESCE moves on to the cached one; if both are blank
  // the result is NULL, which list_items takes as unnamed. The LEFT JOIN keeps items that have no
  // cache row.
  const bool cache = conn.table_exists("fmp_cache");
  return std::string("SELECT i.symbol, ") +
         (cache ? "COALESCE(NULLIF(i.company_name, ''), NULLIF(c.company_name, ''))"
                : "NULLIF(i.company_name, '')") +
         " AS company_name, i.sector, i.brask_score, i.filter_mode, i.status, i.price, i.iv, "
         "i.iv_rank, i.last_evaluated_at, i.notes, i.added_at, i.added_by "
         "FROM watchlist_items i " +
         (cache ? "LEFT JOIN fmp_cache c ON c.symbol = i.symbol " : "");
}

// "IS NULL" is 0 for a scored row and 1 for an unscored one, so scores 80, NULL, 95 come out as
// 95, 80, NULL. Equal scores fall back to the symbol.
constexpr const char* kScoreOrder = " ORDER BY i.brask_score IS NULL, i.brask_score DESC, i.symbol";

// Runs the path's symbol through the same check add_item uses before storing, so updates and
// removals look for the form that was saved.
std::string path_symbol(const Request& req) {
  return *_validate_symbol(req.path_param("symbol"));
}

// ---- lists -------------------------------------------------------------------------------------

Response list_watchlists(const Request&) {
  // The screens' lists are set up before the query, so lists created by that step already appear
  // in this answer.
  ensure_screen_lists();
  {
    // The inner scope ends the write connection before the read connection is opened.
    auto conn = db_write();
    ensure_sort_order(conn);
  }
  auto conn = db();
  // Permanent lists come first, then the saved order. A list without a sort_order counts as 9999,
  // so 2, NULL, 0 is shown as 0, 2, NULL. The item count skips removed items and takes a NULL
  // status as active.
  return Response::json_ordered(rows(
      conn,
      "SELECT w.id, w.name, w.owner, w.is_permanent, w.color, w.created_at, w.sort_order, "
      "(SELECT COUNT(*) FROM watchlist_items i WHERE i.watchlist_id = w.id "
      "AND COALESCE(i.status, 'active') <> 'removed') AS item_count FROM watchlists w "
      "ORDER BY COALESCE(w.is_permanent, 0) DESC, COALESCE(w.sort_order, 9999), w.created_at, "
      "w.id"));
}

const http::BodyModel& reorder_body() {
  static const http::BodyModel model({
      {.name = "order",
       .type = http::FieldType::List,
       .required = false,
       .default_value = json::array(),
       .items = http::FieldType::Int},
  });
  return model;
}

Response reorder_watchlists(const Request& req) {
  // An empty request body is checked as {}, so the model's default gives an empty order and the
  // handler answers ok without opening the database.
  json body = req.body.empty() ? reorder_body().validate_value(json::object())
                               : reorder_body().validate(req);
  const json& order = body["order"];
  if (order.empty()) return Response::json_ordered({{"ok", true}});
  auto conn = db_write();
  ensure_sort_order(conn);
  // The position in the array becomes the sort_order: [7, 3] gives list 7 the value 0 and list 3
  // the value 1. An id that is unknown or not owned by 'user' updates no row but still uses up its
  // position, and lists left out keep their old value. The single commit after the loop applies
  // the new order as a whole.
  for (std::size_t place = 0; place < order.size(); ++place) {
    conn.execute("UPDATE watchlists SET sort_order = ? WHERE id = ? AND owner = 'user'",
                 {static_cast<std::int64_t>(place), order[place].get<std::int64_t>()});
  }
  conn.commit();
  return Response::json_ordered({{"ok", true}});
}

// A name that is present must be text that is not blank.
std::string list_name(const json& body) {
  // A missing or non-text name is treated like a blank one and gives a 400. The returned name is
  // stripped, so "  Tech " is stored as "Tech".
  std::string name = body.contains("name") && body["name"].is_string()
                         ? text::strip(body["name"].get<std::string>())
                         : "";
  if (name.empty()) throw HttpError(400, "name is required");
  return name;
}

// A missing or non-text color becomes an empty value. On update the caller checks for the key
// first, so leaving color out keeps the stored one, while sending null replaces it.
sql::Value color_of(const json& body) {
  if (!body.contains("color") || !body["color"].is_string()) return {};
  return body["color"].get<std::string>();
}

Response create_watchlist(const Request& req) {
  json body = required_object_body(req);
  std::string name = list_name(body);
  auto conn = db_write();
  conn.execute("INSERT INTO watchlists (name, owner, is_permanent, color) VALUES (?, 'user', 0, ?)",
               {name, color_of(body)});
  // Read right after the insert and on the same connection, because the last row id belongs to the
  // connection and a further insert would change it.
  const auto id = conn.last_insert_rowid();
  conn.commit();
  return Response::json_ordered(list_row(conn, id));
}

Response update_watchlist(const Request& req) {
  const auto id = req.path_int("wid");
  json body = required_object_body(req);
  auto conn = db_write();
  auto list = find_list(conn, id);
  if (!list) throw HttpError(404, "Not found");
  if (list->permanent) throw HttpError(403, "Cannot modify Brask's list");
  // Only keys present in the body are written; with neither, the row is returned unchanged. A
  // blank name throws here, before anything has been updated.
  if (body.contains("name")) {
    conn.execute("UPDATE watchlists SET name = ? WHERE id = ?", {list_name(body), id});
  }
  if (body.contains("color")) {
    conn.execute("UPDATE watchlists SET color = ? WHERE id = ?", {color_of(body), id});
  }
  conn.commit();
  return Response::json_ordered(list_row(conn, id));
}

Response delete_watchlist(const Request& req) {
  const auto id = req.path_int("wid");
  auto conn = db_write();
  auto list = find_list(conn, id);
  if (!list) throw HttpError(404, "Not found");
  if (list->permanent) throw HttpError(403, "Cannot delete Brask's list");
  // The items go first and the list second under one commit, so no items are left pointing at a
  // deleted list. Unlike remove_item, this really deletes the rows.
  conn.execute("DELETE FROM watchlist_items WHERE watchlist_id = ?", {id});
  conn.execute("DELETE FROM watchlists WHERE id = ?", {id});
  conn.commit();
  return Response::json_ordered({{"deleted", id}});
}

// ---- items -------------------------------------------------------------------------------------

Response list_items(const Request& req) {
  const auto id = req.path_int("wid");
  auto conn = db();
  ordered_json items = rows(conn,
                            item_select(conn) +
                                "WHERE i.watchlist_id = ? AND COALESCE(i.status, 'active') <> "
                                "'removed'" +
                                kScoreOrder,
                            {id});
  // Items whose name is NULL after the cache lookup are handed to the background fill. This answer
  // still shows them without a name; a later listing picks up what the fill has cached.
  std::vector<std::string> unnamed;
  for (const auto& item : items) {
    if (item["company_name"].is_null() && item["symbol"].is_string()) {
      unnamed.push_back(item["symbol"].get<std::string>());
    }
  }
  if (!unnamed.empty()) start_name_fill(std::move(unnamed));
  return Response::json_ordered(items);
}

const http::BodyModel& add_item_body() {
  static const http::BodyModel model({
      {.name = "symbol", .type = http::FieldType::Any, .required = false},
      {.name = "notes", .type = http::FieldType::String, .required = false, .nullable = true},
  });
  return model;
}

Response add_item(const Request& req) {
  json body = req.body.empty() ? add_item_body().validate_value(json::object())
                               : add_item_body().validate(req);
  const json& raw = body["symbol"];
  // The model accepts any type for symbol, so a missing, numeric or blank one reaches this line
  // and gets the same 400 message.
  if (!raw.is_string() || text::trim(raw.get<std::string>()).empty()) {
    throw HttpError(400, "symbol is required");
  }
  const std::string symbol = *_validate_symbol(raw.get<std::string>());
  const sql::Value notes = body["notes"].is_string() ? sql::Value(body["notes"].get<std::string>())
                                                     : sql::Value();
  const auto id = req.path_int("wid");
  {
    // The write connection lives only in this block, so it is not held open during the profile
    // lookup that follows.
    auto conn = db_write();
    auto list = find_list(conn, id);
    if (!list) throw HttpError(404, "Watchlist not found");
    if (list->owner == "brask") throw HttpError(403, "Cannot manually add to Brask's list");
    // One row exists per list and symbol. Adding a symbol again sets it back to active and
    // overwrites its notes, so a repeat without notes clears the old ones; the other columns, such
    // as the score, stay as they were.
    conn.execute(
        "INSERT INTO watchlist_items (watchlist_id, symbol, notes, added_by, status) "
        "VALUES (?, ?, ?, 'user', 'active') ON CONFLICT(watchlist_id, symbol) DO UPDATE SET "
        "status = 'active', notes = excluded.notes",
        {id, symbol, notes});
    conn.commit();
  }
  // Fills the profile cache, so the record below carries the company's name.
  try {
    // The item is already committed, so a failed lookup is ignored and the record may simply lack
    // a name.
    fmp::get_profile(symbol);
  } catch (...) {
  }
  auto conn = db();
  return Response::json_ordered(
      one(conn, item_select(conn) + "WHERE i.watchlist_id = ? AND i.symbol = ?", {id, symbol}));
}

Response update_item(const Request& req) {
  const auto id = req.path_int("wid");
  const std::string symbol = path_symbol(req);
  json body = required_object_body(req);
  auto conn = db_write();
  const char* select = "SELECT * FROM watchlist_items WHERE watchlist_id = ? AND symbol = ?";
  // An UPDATE that matches nothing is not an error in SQL, so the row is looked up first to be
  // able to answer 404.
  if (one(conn, select, {id, symbol}).is_null()) throw HttpError(404, "Item not found");
  // Without a notes key nothing is written; a null or non-text value clears the notes.
  if (body.contains("notes")) {
    const sql::Value notes = body["notes"].is_string()
                                 ? sql::Value(body["notes"].get<std::string>())
                                 : sql::Value();
    conn.execute("UPDATE watchlist_items SET notes = ? WHERE watchlist_id = ? AND symbol = ?",
                 {notes, id, symbol});
    conn.commit();
  }
  return Response::json_ordered(one(conn, select, {id, symbol}));
}

Response remove_item(const Request& req) {
  const auto id = req.path_int("wid");
  const std::string symbol = path_symbol(req);
  auto conn = db_write();
  auto list = find_list(conn, id);
  // An unknown list is no error here: the update below matches no row and the answer is the same
  // as for a real removal, so repeating the request is harmless.
  if (list && list->owner == "brask") throw HttpError(403, "Cannot remove items from Brask's list");
  conn.execute(
      "UPDATE watchlist_items SET status = 'removed' WHERE watchlist_id = ? AND symbol = ?",
      {id, symbol});
  conn.commit();
  return Response::json_ordered({{"removed", symbol}});
}

// ---- the older single list ---------------------------------------------------------------------

Response put_screen_list(const Request&) {
  auto conn = db();
  // Joins on the owner rather than a list id, so it returns the active items of every list owned
  // by 'brask'. Rows with a NULL status are left out.
  return Response::json_ordered(rows(
      conn,
      "SELECT i.symbol, i.filter_mode, i.status, i.brask_score, i.last_evaluated_at, i.notes, "
      "i.company_name, i.price, i.iv, i.iv_rank FROM watchlist_items i "
      "JOIN watchlists w ON w.id = i.watchlist_id "
      "WHERE w.owner = 'brask' AND i.status = 'active'" +
          std::string(kScoreOrder)));
}

}  // namespace

void set_screen_list_setup(ScreenListSetup setup) {
  std::lock_guard lock(g_setup_mutex);
  g_setup = std::move(setup);
}

void wait_for_name_fill() {
  auto state = name_fill();
  std::unique_lock lock(state->mutex);
  // The condition is tested before the first wait and after each wake-up, so this returns at once
  // when no fill is running and ignores spurious wake-ups.
  state->idle.wait(lock, [&] { return !state->running; });
}

void register_watchlist_routes(http::Server& server) {
  server.add("GET", "/api/watchlist", put_screen_list);
  server.add("GET", "/api/watchlists", list_watchlists);
  // Before the {wid} route, so "reorder" is never read as a list id.
  server.add("PATCH", "/api/watchlists/reorder", reorder_watchlists);
  server.add("POST", "/api/watchlists", create_watchlist);
  server.add("PATCH", "/api/watchlists/{wid:int}", update_watchlist);
  server.add("DELETE", "/api/watchlists/{wid:int}", delete_watchlist);
  server.add("GET", "/api/watchlists/{wid:int}/items", list_items);
  server.add("POST", "/api/watchlists/{wid:int}/items", add_item);
  server.add("PATCH", "/api/watchlists/{wid:int}/items/{symbol}", update_item);
  server.add("DELETE", "/api/watchlists/{wid:int}/items/{symbol}", remove_item);
}

}  // namespace tamsel::api
