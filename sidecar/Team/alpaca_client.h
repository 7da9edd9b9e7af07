// The read-only REST client of the Alpaca brokerage API. It translates Alpaca's snake_case
// answers into the TastyTrade-shaped broker records, so the sync and the lifecycle handle
// Alpaca accounts without knowing the broker. One key pair sees exactly one account.
//
// Option fills carry no open/close meaning of their own; it is recovered from each order's
// position intent. Assignments, expirations and exercises become "Receive Deliver" rows, with
// a share leg for assignments and exercises: an exercised call buys the shares and an
// exercised put sells them (the sign of an exercise's qty is the change of the option
// position, not the way the shares go); the exercise's paired share trade (OPTRD), when it
// tells, has the last word. Cryptocurrency (asset class "crypto", pairs such as "BTC/USD")
// comes as instrument-type "Cryptocurrency", which the sync leaves out. No money movements,
// Greeks or margin report.
#pragma once

#include "sidecar/Team/broker_client.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::http {
class HttpClient;
}

namespace tamsel::alpaca_client {

inline constexpr const char* USER_AGENT = "Tamsel/1.0";
inline constexpr std::chrono::milliseconds RATE_LIMIT_RETRY_WAIT{1100};
inline constexpr int MAX_RETRIES = 3;
inline constexpr int ORDER_PAGE_SIZE = 500;
inline constexpr int ACTIVITY_PAGE_SIZE = 100;

// The public REST roots; ALPACA_BASE_URL replaces either.
inline constexpr const char* PAPER_URL = "https://paper-api.alpaca.markets";
inline constexpr const char* LIVE_URL = "https://api.alpaca.markets";

// A failed call. The text names the status and the method and path (or what went wrong),
// never a key, a secret or an answer's body. status() is the HTTP status, else 0.
class AlpacaError : public std::runtime_error {
 public:
  explicit AlpacaError(const std::string& message, int status = 0)
      : std::runtime_error(message), status_(status) {}
  int status() const noexcept { return status_; }

 private:
  int status_;
};

// Alpaca's blank-free OCC symbol in the padded 21-character form: the root (everything before
// the 15-character tail YYMMDD, C or P, eight strike digits) padded with blanks to six
// characters; a longer root stays whole. Text shorter than 16 characters, or whose tail does
// not fit, comes back unchanged.
std::string alpaca_to_occ_option(std::string_view symbol);

// What the fills of an order take from it: their open/close code (options, from the
// position intent) and whether the order traded cryptocurrency.
struct OrderFacts {
  std::optional<std::string> code;
  bool crypto = false;
};

// Used by one thread at a time (no lock). Every request carries User-Agent, Accept and the
// two key headers.
class AlpacaClient : public broker_client::BrokerClient {
 public:
  using Sleep = std::function<void(std::chrono::milliseconds)>;

  // `env` is "paper" or "live"; any other name throws std::invalid_argument naming both and
  // repeating the given one. The base URL is ALPACA_BASE_URL when set, else the
  // environment's public root (http::BaseUrlError when the variable is refused).
  AlpacaClient(std::string api_key_id, std::string api_secret, std::string env = "paper");
  ~AlpacaClient() override;
  AlpacaClient(const AlpacaClient&) = delete;
  AlpacaClient& operator=(const AlpacaClient&) = delete;

  // Built from the credential store: ALPACA_API_KEY_ID, ALPACA_API_SECRET and ALPACA_ENV
  // ("paper" when empty), each with `env_file` as the file fallback (default: the program
  // folder's .env, see program_env.h; its values are not exported to the environment). A
  // missing key id or secret throws AlpacaError ("... are required. Add them in Settings ...").
  static std::unique_ptr<AlpacaClient> from_env(
      const std::optional<std::filesystem::path>& env_file = std::nullopt);

  std::string broker_name() const override { return "alpaca"; }
  const std::string& env() const noexcept { return env_; }
  const std::string& base_url() const noexcept { return base_url_; }
  // The key pair, for Alpaca's market-data API, which takes the same headers.
  const std::string& api_key_id() const noexcept { return api_key_id_; }
  const std::string& api_secret() const noexcept { return api_secret_; }

  // The key pair's one account (GET /v2/account), or an empty list when the answer names
  // none. The account number arguments below are not sent: the key pair names the account.
  broker_client::RecordList get_accounts() override;
  // BrokerBalances from GET /v2/account (an empty object for an answer that is not one);
  // `_raw_alpaca` holds Alpaca's object.
  broker_client::Record get_balances(const std::string& account_number) override;
  // BrokerPosition records from GET /v2/positions, without Greeks.
  broker_client::RecordList get_positions(const std::string& account_number) override;
  // Fills as "Trade" rows and lifecycle activities as "Receive Deliver" rows, in activity
  // order, read from every page of /v2/account/activities after `start_date`; the orders of
  // the same period give the fills their open/close codes.
  broker_client::RecordList get_transactions(const std::string& account_number,
                                             const std::optional<std::string>& start_date) override;

  // Replaces the wait after a rate-limit answer (tests).
  void set_sleep(Sleep sleep) { sleep_ = std::move(sleep); }

 private:
  using Query = std::vector<std::pair<std::string, std::string>>;

  broker_client::Record request(const std::string& method, const std::string& path,
                                const Query& query);
  std::map<std::string, OrderFacts> order_index(const std::optional<std::string>& after);
  broker_client::RecordList activities(const std::optional<std::string>& after);

  std::string api_key_id_;
  std::string api_secret_;
  std::string env_;
  std::string base_url_;
  Sleep sleep_;
  std::unique_ptr<http::HttpClient> http_;
};

}  // namespace tamsel::alpaca_client
