// One sync over every connected broker (or one account): the per-broker and per-account
// guards, the progress lines the page parses, and the state at the end.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tamsel::broker_client {
class BrokerClient;
}

namespace tamsel::api::sync_runner {

// A broker the sync can reach: present only when its credential is found (with
// <data folder>/.env as the last fallback); `make` builds its client.
struct BrokerFactory {
  std::string name;        // "tastytrade", "alpaca"
  std::string credential;  // the credential that must be present
  std::function<std::unique_ptr<broker_client::BrokerClient>()> make;
};

// What one account's sync returned: its warnings, in order.
struct AccountSyncResult {
  std::vector<std::string> warnings;
};

using AccountSync =
    std::function<AccountSyncResult(broker_client::BrokerClient&, const std::string& account)>;

// The brokers in their fixed order and the per-account pipeline; the broker clients and the
// ledger sync register theirs at start-up.
void set_broker_factories(std::vector<BrokerFactory> factories);
void set_account_sync(AccountSync sync);

// Runs one sync on the calling thread (the sync thread): logs, state and file as described
// in sync_state.h. `account` narrows to one account; `broker` names its broker.
void run_sync(const std::optional<std::string>& account, const std::optional<std::string>& broker);

}  // namespace tamsel::api::sync_runner
