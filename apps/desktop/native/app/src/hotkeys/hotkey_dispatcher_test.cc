/*
 * Checks which operations each hotkey command triggers and when the keep-alive starts a probe. One
 * rig runs the dispatcher over recording objects and compares the recorded lines with an expected
 * list. The other drives the keep-alive with a clock the test moves by hand and collects the
 * engines it would probe. The cases build a fresh rig each, so neither recorded calls nor the time
 * of the last attempt carry over.
 */
#include "hotkeys/hotkey_dispatcher.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app_testing/recording_docards.h"
#include "local_backend_testing/recording_engine.h"
#include "app_testing/recording_pill_controller.h"
#include "app_base_testing/app_fixture.h"

namespace quillon {
namespace {

using Calls = std::vector<std::string>;

// Takes the press id before the source, the reverse of the field order in HotkeyCommand, because
// more cases set an id than a source.
HotkeyCommand command(HotkeyCode code, std::uint64_t press_id = 0, PressSource source = PressSource::Shortcut) {
  return HotkeyCommand{code, source, press_id};
}

// The dispatcher over a recording pill and recording neighbours; `calls` holds the neighbours' lines
// and the pill's own, in the order they happened.
struct DispatchRig {
  // The services point at the rig's own members and the lambdas capture this, so a rig has to stay
  // where it was built.
  DispatchRig() {
    services.pill = &pill;
    services.docards = &docards;
    services.mic = &mic;
    services.prewarm_capture = [this] { note("prewarm"); };
    services.mark_press = [this](std::uint64_t id) { note("mark_press " + std::to_string(id)); };
    services.keep_backend_warm = [this] { note("keep_backend_warm"); };
    services.toggle_listening = [this]() -> Result<bool> {
      note("toggle_listening");
      // The call is noted before the error is returned, so a failed toggle still shows up among
      // the recorded calls.
      if (toggle_error) return make_error(*toggle_error);
      return true;
    };
    services.show_main_window = [this] { note("show_main_window"); };
    services.copy_formed = [this] { note("copy_formed"); };
    services.send_to_previous_app = [this] { note("send_to_previous_app"); };
  }
  void note(std::string line) { neighbours.push_back(std::move(line)); }
  void set_phase(PillPhase phase) { fixture.state->pill->lock()->phase = phase; }
  void dispatch(HotkeyCommand c) { dispatch_hotkey_command(*fixture.app, c, services); }
  // Joins three separate records: the services' notes, then the card calls, then the pill calls.
  // An expected list therefore fixes the order within each group, not between a service and the
  // pill.
  Calls all() {
    Calls out = neighbours;
    for (std::string& line : docards.calls()) out.push_back(line);
    for (std::string& line : pill.calls()) out.push_back("pill " + line);
    return out;
  }

  test::AppFixture fixture;
  test::RecordingPillController pill;
  test::RecordingDocards docards;
  RecordingMicAccess mic;
  HotkeyDispatchServices services;
  Calls neighbours;
  std::optional<std::string> toggle_error;
};

TEST(HotkeyDispatcher, EachCodeReachesItsOperation) {
  struct Case {
    const char* name;
    HotkeyCommand command;
    MicPermission mic;
    Calls expected;
  };
  // The numbers after summon are the press id and the source, so "pill summon 4 1" is press 4 from
  // Held. Denied and Undetermined both lose the mark but still summon the pill. Codes 12 and 255
  // are valid values of the enum because its underlying type is fixed, and both must end at
  // SendToPreviousApp.
  const Case cases[] = {
      {"press, microphone granted", command(HotkeyCode::Press, 4, PressSource::Held), MicPermission::Granted,
       {"mark_press 4", "keep_backend_warm", "pill summon 4 1"}},
      {"press, microphone denied", command(HotkeyCode::Press, 5, PressSource::Tap), MicPermission::Denied,
       {"keep_backend_warm", "pill summon 5 0"}},
      {"press, microphone undetermined", command(HotkeyCode::Press, 6), MicPermission::Undetermined,
       {"keep_backend_warm", "pill summon 6 2"}},
      {"release", command(HotkeyCode::Release, 4), MicPermission::Granted, {"pill release 4"}},
      {"teardown done", command(HotkeyCode::TeardownDone), MicPermission::Granted, {"pill teardown_done"}},
      {"toggle listening", command(HotkeyCode::ToggleListening), MicPermission::Granted,
       {"prewarm", "keep_backend_warm", "toggle_listening"}},
      {"hands-free, microphone denied", command(HotkeyCode::HandsFreeToggle, 9), MicPermission::Denied,
       {"keep_backend_warm", "pill hands_free_toggle 9"}},
      {"hands-free, granted", command(HotkeyCode::HandsFreeToggle, 9), MicPermission::Granted,
       {"prewarm", "keep_backend_warm", "pill hands_free_toggle 9"}},
      {"show main window", command(HotkeyCode::ShowMainWindow), MicPermission::Granted, {"show_main_window"}},
      {"copy formed", command(HotkeyCode::CopyFormed), MicPermission::Granted, {"copy_formed"}},
      {"send to previous app", command(HotkeyCode::SendToPreviousApp), MicPermission::Granted,
       {"send_to_previous_app"}},
      {"code 12 acts as 9", command(static_cast<HotkeyCode>(12)), MicPermission::Granted, {"send_to_previous_app"}},
      {"code 255 acts as 9", command(static_cast<HotkeyCode>(255)), MicPermission::Granted, {"send_to_previous_app"}},
  };
  for (const Case& c : cases) {
    DispatchRig rig;
    rig.mic.set_status(c.mic);
    rig.dispatch(c.command);
    EXPECT_EQ(rig.all(), c.expected) << c.name;
  }
}

TEST(HotkeyDispatcher, SendAndEscapeActOnlyOnAnActivePillAndPreferItsCard) {
  struct Case {
    const char* name;
    PillPhase phase;
    HotkeyCode code;
    std::optional<std::uint64_t> pill_card;  // none: no card, or a card of the main window
    bool card_moves;
    Calls expected;
  };
  // Idle and Finishing must record nothing, even when Finishing has card 1 open, because the phase
  // is checked before the card. In the last case the cancel is recorded but refused, so the
  // discard through the pill follows it; the plain cancel stops after one line.
  const Case cases[] = {
      {"send while idle", PillPhase::Idle, HotkeyCode::Send, std::nullopt, false, {}},
      {"escape while idle", PillPhase::Idle, HotkeyCode::Escape, std::nullopt, false, {}},
      {"send while finishing", PillPhase::Finishing, HotkeyCode::Send, 1, false, {}},
      {"escape while finishing", PillPhase::Finishing, HotkeyCode::Escape, 1, false, {}},
      {"send commits", PillPhase::Open, HotkeyCode::Send, std::nullopt, false, {"pill finish_request Commit"}},
      {"escape discards", PillPhase::Hold, HotkeyCode::Escape, std::nullopt, false, {"pill finish_request Discard"}},
      {"send applies the pill card", PillPhase::Open, HotkeyCode::Send, 1, false, {"apply_docard 1"}},
      {"escape cancels the pill card", PillPhase::Pressed, HotkeyCode::Escape, 1, false, {"cancel_docard 1"}},
      {"escape, card changed meanwhile", PillPhase::Open, HotkeyCode::Escape, 1, true,
       {"cancel_docard 1", "pill finish_request Discard"}},
  };
  for (const Case& c : cases) {
    DispatchRig rig;
    rig.set_phase(c.phase);
    rig.docards.open_card(c.pill_card);
    // Has to follow open_card and precede the dispatch, since it makes the cancel of that card
    // fail.
    if (c.card_moves) rig.docards.card_changes_before_cancel();
    rig.dispatch(command(c.code));
    EXPECT_EQ(rig.all(), c.expected) << c.name;
  }
}

TEST(HotkeyDispatcher, AFailedListeningToggleIsShownAsAnAppError) {
  DispatchRig rig;
  rig.toggle_error = "no input device";
  rig.dispatch(command(HotkeyCode::ToggleListening));
  // Looks at what was sent to the windows, since the toggle's error leaves the dispatcher only as
  // an app_error event.
  const auto errors = rig.fixture.windows.sent_named("app_error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].payload_json.find("no input device"), std::string::npos);
}

TEST(HotkeyDispatcher, TheLoopRunsCommandsInArrivalOrderUntilTheSendersAreGone) {
  DispatchRig rig;
  auto [sender, receiver] = make_channel<HotkeyCommand>();
  // All three commands are queued before the loop starts, so the test also shows that commands
  // already waiting are still delivered after the sender is gone.
  ASSERT_TRUE(sender.send(command(HotkeyCode::Press, 1, PressSource::Tap)));
  ASSERT_TRUE(sender.send(command(HotkeyCode::Release, 1)));
  ASSERT_TRUE(sender.send(command(HotkeyCode::TeardownDone)));
  { auto gone = std::move(sender); }
  // The sender was moved into the block above and destroyed there. That is what ends the loop: a
  // default stop_token can never request a stop, so with a live sender this call would not return.
  hotkey_dispatch_loop(*rig.fixture.app, receiver, std::stop_token(), rig.services);
  EXPECT_EQ(rig.pill.calls(), (Calls{"summon 1 0", "release 1", "teardown_done"}));
}

// The keep-alive over a manual clock; started probes are recorded, not run.
struct KeepAliveRig {
  // Sets up the case in which a probe is allowed, so each test has to change only the one
  // condition it is about.
  KeepAliveRig() {
    auto settings = fixture.state->settings->lock();
    settings->model = "scribe-cloud";
    settings->cloud_consented = true;
  }
  // Replaces whatever decoder was loaded before; the same engine object is used under every label,
  // so only the label decides.
  void load(std::string label) { *fixture.state->decoder.lock() = LoadedDecoder{std::move(label), engine}; }
  void attempt() { keep_alive.attempt(*fixture.state); }

  test::AppFixture fixture;
  std::shared_ptr<SpeechEngine> engine = std::make_shared<test::RecordingEngine>(false);
  std::uint64_t now = 1'000;
  std::vector<std::shared_ptr<SpeechEngine>> probes;
  // Declared after now and probes, which its lambdas use. The clock reads now at each call, so
  // changing rig.now moves the time.
  BackendKeepAlive keep_alive{[this] { return now; },
                              [this](std::shared_ptr<SpeechEngine> e) { probes.push_back(std::move(e)); }};
};

TEST(BackendKeepAlive, OneProbePerMinuteOfTheLoadedCloudEngine) {
  KeepAliveRig rig;
  rig.load("scribe-cloud");
  // The clock starts at 1,000, so the attempts fall at 1,000, 31,000, 60,999, 61,000, 120,999 and
  // 121,000. Probes start at 1,000, 61,000 and 121,000: exactly 60,000 after the last one is
  // enough, 59,999 is not. The attempts turned away in between do not push the next one back.
  const std::uint64_t steps[] = {0, 30'000, 29'999, 1, 59'999, 1};
  const std::size_t probes_after[] = {1, 1, 1, 2, 2, 3};
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    rig.now += steps[i];
    rig.attempt();
    EXPECT_EQ(rig.probes.size(), probes_after[i]) << "step " << i;
  }
  EXPECT_EQ(rig.probes.front(), rig.engine);
}

TEST(BackendKeepAlive, NoProbeForAnotherDecoderWithoutConsentOrWhileTheDecoderIsBusy) {
  {
    KeepAliveRig rig;
    // The settings still name the cloud engine, so this attempt passes the settings checks and
    // stamps 1,000 before it finds the wrong label. The second attempt, at 60,999, is then one
    // millisecond too early although the right engine is loaded.
    rig.load("parakeet-tdt-0.6b-v2");
    rig.attempt();
    rig.load("scribe-cloud");
    rig.now += 59'999;
    rig.attempt();
    EXPECT_TRUE(rig.probes.empty()) << "the attempt with another decoder still counts for the minute";
  }
  {
    KeepAliveRig rig;
    // Here the loaded decoder would qualify, so it is the chosen model alone that stops the
    // attempt.
    rig.fixture.state->settings->lock()->model = "parakeet-tdt-0.6b-v2";
    rig.load("scribe-cloud");
    rig.attempt();
    EXPECT_TRUE(rig.probes.empty()) << "another engine chosen";
  }
  {
    KeepAliveRig rig;
    rig.fixture.state->settings->lock()->cloud_consented = false;
    rig.load("scribe-cloud");
    rig.attempt();
    EXPECT_TRUE(rig.probes.empty()) << "no cloud contact without consent";
  }
  {
    KeepAliveRig rig;
    rig.load("scribe-cloud");
    {
      auto held = rig.fixture.state->decoder.lock();
      // The attempt runs on a second thread because the decoder lock is held by this one. The
      // jthread is declared after the guard, so it is joined before the guard lets go, and the
      // whole attempt runs against a locked decoder. If it waited for the lock, the join would
      // never finish.
      std::jthread presser([&rig] { rig.attempt(); });
    }
    EXPECT_TRUE(rig.probes.empty()) << "a busy decoder is not waited for";
  }
}

}  // namespace
}  // namespace quillon
