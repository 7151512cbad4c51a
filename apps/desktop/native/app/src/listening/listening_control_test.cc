/*
 * Drives starting, stopping and the toggle of listening against a headless shell. The fixture's
 * services record configs, deferred loads and ingest receivers and start no backend, so the tests
 * built on them check choices: which engine, which refusal, which events, how far the ListenId
 * moved. Only microphone prompts run on worker threads there, and tests join those before they
 * look at the outcome. Two tests near the end put real threads behind the services, feed scripted
 * audio and read the ingest channel themselves.
 */
#include "listening/listening_control.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_testing/fake_audio_input.h"
#include "capture/capture_service.h"
#include "ingest/ingest_loop.h"
#include "listening/decoder_requests.h"
#include "tray/tray_title.h"
#include "local_backend_testing/backend_rig.h"
#include "local_backend_testing/recording_engine.h"
#include "parakeet/parakeet_engine.h"
#include "pill_state/pill_state.h"
#include "platform_testing/scoped_env.h"
#include "preparation/cloud_gate.h"
#include "preparation/prepare_engine.h"
#include "shell_testing/error_text.h"
#include "shell_testing/headless_test_shell.h"
#include "listening/listening.h"
#include "tray/tray_menu.h"
#include "streaming/take_notices.h"
#include "app_testing/scripted_mic_permission.h"
#include "app_base_testing/app_fixture.h"

namespace quillon {
namespace {

// The dash stands as itself: the JSON writer does not escape it.
const std::string kWarmingHintJson = R"({"kind":"hint","message":"capturing — engine warming, ink will catch up"})";

// The application over a headless shell with its tray and windows, and listening services that record
// what they are asked to start instead of starting threads.
struct ListeningFixture : ::testing::Test {
  ListeningFixture() {
    for (const char* label : {"main", "pill"}) {
      platform::WindowSpec spec;
      spec.label = label;
      spec.visible = false;
      EXPECT_EQ(platform::error_text(shell.create_window(spec)), "");
    }
    EXPECT_EQ(platform::error_text(shell.create_tray(kTrayId, tray_icon(), build_tray_menu(false, std::nullopt),
                                                     [](std::string_view) {})),
              "");
    // Shares the state of `base` but has its own shell, so windows and tray are those made above.
    app = std::make_shared<Application>(base.state, shell);
    services.mic = &mic;
    // Null is the answer for a backend that could not run; start_listening still stores the slot
    // and sets the flag, which is enough to test a start and a stop.
    services.start_local = [this](LocalBackendConfig config, IngestSender) -> std::shared_ptr<LocalBackend> {
      std::lock_guard lock(mutex);
      started.push_back(std::move(config));
      return nullptr;
    };
    services.start_deferred_load = [this](const Application&) {
      auto [sender, receiver] = make_channel<EngineLoadResult>();
      std::lock_guard lock(mutex);
      // The kept sender leaves the load pending, so the engine given out stays not ready.
      deferred_loads.push_back(std::move(sender));
      return std::make_shared<DeferredEngine>(std::move(receiver));
    };
    services.provider_key = [this](std::string_view) { return key; };
    services.spawn_ingest = [this](const Application&, Receiver<IngestItem> receiver) {
      std::lock_guard lock(mutex);
      ingest_receivers.push_back(std::move(receiver));
      // As the contract asks: fetch_add gives the old id, so 4 becomes 5 and 5 is returned.
      return listen_id().fetch_add(1) + 1;
    };
    services.log = [this](std::string_view line) {
      std::lock_guard lock(mutex);
      lines.emplace_back(line);
    };
  }
  // Prompt threads use `app`, `services`, the mutex and the vectors, so they must end before the
  // members go.
  ~ListeningFixture() override { app->join_workers(); }

  AppState& state() { return *base.state; }
  void choose(const std::string& label, bool consent = false) {
    auto settings = state().settings->lock();
    settings->model = label;
    settings->cloud_consented = consent;
  }
  // Puts an engine into the slot under any label, so that a test can make it match or differ from
  // the chosen one.
  void load(const std::string& label) { *state().decoder.lock() = LoadedDecoder{label, engine}; }
  std::string title() { return shell.tray(kTrayId)->title; }
  std::size_t sent(std::string_view event) { return shell.sent_named(event).size(); }
  std::size_t starts() {
    std::lock_guard lock(mutex);
    return started.size();
  }
  std::size_t loads() {
    std::lock_guard lock(mutex);
    return deferred_loads.size();
  }
  // Calls start_listening past the toggle: no pill refusal, no tray title, no document. An empty
  // text means success.
  std::string start_error(bool resume = false) {
    const Status status = start_listening(*app, resume, services);
    return status ? "" : status.error();
  }

  test::AppFixture base;
  platform::HeadlessTestShell shell;
  // Declared after `base` and `shell`, so it is destroyed before them.
  AppHandle app;
  RecordingMicAccess mic;
  ListeningServices services;
  std::shared_ptr<test::RecordingEngine> engine = std::make_shared<test::RecordingEngine>();
  std::optional<std::string> key;

  // Guards the vectors below, which the prompt thread may fill while the test reads them.
  std::mutex mutex;
  std::vector<LocalBackendConfig> started;
  std::vector<Sender<EngineLoadResult>> deferred_loads;
  std::vector<Receiver<IngestItem>> ingest_receivers;
  std::vector<std::string> lines;
};

using ListeningControl = ListeningFixture;

TEST_F(ListeningControl, ToggleStartsAndStopsWithTheTrayTitleAndANewListenId) {
  choose("parakeet-tdt-0.6b-v2");
  load("parakeet-tdt-0.6b-v2");
  // The id belongs to the process and carries over from test to test, so only steps from here
  // count.
  const ListenId before = listen_id().load();

  Result<bool> toggled = start_or_stop_listening(*app, services);
  ASSERT_TRUE(toggled.ok()) << toggled.error();
  EXPECT_TRUE(toggled.value());
  EXPECT_EQ(title(), "\u2581\u2581\u2581");
  // The start's step comes from spawn_ingest; the stop below adds its own even though this backend
  // has no threads.
  EXPECT_EQ(listen_id().load(), before + 1);
  EXPECT_TRUE(state().listening->load());
  EXPECT_TRUE(state().backend.lock()->has_value());
  ASSERT_EQ(starts(), 1u);
  EXPECT_EQ(started[0].engine, engine) << "the loaded engine of the chosen label is used";
  EXPECT_EQ(started[0].partials_engine, nullptr) << "Parakeet has no partials engine";
  EXPECT_TRUE(started[0].readiness->is_ready());
  EXPECT_EQ(started[0].end_silence_ms, 700u);
  EXPECT_EQ(started[0].prompt, kInitialPrompt);
  EXPECT_EQ(loads(), 0u);
  EXPECT_EQ(sent("pill"), 0u) << "no warming hint";
  // One document for each toggle; the plain start further down sends none.
  EXPECT_EQ(sent("doc"), 1u);

  // A start while a backend is stored changes nothing.
  EXPECT_EQ(start_error(), "");
  EXPECT_EQ(starts(), 1u);
  EXPECT_EQ(listen_id().load(), before + 1);

  toggled = start_or_stop_listening(*app, services);
  ASSERT_TRUE(toggled.ok()) << toggled.error();
  EXPECT_FALSE(toggled.value());
  EXPECT_EQ(title(), "");
  EXPECT_EQ(listen_id().load(), before + 2);
  EXPECT_FALSE(state().listening->load());
  EXPECT_FALSE(state().backend.lock()->has_value());
  EXPECT_EQ(sent("doc"), 2u);

  // A third toggle starts again with a new id.
  ASSERT_TRUE(start_or_stop_listening(*app, services).ok());
  EXPECT_EQ(listen_id().load(), before + 3);
  EXPECT_EQ(starts(), 2u);
}

TEST_F(ListeningControl, StopWithNoBackendClearsTheFlagAndMovesTheId) {
  // A flag without a backend: stop_listening clears it before it looks at the slot.
  state().listening->store(true);
  const ListenId before = listen_id().load();
  stop_listening(*app);
  EXPECT_FALSE(state().listening->load());
  EXPECT_EQ(listen_id().load(), before + 1);
}

TEST_F(ListeningControl, TheToggleRefusesWhileAPillTakeRunsOrFinishes) {
  struct Case {
    PillPhase phase;
    std::string_view refusal;
  };
  const Case cases[] = {
      {PillPhase::Pressed, kInsertionInProgress},
      {PillPhase::Hold, kInsertionInProgress},
      {PillPhase::Open, kInsertionInProgress},
      {PillPhase::Finishing, kFinishingPrevious},
  };
  for (const Case& c : cases) {
    state().pill->lock()->phase = c.phase;
    const Result<bool> toggled = start_or_stop_listening(*app, services);
    ASSERT_FALSE(toggled.ok());
    EXPECT_EQ(toggled.error(), c.refusal);
  }
  EXPECT_EQ(starts(), 0u);
  // The refusal comes before start_listening, so the microphone is not even asked for its status.
  EXPECT_EQ(mic.status_calls(), 0);
  EXPECT_EQ(sent("doc"), 0u);
}

TEST_F(ListeningControl, AMicrophoneThatIsOffStartsNothing) {
  mic.set_status(MicPermission::Denied);
  const Result<bool> toggled = start_or_stop_listening(*app, services);
  ASSERT_FALSE(toggled.ok());
  EXPECT_EQ(toggled.error(), "microphone access is off \u2014 check the sound settings, then try again");
  EXPECT_EQ(starts(), 0u);
  // No engine is loaded in this test, so a start that got past the microphone would have begun a
  // load.
  EXPECT_EQ(loads(), 0u);
  EXPECT_EQ(title(), "");
  EXPECT_FALSE(state().listening->load());
}

// Answers "undetermined" and holds the prompt open until the test answers it.
class PromptedMic final : public MicAccess {
 public:
  MicPermission status() override { return status_now.load(); }
  // Runs on the prompt thread and blocks there. It serves one request: get_future throws when
  // called a second time.
  MicPermission request() override {
    ++requests;
    asked.count_down();
    const MicPermission given = answer.get_future().get();
    // Set before the answer is returned, so the resumed start reads the new status and asks no
    // second time.
    status_now.store(given);
    return given;
  }
  std::atomic<MicPermission> status_now{MicPermission::Undetermined};
  std::atomic<int> requests{0};
  std::latch asked{1};
  std::promise<MicPermission> answer;
};

TEST_F(ListeningControl, TwoStartsWhileThePromptIsOpenStartOnePromptThreadThenTheAnswerResumes) {
  PromptedMic prompted;
  services.mic = &prompted;
  choose("parakeet-tdt-0.6b-v2");
  load("parakeet-tdt-0.6b-v2");

  const Result<bool> first = start_or_stop_listening(*app, services);
  const Result<bool> second = start_or_stop_listening(*app, services);
  ASSERT_FALSE(first.ok());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(first.error(), "answer the microphone prompt to start listening");
  EXPECT_EQ(second.error(), first.error());
  // From here the prompt is surely open: the thread is inside request() and waits for the answer.
  prompted.asked.wait();
  EXPECT_TRUE(mic_prompt_in_flight());
  EXPECT_EQ(starts(), 0u);

  prompted.answer.set_value(MicPermission::Granted);
  app->join_workers();  // the prompt thread has ended
  EXPECT_EQ(prompted.requests.load(), 1);
  EXPECT_FALSE(mic_prompt_in_flight());
  EXPECT_EQ(shell.sent_named("mic_access").at(0).payload_json, "\"granted\"");
  // The resume happens on the prompt thread, so tray title and flag were set before the join
  // returned.
  EXPECT_EQ(starts(), 1u) << "access granted to a toggle resumes listening";
  EXPECT_TRUE(state().listening->load());
  EXPECT_EQ(title(), "\u2581\u2581\u2581");
  EXPECT_EQ(lines, std::vector<std::string>{"mic granted \u2014 resuming listening"});
}

TEST_F(ListeningControl, ADeniedPromptTellsTheUserAndStartsNothing) {
  PromptedMic prompted;
  services.mic = &prompted;
  EXPECT_EQ(start_error(true), "answer the microphone prompt to start listening");
  // The promise keeps the answer, so it does not matter whether the thread has reached request()
  // yet.
  prompted.answer.set_value(MicPermission::Denied);
  app->join_workers();
  EXPECT_EQ(shell.sent_named("mic_access").at(0).payload_json, "\"denied\"");
  ASSERT_EQ(sent("app_error"), 1u);
  EXPECT_EQ(shell.sent_named("app_error")[0].payload_json,
            "\"microphone access is off \u2014 check the sound settings, then try again\"");
  EXPECT_EQ(starts(), 0u);
}

// A grant resumes listening only for the toggle's start, and only when nothing else listens or takes.
TEST_F(ListeningControl, AGrantResumesOnlyTheToggleAndOnlyWhenThePillIsIdle) {
  struct Case {
    const char* name;
    bool resume;
    PillPhase phase;
    std::size_t starts;
  };
  const Case cases[] = {
      {"toggle, pill idle", true, PillPhase::Idle, 1},
      {"pill start", false, PillPhase::Idle, 0},
      {"toggle, pill open", true, PillPhase::Open, 0},
      {"toggle, pill finishing", true, PillPhase::Finishing, 0},
  };
  choose("parakeet-tdt-0.6b-v2");
  load("parakeet-tdt-0.6b-v2");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the slot filled by a case before; a start that finds it full succeeds at once and
    // would open no prompt.
    stop_listening(*app);
    app->join_workers();
    app = std::make_shared<Application>(base.state, shell);  // a joined application starts no thread
    started.clear();
    lines.clear();
    state().pill->lock()->phase = c.phase;
    test::ScriptedMicPermissionSystem system(0, test::ScriptedMicPermissionSystem::Prompt::Yes);
    SystemMicAccess access(&system);
    services.mic = &access;
    // The shell keeps its events over all cases, so the new ones are counted from here.
    const std::size_t answers = sent("mic_access");

    // The direct start does not look at the pill; the phase matters only when the prompt thread
    // decides whether to resume.
    EXPECT_EQ(start_error(c.resume), "answer the microphone prompt to start listening");
    app->join_workers();
    EXPECT_EQ(system.prompts(), 1);
    EXPECT_FALSE(mic_prompt_in_flight());
    ASSERT_EQ(sent("mic_access"), answers + 1);
    EXPECT_EQ(shell.sent_named("mic_access").back().payload_json, "\"granted\"");
    EXPECT_EQ(starts(), c.starts);
    EXPECT_EQ(lines.size(), c.starts) << "the resume line comes with the resume only";
    EXPECT_EQ(sent("app_error"), 0u);
  }
  state().pill->lock()->phase = PillPhase::Idle;
}

// A prompt the system never answers keeps the mark: later starts answer the prompt text and open no
// second prompt. When it closes unanswered the status stays open, which is not access.
TEST_F(ListeningControl, APromptThatNeverAnswersKeepsEveryLaterStartWaiting) {
  test::ScriptedMicPermissionSystem system(0, test::ScriptedMicPermissionSystem::Prompt::NeverAnswers);
  SystemMicAccess access(&system);
  services.mic = &access;

  EXPECT_EQ(start_error(true), "answer the microphone prompt to start listening");
  // Waits until the prompt is really open; the start returns as soon as the thread is under way.
  system.wait_for_prompts(1);
  // The mark is taken, so neither kind of start gets as far as a second thread.
  for (bool resume : {true, false}) EXPECT_EQ(start_error(resume), "answer the microphone prompt to start listening");
  EXPECT_TRUE(mic_prompt_in_flight());
  EXPECT_EQ(request_mic_access(access), MicPermission::Undetermined) << "the command reads the status at once";
  EXPECT_EQ(system.prompts(), 1);
  // The event is sent after request() returns, which it has not done.
  EXPECT_EQ(sent("mic_access"), 0u);

  system.close_open_prompt();
  app->join_workers();
  EXPECT_FALSE(mic_prompt_in_flight());
  EXPECT_EQ(shell.sent_named("mic_access").at(0).payload_json, "\"undetermined\"");
  // Anything but Granted takes the path of a denial, so an unanswered prompt ends with the same
  // error.
  ASSERT_EQ(sent("app_error"), 1u);
  EXPECT_EQ(shell.sent_named("app_error")[0].payload_json,
            "\"microphone access is off \u2014 check the sound settings, then try again\"");
  EXPECT_EQ(starts(), 0u);
}

TEST_F(ListeningControl, HeldDecoderOrPartialLockNeverDelaysAStart) {
  choose("base.en");
  load("base.en");
  auto partials = std::make_shared<test::RecordingEngine>();
  *state().partial.lock() = SharedSpeechEngine(partials);

  for (StateLock held : {StateLock::Decoder, StateLock::Partial}) {
    SCOPED_TRACE(lock_name(held));
    std::latch taken(1), release(1);
    // Another thread holds the lock, as a preparation would, until `release` opens.
    std::jthread holder([&] {
      if (held == StateLock::Decoder) {
        auto guard = state().decoder.lock();
        taken.count_down();
        release.wait();
      } else {
        auto guard = state().partial.lock();
        taken.count_down();
        release.wait();
      }
    });
    taken.wait();
    // Called while the lock is held; a start that waited for it would hang here, since `release`
    // opens only afterwards.
    EXPECT_EQ(start_error(), "");
    release.count_down();
    holder.join();

    ASSERT_FALSE(started.empty());
    const LocalBackendConfig& config = started.back();
    if (held == StateLock::Decoder) {
      EXPECT_EQ(loads(), 1u) << "a busy decoder lock reads as not loaded";
      EXPECT_NE(config.engine, engine);
      EXPECT_FALSE(config.readiness->is_ready());
      // Each try stands alone: a busy decoder lock does not cost the partials engine.
      EXPECT_EQ(config.partials_engine, partials);
      EXPECT_EQ(shell.sent_named("pill").at(0).payload_json, kWarmingHintJson);
    } else {
      EXPECT_EQ(config.engine, engine);
      EXPECT_EQ(config.partials_engine, nullptr) << "a busy partial lock gives no partials engine";
    }
    // Without this the next round would find the slot full, and started.back() would be the old
    // config.
    stop_listening(*app);
  }
}

TEST_F(ListeningControl, AChangedLabelOrModelOverrideStartsADeferredLoad) {
  struct Case {
    const char* name;
    std::string setting;
    std::optional<std::string> override_model;
    bool warm;
  };
  // The loaded engine stays "base.en". QUILLON_MODEL wins over the setting, so "small.en" with the
  // override "base.en" is warm, and the reverse is not.
  const Case cases[] = {
      {"same label", "base.en", std::nullopt, true},
      {"setting changed", "small.en", std::nullopt, false},
      {"QUILLON_MODEL differs", "base.en", "small.en", false},
      {"QUILLON_MODEL names the loaded one", "small.en", "base.en", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedEnv model("QUILLON_MODEL", c.override_model);
    choose(c.setting);
    load("base.en");
    // Counts run on over the cases, so each case measures its own step.
    const std::size_t loads_before = loads();
    const std::size_t hints_before = sent("pill");
    EXPECT_EQ(start_error(), "");
    EXPECT_EQ(loads() - loads_before, c.warm ? 0u : 1u);
    EXPECT_EQ(sent("pill") - hints_before, c.warm ? 0u : 1u);
    EXPECT_EQ(started.back().engine == engine, c.warm);
    EXPECT_TRUE(state().listening->load()) << "capture starts at once either way";
    stop_listening(*app);
  }
}

TEST_F(ListeningControl, CloudRefusalsStartNothingAndDropAStoredCloudEngine) {
  struct Case {
    const char* name;
    std::string label;
    bool consent;
    bool labs;
    std::string_view refusal;
  };
  // The two streaming cases each lack one of labs and consent, which shows that either alone is
  // refused.
  const Case cases[] = {
      {"cloud without consent", "scribe-cloud", false, false, kCloudConsentNeeded},
      {"streaming without labs", "scribe-realtime", true, false, kLabsEngineNeeded},
      {"streaming without consent", "scribe-realtime", false, true, kCloudConsentNeeded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedEnv labs("QUILLON_LABS", c.labs ? std::optional<std::string>("1") : std::nullopt);
    choose(c.label, c.consent);
    load(c.label);
    const ListenId before = listen_id().load();
    EXPECT_EQ(start_error(), c.refusal);
    EXPECT_FALSE(state().decoder.lock()->has_value()) << "the stored cloud pair is dropped";
    // Spawning the ingest thread is what moves the id in a start, and a refusal comes long before
    // it.
    EXPECT_EQ(listen_id().load(), before);
    EXPECT_FALSE(state().listening->load());
  }
  EXPECT_EQ(starts(), 0u);
  EXPECT_EQ(loads(), 0u);
  EXPECT_EQ(mic.status_calls(), 0) << "the gate comes before the microphone";
  EXPECT_EQ(sent("pill"), 0u);
}

TEST_F(ListeningControl, HandsFreeLiveStreamingRunsOnTheLocalEngine) {
  test::ScopedEnv labs("QUILLON_LABS", "1");
  choose("scribe-realtime", true);
  // pill_listening is off, so the streaming label falls through to the local path.
  ASSERT_TRUE(start_or_stop_listening(*app, services).ok());
  EXPECT_EQ(starts(), 1u);
  const auto notices = shell.sent_named("cloud_fallback");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].label, "main");
  EXPECT_EQ(notices[0].payload_json, "\"hands-free uses the local engine \u2014 live streaming runs per dictation\"");
  EXPECT_EQ(lines,
            std::vector<std::string>{"streaming: hands-free session uses the local engine (streaming is per-dictation)"});
  // The "scribe-" prefix rules out partials here, even though the session is local.
  EXPECT_EQ(started[0].partials_engine, nullptr);
}

TEST_F(ListeningControl, ADictationOnLiveStreamingNeedsTheKeyAndStoresNothingWithoutIt) {
  test::ScopedEnv labs("QUILLON_LABS", "1");
  choose("scribe-realtime", true);
  // This flag turns the same label from a hands-free session into a live-streaming take.
  state().pill_listening->store(true);
  EXPECT_EQ(start_error(), "live streaming needs your ElevenLabs API key (BYOK)");
  EXPECT_EQ(starts(), 0u);
  EXPECT_EQ(loads(), 0u) << "no engine is loaded for a take that cannot run";
  // The slot must stay empty, or the next start would take it for a running backend and do
  // nothing.
  EXPECT_FALSE(state().backend.lock()->has_value());
  EXPECT_FALSE(state().listening->load());
}

// A pill take on live streaming in this build: the program's opener answers that live streaming is not
// available, so the take runs on its shadow (the stub Parakeet model on the real engine) over a
// scripted microphone and the real voice-activity model, and finishes with the shadow's words.
TEST_F(ListeningControl, APillTakeOnLiveStreamingFinishesOnTheShadowWhenTheCloudIsUnavailable) {
  test::TempDir models;
  // Writes the stub model into the temporary directory; the script runs there because of the `cd`.
  const std::string stub =
      "cd '" + models.path().string() + "' && " + QUILLON_PYTHON + " " + QUILLON_PARAKEET_STUB_SCRIPT + " >/dev/null";
  ASSERT_EQ(std::system(stub.c_str()), 0) << stub;
  auto parakeet = ParakeetEngine::load(models.path());
  ASSERT_TRUE(parakeet) << parakeet.error().text();
  // Two seconds of a gliding tone with some noise: the stub emits words for it.
  std::vector<float> tone(32'000);
  std::uint32_t noise = 1;
  for (std::size_t i = 0; i < tone.size(); ++i) {
    // A fixed seed gives the same noise on every run. The top 24 bits, scaled to 0..1 and shifted
    // by half, add between -0.05 and 0.05.
    noise = noise * 1664525u + 1013904223u;
    const double t = static_cast<double>(i) / 16000.0;
    // The phase grows with 200t + 300t², so the pitch climbs by 600 Hz a second, from 200 Hz to
    // 1400 Hz at the end.
    tone[i] = static_cast<float>(0.4 * std::sin(2 * M_PI * (200 + 300 * t) * t) +
                                 0.1 * (static_cast<double>(noise >> 8) / (1 << 24) - 0.5));
  }
  // Decoded in one piece by the same engine, to compare with what the take delivers.
  const Result<std::vector<SttWord>> expected = (*parakeet)->transcribe(tone, std::nullopt, 0);
  ASSERT_TRUE(expected.ok() && !expected->empty());

  test::FakeAudioInput mic_input{InputConfig{16000, 1, SampleFormat::F32}};
  CaptureTelemetry telemetry;
  const std::unique_ptr<CaptureService> capture = test::start_quiet_capture(mic_input, telemetry);
  std::condition_variable logged;
  std::vector<std::string> take_lines;
  services.take_services = [&](const Application& application) {
    // Starts from the program's services so that the real opener answers; only capture and log are
    // swapped.
    TakeServices take = program_listening_services().take_services(application);
    take.attach = [&capture] { return capture->client().attach(); };
    // Called from the take's threads, hence the mutex and the wake-up for the wait below.
    take.log = [&](std::string_view line) {
      std::lock_guard lock(mutex);
      take_lines.emplace_back(line);
      logged.notify_all();
    };
    return take;
  };
  test::ScopedEnv labs("QUILLON_LABS", "1");
  choose("scribe-realtime", true);
  *state().decoder.lock() = LoadedDecoder{"scribe-realtime", *parakeet};
  state().pill_listening->store(true);
  key = "k-123";
  // The count runs for the whole process, and the notice to the user must show one more.
  const std::uint32_t before = take_fallback_count(FallbackKind::CloudUnavailable);

  ASSERT_EQ(start_error(), "");
  EXPECT_EQ(starts(), 0u) << "no local backend";
  {
    std::unique_lock lock(mutex);
    // No sound is delivered before the cloud has been given up, so the whole take goes to the
    // shadow.
    logged.wait(lock, [&] { return !take_lines.empty() && take_lines[0].starts_with("streaming_fallback:"); });
    EXPECT_EQ(take_lines[0],
              "streaming_fallback: realtime open failed (cloud realtime: live streaming is not available in this "
              "build) \u2014 local stream only");
  }
  // The test stands where the ingest thread would and reads the channel itself.
  Receiver<IngestItem>& ingest = ingest_receivers.at(0);
  const auto read_level = [&] {
    for (;;) {
      std::optional<IngestItem> item = ingest.recv();
      ASSERT_TRUE(item);
      if (std::holds_alternative<IngestItem::Level>(item->value)) return;
    }
  };
  // Two blocks of 16,000 samples. Waiting for a level after each shows that sound is reaching the
  // take before more follows.
  for (std::size_t at = 0; at < tone.size(); at += 16'000) {
    mic_input.deliver(std::vector<double>(tone.begin() + at, tone.begin() + at + 16'000));
    read_level();
  }
  {
    // The block ends the guard early; stop_listening needs the same lock later.
    auto backend = state().backend.lock();
    ASSERT_TRUE(backend->has_value());
    send_decoder_request(**backend, 11);
  }
  std::vector<IngestItem> items;
  for (;;) {
    std::optional<IngestItem> item = ingest.recv();
    ASSERT_TRUE(item) << "the channel ended before the flush was answered";
    // Levels come at their own pace, so they are left out and the order of the rest can be checked
    // exactly.
    if (std::holds_alternative<IngestItem::Level>(item->value)) continue;
    items.push_back(*item);
    if (std::holds_alternative<IngestItem::FlushDone>(item->value)) break;
  }
  ASSERT_EQ(items.size(), 3u);
  const auto& words = std::get<IngestItem::Words>(items[0].value);
  EXPECT_EQ(words.words, *expected) << "the shadow's words, the whole take in one decode";
  EXPECT_EQ(words.notice, (FallbackNotice{0, 0, "parakeet", std::nullopt}));
  EXPECT_EQ(std::get<IngestItem::Boundary>(items[1].value).end_ms, expected->back().end_ms);
  EXPECT_EQ(std::get<IngestItem::FlushDone>(items[2].value), (IngestItem::FlushDone{FlushOutcome{FlushOutcome::Landed{}}, 11}));

  const auto notices = shell.sent_named("cloud_fallback");
  ASSERT_EQ(notices.size(), 1u) << "a local cover shows nothing";
  EXPECT_EQ(notices[0].payload_json, "\"cloud stream unavailable \u2014 finishing locally (" + std::to_string(before + 1) +
                                         "\u00d7 since launch)\"");
  EXPECT_EQ(shell.sent_named("pill").back().payload_json,
            R"({"kind":"hint","message":"cloud stream unavailable — finishing locally"})");

  // The take's log writes to locals of this test, so its threads must be joined before the body
  // ends.
  stop_listening(*app);
  app->join_workers();  // the reaper has joined the take
  EXPECT_FALSE(state().backend.lock()->has_value());
  // After the join no thread adds lines, so they are read without the mutex.
  for (const std::string& line : take_lines) EXPECT_EQ(line.find("k-123"), std::string::npos) << line;
}

// The real backend threads over a scripted microphone: a decoder request is answered through the
// ingest channel, and a stop ends every thread of the backend (the channel closes once they are gone).
TEST_F(ListeningControl, ARunningLocalBackendAnswersADecoderRequestAndAStopEndsItsThreads) {
  test::FakeAudioInput mic_input{InputConfig{16000, 1, SampleFormat::F32}};
  CaptureTelemetry telemetry;
  const std::unique_ptr<CaptureService> capture = test::start_quiet_capture(mic_input, telemetry);
  test::TurnCounter turns;
  LocalDecodeCounters counters;
  // Starts the real backend in place of the recording one, on the test's capture and with hooks
  // that count turns.
  services.start_local = [&](LocalBackendConfig config, IngestSender ingest) -> std::shared_ptr<LocalBackend> {
    config.capture = capture->client();
    config.hooks.log = [](std::string_view) {};
    config.hooks.counters = &counters;
    config.hooks.min_rms = 0.005f;
    config.hooks.segmenter = test::audible_segmenter;
    config.hooks.wait = turns.wait();
    return LocalBackend::start(std::move(config), std::move(ingest));
  };
  choose("parakeet-tdt-0.6b-v2");
  load("parakeet-tdt-0.6b-v2");
  // Scripted before the start, since the decode threads may use the engine from then on.
  engine->script_words(test::timed_words({"hello", "there"}));

  ASSERT_EQ(start_error(), "");
  turns.wait_for(1);  // attached
  // Delivers whole voice-activity frames and returns after a complete turn, so that the next step
  // does not overtake them.
  auto frames = [&](std::size_t count, double amplitude) {
    std::vector<double> samples(count * VadSegmenter::kFrameSamples);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = amplitude * std::sin(0.2 * static_cast<double>(i));
    mic_input.deliver(samples);
    turns.wait_for_a_whole_turn();
  };
  frames(5, 0.0);
  // A sine of amplitude 0.3 has an RMS of about 0.21, well above the 0.005 set in the hooks; the
  // five frames before are silence.
  frames(6, 0.3);
  {
    auto backend = state().backend.lock();
    ASSERT_TRUE(backend->has_value());
    EXPECT_TRUE(read_backend_progress(**backend).engine_ready);
    EXPECT_EQ(arm_finish_budget(**backend), std::chrono::milliseconds(4'000));
    // The request carries id 7, and the FlushDone with that id ends the loop below.
    send_decoder_request(**backend, 7);
  }
  Receiver<IngestItem>& ingest = ingest_receivers.at(0);
  std::vector<std::string> heard;
  for (;;) {
    std::optional<IngestItem> item = ingest.recv();
    ASSERT_TRUE(item) << "the channel ended before the flush was answered";
    if (const auto* words = std::get_if<IngestItem::Words>(&item->value))
      for (const SttWord& word : words->words) heard.push_back(word.text);
    if (const auto* done = std::get_if<IngestItem::FlushDone>(&item->value)) {
      EXPECT_EQ(done->flush_id, 7u);
      break;
    }
  }
  EXPECT_EQ(heard, (std::vector<std::string>{"hello", "there"}));

  stop_listening(*app);
  EXPECT_FALSE(state().backend.lock()->has_value());
  app->join_workers();  // the reaper has joined the decode threads
  // Reads what is left; recv() gives nothing once the last sender is gone, so a thread that still
  // ran would keep this loop waiting.
  while (ingest.recv()) {
  }
  // The stop empties only the backend slot, so the decoder stays loaded for the next start.
  EXPECT_EQ(engine.use_count(), 2) << "only the test and the stored decoder hold the engine";
}

TEST_F(ListeningControl, TheTrayTitleGoesThroughTheShellOnly) {
  update_tray_status(*app, "\u2585\u2587\u2585");
  EXPECT_EQ(title(), "\u2585\u2587\u2585");
  update_tray_listening(*app, false);
  EXPECT_EQ(title(), "");
  update_tray_listening(*base.app, true);  // windows without a tray: nothing to set, nothing fails
  // base.app has another shell; title() reads the fixture's own, which stays as it was.
  EXPECT_EQ(title(), "");
}

}  // namespace
}  // namespace quillon
