// The read-only REST client of the TastyTrade brokerage API: OAuth2 refresh-token sign-in with
// the access token renewed before it expires, retries on rate limits and once on an expired
// token, paging through long lists, and the TastyTrade-only reads (margin report, option
// chains, equity restrictions, quote-streamer token). Its answers are the broker records as
// TastyTrade sends them, without the response envelope.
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
#include <vector>

namespace tamsel::http {
class HttpClient;
}

namespace tamsel::tasty_client {

inline constexpr const char* TOKEN_ENDPOINT = "/oauth/token";
inline constexpr const char* USER_AGENT = "Tamsel/1.0";
inline constexpr std::chrono::seconds TOKEN_EXPIRY_BUFFER_SECONDS{60};
inline constexpr std::chrono::seconds ACCESS_TOKEN_TTL{900};
inline constexpr std::chrono::milliseconds RATE_LIMIT_RETRY_WAIT{1100};
inline constexpr int MAX_RETRIES = 3;
inline constexpr int PAGE_SIZE = 250;
inline constexpr int MAX_PAGES = 200;
inline constexpr std::size_t RESTRICTION_CHUNK = 200;

// The public REST roots; TASTYTRADE_BASE_URL replaces either.
inline constexpr const char* PRODUCTION_URL = "https://api.tastyworks.com";
inline constexpr const char* SANDBOX_URL = "https://api.cert.tastyworks.com";

// A failed call. The text is fit for the page: it names the status and the method and path
// (or what went wrong), never a token, a secret or the body of an OAuth answer. status() is
// the HTTP status when one arrived, else 0.
class TastyTradeError : public std::runtime_error {
 public:
  explicit TastyTradeError(const std::string& message, int status = 0)
      : std::runtime_error(message), status_(status) {}
  int status() const noexcept { return status_; }

 private:
  int status_;
};

struct EquityRestriction {
  bool is_closing_only = false;
  bool is_options_closing_only = false;
  bool is_illiquid = false;
};

// Used by one thread at a time (no lock); two jobs build two clients. Nothing is persisted.
class TastyTradeClient : public broker_client::BrokerClient {
 public:
  using Sleep = std::function<void(std::chrono::milliseconds)>;

  // `env` is "sandbox" or "production"; any other name throws std::invalid_argument naming
  // both and repeating the given one. The base URL is TASTYTRADE_BASE_URL when set, else
  // the environment's public root (http::BaseUrlError when the variable is refused). The
  // secret may be empty.
  TastyTradeClient(std::string client_id, std::string client_secret, std::string refresh_token,
                   std::string env = "sandbox");
  ~TastyTradeClient() override;
  TastyTradeClient(const TastyTradeClient&) = delete;
  TastyTradeClient& operator=(const TastyTradeClient&) = delete;

  // Built from the credential store: TASTYTRADE_CLIENT_ID, TASTYTRADE_CLIENT_SECRET,
  // TASTYTRADE_REFRESH_TOKEN and TASTYTRADE_ENV ("sandbox" when empty), each with `env_file`
  // as the file fallback (default: the program folder's .env, see program_env.h). A missing
  // client id or refresh token throws TastyTradeError with the "access was denied" text while
  // the store refuses reads, else with the "isn't connected" text.
  static std::unique_ptr<TastyTradeClient> from_env(
      const std::optional<std::filesystem::path>& env_file = std::nullopt);

  std::string broker_name() const override { return "tastytrade"; }
  const std::string& env() const noexcept { return env_; }
  const std::string& base_url() const noexcept { return base_url_; }

  // GET /customers/me/accounts.
  broker_client::RecordList get_accounts() override;
  // GET /accounts/{n}/balances.
  broker_client::Record get_balances(const std::string& account_number) override;
  // GET /accounts/{n}/positions.
  broker_client::RecordList get_positions(const std::string& account_number) override;
  // Every page of GET /accounts/{n}/transactions, with start-date when given.
  broker_client::RecordList get_transactions(const std::string& account_number,
                                             const std::optional<std::string>& start_date) override;

  // MarginRequirements: GET /margin/accounts/{n}/requirements.
  broker_client::Record get_margin_requirements(const std::string& account_number);
  // NestedOptionChain as sent (a list whose first element is the chain):
  // GET /option-chains/{symbol}/nested.
  broker_client::Record get_option_chain(const std::string& symbol);
  // QuoteStreamerToken (dxlink-url, token): GET /api-quote-tokens.
  broker_client::Record get_quote_streamer_token();
  // The restrictions of the symbols the broker knows, looked up 200 symbols a request (in
  // the given order). Never throws for the broker's sake: a chunk that fails is left out.
  std::map<std::string, EquityRestriction> get_equity_restrictions(
      const std::vector<std::string>& symbols);

  // Replaces the wait after a rate-limit answer (tests).
  void set_sleep(Sleep sleep) { sleep_ = std::move(sleep); }

 private:
  void ensure_token();
  void refresh_token();
  broker_client::Record request(const std::string& method, const std::string& path,
                                const std::vector<std::pair<std::string, std::string>>& query);
  broker_client::RecordList paginate(const std::string& path,
                                     std::vector<std::pair<std::string, std::string>> query);

  std::string client_id_;
  std::string client_secret_;
  std::string refresh_token_;
  std::string env_;
  std::string base_url_;
  std::string access_token_;
  std::chrono::system_clock::time_point expires_at_{};
  Sleep sleep_;
  std::unique_ptr<http::HttpClient> http_;
};

}  // namespace tamsel::tasty_client
