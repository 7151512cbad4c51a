// One pill dictation recognised live by the cloud realtime engine with a local shadow beside it. The
// take thread ("ql-streaming") captures from the first moment, opens the cloud stream on a thread of
// its own while it buffers the audio (at most 30 s), feeds every chunk to the shadow (the chunker over
// the local engine) and, once the cloud stream is open, to both through the arbiter; it forwards words,
// the live partial and the input level to the ingest channel, and answers the pill's finish request
// with one FlushDone. Every fallback to local recognition is announced through the notice sink.
//
// The take takes no application lock: everything it tells the application goes through the ingest
// channel or the notice sink. It never logs a key or a word.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "capture/capture_service.h"
#include "cloud/realtime.h"
#include "concurrency/channel.h"
#include "concurrency/worker.h"
#include "local_backend/ingest_item.h"
#include "state/later_members.h"
#include "streaming/take_audio.h"
#include "streaming/take_finish.h"
#include "streaming/take_notices.h"
#include "stt/speech_engine.h"
#include "util/result.h"
#include "vad/vad_segmenter.h"

namespace quillon {

inline constexpr std::uint64_t kTakeEndSilenceMs = 700;

struct StreamingConfig {
  std::vector<std::string> key_terms;
  std::string take_id;               // "rt-" and the start time in nanoseconds
  std::optional<std::string> model;  // QUILLON_REALTIME_MODEL
  RealtimeRoute route;
  std::chrono::milliseconds budget{400};
  TakeNoticeSink notices;
  SharedSpeechEngine engine;  // the local engine of the shadow
  std::shared_ptr<const EngineReadiness> readiness;
};

// What the take reaches outside itself, as seams: the program's come from listening control; tests
// give a capture service over a fake microphone, scripted voice activity and the realtime fakes.
struct TakeServices {
  std::function<AttachReply()> attach;
  std::function<Result<VadSegmenter>(std::uint64_t end_silence_ms)> segmenter;
  RealtimeServices realtime;
  // Where the opener and the finishers run; their owner joins them.
  WorkerGroup* helpers = nullptr;
  TakeTiming timing;
  std::function<std::chrono::milliseconds()> warming_ceiling;
  TakeLog log;  // none: log_line
  // Waits at most 100 ms for audio (or a wake-up of the take).
  std::function<void(CaptureSubscription& subscription)> wait_for_audio = [](CaptureSubscription& subscription) {
    subscription.wait_for_audio();
  };
};

// The body of "ql-streaming". Ends when it has answered a finish request and been told to stop, when
// `shared.stop` is set or `stop` requested, or when the request channel closes. `shared` outlives it.
void run_streaming_take(StreamingConfig config, IngestSender ingest, Receiver<std::uint64_t> requests,
                        StreamingTakeState& shared, const TakeServices& services, std::stop_token stop = {});

// Starts the take of `take` on its own thread, with "ql-streaming-reaper" on `reapers` to stop and join
// it when the take ends or the reapers' owner stops. Errors: "spawn streaming worker: {}".
Status start_streaming_session(std::shared_ptr<StreamingTakeState> take, StreamingConfig config, IngestSender ingest,
                               TakeServices services, WorkerGroup& reapers);

}  // namespace quillon
