// Start-up of the API mode: everything that happens before the server accepts a request.
#pragma once

#include <string>

namespace tamsel::api {

// Runs the start-up steps in order: the log, the data folder and secrets.env, the API key,
// the database paths and the reports folder, the desk.db schema (a failure is printed as
// "[orvell] DB init warning: ..." and start-up goes on), the close-price backfill (likewise
// "[orvell] close_price backfill warning: ..."), categories.db (a failure throws), desk.db's
// start-up migrations and the chat table. Throws when the process cannot go on.
void start_up();

// Binds host:port, then start_up(), then serves the API until the process ends or is shut
// down. Returns the process exit status: a port already in use is reported on standard error
// as listen_port::port_in_use_message() and gives listen_port::kPortInUseExitStatus, before
// anything of the data folder is touched.
int serve_api(const std::string& host, int port);

}  // namespace tamsel::api
