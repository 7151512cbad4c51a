#include "commands/outcome_requests.h"

#include <chrono>
#include <variant>

#include "engine_config/reload.h"
#include "logging/log_line.h"
#include "records/json_writer.h"

namespace quillon {
namespace {

// Unix seconds; 0 when the system clock reads before 1970.
std::uint64_t unix_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

class ProgramOutcomeRequests final : public OutcomeRequests {
 public:
  void save_template_from_request(const Application& app, const std::vector<Outcome>& outcomes) override {
    for (const Outcome& outcome : outcomes) {
      const auto* request = std::get_if<Outcome::TemplateSaveRequested>(&outcome.value);
      if (!request) continue;
      std::vector<TemplateSlot> slots;
      for (const std::string& name : request->slots)
        slots.push_back(TemplateSlot{.name = name, .heading = "auto", .level = 2});
      Status stored = app.state().store->lock()->upsert_template(request->name, slots, unix_seconds());
      if (!stored) {
        log_line("template save: store write failed: " + stored.error());
        continue;
      }
      reload_templates(app);
      log_line("template_saved: " + request->name + " (" + std::to_string(slots.size()) + " slots)");
    }
  }
  Status open_tutorial_from_request(const Application& app, const std::optional<std::string>& chapter) override {
    JsonWriter w;
    if (chapter)
      w.string_value(*chapter);
    else
      w.null_value();
    return app.windows().emit_to("main", "tutorial", w.take());
  }
};

}  // namespace

OutcomeRequests& outcome_requests() {
  static ProgramOutcomeRequests requests;
  return requests;
}

}  // namespace quillon
