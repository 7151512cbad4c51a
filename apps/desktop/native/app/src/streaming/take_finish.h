// The end of a streaming take: the finish of its recognizer within a budget, the landing of the final
// words the live stream had not delivered, the outcome the pill shows, the wait for a local engine
// that is still loading, and the answers to requests that come after the finish. Runs on the take's
// thread; each finish starts at most one thread of its own, which owns the session it finishes and
// answers only through its one-shot channel.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/realtime.h"
#include "concurrency/channel.h"
#include "concurrency/worker.h"
#include "local_backend/ingest_item.h"
#include "streaming/take_audio.h"
#include "stt/speech_engine.h"
#include "stt/streaming_session.h"

namespace quillon {

inline constexpr std::string_view kWarmingFinishNote = "finishing locally \u2014 the speech engine is still warming";
inline constexpr std::string_view kNeverReadyNote = "the local engine never became ready";
inline constexpr std::string_view kNoWordsNote = "no words were recognized";
inline constexpr std::string_view kFinalSliverNote = "the final sliver didn't decode";
inline constexpr std::string_view kRanOutNote = "the finish ran out of time \u2014 the tail may be missing";
inline constexpr std::string_view kBudgetExceededReason = "streaming finish budget exceeded";
inline constexpr std::string_view kReleasedEarlyReason = "released before the cloud stream opened";
inline constexpr std::string_view kWarmedUpReason = "landed after engine warm-up";

// The take's stop: the shared flag listening control sets, or a stop request of its thread's owner.
struct TakeStop {
  const std::atomic<bool>* flag = nullptr;
  std::stop_token token;

  bool requested() const { return (flag != nullptr && flag->load()) || token.stop_requested(); }
};

// The clock and the waits of a finish, so that tests decide when time runs out.
struct TakeTiming {
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  // Waits at most `within` for a finisher's result; none when the time ran out, the finisher ended
  // without one, or stop was requested.
  std::function<std::optional<FinishResult>(Receiver<FinishResult>& result, std::chrono::milliseconds within,
                                            std::stop_token stop)>
      await_result = [](Receiver<FinishResult>& result, std::chrono::milliseconds within, std::stop_token stop) {
        return result.recv_for(std::move(stop), within);
      };
  // The warming wait's pause between two looks.
  std::function<void(std::chrono::milliseconds pause, std::stop_token stop)> pause =
      [](std::chrono::milliseconds pause, std::stop_token stop) { (void)wait_unless_stopped(std::move(stop), pause); };
};

// What every finish works with; the take thread owns all of it.
struct FinishContext {
  const TakeOutlets& out;
  Receiver<std::uint64_t>& requests;
  TakeStop stop;
  ForwardState& forward;
  const TakeAudioStats& stats;
  std::shared_ptr<const EngineReadiness> readiness;  // none: ready
  std::chrono::milliseconds budget;                  // the take's finish budget B
  const TakeTiming& timing;
  std::chrono::milliseconds warming_ceiling;
  WorkerGroup* threads = nullptr;  // where finishers run; none: they cannot start

  bool engine_ready() const { return !readiness || readiness->is_ready(); }
};

// 750 ms plus one twelfth of the audio heard, at most 12 s.
std::chrono::milliseconds local_finish_budget(const TakeAudioStats& stats);

// The outcome for the pill: lost audio first, then the note, then whether speech was heard.
FlushOutcome finish_outcome(bool landed, std::optional<std::string> note, const TakeAudioStats& stats);

// Sends the words of `result` that lie after what landed live (with a source naming `label` and
// `reason`) and their boundary, and answers the outcome; notices a total failure, and a local cover.
FlushOutcome land_finish_result(FinishResult result, std::string_view label, std::optional<std::string> reason,
                                LandedWords& landed, const TakeOutlets& out, const TakeAudioStats& stats);

// The finish that waits for a loading local engine. Tells the pill the flush is pending, then looks
// every 100 ms until a waiter answers with new words, every waiter is gone, the warming ceiling passes
// or stop. A newer request during the wait takes the wait over (it is told pending too, keeps the
// deadline and receives the real outcome), so a second send never closes the pill empty.
void await_warming_engine(std::vector<FinishWaiter> waiters, std::uint64_t flush_id, FinishContext& ctx);

// Until stop, answers every further request `Empty`; a closed request channel ends it.
void answer_late_requests(const IngestSender& ingest, Receiver<std::uint64_t>& requests, TakeStop stop);

// The finishes of a take whose recognizer is the arbiter, or a single stream labelled `label`, and the
// early finish on the shadow of a take released before the cloud stream opened. Each sends one
// FlushDone for `flush_id` (or hands it to the warming wait).
void finish_arbiter(std::unique_ptr<Arbiter> arbiter, std::uint64_t flush_id, FinishContext& ctx);
void finish_single(std::unique_ptr<StreamingSession> session, std::string label, std::uint64_t flush_id,
                   FinishContext& ctx);
void finish_early(std::unique_ptr<StreamingSession> shadow, std::uint64_t flush_id, FinishContext& ctx);

}  // namespace quillon
