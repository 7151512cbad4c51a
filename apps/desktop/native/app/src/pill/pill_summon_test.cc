/*
 * Drives presses and field reads through a test rig and checks the pill state, recorded calls,
 * events and log lines that result. The first group calls pill_summon, which hands the rest of its
 * work to a paint thread, so these tests wait for a log line or a recorded call before they look
 * at the state. The second group calls pill_summon_checks directly on a prepared take and needs no
 * waiting. Table tests build a new rig for each row where leftover log lines or state would blur
 * the result. Pill state is shared with the worker threads and is read and written under its lock.
 */
#include "pill/pill_summon.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pill_state/flush_id.h"
#include "pill/pill_panel_release.h"
#include "app_testing/pill_test_rig.h"
#include "platform_testing/scoped_env.h"

namespace quillon {
namespace {

using test::PillRig;

using test::kEditor;

// The constructor body runs after the members are built, so rig is ready there even though it is
// declared last. Tests in this fixture start with the editor as front application unless they use
// a rig of their own.
struct PillSummon : ::testing::Test {
  PillSummon() { rig.targets.set_front_app(kEditor); }

  // The lock guard is a temporary that lives to the end of the full expression, so body runs with
  // the pill lock held. The reference must not be kept after body returns.
  void with_pill(const std::function<void(PillState&)>& body) { body(*rig.state().pill->lock()); }
  void with_settings(const std::function<void(AppSettings&)>& body) { body(*rig.state().settings->lock()); }
  PillPhase phase() { return rig.state().pill->lock()->phase; }
  AttemptId attempt() { return rig.state().pill->lock()->attempt; }

  // Summons and waits until the paint thread has made its decision.
  void summon(std::uint64_t press_id, PressSource source = PressSource::Shortcut) {
    // pill_summon returns before the paint thread has decided, so state checked without this wait
    // would race with it. A blocked take does not log this line, so summon() suits only takes that
    // get as far as their panel. A failed assertion here ends this helper, not the calling test.
    pill_summon(*rig.app, rig.env, press_id, source);
    ASSERT_TRUE(PillRig::eventually([&] { return rig.logged("pill_summoned"); }));
  }
  bool lines_include(const std::string& line) {
    for (const std::string& call : rig.record.calls())
      if (call == line) return true;
    return false;
  }

  PillRig rig;
};

// queued_release starts as true to show that a new press drops a release queued before it. Press 6
// then overwrites the id and source of press 5, so one press at most waits behind a finishing
// take.
TEST_F(PillSummon, PressWhileFinishingIsQueuedAndASecondPressReplacesIt) {
  with_pill([](PillState& pill) {
    pill.phase = PillPhase::Finishing;
    pill.queued_release = true;
  });
  pill_summon(*rig.app, rig.env, 5, PressSource::Held);
  pill_summon(*rig.app, rig.env, 6, PressSource::Shortcut);

  with_pill([](PillState& pill) {
    EXPECT_EQ(pill.queued_press_id, 6u);
    EXPECT_EQ(pill.queued_press_source, PressSource::Shortcut);
    EXPECT_FALSE(pill.queued_release);
    EXPECT_EQ(pill.phase, PillPhase::Finishing);
    EXPECT_EQ(pill.attempt, 0u);
  });
  // Both presses are marked as they arrive, including press 5, which is later replaced in the
  // queue.
  EXPECT_EQ(rig.record.calls(), (std::vector<std::string>{"mark_press 5", "mark_press 6"}));
  EXPECT_TRUE(rig.targets.calls().empty()) << "no take is prepared behind a finishing one";
}

// Attempt 3 and press 2 differ from the incoming press 9, so any overwrite of the running take
// would show. The three phases share one rig, which is why the recorded calls add up to three at
// the end.
TEST_F(PillSummon, PressWhileATakeRunsIsAbsorbed) {
  for (PillPhase running : {PillPhase::Pressed, PillPhase::Hold, PillPhase::Open}) {
    SCOPED_TRACE(static_cast<int>(running));
    with_pill([&](PillState& pill) {
      pill.phase = running;
      pill.attempt = 3;
      pill.press_id = 2;
    });
    pill_summon(*rig.app, rig.env, 9, PressSource::Shortcut);
    with_pill([&](PillState& pill) {
      EXPECT_EQ(pill.phase, running);
      EXPECT_EQ(pill.attempt, 3u);
      EXPECT_EQ(pill.press_id, 2u);
      EXPECT_EQ(pill.queued_press_source, std::nullopt);
    });
  }
  EXPECT_EQ(rig.record.calls(), (std::vector<std::string>(3, "clear_press 9")));
}

// A take starts in Hold only when the source is Held and insert_hold_release is on. Either one
// alone gives Pressed, as the second and third rows show.
TEST_F(PillSummon, NewTakeStartsInPressedOrHoldAndListens) {
  struct Case {
    PressSource source;
    bool hold_release;
    PillPhase expected;
  };
  const Case cases[] = {
      {PressSource::Held, true, PillPhase::Hold},
      {PressSource::Held, false, PillPhase::Pressed},
      {PressSource::Shortcut, true, PillPhase::Pressed},
      {PressSource::Tap, true, PillPhase::Pressed},
  };
  std::uint64_t press = 10;
  for (const Case& c : cases) {
    // Packs source and setting into one number for the failure message: the last digit is the
    // setting, the digits before it are the source.
    SCOPED_TRACE(static_cast<int>(c.source) * 10 + c.hold_release);
    // A new rig per row is needed because a pill_summoned line left from the row before would end
    // the wait at once, and the running take would absorb the next press.
    PillRig local;
    local.targets.set_front_app(kEditor);
    local.state().settings->lock()->insert_hold_release = c.hold_release;
    // Starting from 4 shows that the summon adds one to the existing generation, giving 5, and
    // does not reset it.
    local.state().pill->lock()->take_generation = 4;
    pill_summon(*local.app, local.env, ++press, c.source);
    ASSERT_TRUE(PillRig::eventually([&] { return local.logged("pill_summoned"); }));

    // The guard is held to the end of the loop body. It is declared after local, so it is released
    // before the rig is destroyed.
    auto pill = local.state().pill->lock();
    EXPECT_EQ(pill->phase, c.expected);
    EXPECT_EQ(pill->press_id, press);
    EXPECT_EQ(pill->press_source, c.source);
    EXPECT_EQ(pill->attempt, 1u);
    EXPECT_EQ(pill->take_generation, 5u);
    EXPECT_EQ(pill->summoned_at, local.clock_now);
    EXPECT_EQ(pill->take->press_ms, 1234u);
    EXPECT_EQ(pill->take->front_app, kEditor);
    ASSERT_TRUE(pill->take->engine.has_value());
    EXPECT_EQ(pill->take->engine->builtins.app, std::optional<std::string>("Editor"));
    EXPECT_TRUE(pill->take->engine->builtins.date.has_value());
    EXPECT_FALSE(pill->take->resume_listening);
    EXPECT_FALSE(pill->take->ax_read_pending) << "the read came at once";
    EXPECT_EQ(pill->panel_state, PanelState::Shown);
    EXPECT_TRUE(local.state().pill_listening->load());
    EXPECT_EQ(local.record.starting_with("start_listening"), std::vector<std::string>{"start_listening 0"});
  }
}

// Whatever the previous take left behind, the next one starts from a fresh take: only what the summon
// reads differs from a default one.
TEST_F(PillSummon, ANewTakeStartsFreshAfterAFinishedOne) {
  // Fills the old take with values that differ from the defaults, so a field carried over shows up
  // below. A new field in Take needs a line here and a matching check after the summon, or a leak
  // of it goes unnoticed.
  with_pill([](PillState& pill) {
    PillState::Take& old = pill.take.emplace();
    old.resume_listening = true;
    old.ax_read_pending = true;
    old.front_app = FrontApp{"Old", 7, "org.example.old"};
    old.field_pin = FieldPin{"old field", "old window"};
    old.caret_rect = CaretRect{1, 2, 3, 4};
    old.engine.emplace().push_typed_text("old words");
    old.region_slug = "notes";
    old.region_prefix_text = "old words";
    old.region_prefix_paragraphs = 1;
    old.region_written_text = "old words";
    old.token_watermark = 9;
    old.press_ms = 5;
    old.fallbacks_at_summon = 3;
    old.pending_lens = LensRead{"old", "ax"};
    old.lens_capture = LensRead{"old", "copy"};
    old.last_boundary = 4000;
    old.hold_hint_shown = old.nudge_shown = true;
    old.finish_kind = FinishKind::Commit;
    old.pending_flush = 12;
    old.finish_requested_at = PillInstant{};
    old.target_warned = old.selection_warned = true;
    old.kept_error = "engine gone";
    old.warming_since = PillInstant{};
    old.grace_pending = true;
    old.grace_bound = 2;
    old.grace_hold_bound = 2;
    old.committed_paragraphs = 2;
    old.committed_texts = {"one", "two"};
    old.fallbacks = TakeFallbacks{{"cloud"}, 1, "network slow"};
  });
  summon(1);

  // Comparing with a default-built take, and not with literals, keeps the checks right when a
  // default changes.
  const PillState::Take fresh;
  with_pill([&](PillState& pill) {
    const PillState::Take& take = *pill.take;
    // These first checks cover what the summon itself fills in, so they name their expected
    // values. The empty formed text proves the engine was replaced and not just reused with its
    // old words.
    EXPECT_EQ(take.front_app, kEditor);
    EXPECT_EQ(take.press_ms, 1234u);
    EXPECT_EQ(take.engine->formed_text(), "");
    EXPECT_EQ(take.token_watermark, take.engine->tokens.size());
    EXPECT_EQ(take.fallbacks_at_summon, 0u);
    EXPECT_EQ(take.ax_read_pending, fresh.ax_read_pending) << "the read came at once";
    EXPECT_EQ(take.resume_listening, fresh.resume_listening);
    EXPECT_EQ(take.field_pin, fresh.field_pin);
    EXPECT_EQ(take.caret_rect, fresh.caret_rect);
    EXPECT_EQ(take.region_slug, fresh.region_slug);
    EXPECT_EQ(take.region_prefix_text, fresh.region_prefix_text);
    EXPECT_EQ(take.region_prefix_paragraphs, fresh.region_prefix_paragraphs);
    EXPECT_EQ(take.region_written_text, fresh.region_written_text);
    EXPECT_EQ(take.pending_lens, fresh.pending_lens);
    EXPECT_EQ(take.lens_capture, fresh.lens_capture);
    EXPECT_EQ(take.last_boundary, fresh.last_boundary);
    EXPECT_EQ(take.hold_hint_shown, fresh.hold_hint_shown);
    EXPECT_EQ(take.nudge_shown, fresh.nudge_shown);
    EXPECT_EQ(take.finish_kind, fresh.finish_kind);
    EXPECT_EQ(take.pending_flush, fresh.pending_flush);
    EXPECT_EQ(take.finish_requested_at, fresh.finish_requested_at);
    EXPECT_EQ(take.target_warned, fresh.target_warned);
    EXPECT_EQ(take.selection_warned, fresh.selection_warned);
    EXPECT_EQ(take.kept_error, fresh.kept_error);
    EXPECT_EQ(take.warming_since, fresh.warming_since);
    EXPECT_EQ(take.grace_pending, fresh.grace_pending);
    EXPECT_EQ(take.grace_bound, fresh.grace_bound);
    EXPECT_EQ(take.grace_hold_bound, fresh.grace_hold_bound);
    EXPECT_EQ(take.committed_paragraphs, fresh.committed_paragraphs);
    EXPECT_EQ(take.committed_texts, fresh.committed_texts);
    EXPECT_EQ(take.fallbacks.engine_labels, fresh.fallbacks.engine_labels);
    EXPECT_EQ(take.fallbacks.number, fresh.fallbacks.number);
    EXPECT_EQ(take.fallbacks.reason, fresh.fallbacks.reason);
  });
}

// The lens applies when it is enabled and the front application is not the app itself; having no
// front application counts as foreign. An override of "off" stops the selection read but leaves
// the lens on, "copy" swaps the selection read for a copy, and an unknown value such as "paste"
// acts as if there were none.
TEST_F(PillSummon, ReadRequestFollowsTheLensSettingsAndTheFrontApp) {
  struct Case {
    const char* name;
    std::optional<FrontApp> front;
    std::optional<std::string> lens_override;
    bool lens_enabled;
    const char* expected;  // the lens's record line
  };
  const FrontApp own{"Quillon", 7, "com.quillon.app"};
  const Case cases[] = {
      {"foreign app", kEditor, std::nullopt, true, "read_at_summon caret=1 lens=1 selection=1 copy=0"},
      {"override off", kEditor, "off", true, "read_at_summon caret=1 lens=1 selection=0 copy=0"},
      {"override copy", kEditor, "copy", true, "read_at_summon caret=1 lens=1 selection=0 copy=1"},
      {"other override", kEditor, "paste", true, "read_at_summon caret=1 lens=1 selection=1 copy=0"},
      {"own app", own, std::nullopt, true, "read_at_summon caret=1 lens=0 selection=0 copy=0"},
      {"no front app", std::nullopt, std::nullopt, true, "read_at_summon caret=1 lens=1 selection=1 copy=0"},
      {"lens off", kEditor, std::nullopt, false, "read_at_summon caret=1 lens=0 selection=0 copy=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PillRig local;
    local.targets.set_front_app(c.front);
    {
      auto settings = local.state().settings->lock();
      settings->lens_enabled = c.lens_enabled;
      // Overrides are keyed by bundle id, so the entry takes effect only while the editor is the
      // front application.
      if (c.lens_override) settings->lens_read_overrides[kEditor.bundle_id] = *c.lens_override;
    }
    pill_summon(*local.app, local.env, 1, PressSource::Shortcut);
    ASSERT_TRUE(PillRig::eventually([&] { return local.logged("pill_summoned"); }));
    EXPECT_EQ(local.lens.calls(), std::vector<std::string>{c.expected});
    ASSERT_EQ(local.lens.requests().size(), 1u);
    // The override travels in the request as it was set, even when its value has no effect, as
    // with "paste".
    EXPECT_EQ(local.lens.requests()[0].lens_override, c.lens_override);
    EXPECT_EQ(local.state().pill->lock()->take->engine->builtins.app.has_value(), c.front.has_value());
  }
}

TEST_F(PillSummon, MenuBarPlacementAndDebugLensTextSkipTheRealReads) {
  // Must be set before the summon, because the read request is built during it. The injected text
  // replaces both the selection read and the copy, while the lens still counts as applying.
  test::ScopedEnv debug_lens("QUILLON_DEBUG_LENS", "the injected selection");
  // With the menu bar placement the request asks for no caret.
  with_settings([](AppSettings& settings) { settings.insert_placement = InsertPlacement::MenuBar; });
  summon(1);
  ASSERT_EQ(rig.lens.requests().size(), 1u);
  const SummonReadRequest request = rig.lens.requests()[0];
  EXPECT_FALSE(request.want_caret);
  EXPECT_TRUE(request.lens_applies);
  EXPECT_FALSE(request.read_selection);
  EXPECT_FALSE(request.use_copy);
  EXPECT_EQ(request.debug_lens_text, std::optional<std::string>("the injected selection"));
}

// The hands-free backend is already listening, so the pill must not start a second capture. A
// local backend needs one flush to close the utterance in progress, which keeps earlier speech
// apart from the pill's words; a streaming take gets none.
TEST_F(PillSummon, HandsFreeTakeReusesTheRunningBackendAndClosesItsUtterance) {
  struct Case {
    const char* name;
    bool local;
    FlushId drawn;  // FlushIds the summon drew
  };
  const Case cases[] = {{"local backend", true, 1}, {"streaming take", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PillRig local;
    local.state().listening->store(true);
    auto take = std::make_shared<StreamingTakeState>();
    // Gives the streaming take a live request channel, so a flush sent to it by mistake would
    // arrive at received and fail the check below.
    auto [requests, received] = make_channel<std::uint64_t>();
    take->worker_channel.lock()->emplace(std::move(requests));
    if (c.local)
      local.state().backend.lock()->emplace(ListenBackend{LocalListenBackend{}});
    else
      local.state().backend.lock()->emplace(ListenBackend{take});

    // Reading the counter also draws an id, hence the extra one subtracted below. If this draw
    // gives 7 and the summon takes 8, the next draw gives 9, and 9 - 7 - 1 = 1 id drawn by the
    // summon. Nothing else may draw ids in between.
    const FlushId before = next_flush_id();
    pill_summon(*local.app, local.env, 3, PressSource::Shortcut);
    ASSERT_TRUE(PillRig::eventually([&] { return local.logged("pill_summoned"); }));
    EXPECT_EQ(next_flush_id() - before - 1, c.drawn);
    EXPECT_EQ(received.try_recv(), std::nullopt) << "a streaming take carries the pill's words as they come";

    EXPECT_EQ(local.record.starting_with("start_listening"), std::vector<std::string>{});
    EXPECT_EQ(local.record.starting_with("clear_press"), std::vector<std::string>{"clear_press 3"});
    // Records that hands-free was on before the pill, so that listening can go on after the take.
    EXPECT_TRUE(local.state().pill->lock()->take->resume_listening);
    EXPECT_TRUE(local.state().pill_listening->load());
  }
}

// The take inherits the region's words but not its macros: "old" sits in the region's engine and
// must vanish, while "greet" comes from the current session and must appear. The selection in the
// read is there to show that a region's take drops it.
TEST_F(PillSummon, TakeContinuesTheActiveRegionsSession) {
  Engine region;
  region.push_typed_text("first part");
  region.user_macros["old"] = {};
  rig.regions.activate(RegionSession{"notes", std::move(region)});
  rig.state().session->lock()->user_macros["greet"] = {};
  SummonRead read;
  read.selection = LensRead{"selected", "ax"};
  rig.lens.answer_read(read);

  summon(1);
  with_pill([](PillState& pill) {
    EXPECT_EQ(pill.take->region_slug, std::optional<std::string>("notes"));
    EXPECT_EQ(pill.take->region_prefix_text, pill.take->engine->formed_text());
    // Without this check the comparison above would also pass if both texts were empty.
    EXPECT_FALSE(pill.take->region_prefix_text.empty());
    EXPECT_EQ(pill.take->region_prefix_paragraphs, 1u);
    // The watermark sits at the end of the inherited tokens, so what the region already held can
    // be told apart from what this take adds.
    EXPECT_EQ(pill.take->token_watermark, pill.take->engine->tokens.size());
    EXPECT_GT(pill.take->token_watermark, 0u);
    EXPECT_EQ(pill.take->engine->user_macros.count("greet"), 1u) << "the fresh engine's macros";
    EXPECT_EQ(pill.take->engine->user_macros.count("old"), 0u);
    EXPECT_EQ(pill.take->engine->builtins.app, std::optional<std::string>("Editor"));
    EXPECT_EQ(pill.take->pending_lens, std::nullopt) << "a region's take has no lens";
  });
}

// A secure field found by the read undoes the whole summon: capture stops, the region's words go
// back to their store, the engine is dropped and the panel closes without having been shown. If
// hands-free was on it is started again, and the tray shows 1 only when that restart succeeds.
TEST_F(PillSummon, SecureFieldBlocksTheTakeAndRestoresHandsFree) {
  struct Case {
    const char* name;
    bool hands_free;
    std::optional<std::string> restart_error;
    std::vector<std::string> listening;  // the listening and tray lines, in order
    std::vector<std::string> app_errors;
  };
  const Case cases[] = {
      {"pill only", false, std::nullopt, {"stop_listening", "tray 0"}, {}},
      {"hands-free resumes", true, std::nullopt, {"stop_listening", "start_listening 0", "tray 1"}, {}},
      {"hands-free fails to resume",
       true,
       "device busy",
       {"stop_listening", "start_listening 0", "tray 0"},
       {R"("hands-free restart failed: device busy")"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PillRig local;
    local.state().listening->store(c.hands_free);
    // A hands-free take reuses the running backend and makes no start of its own, so the failure
    // set here hits the restart after the block.
    local.fail_start(c.restart_error);
    Engine region;
    region.push_typed_text("kept words");
    local.regions.activate(RegionSession{"notes", std::move(region)});
    SummonRead read;
    read.secure = true;
    local.lens.answer_read(read);

    pill_summon(*local.app, local.env, 1, PressSource::Shortcut);
    // TeardownDone is the block's last step.
    ASSERT_TRUE(PillRig::eventually([&] { return !local.record.starting_with("hotkey").empty(); }));
    EXPECT_TRUE(local.logged("pill: secure_field_blocked at summon"));

    std::vector<std::string> listening;
    for (const std::string& line : local.record.calls())
      if (line.rfind("start_listening", 0) == 0 || line.rfind("stop_listening", 0) == 0 || line.rfind("tray", 0) == 0)
        listening.push_back(line);
    // Without hands-free the summon starts capture itself, and that start comes first in the list.
    // It is removed so that the rows describe only the teardown.
    if (!c.hands_free) listening.erase(listening.begin());  // the take's own start
    EXPECT_EQ(listening, c.listening);
    std::vector<std::string> app_errors;
    for (const auto& sent : local.shell.sent_named("app_error")) app_errors.push_back(sent.payload_json);
    EXPECT_EQ(app_errors, c.app_errors);
    EXPECT_EQ(local.record.starting_with("hotkey"), std::vector<std::string>{"hotkey 2"});
    // The words the region held before the press survive the block.
    EXPECT_EQ(local.regions.calls().back(), "store notes [kept words]");
    EXPECT_FALSE(local.state().pill_listening->load());
    {
      auto pill = local.state().pill->lock();
      EXPECT_EQ(pill->phase, PillPhase::Finishing);
      EXPECT_FALSE(pill->take->engine.has_value());
      EXPECT_FALSE(pill->take->region_slug.has_value());
      EXPECT_EQ(pill->take_generation, 2u);
      EXPECT_EQ(pill->panel_state, PanelState::Closed) << "closed, never shown";
    }
    EXPECT_EQ(local.pill_events().back(),
              R"(pill:{"kind":"blocked","message":"secure field — dictation disabled here"})");
    EXPECT_FALSE(local.logged("pill_summoned"));
  }
}

TEST_F(PillSummon, ReadLaterThanThePaintWaitIsAppliedByTheLateWaiter) {
  // A zero wait together with an unanswered read makes the paint thread give up at once, so the
  // panel appears without the read and the late waiter takes over.
  rig.env.summon_read_wait = std::chrono::milliseconds(0);
  rig.lens.answer_read(std::nullopt);  // the target hangs
  summon(1);
  with_pill([](PillState& pill) {
    EXPECT_EQ(pill.panel_state, PanelState::Shown) << "shown without the read";
    EXPECT_TRUE(pill.take->ax_read_pending);
  });

  SummonRead read;
  read.caret = CaretRect{10, 20, 2, 16};
  read.pin = FieldPin{"field", "window"};
  read.selection = LensRead{"late selection", "ax"};
  // Retried until the lens accepts the answer, since the summon's log line does not prove that the
  // late waiter is ready for it.
  ASSERT_TRUE(PillRig::eventually([&] { return rig.lens.answer_late(read); }));
  // The fields are checked as soon as this flag drops, so the code must store the read and clear
  // the flag under one hold of the pill lock.
  ASSERT_TRUE(PillRig::eventually([&] { return !rig.state().pill->lock()->take->ax_read_pending; }));
  with_pill([](PillState& pill) {
    EXPECT_EQ(pill.take->caret_rect, (CaretRect{10, 20, 2, 16}));
    EXPECT_EQ(pill.take->field_pin, (FieldPin{"field", "window"}));
    EXPECT_EQ(pill.take->pending_lens, (LensRead{"late selection", "ax"}));
  });
}

// A failed start still logs pill_summoned and shows the panel, because the panel carries the error
// message. The phase is already back to Idle by then, so a new press is not held up while the
// error is on screen.
TEST_F(PillSummon, CaptureFailureShowsTheErrorAndClosesThePanelLater) {
  rig.fail_start("microphone access is off");
  summon(4);

  EXPECT_TRUE(rig.logged("pill: capture failed: microphone access is off"));
  ASSERT_EQ(rig.shell.sent_named("app_error").size(), 1u);
  EXPECT_EQ(rig.shell.sent_named("app_error")[0].payload_json, R"("microphone access is off")");
  EXPECT_EQ(rig.pill_events(),
            std::vector<std::string>{R"(pill:{"kind":"error","message":"microphone access is off"})"})
      << "no snapshot of a take that never ran";
  EXPECT_FALSE(rig.state().pill_listening->load());
  with_pill([](PillState& pill) {
    EXPECT_EQ(pill.phase, PillPhase::Idle);
    EXPECT_EQ(pill.panel_state, PanelState::Shown) << "the panel shows the error";
  });

  // The rig holds the delay open: this returns once the wait has begun, and release() lets it end.
  // The panel can therefore be checked before and after the delay without real time passing.
  rig.waits.await_begun(1);
  EXPECT_EQ(rig.waits.durations()[0], std::chrono::milliseconds(kPanelReleaseDelay));
  rig.waits.release();
  ASSERT_TRUE(PillRig::eventually([&] { return rig.pill_events().back() == R"(:{"kind":"closed"})"; }));
  // Read right after the closed event is seen, so the state has to be Closed before that event
  // goes out.
  EXPECT_EQ(rig.state().pill->lock()->panel_state, PanelState::Closed);
}

// pill_summon_checks over a take of attempt 5, as the paint thread or the late waiter call it.
struct SummonChecks : PillSummon {
  // The phase is left alone here; tests that depend on it set their own. The pending flag starts
  // as true so that a test can tell an ignored read from an applied one.
  SummonChecks() {
    with_pill([](PillState& pill) {
      pill.attempt = 5;
      pill.take.emplace().ax_read_pending = true;
      pill.take->engine.emplace();
    });
  }
};

// A take in Pressed keeps the selection for later, and one in Open with nothing dictated captures
// it at once. Once words or a region are in an open take the selection is dropped with a log line;
// in Hold and Finishing it is dropped silently. Only Finishing refuses the caret as well.
TEST_F(SummonChecks, SelectionGoesWhereThePhaseAllows) {
  struct Case {
    const char* name;
    PillPhase phase;
    bool dictated;
    bool region;
    std::optional<LensRead> pending;  // expected
    bool captured;
    bool skipped;
    bool caret_stored;
  };
  const LensRead selection{"the selection", "ax"};
  const Case cases[] = {
      {"pressed", PillPhase::Pressed, false, false, selection, false, false, true},
      {"pressed, region", PillPhase::Pressed, false, true, std::nullopt, false, false, true},
      {"hold", PillPhase::Hold, false, false, std::nullopt, false, false, true},
      {"open, nothing dictated", PillPhase::Open, false, false, selection, true, false, true},
      {"open, words dictated", PillPhase::Open, true, false, std::nullopt, false, true, true},
      {"open, region", PillPhase::Open, false, true, std::nullopt, false, true, true},
      {"finishing", PillPhase::Finishing, false, false, std::nullopt, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PillRig local;
    {
      // The braces release the pill lock before pill_summon_checks, which needs it to change the
      // take.
      auto pill = local.state().pill->lock();
      pill->attempt = 5;
      pill->phase = c.phase;
      // The pending flag is not set here and the read is still applied, so a read is matched to
      // its take by attempt and not by that flag.
      pill->take.emplace().engine.emplace();
      if (c.dictated) pill->take->engine->push_typed_text("already said");
      if (c.region) pill->take->region_slug = "notes";
    }
    SummonRead read;
    read.caret = CaretRect{1, 2, 3, 4};
    read.pin = FieldPin{"field", std::nullopt};
    read.selection = selection;
    EXPECT_TRUE(pill_summon_checks(*local.app, local.env, 5, read));

    auto pill = local.state().pill->lock();
    EXPECT_EQ(pill->take->pending_lens, c.pending);
    EXPECT_EQ(pill->take->caret_rect.has_value(), c.caret_stored);
    EXPECT_EQ(pill->take->field_pin, (FieldPin{"field", std::nullopt})) << "a finishing take still gets its pin";
    // No summon ran on this rig, so the lens has no read_at_summon line and any call it recorded
    // is the capture.
    EXPECT_EQ(!local.lens.calls().empty(), c.captured);
    EXPECT_EQ(local.logged("lens_skipped: selection read arrived after dictation began"), c.skipped);
    EXPECT_EQ(local.pill_events().size(), c.captured ? 1u : 0u) << "a snapshot follows the capture";
  }
}

// The result for a stale read follows only its secure flag: false for a secure one, true
// otherwise. In neither case is the current take touched, so a late answer for attempt 4 cannot
// tear down attempt 5.
TEST_F(SummonChecks, ReadForAnotherTakeOrAPinnedFinishChangesNothing) {
  SummonRead read;
  read.pin = FieldPin{"new field", std::nullopt};
  read.secure = true;
  EXPECT_FALSE(pill_summon_checks(*rig.app, rig.env, 4, read)) << "a stale secure read shows no panel";
  read.secure = false;
  EXPECT_TRUE(pill_summon_checks(*rig.app, rig.env, 4, read));
  with_pill([](PillState& pill) {
    // Still true because attempt 5 is waiting for its own read.
    EXPECT_TRUE(pill.take->ax_read_pending);
    EXPECT_FALSE(pill.take->field_pin.has_value());
    pill.phase = PillPhase::Finishing;
    pill.take->field_pin = FieldPin{"old field", std::nullopt};
  });
  // This read does match the take, but a finishing take fills its pin only when it has none.
  // Replacing it could send the words to a field focused after the finish began.
  EXPECT_TRUE(pill_summon_checks(*rig.app, rig.env, 5, read));
  with_pill([](PillState& pill) { EXPECT_EQ(pill.take->field_pin, (FieldPin{"old field", std::nullopt})); });
  // An empty record shows that the stale secure read stopped no capture and sent nothing to the
  // hotkey side.
  EXPECT_TRUE(rig.record.calls().empty());
}

// The read carries only the flag and no text, so the take goes on without a selection and the user
// gets one hint and no snapshot.
TEST_F(SummonChecks, OversizedSelectionBringsAHint) {
  with_pill([](PillState& pill) { pill.phase = PillPhase::Pressed; });
  SummonRead read;
  read.selection_too_large = true;
  EXPECT_TRUE(pill_summon_checks(*rig.app, rig.env, 5, read));
  const std::string hint = R"(pill:{"kind":"hint","message":"selection too large for the lens — )"
                           R"(dictating works; send pastes over it"})";
  EXPECT_EQ(rig.pill_events(), std::vector<std::string>{hint});
}

}  // namespace
}  // namespace quillon
