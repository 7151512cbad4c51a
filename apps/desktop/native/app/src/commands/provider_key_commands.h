// The settings page's provider keys: where each provider's key comes from, and a key stored in or
// removed from the keyring. A stored or removed key counts at the next lookup of its provider. The
// commands never answer or log a key.
#pragma once

#include <string>
#include <string_view>

#include "commands/dispatcher.h"
#include "secrets/secret_store.h"
#include "util/result.h"

namespace quillon {

// {"anthropic":…,"elevenlabs":…,"openai":…}: each provider's key source, "keychain" or "env", or null.
std::string provider_status(platform::SecretStore& secrets);

// Stores `key` without its leading and trailing Unicode White_Space as the provider's keyring entry,
// replacing an earlier one. Errors, in this order: "unknown provider {provider}", "empty key", the
// keyring's text (the earlier entry then stays).
Status set_provider_key(platform::SecretStore& secrets, std::string_view provider, std::string_view key);

// Removes the provider's keyring entry; its environment variable, when set, is the key again.
// Errors: "unknown provider {provider}", the keyring's text (also for a provider without an entry).
Status delete_provider_key(platform::SecretStore& secrets, std::string_view provider);

// Gives the dispatcher the three bodies; `secrets` outlives the dispatcher.
void register_provider_key_bodies(CommandDispatcher& dispatcher, platform::SecretStore& secrets);

}  // namespace quillon
