// The credential store: every secret of the sidecar lives in one secret item (service
// `Tamsel`, account `secrets`) whose text is a JSON object of credential key -> value, with
// the process environment and a `KEY=value` file as fallbacks for lookups.
//
// The item is read once per process and cached; one process-wide lock guards the cache, the
// access state and every read-modify-write of the item. No function logs or throws any part of
// a secret or of the item's text.
//
// A refused or failed read of a store that exists is logged as an error each time. No store at
// all (no session bus, no Secret Service: a headless start) is logged once per backend, as one
// warning that the fallbacks are in use.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/secret_blob.h"
#include "common/secret_store.h"

namespace tamsel::keychain {

inline constexpr std::string_view SERVICE = "Tamsel";
inline constexpr std::string_view BLOB_KEY = "secrets";

// Older builds kept one item per key (service `Tamsel`, account = the key). They are read only
// to fill a missing item, and never changed or deleted.
inline constexpr std::array<std::string_view, 12> LEGACY_KEYS = {
    "API_KEY",
    "TASTYTRADE_CLIENT_ID",
    "TASTYTRADE_CLIENT_SECRET",
    "TASTYTRADE_REFRESH_TOKEN",
    "TASTYTRADE_ENV",
    "ALPACA_API_KEY_ID",
    "ALPACA_API_SECRET",
    "ALPACA_ENV",
    "TRADIER_TOKEN",
    "TRADIER_ENV",
    "FINNHUB_API_KEY",
    "ANTHROPIC_API_KEY",
};

// A write that did not happen. The message names the item or carries the store's reason; it
// never quotes a secret.
class KeychainError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The first non-empty value, trimmed, of: the item's member `key`; the environment variable
// `key`; the first line of `env_file` (when given and readable) that, trimmed, begins with
// "key=" and has a non-empty trimmed rest. Empty when the key is found nowhere. The fallbacks
// work whatever state the item is in, and are read outside the lock.
std::string get_credential(std::string_view key,
                           const std::optional<std::filesystem::path>& env_file = std::nullopt);

// set_credentials with one pair.
void set_credential(const std::string& key, const std::string& value);

// One write of the item: the stored object with `updates` merged in (other keys kept). Nothing
// is read or written for an empty mapping. When the item cannot be read (refused, failed or
// no store at all, after one fresh attempt) nothing is written and KeychainError names the
// item; a failed write throws KeychainError with the store's reason. The cache changes only
// when the write succeeds.
void set_credentials(const SecretMap& updates);

// One write of the item without `keys`. Does nothing when none of them is stored or the item
// cannot be read; a failed write is logged, never thrown. Returns false when the keys may
// still be stored (the item could not be read, or the write failed), so callers can tell
// the user that a removal did not happen.
bool delete_credentials(const std::vector<std::string>& keys);

// True while the last read of the item was refused by the store (a locked collection, denied
// access) rather than finding no item or failing otherwise.
bool access_denied();

// False when there is no store at all to keep the item (no session bus, no Secret Service),
// so that only the file and the environment hold credentials. An unread or unreachable item is
// read once more first, so a store that has come up since is noticed.
bool store_reachable();

// Replaces the backend (default: the Secret Service; nullptr restores it) and forgets the
// cache, as at process start.
void use_secret_store(std::unique_ptr<SecretStore> store);

// Forgets the cache and the access state, so the next call reads the item again.
void reset_cache();

}  // namespace tamsel::keychain
