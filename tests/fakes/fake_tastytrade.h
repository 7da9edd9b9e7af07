// A stand-in TastyTrade: a FakeServer scripted as the REST API the TastyTrade client speaks,
// holding accounts with balances, positions, paged transactions and margin reports, plus
// option chains, equity restrictions and a quote-streamer token.
//
//   test::FakeTastyTrade tasty;                      // TASTYTRADE_BASE_URL points here now
//   tasty.add_account("5WX01");
//   tasty.add_fill("5WX01", "AAPL  250117P00150000", "Sell to Open", 1, 2.50,
//                  "2025-01-02T15:30:00Z");
//   tasty.add_deposit("5WX01", 5000, "2025-01-02T10:00:00Z");
//   auto client = tasty.client();                    // or store_credentials() + from_env()
//   client->get_transactions("5WX01", std::nullopt);
//
// Tokens: POST /oauth/token checks the refresh token, client id and secret against the
// constants below and issues "access-1", "access-2", ...; every other route answers 401 to a
// request without the latest token (so revoke_tokens() forces a renewal). Transactions are
// served in pages by `per-page` and `page-offset`, filtered by `start-date`, with
// data.pagination.total-pages. Every helper is thread-safe.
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

namespace tamsel::tasty_client {
class TastyTradeClient;
}

namespace tamsel::test {

class FakeTastyTrade {
 public:
  static constexpr const char* kClientId = "fake-tasty-client-id";
  static constexpr const char* kClientSecret = "fake-tasty-client-secret";
  static constexpr const char* kRefreshToken = "fake-tasty-refresh-token";

  // Starts the server and sets TASTYTRADE_BASE_URL to it until destroyed.
  FakeTastyTrade();
  ~FakeTastyTrade();
  FakeTastyTrade(const FakeTastyTrade&) = delete;
  FakeTastyTrade& operator=(const FakeTastyTrade&) = delete;

  FakeServer& server() { return server_; }
  std::string base_url() const { return server_.base_url(); }

  // A client with the fake's credentials whose rate-limit waits are skipped.
  std::unique_ptr<tasty_client::TastyTradeClient> client(const std::string& env = "sandbox") const;
  // Stores the three credentials and TASTYTRADE_ENV in the credential store (a test store
  // must be in place), so TastyTradeClient::from_env and the sync's factory find them.
  void store_credentials(const std::string& env = "sandbox") const;

  // ---- tokens ----
  // expires_in of the tokens issued from now on (a whole number is sent as one); nullopt
  // leaves it out of the answer.
  void set_token_lifetime(std::optional<double> seconds);
  // Answers every token request with this status and body from now on (nullopt restores).
  void refuse_tokens(std::optional<FakeAnswer> answer);
  // Makes every token issued so far stale: the next request answers 401.
  void revoke_tokens();
  int tokens_issued() const;

  // ---- accounts ----
  // An account with default balances (100000 net liquidating value, 25000 cash) and no
  // positions or transactions. `type_name` "Roth IRA" marks a retirement account.
  void add_account(const std::string& number, const std::string& type_name = "Individual",
                   const std::string& authority = "owner", const std::string& nickname = "");
  // Merges `fields` into the account's balances record.
  void set_balances(const std::string& number, const nlohmann::json& fields);
  void add_position(const std::string& number, nlohmann::json position);
  void add_equity_position(const std::string& number, const std::string& symbol, double quantity,
                           double average_open_price, double mark,
                           const std::string& direction = "Long");
  // `occ` is the 21-character padded symbol.
  void add_option_position(const std::string& number, const std::string& occ, double quantity,
                           const std::string& direction, double average_open_price,
                           double mark);
  // Replaces the margin report's groups ([{underlying-symbol, buying-power}, ...]).
  void set_margin_groups(const std::string& number, nlohmann::json groups);

  // ---- transactions (each helper returns the id it gave) ----
  // A record as is; an id is given when it has none.
  std::string add_transaction(const std::string& number, nlohmann::json transaction);
  // A Trade: `action` "Sell to Open", "Buy to Close", "Buy", "Sell", ...; options when the
  // symbol is an OCC symbol. Commission 1.00 per contract for options, 0 for shares.
  std::string add_fill(const std::string& number, const std::string& symbol,
                       const std::string& action, double quantity, double price,
                       const std::string& executed_at, const std::string& order_id = "");
  // A Money Movement Deposit (positive amount) or Withdrawal (negative).
  std::string add_deposit(const std::string& number, double amount,
                          const std::string& executed_at);
  // An assignment of a short option: the option's Receive Deliver row (sub-type Assignment)
  // and the share leg (a put brings in 100 shares a contract at the strike, a call delivers
  // them), with consecutive ids. Returns the option row's id.
  std::string add_assignment(const std::string& number, const std::string& occ, double quantity,
                             const std::string& executed_at);
  // An expiration: one Receive Deliver row with sub-type Expiration.
  std::string add_expiration(const std::string& number, const std::string& occ,
                             double quantity, const std::string& executed_at);

  // A cash-settled index option's assignment (or, with `exercise`, exercise): one Receive
  // Deliver row of the option, sub-type "Cash Settled Assignment" or "Cash Settled Exercise",
  // price the index level, value the settlement cash (`cash`, negative when paid out) and one
  // clearing fee for the event; net-value is the cash less the fee.
  std::string add_cash_settlement(const std::string& number, const std::string& occ,
                                  double quantity, double index_level, double cash, double fee,
                                  const std::string& executed_at, bool exercise = false);

  // ---- market reads ----
  void set_option_chain(const std::string& symbol, nlohmann::json chain);
  void add_equity(const std::string& symbol, bool closing_only = false,
                  bool options_closing_only = false, bool illiquid = false);
  void set_quote_token(const std::string& dxlink_url, const std::string& token);

  // ---- failures ----
  // The next requests of (method, path) get these answers, in order, before the route's
  // normal answer resumes (the token route too).
  void fail_next(const std::string& method, const std::string& path,
                 std::vector<FakeAnswer> answers);

 private:
  struct Account {
    nlohmann::json record;
    nlohmann::json balances;
    nlohmann::json positions = nlohmann::json::array();
    nlohmann::json transactions = nlohmann::json::array();
    nlohmann::json margin_groups = nlohmann::json::array();
  };

  void route(const std::string& method, const std::string& path,
             std::function<FakeAnswer(const ReceivedRequest&)> answer, bool needs_token = true);
  FakeAnswer token_answer(const ReceivedRequest& req);
  FakeAnswer transactions_page(const std::string& number, const ReceivedRequest& req);
  FakeAnswer equities_answer(const ReceivedRequest& req);
  std::string next_id();

  FakeServer server_;
  ScopedEnv base_url_env_;
  mutable std::mutex mutex_;
  std::map<std::string, Account> accounts_;
  std::vector<std::string> account_order_;
  std::map<std::string, nlohmann::json> equities_;
  nlohmann::json quote_token_;
  InjectedAnswers injected_;
  std::optional<double> token_lifetime_ = 900;
  std::optional<FakeAnswer> token_refusal_;
  int tokens_issued_ = 0;
  std::string current_token_;
  long long next_id_ = 100001;
};

// {"data": {"items": [...]}} and {"data": {...}}: TastyTrade's answer envelopes.
std::string tasty_items(const nlohmann::json& items);
std::string tasty_data(const nlohmann::json& data);

}  // namespace tamsel::test
