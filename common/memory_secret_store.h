// A SecretStore held in memory, for tests: it can be told what reads answer and to fail
// writes, and it counts the calls so a test can tell whether the store was touched.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/secret_store.h"

namespace tamsel {

class MemorySecretStore final : public SecretStore {
 public:
  SecretRead read(std::string_view service, std::string_view account) override;
  SecretWrite write(std::string_view service, std::string_view account,
                    std::string_view text) override;
  SecretWrite remove(std::string_view service, std::string_view account) override;

  // Seeds or replaces an item without counting a write.
  void put(std::string_view service, std::string_view account, std::string_view text);
  // The item's text, or nothing when there is no item; not counted as a read.
  std::optional<std::string> get(std::string_view service, std::string_view account) const;

  // From now on every read answers `outcome` (with `error` as the reason when refused or
  // failed): `found` gives the stored text, or an empty text when there is no item; `absent`
  // hides a stored item. Without an override reads answer found or absent by the items.
  void override_reads(std::optional<ReadOutcome> outcome, std::string error = "denied by test");
  // From now on every write and remove answers `outcome` and changes nothing unless it is
  // `done`; std::nullopt restores normal writes.
  void override_writes(std::optional<WriteOutcome> outcome, std::string error = "failed by test");

  int reads() const;
  int writes() const;  // writes and removes

 private:
  using Key = std::pair<std::string, std::string>;

  mutable std::mutex mutex_;
  std::map<Key, std::string> items_;
  std::optional<ReadOutcome> read_override_;
  std::string read_error_;
  std::optional<WriteOutcome> write_override_;
  std::string write_error_;
  int reads_ = 0;
  int writes_ = 0;
};

}  // namespace tamsel
