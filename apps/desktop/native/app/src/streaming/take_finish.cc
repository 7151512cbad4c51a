/*
 * Ends a take by finishing its recognizer, landing the words the live stream had not delivered,
 * and reporting one outcome for the flush. The three finishes run the session under a deadline and
 * pass a result to land_finish_result, which filters it against the landed words. When nothing
 * came in time and the local engine is still loading, the unfinished receivers move to
 * await_warming_engine, which polls them. Progress leaves through TakeOutlets in order: words,
 * their boundary, then FlushDone. ctx.forward.landed is the shared state that keeps a word from
 * being sent twice.
 */
#include "streaming/take_finish.h"

#include <algorithm>
#include <utility>

#include "stt/chunked_stream.h"

namespace quillon {
namespace {

using std::chrono::milliseconds;

void send_done(const TakeOutlets& out, FlushOutcome outcome, std::uint64_t flush_id) {
  out.send(IngestItem{IngestItem::FlushDone{std::move(outcome), flush_id}});
}

bool is_failed(const FlushOutcome& outcome) { return std::holds_alternative<FlushOutcome::Failed>(outcome.value); }

FlushOutcome failed(std::string text) { return FlushOutcome{FlushOutcome::Failed{std::move(text)}}; }

// Allows four budgets or the time the local engine needs for this much audio, whichever is longer.
// With a 400 ms budget and 160,000 samples that is max(1600, 1583) = 1600 ms.
milliseconds single_finish_deadline(const FinishContext& ctx) {
  return std::max(4 * ctx.budget, local_finish_budget(ctx.stats));
}

// Runs `session`'s finish on a thread named `name`; its result arrives on the answer's receiver. The
// answer is none when the thread could not start.
std::optional<Receiver<FinishResult>> start_finisher(std::unique_ptr<StreamingSession> session, std::string_view name,
                                                     FinishContext& ctx) {
  auto [sender, receiver] = make_channel<FinishResult>();
  if (ctx.threads == nullptr) return std::nullopt;
  // The thread owns both the session and the sender. If the caller gives up waiting, the finish
  // still runs to its end there, and the receiver can be polled later by the warming wait.
  const bool started =
      ctx.threads->start(name, "spawn streaming finish",
                         [session = std::move(session), sender = std::move(sender)](std::stop_token) mutable {
                           // A receiver that stopped waiting drops the result.
                           (void)sender.send(finish_session(std::move(session)));
                         });
  if (!started) return std::nullopt;
  return std::move(receiver);
}

}  // namespace

milliseconds local_finish_budget(const TakeAudioStats& stats) {
  // The division is whole-number: 160,000 samples give 750 + 833 = 1583 ms. The 12 s cap takes
  // over from 2,160,000 samples on.
  return milliseconds(std::min<std::uint64_t>(750 + stats.total_samples / 192, 12'000));
}

FlushOutcome finish_outcome(bool landed, std::optional<std::string> note, const TakeAudioStats& stats) {
  // Sixteen samples make one millisecond, so 1,600 lost samples read as ~100ms. The checks below
  // use the sample count, so a loss too short to show as a millisecond still changes the outcome.
  const std::uint64_t lost_ms = stats.lost_samples / 16;
  if (landed) {
    if (stats.lost_samples > 0)
      return FlushOutcome{
          FlushOutcome::LandedWithNote{"~" + std::to_string(lost_ms) + "ms of microphone audio was lost"}};
    if (note) return FlushOutcome{FlushOutcome::LandedWithNote{std::move(*note)}};
    return FlushOutcome{FlushOutcome::Landed{}};
  }
  if (stats.lost_samples > 0)
    return failed("~" + std::to_string(lost_ms) + "ms of microphone audio was lost \u2014 take incomplete");
  if (note) return failed(std::move(*note));
  // Silence and a miss are told apart here: no words is a failure only if speech was heard,
  // otherwise the take is simply empty.
  if (stats.speech_heard) return failed("no words were recognized for speech that was heard");
  return FlushOutcome{FlushOutcome::Empty{}};
}

FlushOutcome land_finish_result(FinishResult result, std::string_view label, std::optional<std::string> reason,
                                LandedWords& landed, const TakeOutlets& out, const TakeAudioStats& stats) {
  if (!result) {
    // Words already delivered live stay valid when the final decode fails, so the error becomes a
    // note and no Failed item is sent.
    if (landed.count != 0) return finish_outcome(true, std::string(kFinalSliverNote), stats);
    out.notice(FallbackKind::BothFailed, kNoticeRecognitionFailed);
    out.send(IngestItem{IngestItem::Failed{result.error()}});
    return finish_outcome(false, stt_backend_error(result.error()), stats);
  }
  std::vector<SttWord> fresh;
  // Newness is judged against what landed before this result, because landed is updated only after
  // the loop. Words within one result are therefore not measured against each other.
  for (SttWord& word : result.value())
    if (landed.is_new(word)) fresh.push_back(std::move(word));
  bool any_landed = landed.count != 0;
  if (!fresh.empty()) {
    // Both the end time and landed.add need the words, so they come before fresh is moved into the
    // item.
    const std::uint64_t end_ms = fresh.back().end_ms;
    landed.add(fresh);
    out.send(
        IngestItem{IngestItem::Words{FallbackNotice{0, 0, std::string(label), std::move(reason)}, std::move(fresh)}});
    out.send(IngestItem{IngestItem::Boundary{end_ms}});
    any_landed = true;
  }
  // Words that landed live count as landed even if this result adds none, so an empty tail after
  // live words is not reported as a failure.
  FlushOutcome outcome = finish_outcome(any_landed, std::nullopt, stats);
  if (is_failed(outcome)) out.notice(FallbackKind::BothFailed, kNoticeRecognitionFailed);
  // Only a plain Landed from the shadow gets this notice. With lost audio the outcome is
  // LandedWithNote, and that note stands alone.
  if (label == kShadowStreamLabel && std::holds_alternative<FlushOutcome::Landed>(outcome.value))
    out.notice(FallbackKind::LocalCovered, kNoticeUsedLocal);
  return outcome;
}

void await_warming_engine(std::vector<FinishWaiter> waiters, std::uint64_t flush_id, FinishContext& ctx) {
  const TakeOutlets& out = ctx.out;
  std::uint64_t current = flush_id;
  out.send(IngestItem{IngestItem::FlushPending{std::string(kWarmingFinishNote), current}});
  // The deadline is set once, before the loop, and a newer request does not move it. Repeated
  // sends therefore cannot stretch the wait beyond the ceiling.
  const auto deadline = ctx.timing.now() + ctx.warming_ceiling;
  std::optional<std::string> last_error;
  std::optional<std::string> note;
  while (!ctx.stop.requested()) {
    // Drains the whole queue before looking at the waiters, so an answer found in this pass goes
    // to the latest request. A repeat of the current id is skipped without another pending item.
    while (std::optional<std::uint64_t> newer = ctx.requests.try_recv()) {
      if (*newer == current) continue;
      current = *newer;
      out.send(IngestItem{IngestItem::FlushPending{std::string(kWarmingFinishNote), current}});
    }
    for (auto waiter = waiters.begin(); waiter != waiters.end();) {
      std::optional<FinishResult> result = waiter->result.try_recv();
      if (!result) {
        // No result yet keeps the waiter, unless its channel has ended and none can come. Erasing
        // returns the next position, so the loop must not advance again.
        waiter = waiter->result.ended() ? waiters.erase(waiter) : std::next(waiter);
        continue;
      }
      // The label is copied because erasing destroys the waiter that holds it.
      const std::string label = waiter->label;
      waiter = waiters.erase(waiter);
      if (!*result) {
        last_error = stt_backend_error(result->error());
        continue;
      }
      const bool anything_new = std::any_of(result->value().begin(), result->value().end(),
                                            [&](const SttWord& word) { return ctx.forward.landed.is_new(word); });
      // A result that only repeats landed words does not end the wait, since another waiter may
      // still bring new ones. Its waiter is already erased.
      if (!anything_new) continue;
      FlushOutcome outcome = land_finish_result(std::move(*result), label, std::string(kWarmedUpReason),
                                                ctx.forward.landed, out, ctx.stats);
      send_done(out, std::move(outcome), current);
      return;
    }
    // With nobody left to answer, the last error explains the outcome better than the general
    // note. This and the deadline come after the look at the waiters, so a result that arrives
    // just at the ceiling still lands.
    if (waiters.empty()) {
      note = last_error.value_or(std::string(kNoWordsNote));
      break;
    }
    if (ctx.timing.now() >= deadline) {
      note = std::string(kNeverReadyNote);
      break;
    }
    ctx.timing.pause(milliseconds(100), ctx.stop.token);
  }
  // Reached without a note only when stop ended the loop, because both breaks set one.
  if (!note) note = last_error.value_or(std::string(kNoWordsNote));
  FlushOutcome outcome = finish_outcome(ctx.forward.landed.count != 0, std::move(note), ctx.stats);
  if (is_failed(outcome)) out.notice(FallbackKind::BothFailed, kNoticeRecognitionFailed);
  send_done(out, std::move(outcome), current);
}

void answer_late_requests(const IngestSender& ingest, Receiver<std::uint64_t>& requests, TakeStop stop) {
  while (!stop.requested()) {
    // The wait is cut into 100 ms slices because the stop flag, unlike the token, cannot wake it.
    // The flag is read again between slices.
    std::optional<std::uint64_t> request = requests.recv_for(stop.token, milliseconds(100));
    if (request) {
      (void)ingest.send(IngestItem{IngestItem::FlushDone{FlushOutcome{FlushOutcome::Empty{}}, *request}});
    } else if (requests.ended()) {
      return;
    }
  }
}

void finish_arbiter(std::unique_ptr<Arbiter> arbiter, std::uint64_t flush_id, FinishContext& ctx) {
  const TakeOutlets& out = ctx.out;
  // The arbiter gets 250 ms more than the budget before the factor of four: a budget of 400 ms
  // gives 2600 ms, unless the local budget is longer.
  arbiter->set_hard_deadline(std::max(4 * (ctx.budget + milliseconds(250)), local_finish_budget(ctx.stats)));
  const auto started = ctx.timing.now();
  ArbiterOutcome outcome = std::move(*arbiter).finish();
  // Frees the arbiter before landing or a warming wait, which can last until the ceiling. The
  // finishers still running are held by outcome.running.
  arbiter.reset();
  const auto took = std::chrono::duration_cast<milliseconds>(ctx.timing.now() - started);
  out.write("streaming_final: winner=" + outcome.winner + " promoted=" + (outcome.promoted ? "true" : "false") +
            " budget_exceeded=" + (outcome.budget_exceeded ? "true" : "false") +
            " stable=" + std::to_string(outcome.stable) + " took_ms=" + std::to_string(took.count()));
  if (outcome.winner != kRealtimeStreamLabel) {
    // Promotion is tested first because a promoted shadow can also carry budget_exceeded, and the
    // notice should name the promotion.
    const FallbackKind kind = outcome.promoted          ? FallbackKind::LocalPromoted
                              : outcome.budget_exceeded ? FallbackKind::CloudBudgetMiss
                                                        : FallbackKind::CloudUnavailable;
    out.notice(kind, std::string(kNoticeCloudFinalPrefix) + outcome.winner);
  }
  if (outcome.result) {
    std::optional<std::string> reason;
    if (outcome.budget_exceeded) reason = std::string(kBudgetExceededReason);
    FlushOutcome flush = land_finish_result(std::move(outcome.result), outcome.winner, std::move(reason),
                                            ctx.forward.landed, out, ctx.stats);
    send_done(out, std::move(flush), flush_id);
    return;
  }
  // Waiting makes sense only if the engine is not ready and the shadow's finisher still runs. All
  // running finishers are then handed over, so another stream may answer first.
  const bool shadow_still_loading =
      !ctx.engine_ready() && std::any_of(outcome.running.begin(), outcome.running.end(),
                                         [](const FinishWaiter& w) { return w.label == kShadowStreamLabel; });
  if (shadow_still_loading) {
    await_warming_engine(std::move(outcome.running), flush_id, ctx);
    return;
  }
  const std::string error = outcome.result.error();
  out.notice(FallbackKind::BothFailed, kNoticeRecognitionFailed);
  out.send(IngestItem{IngestItem::Failed{error}});
  send_done(out, finish_outcome(false, stt_backend_error(error), ctx.stats), flush_id);
}

void finish_single(std::unique_ptr<StreamingSession> session, std::string label, std::uint64_t flush_id,
                   FinishContext& ctx) {
  const TakeOutlets& out = ctx.out;
  const milliseconds within = single_finish_deadline(ctx);
  std::optional<Receiver<FinishResult>> receiver = start_finisher(std::move(session), "ql-streaming-finish", ctx);
  std::optional<FinishResult> result;
  if (receiver) result = ctx.timing.await_result(*receiver, within, ctx.stop.token);
  if (result) {
    send_done(out, land_finish_result(std::move(*result), label, std::nullopt, ctx.forward.landed, out, ctx.stats),
              flush_id);
    return;
  }
  // Live words settle the take before the engine's state is asked, so a user who already has text
  // does not sit through the warming wait.
  if (ctx.forward.landed.count != 0) {
    out.write("streaming_final: single-stream finish blew the budget \u2014 stable words stand");
    send_done(out, finish_outcome(true, std::string(kRanOutNote), ctx.stats), flush_id);
    return;
  }
  // The receiver is empty if the thread never started. Then there is nothing to wait for, and the
  // take fails below even while the engine loads.
  if (!ctx.engine_ready() && receiver) {
    std::vector<FinishWaiter> waiters;
    waiters.push_back(FinishWaiter{std::move(label), std::move(*receiver)});
    await_warming_engine(std::move(waiters), flush_id, ctx);
    return;
  }
  out.notice(FallbackKind::BothFailed, kNoticeRecognitionFailed);
  send_done(out, failed(label + " finish exceeded its budget"), flush_id);
}

void finish_early(std::unique_ptr<StreamingSession> shadow, std::uint64_t flush_id, FinishContext& ctx) {
  const TakeOutlets& out = ctx.out;
  // Sent before the finish starts, so the fallback is announced whatever the local result turns
  // out to be.
  out.notice(FallbackKind::CloudUnavailable, kNoticeReleasedBeforeOpen);
  const milliseconds within = single_finish_deadline(ctx);
  std::optional<Receiver<FinishResult>> receiver = start_finisher(std::move(shadow), "ql-streaming-early-finish", ctx);
  std::optional<FinishResult> result;
  if (receiver) result = ctx.timing.await_result(*receiver, within, ctx.stop.token);
  if (result) {
    send_done(out,
              land_finish_result(std::move(*result), kShadowStreamLabel, std::string(kReleasedEarlyReason),
                                 ctx.forward.landed, out, ctx.stats),
              flush_id);
    return;
  }
  // The same finisher goes on running; only the waiting changes, from one bounded wait to polling
  // under the warming ceiling.
  if (!ctx.engine_ready() && receiver) {
    std::vector<FinishWaiter> waiters;
    waiters.push_back(FinishWaiter{std::string(kShadowStreamLabel), std::move(*receiver)});
    await_warming_engine(std::move(waiters), flush_id, ctx);
    return;
  }
  out.notice(FallbackKind::BothFailed, kNoticeRecognitionFailed);
  send_done(out, failed("local finish exceeded its budget"), flush_id);
}

}  // namespace quillon
