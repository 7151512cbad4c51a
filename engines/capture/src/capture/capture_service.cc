/*
 * Runs a single-threaded loop that owns the microphone stream and lends it to one subscriber at a
 * time. Clients queue commands on a channel; run_once takes one, or wakes at a deadline, and the
 * matching handler updates active_, queued_, mark_ and the stream. Samples bypass the channel: a
 * subscription reads the ring in CaptureShared directly. The atomics armed, delivering and
 * generation and the subscription lock are what both sides share, so the order in which the
 * service changes them matters. At the end one process-wide service is built over a replaceable
 * input.
 */
#include "capture/capture_service.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>

#include "clock/stamps.h"
#include "logging/log_line.h"

namespace quillon {

namespace {

constexpr std::string_view kServiceGone = "capture service gone";
constexpr std::chrono::milliseconds kAudioWait{100};

}  // namespace

// --- CaptureSubscription ---------------------------------------------------------------------------

CaptureSubscription::CaptureSubscription(std::shared_ptr<CaptureShared> shared, Sender<CaptureCommand> commands,
                                         std::uint64_t dropped_seen, std::uint64_t generation)
    : shared_(std::move(shared)), commands_(std::move(commands)), dropped_seen_(dropped_seen), generation_(generation) {}

// The generation was copied when the attach was answered. A forced takeover adds one to the shared
// counter, so a subscription made at 0 is stale from the moment the counter reads 1.
bool CaptureSubscription::current() const {
  return shared_->generation.load(std::memory_order_acquire) == generation_;
}

bool CaptureSubscription::stream_failed() const { return shared_->failed.load(std::memory_order_acquire); }

void CaptureSubscription::read(std::vector<float>& out) {
  // The lock comes before the staleness check. A takeover bumps the generation under the same
  // lock, so a read either finishes before it or sees the new generation and leaves the
  // successor's samples alone.
  auto guard = shared_->subscription_lock.lock();
  if (!current()) return;
  shared_->ring.read_into(out);
}

std::uint64_t CaptureSubscription::take_dropped() {
  auto guard = shared_->subscription_lock.lock();
  if (!current()) return 0;
  const std::uint64_t dropped = shared_->ring.dropped();
  // The ring's counter is cumulative and the subscription remembers the last value seen: with 120
  // seen and 200 now, this call gives 80 and the next gives 0 unless more were refused.
  const std::uint64_t fresh = dropped - dropped_seen_;
  dropped_seen_ = dropped;
  return fresh;
}

// The result of the wait is discarded, so returning doesn't promise samples. Callers loop, reading
// after each wait.
void CaptureSubscription::wait_for_audio() {
  if (!current()) return;
  (void)shared_->wake.try_acquire_for(kAudioWait);
}

std::shared_ptr<std::counting_semaphore<>> CaptureSubscription::wake_semaphore() const {
  // This shared_ptr points at the semaphore but shares ownership of the whole CaptureShared, so a
  // holder may release it even after the subscription and the stream are gone.
  return {shared_, &shared_->wake};
}

void CaptureSubscription::detach(std::uint64_t attach_id) const {
  (void)commands_.send(CaptureCommand{CaptureCommand::Detach{attach_id}});
}

// --- PendingAttach and CaptureClient ---------------------------------------------------------------

PendingAttach::PendingAttach(std::uint64_t attach_id, Receiver<AttachReply> reply, bool sent)
    : attach_id_(attach_id), reply_(std::move(reply)), sent_(sent) {}

// Two failures give the same error: the command was never accepted, or the reply channel ended
// without an answer.
AttachReply PendingAttach::wait() {
  if (!sent_) return make_error(std::string(kServiceGone));
  std::optional<AttachReply> answer = reply_.recv();
  if (!answer) return make_error(std::string(kServiceGone));
  return std::move(*answer);
}

// An empty result means the answer is still pending, and the caller may ask again. Receiving comes
// before the check for an ended channel, so an answer already waiting is not mistaken for a lost
// service.
std::optional<AttachReply> PendingAttach::try_take() {
  if (!sent_) return AttachReply(make_error(std::string(kServiceGone)));
  std::optional<AttachReply> answer = reply_.try_recv();
  if (!answer && reply_.ended()) return AttachReply(make_error(std::string(kServiceGone)));
  return answer;
}

CaptureClient::CaptureClient(Sender<CaptureCommand> commands,
                             std::shared_ptr<std::atomic<std::uint64_t>> next_attach_id)
    : commands_(std::move(commands)), next_attach_id_(std::move(next_attach_id)) {}

PendingAttach CaptureClient::request_attach() const {
  // Copies of a client share this counter, so ids are unique across consumers: the first attach
  // gets 1, the next 2. An id is used up even if the send fails.
  const std::uint64_t attach_id = next_attach_id_->fetch_add(1);
  auto [reply_sender, reply] = make_channel<AttachReply>();
  const bool sent = commands_.send(CaptureCommand{CaptureCommand::Attach{std::move(reply_sender), attach_id}});
  return PendingAttach(attach_id, std::move(reply), sent);
}

void CaptureClient::prewarm() const { (void)commands_.send(CaptureCommand{CaptureCommand::Prewarm{}}); }

void CaptureClient::mark_press(std::uint64_t press_id) const {
  (void)commands_.send(CaptureCommand{CaptureCommand::MarkPress{press_id}});
}

void CaptureClient::clear_press(std::uint64_t press_id) const {
  (void)commands_.send(CaptureCommand{CaptureCommand::ClearPress{press_id}});
}

CaptureWake wait_for_capture_command(Receiver<CaptureCommand>& commands, std::stop_token stop,
                                     std::optional<CaptureInstant> deadline) {
  std::optional<CaptureCommand> command = deadline ? commands.recv_until(stop, *deadline) : commands.recv(stop);
  if (command) return CaptureWake{std::move(command), false};
  // No command has three possible causes. Stop and an ended channel must leave timed_out false,
  // because run_once takes that as its signal to finish; what remains is an expired deadline.
  const bool ended = stop.stop_requested() || commands.ended();
  return CaptureWake{std::nullopt, !ended};
}

// --- CaptureService --------------------------------------------------------------------------------

namespace {

std::pair<Sender<CaptureCommand>, Receiver<CaptureCommand>> command_channel() {
  return make_channel<CaptureCommand>();
}

}  // namespace

// Delegates so that both channel ends exist as one pair before the members are initialised; the
// private constructor then splits it.
CaptureService::CaptureService(AudioInput& input, CaptureServiceOptions options)
    : CaptureService(input, std::move(options), command_channel()) {}

// The telemetry pointer must not be null. It is read from options_ and not from the parameter,
// which has been moved from by then; this relies on options_ being declared before telemetry_.
CaptureService::CaptureService(AudioInput& input, CaptureServiceOptions options,
                               std::pair<Sender<CaptureCommand>, Receiver<CaptureCommand>> channel)
    : input_(input),
      options_(std::move(options)),
      telemetry_(*options_.telemetry),
      sender_(std::move(channel.first)),
      commands_(std::move(channel.second)),
      next_attach_id_(std::make_shared<std::atomic<std::uint64_t>>(1)),
      error_flag_(std::make_shared<std::atomic<bool>>(false)) {}

CaptureService::~CaptureService() {
  // Joining comes first: the worker uses stream_ without a lock, so the stream may be closed from
  // here only once that thread has ended.
  workers_.stop_and_join();
  close_stream();
}

CaptureClient CaptureService::client() const { return CaptureClient(sender_, next_attach_id_); }

void CaptureService::start() {
  workers_.start("ql-capture", "spawn capture service", [this](std::stop_token stop) {
    while (run_once(stop)) {
    }
  });
}

// Recomputed for each turn, since handlers move both deadlines. With neither set, as during a take
// with nobody queued, the loop sleeps until a command or a stop.
std::optional<CaptureInstant> CaptureService::next_deadline() const {
  std::optional<CaptureInstant> deadline = idle_deadline_;
  if (queued_ && (!deadline || queued_->deadline < *deadline)) deadline = queued_->deadline;
  return deadline;
}

bool CaptureService::run_once(std::stop_token stop) {
  CaptureWake wake = options_.wait(commands_, stop, next_deadline());
  if (!wake.command && !wake.timed_out) {
    close_stream();
    return false;
  }
  // A queued attach whose wait is over takes the microphone before anything else happens.
  if (queued_ && options_.clock() >= queued_->deadline) {
    log("capture: forced attach takeover (old subscriber never detached)");
    if (stream_) {
      CaptureShared& shared = *stream_->shared();
      {
        auto guard = shared.subscription_lock.lock();
        // Makes the old subscription stale. Holding the lock lets a read already under way finish
        // first; the scope then ends because hand_over takes the same lock itself.
        shared.generation.fetch_add(1, std::memory_order_acq_rel);
      }
      hand_over();
    }
    active_.reset();
    // Moved out and cleared before activating, so the request can't be taken a second time on a
    // later turn.
    QueuedAttach queued = std::move(*queued_);
    queued_.reset();
    activate(std::move(queued.reply), queued.attach_id);
  }
  if (wake.timed_out) {
    // If the wake-up was for a takeover that succeeded, active_ is set again and the stream stays
    // open. Otherwise the idle time ran out, or the takeover found no microphone.
    if (!active_) close_stream();
    idle_deadline_.reset();
    return true;
  }
  // A command that arrived together with a takeover is handled after it. If attach 2 has just
  // replaced attach 1, a late Detach for 1 no longer matches active_ and does nothing.
  std::visit([this](auto& command) { handle(command); }, wake.command->value);
  return true;
}

// At most one attach waits. A newer one answers the older with an error, so that its consumer
// stops blocking, and gets a full wait of its own: if 2 queues at 0 ms and 3 at 600 ms, 3 takes
// over at 1600 ms at the latest.
void CaptureService::handle(CaptureCommand::Attach& command) {
  if (!active_) {
    activate(std::move(command.reply), command.attach_id);
    return;
  }
  if (queued_) {
    log("capture: queued attach " + std::to_string(queued_->attach_id) + " superseded by " +
        std::to_string(command.attach_id));
    (void)queued_->reply.send(AttachReply(make_error(std::string("attach superseded before the mic freed"))));
  }
  log("capture: attach " + std::to_string(command.attach_id) + " queued (subscriber still active)");
  queued_ = QueuedAttach{std::move(command.reply), command.attach_id, options_.clock() + kTakeoverWait};
}

void CaptureService::handle(CaptureCommand::Detach& command) {
  // An empty active_ differs from every id, so a repeated or late detach ends here too.
  if (active_ != command.attach_id) return;
  if (queued_) {
    // Must run before activate, which clears the mark. With a young mark it leaves the stream
    // armed, and activate then keeps the audio since the press.
    if (stream_) hand_over();
    active_.reset();
    QueuedAttach queued = std::move(*queued_);
    queued_.reset();
    log("capture: queued attach " + std::to_string(queued.attach_id) + " promoted after detach");
    activate(std::move(queued.reply), queued.attach_id);
    return;
  }
  active_.reset();
  if (stream_) {
    CaptureShared& shared = *stream_->shared();
    const auto now = options_.clock();
    // Nobody is waiting yet, but a press announced a next take: keep buffering from the mark for
    // the shorter armed time. Without a young mark the stream merely stays open, and unread
    // samples are skipped.
    if (mark_ && mark_is_young(*mark_)) {
      hand_over();
      idle_deadline_ = now + kArmedIdle;
    } else {
      shared.delivering.store(false, std::memory_order_release);
      shared.armed.store(false, std::memory_order_release);
      auto guard = shared.subscription_lock.lock();
      shared.ring.set_read_position(shared.ring.write_position());
      shared.ring.set_hold_position(SampleRing::kNoHold);
      idle_deadline_ = now + kDetachedIdle;
    }
  }
  mark_.reset();
}

// There is no reply channel, so a failed open just ends the command. During an active take this
// only replaces a stream that reported an error.
void CaptureService::handle(CaptureCommand::Prewarm&) {
  const Result<bool> opened = ensure_stream();
  if (!opened) return;
  if (!active_) {
    arm(*opened);
    idle_deadline_ = options_.clock() + kArmedIdle;
  }
}

void CaptureService::handle(CaptureCommand::MarkPress& command) {
  const Result<bool> opened = ensure_stream();
  if (!opened) return;
  const auto now = options_.clock();
  if (!active_) {
    // If the stream is already armed, the earlier read position stands and this press is not
    // recorded as the one that armed it, so clearing it later won't throw away audio buffered for
    // another reason.
    if (!stream_->shared()->armed.load(std::memory_order_acquire)) {
      arm(*opened);
      armed_by_press_ = command.press_id;
    }
    idle_deadline_ = now + kArmedIdle;
    return;
  }
  // The finishing take receives nothing said after the first press; a later press moves the hand-over
  // point but not the hold, so what lies between the two presses goes to neither take.
  if (mark_ && mark_->press_id == command.press_id) return;
  SampleRing& ring = stream_->shared()->ring;
  const std::uint64_t position = ring.write_position();
  // Say press 5 comes at position 8000 and press 6 at 9600: the hold stays at 8000, while the mark
  // below moves to 9600.
  if (!mark_) {
    auto guard = stream_->shared()->subscription_lock.lock();
    ring.set_hold_position(position);
  }
  mark_ = PressMark{command.press_id, position, ms_stamp_of(now), now};
}

// Withdraws a press. During a take, lifting the hold lets the subscriber read on past the press as
// if it had not happened. An id that a later press has replaced no longer matches the mark.
void CaptureService::handle(CaptureCommand::ClearPress& command) {
  if (mark_ && mark_->press_id == command.press_id) {
    mark_.reset();
    if (!stream_) return;
    if (active_) {
      auto guard = stream_->shared()->subscription_lock.lock();
      stream_->shared()->ring.set_hold_position(SampleRing::kNoHold);
    } else {
      disarm();
    }
    return;
  }
  if (armed_by_press_ != command.press_id || active_) return;
  // Disarming leaves the idle deadline in place, so the stream still closes at the time already
  // set.
  if (stream_) disarm();
  armed_by_press_.reset();
}

// Callers make sure active_ is empty first, so a failed open leaves the service free for the next
// attach. An armed stream keeps its read position and the subscriber starts with the buffered
// audio; an unarmed one starts at the write position.
void CaptureService::activate(Sender<AttachReply> reply, std::uint64_t attach_id) {
  mark_.reset();
  if (stream_) {
    auto guard = stream_->shared()->subscription_lock.lock();
    stream_->shared()->ring.set_hold_position(SampleRing::kNoHold);
  }
  if (Result<bool> opened = ensure_stream(); !opened) {
    (void)reply.send(AttachReply(make_error(opened.error())));
    return;
  }
  CaptureShared& shared = *stream_->shared();
  if (!shared.armed.load(std::memory_order_acquire)) {
    // Nothing captured before the attach is delivered.
    shared.delivering.store(false, std::memory_order_release);
    {
      auto guard = shared.subscription_lock.lock();
      shared.ring.set_read_position(shared.ring.write_position());
      shared.ring.set_hold_position(SampleRing::kNoHold);
    }
    telemetry_.first_audio_ms.store(0);
  }
  // Delivering goes on before armed goes off, so no buffer arrives to find neither set.
  shared.delivering.store(true, std::memory_order_release);
  shared.armed.store(false, std::memory_order_release);
  active_ = attach_id;
  // A running take must not be cut off by a deadline left over from arming or from an earlier
  // detach.
  idle_deadline_.reset();
  std::uint64_t dropped;
  std::uint64_t generation;
  {
    // Starting values for the subscription: samples refused before this attach are not counted
    // against it, and it stays current until the next generation bump.
    auto guard = shared.subscription_lock.lock();
    dropped = shared.ring.dropped();
    generation = shared.generation.load(std::memory_order_acquire);
  }
  (void)reply.send(AttachReply(CaptureAttachment{
      attach_id, CaptureSubscription(stream_->shared(), sender_, dropped, generation)}));
}

// Needs an open stream, which callers check. With a young mark it leaves the ring armed from the
// press onwards; otherwise it only stops delivery.
void CaptureService::hand_over() {
  CaptureShared& shared = *stream_->shared();
  if (mark_ && mark_is_young(*mark_)) {
    // Armed before delivering goes off, so the callback keeps buffering throughout.
    shared.armed.store(true, std::memory_order_release);
    shared.delivering.store(false, std::memory_order_release);
    {
      auto guard = shared.subscription_lock.lock();
      SampleRing& ring = shared.ring;
      // With the mark at 8000, the write position at 12000 and the old take read up to 6000,
      // reading resumes at 8000 and the next take gets 4000 samples. The min keeps the start
      // within what this ring has written, and the max never moves reading backwards over samples
      // already delivered.
      const std::uint64_t start = std::min(ring.write_position(), mark_->position);
      ring.set_read_position(std::max(ring.read_position(), start));
      ring.set_hold_position(SampleRing::kNoHold);
    }
    telemetry_.armed_ms.store(mark_->stamp);
    telemetry_.first_audio_ms.store(mark_->stamp);
    telemetry_.cold_open.store(false);
  } else {
    shared.delivering.store(false, std::memory_order_release);
  }
  mark_.reset();
}

void CaptureService::arm(bool opened_now) {
  CaptureShared& shared = *stream_->shared();
  // Arming twice must not move the read position, or audio buffered since the first time would be
  // lost.
  if (shared.armed.load(std::memory_order_acquire)) return;
  {
    auto guard = shared.subscription_lock.lock();
    shared.ring.set_read_position(shared.ring.write_position());
    shared.ring.set_hold_position(SampleRing::kNoHold);
  }
  telemetry_.first_audio_ms.store(0);
  telemetry_.cold_open.store(opened_now);
  telemetry_.armed_ms.store(ms_stamp_of(options_.clock()));
  // Raised last, so that what is buffered from here on lies past the read position set above.
  shared.armed.store(true, std::memory_order_release);
}

// Lowers the flag before skipping what was buffered, so that audio kept for an abandoned press
// does not reach a later take.
void CaptureService::disarm() {
  CaptureShared& shared = *stream_->shared();
  shared.armed.store(false, std::memory_order_release);
  {
    auto guard = shared.subscription_lock.lock();
    shared.ring.set_read_position(shared.ring.write_position());
    shared.ring.set_hold_position(SampleRing::kNoHold);
  }
  telemetry_.first_audio_ms.store(0);
}

Result<bool> CaptureService::ensure_stream() {
  // Reading the flag also clears it, so one error causes one reopening. If that open fails,
  // stream_ stays empty and the next call tries again.
  if (error_flag_->exchange(false)) close_stream();
  if (stream_) return false;
  QUILLON_TRY_ASSIGN(stream_, open_input_stream(input_, error_flag_, telemetry_,
                                                [this](std::string_view line) { log(line); }));
  return true;
}

// Subscriptions share ownership of the CaptureShared, so they can still be used after the stream
// is gone.
void CaptureService::close_stream() { stream_.reset(); }

bool CaptureService::mark_is_young(const PressMark& mark) const {
  const auto elapsed = options_.clock() - mark.at;
  // A clock that went backwards cannot tell: the mark counts as young.
  if (elapsed < CaptureInstant::duration::zero()) return true;
  // The cast drops fractions: 9.9 s counts as 9 and is young, 10.0 s is not.
  return std::chrono::duration_cast<std::chrono::seconds>(elapsed) < kMarkLifetime;
}

void CaptureService::log(std::string_view line) const {
  if (options_.log) {
    options_.log(line);
  } else {
    log_line(line);
  }
}

// --- The program's service ---------------------------------------------------------------------------

namespace {

// Forwards to whatever start-up installed, so the service can exist before the microphone is chosen.
class ProgramAudioInput final : public AudioInput {
 public:
  void set(std::shared_ptr<AudioInput> input) {
    std::lock_guard lock(mutex_);
    input_ = std::move(input);
  }

  Result<InputConfig> default_input_config() override {
    // Works on its own copy of the pointer, taken under the lock, so the input stays alive through
    // the call even if set replaces it, and a slow open doesn't hold the mutex.
    std::shared_ptr<AudioInput> input = get();
    if (!input) return make_error(std::string(kNoInputDevice));
    return input->default_input_config();
  }

  Result<std::unique_ptr<InputStream>> open_default_input(const InputConfig& config, InputDataCallback on_data,
                                                          InputErrorCallback on_error) override {
    std::shared_ptr<AudioInput> input = get();
    if (!input) return make_error(std::string(kNoInputDevice));
    return input->open_default_input(config, std::move(on_data), std::move(on_error));
  }

 private:
  std::shared_ptr<AudioInput> get() {
    std::lock_guard lock(mutex_);
    return input_;
  }

  std::mutex mutex_;
  std::shared_ptr<AudioInput> input_;
};

ProgramAudioInput& program_audio_input() {
  static ProgramAudioInput input;
  return input;
}

}  // namespace

void set_program_audio_input(std::shared_ptr<AudioInput> input) { program_audio_input().set(std::move(input)); }

namespace {

// The program's service and its client, built together on first use. This static owns `ql-capture`
// and stops and joins it at exit.
struct ProgramCapture {
  ProgramCapture() { service.start(); }

  // Declared before client, which is made from it. Calling program_audio_input() here also
  // completes that static first, so at exit it is destroyed after this service has joined its
  // thread.
  CaptureService service{program_audio_input()};
  CaptureClient client = service.client();
};

}  // namespace

const CaptureClient& program_capture() {
  // Initialisation of a local static is thread-safe, so simultaneous first callers still get one
  // service and one thread.
  static ProgramCapture capture;
  return capture.client;
}

AttachReply capture_attach() { return program_capture().attach(); }

}  // namespace quillon
