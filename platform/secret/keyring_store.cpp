// The credential store on the Secret Service. A look that may not prompt
// first asks the bus whether anybody serves the Secret Service at all, so it
// never waits for a D-Bus activation.

#include "platform/secret/keyring_store.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace parlavo::platform::secret {
namespace {

// The longest wait for the bus to say whether a Secret Service is running.
constexpr int kOwnerQueryMs = 1000;

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using AttributesPtr = std::unique_ptr<GHashTable, decltype(&g_hash_table_unref)>;

class KeyringStore final : public CredentialStore {
 public:
  explicit KeyringStore(CredentialEntry entry)
      : entry_(std::move(entry)),
        // Items are matched by their attributes alone, as `secret-tool` does.
        schema_{entry_.kind.c_str(),
                SECRET_SCHEMA_DONT_MATCH_NAME,
                {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                 {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                 {"origin", SECRET_SCHEMA_ATTRIBUTE_STRING},
                 {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr} {}
  KeyringStore(const KeyringStore&) = delete;
  KeyringStore& operator=(const KeyringStore&) = delete;

  Look read(bool may_prompt) override {
    if (!may_prompt && !service_running()) return {LookOutcome::None, {}};
    GError* raw = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw);
    if (raw != nullptr) {
      unavailable(ErrorPtr(raw));
      return {LookOutcome::None, {}};
    }
    std::unique_ptr<SecretService, decltype(&g_object_unref)> owned(service, g_object_unref);
    const auto attributes = entry_attributes();
    int flags = SECRET_SEARCH_LOAD_SECRETS | (may_prompt ? SECRET_SEARCH_UNLOCK : 0);
    GList* items = secret_service_search_sync(service, &schema_, attributes.get(),
                                              static_cast<SecretSearchFlags>(flags), nullptr, &raw);
    if (raw != nullptr) {
      unavailable(ErrorPtr(raw));
      return {LookOutcome::None, {}};
    }
    Look look = first_secret(items);
    g_list_free_full(items, g_object_unref);
    return look;
  }

  // The store replaces only an item of this schema; an entry another tool
  // made under the same two attributes (secret-tool, an earlier version)
  // stays beside it, and a read may take either. Once the new secret is
  // stored, those others are removed: they are out of date.
  bool write(const std::string& secret) override {
    GError* raw = nullptr;
    const auto attributes = entry_attributes();
    gboolean ok = secret_password_storev_sync(&schema_, attributes.get(), SECRET_COLLECTION_DEFAULT,
                                              entry_.label.c_str(), secret.c_str(), nullptr, &raw);
    if (raw != nullptr) unavailable(ErrorPtr(raw));
    if (ok != FALSE) remove_other_entries();
    return ok != FALSE;
  }

  void remove() override {
    GError* raw = nullptr;
    const auto attributes = entry_attributes();
    secret_password_clearv_sync(&schema_, attributes.get(), nullptr, &raw);
    if (raw != nullptr) unavailable(ErrorPtr(raw));
  }

 private:
  // The entry's attributes, as a look, a write, a removal and the clean-up
  // after a write match them.
  AttributesPtr entry_attributes() const {
    AttributesPtr attributes(
        secret_attributes_build(&schema_, "service", entry_.service.c_str(), "user", entry_.user.c_str(), nullptr),
        g_hash_table_unref);
    if (!entry_.origin.empty())
      g_hash_table_insert(attributes.get(), g_strdup("origin"), g_strdup(entry_.origin.c_str()));
    return attributes;
  }

  void remove_other_entries() {
    GError* raw = nullptr;
    const auto attributes = entry_attributes();
    GList* items = secret_service_search_sync(nullptr, &schema_, attributes.get(), SECRET_SEARCH_ALL, nullptr, &raw);
    if (raw != nullptr) {
      unavailable(ErrorPtr(raw));
      return;
    }
    for (GList* it = items; it != nullptr; it = it->next) {
      auto* item = static_cast<SecretItem*>(it->data);
      if (of_this_schema(item)) continue;
      secret_item_delete_sync(item, nullptr, &raw);
      if (raw != nullptr) unavailable(ErrorPtr(raw));
      raw = nullptr;
    }
    g_list_free_full(items, g_object_unref);
  }

  bool of_this_schema(SecretItem* item) const {
    const AttributesPtr attributes(secret_item_get_attributes(item), g_hash_table_unref);
    const auto* name = static_cast<const char*>(g_hash_table_lookup(attributes.get(), "xdg:schema"));
    return name != nullptr && std::string_view(name) == entry_.kind;
  }

  static Look first_secret(GList* items) {
    for (GList* it = items; it != nullptr; it = it->next) {
      auto* item = static_cast<SecretItem*>(it->data);
      if (secret_item_get_locked(item)) return {LookOutcome::Unknown, {}};
      SecretValue* value = secret_item_get_secret(item);
      if (value == nullptr) continue;
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      std::string secret(bytes, length);
      secret_value_unref(value);
      return {LookOutcome::Found, std::move(secret)};
    }
    return {LookOutcome::None, {}};
  }

  // Whether somebody owns the Secret Service's name, asked with a short time
  // limit, so the bounded look never waits for a D-Bus activation.
  bool service_running() {
    GError* raw = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    if (raw != nullptr) {
      unavailable(ErrorPtr(raw));
      return false;
    }
    std::unique_ptr<GDBusConnection, decltype(&g_object_unref)> owned(bus, g_object_unref);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        kOwnerQueryMs, nullptr, &raw);
    if (raw != nullptr) {
      unavailable(ErrorPtr(raw));
      return false;
    }
    gboolean has_owner = FALSE;
    g_variant_get(reply, "(b)", &has_owner);
    g_variant_unref(reply);
    if (!has_owner) report("nobody owns org.freedesktop.secrets on the session bus");
    return has_owner != FALSE;
  }

  void unavailable(ErrorPtr error) { report(error->message != nullptr ? error->message : "unknown D-Bus error"); }

  void report(const std::string& cause) const {
    if (entry_.on_unavailable) entry_.on_unavailable(cause);
  }

  CredentialEntry entry_;
  // Points into `entry_`, which never changes.
  SecretSchema schema_;
};

}  // namespace

std::unique_ptr<CredentialStore> open_keyring_store(CredentialEntry entry) {
  return std::make_unique<KeyringStore>(std::move(entry));
}

}  // namespace parlavo::platform::secret
