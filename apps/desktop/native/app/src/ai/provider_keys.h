// The user's API keys for the providers the program talks to, looked up in one place. The providers
// are "anthropic", "openai" and "elevenlabs", compared byte for byte; every other name has no key. A
// provider's key is its keyring entry (service "Quillon", account = the provider's name), else its
// environment variable (ANTHROPIC_API_KEY, OPENAI_API_KEY, ELEVENLABS_API_KEY, returned unchanged);
// an empty entry or variable counts as none. Nothing is cached: each lookup reads the keyring and the
// environment again, so a key stored or removed counts at the next lookup. Lookups never fail: a
// keyring that does not answer reads as no entry. A key lives only in the keyring or the environment:
// never in a file, a setting, a log line or the diagnostics.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "secrets/secret_store.h"

namespace quillon {

// Where a provider's key comes from.
enum class KeySource { Keychain, Env };

// "keychain" or "env".
std::string_view key_source_name(KeySource source);

// True for "anthropic", "openai" and "elevenlabs".
bool is_provider_name(std::string_view provider);

// The provider's keyring entry when it holds a non-empty UTF-8 text; none for another name and for
// any keyring failure. Blocks while the keyring answers; take no lock around it.
std::optional<std::string> keychain_provider_key(platform::SecretStore& secrets, std::string_view provider);
// The key to use: the keyring entry, else the environment variable.
std::optional<std::string> provider_key(platform::SecretStore& secrets, std::string_view provider);
// Where provider_key would take the key from, without the key.
std::optional<KeySource> provider_key_source(platform::SecretStore& secrets, std::string_view provider);

// The program's keyring, the desktop's Secret Service (defined by the program).
platform::SecretStore& secret_store();

// The lookups on the program's keyring.
std::optional<std::string> provider_key(std::string_view provider);
std::optional<KeySource> provider_key_source(std::string_view provider);

}  // namespace quillon
