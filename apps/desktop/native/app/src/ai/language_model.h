// The language model as the language-model steps (the session's jobs, the pill's steps) use it: the
// system prompt an event's function asks for, one completion, and the check that a reply is a rewrite
// of its source and not a remark about it. Callers go through `language_model()`; tests hand theirs a
// RecordingLanguageModel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/application.h"
#include "engine/engine.h"
#include "util/result.h"

namespace quillon {

class LanguageModel {
 public:
  virtual ~LanguageModel() = default;

  // The system prompt of the language-model function of event `seq`; none when the function has no
  // prompt. Reads the engine only, so callers may hold the lock that guards it.
  virtual std::optional<std::string> t3_system_prompt(const Engine& engine, std::uint64_t seq) = 0;
  // The model's reply to `input` under `system_prompt`, or why there is none. Blocks for the call.
  virtual Result<std::string> complete(const Application& app, std::string_view system_prompt,
                                       std::string_view input) = 0;
  // Success when `reply` is acceptable as the rewrite of `source`; otherwise the rejection text.
  virtual Status check_reply(std::string_view source, std::string_view reply) = 0;
};

// The program's language model.
LanguageModel& language_model();

}  // namespace quillon
