/*
 * Carries out the requests found in a list of outcomes: templates and library entries go to the
 * store and then to the engines in memory, and a tutorial request becomes an event for the main
 * window. A failed write is logged and leaves the engines alone, while the rest of the list is
 * still worked through. Outcomes of other kinds are passed over.
 */
#include "commands/outcome_requests.h"

#include <variant>

#include "engine_config/reload.h"
#include "logging/log_line.h"
#include "records/json_writer.h"

namespace quillon {
namespace {

class ProgramOutcomeRequests final : public OutcomeRequests {
 public:
  void save_template_from_request(const Application& app, const std::vector<Outcome>& outcomes) override {
    for (const Outcome& outcome : outcomes) {
      if (const auto* keep = std::get_if<Outcome::KeepRequested>(&outcome.value)) {
        keep_in_library(app, *keep);
        continue;
      }
      const auto* request = std::get_if<Outcome::TemplateSaveRequested>(&outcome.value);
      if (!request) continue;
      std::vector<TemplateSlot> slots;
      for (const std::string& name : request->slots)
        slots.push_back(TemplateSlot{.name = name, .heading = "auto", .level = 2});
      // The lock is a temporary that ends with this statement, so the store is free again when the
      // templates are reloaded.
      Status stored = app.state().store->lock()->upsert_template(request->name, slots, unix_seconds_now());
      if (!stored) {
        log_line("template save: store write failed: " + stored.error());
        continue;
      }
      reload_templates(app);
      log_line("template_saved: " + request->name + " (" + std::to_string(slots.size()) + " slots)");
    }
  }

 private:
  // The store first; the engines only when the entry is stored. Locks one at a time.
  static void keep_in_library(const Application& app, const Outcome::KeepRequested& keep) {
    AppState& state = app.state();
    Status stored = state.store->lock()->upsert_global(keep.name, keep.content, false, unix_seconds_now());
    if (!stored) {
      log_line("keep: store write failed: " + stored.error());
      return;
    }
    const LibraryEntry entry{.content = keep.content, .share_ok = false};
    state.session->lock()->library.insert_or_assign(keep.name, entry);
    // The pill may have no take, or a take without an engine; then only the session gets the
    // entry. The lock is held from the check to the insertion, so the take can't vanish between
    // them.
    auto pill = state.pill->lock();
    if (pill->take && pill->take->engine) pill->take->engine->library.insert_or_assign(keep.name, entry);
  }

 public:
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
