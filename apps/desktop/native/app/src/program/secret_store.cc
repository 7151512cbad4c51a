/*
 * Builds one process-wide secret store on first use and shares it.
 */
#include "ai/provider_keys.h"
#include "secrets/linux/libsecret_store.h"

namespace quillon {

platform::SecretStore& secret_store() {
  static platform::LibsecretStore store;
  return store;
}

}  // namespace quillon
