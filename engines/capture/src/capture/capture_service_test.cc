/*
 * Checks the capture service one step at a time on a single thread: a rig sends a command through
 * the client, runs one turn of the service loop and feeds numbered frames from a fake microphone.
 * Because a sample equals its frame number, comparing what a subscription reads with an expected
 * run of numbers shows exactly which stretch of audio a take received and where it was cut. The
 * service's clock moves only when a test moves it, so deadlines are tested to the millisecond
 * without sleeping. The last test leaves the rig aside and calls the real waiting function with a
 * channel and stop tokens.
 */
#include "capture/capture_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "audio_testing/fake_audio_input.h"
#include "clock/stamps.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;
using test::FakeAudioInput;

// The service driven turn by turn on the test's thread, over a fake microphone whose samples are their
// own frame numbers (16 kHz mono float passes through unchanged), with a clock the test moves.
struct Rig {
  // The callbacks set here capture this, so a rig must stay where it was constructed.
  Rig() {
    mic.play([](std::uint64_t frame, std::uint16_t) { return double(frame); });
    mic.set_buffer_frames({10});
    CaptureServiceOptions options;
    options.clock = [this] { return now; };
    // Answers at once: a queued command, else the time-out of a deadline the clock has reached.
    options.wait = [this](Receiver<CaptureCommand>& commands, std::stop_token, std::optional<CaptureInstant> deadline) {
      CaptureWake wake;
      // The queue is looked at before the deadline, so a command wins when both are ready.
      wake.command = commands.try_recv();
      if (wake.command) return wake;
      wake.timed_out = deadline && now >= *deadline;
      // A turn with no command and no due deadline would block a real service; here it fails the
      // test instead of hanging it.
      if (!wake.timed_out) ADD_FAILURE() << "the service would wait with nothing to do";
      return wake;
    };
    options.telemetry = &telemetry;
    options.log = [this](std::string_view line) { logs.emplace_back(line); };
    service = std::make_unique<CaptureService>(mic, std::move(options));
    client.emplace(service->client());
  }

  void turn() { EXPECT_TRUE(service->run_once()); }

  // Moves the clock; the loop wakes up if a deadline has come.
  void advance(std::chrono::milliseconds by) {
    now += by;
    // Runs one turn at most, and only when something is due, since a turn without work is reported
    // as a failure. Reaching the deadline exactly counts as due.
    if (auto deadline = service->next_deadline(); deadline && now >= *deadline) turn();
  }

  // Sends an attach and lets the service handle it; the answer may still be pending.
  PendingAttach request_attach() {
    PendingAttach pending = client->request_attach();
    turn();
    return pending;
  }

  // An attach that must succeed at once.
  CaptureAttachment attach() { return answered(request_attach()); }

  // Never waits: a pending answer is as much a failure as an error reply. It aborts because there
  // is no attachment to return.
  static CaptureAttachment answered(PendingAttach& pending) {
    std::optional<AttachReply> reply = pending.try_take();
    if (!reply || !*reply) {
      ADD_FAILURE() << (reply ? reply->error() : "attach not answered");
      std::abort();
    }
    return std::move(*reply).value();
  }
  // Lets a temporary from request_attach() be passed directly. Inside, the named parameter is an
  // lvalue, so the call goes to the overload above and does not recurse.
  static CaptureAttachment answered(PendingAttach&& pending) { return answered(pending); }

  void detach(const CaptureAttachment& a) {
    a.subscription.detach(a.attach_id);
    turn();
  }
  void prewarm() { client->prewarm(); turn(); }
  void mark(std::uint64_t press) { client->mark_press(press); turn(); }
  void clear(std::uint64_t press) { client->clear_press(press); turn(); }

  // The next `frames` frames the microphone hears.
  void speak(std::size_t frames) { mic.step_frames(frames); }

  FakeAudioInput mic{InputConfig{16000, 1, SampleFormat::F32}};
  CaptureInstant now = std::chrono::steady_clock::now();
  CaptureTelemetry telemetry;
  std::vector<std::string> logs;
  // Declared after the microphone, clock, telemetry and logs, so it is destroyed before the things
  // its stream and callbacks refer to.
  std::unique_ptr<CaptureService> service;
  std::optional<CaptureClient> client;
};

// Takes what is readable now; a second call returns only what became readable since.
std::vector<float> read(CaptureSubscription& subscription) {
  std::vector<float> out;
  subscription.read(out);
  return out;
}

// Frames first..first+count-1, as the ring holds them.
std::vector<float> frames(std::uint64_t first, std::uint64_t count) {
  std::vector<float> out;
  // A float holds whole numbers exactly up to 16,777,216, so frame numbers in that range compare
  // without rounding.
  for (std::uint64_t i = 0; i < count; ++i) out.push_back(float(first + i));
  return out;
}

TEST(CaptureServiceTest, AttachWithNothingArmedReadsOnlyWhatFollows) {
  Rig rig;
  CaptureAttachment a = rig.attach();
  EXPECT_EQ(a.attach_id, 1u);
  EXPECT_EQ(rig.mic.opens(), 1);
  rig.speak(30);
  EXPECT_EQ(read(a.subscription), frames(0, 30));
  rig.detach(a);

  rig.speak(100);  // the stream stays open, but nobody is listening
  CaptureAttachment b = rig.attach();
  EXPECT_EQ(b.attach_id, 2u);
  rig.speak(50);
  // Frames 0 to 29 went to the first take and 30 to 129 passed with nobody attached or armed, so
  // this take starts at 130.
  EXPECT_EQ(read(b.subscription), frames(130, 50));
  EXPECT_EQ(rig.mic.opens(), 1);
  EXPECT_TRUE(rig.logs.empty());
}

TEST(CaptureServiceTest, WarmUpBuffersForTheNextAttach) {
  struct Case {
    const char* name;
    bool by_press;
  };
  for (const Case c : {Case{"prewarm", false}, Case{"press", true}}) {
    SCOPED_TRACE(c.name);
    Rig rig;
    const CaptureInstant pressed = rig.now;
    c.by_press ? rig.mark(5) : rig.prewarm();
    EXPECT_TRUE(rig.telemetry.cold_open.load());
    EXPECT_EQ(rig.telemetry.armed_ms.load(), ms_stamp_of(pressed));
    // Zero means that no audio has arrived since arming; the first buffer replaces it with a
    // stamp.
    EXPECT_EQ(rig.telemetry.first_audio_ms.load(), 0u);
    rig.speak(100);
    EXPECT_NE(rig.telemetry.first_audio_ms.load(), 0u);
    // One millisecond short of the 2500 ms a warmed-up stream is kept for, so no turn runs and the
    // stream stays open.
    rig.advance(2499ms);
    CaptureAttachment a = rig.attach();
    rig.speak(10);
    // The 100 frames buffered before the attach come first, followed by the 10 spoken after it.
    EXPECT_EQ(read(a.subscription), frames(0, 110));
    EXPECT_EQ(rig.mic.opens(), 1);

    // The next warm-up finds the stream warm.
    rig.detach(a);
    rig.prewarm();
    EXPECT_FALSE(rig.telemetry.cold_open.load());
  }
}

TEST(CaptureServiceTest, IdleStreamClosesAtItsDeadline) {
  struct Case {
    const char* name;
    bool attach_first;
    std::chrono::milliseconds idle;
  };
  const Case cases[] = {
      {"prewarm with nobody attaching", false, 2500ms},
      {"plain detach", true, 4000ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    if (c.attach_first) {
      rig.detach(rig.attach());
    } else {
      rig.prewarm();
    }
    // The deadline counts from the rig's unmoved clock. For the prewarm case, 2499 ms leaves the
    // stream open and one more millisecond closes it.
    ASSERT_EQ(rig.service->next_deadline(), rig.now + c.idle);
    rig.advance(c.idle - 1ms);
    EXPECT_TRUE(rig.mic.stream_open());
    rig.advance(1ms);
    EXPECT_FALSE(rig.mic.stream_open());
    EXPECT_EQ(rig.mic.closes(), 1);
    EXPECT_EQ(rig.service->next_deadline(), std::nullopt);
  }
}

TEST(CaptureServiceTest, PressDuringATakeHandsWhatFollowsToTheNextTake) {
  struct Case {
    const char* name;
    bool first_detaches;
    std::vector<std::string> logs;
  };
  const Case cases[] = {
      {"the first take detaches", true,
       {"capture: attach 2 queued (subscriber still active)", "capture: queued attach 2 promoted after detach"}},
      {"the first take never detaches", false,
       {"capture: attach 2 queued (subscriber still active)",
        "capture: forced attach takeover (old subscriber never detached)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    CaptureAttachment a = rig.attach();
    rig.speak(100);
    const CaptureInstant pressed = rig.now;
    // The press falls at frame 100. From here the first take can read nothing new, while frames
    // 100 to 169 collect in the ring for the next one.
    rig.mark(7);
    rig.speak(50);
    PendingAttach b_pending = rig.request_attach();
    EXPECT_FALSE(b_pending.try_take());
    EXPECT_EQ(read(a.subscription), frames(0, 100));  // nothing said after the press
    rig.speak(20);
    EXPECT_TRUE(read(a.subscription).empty());

    if (c.first_detaches) {
      rig.detach(a);
    } else {
      // With no detach, the queued attach is served by force once 1000 ms have passed: still
      // pending at 999, answered one millisecond later.
      rig.advance(999ms);
      EXPECT_FALSE(b_pending.try_take());
      rig.advance(1ms);
    }
    CaptureAttachment b = Rig::answered(b_pending);
    EXPECT_EQ(b.attach_id, 2u);
    EXPECT_EQ(read(b.subscription), frames(100, 70));
    // In the takeover case the clock is now 1000 ms past the press, so this tells the time of the
    // press from the time of the hand-over.
    EXPECT_EQ(rig.telemetry.armed_ms.load(), ms_stamp_of(pressed));
    EXPECT_EQ(rig.telemetry.first_audio_ms.load(), ms_stamp_of(pressed));
    EXPECT_FALSE(rig.telemetry.cold_open.load());
    EXPECT_EQ(rig.logs, c.logs);
    if (c.first_detaches) continue;

    // The old take's handle is stale, and its late detach changes nothing.
    rig.speak(10);
    EXPECT_TRUE(read(a.subscription).empty());
    EXPECT_EQ(a.subscription.take_dropped(), 0u);
    a.subscription.wait_for_audio();  // returns at once: a wall-clock wait would hang here for 100 ms
    // This detach carries id 1 while attach 2 is active, so the service must ignore it.
    rig.detach(a);
    rig.speak(10);
    EXPECT_EQ(read(b.subscription), frames(170, 20));
    // An accepted detach would have set an idle deadline, so having none shows that the second
    // take is still active.
    EXPECT_EQ(rig.service->next_deadline(), std::nullopt);
    EXPECT_TRUE(rig.mic.stream_open());
  }
}

// Two positions are kept apart here. The first take's hold stays at frame 100, where press 7 came,
// while the start of the next take moves to frame 150 with press 8.
TEST(CaptureServiceTest, ASecondPressMovesTheHandOverButNotTheHold) {
  Rig rig;
  CaptureAttachment a = rig.attach();
  rig.speak(100);
  rig.mark(7);
  rig.mark(7);  // the same press again changes nothing
  rig.speak(50);
  rig.mark(8);
  rig.speak(30);
  PendingAttach b_pending = rig.request_attach();
  EXPECT_EQ(read(a.subscription), frames(0, 100));
  rig.detach(a);
  CaptureAttachment b = Rig::answered(b_pending);
  // What lies between the two presses goes to neither take.
  EXPECT_EQ(read(b.subscription), frames(150, 30));
}

TEST(CaptureServiceTest, ThirdAttachSupersedesTheQueuedOne) {
  Rig rig;
  CaptureAttachment a = rig.attach();
  PendingAttach b = rig.request_attach();
  PendingAttach c = rig.request_attach();
  std::optional<AttachReply> b_reply = b.try_take();
  // The outer optional says that an answer came, the inner result that it is an error.
  ASSERT_TRUE(b_reply && !*b_reply);
  EXPECT_EQ(b_reply->error(), "attach superseded before the mic freed");
  EXPECT_FALSE(c.try_take());
  rig.detach(a);
  // The superseded request used up id 2, so this one gets 3.
  EXPECT_EQ(Rig::answered(c).attach_id, 3u);
  EXPECT_EQ(rig.logs, (std::vector<std::string>{
                          "capture: attach 2 queued (subscriber still active)",
                          "capture: queued attach 2 superseded by 3",
                          "capture: attach 3 queued (subscriber still active)",
                          "capture: queued attach 3 promoted after detach",
                      }));
}

// An honoured mark starts the second take at frame 100, giving 70 frames. An ignored one starts it
// at the hand-over, frame 150, giving only the 20 spoken afterwards.
TEST(CaptureServiceTest, MarkOlderThanTenSecondsIsIgnoredAtHandOver) {
  struct Case {
    std::chrono::milliseconds age;
    std::uint64_t first_frame_of_b;
  };
  // Whole seconds count: 9.999 s is still nine.
  for (const Case c : {Case{9999ms, 100}, Case{10s, 150}}) {
    SCOPED_TRACE(c.age.count());
    for (const bool queued : {true, false}) {
      SCOPED_TRACE(queued ? "queued attach" : "attach after a plain detach");
      Rig rig;
      CaptureAttachment a = rig.attach();
      rig.speak(100);
      rig.mark(7);
      rig.speak(50);
      // The clock jumps before the second attach is requested; once that is queued, 1000 ms would
      // be enough to force a takeover.
      rig.now += c.age;
      std::optional<PendingAttach> b_pending;
      if (queued) b_pending.emplace(rig.request_attach());
      rig.detach(a);
      if (!queued) b_pending.emplace(rig.request_attach());
      CaptureAttachment b = Rig::answered(*b_pending);
      rig.speak(20);
      EXPECT_EQ(read(b.subscription), frames(c.first_frame_of_b, 170 - c.first_frame_of_b));
    }
  }
}

TEST(CaptureServiceTest, ClearingThePressReleasesTheHeldAudio) {
  Rig rig;
  CaptureAttachment a = rig.attach();
  rig.speak(100);
  rig.mark(7);
  rig.speak(50);
  EXPECT_EQ(read(a.subscription), frames(0, 100));
  rig.clear(8);  // another press: nothing changes
  EXPECT_TRUE(read(a.subscription).empty());
  // Only the id of the press that set the hold lifts it, and the held frames 100 to 149 then go to
  // the take that is still attached.
  rig.clear(7);
  EXPECT_EQ(read(a.subscription), frames(100, 50));
}

TEST(CaptureServiceTest, ClearingTheArmingPressDisarms) {
  Rig rig;
  rig.mark(5);
  rig.speak(10);
  rig.clear(5);
  rig.speak(10);
  CaptureAttachment a = rig.attach();
  rig.speak(5);
  // Disarming discards frames 0 to 9, which were already buffered, and 10 to 19 are not kept, so
  // the take begins at 20.
  EXPECT_EQ(read(a.subscription), frames(20, 5));
}

TEST(CaptureServiceTest, DetachOfAnotherIdChangesNothing) {
  Rig rig;
  CaptureAttachment a = rig.attach();
  // Calls the subscription directly, since the rig's helper would send the right id.
  a.subscription.detach(99);
  rig.turn();
  rig.speak(10);
  EXPECT_EQ(read(a.subscription), frames(0, 10));
  EXPECT_EQ(rig.service->next_deadline(), std::nullopt);
  PendingAttach b = rig.request_attach();
  EXPECT_FALSE(b.try_take());  // still queued behind the active subscriber
}

TEST(CaptureServiceTest, StreamErrorMakesTheNextAttachReopen) {
  Rig rig;
  CaptureAttachment a = rig.attach();
  rig.speak(10);
  rig.mic.inject_error("stream failed");
  // The line is there without a turn because the stream's error callback logs it itself.
  EXPECT_EQ(rig.logs, std::vector<std::string>{"capture error: stream failed"});
  rig.speak(10);
  EXPECT_EQ(read(a.subscription), frames(0, 10));
  rig.detach(a);

  CaptureAttachment b = rig.attach();
  EXPECT_EQ(rig.mic.opens(), 2);
  EXPECT_EQ(rig.mic.closes(), 1);
  rig.speak(10);
  // The failed stream delivered nothing for the 10 frames spoken after the error, and the fake did
  // not number them either, so the reopened stream continues at frame 10.
  EXPECT_EQ(read(b.subscription), frames(10, 10));
  EXPECT_TRUE(read(a.subscription).empty());  // bound to the old ring
}

TEST(CaptureServiceTest, UnpluggedSourceAnswersTheNextAttachWithNoDevice) {
  Rig rig;
  CaptureAttachment a = rig.attach();
  rig.mic.unplug();
  rig.detach(a);
  std::optional<AttachReply> reply = rig.request_attach().try_take();
  ASSERT_TRUE(reply && !*reply);
  EXPECT_EQ(reply->error(), "no input device");

  // Nobody became active: once the source is back the next attach is served at once.
  rig.mic.plug_in(InputConfig{16000, 1, SampleFormat::F32});
  // The failed attach used up id 2 but left no active subscriber, otherwise this request would be
  // queued.
  EXPECT_EQ(rig.attach().attach_id, 3u);
}

TEST(CaptureServiceTest, OpenFailuresAnswerAttachAndAreSilentOtherwise) {
  struct Case {
    std::optional<SampleFormat> format;  // none: no device
    std::string error;
  };
  const Case cases[] = {
      {SampleFormat::F64, "unsupported sample format F64"},
      {std::nullopt, "no input device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Rig rig;
    rig.mic.unplug();
    if (c.format) rig.mic.plug_in(InputConfig{48000, 1, *c.format});
    rig.prewarm();
    rig.mark(3);
    // A warm-up or press that cannot open the stream leaves nothing to close later and has nobody
    // to answer, so it sets no deadline and logs nothing.
    EXPECT_EQ(rig.service->next_deadline(), std::nullopt);
    std::optional<AttachReply> reply = rig.request_attach().try_take();
    ASSERT_TRUE(reply && !*reply);
    EXPECT_EQ(reply->error(), c.error);
    EXPECT_EQ(rig.mic.opens(), 0);
    EXPECT_TRUE(rig.logs.empty());
  }
}

TEST(CaptureServiceTest, FullRingRefusesAndCountsWithoutOverwriting) {
  Rig rig;
  rig.mic.set_buffer_frames({4096});
  CaptureAttachment a = rig.attach();
  rig.speak(SampleRing::kCapacity + 100);
  // The newest 100 frames are the ones refused. Taking the count also resets it, so the next call
  // returns 0.
  EXPECT_EQ(a.subscription.take_dropped(), 100u);
  EXPECT_EQ(a.subscription.take_dropped(), 0u);
  EXPECT_EQ(read(a.subscription), frames(0, SampleRing::kCapacity));
  rig.speak(10);
  // Reading made room again; the gap in the numbers is exactly the 100 refused frames.
  EXPECT_EQ(read(a.subscription), frames(SampleRing::kCapacity + 100, 10));
}

TEST(CaptureServiceTest, RealWaitTellsCommandTimeOutAndEndApart) {
  // A deadline already in the past lets the waits below return without sleeping.
  const CaptureInstant past = std::chrono::steady_clock::now() - 1s;
  auto [sender, commands] = make_channel<CaptureCommand>();
  std::stop_source running;

  EXPECT_TRUE(wait_for_capture_command(commands, running.get_token(), past).timed_out);
  ASSERT_TRUE(sender.send(CaptureCommand{CaptureCommand::Prewarm{}}));
  // A queued command is returned even though the deadline has passed.
  EXPECT_TRUE(wait_for_capture_command(commands, running.get_token(), past).command);

  std::stop_source stopped;
  stopped.request_stop();
  ASSERT_TRUE(sender.send(CaptureCommand{CaptureCommand::Prewarm{}}));
  CaptureWake wake = wait_for_capture_command(commands, stopped.get_token(), std::nullopt);
  // A requested stop outranks the queued command. Neither field being set is how the end is told
  // apart from a command or a time-out.
  EXPECT_FALSE(wake.command || wake.timed_out);

  { auto gone = std::move(sender); }
  (void)commands.try_recv();
  // The queue has been emptied and its sender is gone, so this wait reports the end although its
  // deadline has passed.
  wake = wait_for_capture_command(commands, running.get_token(), past);
  EXPECT_FALSE(wake.command || wake.timed_out);
}

}  // namespace
}  // namespace quillon
