// A stand-in Alpaca: a FakeServer scripted as the REST API the Alpaca client speaks, holding
// the key pair's one account with its balances, positions, orders and paged activities.
//
//   test::FakeAlpaca alpaca;                           // ALPACA_BASE_URL points here now
//   alpaca.add_fill("AAPL250117P00150000", "sell", 1, 2.50, "2025-01-02T15:30:00Z",
//                   "sell_to_open");
//   alpaca.add_assignment("AAPL250117P00150000", 1, "2025-01-17");
//   auto client = alpaca.client();                      // or store_credentials() + from_env()
//   client->get_transactions(alpaca.account_number(), std::nullopt);
//
// Every route answers 401 unless both key headers carry the constants below. Orders are
// served by `after` (submitted_at) and `limit`; activities by `after`, `page_size` and
// `page_token` (the id after which the page starts), in the order added. Option symbols are
// Alpaca's blank-free form. Every helper is thread-safe.
#pragma once

#include "common/json_instances.h"
#include "tests/fakes/fake_server.h"
#include "tests/fakes/injected_answers.h"
#include "tests/fakes/temp_dir.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tamsel::alpaca_client {
class AlpacaClient;
}

namespace tamsel::test {

class FakeAlpaca {
 public:
  static constexpr const char* kKeyId = "fake-alpaca-key-id";
  static constexpr const char* kSecret = "fake-alpaca-secret";

  // Starts the server and sets ALPACA_BASE_URL to it until destroyed. The account has
  // 100000 portfolio value, 25000 cash and is not blocked (a margin account).
  explicit FakeAlpaca(std::string account_number = "PA3FAKE0001");
  ~FakeAlpaca();
  FakeAlpaca(const FakeAlpaca&) = delete;
  FakeAlpaca& operator=(const FakeAlpaca&) = delete;

  FakeServer& server() { return server_; }
  std::string base_url() const { return server_.base_url(); }
  const std::string& account_number() const { return account_number_; }

  // A client with the fake's keys whose rate-limit waits are skipped.
  std::unique_ptr<alpaca_client::AlpacaClient> client(const std::string& env = "paper") const;
  // Stores ALPACA_API_KEY_ID, ALPACA_API_SECRET and ALPACA_ENV in the credential store (a test
  // store must be in place).
  void store_credentials(const std::string& env = "paper") const;

  // Merges `fields` into the /v2/account object (Alpaca's snake_case, numbers as text).
  void set_account(const nlohmann::json& fields);

  void add_position(nlohmann::json position);
  void add_equity_position(const std::string& symbol, double qty, double avg_entry_price,
                           double current_price, const std::string& side = "long");
  void add_option_position(const std::string& symbol, double qty, const std::string& side,
                           double avg_entry_price, double current_price);

  // Raw records, as Alpaca writes them; an id is given when there is none. Each returns the
  // record's id.
  std::string add_order(nlohmann::json order);
  std::string add_activity(nlohmann::json activity);

  // A filled order and its FILL activity. `side` "buy" or "sell"; `intent` the order's
  // position_intent ("sell_to_open", ...; empty leaves it out, as for shares). Returns the
  // activity's id.
  std::string add_fill(const std::string& symbol, const std::string& side, double qty,
                       double price, const std::string& time, const std::string& intent = "");
  // Option lifecycle activities (OPASN, OPEXP, OPXRC). `qty` is written as given: Alpaca may
  // write a short option's quantity negative.
  std::string add_assignment(const std::string& symbol, double qty, const std::string& date);
  std::string add_expiration(const std::string& symbol, double qty, const std::string& date);
  std::string add_exercise(const std::string& symbol, double qty, const std::string& date);
  // An exercise as Alpaca writes it: the OPEXC activity, whose qty is the change of the
  // option position (-2 for 2 long contracts exercised), and its paired OPTRD activity, the
  // shares at the strike (`shares` positive when they came in; net_amount the cash, negative
  // when paid). Returns the OPEXC activity's id.
  std::string add_paired_exercise(const std::string& symbol, double contracts, double shares,
                                  double strike, const std::string& date);
  // A cash deposit (CSD) or, for a negative amount, a withdrawal (CSW); the client ignores
  // money movements, which this lets a test show.
  std::string add_deposit(double amount, const std::string& date);

  // The next requests of (method, path) get these answers, in order, before the route's
  // normal answer resumes.
  void fail_next(const std::string& method, const std::string& path,
                 std::vector<FakeAnswer> answers);

 private:
  void route(const std::string& method, const std::string& path,
             std::function<FakeAnswer(const ReceivedRequest&)> answer);
  FakeAnswer orders_page(const ReceivedRequest& req);
  FakeAnswer activities_page(const ReceivedRequest& req);
  std::string lifecycle(const std::string& type, const std::string& symbol, double qty,
                        const std::string& date, const std::string& description);

  FakeServer server_;
  ScopedEnv base_url_env_;
  std::string account_number_;
  mutable std::mutex mutex_;
  nlohmann::json account_;
  nlohmann::json positions_ = nlohmann::json::array();
  nlohmann::json orders_ = nlohmann::json::array();
  nlohmann::json activities_ = nlohmann::json::array();
  InjectedAnswers injected_;
  long long next_id_ = 1;
};

}  // namespace tamsel::test
