#include "sidecar/Team/keychain.h"
#include "common/text.h"

#include <fmt/format.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <utility>

namespace tamsel::keychain {

namespace {

enum class State {
  unloaded,  // nothing read yet
  loaded,    // the cache holds the item's object (found, absent or filled from legacy items)
  refused,      // the last read was refused; lookups see an empty object
  unavailable,  // there is no store to read (no session bus, say); lookups see an empty object
  failed,       // the last read failed otherwise; lookups see an empty object
};

struct Module {
  std::mutex mutex;
  std::unique_ptr<SecretStore> store;
  State state = State::unloaded;
  SecretMap cache;
  std::string read_error;  // the store's reason for the last refused or failed read
  bool told_unavailable = false;  // the missing store is logged once per backend
};

Module& module() {
  static Module instance;
  return instance;
}

constexpr const char* kLoggerName = "Team.keychain";

// The module's logger; standard error until the program registers its own under this name.
std::shared_ptr<spdlog::logger> logger() {
  if (auto existing = spdlog::get(kLoggerName)) return existing;
  try {
    return spdlog::stderr_logger_mt(kLoggerName);
  } catch (const spdlog::spdlog_ex&) {
    return spdlog::get(kLoggerName);  // registered by another thread meanwhile
  }
}

template <class... Args>
void log(spdlog::level::level_enum level, fmt::format_string<Args...> format, Args&&... args) {
  if (auto sink = logger()) sink->log(level, format, std::forward<Args>(args)...);
}

SecretStore& store_of(Module& m) {
  if (!m.store) m.store = make_secret_service_store();
  return *m.store;
}

// Writes `secrets` as the item's text; text that cannot be encoded counts as a failed write.
SecretWrite write_blob(SecretStore& store, const SecretMap& secrets) {
  std::string text;
  try {
    text = encode_secret_blob(secrets);
  } catch (const std::invalid_argument& e) {
    return {WriteOutcome::failed, e.what()};
  }
  return store.write(SERVICE, BLOB_KEY, text);
}

SecretMap parse_blob(std::string_view text) {
  DecodedBlob decoded = decode_secret_blob(text);
  if (decoded.secrets) return std::move(*decoded.secrets);
  log(spdlog::level::warn, "keychain: {}/{} blob failed to parse ({}) — treating as empty", SERVICE,
      BLOB_KEY, decoded.reason);
  return {};
}

// The legacy items with a value become the new item at once; the object is served even when
// that write fails.
SecretMap fill_from_legacy(SecretStore& store) {
  SecretMap secrets;
  for (std::string_view key : LEGACY_KEYS) {
    const SecretRead read = store.read(SERVICE, key);
    if (read.outcome != ReadOutcome::found) continue;
    const std::string_view value = text::trim(read.text);
    if (!value.empty()) secrets.emplace(key, value);
  }
  if (secrets.empty()) return secrets;
  const SecretWrite written = write_blob(store, secrets);
  if (!written.ok()) {
    log(spdlog::level::warn, "keychain: failed to write migrated blob: {}", written.error);
  }
  return secrets;
}

void log_unreadable(const SecretRead& read) {
  if (read.outcome == ReadOutcome::refused) {
    log(spdlog::level::err,
        "keychain: access to {}/{} denied ({}). macOS likely revoked Tamsel's Keychain "
        "permission — this commonly happens after an OS update. Fix: open Keychain Access, find "
        "the '{}' entry under service '{}', and re-approve Tamsel under its Access Control tab "
        "(or delete the entry and re-enter credentials in Settings → Connections to recreate "
        "it).",
        SERVICE, BLOB_KEY, read.error, BLOB_KEY, SERVICE);
  } else {
    log(spdlog::level::err, "keychain: unexpected error reading {}/{}: {}", SERVICE, BLOB_KEY,
        read.error);
  }
}

// No store is a setting, not a fault: a headless start or a server has no session bus, and
// the fallbacks serve as designed. One warning says so; errors stay for a store that fails.
void log_unavailable(Module& m, const SecretRead& read) {
  if (m.told_unavailable) return;
  m.told_unavailable = true;
  log(spdlog::level::warn,
      "keychain: credential store unavailable ({}); using the fallback (secrets.env and the "
      "environment)",
      read.error.empty() ? "no reason given" : read.error);
}

// Reads the item into the cache. Caller holds the lock.
void load(Module& m) {
  SecretStore& store = store_of(m);
  const SecretRead read = store.read(SERVICE, BLOB_KEY);
  m.cache.clear();
  m.read_error.clear();
  switch (read.outcome) {
    case ReadOutcome::found:
      m.cache = parse_blob(read.text);
      m.state = State::loaded;
      return;
    case ReadOutcome::absent:
      m.cache = fill_from_legacy(store);
      m.state = State::loaded;
      return;
    case ReadOutcome::unavailable:
      log_unavailable(m, read);
      m.read_error = read.error;
      m.state = State::unavailable;
      return;
    case ReadOutcome::refused:
    case ReadOutcome::failed:
      // No legacy fill here: the item may well exist, and filling would overwrite it.
      log_unreadable(read);
      m.read_error = read.error;
      m.state = read.outcome == ReadOutcome::refused ? State::refused : State::failed;
      return;
  }
}

// Before a read-modify-write: an unreadable item is read once more, so that access granted
// since is noticed. True when the cache holds the stored object. Caller holds the lock.
bool load_for_write(Module& m) {
  if (m.state != State::loaded) load(m);
  return m.state == State::loaded;
}

std::string stored_value(std::string_view key) {
  Module& m = module();
  std::lock_guard lock(m.mutex);
  if (m.state == State::unloaded) load(m);
  auto found = m.cache.find(std::string(key));
  if (found == m.cache.end()) return {};
  return std::string(text::trim(found->second));
}

std::string environment_value(std::string_view key) {
  const char* value = std::getenv(std::string(key).c_str());
  if (value == nullptr) return {};
  return std::string(text::trim(value));
}

std::string file_value(const std::filesystem::path& env_file, std::string_view key) {
  std::ifstream in(env_file);
  const std::string prefix = std::string(key) + "=";
  std::string line;
  while (std::getline(in, line)) {
    const std::string_view trimmed = text::trim(line);
    if (!trimmed.starts_with(prefix)) continue;
    const std::string_view value = text::trim(trimmed.substr(prefix.size()));
    if (!value.empty()) return std::string(value);
  }
  return {};
}

// ['A', 'B']: the form the delete failure is logged in.
std::string key_list(const std::vector<std::string>& keys) {
  std::string out = "[";
  for (const auto& key : keys) {
    if (out.size() > 1) out += ", ";
    out += "'" + key + "'";
  }
  return out + "]";
}

}  // namespace

std::string get_credential(std::string_view key,
                           const std::optional<std::filesystem::path>& env_file) {
  if (std::string value = stored_value(key); !value.empty()) return value;
  if (std::string value = environment_value(key); !value.empty()) return value;
  if (env_file) return file_value(*env_file, key);
  return {};
}

void set_credential(const std::string& key, const std::string& value) {
  set_credentials({{key, value}});
}

void set_credentials(const SecretMap& updates) {
  if (updates.empty()) return;
  Module& m = module();
  std::lock_guard lock(m.mutex);
  if (!load_for_write(m)) {
    const std::string reason = m.read_error.empty() ? "no reason given" : m.read_error;
    if (m.state == State::unavailable) {
      throw KeychainError(fmt::format(
          "No credential store is available for {}/{} ({}); nothing was stored", SERVICE,
          BLOB_KEY, reason));
    }
    throw KeychainError(fmt::format("Keychain refused access to {}/{} ({}); nothing was stored",
                                    SERVICE, BLOB_KEY, reason));
  }
  SecretMap next = m.cache;
  for (const auto& [key, value] : updates) next.insert_or_assign(key, value);
  const SecretWrite written = write_blob(store_of(m), next);
  if (!written.ok()) throw KeychainError(written.error);
  m.cache = std::move(next);
}

bool delete_credentials(const std::vector<std::string>& keys) {
  Module& m = module();
  std::lock_guard lock(m.mutex);
  if (!load_for_write(m)) return false;
  SecretMap next = m.cache;
  std::vector<std::string> removed;
  for (const auto& key : keys) {
    if (next.erase(key) > 0) removed.push_back(key);
  }
  if (removed.empty()) return true;
  std::sort(removed.begin(), removed.end());
  const SecretWrite written = write_blob(store_of(m), next);
  if (!written.ok()) {
    log(spdlog::level::warn, "keychain: batched delete of {} failed: {}", key_list(removed),
        written.error);
    return false;
  }
  m.cache = std::move(next);
  return true;
}

bool access_denied() {
  Module& m = module();
  std::lock_guard lock(m.mutex);
  return m.state == State::refused;
}

bool store_reachable() {
  Module& m = module();
  std::lock_guard lock(m.mutex);
  if (m.state == State::unloaded || m.state == State::unavailable) load(m);
  return m.state != State::unavailable;
}

void use_secret_store(std::unique_ptr<SecretStore> store) {
  Module& m = module();
  std::lock_guard lock(m.mutex);
  m.store = std::move(store);
  m.state = State::unloaded;
  m.cache.clear();
  m.read_error.clear();
  m.told_unavailable = false;
}

void reset_cache() {
  Module& m = module();
  std::lock_guard lock(m.mutex);
  m.state = State::unloaded;
  m.cache.clear();
  m.read_error.clear();
}

}  // namespace tamsel::keychain
