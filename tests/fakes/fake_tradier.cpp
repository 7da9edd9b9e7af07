/*
 * Serves quote requests from an in-memory table that tests fill, and logs each request's symbols
 * and arrival time. The handler registered in the constructor splits the symbol list, looks names
 * up and builds the JSON reply, while setters and log getters work on the same state. One mutex
 * guards that state, so a test can change prices or read the log while requests are being
 * answered.
 */
#include "tests/fakes/fake_tradier.h"

#include "common/json_instances.h"

#include <algorithm>

namespace tamsel::test {

namespace {

// Empty pieces are kept: "A,,B" gives "A", "", "B", and an empty list gives one empty name,
// because the loop also runs when start equals the size.
std::vector<std::string> split_commas(const std::string& list) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= list.size()) {
    auto comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    out.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

// Tradier's lone-object-or-list form.
nlohmann::json one_or_many(const nlohmann::json& items) {
  // An empty array would pass through unchanged, so the handler leaves the key out instead of
  // calling this with no items.
  return items.size() == 1 ? items[0] : items;
}

// The name Tradier lists an option under: its OCC symbol without the blanks of the root.
std::string tradier_name(std::string symbol) {
  symbol.erase(std::remove(symbol.begin(), symbol.end(), ' '), symbol.end());
  return symbol;
}

}  // namespace

FakeTradier::FakeTradier() {
  server_.on("GET", "/markets/quotes", [this](const ReceivedRequest& req) {
    auto symbols = split_commas(req.query_value("symbols").value_or(""));
    nlohmann::json found = nlohmann::json::array();
    nlohmann::json unmatched = nlohmann::json::array();
    int fail = 0;
    {
      std::lock_guard lock(mutex_);
      // Logged before the failure check, so requests answered with a scripted failure also count
      // in both logs, whose entries pair up by index.
      requests_.push_back(symbols);
      times_.push_back(std::chrono::steady_clock::now());
      fail = fail_status_;
      // Names match exactly, as at Tradier: a padded option symbol is a name it does not know.
      for (const auto& s : symbols) {
        if (auto q = quotes_.find(s); q != quotes_.end()) {
          found.push_back(nlohmann::json::parse(q->second));
        } else {
          unmatched.push_back(s);
        }
      }
    }
    if (fail) return FakeAnswer::json(R"({"error":"scripted failure"})", fail);
    nlohmann::json quotes = nlohmann::json::object();
    if (!found.empty()) quotes["quote"] = one_or_many(found);
    if (!unmatched.empty()) quotes["unmatched_symbols"] = {{"symbol", one_or_many(unmatched)}};
    return FakeAnswer::json(nlohmann::json{{"quotes", quotes}}.dump());
  });
}

void FakeTradier::set_quote(const std::string& symbol, double last,
                            std::optional<double> change_percentage) {
  // Stripping blanks here makes the key equal the listed name: "AAPL  250117P00150000" is stored
  // as "AAPL250117P00150000".
  const std::string name = tradier_name(symbol);
  nlohmann::json q = {{"symbol", name},        {"last", last},       {"close", last},
                      {"bid", last - 0.01}, {"ask", last + 0.01}, {"volume", 1000}};
  if (change_percentage) q["change_percentage"] = *change_percentage;
  std::lock_guard lock(mutex_);
  quotes_[name] = q.dump();
}

void FakeTradier::fail_quotes(int status) {
  std::lock_guard lock(mutex_);
  fail_status_ = status;
}

std::vector<std::vector<std::string>> FakeTradier::quote_requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::chrono::steady_clock::time_point> FakeTradier::quote_times() const {
  std::lock_guard lock(mutex_);
  return times_;
}

TradierConnection::TradierConnection(const FakeTradier& fake, const char* env, const char* token)
    : base_("TRADIER_BASE_URL", fake.base_url().c_str()),
      token_("TRADIER_TOKEN", token),
      env_("TRADIER_ENV", env) {}

}  // namespace tamsel::test
