// The take thread over the capture service and a fake microphone, the real voice-activity model, a
// recording local engine and the realtime fakes. The test waits on what the take sends (a level per
// chunk read) and on what the fakes record, never on the clock.
#include "streaming/streaming_take.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <semaphore>
#include <string>
#include <vector>

#include "audio_testing/fake_audio_input.h"
#include "audio_testing/wav_file.h"
#include "cloud_testing/fake_realtime.h"
#include "listening/decoder_requests.h"
#include "local_backend_testing/recording_engine.h"
#include "app_testing/take_test_support.h"

namespace quillon {
namespace {

using std::chrono::milliseconds;

// The speech clip is read once and shared by the tests. A failed read fails the test that asked
// first and leaves an empty vector behind for later callers.
const std::vector<float>& jfk() {
  static const std::vector<float> samples = [] {
    Result<std::vector<float>> read = test::read_speech_wav(QUILLON_JFK_WAV);
    EXPECT_TRUE(read) << (read ? "" : read.error());
    return read ? std::move(read).value() : std::vector<float>{};
  }();
  return samples;
}

// Widening float to double is exact, so the sample values reach the fake microphone unchanged.
std::vector<double> as_doubles(std::span<const float> samples) { return {samples.begin(), samples.end()}; }

const std::string kUnavailable = "cloud_unavailable: cloud stream unavailable \u2014 finishing locally";
const std::string kUsedLocal = "local_covered: used local recognition";

// Everything one take needs, wired to fakes the test can steer. The lambdas in `services` and the
// capture log capture `this`, so a rig must stay where it was constructed.
struct TakeRig {
  TakeRig() {
    CaptureServiceOptions options;
    options.telemetry = &telemetry;
    options.log = [this](std::string_view line) {
      std::lock_guard lock(capture_mutex);
      capture_lines.emplace_back(line);
    };
    capture = std::make_unique<CaptureService>(mic, std::move(options));
    capture->start();
    services.attach = [this] { return capture->client().attach(); };
    services.segmenter = make_silero_segmenter;
    services.helpers = &helpers;
    services.timing = manual.timing();
    services.warming_ceiling = [] { return milliseconds(1'000); };
    services.log = journal.log();
    // With `gated` false the take waits as it does in the program. With it true each wait uses up
    // one permit, so the test decides when the take next looks at the capture ring.
    services.wait_for_audio = [this](CaptureSubscription& subscription) {
      if (!gated.load()) return subscription.wait_for_audio();
      gate.acquire();
    };
  }
  // The order matters: the stop flag comes first, then enough permits to get a take out of the
  // gate, then the reapers, which join the take. The helpers come last because the take can hand
  // them work until it has ended. After end() this runs stop() a second time.
  ~TakeRig() {
    stop();
    gate.release(1'000);
    reapers.stop_and_join();
    helpers.stop_and_join();
  }

  void start() {
    // Built here and not in the constructor, so that what a test put into `opener_script` before
    // start() is already in place.
    services.realtime = realtime.services();
    StreamingConfig config;
    config.take_id = "rt-1";
    // A recognisable key that a test can search the log lines for.
    config.route = RealtimeByok{"key-never-logged"};
    config.budget = milliseconds(400);
    config.notices = journal.sink();
    config.engine = engine;
    config.readiness = readiness;
    auto [sender, receiver] = make_channel<IngestItem>();
    // The receiver exists only from here on, so play(), request() with until_done(), and end() all
    // need start() first.
    ingest.emplace(std::move(receiver));
    ASSERT_TRUE(start_streaming_session(take, std::move(config), std::move(sender), services, reapers).ok());
  }
  // What stop_listening does to a streaming take; the reaper then joins it.
  void stop() {
    take->worker_channel.lock()->reset();
    // Set before the wake-up: a take woken first could look, find no stop and go back to waiting.
    take->stop.store(true);
    if (auto waker = *take->waker.lock()) waker->release();
  }
  // Goes through the application's own request function, so the flush id reaches the take by the
  // same channel stop() resets.
  void request(std::uint64_t flush_id) {
    ListenBackend backend{take};
    send_decoder_request(backend, flush_id);
  }
  // Plays `samples` and waits until the take has read them (its level for the chunk).
  void play(std::span<const float> samples) {
    mic.deliver(as_doubles(samples));
    // Returns at the first level it receives, so it relies on no level from an earlier delivery
    // being left unread.
    await_level();
  }
  void await_level() {
    for (;;) {
      std::optional<IngestItem> item = ingest->recv();
      ASSERT_TRUE(item) << "the take ended";
      if (std::holds_alternative<IngestItem::Level>(item->value)) return;
      // Words or notices of failure met on the way to a level are kept, so until_done() and end()
      // still report them.
      items.push_back(test::describe(*item));
    }
  }
  // Every item up to the FlushDone for `flush_id`, levels left out.
  std::vector<std::string> until_done(std::uint64_t flush_id) {
    // The trailing space keeps ids apart: without it, waiting for 1 would also accept "done 12
    // Landed".
    const std::string done = "done " + std::to_string(flush_id) + " ";
    for (;;) {
      std::optional<IngestItem> item = ingest->recv();
      // A closed channel ends the wait, so a missing answer shows up as a failed comparison and
      // not as a hang.
      if (!item) break;
      if (std::holds_alternative<IngestItem::Level>(item->value)) continue;
      items.push_back(test::describe(*item));
      if (items.back().starts_with(done)) break;
    }
    // The list is cumulative since start() and is not cleared, which is why a test with a second
    // request looks only at back().
    return items;
  }
  // Ends the take and answers what it sent besides levels.
  std::vector<std::string> end() {
    stop();
    reapers.stop_and_join();
    // Drained after the join, when the take can send nothing more.
    for (std::string& item : test::drain(*ingest)) items.push_back(std::move(item));
    return items;
  }
  std::vector<std::string> capture_log() {
    // Capture may log from another thread, so the lines are copied under the same mutex that
    // guards the writes.
    std::lock_guard lock(capture_mutex);
    return capture_lines;
  }

  // At 16 kHz mono, 16'000 samples are one second, and the counts the tests deliver are the counts
  // they expect back.
  test::FakeAudioInput mic{InputConfig{16000, 1, SampleFormat::F32}};
  CaptureTelemetry telemetry;
  std::mutex capture_mutex;
  std::vector<std::string> capture_lines;
  std::unique_ptr<CaptureService> capture;
  test::FakeRealtime realtime;
  test::TakeJournal journal;
  std::shared_ptr<test::RecordingEngine> engine = std::make_shared<test::RecordingEngine>();
  std::shared_ptr<test::SwitchedReadiness> readiness = std::make_shared<test::SwitchedReadiness>(true);
  test::ManualTiming manual;
  std::atomic<bool> gated{false};
  std::counting_semaphore<> gate{0};
  TakeServices services;
  std::optional<Receiver<IngestItem>> ingest;
  std::vector<std::string> items;
  // Shared with the session; the rig's own reference lets a test read the counters after the take
  // has ended.
  std::shared_ptr<StreamingTakeState> take = std::make_shared<StreamingTakeState>();
  WorkerGroup helpers;
  WorkerGroup reapers;
};

// Three chunks of 8'000, 8'000 and 4'000 samples arrive while the opener is held, so the cloud
// must get them as a single push of 20'000. The fourth, of 1'600, follows the live path.
TEST(StreamingTake, AnOpenThatTakesAWhileGetsTheBacklogInOnePush) {
  TakeRig rig;
  rig.realtime.opener_script.held = true;
  rig.realtime.opener_script.stream.finish = test::timed_words({"and", "so"});
  rig.start();
  rig.realtime.record->wait_for("opening");  // attached: the opener starts after the attach
  const std::span<const float> speech(jfk());
  rig.play(speech.subspan(0, 8'000));
  rig.play(speech.subspan(8'000, 8'000));
  rig.play(speech.subspan(16'000, 4'000));
  rig.realtime.opener()->release();
  // The take leaves the open phase at its next look (within 100 ms).
  rig.realtime.record->wait_for("arbiter soft_budget=650 scribe-realtime/parakeet threshold=2");
  // Played only once the arbiter exists. Any earlier, these 1'600 samples could join the backlog
  // and the single push would be 21'600.
  rig.play(speech.subspan(20'000, 1'600));
  rig.request(9);
  EXPECT_EQ(rig.until_done(9),
            (std::vector<std::string>{"words [and so] scribe-realtime/-", "boundary 550", "done 9 Landed"}));
  // Joins the take before the record is read, so that the closing entries at its end are included.
  rig.end();

  const std::vector<std::string> record = rig.realtime.record->entries();
  // The whole record in order: the backlog goes to the pump before the arbiter is made, while a
  // later chunk reaches the arbiter first and the pump second.
  const std::vector<std::string> expected = {"opening",
                                             "open",
                                             "session_started 5000",
                                             "stream base_ms=0 budget=400 duration=5000",
                                             "pump spawned",
                                             "pump push 20000",
                                             "cloud push 20000",
                                             "arbiter soft_budget=650 scribe-realtime/parakeet threshold=2",
                                             "arbiter ingest 1600",
                                             "pump push 1600",
                                             "cloud push 1600",
                                             "hard deadline 2600",
                                             "arbiter finish",
                                             "cloud finish",
                                             "cloud closed",
                                             "pump dropped"};
  EXPECT_EQ(record, expected);
  EXPECT_EQ(rig.journal.notices(), std::vector<std::string>{}) << "the cloud won";
  EXPECT_EQ(rig.journal.lines().at(0), "realtime_stream_open: model=default base_ms=0 route=byok keyterms=0");
  for (const std::string& line : rig.journal.lines()) EXPECT_EQ(line.find("key-never-logged"), std::string::npos);
  EXPECT_EQ(rig.realtime.opener()->request().request_id, "rt-1");
  // Audio buffered during the opening counts too: 20'000 + 1'600.
  EXPECT_EQ(rig.take->sample_counter.load(), 21'600u);
}

// The stop comes while the opener is still held, so the take has to end without waiting for it,
// and the stream that opens afterwards has no take left to use it.
TEST(StreamingTake, AStopWhileOpeningSendsNothingDetachesAndClosesTheLateStream) {
  TakeRig rig;
  rig.realtime.opener_script.held = true;
  rig.start();
  rig.realtime.record->wait_for("opening");
  rig.play(std::vector<float>(1'600, 0.0f));
  // An empty list means that neither a "done" nor a "failed" item was sent, since nobody asked for
  // a finish.
  EXPECT_EQ(rig.end(), std::vector<std::string>{});

  // The microphone is free at once: a new subscriber is not queued behind the take.
  ASSERT_TRUE(rig.capture->client().attach().ok());
  for (const std::string& line : rig.capture_log()) EXPECT_EQ(line.find("queued"), std::string::npos) << line;
  // Released only after the take was joined; the stream must still be closed, and no pump may be
  // started for it.
  rig.realtime.opener()->release();
  rig.realtime.record->wait_for("cloud closed");
  EXPECT_FALSE(rig.realtime.record->contains("pump spawned"));
}

TEST(StreamingTake, AFailedOpenIsLoggedAndNoticedOnceAndTheShadowFinishes) {
  TakeRig rig;
  rig.realtime.opener_script.open_error = "cloud realtime: refused";
  // The second argument moves the word times: the last word ends at 650 here, against 550 in the
  // tests that leave it out.
  rig.engine->script_words(test::timed_words({"ask", "not"}, 100));
  rig.start();
  // Waiting for the notice puts the request after the failed open. A request during the opening
  // would take the early-release path and put that reason into the words' route.
  rig.journal.wait_for_notice(kUnavailable);
  rig.play(std::span<const float>(jfk()).subspan(0, 16'000));
  rig.request(3);
  EXPECT_EQ(rig.until_done(3),
            (std::vector<std::string>{"words [ask not] parakeet/-", "boundary 650", "done 3 Landed"}));
  rig.request(4);
  EXPECT_EQ(rig.until_done(4).back(), "done 4 Empty") << "a later request is answered empty";
  rig.end();
  // One notice for the failed open and one at the finish, when local words landed; request 4 adds
  // none.
  EXPECT_EQ(rig.journal.notices(), (std::vector<std::string>{kUnavailable, kUsedLocal}));
  EXPECT_EQ(rig.journal.lines(),
            std::vector<std::string>{
                "streaming_fallback: realtime open failed (cloud realtime: refused) \u2014 local stream only"});
  // A single call also shows that the second request decodes nothing again. It is an ASSERT
  // because the next line indexes the list.
  ASSERT_EQ(rig.engine->calls().size(), 1u);
  EXPECT_EQ(rig.engine->calls()[0].samples, 16'000u) << "the shadow decodes the whole take at the finish";
}

TEST(StreamingTake, MoreThanThirtySecondsOfOpeningLeavesTheCloudOut) {
  TakeRig rig;
  rig.realtime.opener_script.held = true;
  rig.start();
  rig.realtime.record->wait_for("opening");
  const std::vector<float> quiet(16'000, 0.0f);
  // One second at a time, each read before the next is delivered: the ring holds far less than 31
  // s, so a single delivery would lose samples in capture instead of overflowing the backlog.
  for (int second = 0; second < 31; ++second) rig.play(quiet);
  rig.realtime.opener()->release();
  rig.realtime.record->wait_for("cloud closed");  // the take left the open phase and closed the stream
  rig.request(2);
  EXPECT_EQ(rig.until_done(2).back(), "done 2 Empty") << "silence, no words";
  rig.end();
  EXPECT_FALSE(rig.realtime.record->contains("pump spawned"));
  // 31 × 16'000 = 496'000 samples against a bound of 480'000 leaves 16'000 trimmed. The shadow
  // still received them, so the loss concerns the cloud alone.
  EXPECT_EQ(rig.journal.lines().at(1), "streaming_backlog_trimmed: samples=16000 (cloud-only loss)");
  EXPECT_EQ(rig.journal.notices().at(0),
            "cloud_unavailable: cloud missed the start of the take \u2014 finishing locally");
}

// The finish request arrives while the opener is held, and the answer must come without it. With
// speech the local words land and a second notice says so; with silence the answer is Empty and
// only the release is announced.
TEST(StreamingTake, AReleaseBeforeTheOpenFinishesEarlyOnTheShadow) {
  struct Case {
    const char* name;
    bool speech;
    std::vector<std::string> items;
    std::vector<std::string> notices;
  };
  // The same reason appears twice: in the notice, and after the slash in the route of the words.
  const std::string released = "cloud_unavailable: released before the cloud stream opened \u2014 finishing locally";
  const Case cases[] = {
      {"speech with words",
       true,
       {"words [we choose] parakeet/released before the cloud stream opened", "boundary 550", "done 5 Landed"},
       {released, kUsedLocal}},
      {"silence", false, {"done 5 Empty"}, {released}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TakeRig rig;
    rig.realtime.opener_script.held = true;
    if (c.speech) rig.engine->script_words(test::timed_words({"we", "choose"}));
    rig.start();
    rig.realtime.record->wait_for("opening");
    const std::vector<float> quiet(48'000, 0.0f);
    rig.play(c.speech ? std::span<const float>(jfk()).subspan(0, 48'000) : std::span<const float>(quiet));
    rig.request(5);
    EXPECT_EQ(rig.until_done(5), c.items);
    rig.end();
    EXPECT_EQ(rig.journal.notices(), c.notices);
    // The take is already over, so the stream opening now can only be closed.
    rig.realtime.opener()->release();
    rig.realtime.record->wait_for("cloud closed");
    EXPECT_FALSE(rig.realtime.record->contains("pump spawned"));
  }
}

// The gate holds the take back while more audio is delivered than the ring can take, which makes
// the size of each loss exact.
TEST(StreamingTake, TwoCaptureGapsGiveTwoLinesAndOneNotice) {
  TakeRig rig;
  rig.realtime.opener_script.open_error = "cloud realtime: refused";
  rig.start();
  rig.journal.wait_for_notice(kUnavailable);
  rig.gated.store(true);
  // From the next wait on the take waits for the gate; one permit too many costs it one empty look.
  rig.mic.deliver(as_doubles(std::vector<float>(160, 0.0f)));
  rig.gate.release();
  rig.await_level();
  // The ring takes 65'536 samples, so each delivery of this size has its last 800 refused.
  const std::vector<float> too_much(65'536 + 800, 0.0f);
  for (int gap = 0; gap < 2; ++gap) {
    rig.mic.deliver(as_doubles(too_much));
    rig.gate.release();
    rig.await_level();
  }
  // The flag is cleared before the permit is given; in the other order the take could come round
  // and block at the gate again.
  rig.gated.store(false);
  rig.gate.release();
  rig.request(6);
  // Two losses of 800 make 1'600 samples, which is 100 ms at 16 kHz. Any loss turns the answer
  // into Failed with the total in it.
  EXPECT_EQ(rig.until_done(6).back(), "done 6 Failed ~100ms of microphone audio was lost \u2014 take incomplete");
  rig.end();
  EXPECT_EQ(rig.journal.notices(),
            (std::vector<std::string>{kUnavailable,
                                      "capture_degraded: microphone audio dropped \u2014 transcript may be incomplete",
                                      "both_failed: recognition failed \u2014 nothing landed"}));
  const std::vector<std::string> lines = rig.journal.lines();
  // Each gap has its own log line, although the notice above appears once.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "streaming_capture_gap: lost_samples=800"), 2);
}

// Unplugged before start(), so the attach itself fails. The take reports one failure, and the
// empty record shows that the opener was never started.
TEST(StreamingTake, ACaptureThatCannotAttachFailsTheTake) {
  TakeRig rig;
  rig.mic.unplug();
  rig.start();
  rig.reapers.stop_and_join();
  // No "done 0" arrives; the loop ends because the channel closes when the take is gone.
  EXPECT_EQ(rig.until_done(0), std::vector<std::string>{"failed no input device"});
  EXPECT_EQ(rig.realtime.record->entries(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quillon
