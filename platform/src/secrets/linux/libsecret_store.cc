/*
 * Stores, looks up and clears secrets through libsecret's blocking calls, keyed by a fixed service
 * name and the account. The three methods share one schema and one way of turning a GError into
 * text, which tells a missing Secret Service from other keyring errors. After a call the error is
 * looked at first; a null or false result without one has its own message.
 */
#include "secrets/linux/libsecret_store.h"

#include <libsecret/secret.h>

#include <string>

namespace quillon::platform {
namespace {

// The schema's name and attributes are part of how an item is found again, so changing them hides
// entries already stored. Initialising the static is thread-safe, so concurrent first calls build
// one schema.
const SecretSchema* quillon_secret_schema() {
  // Built once, kept for the whole process.
  static const SecretSchema* const schema =
      secret_schema_new("com.quillon.app.Secret", SECRET_SCHEMA_NONE, "service", SECRET_SCHEMA_ATTRIBUTE_STRING,
                        "account", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
  return schema;
}

// True when the error says nothing answers for the Secret Service: no session bus, no owner of the
// name and none that D-Bus could start.
bool secret_service_missing(const GError& error) {
  if (error.domain == G_DBUS_ERROR) {
    switch (error.code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_FILE_INVALID:
        return true;
      default:
        return false;
    }
  }
  // Connecting to the session bus failed (no address, a socket nobody listens on, no autolaunch).
  if (error.domain == G_IO_ERROR) return error.code != G_IO_ERROR_CANCELLED && error.code != G_IO_ERROR_TIMED_OUT;
  return error.domain == G_SPAWN_ERROR;
}

// The error's text, and the error freed.
std::string keyring_error_text(GError* error) {
  // The message is copied because the error owns it and is freed below; the caller must not touch
  // the error again.
  std::string text = secret_service_missing(*error) ? std::string(kNoSecretService)
                                                    : "keyring: " + std::string(error->message);
  g_error_free(error);
  return text;
}

}  // namespace

Result<std::string> LibsecretStore::get(std::string_view account) {
  // A string_view need not end in NUL, which libsecret's C strings require.
  const std::string name(account);
  GError* error = nullptr;
  gchar* found = secret_password_lookup_sync(quillon_secret_schema(), nullptr, &error, "service",
                                             std::string(kSecretService).c_str(), "account", name.c_str(), nullptr);
  if (error != nullptr) return make_error(keyring_error_text(error));
  if (found == nullptr) return make_error(missing_secret_text(account));
  const bool text = g_utf8_validate(found, -1, nullptr);
  // Copied before the buffer is released. The free comes ahead of the UTF-8 error return, so both
  // outcomes release it.
  std::string secret = text ? std::string(found) : std::string();
  secret_password_free(found);
  if (!text) return make_error("keyring: the entry for " + name + " is not UTF-8 text");
  return secret;
}

Status LibsecretStore::set(std::string_view account, std::string_view secret) {
  // The secret is passed on as a C string, so the three characters a, NUL, b would be stored as
  // just a, with no error.
  if (secret.find('\0') != std::string_view::npos) {
    return make_error(std::string("keyring: a secret cannot hold a NUL character"));
  }
  const std::string name(account);
  // The label is what keyring programs show to people; lookups go by the attributes.
  const std::string label = std::string(kSecretService) + ": " + name;
  std::string password(secret);
  GError* error = nullptr;
  // An item with the same attributes is replaced.
  const gboolean stored =
      secret_password_store_sync(quillon_secret_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(),
                                 nullptr, &error, "service", std::string(kSecretService).c_str(), "account",
                                 name.c_str(), nullptr);
  // Our copy of the secret does not outlive the call.
  password.assign(password.size(), '\0');
  if (error != nullptr) return make_error(keyring_error_text(error));
  if (!stored) return make_error("keyring: the entry for " + name + " was not stored");
  return ok_status();
}

Status LibsecretStore::remove(std::string_view account) {
  const std::string name(account);
  GError* error = nullptr;
  const gboolean removed = secret_password_clear_sync(quillon_secret_schema(), nullptr, &error, "service",
                                                      std::string(kSecretService).c_str(), "account", name.c_str(),
                                                      nullptr);
  if (error != nullptr) return make_error(keyring_error_text(error));
  // False without an error means nothing matched, so removing an account twice reports it as
  // missing the second time.
  if (!removed) return make_error(missing_secret_text(account));
  return ok_status();
}

}  // namespace quillon::platform
