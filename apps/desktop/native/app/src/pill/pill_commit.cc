/*
 * Turns the text of a finished take into a lens replacement or a delivery to the target
 * application. commit_take records the formed text, signals the tutorial and picks the branch;
 * each branch then closes the panel with nothing inserted, refuses for want of a target, or starts
 * the insertion. The job is passed by reference through the branches, and its report, target and
 * field pin are moved out at the last step, so every check that reads them has to come before
 * that. Archiving comes before the target check, which lets a refused send still leave its words
 * in the archive.
 */
#include "pill/pill_commit.h"

#include <algorithm>
#include <cstdlib>
#include <stop_token>
#include <utility>
#include <variant>

#include "pill/paragraph_post.h"
#include "pill/pill_delivery.h"
#include "pill/pill_events.h"
#include "pill/pill_panel_release.h"
#include "pill/pill_snapshot.h"
#include "records/format_profile.h"
#include "records/json_writer.h"

namespace quillon {
namespace {

// Empty text counts as blank too. Only ASCII white space is recognised, so a non-breaking space is
// text.
bool blank(std::string_view text) { return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos; }

// Counts the UTF-8 bytes that do not continue a character: "é" is the two bytes C3 A9, and only
// the first adds one.
std::uint64_t character_count(std::string_view text) {
  std::uint64_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Ends a send that has nothing to insert; no take report is logged on this way out.
void close_without_insert(const Application& app) {
  pill_hide_panel(app);
  emit_pill_event(app, pill_kind_payload("closed"));
}

// The send had no application to go to: one no_target report line, and the words stay readable in the
// pill's error until the panel closes 5 s later.
void refuse_without_target(const Application& app, const PillEnvironment& env, const CommitJob& job,
                           std::string_view line, std::string_view text) {
  // The log gets only the fixed line, while the words themselves go into the event for the pill.
  env.log(line);
  log_take_report(env, job.report, DictationEnd{.outcome = "no_target"});
  JsonWriter w;
  w.begin_object().key("kind").string_value("error").key("message").string_value(kNoTargetMessage);
  w.key("text").string_value(text).end_object();
  emit_pill_event(app, w.take());
  release_panel_later(app, job.attempt, env.sleep);
}

// The checks run from cheapest outcome to write: a replacement that changes nothing leaves before
// the original is archived, and a dry run leaves after it, so a dry run does archive.
void commit_lens(const Application& app, const PillEnvironment& env, CommitJob& job, const std::string& formed) {
  const LensRead& selection = *job.lens_capture;
  if (job.settings.insert_precommit_macro) env.log("lens: pre-commit macro skipped in lens mode");
  const std::string replacement = env.lens->restore_original_words(selection, split_pill_paragraphs(formed));
  // Writing blank text would delete the selection, and writing the same text would change nothing.
  if (blank(replacement) || replacement == selection.text) {
    env.log("lens_noop_send: at finalize");
    close_without_insert(app);
    return;
  }
  if (job.settings.lens_archive_originals) archive_unless_secure(app, env, selection.text);
  // Being set is enough, whatever the value; the log then gives the length of the replacement and
  // not its words.
  if (std::getenv("QUILLON_DEBUG_LENS_DRYRUN") != nullptr) {
    env.log("DEBUG: lens dry-run replacement = (" + std::to_string(character_count(replacement)) + " chars)");
    close_without_insert(app);
    return;
  }
  // This has to precede the write job below, which moves the report and the target out of the job.
  if (!job.front_app) {
    refuse_without_target(app, env, job, "lens commit refused: no target captured at summon", replacement);
    return;
  }
  LensWriteJob write{.attempt = job.attempt,
                     .report = std::move(job.report),
                     .replacement = replacement,
                     .expected_selection = std::nullopt,
                     .front_app = std::move(job.front_app),
                     .field_pin = std::move(job.field_pin),
                     .app_overrides = job.settings.insert_app_overrides,
                     .commit_start = env.now(),
                     .archive_failed = job.settings.insert_archive_commits};
  // A selection read any other way cannot be read back to compare; after the warning the user chose
  // to write over whatever is selected now.
  if (selection.strategy == "ax" && !job.lens_warned) write.expected_selection = selection.text;
  (void)app.workers().start("", "failed to spawn thread", [&app, lens = env.lens, write = std::move(write)](
                                                              std::stop_token) mutable {
    // The worker can run on after commit_lens returns, so it owns the write job and a copy of the
    // lens pointer; the application is held by reference and must outlive it.
    lens->lens_write(app, std::move(write));
  });
}

// The pre-commit macro, unless auto-commit already inserted paragraphs it would have changed. A macro
// that queues a language-model step runs without that step: the send does not wait for a model.
void run_precommit_macro(const Application& app, const PillEnvironment& env, CommitJob& job) {
  // Callers check that the setting is present before the call.
  const std::string& name = *job.settings.insert_precommit_macro;
  // Either sign of auto-commit is enough: a count without texts, or texts without a count.
  if (job.committed_paragraphs > 0 || !job.committed_texts.empty()) {
    env.log("pill: pre-commit macro skipped \u2014 paragraphs already auto-committed");
    JsonWriter w;
    w.begin_object().key("kind").string_value("notices").key("notices").begin_array();
    w.string_value("precommit_macro_skipped").end_array().end_object();
    emit_pill_event(app, w.take());
    return;
  }
  // A setting that names a macro this engine lacks is passed over with no log line and no event.
  if (!job.engine.user_macros.contains(name)) return;
  const std::vector<Outcome> outcomes = job.engine.run_command(name);
  const bool queued_model_step = std::any_of(outcomes.begin(), outcomes.end(), [](const Outcome& outcome) {
    return std::holds_alternative<Outcome::T3Pending>(outcome.value);
  });
  if (queued_model_step) {
    // Only the pending model steps are cancelled. What the macro's other steps did to the document
    // stays, so a filler trimmed before a model step is still gone from the sent text.
    job.engine.cancel_pending(job.engine.pending_t3_seqs(), EventStatus::Cancelled);
    env.log("pill: pre-commit macro contained T3 \u2014 skipped");
    return;
  }
  env.log("pill_precommit_macro_ran");
  JsonWriter w;
  w.begin_object().key("kind").string_value("precommit_macro").key("name").string_value(name).end_object();
  emit_pill_event(app, w.take());
}

// The paragraphs the target does not have yet. With the committed texts at hand a paragraph that a
// command revised after it was inserted is noticed rather than skipped or sent twice unannounced.
std::string remaining_text(const Application& app, const PillEnvironment& env, const CommitJob& job,
                           const std::vector<std::string>& paragraphs) {
  // Without texts the count alone decides: 2 committed of 3 paragraphs leaves the third. The size
  // check keeps the start iterator within the vector.
  if (job.committed_texts.empty()) {
    if (job.committed_paragraphs >= paragraphs.size()) return {};
    return join_paragraphs(std::vector<std::string>(paragraphs.begin() + static_cast<std::ptrdiff_t>(job.committed_paragraphs),
                                                    paragraphs.end()));
  }
  bool revised = false;
  // Sets revised when a committed text no longer matches: with "beta" inserted in an older
  // wording, both "beta" and the paragraph after it are returned.
  const std::vector<std::string> after = paragraphs_after_committed(paragraphs, job.committed_texts, revised);
  if (revised) {
    env.log(kCommittedRevisedLine);
    emit_pill_hint(app, kCommittedRevisedHint);
  }
  return join_paragraphs(after);
}

void commit_plain(const Application& app, const PillEnvironment& env, CommitJob& job) {
  if (job.settings.insert_precommit_macro) run_precommit_macro(app, env, job);

  // Formed after the macro, which may have edited the document, so that its edits are sent.
  const std::string formed = job.engine.formed_text();
  std::string remaining = remaining_text(app, env, job, split_pill_paragraphs(formed));
  if (blank(remaining)) {
    close_without_insert(app);
    return;
  }
  // The archive gets the whole text, including paragraphs that auto-commit inserted earlier.
  if (job.settings.insert_archive_commits) archive_unless_secure(app, env, formed);

  RenderedText rendered;
  if (job.committed_paragraphs > 0 || !job.committed_texts.empty()) {
    // The target already holds the first paragraphs as plain text; rich copies of the rest would not
    // match them.
    rendered.plain = std::move(remaining);
  } else {
    // The captured application's bundle id goes in as an optional; a target without an id falls
    // through to the empty string below, for which the profile lookup still gives a format.
    const std::optional<std::string> bundle_id = target_bundle_id(
        *env.targets, job.front_app ? std::optional<std::string>(job.front_app->bundle_id) : std::nullopt);
    const FormatProfile profile = format_profile_for_app(bundle_id.value_or(""), job.settings.format_app_overrides);
    rendered = env.rendering->render_rich_text(job.engine.folded()->runs, profile.plain, profile.rich);
  }
  // Checked only after rendering, so the error shows the words in the form they would have been
  // inserted.
  if (!job.front_app) {
    refuse_without_target(app, env, job, "pill commit refused: no target captured at summon", rendered.plain);
    return;
  }
  start_pill_delivery(app, env,
                      PillDelivery{.attempt = job.attempt,
                                   .report = std::move(job.report),
                                   .rendered = std::move(rendered),
                                   .front_app = std::move(job.front_app),
                                   .field_pin = std::move(job.field_pin),
                                   .app_overrides = job.settings.insert_app_overrides,
                                   .finish_requested_at = job.finish_requested_at,
                                   .archive_failed = job.settings.insert_archive_commits});
}

}  // namespace

// Takes the job by value because the branches run the macro on its engine and move its parts into
// the worker's job.
void commit_take(const Application& app, const PillEnvironment& env, CommitJob job) {
  const std::string formed = job.engine.formed_text();
  *app.state().commit->lock() = formed;
  (void)app.windows().emit_to("main", "tutorial_signal", json_text(std::string("pill_commit")));
  // The lens branch reuses this formed text, since no macro runs there; the plain branch forms its
  // own.
  if (job.lens_capture) {
    commit_lens(app, env, job, formed);
  } else {
    commit_plain(app, env, job);
  }
}

}  // namespace quillon
