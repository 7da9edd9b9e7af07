// The account registry: records the accounts a broker client can see and lists the tracked
// ones, which is how the sync picks the accounts it runs. Rows live in desk.db's `accounts`.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tamsel::broker_client {
class BrokerClient;
}

namespace tamsel::account_manager {

struct AccountRecord {
  std::string account_number;
  std::string label;
  int is_ira = 0;
  int is_lta = 0;
  int tracked = 1;
  std::string broker;  // "tastytrade", "alpaca", ...
};

// Asks the client for its accounts (any failure of the client counts as none; for broker
// "tastytrade" with none, a non-empty TASTYTRADE_ACCOUNT_NUMBER stands in as one account) and,
// in one connection, inserts the new ones and marks every seen one tracked again, refreshing
// is_ira and is_lta. The label is ACCOUNT_LABEL_<number> when set and not empty (then also
// stored over the old one), else the stored non-empty label, else the number. The broker of an
// existing row is never changed. Records without an account number are skipped.
// Returns the records of the seen accounts, in the client's order, with the client's broker
// (an empty broker_name counts as "tastytrade"). Database errors reach the caller.
std::vector<AccountRecord> discover_accounts(broker_client::BrokerClient& client);

// The tracked accounts, oldest added_at first, restricted to `broker` when it is given and not
// empty (an empty stored broker counts as "tastytrade"; a database without the broker column
// holds only TastyTrade accounts). With no row, a non-empty TASTYTRADE_ACCOUNT_NUMBER answers
// one TastyTrade record labelled with its number when the filter allows TastyTrade; else the
// answer is empty.
std::vector<AccountRecord> get_tracked_accounts(
    const std::optional<std::string>& broker = std::nullopt);

}  // namespace tamsel::account_manager
