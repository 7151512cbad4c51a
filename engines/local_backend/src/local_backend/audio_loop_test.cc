// The audio thread's turns, run one at a time on the test's thread over the capture service and the
// fake microphone; a scripted speech probability (any audible frame is speech) stands in for the
// voice-activity model.
#include "local_backend/audio_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "audio_testing/fake_audio_input.h"
#include "local_backend_testing/backend_rig.h"
#include "local_backend_testing/recording_engine.h"

namespace quillon {
namespace {

using test::FakeAudioInput;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A frame is 512 samples, 32 ms at the rig's 16 kHz. The times and sample counts expected below
// follow from that: 10 frames are 320 ms and 5120 samples.
constexpr std::size_t kFrame = VadSegmenter::kFrameSamples;
constexpr double kSpeech = 0.3;  // rms 0.21
constexpr double kQuiet = 0.004;  // rms 0.0028: above the settled noise floor, below min_rms

// An empty partial, which the loop sends at an utterance boundary and for a flush, even a flush
// with nothing to cut.
const IngestItem kClear{IngestItem::Partial{std::nullopt, ""}};

// The test plays the decode and ingest threads: it holds the far end of each channel, moves the
// clock by hand and calls pass() itself. No decoder runs, so items queue up until a test reads
// them and speculative_in_flight stays set until a test clears it. Call attach() before frames()
// or request(), which use the loop unchecked.
struct AudioRig {
  explicit AudioRig(bool speculative = true,
                    std::optional<InputConfig> device = InputConfig{16000, 1, SampleFormat::F32})
      : mic(device ? FakeAudioInput(*device) : FakeAudioInput()) {
    // The service is started on mic and telemetry, so both are declared before it and destroyed
    // after it.
    service = test::start_quiet_capture(mic, telemetry);

    auto [ingest_sender, ingest_receiver] = make_channel<IngestItem>();
    auto [finals_sender, finals_receiver] = make_channel<FinalsItem>();
    auto [partial_sender, partial_receiver] = make_partial_slot();
    auto [request_sender, request_receiver] = make_channel<std::uint64_t>();
    // The rig keeps the receiving ends and the request sender; the other ends go to the loop
    // through parts. A channel therefore ends when the loop lets go of its sender.
    ingest.emplace(std::move(ingest_receiver));
    finals.emplace(std::move(finals_receiver));
    partials.emplace(std::move(partial_receiver));
    requests.emplace(std::move(request_sender));
    parts.emplace(AudioLoopParts{std::move(ingest_sender), std::move(finals_sender), std::move(partial_sender),
                                 std::move(request_receiver), shared, readiness, 700, false, speculative});
    // The hooks capture this, so the rig has to stay where it was built.
    hooks.log = [this](std::string_view line) { logs.emplace_back(line); };
    hooks.clock = [this] { return now; };
    hooks.counters = &counters;
    // The wait does nothing, so a pass without audio does not block and the tests spend no real
    // time.
    hooks.wait = [](WakeSemaphore&, std::chrono::milliseconds) {};
    // Lies between the two amplitudes: rms 0.21 is decoded, 0.0028 is gated.
    hooks.min_rms = 0.005f;
    hooks.segmenter = test::audible_segmenter;
  }
  ~AudioRig() {
    // The loop goes before the service its subscription comes from, and both go before the
    // receivers, counters and log that the hooks and channels lead to.
    loop.reset();
    service.reset();
  }

  bool attach() {
    // Moves the senders out of the rig, so after a failed attach they are gone and the receivers
    // see their channels end. A rig can attach once.
    loop = AudioLoop::attach(std::move(*parts), service->client(), hooks);
    return loop != nullptr;
  }

  // `count` frames of a sine of `amplitude`, one turn of the loop per frame.
  void frames(std::size_t count, double amplitude, std::chrono::milliseconds step = {}) {
    for (std::size_t f = 0; f < count; ++f) {
      std::vector<double> samples(kFrame);
      for (std::size_t i = 0; i < kFrame; ++i) samples[i] = amplitude * std::sin(0.2 * static_cast<double>(i));
      mic.deliver(samples);
      // Moved before the pass, so the pass already sees the new time. With the default step the
      // clock stands still, and work paced by time comes due only when a test moves now.
      now += step;
      loop->pass();
    }
  }
  void speech(std::size_t count) { frames(count, kSpeech); }
  void silence(std::size_t count) { frames(count, 0.0); }
  void request(std::uint64_t flush_id) {
    requests->send(flush_id);
    loop->pass();
  }

  // Items sent so far, level readings left out.
  std::vector<IngestItem> ingest_items() {
    // Reading empties the channel, so each call returns just what came since the one before. Level
    // readings follow the flow of audio and would fall between the items a test compares.
    std::vector<IngestItem> items;
    while (std::optional<IngestItem> item = ingest->try_recv()) {
      if (!std::holds_alternative<IngestItem::Level>(item->value)) items.push_back(std::move(*item));
    }
    return items;
  }
  std::vector<FinalsItem> finals_items() {
    std::vector<FinalsItem> items;
    while (std::optional<FinalsItem> item = finals->try_recv()) items.push_back(std::move(*item));
    return items;
  }

  FakeAudioInput mic;
  CaptureTelemetry telemetry;
  std::unique_ptr<CaptureService> service;
  std::shared_ptr<BackendShared> shared = std::make_shared<BackendShared>();
  std::shared_ptr<test::SwitchedReadiness> readiness = std::make_shared<test::SwitchedReadiness>(true);
  LocalDecodeCounters counters;
  // Starts at the clock's epoch and moves only by what a test adds, directly or through the step
  // of frames().
  std::chrono::steady_clock::time_point now{};
  std::vector<std::string> logs;
  std::optional<AudioLoopParts> parts;
  AudioLoopHooks hooks;
  std::optional<Receiver<IngestItem>> ingest;
  std::optional<Receiver<FinalsItem>> finals;
  std::optional<PartialReceiver> partials;
  std::optional<Sender<std::uint64_t>> requests;
  std::unique_ptr<AudioLoop> loop;
};

// What a finals item is, in a form the matchers print.
std::string describe(const FinalsItem& item) {
  // The sample count can reach past the end time: "Final 0-320 10240" is speech that ends after 10
  // frames, with 20 frames of samples.
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, FinalsItem::Final>) {
          return "Final " + std::to_string(v.start_ms) + "-" + std::to_string(v.end_ms) + " " +
                 std::to_string(v.samples.size());
        } else if constexpr (std::is_same_v<T, FinalsItem::Speculative>) {
          return "Speculative " + std::to_string(v.start_ms) + "-" + std::to_string(v.end_ms) + " " +
                 std::to_string(v.samples.size());
        } else if constexpr (std::is_same_v<T, FinalsItem::Gated>) {
          return "Gated " + std::to_string(v.duration_ms);
        } else if constexpr (std::is_same_v<T, FinalsItem::Overflow>) {
          return "Overflow " + std::to_string(v.dropped) + (v.in_utterance ? " inside" : " outside");
        } else {
          return "Flush " + std::to_string(v.flush_id) + (v.no_audio ? " no audio" : "");
        }
      },
      item.value);
}
std::vector<std::string> describe(const std::vector<FinalsItem>& items) {
  std::vector<std::string> out;
  for (const FinalsItem& item : items) out.push_back(describe(item));
  return out;
}

// The attach breaks at a different point in each case: no device, a refused open, a format that
// capture cannot use. The null from attach() carries no reason, so the single Failed item has to.
TEST(AudioLoopTest, AFailedAttachIsReportedAndEndsTheThread) {
  struct Case {
    const char* name;
    std::optional<InputConfig> device;
    std::optional<std::string> open_failure;
    std::string text;
  };
  const Case cases[] = {
      {"no device", std::nullopt, std::nullopt, "no input device"},
      {"the layer refuses", InputConfig{48000, 2, SampleFormat::F32}, "device is busy",
       "audio capture: device is busy"},
      {"an unsupported format", InputConfig{48000, 2, SampleFormat::I32}, std::nullopt,
       "audio capture: unsupported sample format I32"},
  };
  for (const Case& c : cases) {
    AudioRig rig(true, c.device);
    if (c.open_failure) rig.mic.fail_next_open(*c.open_failure);
    EXPECT_FALSE(rig.attach()) << c.name;
    EXPECT_THAT(rig.ingest_items(), ElementsAre(IngestItem{IngestItem::Failed{c.text}})) << c.name;
    // Nothing holds the decode threads' channels open any more.
    EXPECT_TRUE(rig.finals->ended()) << c.name;
  }
}

TEST(AudioLoopTest, AnUtteranceEndedWithASegmentGivesTwoBoundariesADiscardedOneGivesOne) {
  {
    AudioRig rig;
    ASSERT_TRUE(rig.attach());
    rig.silence(5);
    // Speech ends after frame 10, at 320 ms. The segment starts at 0, so the five silent frames
    // before the speech belong to it. Its 10240 samples are 20 frames: those ten and ten of the
    // silence that follows. The early decode and the final share end and length, which is what
    // FinalsLoop compares before it reuses a decode.
    rig.speech(5);
    rig.silence(21);
    // No clear is sent when the utterance opens or while it pauses; both come on the pass that
    // closes it.
    EXPECT_THAT(rig.ingest_items(), IsEmpty());
    // 21 silent frames are 672 ms, short of the 700 handed to the loop; the 22nd makes 704.
    rig.silence(1);
    EXPECT_THAT(rig.ingest_items(), ElementsAre(kClear, kClear));
    // The pause asked for an early decode on the way.
    EXPECT_THAT(describe(rig.finals_items()), ElementsAre("Speculative 0-320 10240", "Final 0-320 10240"));
    EXPECT_EQ(rig.shared->utterance_sequence.load(), 2u);
  }
  {
    // Three speech frames from the very start: 96 ms of speech, dropped by the segmenter.
    AudioRig rig;
    ASSERT_TRUE(rig.attach());
    rig.speech(3);
    rig.silence(22);
    EXPECT_THAT(rig.ingest_items(), ElementsAre(kClear));
    // The pause also passed its tenth silent frame, yet speech this short did not ask for an early
    // decode either.
    EXPECT_THAT(rig.finals_items(), IsEmpty());
    EXPECT_EQ(rig.shared->utterance_sequence.load(), 1u);
  }
}

TEST(AudioLoopTest, AFlushCutsTheUtteranceAtOnceAndNothingIsSentTwice) {
  AudioRig rig;
  ASSERT_TRUE(rig.attach());
  rig.silence(5);
  rig.speech(6);
  rig.request(5);
  EXPECT_THAT(rig.ingest_items(), ElementsAre(kClear));
  // 352 ms is 11 frames, but 10752 samples are 21: the cut segment is ten frames longer than what
  // was delivered, the same tail that a real pause leaves. The final goes ahead of its flush so
  // that it counts towards that take.
  EXPECT_THAT(describe(rig.finals_items()), ElementsAre("Final 0-352 10752", "Flush 5"));
  EXPECT_FALSE(rig.loop->segmenter().in_utterance());
  // 960 ms of silence, more than it takes to close an utterance. Had the flush left the segment
  // open, it would come out here as a second final.
  rig.silence(30);
  EXPECT_THAT(rig.ingest_items(), IsEmpty());
  EXPECT_THAT(rig.finals_items(), IsEmpty());
}

TEST(AudioLoopTest, AFlushOutsideAnUtteranceSendsOnlyTheBoundaryAndTheFlush) {
  AudioRig rig;
  ASSERT_TRUE(rig.attach());
  rig.silence(8);
  // Nothing is cut, but the flush still has to reach the finals thread, because that is where it
  // gets its answer.
  rig.request(2);
  EXPECT_THAT(rig.ingest_items(), ElementsAre(kClear));
  EXPECT_THAT(describe(rig.finals_items()), ElementsAre("Flush 2"));
}

TEST(AudioLoopTest, AFlushOfAQuietOrTooShortUtterance) {
  {
    AudioRig rig;
    ASSERT_TRUE(rig.attach());
    rig.silence(5);
    // Audible to the scripted model, so an utterance opens, but below min_rms, so the flush hands
    // over its length and no samples.
    rig.frames(6, kQuiet);
    rig.request(1);
    EXPECT_THAT(describe(rig.finals_items()), ElementsAre("Gated 352", "Flush 1"));
  }
  {
    AudioRig rig;
    ASSERT_TRUE(rig.attach());
    rig.speech(4);  // frames 0-3: 128 ms
    // 128 ms is too short for a segment, while the five speech frames (160 ms) of the first test
    // were enough. The flush drops it with neither a Final nor a Gated, and still leaves the
    // utterance.
    rig.request(1);
    EXPECT_THAT(describe(rig.finals_items()), ElementsAre("Flush 1"));
    EXPECT_FALSE(rig.loop->segmenter().in_utterance());
  }
}

TEST(AudioLoopTest, APauseStartsOneSpeculativeDecode) {
  // The value goes to the speculative switch of AudioLoopParts; with false the pause passes
  // without a request.
  for (const bool local : {true, false}) {
    AudioRig rig(local);
    ASSERT_TRUE(rig.attach());
    rig.silence(5);
    rig.speech(8);  // frames 5-12
    rig.silence(9);
    EXPECT_THAT(rig.finals_items(), IsEmpty());
    // Nine silent frames are 288 ms, ten are 320, and the request goes out on the tenth, long
    // before the 22nd would end the utterance. Its 11776 samples are 23 frames: 13 up to the end
    // of speech at 416 ms, and the ten just heard.
    rig.silence(1);  // the tenth silent frame
    if (!local) {
      EXPECT_THAT(rig.finals_items(), IsEmpty());
      EXPECT_EQ(rig.counters.speculative_decodes.load(), 0u);
      continue;
    }
    EXPECT_THAT(describe(rig.finals_items()), ElementsAre("Speculative 0-416 11776"));
    EXPECT_TRUE(rig.shared->speculative_in_flight.load());
    EXPECT_EQ(rig.counters.speculative_decodes.load(), 1u);
    // The decode finished; the same pause still asks for nothing new.
    rig.shared->speculative_in_flight.store(false);
    // With the flag cleared, only the loop's own memory of this pause holds back a second request.
    // 15 silent frames are still too few to end the utterance.
    rig.silence(5);
    EXPECT_THAT(rig.finals_items(), IsEmpty());
    EXPECT_EQ(rig.counters.speculative_decodes.load(), 1u);
  }
}

TEST(AudioLoopTest, AQuietUtteranceIsGatedNeverDecoded) {
  AudioRig rig;
  ASSERT_TRUE(rig.attach());
  rig.silence(5);
  // The steps put 800 ms on the clock during the speech, enough for several partial requests at
  // one per 250 ms. The slot stays empty because the speech is quiet, not because no time passed.
  rig.frames(8, kQuiet, std::chrono::milliseconds(100));
  rig.silence(22);
  EXPECT_THAT(describe(rig.finals_items()), ElementsAre("Gated 416"));
  EXPECT_FALSE(rig.partials->try_recv());
  EXPECT_EQ(rig.counters.speculative_decodes.load(), 0u);
}

TEST(AudioLoopTest, LostCaptureSamplesAreLoggedAndReported) {
  AudioRig rig;
  ASSERT_TRUE(rig.attach());
  // Delivered in one go with no pass in between, so the ring fills up and refuses the last 8000
  // samples.
  rig.mic.deliver(std::vector<double>(SampleRing::kCapacity + 8000, 0.0));
  rig.loop->pass();
  // One more pass, to show that the loss is told once and not again on the next turn.
  rig.silence(1);
  EXPECT_THAT(rig.logs, ElementsAre("capture: ring overflow, 8000 samples dropped"));
  EXPECT_THAT(describe(rig.finals_items()), ElementsAre("Overflow 8000 outside"));
}

// A take whose microphone delivered nothing says so; one too short to have heard anything does not.
TEST(AudioLoopTest, AFlushAfterASecondWithoutASampleSaysTheMicrophoneWasSilent) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::chrono::milliseconds before_first;  // since the attach
    bool samples;
    std::chrono::milliseconds before_second;  // since the first flush
    const char* first;
    const char* second;
  };
  // The bound is 1000 ms, inclusive, and restarts at each flush. In the second case 1599 ms have
  // passed since the attach by flush 2, but only 999 since flush 1, so the take is not called
  // silent. In the third the samples belong to the first take and do not count for the second.
  const Case cases[] = {
      {"silent for a second, then again", 1000ms, false, 1000ms, "Flush 1 no audio", "Flush 2 no audio"},
      {"a short silent take", 600ms, false, 999ms, "Flush 1", "Flush 2"},
      {"audio, then a silent second", 1500ms, true, 1000ms, "Flush 1", "Flush 2 no audio"},
  };
  for (const Case& c : cases) {
    AudioRig rig;
    ASSERT_TRUE(rig.attach());
    rig.now += c.before_first;
    if (c.samples) rig.silence(3);
    rig.request(1);
    rig.now += c.before_second;
    rig.loop->pass();
    rig.request(2);
    EXPECT_THAT(describe(rig.finals_items()), ElementsAre(c.first, c.second)) << c.name;
  }
}

// The sound server died under hands-free listening: the loop says so, keeps answering flushes, and
// attaches again every second until the microphone is back, then hears it again.
TEST(AudioLoopTest, ALostMicrophoneIsAttachedAgainOnceItReturns) {
  using namespace std::chrono_literals;
  const IngestItem lost{IngestItem::Notice{std::string(kMicrophoneLostHint)}};
  const IngestItem back{IngestItem::Notice{std::string(kMicrophoneBackHint)}};
  AudioRig rig;
  ASSERT_TRUE(rig.attach());
  rig.silence(2);
  rig.mic.unplug("Connection terminated");
  rig.loop->pass();
  EXPECT_THAT(rig.ingest_items(), ElementsAre(lost));
  EXPECT_THAT(rig.logs, ElementsAre("capture: the microphone stream failed \u2014 listening waits for it to come back"));

  // Gone: one attach at once and one a second later, both refused; flushes are still answered.
  rig.loop->pass();
  // One millisecond short of the next attempt. The flush is answered all the same, so a lost
  // microphone does not leave a take hanging.
  rig.now += 999ms;
  rig.loop->pass();
  rig.request(4);
  EXPECT_EQ(rig.mic.opens(), 1);
  rig.now += 1ms;
  rig.loop->pass();
  // The clear belongs to flush 4. The refused attempts add no second notice.
  EXPECT_THAT(rig.ingest_items(), ElementsAre(kClear));
  EXPECT_THAT(describe(rig.finals_items()), ElementsAre("Flush 4"));

  rig.mic.plug_in(InputConfig{16000, 1, SampleFormat::F32});
  rig.now += 1s;
  rig.loop->pass();
  // Refused attempts are not in this count: one open at the start and one now.
  EXPECT_EQ(rig.mic.opens(), 2);
  EXPECT_THAT(rig.ingest_items(), ElementsAre(back));
  EXPECT_EQ(rig.logs.back(), "capture: the microphone is back \u2014 listening resumed");
  rig.silence(5);
  rig.speech(6);
  rig.request(5);
  // The times are left open; what matters is that speech from the new subscription gives a final
  // ahead of its flush.
  EXPECT_THAT(describe(rig.finals_items()), ElementsAre(::testing::StartsWith("Final "), "Flush 5"));
  // A stop still wakes the loop on the new subscription's semaphore.
  rig.shared->stop.store(true);
  EXPECT_FALSE(rig.loop->pass());
}

TEST(AudioLoopTest, TheLevelIsPublishedEvery800Samples) {
  AudioRig rig;
  ASSERT_TRUE(rig.attach());
  rig.mic.deliver(std::vector<double>(400, 0.0));
  rig.loop->pass();
  EXPECT_FALSE(rig.ingest->try_recv());
  rig.mic.deliver(std::vector<double>(400, 0.1));
  rig.loop->pass();
  const std::optional<IngestItem> item = rig.ingest->try_recv();
  ASSERT_TRUE(item);
  const auto& level = std::get<IngestItem::Level>(item->value);
  // The two deliveries make one reading: (400 × 0 + 400 × 0.01) / 800 = 0.005, whose root is about
  // 0.071.
  EXPECT_NEAR(level.rms, std::sqrt(0.005), 1e-4);
  EXPECT_FALSE(level.speech);
  // Inside an utterance the reading says so.
  rig.speech(4);
  std::optional<IngestItem::Level> last;
  while (std::optional<IngestItem> next = rig.ingest->try_recv()) last = std::get<IngestItem::Level>(next->value);
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->speech);
}

TEST(AudioLoopTest, PartialRequestsEvery250MsSlowerWhenNothingChangesNeverQueued) {
  AudioRig rig;
  ASSERT_TRUE(rig.attach());
  std::vector<int> seen_at;
  // Each turn delivers one frame of 32 ms but moves the clock by 50, so the times below are clock
  // times, not positions in the audio.
  for (int t = 50; t <= 2000; t += 50) {
    rig.frames(1, t <= 250 ? 0.0 : kSpeech, std::chrono::milliseconds(50));
    // From 1700 to 1900 the previous partial is still being decoded: the slot stays full.
    if (t >= 1700 && t < 1950) continue;
    if (std::optional<PartialRequest> request = rig.partials->try_recv()) {
      seen_at.push_back(t);
      EXPECT_EQ(request->utterance_sequence, rig.shared->utterance_sequence.load());
      EXPECT_EQ(request->utterance_start_ms, 0u);
      EXPECT_FALSE(request->samples.empty());
    }
    // Three unchanged results stretch the gap from 250 to 500 ms, so 950 is followed by 1450. Back
    // at 0, the next request is due at 1700.
    if (t == 950) rig.shared->unchanged_partials.store(3);
    if (t == 1450) rig.shared->unchanged_partials.store(0);
  }
  // The utterance opens at 400 ms; 1950 collects the request sent at 1700, whose clock lets the next
  // one go at once.
  EXPECT_THAT(seen_at, ElementsAre(450, 700, 950, 1450, 1950, 2000));
}

TEST(AudioLoopTest, AFlushBehindALoadingEngineIsToldOnceThatItWaits) {
  const IngestItem pending9{IngestItem::FlushPending{std::string(kWarmingFlushNote), 9}};
  const IngestItem pending10{IngestItem::FlushPending{std::string(kWarmingFlushNote), 10}};
  {
    AudioRig rig;
    rig.readiness->set(false);
    ASSERT_TRUE(rig.attach());
    rig.silence(5);
    rig.speech(6);
    rig.request(9);
    EXPECT_THAT(rig.ingest_items(), ElementsAre(kClear, pending9));
    EXPECT_THAT(describe(rig.finals_items()), ElementsAre("Final 0-352 10752", "Flush 9"));
    // The same id again gets no second note. Flush 10 gets its own although no new speech came,
    // because nothing here has decoded the utterance cut by flush 9.
    rig.request(9);
    EXPECT_THAT(rig.ingest_items(), ElementsAre(kClear));
    rig.request(10);
    EXPECT_THAT(rig.ingest_items(), ElementsAre(kClear, pending10));
    rig.readiness->set(true);
    rig.request(11);
    EXPECT_THAT(rig.ingest_items(), ElementsAre(kClear));
  }
  {
    AudioRig rig;
    rig.readiness->set(false);
    ASSERT_TRUE(rig.attach());
    rig.silence(5);
    // Nothing was said, so no decode waits for the engine and the flush needs no note.
    rig.request(3);
    EXPECT_THAT(rig.ingest_items(), ElementsAre(kClear));
    EXPECT_THAT(describe(rig.finals_items()), ElementsAre("Flush 3"));
  }
}

TEST(AudioLoopTest, TheFirstAudioIsTracedAndTheWakerHoldsTheSubscriptionsSemaphore) {
  AudioRig rig;
  // Set before attach(), which moves the parts away.
  rig.parts->trace = true;
  // The trace counts from the attach, so it reads 0 ms and not 1000.
  rig.now += std::chrono::milliseconds(1000);
  ASSERT_TRUE(rig.attach());
  EXPECT_NE(*rig.shared->waker.lock(), nullptr);
  rig.loop->pass();
  EXPECT_THAT(rig.logs, IsEmpty());
  rig.silence(2);
  EXPECT_THAT(rig.logs, ElementsAre("trace: first audio chunk 0 ms after start"));
}

// After a forced takeover the subscription reads nothing and its audio wakes belong to the new
// subscriber: the loop paces itself on a semaphore of its own, which a stop still releases.
TEST(AudioLoopTest, AStaleSubscriptionPacesTheLoopOnItsOwnWaker) {
  using namespace std::chrono_literals;
  // Built by hand instead of with AudioRig, because the test steps the service itself and looks at
  // which semaphore each pass waits on.
  FakeAudioInput mic{InputConfig{16000, 1, SampleFormat::F32}};
  CaptureTelemetry telemetry;
  CaptureInstant now{};
  CaptureServiceOptions options;
  options.clock = [&] { return now; };
  // Never blocks: a queued command is taken first, and otherwise the wait times out once now has
  // reached the deadline. Each run_once() is thus one step under the test's control.
  options.wait = [&](Receiver<CaptureCommand>& commands, std::stop_token, std::optional<CaptureInstant> deadline) {
    CaptureWake wake;
    wake.command = commands.try_recv();
    if (!wake.command) wake.timed_out = deadline && now >= *deadline;
    return wake;
  };
  options.telemetry = &telemetry;
  options.log = [](std::string_view) {};
  CaptureService service(mic, std::move(options));
  const CaptureClient client = service.client();

  auto [ingest_sender, ingest] = make_channel<IngestItem>();
  auto [finals_sender, finals] = make_channel<FinalsItem>();
  auto [partial_sender, partials] = make_partial_slot();
  auto [request_sender, request_receiver] = make_channel<std::uint64_t>();
  auto shared = std::make_shared<BackendShared>();
  std::vector<std::pair<WakeSemaphore*, std::chrono::milliseconds>> waits;
  AudioLoopHooks hooks;
  hooks.wait = [&](WakeSemaphore& wake, std::chrono::milliseconds at_most) { waits.emplace_back(&wake, at_most); };
  hooks.segmenter = test::audible_segmenter;
  hooks.min_rms = 0.005f;

  // The service handles the request in one step, and begin() is then given the finished
  // subscription, so nothing here depends on a service thread.
  PendingAttach first = client.request_attach();
  ASSERT_TRUE(service.run_once());
  std::unique_ptr<AudioLoop> loop = AudioLoop::begin(
      AudioLoopParts{std::move(ingest_sender), std::move(finals_sender), std::move(partial_sender),
                     std::move(request_receiver), shared, nullptr, 700, false, true},
      *first.try_take(), hooks);
  ASSERT_TRUE(loop);
  // Kept to compare addresses with the semaphore in use after the takeover.
  WakeSemaphore* const subscription_wake = shared->waker.lock()->get();
  loop->pass();

  PendingAttach second = client.request_attach();
  // Takes in the request while the first subscription is still held. Once now has moved by
  // kTakeoverWait, the next step stops waiting for it and forces the takeover.
  ASSERT_TRUE(service.run_once());
  now += CaptureService::kTakeoverWait;
  ASSERT_TRUE(service.run_once());
  ASSERT_TRUE(second.try_take().value());
  loop->pass();
  loop->pass();
  // The slot now holds the loop's own semaphore. Both later waits use it, so it is made once and
  // not on each pass.
  std::shared_ptr<WakeSemaphore> own = *shared->waker.lock();
  ASSERT_EQ(waits.size(), 3u);
  EXPECT_EQ(waits[0], std::make_pair(subscription_wake, 200ms));
  EXPECT_EQ(waits[1], std::make_pair(own.get(), 200ms));
  EXPECT_EQ(waits[2], std::make_pair(own.get(), 200ms));
  EXPECT_NE(own.get(), subscription_wake);
  shared->stop.store(true);
  // wake() releases whatever the slot holds, so a stop reaches the loop only because the loop put
  // its own semaphore there.
  shared->wake();
  EXPECT_TRUE(own->try_acquire());
  EXPECT_FALSE(loop->pass());
}

}  // namespace
}  // namespace quillon
