#include "sidecar/api/routes.h"

namespace tamsel::api {

void register_routes(http::Server& server) {
  // Registration order is part of the interface: the first match serves.
  register_core_routes(server);
  register_setup_routes(server);
  register_sync_routes(server);
  register_backup_routes(server);
  register_books_routes(server);
  register_position_suggestion_routes(server);
  register_position_book_routes(server);
  register_account_routes(server);
  // summary, net proceeds, cost basis
  register_summary_routes(server);
  register_cost_basis_routes(server);
  register_positions_routes(server);
  register_pnl_routes(server);
  // cycles, metrics
  register_cycle_routes(server);
  register_pnl_history_routes(server);
  // audits, underlyings, earnings, dividends, cash flow, calendar
  register_cost_basis_audit_routes(server);
  register_audit_routes(server);
  register_cash_flow_routes(server);
  // watch lists
  register_watchlist_routes(server);
  // screen runs, results and reports
  register_brask_run_routes(server);
  register_brask_result_routes(server);
  register_brief_run_routes(server);
  register_zilo_run_routes(server);
  register_zilo_result_routes(server);
  register_reports_routes(server);
  // intel, chat, assistant preferences, sector summary
  register_intel_routes(server);
  register_chat_routes(server);
  register_sector_routes(server);
}

}  // namespace tamsel::api
