// The platform's store of secret items (one text per service and account), behind one
// interface so that the credential store and the desktop shell share a backend and tests can
// replace it. On Linux the backend is the Secret Service (libsecret); a macOS Keychain backend
// would implement the same interface.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tamsel {

// What reading one item gave.
enum class ReadOutcome {
  found,    // the item exists and its text was read
  absent,   // no such item
  refused,      // the store would not give it: a locked collection, denied access, a dismissed
                // prompt
  unavailable,  // there is no store to ask: no session bus, or no Secret Service on it (a
                // headless start, a server)
  failed,       // any other error of a store that exists, such as a broken connection
};

// What writing or removing one item gave.
enum class WriteOutcome {
  done,
  refused,      // the store would not change it: a locked collection, denied access
  unavailable,  // there is no store to ask (as for reads)
  failed,       // any other error
};

struct SecretRead {
  ReadOutcome outcome = ReadOutcome::absent;
  std::string text;   // the item's text when found, else empty
  std::string error;  // the store's reason when refused or failed; never holds any item's text
};

struct SecretWrite {
  WriteOutcome outcome = WriteOutcome::done;
  std::string error;  // the store's reason when refused or failed; never holds any item's text

  bool ok() const { return outcome == WriteOutcome::done; }
};

// One store of secret items addressed by (service, account). Implementations are safe to call
// from any thread; callers that need a read-modify-write to be atomic hold their own lock.
class SecretStore {
 public:
  SecretStore() = default;
  SecretStore(const SecretStore&) = delete;
  SecretStore& operator=(const SecretStore&) = delete;
  virtual ~SecretStore() = default;

  // Reads the item's text. Never throws for a store error: that is the outcome.
  virtual SecretRead read(std::string_view service, std::string_view account) = 0;

  // Creates the item, or replaces its text when it exists. Never throws for a store error.
  virtual SecretWrite write(std::string_view service, std::string_view account,
                            std::string_view text) = 0;

  // Deletes the item; an item that does not exist counts as done.
  virtual SecretWrite remove(std::string_view service, std::string_view account) = 0;
};

// The Secret Service backend: items are generic secrets of the default collection with the
// attributes `service` and `account`, so `secret-tool lookup service <s> account <a>` finds
// them. It connects to the session bus of the process on first use; without a session bus,
// or without a Secret Service on it, every call answers `unavailable`.
std::unique_ptr<SecretStore> make_secret_service_store();

}  // namespace tamsel
