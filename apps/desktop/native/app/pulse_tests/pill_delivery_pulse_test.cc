// A held take delivered end to end: a private PulseAudio daemon whose microphone is a FIFO fed with
// jfk.wav, the program's capture service and listening, the stub Parakeet model on the real engine, the
// real store, a headless shell. The pill is driven through its summon, release and finish with an
// environment whose insertion is a recording double, so the words that reach "the target" can be read.
#include <gtest/gtest.h>

#if QUILLON_PRIVATE_PULSE

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "audio/pulse_audio_input.h"
#include "capture/capture_service.h"
#include "ingest/ingest_loop.h"
#include "listening/listening_control.h"
#include "logging/log_line.h"
#include "pulse_take_support.h"
#include "pill/finish_request.h"
#include "pill/pill_environment.h"
#include "pill/pill_finalize.h"
#include "pill/pill_release.h"
#include "pill/pill_summon.h"
#include "shell_testing/error_text.h"
#include "shell_testing/headless_test_shell.h"
#include "app_testing/recording_insertion.h"
#include "app_testing/recording_lens.h"
#include "app_testing/recording_target_apps.h"
#include "app_base_testing/app_fixture.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;

// Every step of the take that the test waits for, behind one condition: log lines and the ingest
// thread's snapshots.
class Progress {
 public:
  void log(std::string_view line) {
    log_line(line);
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
    changed_.notify_all();
  }
  void poke() {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  }
  // True once `condition` holds; false after `limit`, which only a fault reaches. Checked at every
  // step and every 50 ms besides, for the steps that tell nobody (the captures archive's worker).
  bool await(const std::function<bool()>& condition, std::chrono::seconds limit = 60s) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, 50ms);
    }
    return true;
  }
  std::vector<std::string> starting_with(std::string_view prefix) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const std::string& line : lines_)
      if (line.starts_with(prefix)) out.push_back(line);
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// The program's ingest side of the pill, with this test's environment where a take finishes.
class TestPillOperations final : public PillOperations {
 public:
  TestPillOperations(const PillEnvironment& env, Progress& progress) : env_(env), progress_(progress) {}
  std::optional<PostIngestSnapshot> emit_post_ingest_snapshot(const Application& app,
                                                              std::optional<PillOrigin> origin) override {
    std::optional<PostIngestSnapshot> snapshot = pill_operations().emit_post_ingest_snapshot(app, origin);
    progress_.poke();
    return snapshot;
  }
  void deliver_pill_notices(const Application& app, const std::vector<Outcome>& outcomes,
                            std::optional<PillOrigin> origin) override {
    pill_operations().deliver_pill_notices(app, outcomes, origin);
  }
  bool pill_finalize(const Application& app, FinishKind kind, AttemptId attempt, std::optional<FlushId> flush,
                     bool from_watchdog) override {
    return quillon::pill_finalize(app, env_, kind, attempt, flush, from_watchdog);
  }
  void finalize_and_signal(const Application& app, FinishKind kind, AttemptId attempt, FlushId flush) override {
    quillon::finalize_and_signal(app, env_, kind, attempt, flush);
  }
  void pill_backend_failed(const Application& app, AttemptId attempt, FlushId flush, const std::string& error,
                           const std::string& message) override {
    quillon::pill_backend_failed(app, env_, attempt, flush, error, message);
  }
  void start_paragraph_autocommit(const Application&, const PillGrace&) override {}
  void start_engine_await(const Application&, AttemptId, FlushId, FinishKind) override {}

 private:
  const PillEnvironment& env_;
  Progress& progress_;
};

std::size_t pill_words(AppState& state) {
  auto pill = state.pill->lock();
  return pill->take && pill->take->engine && pill->take->engine->tokens.size() > pill->take->token_watermark
             ? pill->take->engine->tokens.size() - pill->take->token_watermark
             : 0;
}

TEST(PillDeliveryThroughPulseAudio, AHeldTakeHandsTheWordsToTheTargetAndArchivesThemOnlyWhenAsked) {
  test::JfkMicrophone jfk = test::open_jfk_microphone();
  ASSERT_TRUE(jfk.source.has_value());
  const std::vector<std::int16_t>& pcm = jfk.pcm;
  const test::PipeSource* microphone = &*jfk.source;

  test::TempDir models;
  std::shared_ptr<ParakeetEngine> engine = test::load_stub_parakeet(models.path());
  ASSERT_NE(engine, nullptr);

  test::AppFixture base;
  AppState& state = *base.state;
  state.hydration_decided.store(true);
  state.settings->lock()->model = "parakeet-tdt-0.6b-v2";
  *state.decoder.lock() = LoadedDecoder{"parakeet-tdt-0.6b-v2", engine};
  set_program_audio_input(std::make_shared<PulseAudioInput>());

  platform::HeadlessTestShell shell;
  for (const char* label : {"main", "pill"}) {
    platform::WindowSpec spec;
    spec.label = label;
    spec.visible = false;
    ASSERT_EQ(platform::error_text(shell.create_window(spec)), "");
  }
  auto app = std::make_shared<Application>(base.state, shell);

  // The target: an editor in front with a focused field; the words it receives are recorded.
  const FrontApp editor{.name = "Editor", .pid = 42, .bundle_id = "org.example.editor"};
  test::RecordingTargetApps targets;
  targets.set_front_app(editor);
  test::RecordingLens lens;
  SummonRead read;
  read.pin = FieldPin{.element = "field-1", .window = "window-1"};
  lens.answer_read(read);
  test::RecordingInsertion insertion;

  Progress progress;
  PillEnvironment env = program_pill_environment();
  TestPillOperations operations(env, progress);
  ListeningServices services = program_listening_services();
  services.spawn_ingest = [&](const Application& to, Receiver<IngestItem> receiver) {
    const ListenId id = listen_id().fetch_add(1) + 1;
    (void)to.workers().start("", "failed to spawn thread",
                             [&to, &operations, id, receiver = std::move(receiver)](std::stop_token stop) mutable {
                               IngestNeighbours neighbours = program_ingest_neighbours();
                               neighbours.pill = &operations;
                               neighbours.send_hotkey = [](HotkeyCommand) { return true; };
                               IngestLoop loop(to, id, std::move(neighbours));
                               loop.run(receiver, std::move(stop));
                             });
    return id;
  };
  env.log = [&](std::string_view line) { progress.log(line); };
  env.start_listening = [&](const Application& to, bool resume) { return start_listening(to, resume, services); };
  env.update_tray_listening = [](const Application&, bool) {};
  env.send_hotkey = [](HotkeyCommand) { return true; };
  env.commit = nullptr;  // commit_take with this environment
  env.targets = &targets;
  env.lens = &lens;
  env.insertion = &insertion;

  // The microphone speaks jfk.wav at its own pace, over and over, while a take listens. Between takes
  // the source may stop reading its FIFO, and a write into a full FIFO would never return.
  std::jthread speaker([&](std::stop_token stop) {
    const std::size_t tenth = jfk.sample_rate / 10;
    std::size_t at = 0;
    while (!stop.stop_requested()) {
      if (!state.pill_listening->load()) {
        std::this_thread::sleep_for(100ms);
        continue;
      }
      const std::size_t n = std::min(tenth, pcm.size() - at);
      if (!microphone->write(std::as_bytes(std::span(pcm).subspan(at, n)))) return;
      at = (at + n) % pcm.size();
      std::this_thread::sleep_for(100ms);
    }
  });

  // One held take: summoned, released once its words have landed (long past the tap window), sent.
  const auto hold_take = [&](std::uint64_t press_id, std::size_t reports_before) {
    pill_summon(*app, env, press_id, PressSource::Shortcut);
    EXPECT_TRUE(progress.await([&] { return pill_words(state) > 0; })) << "no words reached the take";
    pill_release(*app, env, press_id);
    EXPECT_TRUE(progress.await([&] { return progress.starting_with("dictation: id=").size() > reports_before; }))
        << "the take did not finish";
    // As the dispatcher does on TeardownDone.
    pill_teardown_replay(*app, env);
  };
  const auto captured_words = [&] {
    return base.query("SELECT count(*) FROM tokens WHERE session_id = 'captures'");
  };

  hold_take(1, 0);
  ASSERT_TRUE(progress.await([&] { return captured_words() != "0"; })) << "the commit was not archived";
  const std::vector<RenderedText> delivered = insertion.texts();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_FALSE(delivered[0].plain.empty());
  EXPECT_EQ(delivered[0].plain, *state.commit->lock()) << "the take's formed text reached the target";
  const std::vector<std::string> reports = progress.starting_with("dictation: id=");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find(" outcome=ok "), std::string::npos) << reports[0];
  EXPECT_TRUE(reports[0].ends_with(" target=org.example.editor")) << reports[0];
  const std::string archived = captured_words();

  // With archiving off the next take reaches the target and the captures session stays as it was.
  state.settings->lock()->insert_archive_commits = false;
  hold_take(2, 1);
  speaker.request_stop();
  speaker.join();
  app->join_workers();
  EXPECT_EQ(insertion.texts().size(), 2u);
  EXPECT_EQ(progress.starting_with("dictation: id=").size(), 2u);
  EXPECT_EQ(captured_words(), archived);
  EXPECT_TRUE(shell.sent_named("app_error").empty());
}

}  // namespace
}  // namespace quillon

#endif
