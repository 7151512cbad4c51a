/*
 * Carries out the outcomes of one command batch and gathers what the user should see into at most
 * one "notices" event. Templates are saved first, then region requests, tutorials and the open
 * card take their turn, and a last loop handles single outcomes and collects the toasts. The take
 * can change while these calls run, so the origin is compared again before the region and card
 * groups. Pill state is changed under its lock in short scopes, and sessions are stored and events
 * emitted after the lock is released.
 */
#include "pill/pill_notices.h"

#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include "engine_config/engine_config.h"
#include "model/words.h"
#include "pill/paragraph_post.h"
#include "pill/pill_events.h"
#include "pill/pill_snapshot.h"
#include "pill/pill_t3.h"
#include "records/json_writer.h"
#include "records/outcome_json.h"

namespace quillon {
namespace {

// Used twice: to find batches that need apply_region_request, and to keep these outcomes out of
// the toasts.
bool is_region_request(const Outcome& outcome) {
  return std::holds_alternative<Outcome::RegionPinRequested>(outcome.value) ||
         std::holds_alternative<Outcome::RegionUnpinRequested>(outcome.value) ||
         std::holds_alternative<Outcome::RegionParkRequested>(outcome.value) ||
         std::holds_alternative<Outcome::RegionSyncRequested>(outcome.value) ||
         std::holds_alternative<Outcome::RegionFocusRequested>(outcome.value);
}

// Moves an open take into region `name`: the region's session becomes the pill's engine, its text the
// take's prefix, and what the take dictated so far (less what already landed in the target) is added
// after it. A take that already continued another region hands that one its engine back.
void move_take_into_region(const Application& app, const PillEnvironment& env, const std::string& name,
                           const std::optional<RequestOrigin>& origin) {
  std::optional<RegionSession> misplaced;  // the active region is another one: it gets its session back
  std::optional<std::string> previous_region;
  std::optional<Engine> previous_engine;
  bool revised = false;
  {
    // The locals above carry the results out of this scope, so storing, logging and emitting
    // happen with the pill unlocked.
    auto pill = app.state().pill->lock();
    if (pill->phase != PillPhase::Open || !pill->take) return;
    PillState::Take& take = *pill->take;
    // Checked before the active session is taken: once taken, it must either become the take's
    // engine or be stored again.
    if (take.finish_kind || !take.engine || take.region_slug == name) return;
    std::optional<RegionSession> session = env.regions->take_active_region_session(app);
    if (!session) return;
    if (session->name != name) {
      misplaced = std::move(session);
    } else {
      Engine& region = session->engine;
      apply_settings_to_engine(*app.state().settings->lock(), region);

      Engine taken = std::move(*take.engine);
      take.engine.reset();
      // Copied before `taken` may be moved away below, so the take keeps its macros and builtins
      // after the move.
      region.user_macros = taken.user_macros;
      region.builtins = taken.builtins;
      // Measured before any of the take's own paragraphs are pushed, or they would count as the
      // region's earlier text.
      take.region_prefix_text = region.formed_text();
      take.region_prefix_paragraphs = split_pill_paragraphs(take.region_prefix_text).size();

      // Here the old engine is another region's whole session. It goes back unchanged, and none of
      // its text is added to the new region.
      if (take.region_slug) {
        previous_region = take.region_slug;
        previous_engine.emplace(std::move(taken));
      } else {
        // Typed text keeps no line breaks, so each paragraph goes in on its own and starts a paragraph.
        for (const std::string& paragraph :
             paragraphs_after_committed(split_pill_paragraphs(taken.formed_text()), take.committed_texts, revised))
          if (!trim_white_space(paragraph).empty()) region.push_typed_text(paragraph);
      }

      take.region_slug = name;
      take.engine.emplace(std::move(region));
      // These counts described the old buffer. The texts are cleared only now because the loop
      // above still compares against them.
      take.committed_paragraphs = 0;
      take.committed_texts.clear();
      // Makes a waiting auto-commit stale, since its paragraph bound was counted in the old
      // buffer.
      pill->take_generation += 1;
      take.grace_pending = false;
      take.grace_hold_bound.reset();
    }
  }
  // The take was not changed in this case, so there is no snapshot or region card to send.
  if (misplaced) {
    env.regions->store_region_session(app, misplaced->name, std::move(misplaced->engine));
    return;
  }
  // Set when an inserted paragraph no longer matches the buffer: with "Two, as inserted."
  // committed and "Two." in the buffer, "Two." moves along as well.
  if (revised) {
    env.log(std::string(kCommittedRevisedLine));
    emit_pill_hint(app, kCommittedRevisedHint);
  }
  // Region and engine are set together, so the engine is there whenever the region is.
  if (previous_region) env.regions->store_region_session(app, *previous_region, std::move(*previous_engine));
  env.regions->emit_region_card(app, name);
  env.regions->emit_regions_list(app);
  if (std::optional<PostIngestSnapshot> snapshot = post_ingest_snapshot(app, env, origin))
    emit_pill_event(app, snapshot->payload_json);
}

// A spoken cancel holds a pending paragraph commit: the waiting auto-commit thread finds its generation
// stale, and the paragraphs complete now open no new grace. False when the batch's take is no longer
// the pill's, which leaves the cancel without effect or notice.
bool cancel_grace(const Application& app, const std::optional<RequestOrigin>& origin) {
  auto pill = app.state().pill->lock();
  // Compared under the same lock as the changes below, so the attempt cannot move on in between.
  if (origin && origin->attempt != pill->attempt) return false;
  pill->take_generation += 1;
  if (pill->take) {
    PillState::Take& take = *pill->take;
    take.grace_pending = false;
    // With nothing committed and a grace bound of 2, the hold is 2 and a new grace needs a third
    // complete paragraph. The maximum keeps the hold from falling below what is already committed.
    take.grace_hold_bound = std::max(take.committed_paragraphs, take.grace_bound);
  }
  return true;
}

// A batch without an origin gets the attempt that is current at this moment.
AttemptId step_attempt(const Application& app, const std::optional<RequestOrigin>& origin) {
  if (origin) return origin->attempt;
  return app.state().pill->lock()->attempt;
}

}  // namespace

void deliver_pill_notices(const Application& app, const PillEnvironment& env, const std::vector<Outcome>& outcomes,
                          std::optional<RequestOrigin> origin) {
  if (!origin_is_current(app, origin)) {
    env.log("pill: notice batch dropped (attempt superseded)");
    return;
  }

  // Runs ahead of the loop, so a template is saved even when a send later in the batch drops the
  // toasts.
  env.requests->save_template_from_request(app, outcomes);

  if (std::any_of(outcomes.begin(), outcomes.end(), is_region_request)) {
    if (!origin_is_current(app, origin)) {
      env.log("pill: region notices dropped (attempt superseded)");
      return;
    }
    // Applied first; move_take_into_region then takes whichever region session is active and gives
    // it back if its name is not the pinned one.
    env.regions->apply_region_request(app, outcomes);
    for (const Outcome& outcome : outcomes)
      if (const auto* pin = std::get_if<Outcome::RegionPinRequested>(&outcome.value))
        move_take_into_region(app, env, pin->name, origin);
  }

  for (const Outcome& outcome : outcomes)
    if (const auto* tutorial = std::get_if<Outcome::TutorialRequested>(&outcome.value))
      (void)env.requests->open_tutorial_from_request(app, tutorial->chapter);

  // Read once, so the whole loop follows the same answer even if an intent opens a card on the
  // way.
  const bool pill_card = env.docards->open_pill_card(app).has_value();
  if (pill_card) {
    if (!origin_is_current(app, origin)) {
      env.log("pill: card notices dropped (attempt superseded)");
      return;
    }
    env.docards->docard_handle_outcomes(app, outcomes);
  }

  JsonWriter notices;
  notices.begin_object().key("kind").string_value("notices").key("notices").begin_array();
  bool any = false;
  for (const Outcome& outcome : outcomes) {
    bool shown = true;
    if (std::holds_alternative<Outcome::CommandCancelled>(outcome.value)) {
      // With a card open the cancel belongs to the card, and the short circuit leaves the
      // paragraph grace alone.
      shown = pill_card || cancel_grace(app, origin);
    } else if (std::holds_alternative<Outcome::NoPendingConfirm>(outcome.value)) {
      shown = !pill_card;
    } else if (const auto* step = std::get_if<Outcome::T3Pending>(&outcome.value)) {
      start_pill_t3_step(app, env, step_attempt(app, origin), step->event_seq);
    } else if (std::holds_alternative<Outcome::SendRequested>(outcome.value)) {
      // Returning here drops the toasts collected so far and skips the outcomes that follow.
      pill_finish_request(app, env, FinishKind::Commit, origin);
      return;
    } else if (std::holds_alternative<Outcome::DiscardRequested>(outcome.value)) {
      pill_finish_request(app, env, FinishKind::Discard, origin);
      return;
    } else if (const auto* intent = std::get_if<Outcome::IntentCaptured>(&outcome.value)) {
      env.docards->open_pill_docard(app, intent->text);
      shown = false;
    } else if (is_region_request(outcome)) {
      shown = false;
    }
    if (!shown) continue;
    write_outcome_json(notices, outcome);
    any = true;
  }
  notices.end_array().end_object();
  if (any) emit_pill_event(app, notices.take());
}

}  // namespace quillon
