// Every language-model call of the program: the providers (Anthropic's messages interface, OpenAI's
// chat completions) and `llm_complete`, the dispatch the language-model steps use, which asks the
// Anthropic key's provider, else the OpenAI key's, else the cloud proxy for a signed-in account.
//
// Requests go over the process's one shared HTTP client (its pooled connections); the proxy call
// builds a client of its own. Bodies are compact JSON with their keys in ascending order. The hosts
// are `QUILLON_ANTHROPIC_URL` and `QUILLON_OPENAI_URL` of the process environment when set (a local
// peer; trailing "/" removed), else the providers' own; the models `QUILLON_ANTHROPIC_MODEL` and
// `QUILLON_OPENAI_MODEL`, read each time a provider is built. No key, token or body is ever logged.
// All calls block; callers are worker threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "llm/t3_prompt.h"
#include "util/result.h"

namespace quillon {

class CloudServices;

using LlmReply = Result<std::string, LlmError>;

inline constexpr std::chrono::seconds kLlmCompleteTimeout{20};
inline constexpr std::chrono::seconds kLlmBriefTimeout{10};
inline constexpr std::chrono::seconds kCloudAiTimeout{25};
// Reply bodies are read up to this size; an error status with a longer body counts as one without.
inline constexpr std::uint64_t kLlmMaxReplyBytes = 10'485'760;

inline constexpr std::string_view kNoAiConfigured =
    "no AI configured — add a provider key or sign in (Settings → Account)";
inline constexpr std::string_view kOutOfCredits = "out of credits — top up in Settings → Account";

// One language-model provider; the caller builds one per call and drops it after.
class LlmProvider {
 public:
  virtual ~LlmProvider() = default;
  // The reply to `user` under `system`: 20 s.
  virtual LlmReply complete(std::string_view system, std::string_view user) const = 0;
  // The same in 10 s with at most 256 tokens.
  virtual LlmReply complete_brief(std::string_view system, std::string_view user) const = 0;
};

class AnthropicProvider final : public LlmProvider {
 public:
  // The model: `QUILLON_ANTHROPIC_MODEL` when set, else "claude-haiku-4-5-20251001".
  explicit AnthropicProvider(std::string key);

  LlmReply complete(std::string_view system, std::string_view user) const override;  // max_tokens 2048
  LlmReply complete_brief(std::string_view system, std::string_view user) const override;  // max_tokens 256

  std::string api_key;
  std::string model;
};

class OpenAiProvider final : public LlmProvider {
 public:
  // The model: `QUILLON_OPENAI_MODEL` when set, else "gpt-4o-mini".
  explicit OpenAiProvider(std::string key);

  LlmReply complete(std::string_view system, std::string_view user) const override;  // no token cap
  LlmReply complete_brief(std::string_view system, std::string_view user) const override;  // 256 tokens

  std::string api_key;
  std::string model;
};

// One POST to "{base}/v1/messages": the first content block's text, trimmed and not empty, or the
// error (time-out, offline, or the provider's text: "http {status}: {first 300 characters of the
// body}", "Failed to read JSON: {why}", "unexpected response shape: {reply}").
LlmReply anthropic_complete(const AnthropicProvider& provider, std::string_view system, std::string_view user,
                            std::chrono::milliseconds timeout, int max_tokens);

// One POST to "{base}/v1/chat/completions": the first choice's message content, trimmed and not empty,
// or the error as for anthropic_complete. `brief` adds `max_completion_tokens` 256.
LlmReply openai_complete(const OpenAiProvider& provider, std::string_view system, std::string_view user,
                         std::chrono::milliseconds timeout, bool brief);

// The model's reply to `input` under `system`, through the first of: the Anthropic key, the OpenAI key
// (both from `cloud.provider_key`), the cloud proxy with the account's access token (its base from
// `cloud.cloud_base_url`, trailing "/" removed). A failing provider is not followed by the next. The
// error texts: display_text of the provider's LlmError; kNoAiConfigured; for the proxy "network: {why}",
// kOutOfCredits (402), "cloud error {status}", the JSON reader's text, "cloud: bad response".
Result<std::string> llm_complete(CloudServices& cloud, std::string_view system, std::string_view input);

}  // namespace quillon
