/*
 * Drives one sync from start to end: it picks the brokers whose credential is found, builds each
 * client, refreshes the tracked accounts and hands them one by one to the registered AccountSync.
 * Progress and the final state go to sync_state, while warnings gather in a Run and are passed on
 * at the end. A failing broker or account costs only a warning, and the others still get their
 * turn. The factories and the AccountSync have to be registered before run_sync() starts.
 */
#include "sidecar/api/sync/sync_runner.h"

#include "sidecar/Team/account_manager.h"
#include "sidecar/Team/broker_client.h"
#include "sidecar/Team/keychain.h"
#include "sidecar/api/state.h"
#include "sidecar/api/sync/sync_state.h"

#include <mutex>

namespace tamsel::api::sync_runner {

namespace {

const std::string kArrow = "\xE2\x86\x92";  // U+2192, which the page's parser looks for

std::mutex g_mutex;
std::vector<BrokerFactory> g_factories;
AccountSync g_account_sync;

// Returns a copy, so g_mutex is not held during the sync that uses it.
std::vector<BrokerFactory> factories() {
  std::lock_guard lock(g_mutex);
  return g_factories;
}

AccountSync account_sync() {
  std::lock_guard lock(g_mutex);
  return g_account_sync;
}

// The broker of a tracked account, or nullopt when the account is not tracked.
std::optional<std::string> broker_of(const std::string& account) {
  for (const auto& a : account_manager::get_tracked_accounts()) {
    if (a.account_number == account) return a.broker.empty() ? "tastytrade" : a.broker;
  }
  return std::nullopt;
}

struct Run {
  std::vector<std::string> warnings;

  void line(const std::string& text) { sync_state::log_line(text); }
  void warn(const std::string& text) {
    warnings.push_back(text);
    line("WARNING: " + text);
  }
};

void sync_broker(Run& run, const BrokerFactory& factory, const std::optional<std::string>& account,
                 const AccountSync& sync) {
  const std::string& b = factory.name;
  run.line("Syncing [" + b + "] " + kArrow + " Authenticating");
  std::unique_ptr<broker_client::BrokerClient> client;
  try {
    client = factory.make();
  } catch (const std::exception& e) {
    run.warn("[" + b + "] Authentication failed: " + e.what());
    return;
  }
  if (!account) {
    run.line("Syncing [" + b + "] " + kArrow + " Discovering accounts");
    try {
      account_manager::discover_accounts(*client);
    } catch (const std::exception& e) {
      // Discovery failing is not the end for this broker: the accounts already tracked are still
      // synced below.
      run.warn("[" + b + "] Account discovery failed: " + e.what());
    }
  }
  std::vector<account_manager::AccountRecord> accounts;
  for (auto& a : account_manager::get_tracked_accounts(b)) {
    if (!account || a.account_number == *account) accounts.push_back(std::move(a));
  }
  run.line("Syncing [" + b + "] " + kArrow + " " + std::to_string(accounts.size()) +
           " account(s) to sync");
  for (const auto& a : accounts) {
    const std::string tag = "[" + b + "/" + a.account_number + "]";
    sync_state::set_account(a.account_number);
    run.line("Syncing " + tag + " " + kArrow + " Starting");
    try {
      // Thrown inside the try, so a missing AccountSync shows as one warning per account instead
      // of stopping the run.
      if (!sync) throw std::runtime_error("the ledger sync is not available in this build");
      auto result = sync(*client, a.account_number);
      for (const auto& w : result.warnings) run.warn(tag + " " + w);
      run.line("Syncing " + tag + " " + kArrow + " Done");
    } catch (const std::exception& e) {
      run.warn(tag + " Sync failed: " + e.what());
    }
  }
}

}  // namespace

void set_broker_factories(std::vector<BrokerFactory> f) {
  std::lock_guard lock(g_mutex);
  g_factories = std::move(f);
}

void set_account_sync(AccountSync sync) {
  std::lock_guard lock(g_mutex);
  g_account_sync = std::move(sync);
}

void run_sync(const std::optional<std::string>& account,
              const std::optional<std::string>& broker) {
  sync_state::start_log();
  Run run;
  try {
    // `chosen` points into this copy, which therefore has to outlive the loop over `chosen` and
    // stay unchanged.
    auto all = factories();
    std::vector<const BrokerFactory*> chosen;
    for (const auto& f : all) {
      if (!keychain::get_credential(f.credential, paths().data_dir / ".env").empty()) {
        chosen.push_back(&f);
      }
    }
    if (account) {
      std::optional<std::string> target = broker ? broker : broker_of(*account);
      // With no broker named and the account untracked, every connected broker stays in `chosen`;
      // each then finds 0 matching accounts in sync_broker().
      if (target) {
        std::erase_if(chosen, [&](const BrokerFactory* f) { return f->name != *target; });
      }
    }
    if (chosen.empty()) {
      run.line(account ? "Syncing " + kArrow + " No connected broker for account " + *account
                       : "Syncing " + kArrow + " No broker connected, nothing to sync");
    }
    auto sync = account_sync();
    for (const auto* f : chosen) sync_broker(run, *f, account, sync);
    // Logged before finish_ok(), so a poll that sees the sync ended also finds this line.
    run.line("Syncing " + kArrow + " Complete");
    sync_state::finish_ok(run.warnings);
  } catch (const std::exception& e) {
    run.line(std::string("ERROR: ") + e.what());
    sync_state::finish_error(e.what());
  }
  sync_state::mark_completed();
}

}  // namespace tamsel::api::sync_runner
