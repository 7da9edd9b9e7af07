// The Secret Service backend of SecretStore, through libsecret's synchronous calls.
//
// Reads search for the item themselves instead of using secret_password_lookup: the lookup
// answers "nothing" both for a missing item and for one in a locked collection whose unlock
// prompt was dismissed, and the credential store must never mistake the second for the first
// (it would then write a fresh item over the stored one).
#include "common/secret_store.h"

#include <libsecret/secret.h>

#include <memory>
#include <string>
#include <string_view>

namespace tamsel {
namespace {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct ItemListFree {
  void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

struct SecretValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// Owns the GError that a libsecret call may set through `out()`.
class ErrorSlot {
 public:
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;
  ~ErrorSlot() { reset(); }

  GError** out() {
    reset();
    return &error_;
  }
  explicit operator bool() const { return error_ != nullptr; }
  const GError* get() const { return error_; }

  // The error's text without the D-Bus error name that GDBus puts in front of remote errors.
  std::string message() {
    if (error_ == nullptr) return {};
    g_dbus_error_strip_remote_error(error_);
    return error_->message != nullptr ? error_->message : "unknown error";
  }

 private:
  void reset() {
    if (error_ != nullptr) g_error_free(error_);
    error_ = nullptr;
  }
  GError* error_ = nullptr;
};

// Items are generic secrets keyed by `service` and `account`. The schema name is the one
// secret-tool gives its items; it is not matched, so items with these two attributes are found
// whoever wrote them.
const SecretSchema& item_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.freedesktop.Secret.Generic";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return schema;
}

Attributes item_attributes(std::string_view service, std::string_view account) {
  const std::string s(service);
  const std::string a(account);
  return Attributes(
      secret_attributes_build(&item_schema(), "service", s.c_str(), "account", a.c_str(), nullptr));
}

// Locked collections, denied access and cancelled prompts are refusals; anything else (no bus,
// no service, a broken connection) is a failure.
bool is_refusal(const GError* error) {
  if (error->domain == SECRET_ERROR) return error->code == SECRET_ERROR_IS_LOCKED;
  if (error->domain == G_DBUS_ERROR) return error->code == G_DBUS_ERROR_ACCESS_DENIED;
  if (error->domain == G_IO_ERROR) return error->code == G_IO_ERROR_CANCELLED;
  return false;
}

SecretRead read_error(ErrorSlot& error) {
  return {
      is_refusal(error.get()) ? ReadOutcome::refused : ReadOutcome::failed, {}, error.message()};
}

SecretWrite write_error(ErrorSlot& error) {
  return {is_refusal(error.get()) ? WriteOutcome::refused : WriteOutcome::failed, error.message()};
}

constexpr const char* kLockedReason = "the collection holding the item is locked";

// Why no Secret Service proxy could be had: `unavailable` when there is no store to talk to
// (no session bus, or nothing on it that provides the Secret Service), else a failure.
struct Connection {
  GObjectPtr<SecretService> service;
  bool unavailable = false;
};

bool no_secret_service(const GError* error) {
  return error->domain == G_DBUS_ERROR &&
         (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN ||
          error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
          error->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND);
}

// The default Secret Service proxy with an open session, or none with `error` set.
Connection connect(ErrorSlot& error) {
  // GDBus ends the whole process when the session bus goes away; a lost desktop session must
  // cost us the secret store, not the program.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out())) {
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_object_unref(bus);
  } else {
    return {nullptr, true};  // no session bus at all
  }
  GObjectPtr<SecretService> service(
      secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
  const bool unavailable = !service && error && no_secret_service(error.get());
  return {std::move(service), unavailable};
}

SecretRead connect_error(const Connection& c, ErrorSlot& error) {
  return {c.unavailable ? ReadOutcome::unavailable : ReadOutcome::failed, {}, error.message()};
}

SecretWrite connect_write_error(const Connection& c, ErrorSlot& error) {
  return {c.unavailable ? WriteOutcome::unavailable : WriteOutcome::failed, error.message()};
}

// Every item with the two attributes, in any collection; locked collections are asked to
// unlock (which may show a prompt) and stay locked when that is refused or dismissed.
ItemList find_items(SecretService* service, GHashTable* attributes, bool load_secrets,
                    ErrorSlot& error) {
  auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                              (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
  return ItemList(
      secret_service_search_sync(service, &item_schema(), attributes, flags, nullptr, error.out()));
}

// The unlocked item changed last, or null when every item is locked. Duplicates can exist when
// another program created its own; the newest is the one a writer last meant.
SecretItem* newest_unlocked(GList* items) {
  SecretItem* best = nullptr;
  for (GList* node = items; node != nullptr; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    if (secret_item_get_locked(item)) continue;
    if (best == nullptr || secret_item_get_modified(item) > secret_item_get_modified(best)) {
      best = item;
    }
  }
  return best;
}

class SecretServiceStore final : public SecretStore {
 public:
  SecretRead read(std::string_view service, std::string_view account) override {
    ErrorSlot error;
    Connection proxy = connect(error);
    if (!proxy.service) return connect_error(proxy, error);
    auto attributes = item_attributes(service, account);
    ItemList items = find_items(proxy.service.get(), attributes.get(), true, error);
    if (error) return read_error(error);
    if (!items) return {ReadOutcome::absent, {}, {}};
    SecretItem* item = newest_unlocked(items.get());
    if (item == nullptr) return {ReadOutcome::refused, {}, kLockedReason};
    ValuePtr value(secret_item_get_secret(item));
    if (!value) return {ReadOutcome::failed, {}, "the item's secret could not be loaded"};
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    return {ReadOutcome::found, std::string(data, length), {}};
  }

  SecretWrite write(std::string_view service, std::string_view account,
                    std::string_view text) override {
    ErrorSlot error;
    Connection proxy = connect(error);
    if (!proxy.service) return connect_write_error(proxy, error);
    auto attributes = item_attributes(service, account);
    ItemList items = find_items(proxy.service.get(), attributes.get(), false, error);
    if (error) return write_error(error);
    ValuePtr value(secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain"));
    if (items) {
      // Change the existing item in place rather than adding a second one beside it.
      SecretItem* item = newest_unlocked(items.get());
      if (item == nullptr) return {WriteOutcome::refused, kLockedReason};
      if (!secret_item_set_secret_sync(item, value.get(), nullptr, error.out())) {
        return write_error(error);
      }
      return {};
    }
    const std::string label = std::string(service) + "/" + std::string(account);
    if (!secret_service_store_sync(proxy.service.get(), &item_schema(), attributes.get(),
                                   SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr,
                                   error.out())) {
      return write_error(error);
    }
    return {};
  }

  SecretWrite remove(std::string_view service, std::string_view account) override {
    ErrorSlot error;
    Connection proxy = connect(error);
    if (!proxy.service) return connect_write_error(proxy, error);
    auto attributes = item_attributes(service, account);
    ItemList items = find_items(proxy.service.get(), attributes.get(), false, error);
    if (error) return write_error(error);
    // All or nothing: a locked duplicate would otherwise survive the removal of the others.
    for (GList* node = items.get(); node != nullptr; node = node->next) {
      if (secret_item_get_locked(static_cast<SecretItem*>(node->data))) {
        return {WriteOutcome::refused, kLockedReason};
      }
    }
    for (GList* node = items.get(); node != nullptr; node = node->next) {
      if (!secret_item_delete_sync(static_cast<SecretItem*>(node->data), nullptr, error.out())) {
        return write_error(error);
      }
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<SecretStore> make_secret_service_store() {
  return std::make_unique<SecretServiceStore>();
}

}  // namespace tamsel
