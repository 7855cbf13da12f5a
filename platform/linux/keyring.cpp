#include "platform/linux/keyring.h"

#include <dlfcn.h>
#include <libsecret/secret.h>

#include <cstring>
#include <mutex>
#include <optional>

namespace editor {
namespace {

// Items are matched by service and account alone (SECRET_SCHEMA_DONT_MATCH_NAME): an item made
// by another program (secret-tool, a password manager) carries no schema name or another one.
const SecretSchema* schema() {
  static const SecretSchema kSchema = [] {
    SecretSchema s{};
    s.name = kSecretService;
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &kSchema;
}

// libsecret registers GObject types, and GLib (which never unloads) keeps them. Were libsecret
// unloaded with the plug-in and loaded again with the next one, the types would be registered a
// second time (GLib criticals, then a crash). It is loaded with this code already; this keeps it
// loaded for the life of the process.
void pinLibsecret() {
  static std::once_flag once;
  std::call_once(once,
                 [] { ::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE); });
}

// The name as the account attribute: UTF-8 (attribute values are D-Bus strings) or nothing.
bool usableName(const char* name) { return name != nullptr && g_utf8_validate(name, -1, nullptr); }

void drop(GError* error) {
  if (error != nullptr) g_error_free(error);
}

// Whether an item for name exists, without prompting and whether or not its keyring is locked;
// nothing when the Secret Service could not be asked.
std::optional<bool> search(const char* name) {
  GError* error = nullptr;
  GList* items = secret_password_search_sync(schema(), SECRET_SEARCH_NONE, nullptr, &error,
                                             "service", kSecretService, "account", name, nullptr);
  const bool found = items != nullptr;
  g_list_free_full(items, g_object_unref);
  if (error != nullptr) {
    g_error_free(error);
    return std::nullopt;
  }
  return found;
}

// The store replaces only an item of this schema. Items for the name that another program made
// (secret-tool stores under its own schema) would stay beside it, and a read could find the old
// value first: they go. True when none is left.
bool removeOthers(const char* name) {
  GError* error = nullptr;
  GList* items = secret_password_search_sync(
      schema(), static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL), nullptr, &error, "service",
      kSecretService, "account", name, nullptr);
  bool clean = error == nullptr;
  drop(error);
  for (GList* each = items; each != nullptr; each = each->next) {
    GHashTable* attributes = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(each->data));
    const auto* schemaName =
        static_cast<const char*>(g_hash_table_lookup(attributes, "xdg:schema"));
    const bool ours = schemaName != nullptr && std::strcmp(schemaName, kSecretService) == 0;
    g_hash_table_unref(attributes);
    if (ours) continue;
    GError* failed = nullptr;
    if (!SECRET_IS_ITEM(each->data) ||
        !secret_item_delete_sync(SECRET_ITEM(each->data), nullptr, &failed))
      clean = false;
    drop(failed);
  }
  g_list_free_full(items, g_object_unref);
  return clean;
}

}  // namespace

bool hasSecret(const char* name) {
  if (!usableName(name)) return false;
  pinLibsecret();
  return search(name).value_or(false);
}

std::optional<std::string> readSecret(const char* name) {
  if (!usableName(name)) return std::nullopt;
  pinLibsecret();
  GError* error = nullptr;
  gchar* value = secret_password_lookup_nonpageable_sync(schema(), nullptr, &error, "service",
                                                         kSecretService, "account", name, nullptr);
  drop(error);
  if (value == nullptr) return std::nullopt;
  std::string copy(value);
  secret_password_free(value);  // wipes the secret's memory
  return copy;
}

bool writeSecret(const char* name, const std::string& value) {
  // The store call takes a C string: a value with a NUL would be stored cut, and reported stored.
  if (!usableName(name) || std::memchr(value.data(), '\0', value.size()) != nullptr) return false;
  pinLibsecret();
  GError* error = nullptr;
  const gboolean stored = secret_password_store_sync(
      schema(), SECRET_COLLECTION_DEFAULT, kSecretLabel, value.c_str(), nullptr, &error, "service",
      kSecretService, "account", name, nullptr);
  drop(error);
  return stored && removeOthers(name);
}

bool removeSecret(const char* name) {
  if (!usableName(name)) return false;
  pinLibsecret();
  // The clear reports false both for "nothing there" and, without an error, for an item it could
  // not delete (in a locked keyring): only a search afterwards tells whether the item is gone.
  GError* error = nullptr;
  secret_password_clear_sync(schema(), nullptr, &error, "service", kSecretService, "account", name,
                             nullptr);
  drop(error);
  return search(name) == false;
}

}  // namespace editor
