/*
 * Keeps secrets in a map behind one mutex, which each method holds for its whole body. The store
 * calls read, write and remove count themselves first and then consult the overrides, so a refused
 * call is counted too. put and get go straight to the map, past both counters and overrides.
 */
#include "common/memory_secret_store.h"

namespace tamsel {

namespace {
// Copies both views, so the map owns its keys. A pair keeps ("a", "bc") and ("ab", "c") apart,
// which joined text would not.
std::pair<std::string, std::string> key_of(std::string_view service, std::string_view account) {
  return {std::string(service), std::string(account)};
}
}  // namespace

SecretRead MemorySecretStore::read(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  ++reads_;
  // Looked up even under an override, because a forced `found` still needs the stored text.
  auto item = items_.find(key_of(service, account));
  const ReadOutcome outcome =
      read_override_.value_or(item != items_.end() ? ReadOutcome::found : ReadOutcome::absent);
  switch (outcome) {
    case ReadOutcome::found:
      return {outcome, item != items_.end() ? item->second : std::string(), {}};
    case ReadOutcome::absent:
      return {outcome, {}, {}};
    case ReadOutcome::refused:
    case ReadOutcome::unavailable:
    case ReadOutcome::failed:
      break;
  }
  return {outcome, {}, read_error_};
}

SecretWrite MemorySecretStore::write(std::string_view service, std::string_view account,
                                     std::string_view text) {
  std::lock_guard lock(mutex_);
  ++writes_;
  // An override of `done` falls through and stores the text as usual.
  if (write_override_ && *write_override_ != WriteOutcome::done) {
    return {*write_override_, write_error_};
  }
  items_[key_of(service, account)] = std::string(text);
  return {};
}

SecretWrite MemorySecretStore::remove(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  ++writes_;
  if (write_override_ && *write_override_ != WriteOutcome::done) {
    return {*write_override_, write_error_};
  }
  // Erasing a missing item changes nothing and gives the same result as a real removal.
  items_.erase(key_of(service, account));
  return {};
}

void MemorySecretStore::put(std::string_view service, std::string_view account,
                            std::string_view text) {
  std::lock_guard lock(mutex_);
  items_[key_of(service, account)] = std::string(text);
}

std::optional<std::string> MemorySecretStore::get(std::string_view service,
                                                  std::string_view account) const {
  std::lock_guard lock(mutex_);
  auto item = items_.find(key_of(service, account));
  if (item == items_.end()) return std::nullopt;
  return item->second;
}

void MemorySecretStore::override_reads(std::optional<ReadOutcome> outcome, std::string error) {
  std::lock_guard lock(mutex_);
  // Outcome and reason change under one lock, so no read sees a mix. After std::nullopt the reason
  // stays unused.
  read_override_ = outcome;
  read_error_ = std::move(error);
}

void MemorySecretStore::override_writes(std::optional<WriteOutcome> outcome, std::string error) {
  std::lock_guard lock(mutex_);
  write_override_ = outcome;
  write_error_ = std::move(error);
}

int MemorySecretStore::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

int MemorySecretStore::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

}  // namespace tamsel
