// The route groups, each registering its routes into the server. build_app calls them in
// the one registration order of the API; a new group adds its function here and its
// call in routes.cpp, in place.
#pragma once

namespace tamsel::http {
class Server;
}

namespace tamsel::api {

// Every route, in registration order.
void register_routes(http::Server& server);

// GET /api/ping
void register_core_routes(http::Server& server);
// Pairing, setup, disconnection, imports and credentials.
void register_setup_routes(http::Server& server);
// POST /api/sync, its status and its log.
void register_sync_routes(http::Server& server);
// Backups, restore, checkpoint and shutdown.
void register_backup_routes(http::Server& server);
// The six routes under /api/books.
void register_books_routes(http::Server& server);
// The ten position and trade book routes (strategy, bulk, add to and remove from books).
void register_position_book_routes(http::Server& server);
// GET /api/positions/{id}/roll-suggestions and /close-suggestion.
void register_position_suggestion_routes(http::Server& server);
// The five account routes: list, label, create and delete user portfolios, cascade preview.
void register_account_routes(http::Server& server);
// GET /api/summary.
void register_summary_routes(http::Server& server);
// GET /api/net-proceeds and /api/cost-basis.
void register_cost_basis_routes(http::Server& server);
// GET /api/quotes/day-change and /api/positions.
void register_positions_routes(http::Server& server);
// GET /api/trades, /api/pnl and /api/pnl/by-symbol.
void register_pnl_routes(http::Server& server);
// GET /api/cycles, /api/cycles/{cycle_id}/trades and /api/metrics.
void register_cycle_routes(http::Server& server);
// GET /api/pnl/history.
void register_pnl_history_routes(http::Server& server);
// GET /api/cost-basis/audit.
void register_cost_basis_audit_routes(http::Server& server);
// GET /api/audit (the FIFO ledger of one underlying).
void register_audit_routes(http::Server& server);
// GET /api/underlyings, /api/earnings, /api/dividends, the three /api/cash-flow routes and
// /api/calendar.
void register_cash_flow_routes(http::Server& server);
// GET /api/watchlist and the nine /api/watchlists routes (lists, their order and items).
void register_watchlist_routes(http::Server& server);
// POST /api/brask/run, /api/brask/run/stop and GET /api/brask/run/log.
void register_brask_run_routes(http::Server& server);
// GET /api/brask/recommendations.
void register_brask_result_routes(http::Server& server);
// POST /api/brief/run and GET /api/brief/run/log.
void register_brief_run_routes(http::Server& server);
// The start, stop and log routes of the covered-call radar and the long-call screen.
void register_zilo_run_routes(http::Server& server);
// GET /api/zilo/radar and /api/zilo/long-call (the two Zilo screens' results).
void register_zilo_result_routes(http::Server& server);
// GET /api/reports, GET and DELETE /api/reports/{filename}.
void register_reports_routes(http::Server& server);
// GET /api/intel/{symbol}, its chart and fundamentals brief, POST /api/intel/save.
void register_intel_routes(http::Server& server);
// POST /api/chat, GET and DELETE /api/chat/history, GET and PUT /api/orvell/prefs.
void register_chat_routes(http::Server& server);
// GET /api/sector-summary.
void register_sector_routes(http::Server& server);

}  // namespace tamsel::api
