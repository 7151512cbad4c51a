/*
 * Carries one language-model step from a pending event to its result. A job waits, copies what it
 * needs from the session under "session lock", asks the model with the lock released, and takes
 * the lock again to write the answer or mark the event failed. Since the session can change while
 * the model works, both endings first check that the event is still pending in the same session,
 * and otherwise drop the answer. A settled step is announced to the windows, published and saved.
 */
#include "ai/t3_jobs.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "engine/event_text.h"
#include "engine/llm_hooks.h"
#include "llm/markdown_subset.h"
#include "llm/t3_prompt.h"
#include "logging/log_line.h"
#include "model/words.h"
#include "persistence/persist.h"
#include "publishing/publish.h"
#include "records/format_as_reply.h"
#include "records/json_writer.h"

namespace quillon {
namespace {

LanguageModel& model_of(const T3JobServices& services) {
  return services.model != nullptr ? *services.model : language_model();
}

void log_t3(const T3JobServices& services, std::string_view line) {
  if (services.log) {
    services.log(line);
  } else {
    log_line(line);
  }
}

// Caller holds "session lock". The step's event while it may still be settled: the live session is
// the one it was recorded in (when the step names one), and the event is still pending; else null.
Event* pending_step_event(const Application& app, Engine& session, const T3Step& step) {
  // An empty session id skips this check and accepts whichever session is live. The id is locked
  // while the session is held, the same order as in run_t3_job; the reverse order elsewhere could
  // deadlock.
  if (!step.session_id.empty() && *app.state().id->lock() != step.session_id) return nullptr;
  const auto event =
      std::find_if(session.events.begin(), session.events.end(), [&step](const Event& e) { return e.seq == step.seq; });
  // Points into session.events, so it is valid only while the lock is held and the list is
  // unchanged.
  return event != session.events.end() && event->status == EventStatus::Pending ? &*event : nullptr;
}

void drop_t3_answer(const T3JobServices& services, const T3Step& step) {
  log_t3(services, "t3 #" + std::to_string(step.seq) + " reply dropped: step no longer pending");
}

// `after` holds the text written back, or the failure.
void announce_t3_result(const Application& app, std::uint64_t seq, std::string_view before,
                        const Result<std::string>& after) {
  // Exactly one of "after" and "error" is written, and the keys go out in ascending order. Both
  // callers have released the session lock by the time they get here.
  JsonWriter w;
  w.begin_object();
  if (after) w.key("after").string_value(*after);
  w.key("before").string_value(before);
  if (!after) w.key("error").string_value(after.error());
  w.key("event_seq").unsigned_value(seq).key("ok").bool_value(after.ok()).end_object();
  (void)app.windows().emit_all("t3_result", w.take());
  publish_doc(app);
  request_persist(app);
}

// Only blocks or a link count as structure.
bool has_structure(const std::vector<RichPart>& parts) {
  return std::any_of(parts.begin(), parts.end(),
                     [](const RichPart& part) { return !part.blocks.empty() || part.link.has_value(); });
}

// What one job read of its step under "session lock".
struct T3JobInput {
  // A copy, so that nothing refers into the session once the lock is released.
  T3Step step;
  std::string span;
  // None when the model has no prompt for the step, which ends the job as an unknown template.
  std::optional<std::string> prompt;
  std::string impl;
  std::optional<std::vector<TemplateSlot>> slots;
};

// A rewrite reply that passed the meta check: plain text when it uses no structure, else its parts.
void apply_rewrite(const Application& app, const T3JobServices& services, const T3JobInput& job,
                   const std::string& reply, const std::vector<RichPart>& parts) {
  // Without structure the reply itself is written, not a text rebuilt from the parts.
  if (!has_structure(parts)) return apply_t3_reply(app, services, job.step, job.span, reply);
  apply_t3_reply(app, services, job.step, job.span, rich_parts_plain_text(parts), &parts);
}

void run_format_as(const Application& app, const T3JobServices& services, const T3JobInput& job) {
  LanguageModel& model = model_of(services);
  // Used for the first attempt and the retry alike; it asks the model directly, without the meta
  // check of checked_reply.
  const FormatAsComplete complete = [&](std::string_view system, std::string_view passage) {
    return model.complete(app, system, passage);
  };
  const std::vector<TemplateSlot> slots = job.slots.value_or(std::vector<TemplateSlot>{});
  const std::size_t source_chars = char_count(job.span);
  Result<std::vector<RichPart>> parts = parse_format_as_reply(complete, *job.prompt, job.span, slots, source_chars);
  // The retry is handed the first error, and its outcome replaces the first one; if it fails too,
  // its error is the one reported.
  if (!parts) {
    parts = format_as_retry(complete, *job.prompt, job.span, slots, source_chars, job.step.seq, parts.error(),
                            [&services](std::string_view line) { log_t3(services, line); });
  }
  if (!parts) return fail_t3_job(app, services, job.step, parts.error(), job.span);
  apply_t3_reply(app, services, job.step, job.span, rich_parts_plain_text(*parts), &*parts);
}

// The model's reply to `prompt`, passed through the meta check; else the failure.
Result<std::string> checked_reply(const Application& app, LanguageModel& model, std::string_view prompt,
                                  const std::string& span) {
  // Either macro returns the failure at once, so a reply that did not pass the check never reaches
  // the caller.
  QUILLON_TRY_ASSIGN(std::string reply, model.complete(app, prompt, span));
  QUILLON_TRY(model.check_reply(span, reply));
  return reply;
}

void run_text_step(const Application& app, const T3JobServices& services, const T3JobInput& job) {
  LanguageModel& model = model_of(services);
  const Result<std::string> reply = checked_reply(app, model, *job.prompt, job.span);
  if (!reply) return fail_t3_job(app, services, job.step, reply.error(), job.span);
  // Only "rewrite_v1" replies are read for structure; for other steps the checked reply is written
  // as plain text.
  if (job.impl != "rewrite_v1") return apply_t3_reply(app, services, job.step, job.span, *reply);

  const Result<std::vector<RichPart>> parts = validate_structured_reply(*reply);
  if (parts) return apply_rewrite(app, services, job, *reply, *parts);
  // Only a reply of the wrong form earns a second call, with the reason added to the prompt. A
  // failed call or meta check ends the job, so the model is asked at most twice.
  log_t3(services, "t3 #" + std::to_string(job.step.seq) + " format retry: " + parts.error());
  const Result<std::string> second = checked_reply(app, model, out_of_contract_note(*job.prompt, parts.error()), job.span);
  if (!second) return fail_t3_job(app, services, job.step, second.error(), job.span);
  const Result<std::vector<RichPart>> second_parts = validate_structured_reply(*second);
  if (!second_parts) return fail_t3_job(app, services, job.step, second_parts.error(), job.span);
  apply_rewrite(app, services, job, *second, *second_parts);
}

}  // namespace

void run_t3_job(const Application& app, const T3Step& step, const T3JobServices& services, std::stop_token stop) {
  // When the wait reports false the job ends and leaves the event as it is.
  if (!services.sleep(stop, kT3JobDelay)) return;
  T3JobInput job;
  job.step = step;
  const std::uint64_t seq = step.seq;
  {
    auto session = app.state().session->lock();
    const std::string live_id = *app.state().id->lock();
    if (!step.session_id.empty() && step.session_id != live_id) return;
    const std::vector<std::uint64_t> pending = session->pending_t3_seqs();
    if (std::find(pending.begin(), pending.end(), seq) == pending.end()) return;
    // Pins the step to the session it was read from, even if the caller named none. If session A
    // is live now and B when the answer arrives, the ids differ and the answer is dropped,
    // although B may have an event with the same number.
    job.step.session_id = live_id;
    job.span = event_text(*session, seq).value_or("");
    job.prompt = model_of(services).t3_system_prompt(*session, seq);
    job.impl = t3_impl_of_event(*session, seq).value_or("");
    job.slots = format_as_template(*session, seq);
  }
  // These checks wait until the lock is released, because fail_t3_job takes it again.
  if (!job.prompt) return fail_t3_job(app, services, job.step, "unknown T3 template", "");
  if (trim_white_space(job.span).empty()) return fail_t3_job(app, services, job.step, "empty span", job.span);
  if (job.impl == "format_as_v1") return run_format_as(app, services, job);
  run_text_step(app, services, job);
}

void run_t3_job(const Application& app, std::uint64_t seq, const T3JobServices& services, std::stop_token stop) {
  run_t3_job(app, T3Step{seq, {}}, services, std::move(stop));
}

void apply_t3_reply(const Application& app, const T3JobServices& services, const T3Step& step,
                    std::string_view before, std::string_view text, const std::vector<RichPart>* parts) {
  bool pending = false;
  {
    auto session = app.state().session->lock();
    // The check and the edit share one lock, so the event cannot be settled by someone else in
    // between.
    pending = pending_step_event(app, *session, step) != nullptr;
    if (pending && parts != nullptr) edit_event_rich(*session, step.seq, *parts);
    if (pending && parts == nullptr) edit_event_text(*session, step.seq, text);
  }
  if (!pending) return drop_t3_answer(services, step);
  // The windows get the plain text even when rich parts were written.
  announce_t3_result(app, step.seq, before, std::string(text));
}

void fail_t3_job(const Application& app, const T3JobServices& services, const T3Step& step, std::string_view message,
                 std::string_view before) {
  bool pending = false;
  {
    auto session = app.state().session->lock();
    if (Event* event = pending_step_event(app, *session, step)) {
      pending = true;
      event->status = EventStatus::Failed;
      // Done under the same lock as the status change, so no one sees the failed event with its
      // old checkpoints.
      session->drop_checkpoints_from(step.seq);
    }
  }
  if (!pending) return drop_t3_answer(services, step);
  // Writing the span as a JSON string escapes its line breaks, which keeps it on one log line.
  JsonWriter quoted;
  quoted.string_value(before);
  log_t3(services, "t3 #" + std::to_string(step.seq) + " failed: " + std::string(message));
  log_t3(services, "  span was: " + quoted.take());
  announce_t3_result(app, step.seq, before, make_error(std::string(message)));
}

}  // namespace quillon
