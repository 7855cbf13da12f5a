/*
 * Reads the test session's settings from environment variables, and locks or unlocks the default
 * keyring through libsecret. Each lock or unlock call looks the keyring up afresh with a
 * DefaultCollection, which drops its references when the call returns. Failures come back as false
 * or as an empty result, without error details.
 */
#include "tests/support/keyring_session.h"

#define SECRET_API_SUBJECT_TO_CHANGE  // secret_service_encode_dbus_secret
#include <libsecret/secret.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace quenz::test {
namespace {

// Holds one reference to the service and one to its default collection, each null when it could
// not be had. A collection is only looked up on a service, so callers need to test the collection
// alone.
struct DefaultCollection {
  SecretService* service = nullptr;
  SecretCollection* collection = nullptr;
  DefaultCollection() {
    // The session is opened here because unlockDefaultKeyring encodes the password with it.
    service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr);
    if (service != nullptr)
      collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                    SECRET_COLLECTION_NONE, nullptr, nullptr);
  }
  ~DefaultCollection() {
    if (collection != nullptr) g_object_unref(collection);
    if (service != nullptr) g_object_unref(service);
  }
};

}  // namespace

std::filesystem::path sessionRoot() {
  const char* root = std::getenv("QUENZ_TEST_SESSION_ROOT");
  return root != nullptr ? std::filesystem::path(root) : std::filesystem::path();
}

std::string keyringLog() {
  const char* log = std::getenv("QUENZ_TEST_KEYRING_LOG");
  // An unset variable and a file that cannot be opened both give an empty string.
  if (log == nullptr) return {};
  std::ifstream in(log, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool lockDefaultKeyring() {
  DefaultCollection found;
  if (found.collection == nullptr) return false;
  // The list borrows the collection: g_list_free below frees the list's nodes, and `found` drops
  // the reference.
  GList* objects = g_list_append(nullptr, found.collection);
  const gint locked = secret_service_lock_sync(found.service, objects, nullptr, nullptr, nullptr);
  g_list_free(objects);
  // The call returns how many objects were locked; one was passed, so 1 is success.
  return locked == 1;
}

bool unlockDefaultKeyring() {
  const char* password = std::getenv("QUENZ_TEST_KEYRING_PASSWORD");
  DefaultCollection found;
  if (password == nullptr || found.collection == nullptr) return false;
  // The password travels as a secret of the session libsecret opened on this connection.
  SecretValue* value = secret_value_new(password, -1, "text/plain");
  GVariant* secret = secret_service_encode_dbus_secret(found.service, value);
  secret_value_unref(value);
  if (secret == nullptr) return false;
  GError* error = nullptr;
  // The message takes over the floating `secret`, so it is not released here. The timeout of -1
  // means the D-Bus default.
  GVariant* reply = g_dbus_connection_call_sync(
      g_dbus_proxy_get_connection(G_DBUS_PROXY(found.service)), "org.freedesktop.secrets",
      "/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
      "UnlockWithMasterPassword",
      g_variant_new("(o@(oayays))", g_dbus_proxy_get_object_path(G_DBUS_PROXY(found.collection)),
                    secret),
      nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (reply != nullptr) g_variant_unref(reply);
  if (error != nullptr) g_error_free(error);
  // Only whether a reply came is tested; the reply itself has already been released.
  return reply != nullptr;
}

}  // namespace quenz::test
