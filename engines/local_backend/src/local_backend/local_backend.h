// The local listening backend: three threads over one capture attachment. The audio thread (unnamed)
// reads and segments the microphone, `ql-partial` shows live partial text and `ql-finals` turns
// utterances into words; everything they produce reaches the ingest thread as IngestItems.
//
// Stopping is done in the order listening control needs: close the decoder-request channel, set the
// stop flag and wake the audio thread, join it (it detaches from the capture service and drops its
// senders), and then join the two decode threads, which end once their queues are empty; that last
// join may happen elsewhere (reap_backend on a reaper thread), since a decode can take a while.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "capture/capture_service.h"
#include "concurrency/channel.h"
#include "concurrency/named_mutex.h"
#include "concurrency/worker.h"
#include "local_backend/audio_loop.h"
#include "local_backend/backend_shared.h"
#include "local_backend/ingest_item.h"
#include "stt/speech_engine.h"

namespace quillon {

// Handed unchanged to every decode: it primes the decoder for fillers and the command word.
inline constexpr std::string_view kInitialPrompt =
    "Um, uh, er, ah, hmm, you know, I mean \u2014 quill trim fillers, quill undo, quill mark alpha.";
// Silence that ends an utterance.
inline constexpr std::uint64_t kEndSilenceMs = 700;

struct LocalBackendConfig {
  SharedSpeechEngine engine;           // final decodes
  SharedSpeechEngine partials_engine;  // live partials; none: `engine`
  std::shared_ptr<const EngineReadiness> readiness;  // none: always ready
  bool is_local = true;                // the engine's own answer; speculative finals only when local
  std::uint64_t end_silence_ms = kEndSilenceMs;
  bool trace = false;
  std::string prompt{kInitialPrompt};
  std::optional<CaptureClient> capture;  // none: the program's capture service
  AudioLoopHooks hooks;
};

// True when QUILLON_TRACE is set (to anything).
bool backend_trace_enabled();

// The two decode threads of a stopped backend, until they are joined.
class DecodeThreads {
 public:
  DecodeThreads() = default;
  explicit DecodeThreads(std::unique_ptr<WorkerGroup> group) : group_(std::move(group)) {}

  bool empty() const { return group_ == nullptr; }
  // Waits for both threads; with stop they end without finishing their queues.
  void join();

 private:
  std::unique_ptr<WorkerGroup> group_;
};

// Joins the decode threads of a stopped backend; logs "trace: backend fully quiesced
// (partials+finals reaped)" when tracing.
void reap_backend(DecodeThreads threads, bool trace, const BackendLog& log = {});

class LocalBackend {
 public:
  // Zeroes the decode counters, builds the shared parts and starts `ql-partial`, `ql-finals` and the
  // audio thread. A thread that cannot start stops the program.
  // Everything the threads produce goes to `ingest`.
  static std::unique_ptr<LocalBackend> start(LocalBackendConfig config, IngestSender ingest);

  // Stops and joins every thread still owned.
  ~LocalBackend();
  LocalBackend(const LocalBackend&) = delete;
  LocalBackend& operator=(const LocalBackend&) = delete;

  // Asks the audio thread to decode everything heard so far and answer with FlushDone(`flush_id`);
  // wakes it at once. Dropped quietly once the request channel is closed or the thread has ended.
  void send_decoder_request(std::uint64_t flush_id);

  // The pieces of a stop, in their order; stop() does all three.
  void close_requests();
  void request_stop();  // sets the stop flag and wakes the audio thread
  void join_audio();
  void stop();

  // The decode threads, for joining elsewhere; empty after the first call.
  DecodeThreads take_decode_threads();

  // Whether a final or speculative decode handed to `ql-finals` has not finished yet, counting a
  // final's words until the ingest thread is done with them. Lock-free.
  bool final_decode_outstanding() const { return shared_->decodes_waiting.load() > 0; }

  bool trace() const { return trace_; }

 private:
  LocalBackend() = default;

  std::shared_ptr<BackendShared> shared_ = std::make_shared<BackendShared>();
  NamedMutex<std::optional<Sender<std::uint64_t>>> worker_channel_{"worker channel"};
  bool trace_ = false;
  std::unique_ptr<WorkerGroup> decode_threads_ = std::make_unique<WorkerGroup>();
  WorkerGroup audio_thread_;
};

}  // namespace quillon
