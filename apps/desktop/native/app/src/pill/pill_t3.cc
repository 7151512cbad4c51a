/*
 * Rewrites one pending span of the pill's take with a language-model reply, on a worker thread.
 * The work takes the pill lock twice, first to copy out the span and prompt and later to write the
 * reply, and holds it neither during the delay nor during the model call. The take can therefore
 * change in between, so each locked section compares the attempt again before it touches the
 * engine. A missing prompt, an empty span, a model error and a rejected reply all end in the same
 * failure path.
 */
#include "pill/pill_t3.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "engine/event_text.h"
#include "model/words.h"
#include "pill/pill_events.h"
#include "pill/pill_snapshot.h"
#include "records/json_writer.h"

namespace quillon {
namespace {

// Long enough for a follow-up command ("cancel", "undo") to land before the model is asked.
constexpr std::chrono::milliseconds kT3Delay{1500};

std::string t3_step_name(std::uint64_t seq) { return "pill t3 #" + std::to_string(seq); }

bool step_pending(const Engine& engine, std::uint64_t seq) {
  const std::vector<std::uint64_t> pending = engine.pending_t3_seqs();
  return std::find(pending.begin(), pending.end(), seq) != pending.end();
}

}  // namespace

// The worker keeps `app` and `env` by reference, so both must outlive it; `attempt` and `seq` are
// copied.
void start_pill_t3_step(const Application& app, const PillEnvironment& env, AttemptId attempt, std::uint64_t seq) {
  app.workers().start("", "failed to spawn thread", [&app, &env, attempt, seq](std::stop_token stop) {
    apply_t3_template(app, env, attempt, seq, stop);
  });
}

void apply_t3_template(const Application& app, const PillEnvironment& env, AttemptId attempt, std::uint64_t seq,
                       std::stop_token stop) {
  // A stop request during the delay ends the step without a log line or event, and the event stays
  // pending.
  if (!env.sleep(stop, kT3Delay)) return;

  std::string span;
  std::optional<std::string> prompt;
  {
    // This scope must close before the failure calls below, because `report_t3_failure` takes the
    // same lock.
    auto pill = app.state().pill->lock();
    if (pill->attempt != attempt) {
      env.log(t3_step_name(seq) + " dropped: pill " + std::to_string(attempt) + " superseded");
      return;
    }
    // A step cancelled or settled during the delay ends silently, unlike a superseded take, which
    // leaves a log line.
    if (!pill->take || !pill->take->engine || !step_pending(*pill->take->engine, seq)) return;
    const Engine& engine = *pill->take->engine;
    // An event without text becomes an empty span here and fails the check below.
    span = event_text(engine, seq).value_or("");
    prompt = env.language_model->t3_system_prompt(engine, seq);
  }
  if (!prompt) return report_t3_failure(app, env, attempt, seq, "unknown T3 template");
  if (trim_white_space(span).empty()) return report_t3_failure(app, env, attempt, seq, "empty span");

  Result<std::string> reply = env.language_model->complete(app, *prompt, span);
  if (!reply) return report_t3_failure(app, env, attempt, seq, reply.error());
  // The reply is judged against the original span before anything is written, so a rejected one
  // leaves the text alone.
  if (Status checked = env.language_model->check_reply(span, *reply); !checked)
    return report_t3_failure(app, env, attempt, seq, checked.error());

  {
    auto pill = app.state().pill->lock();
    if (pill->attempt != attempt) {
      env.log(t3_step_name(seq) + " result dropped: pill " + std::to_string(attempt) + " superseded");
      return;
    }
    if (pill->take && pill->take->engine) edit_event_text(*pill->take->engine, seq, *reply);
  }
  emit_pill_snapshot(app);
  JsonWriter w;
  w.begin_object().key("after").string_value(*reply).key("before").string_value(span);
  w.key("kind").string_value("t3").key("ok").bool_value(true).end_object();
  emit_pill_event(app, w.take());
}

void report_t3_failure(const Application& app, const PillEnvironment& env, AttemptId attempt, std::uint64_t seq,
                       std::string_view error) {
  env.log(t3_step_name(seq) + " failed: " + std::string(error));
  {
    auto pill = app.state().pill->lock();
    if (pill->attempt != attempt) {
      env.log(t3_step_name(seq) + " failure dropped: pill " + std::to_string(attempt) + " superseded");
      return;
    }
    // Null when the take or its engine is gone; no status changes then, but the failure event is
    // still sent.
    Engine* engine = pill->take && pill->take->engine ? &*pill->take->engine : nullptr;
    // The bounds check protects the index, and the status check keeps an event that was already
    // cancelled from turning into a failed one.
    if (engine && seq < engine->events.size() && engine->events[seq].status == EventStatus::Pending)
      engine->cancel_pending({seq}, EventStatus::Failed);
  }
  JsonWriter w;
  w.begin_object().key("error").string_value(error).key("kind").string_value("t3").key("ok").bool_value(false);
  w.end_object();
  emit_pill_event(app, w.take());
}

}  // namespace quillon
