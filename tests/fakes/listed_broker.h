// A broker connection of our own interface that knows a fixed list of account records and
// holds no ledger: for the account registry and the sync runner, whose subject is the
// accounts, not a broker's protocol (the broker clients are tested against fake servers).
#pragma once

#include "common/json_instances.h"
#include "sidecar/Team/broker_client.h"

#include <stdexcept>
#include <string>

namespace tamsel::test {

class ListedBroker : public broker_client::BrokerClient {
 public:
  // `accounts` is a JSON array of BrokerAccount records; `fails` makes get_accounts throw.
  ListedBroker(std::string name, nlohmann::json accounts, bool fails = false)
      : name_(std::move(name)), accounts_(std::move(accounts)), fails_(fails) {}

  std::string broker_name() const override { return name_; }
  nlohmann::json get_accounts() override {
    if (fails_) throw std::runtime_error("connection refused");
    return accounts_;
  }
  nlohmann::json get_balances(const std::string&) override { return nlohmann::json::object(); }
  nlohmann::json get_positions(const std::string&) override { return nlohmann::json::array(); }
  nlohmann::json get_transactions(const std::string&,
                                  const std::optional<std::string>&) override {
    return nlohmann::json::array();
  }

 private:
  std::string name_;
  nlohmann::json accounts_;
  bool fails_;
};

// [{"account-number": n}, ...]
inline nlohmann::json account_list(const std::vector<std::string>& numbers) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& n : numbers) out.push_back({{"account-number", n}});
  return out;
}

}  // namespace tamsel::test
