#include "ai/provider_keys.h"

#include <cstdlib>

namespace quillon {
namespace {

const char* provider_key_variable(std::string_view provider) {
  if (provider == "anthropic") return "ANTHROPIC_API_KEY";
  if (provider == "openai") return "OPENAI_API_KEY";
  if (provider == "elevenlabs") return "ELEVENLABS_API_KEY";
  return nullptr;
}

}  // namespace

std::optional<std::string> provider_key(std::string_view provider) {
  const char* variable = provider_key_variable(provider);
  if (variable == nullptr) return std::nullopt;
  const char* value = std::getenv(variable);
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  return std::string(value);
}

std::string_view provider_key_source(std::string_view provider) {
  return provider_key(provider) ? "env" : "none";
}

}  // namespace quillon
