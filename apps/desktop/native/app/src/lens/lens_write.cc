/*
 * Writes a lens replacement over the selection in three stages: check that the selection is
 * unchanged, deliver the text, then report and release the panel. A failure in either of the first
 * two is logged, hands the replacement to pill_show_write_failure and returns, so the last stage
 * runs only after a successful delivery.
 */
#include "lens/lens_write.h"

#include <utility>

#include "lens/lens_text.h"
#include "pill/pill_delivery.h"
#include "pill/pill_panel_release.h"

namespace quillon {
namespace {

// Whether the focused field still holds `expected` as its selection.
bool selection_still(const PillEnvironment& env, const std::string& expected) {
  const FieldRead read = env.targets->read_field_pin(true, false);
  // A read without a pin or without selected text counts as changed. `expected` is compared with
  // LF breaks, so a field answering "a\r\nb" still matches "a\nb".
  return read.pin && read.selected_text && normalize_line_breaks(*read.selected_text) == expected;
}

}  // namespace

void lens_write_job(const Application& app, const PillEnvironment& env, LensWriteJob job) {
  // This has to precede the delivery, which replaces the very selection being compared. Without an
  // expected selection the field is not read.
  if (job.expected_selection && !selection_still(env, *job.expected_selection)) {
    env.log("lens: selection changed between send and write \u2014 refused");
    pill_show_write_failure(app, env, job.attempt, job.report, "selection_changed", std::string(kLensSelectionChanged),
                            job.replacement, job.archive_failed);
    return;
  }
  RenderedText text;
  text.plain = job.replacement;
  const Result<Delivered> delivered =
      deliver_text(*env.insertion, text, job.app_overrides, job.front_app, job.field_pin);
  if (!delivered) {
    env.log("lens commit failed: " + delivered.error());
    pill_show_write_failure(app, env, job.attempt, job.report, "insert_failed", delivered.error(), job.replacement,
                            job.archive_failed);
    return;
  }
  // A job without a commit start reports 0, so a latency of 0 can also mean that none was
  // measured.
  const std::uint64_t latency = job.commit_start ? whole_ms_between(*job.commit_start, env.now()) : 0;
  const std::string_view strategy = insert_strategy_name(delivered->strategy);
  env.log("lens_committed: chars=" + std::to_string(delivered->chars) + " strategy=" + std::string(strategy) +
          " insert_ms=" + std::to_string(delivered->insert_ms) + " lens_commit_latency_ms=" + std::to_string(latency));
  log_take_report(env, job.report,
                  DictationEnd{.outcome = "ok",
                               .insert_strategy = strategy,
                               .chars = delivered->chars,
                               .insert_ms = delivered->insert_ms,
                               .release_to_visible_ms = latency});
  // Reached only past both early returns, so refused and failed writes leave the counter alone.
  successful_pill_commits().fetch_add(1);
  pill_release_panel(app, job.attempt);
}

}  // namespace quillon
