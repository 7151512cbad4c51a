// The pill controller over doubles: a headless shell as the windows (window "pill" created hidden),
// a recording desktop, lens, regions and do cards, a manual clock, waits in the test's hands, and one
// ordered record of what the controller asked of its other neighbours (listening, capture marks,
// hotkey posts, log lines). Test code only.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_testing/recording_language_model.h"
#include "app_testing/recording_outcome_requests.h"
#include "app_testing/recording_docards.h"
#include "engine/engine.h"
#include "pill/pill_commit.h"
#include "pill/pill_delivery.h"
#include "pill/pill_environment.h"
#include "platform_testing/call_record.h"
#include "platform_testing/eventually.h"
#include "shell_testing/error_text.h"
#include "shell_testing/headless_test_shell.h"
#include "app_testing/recording_insertion.h"
#include "app_testing/recording_lens.h"
#include "app_testing/recording_region_operations.h"
#include "app_testing/recording_rendering.h"
#include "app_testing/recording_target_apps.h"
#include "app_base_testing/app_fixture.h"
#include "app_base_testing/held_wait.h"

namespace quillon::test {

// The application and the text field most pill takes deliver into.
inline const FrontApp kEditor{.name = "Editor", .pid = 42, .bundle_id = "org.example.editor"};
inline const FieldPin kEditorField{.element = "field-1", .window = "window-1"};

// An engine holding `paragraphs` as typed text.
inline Engine engine_of(const std::vector<std::string>& paragraphs) {
  Engine engine;
  for (const std::string& paragraph : paragraphs) engine.push_typed_text(paragraph);
  return engine;
}

class NeighbourRecord final : public CallRecord {
 public:
  void note(std::string line) { record(std::move(line)); }
  // The lines that begin with `prefix`, in order.
  std::vector<std::string> starting_with(const std::string& prefix) const {
    std::vector<std::string> out;
    for (std::string& line : calls())
      if (line.rfind(prefix, 0) == 0) out.push_back(std::move(line));
    return out;
  }
};

// The fields of the pill these tests look at, copied under "pill lock" (the state itself holds an
// engine and cannot be copied). Without a take, those of a fresh one.
struct PillView {
  explicit PillView(const PillState& pill) : PillView(pill, pill.take ? *pill.take : fresh_take()) {}
  static const PillState::Take& fresh_take() {
    static const PillState::Take fresh;
    return fresh;
  }
  PillView(const PillState& pill, const PillState::Take& take)
      : phase(pill.phase),
        press_id(pill.press_id),
        queued_press_source(pill.queued_press_source),
        queued_release(pill.queued_release),
        queued_hands_free_toggle(pill.queued_hands_free_toggle),
        resume_listening(take.resume_listening),
        finish_kind(take.finish_kind),
        pending_flush(take.pending_flush),
        finish_requested_at(take.finish_requested_at),
        warming_since(take.warming_since),
        kept_error(take.kept_error),
        pending_lens(take.pending_lens),
        target_warned(take.target_warned),
        selection_warned(take.selection_warned),
        front_app(take.front_app),
        field_pin(take.field_pin),
        formed(take.engine ? std::optional<std::string>(take.engine->formed_text()) : std::nullopt) {}

  PillPhase phase;
  std::uint64_t press_id;
  std::optional<PressSource> queued_press_source;
  bool queued_release;
  bool queued_hands_free_toggle;
  bool resume_listening;
  std::optional<FinishKind> finish_kind;
  std::optional<FlushId> pending_flush;
  std::optional<PillInstant> finish_requested_at;
  std::optional<PillInstant> warming_since;
  std::optional<std::string> kept_error;
  std::optional<LensRead> pending_lens;
  bool target_warned;
  bool selection_warned;
  std::optional<FrontApp> front_app;
  std::optional<FieldPin> field_pin;
  std::optional<std::string> formed;  // none: the pill holds no engine
};

struct PillRig {
  PillRig() {
    // The push-to-talk tip counts commits across the process; each rig starts from none, so a test's
    // events and log lines do not depend on the tests that ran before it.
    successful_pill_commits().store(0);
    platform::WindowSpec spec;
    spec.label = "pill";
    spec.visible = false;
    EXPECT_EQ(platform::error_text(shell.create_window(spec)), "");
    app = std::make_shared<Application>(base.state, shell);

    env.now = [this] {
      std::lock_guard lock(clock_mutex);
      return clock_now;
    };
    env.sleep = waits.wait();
    env.summon_read_wait = std::chrono::seconds(30);
    env.log = [this](std::string_view line) { record.note("log " + std::string(line)); };
    env.start_listening = [this](const Application&, bool resume_after_prompt) -> Status {
      record.note("start_listening " + std::to_string(resume_after_prompt));
      std::lock_guard lock(clock_mutex);
      if (start_error) return make_error(*start_error);
      base.state->listening->store(true);
      return ok_status();
    };
    env.stop_listening = [this](const Application&) {
      record.note("stop_listening");
      base.state->listening->store(false);
    };
    env.start_or_stop_listening = [this](const Application&) -> Result<bool> {
      record.note("start_or_stop_listening");
      const bool now_on = !base.state->listening->load();
      base.state->listening->store(now_on);
      return now_on;
    };
    env.update_tray_listening = [this](const Application&, bool on) { record.note("tray " + std::to_string(on)); };
    env.mark_press = [this](std::uint64_t id) { record.note("mark_press " + std::to_string(id)); };
    env.clear_press = [this](std::uint64_t id) { record.note("clear_press " + std::to_string(id)); };
    env.commit = [this](const Application& to, CommitJob job) {
      {
        std::lock_guard lock(clock_mutex);
        commit_jobs.push_back(CommitJob{.engine = job.engine.clone(),
                                        .lens_capture = job.lens_capture,
                                        .lens_warned = job.lens_warned,
                                        .front_app = job.front_app,
                                        .field_pin = job.field_pin,
                                        .committed_paragraphs = job.committed_paragraphs,
                                        .committed_texts = job.committed_texts,
                                        .settings = job.settings,
                                        .report = job.report,
                                        .attempt = job.attempt,
                                        .finish_requested_at = job.finish_requested_at});
      }
      commit_take(to, env, std::move(job));
    };
    env.send_hotkey = [this](HotkeyCommand command) {
      record.note("hotkey " + std::to_string(static_cast<int>(command.code)));
      return true;
    };
    env.engine_label = [](const Application&) { return std::string("parakeet"); };
    env.cloud_fallback_count = [] { return std::uint32_t{0}; };
    env.last_press_ms = [] { return std::uint64_t{1234}; };
    env.targets = &targets;
    env.lens = &lens;
    env.regions = &regions;
    env.docards = &docards;
    env.insertion = &insertion;
    env.rendering = &rendering;
    env.language_model = &language_model;
    env.requests = &requests;
  }
  ~PillRig() { app->join_workers(); }

  void advance(std::chrono::milliseconds by) {
    std::lock_guard lock(clock_mutex);
    clock_now += by;
  }
  void fail_start(std::optional<std::string> error) {
    std::lock_guard lock(clock_mutex);
    start_error = std::move(error);
  }
  AppState& state() { return *base.state; }
  PillView pill() { return PillView(*state().pill->lock()); }
  // True once `condition` holds while the pill's threads run (checked without sleeping).
  static bool eventually(const std::function<bool()>& condition) {
    return test::eventually(condition, std::chrono::seconds(10), std::chrono::milliseconds(0));
  }
  // Whether `line` was logged.
  bool logged(const std::string& line) const {
    for (const std::string& call : record.calls())
      if (call == "log " + line) return true;
    return false;
  }
  // The sends handed to the commit step so far (each is then committed as the program would). Read
  // once the finalize that commits has returned.
  const std::vector<CommitJob>& commits() {
    std::lock_guard lock(clock_mutex);
    return commit_jobs;
  }
  // The `pill` events sent so far, as "{label}:{payload}" ("" label: every window).
  std::vector<std::string> pill_events() const {
    std::vector<std::string> out;
    for (const auto& sent : shell.sent_named("pill")) out.push_back(sent.label + ":" + sent.payload_json);
    return out;
  }

  AppFixture base;
  platform::HeadlessTestShell shell;
  AppHandle app;
  RecordingTargetApps targets;
  RecordingLens lens;
  RecordingRegionOperations regions;
  RecordingDocards docards;
  RecordingInsertion insertion;
  RecordingRendering rendering;
  RecordingLanguageModel language_model;
  RecordingOutcomeRequests requests;
  HeldWait waits;
  NeighbourRecord record;
  std::mutex clock_mutex;
  PillInstant clock_now = PillInstant{} + std::chrono::hours(1);
  std::optional<std::string> start_error;
  std::vector<CommitJob> commit_jobs;
  PillEnvironment env;
};

}  // namespace quillon::test
