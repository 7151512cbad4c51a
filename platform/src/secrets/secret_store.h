// The desktop's keyring as the program uses it: one secret per account under the service "Quillon",
// read, written (created or replaced) and removed. The keyring's answers may take a while (the keyring
// may ask the user to unlock it): callers never hold a lock of theirs across a call. Error texts start
// "keyring: ".
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace quillon::platform {

// The service every secret of the program is stored under.
inline constexpr std::string_view kSecretService = "Quillon";

// No keyring answers on the session bus (or there is no session bus).
inline constexpr std::string_view kNoSecretService =
    "keyring: no Secret Service available \u2014 start a keyring such as GNOME Keyring to store keys";

// "keyring: no stored entry for {account}".
std::string missing_secret_text(std::string_view account);

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The secret stored for `account`; missing_secret_text(account) when there is none.
  virtual Result<std::string> get(std::string_view account) = 0;
  // Stores `secret` for `account`, replacing what was there. A failure leaves the previous secret.
  virtual Status set(std::string_view account, std::string_view secret) = 0;
  // Removes the secret of `account`; missing_secret_text(account) when there is none.
  virtual Status remove(std::string_view account) = 0;
};

}  // namespace quillon::platform
