#include "ai/language_model.h"

#include "ai/llm_provider.h"
#include "llm/t3_prompt.h"
#include "preparation/cloud_services.h"

namespace quillon {
namespace {

// The prompts and reply checks of the language-model steps, and every call through `llm_complete`: the
// user's Anthropic key, else the OpenAI key, else the signed-in account's cloud proxy.
class ProgramLanguageModel final : public LanguageModel {
 public:
  std::optional<std::string> t3_system_prompt(const Engine& engine, std::uint64_t seq) override {
    return quillon::t3_system_prompt(engine, seq);
  }
  Result<std::string> complete(const Application&, std::string_view system_prompt,
                               std::string_view input) override {
    return llm_complete(builtin_cloud_services(), system_prompt, input);
  }
  Status check_reply(std::string_view source, std::string_view reply) override {
    if (std::optional<std::string> refused = check_meta_response(source, reply)) return make_error(std::move(*refused));
    return ok_status();
  }
};

}  // namespace

LanguageModel& language_model() {
  static ProgramLanguageModel model;
  return model;
}

}  // namespace quillon
