// The put screen's results: the Brask list's items with their best puts of the latest day.
#include "common/json_instances.h"
#include "sidecar/api/assistant/symbol_context.h"
#include "sidecar/api/request_helpers.h"
#include "sidecar/api/routes.h"
#include "sidecar/api/state.h"
#include "sidecar/http/server.h"

namespace tamsel::api {

namespace {

using http::Request;
using http::Response;
using nlohmann::ordered_json;

Response brask_recommendations(const Request&) {
  auto conn = db();
  // SQLite refuses a statement that names a missing table, so this one flag must switch both the
  // name expression and the join.
  const bool cache = conn.table_exists("fmp_cache");
  // The item's own company name, else the profile cache's.
  const std::string name = cache ? "COALESCE(NULLIF(i.company_name, ''), "
                                   "NULLIF(c.company_name, ''))"
                                 : "NULLIF(i.company_name, '')";
  // Without a matching list the subquery is NULL and the answer is an empty array. The IS NULL
  // sort key puts scored items first and unscored ones last. COALESCE keeps items whose status is
  // NULL, which a plain != would drop.
  ordered_json items = rows(
      conn,
      "SELECT i.symbol, " + name + " AS company_name, i.brask_score, i.price, i.iv, i.iv_rank, "
      "i.filter_mode, i.last_evaluated_at FROM watchlist_items i " +
          (cache ? "LEFT JOIN fmp_cache c ON c.symbol = i.symbol " : "") +
          "WHERE i.watchlist_id = (SELECT id FROM watchlists WHERE owner = 'brask' "
          "ORDER BY id LIMIT 1) AND COALESCE(i.status, '') != 'removed' "
          "ORDER BY i.brask_score IS NULL, i.brask_score DESC");
  // Runs once per item on the same connection, so the work grows with the length of the list.
  for (auto& item : items) item["puts"] = brask_puts(conn, item["symbol"].get<std::string>());
  return Response::json_ordered(items);
}

}  // namespace

void register_brask_result_routes(http::Server& server) {
  server.add("GET", "/api/brask/recommendations", brask_recommendations);
}

}  // namespace tamsel::api
