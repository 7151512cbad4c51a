// The language-model jobs of the live session. A command that polishes, rewrites, summarizes or
// formats leaves a pending tier-3 step over a token span; its job waits 1.5 s (time for an "undo" to
// land), reads the step under "session lock", asks the model with no lock held, checks the reply
// (rewrite replies against the Markdown subset, format-as replies against the template; each retried
// once with a note on what was wrong) and writes the result back into the same event while it is
// still pending in the same session. Every finished job tells the windows with event `t3_result`
// ({"after"|"error", "before", "event_seq", "ok"}), republishes the document and asks for a save. A
// step no longer pending when the answer comes, or a session switched meanwhile, drops the answer:
// nothing written, no event, the log line "t3 #{seq} reply dropped: step no longer pending".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "ai/language_model.h"
#include "app/application.h"
#include "concurrency/worker.h"
#include "events/payloads.h"

namespace quillon {

// Long enough for a follow-up command ("undo", "cancel") to land before the model is asked.
inline constexpr std::chrono::milliseconds kT3JobDelay{1500};

// What a job reaches beyond the application.
struct T3JobServices {
  LanguageModel* model = nullptr;  // null: the program's language_model()
  // The wait before the job reads its step; false (stopped) ends the job without a trace.
  StopWait sleep = wait_unless_stopped;
  // One log line without its line feed; empty: the program's log.
  std::function<void(std::string_view line)> log;
};

// The step a job settles: its event seq in the session it was recorded in.
struct T3Step {
  std::uint64_t seq = 0;
  std::string session_id;  // empty: the session that is live when the job reads its step
};

// Runs the job of `step`: the wait, the read, one or two model requests, and then apply_t3_reply or
// fail_t3_job. A step that is no longer pending after the wait, or whose session is no longer the live
// one, ends the job with no log line and no event. Blocks for the model's answers.
void run_t3_job(const Application& app, const T3Step& step, const T3JobServices& services = {},
                std::stop_token stop = {});
// The job of step `seq` of whichever session is live after the wait.
void run_t3_job(const Application& app, std::uint64_t seq, const T3JobServices& services = {},
                std::stop_token stop = {});

// Writes `text` (or, with `parts`, the parts, whose plain text `text` is) over the step's span,
// settling it as applied, then emits `t3_result` with `before` and `text`, publishes the document and
// asks for a save.
void apply_t3_reply(const Application& app, const T3JobServices& services, const T3Step& step,
                    std::string_view before, std::string_view text, const std::vector<RichPart>* parts = nullptr);

// Logs "t3 #{seq} failed: {message}" and "  span was: {quoted before}", marks the step failed, then
// emits `t3_result` with `message` as its error, publishes the document and asks for a save.
void fail_t3_job(const Application& app, const T3JobServices& services, const T3Step& step, std::string_view message,
                 std::string_view before);

}  // namespace quillon
