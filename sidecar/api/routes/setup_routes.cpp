// First-run setup, pairing, broker disconnection and the service credentials.
#include "common/clock.h"
#include "common/json_instances.h"
#include "common/text.h"
#include "sidecar/Team/account_manager.h"
#include "sidecar/Team/alpaca_client.h"
#include "sidecar/Team/csv_import.h"
#include "sidecar/Team/keychain.h"
#include "sidecar/Team/robinhood_import.h"
#include "sidecar/Team/tasty_client.h"
#include "sidecar/api/logging.h"
#include "sidecar/api/routes.h"
#include "sidecar/api/state.h"
#include "sidecar/http/body_model.h"
#include "sidecar/http/server.h"
#include "sidecar/platform/credential_store_name.h"

#include <spdlog/logger.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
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

// The keys that the credentials routes may write or delete, in the order the status answer lists
// them. The client ID and secret saved by run_setup are not among them. The array size must match
// the number of rows: a row left unfilled would have a null key, which is_managed cannot compare.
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

// The comparison is exact and case-sensitive. Both credential_body and delete_credential rely on
// it to keep other names, such as API_KEY, out of reach of these routes.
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
  return keychain::get_credential(key, paths().secrets_file);
}

// ---- pairing ----

std::mutex g_pair_mutex;
// Time of the last completed pairing, empty when there is none to report. It is held in memory
// only, so a restart forgets it, and it is accessed under g_pair_mutex.
std::optional<clock::TimePoint> g_pair_complete_at;

// Completing again before the status is read just moves the time forward, which restarts the 60
// seconds.
Response pair_complete(const Request&) {
  std::lock_guard lock(g_pair_mutex);
  g_pair_complete_at = clock::now();
  return Response::json_ordered({{"ok", true}});
}

// Reports a pairing once. Reading and clearing happen under the same lock, so two simultaneous
// polls cannot both see it. After completion at second 0, a poll at second 59 answers true and the
// next one false; a first poll at second 60 already answers false.
Response pair_status(const Request&) {
  std::lock_guard lock(g_pair_mutex);
  bool paired = g_pair_complete_at && clock::now() - *g_pair_complete_at < std::chrono::seconds(60);
  if (paired) g_pair_complete_at.reset();
  return Response::json_ordered({{"paired", paired}});
}

// ---- setup ----

// `credential_store`: where the credentials are kept, as the first-run screen names it: the
// platform's store, or the data folder's secrets.env where no store can be reached (a desk
// without a Secret Service must not be told its keys are in a keyring).
Response setup_status(const Request&) {
  // One key stands for each broker's whole set, which works because the setup handlers save a
  // broker's keys together in a single call.
  bool tasty = connected("TASTYTRADE_REFRESH_TOKEN");
  bool alpaca = connected("ALPACA_API_KEY_ID");
  std::string store = keychain::store_reachable()
                          ? std::string(platform::credential_store_name())
                          : paths().secrets_file.filename().string();
  return Response::json_ordered({{"tastytrade", tasty},
                                 {"alpaca", alpaca},
                                 {"any_broker", tasty || alpaca},
                                 {"configured", tasty || alpaca},
                                 {"credential_store", store}});
}

Response setup_init(const Request&) {
  try {
    // A failed write is only logged, since the answer takes the key from api_key() and not from
    // the store. The page can go on either way.
    keychain::set_credential("API_KEY", api_key());
  } catch (const std::exception& e) {
    logger()->warn("setup/init: keychain write failed: {}", e.what());
  }
  return Response::json_ordered({{"api_key", api_key()}});
}

// ---- broker setup ----

// A required text field: stripped, and not empty. A credential's value is never echoed.
http::Field required_text(const char* name, bool credential = false) {
  return {.name = name,
          .type = http::FieldType::String,
          .check = [name](nlohmann::json& v) -> std::optional<std::string> {
            // The stripped text replaces the value, so the handler reads the trimmed form. It is
            // stripped before the empty test, so a value of spaces alone counts as missing.
            v = text::strip(v.get<std::string>());
            if (v.get<std::string>().empty()) return std::string(name) + " is required";
            return std::nullopt;
          },
          .secret = credential};
}

// `env`: the default name or the other one.
http::Field env_field(const char* a, const char* b) {
  // The first name is also the default, so a left-out env passes as that one. The comparison is
  // case-sensitive: "Paper" is refused where "paper" is accepted. Both pointers are kept by the
  // check inside a static model, so they must be string literals.
  return {.name = "env",
          .type = http::FieldType::String,
          .required = false,
          .default_value = a,
          .check = [a, b](nlohmann::json& v) -> std::optional<std::string> {
            const auto env = v.get<std::string>();
            if (env == a || env == b) return std::nullopt;
            return std::string("env must be '") + a + "' or '" + b + "'";
          }};
}

// A left-out env means "production" here, whereas alpaca_setup_body falls back to "paper".
const http::BodyModel& setup_body() {
  static const http::BodyModel model({env_field("production", "sandbox"),
                                      required_text("client_id", true),
                                      required_text("client_secret", true),
                                      required_text("refresh_token", true)});
  return model;
}

// The api_key_id is marked as a credential like the secret, so neither value is echoed in a
// validation error.
const http::BodyModel& alpaca_setup_body() {
  static const http::BodyModel model({env_field("paper", "live"),
                                      required_text("api_key_id", true),
                                      required_text("api_secret", true)});
  return model;
}

// Validated credentials that cannot be stored leave the broker unconnected, so the page must
// hear of it rather than be told that setup worked.
void store_broker_credentials(const char* log_prefix, const char* broker,
                              const SecretMap& credentials) {
  try {
    keychain::set_credentials(credentials);
  } catch (const std::exception& e) {
    logger()->warn("{}: keychain write failed: {}", log_prefix, e.what());
    // Turned into an HttpError so that the caller stops here and does not go on to report
    // accounts. The text says that validation did succeed, which tells the user that the
    // credentials need not be corrected.
    throw http::HttpError(500, std::string(broker) +
                                   " credentials were validated but could not be saved: "
                                   "Keychain write failed: " + e.what());
  }
}

// The numbers of the accounts registered for the client; when discovery fails or finds
// none, those of the listed broker accounts.
ordered_json registered_accounts(const char* log_prefix, broker_client::BrokerClient& client,
                                 const nlohmann::json& listed) {
  ordered_json accounts = ordered_json::array();
  try {
    for (const auto& record : account_manager::discover_accounts(client)) {
      // Records without a number are skipped. If all of them are, the list stays empty and the
      // fallback below applies.
      if (!record.account_number.empty()) accounts.push_back(record.account_number);
    }
  } catch (const std::exception& e) {
    // Discovery runs after the credentials have been saved, so its failure is logged and does not
    // turn a completed setup into an error.
    logger()->warn("{}: account discovery failed: {}", log_prefix, e.what());
  }
  // `listed` is the broker's raw answer from the validation step. If it is not an array, the
  // result is simply an empty list.
  if (accounts.empty() && listed.is_array()) {
    for (const auto& account : listed) {
      if (auto number = broker_client::account_number(account); !number.empty()) {
        accounts.push_back(number);
      }
    }
  }
  return accounts;
}

// The order matters: check the body, prove the credentials by listing the accounts, save them, and
// only then discover accounts. Saving earlier would let a mistyped token replace working
// credentials.
Response run_setup(const Request& req) {
  const auto body = setup_body().validate(req);
  const auto value = [&](const char* key) { return body[key].get<std::string>(); };
  // Declared outside the try block because the same client, already proven to work, is used again
  // for account discovery after saving.
  std::unique_ptr<tasty_client::TastyTradeClient> client;
  nlohmann::json listed;
  try {
    client = std::make_unique<tasty_client::TastyTradeClient>(
        value("client_id"), value("client_secret"), value("refresh_token"), value("env"));
    // This call is the actual test of the credentials. A failure in it or in building the client
    // is answered with 400, and nothing has been saved by then.
    listed = client->get_accounts();
  } catch (const std::exception& e) {
    throw http::HttpError(400, std::string("TastyTrade validation failed: ") + e.what());
  }
  store_broker_credentials("setup", "TastyTrade",
                           {{"TASTYTRADE_CLIENT_ID", value("client_id")},
                            {"TASTYTRADE_CLIENT_SECRET", value("client_secret")},
                            {"TASTYTRADE_REFRESH_TOKEN", value("refresh_token")},
                            {"TASTYTRADE_ENV", value("env")},
                            {"API_KEY", api_key()}});
  return Response::json_ordered(
      {{"api_key", api_key()}, {"accounts", registered_accounts("setup", *client, listed)}});
}

// Follows the same sequence as run_setup: validate, list, save, discover. It neither saves nor
// returns the app's API key, and it answers with the env in use, which shows the default when none
// was sent.
Response setup_alpaca(const Request& req) {
  const auto body = alpaca_setup_body().validate(req);
  const auto value = [&](const char* key) { return body[key].get<std::string>(); };
  std::unique_ptr<alpaca_client::AlpacaClient> client;
  nlohmann::json listed;
  try {
    client = std::make_unique<alpaca_client::AlpacaClient>(value("api_key_id"),
                                                           value("api_secret"), value("env"));
    listed = client->get_accounts();
  } catch (const std::exception& e) {
    throw http::HttpError(400, std::string("Alpaca validation failed: ") + e.what());
  }
  store_broker_credentials("setup/alpaca", "Alpaca",
                           {{"ALPACA_API_KEY_ID", value("api_key_id")},
                            {"ALPACA_API_SECRET", value("api_secret")},
                            {"ALPACA_ENV", value("env")}});
  return Response::json_ordered(
      {{"ok", true},
       {"accounts", registered_accounts("setup/alpaca", *client, listed)},
       {"env", value("env")}});
}

// What a failed removal is logged with: the store module has logged its own reason, and
// whether the keys are still stored cannot be known when the store could not be asked.
constexpr const char* kDeleteFailed = "the credential store did not take the removal";

// Disconnecting keeps the accounts and their history; they only leave the sidebar. A removal
// the credential store did not take is logged, and the broker is disconnected all the same.
Response disconnect(const char* broker, const std::vector<std::string>& keys) {
  if (!keychain::delete_credentials(keys)) {
    logger()->warn("disconnect/{}: keychain delete failed: {}", broker, kDeleteFailed);
  }
  // Runs whether or not the keys were removed, and has its own handler, so trouble in one step
  // does not prevent the other.
  try {
    auto conn = db_write();
    // The broker text must equal the value in accounts.broker; a different spelling would update
    // no rows and raise no error.
    conn.execute("UPDATE accounts SET tracked = 0 WHERE broker = ?", {broker});
    conn.commit();
  } catch (const std::exception& e) {
    logger()->warn("disconnect/{}: db update failed: {}", broker, e.what());
  }
  return Response::json_ordered({{"ok", true}});
}

// The list must match the keys that setup_alpaca saves, or a disconnected broker would leave some
// behind.
Response disconnect_alpaca(const Request&) {
  return disconnect("alpaca", {"ALPACA_API_KEY_ID", "ALPACA_API_SECRET", "ALPACA_ENV"});
}

// Covers the broker's own four keys. API_KEY, which run_setup saves alongside them, stays because
// it belongs to the app and not to the broker.
Response disconnect_tastytrade(const Request&) {
  return disconnect("tastytrade", {"TASTYTRADE_CLIENT_ID", "TASTYTRADE_CLIENT_SECRET",
                                   "TASTYTRADE_REFRESH_TOKEN", "TASTYTRADE_ENV"});
}

Response allow_synced_import(const Request&) {
  const char* env = std::getenv("ORVELL_ALLOW_SYNCED_IMPORT");
  // getenv returns null for an unset variable, and a std::string cannot be built from null.
  std::string value = text::strip(env ? env : "");
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char can hold. " Yes " ends up as "yes" and enables the import; "on", an empty value or
  // an unset variable does not.
  for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  bool enabled = value == "1" || value == "true" || value == "yes";
  return Response::json_ordered({{"enabled", enabled}});
}

// ---- imports ----

const http::BodyModel& import_body() {
  static const http::BodyModel model({required_text("path"), required_text("account_override")});
  return model;
}

// The importers' errors as answers: a refused target 403, bad input 400, the rest 500. Their
// texts name files, lines and columns but never quote a file's contents.
template <typename Import>
Response run_import(Import&& import) {
  try {
    return import();
  } catch (const http::HttpError&) {
    throw;
  } catch (const csv_import::PermissionError& e) {
    throw http::HttpError(403, e.what());
  } catch (const std::invalid_argument& e) {
    throw http::HttpError(400, e.what());
  } catch (const std::exception& e) {
    throw http::HttpError(500, e.what());
  }
}

// The files directly in `folder` whose names end in ".csv", in name order.
std::vector<std::filesystem::path> csv_files_in(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // With an error code, a folder that cannot be opened yields no entries instead of throwing, so
  // the caller answers as it does for a folder without CSV files.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::string name = entry.path().filename().string();
    // The length test leaves out a file named just ".csv". The ending is case-sensitive, so
    // "TRADES.CSV" is not picked up.
    if (name.size() > 4 && name.ends_with(".csv") && entry.is_regular_file(ec)) {
      files.push_back(entry.path());
    }
  }
  // Directory order is unspecified, so sorting makes the import order repeatable. Names compare as
  // text: "10.csv" comes before "2.csv".
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    return a.filename().string() < b.filename().string();
  });
  return files;
}

// The files of a folder that were left out, as the answers name them.
ordered_json refused_files(const std::vector<csv_import::RefusedFile>& refused) {
  ordered_json out = ordered_json::array();
  for (const auto& r : refused) out.push_back(ordered_json{{"file", r.file}, {"reason", r.reason}});
  return out;
}

// A folder imports every CSV file in it with the same target account, each file all or
// nothing: a refused file is named in `refused` with its reason and the others are imported;
// the answer sums their counts. When every file is refused, so is the import.
Response run_csv_import(const Request& req) {
  const auto body = import_body().validate(req);
  const std::filesystem::path path = body["path"].get<std::string>();
  const std::string account = body["account_override"].get<std::string>();
  return run_import([&] {
    std::error_code ec;
    // A path that does not exist is not a directory either, so it takes the single-file branch and
    // the importer is the one to report it.
    if (!std::filesystem::is_directory(path, ec)) {
      auto r = csv_import::import_csv(path, false, account);
      return Response::json_ordered({{"inserted", r.inserted},
                                     {"skipped", r.skipped},
                                     {"ignored", r.ignored},
                                     {"futures_skipped", r.futures_skipped},
                                     {"crypto_skipped", r.crypto_skipped},
                                     {"account", r.account}});
    }
    auto files = csv_files_in(path);
    if (files.empty()) throw http::HttpError(400, "No CSV files found in " + path.string());
    long long inserted = 0, skipped = 0, ignored = 0, futures = 0, crypto = 0;
    std::string target;
    std::vector<csv_import::RefusedFile> refused;
    for (const auto& r : csv_import::import_csv_files(files, false, account)) {
      if (r.refused) {
        refused.push_back({r.file, *r.refused});
        // Skips the totals and the target account, so a refused file adds nothing to the sums.
        // With three files and one refused, the counts come from the other two and `refused` names
        // the third.
        continue;
      }
      inserted += r.inserted;
      skipped += r.skipped;
      ignored += r.ignored;
      futures += r.futures_skipped;
      crypto += r.crypto_skipped;
      // The account the rows went to: the override as the importer normalised it.
      if (target.empty()) target = r.account;
    }
    // Tested after the loop, when every file has had its turn. An import in which at least one
    // file went through is a success that lists its refusals; one in which none did is a 400
    // carrying their reasons.
    if (refused.size() == files.size()) {
      throw http::HttpError(400, csv_import::refusal_text(refused));
    }
    return Response::json_ordered({{"inserted", inserted},
                                   {"skipped", skipped},
                                   {"ignored", ignored},
                                   {"futures_skipped", futures},
                                   {"crypto_skipped", crypto},
                                   {"account", target},
                                   {"refused", refused_files(refused)}});
  });
}

Response run_robinhood_import(const Request& req) {
  const auto body = import_body().validate(req);
  const std::filesystem::path path = body["path"].get<std::string>();
  const std::string account = body["account_override"].get<std::string>();
  return run_import([&] {
    // The path goes to the importer without a folder test here. Files it left out come back in
    // r.refused and are listed next to the counts.
    auto r = robinhood_import::import_robinhood(path, std::nullopt, false, true, account);
    return Response::json_ordered({{"account", r.account},
                                   {"inserted", r.inserted},
                                   {"skipped", r.skipped},
                                   {"ignored", r.ignored},
                                   {"acat_removed", r.acat_removed},
                                   {"refused", refused_files(r.refused)}});
  });
}

// ---- credentials ----

Response credentials_status(const Request&) {
  ordered_json out = ordered_json::object();
  // Only presence is reported, never the value. The two environment names below are the exception,
  // as the settings need to show which one is in use.
  for (const auto& m : kManagedCredentials) out[m.key] = !stored(m.key).empty();
  std::string tradier = stored("TRADIER_ENV");
  std::string alpaca = stored("ALPACA_ENV");
  // The value falls back to a default while the presence flag does not. With nothing stored,
  // TRADIER_ENV is false and TRADIER_ENV_VALUE is "production".
  out["TRADIER_ENV_VALUE"] = tradier.empty() ? "production" : tradier;
  out["ALPACA_ENV_VALUE"] = alpaca.empty() ? "paper" : alpaca;
  return Response::json_ordered(out);
}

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
         // An empty value is accepted here, unlike in required_text, because put_credential gives
         // it an answer of its own.
         v = text::strip(v.get<std::string>());
         return std::nullopt;
       },
       .secret = true},
  });
  return model;
}

Response put_credential(const Request& req) {
  auto body = credential_body().validate(req);
  std::string key = body["key"].get<std::string>();
  std::string value = body["value"].get<std::string>();
  // A blank value does not clear a credential: nothing is written, whatever is stored stays, and
  // the answer says saved is false. Clearing is done through delete_credential.
  if (value.empty()) return Response::json_ordered({{"saved", false}});
  try {
    keychain::set_credential(key, value);
  } catch (const std::exception& e) {
    throw http::HttpError(500, std::string("Keychain write failed: ") + e.what());
  }
  // `configured` is looked up afresh after the write, through the same path as credentials_status,
  // so it tells what the settings will see and not merely that the write did not throw.
  return Response::json_ordered({{"saved", true}, {"configured", !stored(key.c_str()).empty()}});
}

Response delete_credential(const Request& req) {
  const std::string& key = req.path_param("key");
  // The key comes from the URL and not from a validated body, so it is checked here, before the
  // store is touched.
  if (!is_managed(key)) throw http::HttpError(404, "Unknown credential key: " + key);
  if (!keychain::delete_credentials({key})) {
    // As in disconnect, a removal that was not taken is logged and the answer stays ok. The log
    // names the key but not its value.
    logger()->warn("delete_credential: keychain delete failed: {} ({})", kDeleteFailed, key);
  }
  return Response::json_ordered({{"ok", true}});
}

}  // namespace

void register_setup_routes(http::Server& server) {
  server.add("POST", "/api/pair/complete", pair_complete);
  server.add("GET", "/api/pair/status", pair_status);
  server.add("GET", "/api/setup/status", setup_status);
  server.add("POST", "/api/setup/init", setup_init);
  server.add("POST", "/api/setup", run_setup);
  server.add("POST", "/api/setup/alpaca", setup_alpaca);
  server.add("DELETE", "/api/setup/alpaca", disconnect_alpaca);
  server.add("DELETE", "/api/setup/tastytrade", disconnect_tastytrade);
  server.add("GET", "/api/dev/allow-synced-import", allow_synced_import);
  server.add("POST", "/api/robinhood-import", run_robinhood_import);
  server.add("POST", "/api/csv-import", run_csv_import);
  server.add("GET", "/api/credentials/status", credentials_status);
  server.add("PUT", "/api/credentials", put_credential);
  server.add("DELETE", "/api/credentials/{key}", delete_credential);
}

}  // namespace tamsel::api
