/*
 * Moves the selection found at summon into the engine of an open pill. The pill's state changes
 * under its lock, while the formed text, app name and word count are copied out; the panel and the
 * event follow once the lock is released.
 */
#include "lens/lens_capture.h"

#include <optional>
#include <utility>

#include "lens/lens_text.h"
#include "pill/pill_card_state.h"
#include "pill/pill_events.h"
#include "records/json_writer.h"

namespace quillon {

std::string lens_event_payload(const std::string& original_formed, const std::optional<std::string>& app_name,
                               std::size_t words) {
  JsonWriter w;
  w.begin_object().key("app");
  if (app_name)
    w.string_value(*app_name);
  else
    w.null_value();
  w.key("kind").string_value("lens").key("original_formed").string_value(original_formed);
  w.key("words").unsigned_value(words).end_object();
  return w.take();
}

void lens_capture_selection(const Application& app, const PillEnvironment& env) {
  std::string formed;
  std::optional<std::string> app_name;
  std::size_t words = 0;
  {
    auto pill = app.state().pill->lock();
    if (!pill->take) return;
    PillState::Take& take = *pill->take;
    // Emptied before the checks, so that each later return drops the selection and it cannot be
    // imported another time.
    std::optional<LensRead> pending = std::exchange(take.pending_lens, std::nullopt);
    if (!pending || pill->phase != PillPhase::Open || !take.engine) return;
    std::optional<LensOriginal> original = lens_original_of(*pending);
    if (!original) return;
    Engine& engine = *take.engine;
    for (const std::string& line : original->normalized) engine.push_typed_text(line);
    words = lens_word_count(*original);
    formed = lens_original_formed(*original);
    engine.lens_original_formed = formed;
    // Read after the lines were pushed, so the mark lies behind the imported tokens.
    take.token_watermark = engine.tokens.size();
    // Moved last, when the original, the words and the formed text have all been derived from it.
    take.lens_capture = std::move(*pending);
    take.selection_warned = false;
    if (take.front_app) app_name = take.front_app->name;
    env.log("lens_summoned: lens_read_strategy=" + original->read_strategy +
            " lens_import_words=" + std::to_string(words));
  }
  (void)apply_pill_panel_frame(app);
  emit_pill_event(app, lens_event_payload(formed, app_name, words));
}

}  // namespace quillon
