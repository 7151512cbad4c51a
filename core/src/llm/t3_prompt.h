// What a language-model edit step sends and how its answer is judged before it may touch the
// document: the system prompts of the four model-backed functions, the meta-reply and length check,
// the note for the single second attempt, code-fence stripping, and the texts of a failed call.
// Pure functions of their inputs; no state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillon {

class Engine;

// Appended to the rewrite prompt only: the Markdown subset the model may answer in.
extern const std::string_view SUBSET_PERMISSION;

// Lower-case phrases that betray a reply talking to the user instead of editing the passage.
inline constexpr std::array<std::string_view, 11> META_PHRASES = {
    "please share",        "please provide",      "i'm ready to",       "i am ready to",
    "i need the",          "i'd be happy to",     "i would be happy to", "share the passage",
    "provide the passage", "share the text",      "as an ai"};

// The system prompt of the model-backed op event `seq` (polish, rewrite, summarize, format as), or
// none: unknown event, not an op, unknown function, another impl, a rewrite without a text
// instruction, a format-as without a template or without slots.
std::optional<std::string> t3_system_prompt(const Engine& engine, std::uint64_t seq);

// None when `reply` may be used for `source`; otherwise "empty response", "model returned a
// meta-response instead of a rewrite" or "response length anomaly".
std::optional<std::string> check_meta_response(std::string_view source, std::string_view reply);

// The prompt of the second attempt: the first prompt followed by why its reply was refused.
std::string out_of_contract_note(std::string_view prompt, std::string_view reason);

// The reply trimmed, with a surrounding Markdown code fence (and its language tag) removed.
std::string strip_code_fence(std::string_view text);

// Why a model call failed.
struct LlmError {
  enum class Kind : std::uint8_t { Timeout, Offline, Provider };
  Kind kind = Kind::Provider;
  std::string message;  // the provider's text; only for Provider

  static LlmError timeout() { return {Kind::Timeout, {}}; }
  static LlmError offline() { return {Kind::Offline, {}}; }
  static LlmError provider(std::string message) { return {Kind::Provider, std::move(message)}; }

  bool operator==(const LlmError&) const = default;
};

// "llm timeout", "llm offline" or "llm provider: {message}".
std::string display_text(const LlmError& error);

}  // namespace quillon
