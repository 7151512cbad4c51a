/*
 * Builds the error text naming an account without a stored secret.
 */
#include "secrets/secret_store.h"

namespace quillon::platform {

std::string missing_secret_text(std::string_view account) {
  return "keyring: no stored entry for " + std::string(account);
}

}  // namespace quillon::platform
