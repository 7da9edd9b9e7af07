// First-run setup, pairing, broker disconnection and the service credentials.
#include "common/clock.h"
#include "common/text.h"
#include "sidecar/Team/keychain.h"
#include "sidecar/api/logging.h"
#include "sidecar/api/routes.h"
#include "sidecar/api/state.h"
#include "sidecar/http/body_model.h"
#include "sidecar/http/server.h"

#include <nlohmann/json.hpp>
#include <spdlog/logger.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace tamsel::api {

namespace {

using http::Request;
using http::Response;
using nlohmann::ordered_json;

struct Managed {
  const char* key;
  const char* label;
};

// The credentials the settings can list, write and delete one by one; the status, PUT and DELETE
// handlers all go by this table. The array size must match the entries, since a surplus element
// would have a null key that is_managed would compare as a string.
constexpr std::array<Managed, 8> kManagedCredentials = {{
    {"FINNHUB_API_KEY", "Finnhub API key"},
    {"TRADIER_TOKEN", "Tradier API token"},
    {"TRADIER_ENV", "Tradier environment"},
    {"ANTHROPIC_API_KEY", "Anthropic API key"},
    {"TASTYTRADE_REFRESH_TOKEN", "TastyTrade refresh token"},
    {"ALPACA_API_KEY_ID", "Alpaca API key ID"},
    {"ALPACA_API_SECRET", "Alpaca API secret"},
    {"ALPACA_ENV", "Alpaca environment"},
}};

// The match is exact and case-sensitive, so "tradier_token" is refused.
bool is_managed(const std::string& key) {
  return std::any_of(kManagedCredentials.begin(), kManagedCredentials.end(),
                     [&](const Managed& m) { return key == m.key; });
}

// Presence as the setup routes see it: the store, then the environment, then <data>/.env.
bool connected(const char* key) {
  return !keychain::get_credential(key, paths().data_dir / ".env").empty();
}

// Presence as the settings see it: secrets.env is the file fallback there.
std::string stored(const char* key) {
  // An empty string stands for absent. The callers report only whether a value exists, except for
  // the two ENV settings, whose text credentials_status sends.
  return keychain::get_credential(key, paths().secrets_file);
}

// ---- pairing ----

std::mutex g_pair_mutex;
// The time of a completed pairing that no status request has picked up yet; guarded by
// g_pair_mutex.
std::optional<clock::TimePoint> g_pair_complete_at;

Response pair_complete(const Request&) {
  std::lock_guard lock(g_pair_mutex);
  // A repeated completion overwrites the time, so the 60 seconds start again.
  g_pair_complete_at = clock::now();
  return Response::json_ordered({{"ok", true}});
}

// Reports a pairing once: the request that sees it also clears it, so with two pages polling only
// one gets true. Completed at 0 s, a first poll at 59 s gives true and the next gives false; a
// first poll at 60 s already gives false.
Response pair_status(const Request&) {
  std::lock_guard lock(g_pair_mutex);
  bool paired = g_pair_complete_at && clock::now() - *g_pair_complete_at < std::chrono::seconds(60);
  if (paired) g_pair_complete_at.reset();
  return Response::json_ordered({{"paired", paired}});
}

// ---- setup ----

Response setup_status(const Request&) {
  // One key stands for each broker; this checks that it is present and does not contact the
  // broker.
  bool tasty = connected("TASTYTRADE_REFRESH_TOKEN");
  bool alpaca = connected("ALPACA_API_KEY_ID");
  return Response::json_ordered(
      {{"tastytrade", tasty}, {"alpaca", alpaca}, {"any_broker", tasty || alpaca},
       {"configured", tasty || alpaca}});
}

Response setup_init(const Request&) {
  try {
    // A failed write is only logged, because the reply carries the key this process holds in
    // memory and the page can go on with it.
    keychain::set_credential("API_KEY", api_key());
  } catch (const std::exception& e) {
    logger()->warn("setup/init: keychain write failed: {}", e.what());
  }
  return Response::json_ordered({{"api_key", api_key()}});
}

// Disconnecting keeps the accounts and their history; they only leave the sidebar. When the
// credentials could not be removed the broker is still connected, so nothing else changes
// and the page is told.
Response disconnect(const char* broker, const std::vector<std::string>& keys) {
  if (!keychain::delete_credentials(keys)) {
    logger()->warn("disconnect/{}: keychain delete failed", broker);
    throw http::HttpError(500, "Keychain delete failed: the credentials are still stored");
  }
  // The credentials are gone by now, so a failed update does not fail the request: it is logged,
  // the reply is still ok and the accounts stay tracked.
  try {
    auto conn = db_write();
    conn.execute("UPDATE accounts SET tracked = 0 WHERE broker = ?", {broker});
    conn.commit();
  } catch (const std::exception& e) {
    logger()->warn("disconnect/{}: db update failed: {}", broker, e.what());
  }
  return Response::json_ordered({{"ok", true}});
}

Response disconnect_alpaca(const Request&) {
  return disconnect("alpaca", {"ALPACA_API_KEY_ID", "ALPACA_API_SECRET", "ALPACA_ENV"});
}

// The client ID, client secret and environment are not in kManagedCredentials, so
// delete_credential refuses them and they are removed here, together with the token.
Response disconnect_tastytrade(const Request&) {
  return disconnect("tastytrade", {"TASTYTRADE_CLIENT_ID", "TASTYTRADE_CLIENT_SECRET",
                                   "TASTYTRADE_REFRESH_TOKEN", "TASTYTRADE_ENV"});
}

Response allow_synced_import(const Request&) {
  const char* env = std::getenv("ORVELL_ALLOW_SYNCED_IMPORT");
  // An unset variable gives a null pointer, which must become "" before a string is made from it.
  std::string value = text::strip(env ? env : "");
  // The cast to unsigned char is needed because tolower is undefined for negative values. " Yes "
  // becomes "yes" and enables the import; "on" does not.
  for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  bool enabled = value == "1" || value == "true" || value == "yes";
  return Response::json_ordered({{"enabled", enabled}});
}

// ---- credentials ----

Response credentials_status(const Request&) {
  ordered_json out = ordered_json::object();
  // Sends true or false for each key, not the credential itself.
  for (const auto& m : kManagedCredentials) out[m.key] = !stored(m.key).empty();
  std::string tradier = stored("TRADIER_ENV");
  std::string alpaca = stored("ALPACA_ENV");
  // With nothing stored, the page sees "production" for Tradier and "paper" for Alpaca, while the
  // TRADIER_ENV and ALPACA_ENV flags above stay false.
  out["TRADIER_ENV_VALUE"] = tradier.empty() ? "production" : tradier;
  out["ALPACA_ENV_VALUE"] = alpaca.empty() ? "paper" : alpaca;
  return Response::json_ordered(out);
}

// Built once and shared by all requests. A check gets the value by reference and can refuse it
// with a message or rewrite it: the key check refuses unknown names, the value check only trims.
const http::BodyModel& credential_body() {
  static const http::BodyModel model({
      {.name = "key",
       .type = http::FieldType::String,
       .check = [](nlohmann::json& v) -> std::optional<std::string> {
         if (!is_managed(v.get<std::string>())) {
           return "Unknown credential key: " + v.get<std::string>();
         }
         return std::nullopt;
       }},
      {.name = "value",
       .type = http::FieldType::String,
       .check = [](nlohmann::json& v) -> std::optional<std::string> {
         v = text::strip(v.get<std::string>());
         return std::nullopt;
       }},
  });
  return model;
}

Response put_credential(const Request& req) {
  auto body = credential_body().validate(req);
  std::string key = body["key"].get<std::string>();
  std::string value = body["value"].get<std::string>();
  // Tested after trimming, so "   " counts as empty too. Nothing is written and an existing
  // credential stays; removing one takes the DELETE route.
  if (value.empty()) return Response::json_ordered({{"saved", false}});
  try {
    keychain::set_credential(key, value);
  } catch (const std::exception& e) {
    throw http::HttpError(500, std::string("Keychain write failed: ") + e.what());
  }
  // Reads the credential back through the same lookup the status uses, so configured reflects what
  // is found there and not just that the write did not throw.
  return Response::json_ordered({{"saved", true}, {"configured", !stored(key.c_str()).empty()}});
}

Response delete_credential(const Request& req) {
  const std::string& key = req.path_param("key");
  // Checked before the keychain is touched, so a name in the path cannot remove entries outside
  // the table, such as the "API_KEY" that setup_init stores.
  if (!is_managed(key)) throw http::HttpError(404, "Unknown credential key: " + key);
  if (!keychain::delete_credentials({key})) {
    logger()->warn("delete_credential: keychain delete failed: {}", key);
    throw http::HttpError(500, "Keychain delete failed: " + key + " is still stored");
  }
  return Response::json_ordered({{"ok", true}});
}

}  // namespace

void register_setup_routes(http::Server& server) {
  server.add("POST", "/api/pair/complete", pair_complete);
  server.add("GET", "/api/pair/status", pair_status);
  server.add("GET", "/api/setup/status", setup_status);
  server.add("POST", "/api/setup/init", setup_init);
  // POST /api/setup and POST /api/setup/alpaca (broker validation) go here.
  server.add("DELETE", "/api/setup/alpaca", disconnect_alpaca);
  server.add("DELETE", "/api/setup/tastytrade", disconnect_tastytrade);
  server.add("GET", "/api/dev/allow-synced-import", allow_synced_import);
  // POST /api/robinhood-import and POST /api/csv-import go here.
  server.add("GET", "/api/credentials/status", credentials_status);
  server.add("PUT", "/api/credentials", put_credential);
  // The name in braces must match the one delete_credential passes to path_param; PUT takes its
  // key from the JSON body instead.
  server.add("DELETE", "/api/credentials/{key}", delete_credential);
}

}  // namespace tamsel::api
