// The multi-account migration: a maintenance command for desk.db files from the time the
// desk tracked one TastyTrade account. It adds the account columns to the tables that lacked
// them (filled with the primary account), creates the account indexes and the `accounts`
// table, and seeds `accounts` from the broker; the relabel mode refreshes labels. A database
// created by the current schema already has all of this, so a run there only adds missing
// accounts. Not one of the sidecar's modes: it is run by hand.
#pragma once

#include "sidecar/Team/broker_client.h"

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

namespace tamsel::migrate_multi_account {

// The broker's account list (a JSON array of BrokerAccount); throws when it cannot be had.
using AccountLister = std::function<broker_client::RecordList()>;

struct Options {
  bool relabel = false;
  // Where TASTYTRADE_ACCOUNT_NUMBER and ACCOUNT_LABEL_<number> are looked up after the
  // environment, and the TastyTrade credentials after the credential store; default: the
  // program folder's .env.
  std::optional<std::filesystem::path> env_file;
  // Default: TastyTradeClient::from_env(env_file)->get_accounts().
  AccountLister list_accounts;
};

// Runs one mode on desk.db of the data folder, printing each step to `out` as it runs.
// Returns the exit status: 0 when done; 1 with a line on `err` when TASTYTRADE_ACCOUNT_NUMBER
// is not set (nothing is touched), when desk.db does not exist, or when a step fails (steps
// committed before it stay).
int run(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace tamsel::migrate_multi_account
