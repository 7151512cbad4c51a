#include "ai/language_model.h"

#include "llm/t3_prompt.h"

namespace quillon {
namespace {

// The prompts and reply checks of the language-model steps. This build talks to no provider: every
// step fails with a text the pill shows, and the event is marked failed so the front end can offer the
// retry once a model is there.
class NoLanguageModel final : public LanguageModel {
 public:
  std::optional<std::string> t3_system_prompt(const Engine& engine, std::uint64_t seq) override {
    return quillon::t3_system_prompt(engine, seq);
  }
  Result<std::string> complete(const Application&, std::string_view, std::string_view) override {
    return make_error("the language model is not available in this build");
  }
  Status check_reply(std::string_view source, std::string_view reply) override {
    if (std::optional<std::string> refused = check_meta_response(source, reply)) return make_error(std::move(*refused));
    return ok_status();
  }
};

}  // namespace

LanguageModel& language_model() {
  static NoLanguageModel model;
  return model;
}

}  // namespace quillon
