/*
 * Finds a provider's key in the keyring first and in the environment second. The public lookups
 * are built from one reader per source, and each reader turns an unknown name, a failure or an
 * unusable value into "none", so the callers only have to try them in order.
 */
#include "ai/provider_keys.h"

#include <cstdlib>

#include "util/utf8.h"

namespace quillon {
namespace {

// The one list of known providers: is_provider_name relies on null for every other name, so a
// provider added here is known everywhere.
const char* provider_key_variable(std::string_view provider) {
  if (provider == "anthropic") return "ANTHROPIC_API_KEY";
  if (provider == "openai") return "OPENAI_API_KEY";
  if (provider == "elevenlabs") return "ELEVENLABS_API_KEY";
  return nullptr;
}

// The provider's variable when it is set to a non-empty UTF-8 text.
std::optional<std::string> environment_provider_key(std::string_view provider) {
  const char* variable = provider_key_variable(provider);
  if (variable == nullptr) return std::nullopt;
  const char* value = std::getenv(variable);
  // The null test must come first, as the later ones read the text.
  if (value == nullptr || value[0] == '\0' || !decode_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::string_view key_source_name(KeySource source) { return source == KeySource::Keychain ? "keychain" : "env"; }

bool is_provider_name(std::string_view provider) { return provider_key_variable(provider) != nullptr; }

std::optional<std::string> keychain_provider_key(platform::SecretStore& secrets, std::string_view provider) {
  // Keeps unknown names from reaching the keyring at all.
  if (!is_provider_name(provider)) return std::nullopt;
  Result<std::string> stored = secrets.get(provider);
  // The failure test has to precede the two that read the value.
  if (!stored || stored->empty() || !decode_utf8(*stored)) return std::nullopt;
  return std::move(stored).value();
}

std::optional<std::string> provider_key(platform::SecretStore& secrets, std::string_view provider) {
  if (std::optional<std::string> stored = keychain_provider_key(secrets, provider)) return stored;
  return environment_provider_key(provider);
}

std::optional<KeySource> provider_key_source(platform::SecretStore& secrets, std::string_view provider) {
  // Must try the sources in the same order as provider_key, or the reported source would not be
  // that of the key in use.
  if (keychain_provider_key(secrets, provider)) return KeySource::Keychain;
  if (environment_provider_key(provider)) return KeySource::Env;
  return std::nullopt;
}

std::optional<std::string> provider_key(std::string_view provider) { return provider_key(secret_store(), provider); }

std::optional<KeySource> provider_key_source(std::string_view provider) {
  return provider_key_source(secret_store(), provider);
}

}  // namespace quillon
