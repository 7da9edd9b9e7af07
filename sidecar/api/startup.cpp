#include "sidecar/api/startup.h"

#include "sidecar/Team/backup.h"
#include "sidecar/Team/db.h"
#include "sidecar/api/app.h"
#include "sidecar/http/server.h"
#include "sidecar/Team/init_db.h"
#include "sidecar/Team/alpaca_client.h"
#include "sidecar/Team/tasty_client.h"
#include "sidecar/Team/earnings_sync.h"
#include "sidecar/Team/quote_router.h"
#include "sidecar/Team/sync.h"
#include "sidecar/Team/zilo.h"
#include "sidecar/Team/zilo_long_call.h"
#include "sidecar/Team/zilo_radar.h"
#include "sidecar/api/routes/watchlists_routes.h"
#include "sidecar/api/api_key.h"
#include "sidecar/api/ledger/cat_db.h"
#include "sidecar/api/chat_table.h"
#include "sidecar/api/file_modes.h"
#include "sidecar/api/logging.h"
#include "sidecar/api/migrations.h"
#include "sidecar/api/state.h"
#include "sidecar/api/sync/sync_state.h"
#include "sidecar/api/sync/sync_runner.h"

#include <spdlog/logger.h>

#include "common/listen_port.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

namespace tamsel::api {

namespace fs = std::filesystem;

namespace {

void create_schema() {
  try {
    auto conn = init_db::get_connection();
    // An earlier release's desk.db: the columns first, as the schema's indexes may name them.
    add_missing_columns(conn);
    init_db::init_schema(conn);
    conn.commit();
  } catch (const std::exception& e) {
    print_startup_warning(std::string("DB init warning: ") + e.what());
  }
}

// Scratch files of a backup or restore that was killed during its copy.
void remove_killed_copies() {
  try {
    db::remove_stale_scratch();
  } catch (const std::exception& e) {
    print_startup_warning(std::string("backup scratch warning: ") + e.what());
  }
}

void backfill_close_prices() {
  try {
    close_price_backfill();
  } catch (const std::exception& e) {
    print_startup_warning(std::string("close_price backfill warning: ") + e.what());
  }
}

}  // namespace

void start_up() {
  fs::path data = app_data_dir();
  fs::path logs = log_dir(data);
  configure_logging(logs);
  tighten_file_modes(data, logs);

  AppPaths p = paths_for(data);
  // secrets.env may be written next, and the log folder need not be inside the data folder.
  fs::create_directories(data);
  db::set_data_dir(data);
  set_paths(p);
  set_api_key(load_or_create_api_key(p.secrets_file));

  fs::create_directories(p.inbox_path);
  remove_killed_copies();
  create_schema();
  backfill_close_prices();
  _init_cat_db();
  fs::create_directories(p.db_path.parent_path());
  _migrate_main_db();
  // A damaged desk.db must not keep the service from starting: restoring a backup is done
  // through it.
  sync_state::load(data);
  // The brokers POST /api/sync reaches, in their fixed order.
  sync_runner::set_broker_factories(
      {{"tastytrade", "TASTYTRADE_REFRESH_TOKEN",
        []() -> std::unique_ptr<broker_client::BrokerClient> {
          return tasty_client::TastyTradeClient::from_env();
        }},
       {"alpaca", "ALPACA_API_KEY_ID", []() -> std::unique_ptr<broker_client::BrokerClient> {
          return alpaca_client::AlpacaClient::from_env();
        }}});
  // Each account's sync ends with its quote snapshot (DXLink Greeks for TastyTrade).
  quote_router::hook_into_sync();
  // The per-account pipeline that POST /api/sync runs.
  sync_runner::set_account_sync(
      [](broker_client::BrokerClient& client, const std::string& account) {
        return sync_runner::AccountSyncResult{sync::run_full_sync(client, account).warnings};
      });
  // The earnings calendar of held and watched symbols, refreshed by every account sync.
  sync::set_earnings_sync(earnings_sync::pipeline_step);
  // The Zilo upkeep after every account sync: trades onto their positions, entry DTEs from
  // the opening fills, wheel cycles for the open puts and held shares.
  sync::set_zilo_upkeep(zilo::upkeep_hooks());
  // The Zilo screens' own lists, made sure of before every watch-list listing.
  set_screen_list_setup({zilo_radar::ensure_zilo_watchlist, [] {
                           zilo_long_call::ensure_zilo_lc_table();
                           zilo_long_call::ensure_zilo_lc_watchlist();
                         }});
  try {
    _ensure_chat_table();
  } catch (const std::exception& e) {
    print_startup_warning(std::string("chat table warning: ") + e.what());
  }
}

namespace {

// Why the port could not be bound, in words for the user; and the exit status for it.
std::pair<std::string, int> bind_failure(const std::string& host, int port) {
  const int error = listen_port::probe_bind(host, port);
  if (error == EADDRINUSE) {
    return {listen_port::port_in_use_message(host, port), listen_port::kPortInUseExitStatus};
  }
  return {fmt::format("could not listen on {}:{}: {}", host, port,
                      error ? std::strerror(error) : "the address cannot be bound"),
          1};
}

}  // namespace

int serve_api(const std::string& host, int port) {
  http::Server server;
  // The port first: a second sidecar on a taken port must stop before it touches the data
  // folder that the first one serves. Connections wait in the backlog until start-up is done.
  // Port 0 asks the system for a free port: the start line names the one it gave.
  const int bound = port == 0 ? server.bind_to_any_port(host)
                              : (server.bind_to_port(host, port) ? port : -1);
  if (bound < 0) {
    const auto [message, status] = bind_failure(host, port);
    std::fprintf(stderr, "[orvell] %s\n", message.c_str());
    return status;
  }
  start_up();
  build_app(server);
  logger()->info("Tamsel API {} serving on {}:{}", kApiVersion, host, bound);
  if (!server.listen_after_bind()) {
    logger()->error("could not serve on {}:{}", host, bound);
    std::fprintf(stderr, "[orvell] could not serve on %s:%d\n", host.c_str(), bound);
    return 1;
  }
  return 0;
}

}  // namespace tamsel::api
