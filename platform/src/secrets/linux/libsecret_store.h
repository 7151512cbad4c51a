// The keyring through libsecret (the Secret Service on the session bus, e.g. GNOME Keyring): items of
// the schema "com.quillon.app.Secret" with the attributes `service` ("Quillon") and `account`, stored
// in the default collection. Each call blocks until the keyring answers; the store itself holds no
// state and no lock, so calls from several threads stand alone.
#pragma once

#include "secrets/secret_store.h"

namespace quillon::platform {

class LibsecretStore final : public SecretStore {
 public:
  // Also "keyring: the entry for {account} is not UTF-8 text".
  Result<std::string> get(std::string_view account) override;
  // Also "keyring: a secret cannot hold a NUL character".
  Status set(std::string_view account, std::string_view secret) override;
  Status remove(std::string_view account) override;
};

}  // namespace quillon::platform
