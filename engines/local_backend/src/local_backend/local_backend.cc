/*
 * Connects three threads by channels and takes them down again. Flush requests go to the audio
 * thread, which feeds the partial and finals threads, and each of the three holds its own sender
 * to the ingest channel. Because the audio thread owns the only senders to the decode threads, it
 * has to end before they can run out of input.
 */
#include "local_backend/local_backend.h"

#include <utility>

#include "config/environment.h"
#include "local_backend/finals_loop.h"
#include "local_backend/partial_loop.h"
#include "threads/thread_qos.h"

namespace quillon {

bool backend_trace_enabled() { return env_text("QUILLON_TRACE").has_value(); }

void DecodeThreads::join() {
  // Dropping the group afterwards makes a second join, or one on an empty object, do nothing.
  if (group_) group_->stop_and_join();
  group_.reset();
}

void reap_backend(DecodeThreads threads, bool trace, const BackendLog& log) {
  threads.join();
  if (trace) BackendHooks{log}.write("trace: backend fully quiesced (partials+finals reaped)");
}

std::unique_ptr<LocalBackend> LocalBackend::start(LocalBackendConfig config, IngestSender ingest) {
  std::unique_ptr<LocalBackend> backend(new LocalBackend());
  backend->trace_ = config.trace;
  // Must come before the threads start, as they write to these counters; the pointer must not be
  // null.
  config.hooks.counters->reset();
  std::shared_ptr<BackendShared> shared = backend->shared_;
  if (!config.readiness) config.readiness = std::make_shared<EngineReadiness>();
  if (!config.partials_engine) config.partials_engine = config.engine;

  auto [request_sender, request_receiver] = make_channel<std::uint64_t>();
  *backend->worker_channel_.lock() = std::move(request_sender);
  auto [finals_sender, finals_receiver] = make_channel<FinalsItem>();
  auto [partial_sender, partial_receiver] = make_partial_slot();

  backend->decode_threads_->start(
      "ql-partial", "spawn partial thread",
      [parts = PartialLoopParts{ingest, config.prompt, config.partials_engine, shared},
       requests = std::move(partial_receiver)](std::stop_token stop) mutable {
        set_thread_qos(ThreadQos::Utility);
        PartialLoop loop(std::move(parts));
        PartialReceiver mine = std::move(requests);
        run_partial_loop(loop, mine, stop);
      });
  // This thread copies only the BackendHooks part, because the full hooks are moved into the audio
  // thread further down.
  backend->decode_threads_->start(
      "ql-finals", "spawn finals thread",
      [parts = FinalsLoopParts{ingest, config.prompt, config.engine, shared, config.trace},
       hooks = static_cast<BackendHooks>(config.hooks),
       items = std::move(finals_receiver)](std::stop_token stop) mutable {
        set_thread_qos(ThreadQos::UserInitiated);
        FinalsLoop loop(std::move(parts), std::move(hooks));
        // A local owner, so the receiver is destroyed as soon as the loop returns.
        Receiver<FinalsItem> mine = std::move(items);
        run_finals_loop(loop, mine, stop);
      });

  // The decode threads took copies of `ingest`, so the original can be moved here.
  AudioLoopParts audio{std::move(ingest), std::move(finals_sender), std::move(partial_sender),
                       std::move(request_receiver), shared, std::move(config.readiness),
                       config.end_silence_ms, config.trace, config.is_local};
  CaptureClient capture = config.capture ? std::move(*config.capture) : program_capture();
  backend->audio_thread_.start(
      "", "failed to spawn thread",
      [parts = std::move(audio), capture = std::move(capture),
       hooks = std::move(config.hooks)](std::stop_token stop) mutable {
        set_thread_qos(ThreadQos::UserInteractive);
        std::unique_ptr<AudioLoop> loop = AudioLoop::attach(std::move(parts), capture, std::move(hooks));
        if (!loop) return;
        while (loop->pass(stop)) {
        }
      });
  return backend;
}

LocalBackend::~LocalBackend() {
  stop();
  take_decode_threads().join();
}

void LocalBackend::send_decoder_request(std::uint64_t flush_id) {
  {
    auto slot = worker_channel_.lock();
    // Sent before the wake, so that the woken thread finds the request.
    if (*slot) (void)(*slot)->send(flush_id);
  }
  shared_->wake();
}

void LocalBackend::close_requests() { worker_channel_.lock()->reset(); }

void LocalBackend::request_stop() {
  // Set before the wake, or the thread could look, see no stop and wait again.
  shared_->stop.store(true);
  shared_->wake();
}

void LocalBackend::join_audio() { audio_thread_.stop_and_join(); }

void LocalBackend::stop() {
  close_requests();
  request_stop();
  join_audio();
}

// Leaves a null pointer behind, so the destructor's join is harmless after the threads were taken.
DecodeThreads LocalBackend::take_decode_threads() { return DecodeThreads(std::move(decode_threads_)); }

}  // namespace quillon
