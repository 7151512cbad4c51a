#include "ai/language_model.h"

#include "ai/llm_provider.h"
#include "engine/llm_hooks.h"
#include "model/words.h"
#include "preparation/cloud_services.h"

namespace quillon {
namespace {

// This build talks to no provider: every step fails with a text the pill shows, and the event is
// marked failed so the front end can offer the retry once a model is there.
class NoLanguageModel final : public LanguageModel {
 public:
  std::optional<std::string> t3_system_prompt(const Engine& engine, std::uint64_t seq) override {
    std::optional<std::string> prompt = t3_impl_of_event(engine, seq);
    if (prompt && prompt->empty()) return std::nullopt;
    return prompt;
  }
  Result<std::string> complete(const Application&, std::string_view system_prompt,
                               std::string_view input) override {
    return llm_complete(builtin_cloud_services(), system_prompt, input);
  }
  Status check_reply(std::string_view, std::string_view reply) override {
    if (trim_white_space(reply).empty()) return make_error("empty response");
    return ok_status();
  }
};

}  // namespace

LanguageModel& language_model() {
  static NoLanguageModel model;
  return model;
}

}  // namespace quillon
