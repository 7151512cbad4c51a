/*
 * Runs one dictation take on its own thread, from attaching to the microphone to the final text.
 * While a helper thread opens the cloud stream, a local stream hears the audio and a backlog
 * stores it; then either an arbiter over both streams or the local one alone carries on. A flush
 * id from the request channel finishes the take in either phase, while a stop ends it without
 * finishing. Results and failures leave through the ingest channel. A second thread, the reaper,
 * waits for the take to end and joins it.
 */
#include "streaming/streaming_take.h"

#include <condition_variable>
#include <mutex>
#include <span>
#include <string>
#include <utility>

#include "streaming/realtime_open.h"
#include "stt/chunked_stream.h"

namespace quillon {
namespace {

using std::chrono::milliseconds;

// The take's hold on the microphone, given back once.
class CaptureHold {
 public:
  explicit CaptureHold(CaptureAttachment attachment) : attachment_(std::move(attachment)) {}
  ~CaptureHold() { release(); }
  CaptureHold(const CaptureHold&) = delete;
  CaptureHold& operator=(const CaptureHold&) = delete;

  CaptureSubscription& subscription() { return attachment_.subscription; }
  // Called early so that the microphone is free while the take finishes; the flag then turns the
  // destructor's call into a no-op.
  void release() {
    if (released_) return;
    released_ = true;
    attachment_.subscription.detach(attachment_.attach_id);
  }

 private:
  CaptureAttachment attachment_;
  bool released_ = false;
};

// The take's recognizer once the open phase is over: the arbiter, or one stream with its label.
struct TakePrimary {
  // Exactly one of `arbiter` and `single` is set: push() goes to `single` whenever there is no
  // arbiter.
  std::unique_ptr<Arbiter> arbiter;
  std::unique_ptr<StreamingSession> single;
  std::string label;

  Result<std::vector<StreamUpdate>> push(std::span<const float> samples) {
    return arbiter ? arbiter->ingest(samples) : single->push(samples);
  }
};

// The state of one take, used for a single run(). It borrows `shared` and `services`, which must
// outlive it.
class Take {
 public:
  // `config_` is declared before `out_` and so is initialized first; the notices are read from the
  // member because the parameter has been moved from by then.
  Take(StreamingConfig config, IngestSender ingest, Receiver<std::uint64_t> requests, StreamingTakeState& shared,
       const TakeServices& services, std::stop_token stop)
      : config_(std::move(config)),
        requests_(std::move(requests)),
        shared_(shared),
        services_(services),
        out_{std::move(ingest), config_.notices, services.log},
        stop_{&shared.stop, std::move(stop)} {}

  // Goes through attach, open phase, streaming phase and finish. Setup failures are sent as Failed
  // items; a stop returns with nothing more sent from here.
  void run() {
    AttachReply attached = services_.attach();
    if (!attached) {
      out_.send(IngestItem{IngestItem::Failed{attached.error()}});
      return;
    }
    // From here on each return detaches the microphone through this object. Its wake semaphore is
    // published next so that stop_take() can end a wait for audio.
    CaptureHold capture(std::move(attached).value());
    *shared_.waker.lock() = capture.subscription().wake_semaphore();

    Result<VadSegmenter> segmenter = services_.segmenter(kTakeEndSilenceMs);
    if (!segmenter) {
      out_.send(IngestItem{IngestItem::Failed{segmenter.error()}});
      return;
    }
    segmenter_.emplace(std::move(segmenter).value());

    // The sender moves to the helper thread. If that thread ends without an answer, the channel
    // ends too, and the loop below treats this as a failed open instead of waiting forever.
    auto [open_sender, open_receiver] = make_channel<OpenResult>();
    if (!start_opener(std::move(open_sender))) {
      out_.send(IngestItem{IngestItem::Failed{"spawn streaming open"}});
      return;
    }
    auto shadow = std::make_unique<ChunkedStream>(config_.engine);

    // Open phase: the shadow and the backlog take the audio until the cloud stream's fate is known.
    std::optional<OpenResult> opened;
    while (!opened) {
      // Looked at before the channel's end, so an answer sent just before the sender went away is
      // still taken.
      if (std::optional<OpenResult> result = open_receiver.try_recv()) {
        opened = std::move(*result);
        break;
      }
      if (open_receiver.ended()) {
        opened = OpenResult(make_error(std::string("streaming open thread died")));
        break;
      }
      if (stop_.requested() || !read_audio(capture.subscription())) return;
      if (!chunk_.empty()) {
        // The shadow and the backlog get the same samples: the shadow recognizes them now, the
        // backlog keeps them for the cloud. The shadow's updates are dropped in this phase, so no
        // partial text from it is forwarded yet.
        take_chunk(capture.subscription(), true);
        (void)shadow->push(chunk_);
        backlog_.append(chunk_);
      }
      // Checked after the audio of this round has been pushed, so the early finish includes it.
      if (std::optional<std::uint64_t> flush_id = requests_.try_recv()) {
        // Released before the cloud stream opened; a stream that opens meanwhile is closed with
        // `open_receiver` when the take ends.
        capture.release();
        FinishContext ctx = finish_context();
        finish_early(std::move(shadow), *flush_id, ctx);
        answer_late_requests(out_.ingest, requests_, stop_);
        return;
      }
    }

    if (stats_.lost_samples != 0)
      out_.write("streaming_capture_gap: lost_samples=" + std::to_string(stats_.lost_samples) + " during_open=true");
    if (backlog_.trimmed() != 0)
      out_.write("streaming_backlog_trimmed: samples=" + std::to_string(backlog_.trimmed()) + " (cloud-only loss)");
    TakePrimary primary = choose_primary(std::move(*opened), std::move(shadow));
    opened.reset();
    if (stop_.requested()) return;

    // Streaming phase.
    for (;;) {
      // A wake without audio leaves the chunk empty; the round then goes on to look for a request.
      if (stop_.requested() || !read_audio(capture.subscription())) return;
      if (!chunk_.empty()) {
        take_chunk(capture.subscription(), true);
        // A failed push is reported, but the take keeps running and can still be flushed.
        Result<std::vector<StreamUpdate>> updates = primary.push(chunk_);
        if (updates)
          forward_stream_updates(*updates, forward_, out_.ingest);
        else
          out_.send(IngestItem{IngestItem::Failed{updates.error()}});
      }
      if (std::optional<std::uint64_t> flush_id = requests_.try_recv()) {
        finish(capture, std::move(primary), *flush_id);
        answer_late_requests(out_.ingest, requests_, stop_);
        return;
      }
      // With the sender gone no flush can arrive, so the take ends. This comes after the receive,
      // which gives a request already queued its turn.
      if (requests_.ended()) return;
    }
  }

 private:
  // False when there is no helper group or it refuses the thread; run() reports both with the same
  // text. The thread gets its own copies of the services and the log, not a pointer to this take,
  // because an early finish can end the take while the open is still going on.
  bool start_opener(Sender<OpenResult> sender) {
    if (services_.helpers == nullptr) return false;
    RealtimeRequest request{config_.key_terms, config_.take_id, std::nullopt, config_.route, config_.model};
    RealtimeStreamSettings settings;
    settings.finish_budget = config_.budget;
    return services_.helpers->start("ql-streaming-open", "spawn streaming open",
                                    [realtime = services_.realtime, request = std::move(request), settings,
                                     sender = std::move(sender), log = services_.log](std::stop_token) mutable {
                                      open_realtime_stream(realtime, std::move(request), settings, std::move(sender),
                                                           log);
                                    });
  }

  // Reads what capture holds, after waiting for audio when there is none; false when stop came
  // during the wait.
  bool read_audio(CaptureSubscription& subscription) {
    // Waits at most once and then reads again, so true can come with `chunk_` still empty; callers
    // test it.
    chunk_.clear();
    subscription.read(chunk_);
    if (!chunk_.empty()) return true;
    services_.wait_for_audio(subscription);
    if (stop_.requested()) return false;
    subscription.read(chunk_);
    return true;
  }

  // Needs `segmenter_` to be set, which run() does before its first read. `send_level` is false
  // only for the last chunk, read in finish().
  void take_chunk(CaptureSubscription& subscription, bool send_level) {
    handle_capture_chunk(chunk_, subscription.take_dropped(), stats_, *segmenter_, shared_.sample_counter, out_,
                         send_level);
  }

  // Falls back to the local stream in three cases: the open failed, the services can't build a
  // pump and an arbiter, or the backlog lost samples. Otherwise the cloud stream and the shadow
  // both go to the arbiter.
  TakePrimary choose_primary(OpenResult opened, std::unique_ptr<ChunkedStream> shadow) {
    // The backlog is thrown away, not replayed: the shadow has already heard each of its chunks,
    // and a second push would repeat the words.
    const auto local_only = [&](std::unique_ptr<ChunkedStream> session) {
      backlog_.clear();
      return TakePrimary{nullptr, std::move(session), std::string(kShadowStreamLabel)};
    };
    const bool can_arbitrate = services_.realtime.spawn_pump && services_.realtime.make_arbiter;
    // Replacing the result destroys the opened stream and sends this case through the same
    // fallback as a failed open.
    if (opened && !can_arbitrate) opened = OpenResult(make_error(std::string(kRealtimeUnavailable)));
    if (!opened) {
      out_.write("streaming_fallback: realtime open failed (" + opened.error() + ") \u2014 local stream only");
      out_.notice(FallbackKind::CloudUnavailable, kNoticeCloudUnavailable);
      return local_only(std::move(shadow));
    }
    std::unique_ptr<RealtimeStream> stream = std::move(opened).value();
    // A trimmed backlog no longer holds all the audio, so the cloud would lack words the shadow
    // has heard.
    if (backlog_.trimmed() != 0) {
      out_.notice(FallbackKind::CloudUnavailable, kNoticeCloudMissedStart);
      stream.reset();  // closes the socket
      return local_only(std::move(shadow));
    }
    // The backlog is pushed before the arbiter gets the pump, so the cloud hears the stored audio
    // ahead of live chunks. Reversed, the words would arrive out of order.
    std::unique_ptr<CloudPump> pump = services_.realtime.spawn_pump(std::move(stream));
    (void)pump->push(backlog_.samples());
    backlog_.clear();
    ArbiterSettings settings;
    // The arbiter's limit is a quarter of a second longer than the take's budget: 1000 ms gives
    // 1250 ms.
    settings.soft_budget = config_.budget + milliseconds(250);
    return TakePrimary{services_.realtime.make_arbiter(std::move(settings), std::move(pump), std::move(shadow)),
                       nullptr, std::string(kRealtimeStreamLabel)};
  }

  // The tail is read before the microphone is released, since audio captured between the last
  // round and the flush request would otherwise be missed. The release comes before the finishing
  // step, which may take a while.
  void finish(CaptureHold& capture, TakePrimary primary, std::uint64_t flush_id) {
    // The last audio goes in without a level: the pill is no longer listening.
    chunk_.clear();
    capture.subscription().read(chunk_);
    if (!chunk_.empty()) {
      take_chunk(capture.subscription(), false);
      Result<std::vector<StreamUpdate>> updates = primary.push(chunk_);
      if (updates) forward_stream_updates(*updates, forward_, out_.ingest);
    }
    capture.release();
    FinishContext ctx = finish_context();
    if (primary.arbiter)
      finish_arbiter(std::move(primary.arbiter), flush_id, ctx);
    else
      finish_single(std::move(primary.single), std::move(primary.label), flush_id, ctx);
  }

  // Shared by the early and the normal finish, so both work with the same budget, timing and stop
  // signals. Without a ceiling function the warming limit is 150 seconds.
  FinishContext finish_context() {
    return FinishContext{
        .out = out_,
        .requests = requests_,
        .stop = stop_,
        .forward = forward_,
        .stats = stats_,
        .readiness = config_.readiness,
        .budget = config_.budget,
        .timing = services_.timing,
        .warming_ceiling = services_.warming_ceiling ? services_.warming_ceiling() : milliseconds(150'000),
        .threads = services_.helpers};
  }

  StreamingConfig config_;
  Receiver<std::uint64_t> requests_;
  StreamingTakeState& shared_;
  const TakeServices& services_;
  TakeOutlets out_;
  TakeStop stop_;
  // Empty until the factory has succeeded in run().
  std::optional<VadSegmenter> segmenter_;
  TakeAudioStats stats_;
  TakeBacklog backlog_;
  ForwardState forward_;
  // One buffer for all reads; clear() keeps its capacity, so later rounds seldom allocate.
  std::vector<float> chunk_;
};

// Set by the take thread as it ends; the reaper waits for it.
class TakeEnd {
 public:
  void mark() {
    {
      // The flag changes under the mutex so that a waiter can't test it, find it false and then
      // sleep through the notification.
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    changed_.notify_all();
  }
  // Returns when the take has ended or a stop is requested, without saying which; the reaper does
  // the same in both cases. The stop token overload is why the condition variable is the `_any`
  // kind.
  void wait(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, stop, [&] { return ended_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  bool ended_ = false;
};

// The order matters: the flag is set before the semaphore is released, or the take could wake, see
// no stop and wait again. The join comes last. The waker is null when the take never attached, and
// for a take that has already ended what remains is the join.
void stop_take(StreamingTakeState& take) {
  take.worker_channel.lock()->reset();
  take.stop.store(true);
  if (std::shared_ptr<std::counting_semaphore<>> waker = *take.waker.lock()) waker->release();
  take.thread.stop_and_join();
}

}  // namespace

// Blocks until the take is over, so references to `shared` and `services` held by the take need to
// last only for this call.
void run_streaming_take(StreamingConfig config, IngestSender ingest, Receiver<std::uint64_t> requests,
                        StreamingTakeState& shared, const TakeServices& services, std::stop_token stop) {
  Take take(std::move(config), std::move(ingest), std::move(requests), shared, services, std::move(stop));
  take.run();
}

// Success means that both threads were started, not that the microphone or a stream is working;
// later failures arrive through `ingest`.
Status start_streaming_session(std::shared_ptr<StreamingTakeState> take, StreamingConfig config, IngestSender ingest,
                               TakeServices services, WorkerGroup& reapers) {
  // The state is reset before the thread starts, because the take looks at the stop flag and the
  // counter as soon as it runs.
  take->stop.store(false);
  take->sample_counter.store(0);
  *take->budget.lock() = config.budget;
  take->readiness = config.readiness;
  // The sending end stays in the shared state, where flush ids are put in; resetting it there is
  // how stop_take() ends the channel.
  auto [request_sender, requests] = make_channel<std::uint64_t>();
  *take->worker_channel.lock() = std::move(request_sender);

  // Owned by both threads, as either may be the last to use it.
  auto ended = std::make_shared<TakeEnd>();
  // The take thread only borrows the state. The reaper's shared pointer, or this function's until
  // then, keeps it alive until the thread is joined.
  StreamingTakeState& shared = *take;
  const bool started =
      take->thread.start("ql-streaming", "spawn streaming worker",
                         [config = std::move(config), ingest = std::move(ingest), requests = std::move(requests),
                          &shared, services = std::move(services), ended](std::stop_token stop) mutable {
                           run_streaming_take(std::move(config), std::move(ingest), std::move(requests), shared,
                                              services, std::move(stop));
                           ended->mark();
                         });
  if (!started) return make_error(std::string("spawn streaming worker: the take was already stopped"));
  // The reaper owns the take from here: it joins the take thread once the take ends, or stops it
  // first when the application shuts down.
  const bool reaped =
      reapers.start("ql-streaming-reaper", "failed to spawn thread", [take, ended](std::stop_token stop) {
        // A shutdown ends this wait early, and stop_take() then makes the running take stop before
        // joining it.
        ended->wait(stop);
        stop_take(*take);
      });
  // Without a reaper nobody would join the take thread, so it is stopped and joined here before
  // the error is returned.
  if (!reaped) {
    stop_take(*take);
    return make_error(std::string("spawn streaming worker: the application is stopping"));
  }
  return ok_status();
}

}  // namespace quillon
