// The user's API keys for the providers the program talks to, looked up in one place: for now the
// environment (ANTHROPIC_API_KEY, OPENAI_API_KEY, ELEVENLABS_API_KEY); a stored key goes in front of
// it later. An empty value counts as no key.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillon {

// The key for `provider` ("anthropic", "openai", "elevenlabs"); none for another provider.
std::optional<std::string> provider_key(std::string_view provider);

// Where that key comes from: "env", or "none" when there is no key.
std::string_view provider_key_source(std::string_view provider);

}  // namespace quillon
