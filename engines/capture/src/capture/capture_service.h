// The microphone's one owner: the `ql-capture` thread opens and closes the input stream, serves one
// subscriber at a time, hands the microphone from a finishing take to the next without losing what was
// said in between (press marks), and keeps the stream warm around key presses.
//
// Consumers only send commands (CaptureClient) and read samples through their CaptureSubscription:
//   - attach: answered with an attach id and a subscription, or an error ("no input device", the
//     layer's text, "unsupported sample format {}", "attach superseded before the mic freed",
//     "capture service gone"). While another subscriber is active the attach waits for it to detach,
//     for at most 1 s; then it takes the microphone by force and the old subscription goes stale.
//   - prewarm and mark_press arm the stream: it buffers for the next subscriber and closes 2.5 s later
//     if nobody comes. A plain detach keeps it open 4 s. A mark made while a take is still active holds
//     that take back at the press and hands what followed to the next subscriber (marks older than
//     10 s are ignored).
//   - a stream error (unplugged source) makes the next attach, prewarm or mark_press open afresh;
//     subscriptions of the old stream read nothing more.
//
// The service is a class so that tests run it over a fake microphone with their own clock and waits;
// the program uses one process-wide instance (program_capture()).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <semaphore>
#include <stop_token>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "audio/audio_input.h"
#include "capture/capture_stream.h"
#include "capture/capture_telemetry.h"
#include "concurrency/channel.h"
#include "concurrency/worker.h"
#include "util/result.h"

namespace quillon {

struct CaptureCommand;

// A consumer's handle onto the ring of the stream it attached to. Used by one consumer thread.
class CaptureSubscription {
 public:
  CaptureSubscription(std::shared_ptr<CaptureShared> shared, Sender<CaptureCommand> commands,
                      std::uint64_t dropped_seen, std::uint64_t generation);

  // Appends every sample from the read position up to the write position (or the hold position of a
  // press mark) and moves the read position there. A stale subscription appends nothing.
  void read(std::vector<float>& out);

  // Samples refused because the ring was full since the last call (0 when stale).
  std::uint64_t take_dropped();

  // Waits at most 100 ms for the ring to receive audio; a stale subscription returns at once.
  void wait_for_audio();

  // Tells the service this consumer is done; ignored unless `attach_id` is the active subscriber.
  void detach(std::uint64_t attach_id) const;

  // False once a forced takeover gave the microphone to another subscriber.
  bool current() const;

  // True once the stream this subscription reads reported an error: it delivers nothing more, and
  // only a new attach (which opens the source afresh) hears the microphone again.
  bool stream_failed() const;

  // The semaphore wait_for_audio waits on: releasing it wakes the consumer before audio arrives.
  std::shared_ptr<std::counting_semaphore<>> wake_semaphore() const;

 private:

  std::shared_ptr<CaptureShared> shared_;
  Sender<CaptureCommand> commands_;
  std::uint64_t dropped_seen_;
  std::uint64_t generation_;
};

struct CaptureAttachment {
  std::uint64_t attach_id;
  CaptureSubscription subscription;
};

using AttachReply = Result<CaptureAttachment>;

// The service's only input.
struct CaptureCommand {
  struct Attach {
    Sender<AttachReply> reply;
    std::uint64_t attach_id;
  };
  struct Detach {
    std::uint64_t attach_id;
  };
  struct Prewarm {};
  struct MarkPress {
    std::uint64_t press_id;
  };
  struct ClearPress {
    std::uint64_t press_id;
  };
  std::variant<Attach, Detach, Prewarm, MarkPress, ClearPress> value;
};

// An attach that has been sent and not yet answered.
class PendingAttach {
 public:
  PendingAttach(std::uint64_t attach_id, Receiver<AttachReply> reply, bool sent);

  std::uint64_t attach_id() const { return attach_id_; }
  // Blocks for the answer; "capture service gone" when it can never come.
  AttachReply wait();
  // The answer if it has come.
  std::optional<AttachReply> try_take();

 private:
  std::uint64_t attach_id_;
  Receiver<AttachReply> reply_;
  bool sent_;
};

// What consumers hold: the service's command channel and its attach-id counter (first id 1). Copyable;
// every operation is fire and forget except attach.
class CaptureClient {
 public:
  CaptureClient(Sender<CaptureCommand> commands, std::shared_ptr<std::atomic<std::uint64_t>> next_attach_id);

  // capture_attach: takes an attach id, sends Attach and blocks for the answer.
  AttachReply attach() const { return request_attach().wait(); }
  // Sends Attach without waiting for the answer.
  PendingAttach request_attach() const;

  void prewarm() const;
  void mark_press(std::uint64_t press_id) const;
  void clear_press(std::uint64_t press_id) const;

 private:
  Sender<CaptureCommand> commands_;
  std::shared_ptr<std::atomic<std::uint64_t>> next_attach_id_;
};

// How the service waits for its next command: until `deadline` (none: without limit) or a stop
// request. A command, or `timed_out`, or neither when the channel ended or stop was requested.
struct CaptureWake {
  std::optional<CaptureCommand> command;
  bool timed_out = false;
};
using CaptureInstant = std::chrono::steady_clock::time_point;
using CaptureWait = std::function<CaptureWake(Receiver<CaptureCommand>& commands, std::stop_token stop,
                                              std::optional<CaptureInstant> deadline)>;

// The real wait, on the steady clock.
CaptureWake wait_for_capture_command(Receiver<CaptureCommand>& commands, std::stop_token stop,
                                     std::optional<CaptureInstant> deadline);

struct CaptureServiceOptions {
  // Deadlines, mark ages and the telemetry's stamps (ms_stamp_of) are read from this clock.
  std::function<CaptureInstant()> clock = [] { return std::chrono::steady_clock::now(); };
  CaptureWait wait = wait_for_capture_command;
  CaptureTelemetry* telemetry = &capture_telemetry();
  CaptureLog log;  // none: log_line
};

class CaptureService {
 public:
  static constexpr std::chrono::milliseconds kTakeoverWait{1000};
  static constexpr std::chrono::milliseconds kArmedIdle{2500};
  static constexpr std::chrono::milliseconds kDetachedIdle{4000};
  static constexpr std::chrono::seconds kMarkLifetime{10};

  explicit CaptureService(AudioInput& input, CaptureServiceOptions options = {});
  CaptureService(const CaptureService&) = delete;
  CaptureService& operator=(const CaptureService&) = delete;
  // Stops and joins the service thread if it runs, then closes the stream.
  ~CaptureService();

  CaptureClient client() const;

  // Starts `ql-capture`, which runs the loop until the service is destroyed.
  void start();

  // One turn of the loop on the calling thread (only while `start` has not been called): waits for a
  // command or a deadline and handles it. False once the channel has ended or stop was requested; the
  // stream is closed then.
  bool run_once(std::stop_token stop = {});

  // The earliest of the idle deadline and the queued attach's deadline.
  std::optional<CaptureInstant> next_deadline() const;

 private:
  CaptureService(AudioInput& input, CaptureServiceOptions options,
                 std::pair<Sender<CaptureCommand>, Receiver<CaptureCommand>> channel);

  struct QueuedAttach {
    Sender<AttachReply> reply;
    std::uint64_t attach_id;
    CaptureInstant deadline;
  };
  struct PressMark {
    std::uint64_t press_id;
    std::uint64_t position;
    std::uint64_t stamp;
    CaptureInstant at;
  };

  void handle(CaptureCommand::Attach& command);
  void handle(CaptureCommand::Detach& command);
  void handle(CaptureCommand::Prewarm& command);
  void handle(CaptureCommand::MarkPress& command);
  void handle(CaptureCommand::ClearPress& command);

  void activate(Sender<AttachReply> reply, std::uint64_t attach_id);
  void hand_over();
  void arm(bool opened_now);
  void disarm();
  // Reopens after a stream error, or opens when there is no stream; the answer says whether this call
  // opened it, or the open failure.
  Result<bool> ensure_stream();
  void close_stream();
  bool mark_is_young(const PressMark& mark) const;
  void log(std::string_view line) const;

  AudioInput& input_;
  CaptureServiceOptions options_;
  CaptureTelemetry& telemetry_;
  Sender<CaptureCommand> sender_;
  Receiver<CaptureCommand> commands_;
  std::shared_ptr<std::atomic<std::uint64_t>> next_attach_id_;
  std::shared_ptr<std::atomic<bool>> error_flag_;

  std::unique_ptr<CaptureStream> stream_;
  std::optional<std::uint64_t> active_;
  std::optional<CaptureInstant> idle_deadline_;
  std::optional<QueuedAttach> queued_;
  std::optional<PressMark> mark_;
  std::optional<std::uint64_t> armed_by_press_;

  WorkerGroup workers_;
};

// The program's microphone, set once by start-up before the first capture command; until then every
// open answers "no input device".
void set_program_audio_input(std::shared_ptr<AudioInput> input);

// The program's capture service: the channel and the `ql-capture` thread are created on first use and
// live as long as the process.
const CaptureClient& program_capture();

// program_capture().attach()
AttachReply capture_attach();

}  // namespace quillon
