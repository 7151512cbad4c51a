/*
 * Checks the permission and dictation-key commands by calling them by name and comparing the JSON
 * they answer with text built by hand. Each test, or each row of a table, builds a fresh rig, puts
 * the key names in the settings or the chosen answers in the doubles, calls the command, and then
 * looks past the reply at what the tap, the launcher or the main window received. Timer waits and
 * program starts end in doubles, so no test waits ten seconds or opens a settings program.
 */
#include "commands/permission_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "app_base_testing/app_fixture.h"
#include "app_testing/command_rig.h"
#include "app_testing/modkey_tap_fixture.h"
#include "launch_testing/recording_launcher.h"
#include "platform_testing/eventually.h"
#include "platform_testing/scoped_env.h"

namespace quillon {
namespace {

// The permission bodies over a tap double, a recording launcher and chosen answers, on a dispatcher
// without the program's other bodies. The tap's threads run in the application's workers, which the
// application fixture joins before the tap goes.
struct PermissionRig {
  // The initialisers follow the order of the members: `services` takes a span over `program_dirs`,
  // so the vector must be filled before it and not resized afterwards. The lambda captures `this`,
  // which ties the rig to its address.
  explicit PermissionRig(std::vector<std::filesystem::path> dirs = {})
      : program_dirs(std::move(dirs)),
        services{.mic = mic,
                 .input_trusted = [this] { return trusted; },
                 .modkey = modkey,
                 .launcher = launcher,
                 .program_dirs = program_dirs} {
    register_permission_bodies(commands.dispatcher, services);
  }
  // Writes both names under one lock and gives it up on return. The commands take the same
  // settings lock to copy the keys, so a test must not hold it while calling them.
  void set_keys(std::string dictation, std::string ptt) {
    auto settings = fixture.state->settings->lock();
    settings->dictation_key = std::move(dictation);
    settings->ptt_key = std::move(ptt);
  }
  // A failed reply is reported with the command and its error text but does not stop the test; the
  // error text is returned, so the caller's comparison reports it too.
  std::string call(std::string_view command) {
    const platform::CommandReply reply = commands.call(command);
    EXPECT_TRUE(reply.ok) << command << ": " << reply.json_or_error;
    return reply.json_or_error;
  }

  test::ModkeyTapFixture tap;  // first: outlives the application's workers
  test::AppFixture fixture;
  test::CommandRig commands{*fixture.app, false};
  ModkeyTapCommands modkey{tap.tap()};
  RecordingMicAccess mic;
  test::RecordingLauncher launcher;
  // Read through the lambda at each check, so a test may change it after the commands are
  // registered.
  bool trusted = true;
  std::vector<std::filesystem::path> program_dirs;
  PermissionServices services;
};

// The replies are compared as text, so the members stand in the record's order. "authorized" is
// fixed to true because X11 always lets the keyboard be watched. `key` and `label` go in unescaped
// and must need no JSON escaping.
std::string access_json(bool required, bool tap_enabled, bool ready, bool armed, int count, const char* key,
                        const char* label) {
  return std::string(R"({"required":)") + (required ? "true" : "false") + R"(,"authorized":true,"tap_enabled":)" +
         (tap_enabled ? "true" : "false") + R"(,"ready":)" + (ready ? "true" : "false") + R"(,"probe_armed":)" +
         (armed ? "true" : "false") + R"(,"probe_count":)" + std::to_string(count) + R"(,"key_id":")" + key +
         R"(","key_label":")" + label + R"("})";
}

// The rows separate needing the tap from having it. A key that needs no tap, such as "alt+space",
// is ready with the tap off; "fn" needs one and gets none, so it is not ready even after arming.
// With the dictation key "off" the record names the push-to-talk key.
TEST(PermissionCommands, ModkeyAccessRecordOfTheKeysAndTheTap) {
  struct Case {
    const char* dictation;
    const char* ptt;
    bool arm_tap;  // the tap was armed from these keys before
    std::string expected;
  };
  const Case cases[] = {
      // Fn never reaches an X11 client: nothing is tapped for it.
      {"off", "fn", true, access_json(true, false, false, false, 0, "fn", "Fn")},
      {"off", "off", true, access_json(false, false, true, false, 0, "off", "Dictation key")},
      {"right_opt", "off", true, access_json(true, true, true, false, 0, "right_opt", "Right Alt")},
      {"alt+space", "off", true, access_json(false, false, true, false, 0, "alt+space", "Dictation key")},
      {"right_cmd", "off", false, access_json(true, false, false, false, 0, "right_cmd", "Right Super")},
  };
  for (const Case& c : cases) {
    PermissionRig rig;
    rig.set_keys(c.dictation, c.ptt);
    // Arms the tap directly because the status command only reads it: the right_cmd row skips this
    // step and expects the tap to stay disabled.
    if (c.arm_tap) rig.tap.arm(c.dictation, c.ptt);
    EXPECT_EQ(rig.call("modkey_access_status"), c.expected) << c.dictation << "/" << c.ptt;
  }
}

// Both commands must leave the same state behind. With the dictation key "off", the push-to-talk
// key alone is enough to arm the tap.
TEST(PermissionCommands, RefreshAndRequestArmTheTapFromTheSettings) {
  for (const char* command : {"refresh_modkey_access", "request_modkey_access"}) {
    PermissionRig rig;
    rig.set_keys("off", "right_opt");
    EXPECT_EQ(rig.call(command), access_json(true, true, true, false, 0, "right_opt", "Right Alt")) << command;
    // Asks the tap itself, so a reply that merely claims an enabled tap would not pass. The
    // expected value is 61 * 256 = 15616.
    EXPECT_EQ(rig.tap.tap().armed_codes(), 61u * 256) << command;
    EXPECT_TRUE(rig.tap.errors().empty()) << command;
  }
}

// Cancelling depends on where the test stands: armed goes back to idle, pressed has to wait for
// the key's release, and idle stays as it is. Each block takes one of these on its own rig, so
// counts and sent events start from nothing.
TEST(PermissionCommands, CancelModkeyProbeWhenArmedPressedAndIdle) {
  const std::string idle = access_json(true, true, true, false, 0, "right_cmd", "Right Super");
  {
    PermissionRig rig;
    rig.set_keys("right_cmd", "off");
    EXPECT_EQ(rig.call("start_modkey_probe"), access_json(true, true, true, true, 0, "right_cmd", "Right Super"));
    EXPECT_EQ(rig.call("cancel_modkey_probe"), idle);
    // A later press is not counted: it is the dictation key again.
    rig.tap.keys({{true, test::kSuperR}, {false, test::kSuperR}});
    EXPECT_EQ(rig.tap.tap().probe_presses(), 0u);
    EXPECT_EQ(rig.tap.sent(), (std::vector<ModkeyEvent>{ModkeyEvent::DictationDown, ModkeyEvent::DictationUp}));
  }
  {
    PermissionRig rig;
    rig.set_keys("right_cmd", "off");
    (void)rig.call("start_modkey_probe");
    rig.tap.keys({{true, test::kSuperR}});
    // The press counts when the key goes down, not when it comes up: the count is already 1 while
    // the key is held, and the test still reads as armed.
    EXPECT_EQ(rig.call("modkey_access_status"), access_json(true, true, true, true, 1, "right_cmd", "Right Super"));
    // The cancel shows at once as not armed although the key is still down, and the press already
    // counted is kept.
    EXPECT_EQ(rig.call("cancel_modkey_probe"), access_json(true, true, true, false, 1, "right_cmd", "Right Super"));
    // The release of the counted press ends the test without counting or dictating.
    rig.tap.keys({{false, test::kSuperR}});
    EXPECT_EQ(rig.tap.tap().probe_word(), 0u);
    EXPECT_EQ(rig.tap.tap().probe_presses(), 1u);
    EXPECT_TRUE(rig.tap.sent().empty());
  }
  {
    PermissionRig rig;
    rig.set_keys("right_cmd", "off");
    // No command has armed the tap in this block, and the expected record has "tap_enabled" true,
    // so it is armed by hand without a key test.
    rig.tap.arm("right_cmd", "off");
    EXPECT_EQ(rig.call("cancel_modkey_probe"), idle);
    EXPECT_EQ(rig.tap.tap().probe_word(), 0u);
  }
}

TEST(PermissionCommands, StartModkeyProbeArmsCountsExpiresAndKeepsARunningTest) {
  PermissionRig rig;
  rig.set_keys("off", "right_opt");
  const std::string armed = access_json(true, true, true, true, 0, "right_opt", "Right Alt");
  EXPECT_EQ(rig.call("start_modkey_probe"), armed);
  // Kept to compare after the second start; a restarted test would have a different word.
  const std::uint64_t word = rig.tap.tap().probe_word();
  // Already armed: the first test runs on, generation and expiry alike.
  EXPECT_EQ(rig.call("start_modkey_probe"), armed);
  EXPECT_EQ(rig.tap.tap().probe_word(), word);
  // The wait begins on another thread, so the list of durations is read only after the first wait
  // is known to have begun. One entry after two starts means that the second start began no wait
  // of its own.
  rig.tap.waits().await_begun(1);
  EXPECT_EQ(rig.tap.waits().durations().size(), 1u);

  // Ten seconds pass without a press: the test ends by itself.
  rig.tap.waits().release();
  // Releasing the wait only lets the worker go on; the test ends a little later on that thread,
  // hence the polling.
  EXPECT_TRUE(test::eventually([&] { return !rig.tap.tap().probe_running(); }));
  EXPECT_EQ(rig.call("modkey_access_status"), access_json(true, true, true, false, 0, "right_opt", "Right Alt"));
  EXPECT_EQ(rig.tap.waits().durations(), (std::vector<std::chrono::milliseconds>{std::chrono::seconds(10)}));

  // A new test counts one press.
  EXPECT_EQ(rig.call("start_modkey_probe"), armed);
  // Press and release together complete the test: the count goes from 0 to 1 and the record is no
  // longer armed, without a cancel.
  rig.tap.keys({{true, test::kAltR}, {false, test::kAltR}});
  EXPECT_EQ(rig.call("modkey_access_status"), access_json(true, true, true, false, 1, "right_opt", "Right Alt"));
  EXPECT_TRUE(rig.tap.sent().empty()) << "the tested press starts no dictation";
}

// A combination such as "alt+space" does not need the tap, so a start answers the ordinary ready
// record and the probe word stays 0.
TEST(PermissionCommands, StartModkeyProbeArmsNothingWithoutAModifierKey) {
  PermissionRig rig;
  rig.set_keys("alt+space", "off");
  EXPECT_EQ(rig.call("start_modkey_probe"), access_json(false, false, true, false, 0, "alt+space", "Dictation key"));
  EXPECT_EQ(rig.tap.tap().probe_word(), 0u);
}

TEST(PermissionCommands, MicrophoneAndAccessibilityAnswerTheChecks) {
  PermissionRig rig;
  for (const auto& [status, text] : {std::pair{MicPermission::Granted, R"("granted")"},
                                     std::pair{MicPermission::Denied, R"("denied")"},
                                     std::pair{MicPermission::Undetermined, R"("undetermined")"}}) {
    rig.mic.set_status(status);
    EXPECT_EQ(rig.call("mic_access_status"), text);
  }
  EXPECT_EQ(rig.mic.requests(), 0) << "the status never prompts";
  // One rig serves both values, so the second round passes only if the check is made anew at each
  // call. The request answers just as the status does, since X11 has no prompt.
  for (const bool trusted : {true, false}) {
    rig.trusted = trusted;
    EXPECT_EQ(rig.call("ax_status"), trusted ? "true" : "false");
    EXPECT_EQ(rig.call("request_ax_access"), trusted ? "true" : "false");
  }
}

TEST(PermissionCommands, SettingsPanesStartTheDesktopsProgramOrSayWhatToOpen) {
  using Launch = test::RecordingLauncher::Launch;
  // The expected texts come from the function itself: the table checks which pane's text is sent,
  // not its wording.
  const std::string mic_missing(settings_pane_missing_text(SettingsPane::Microphone));
  const std::string ax_missing(settings_pane_missing_text(SettingsPane::Accessibility));
  const std::string monitoring_missing(settings_pane_missing_text(SettingsPane::InputMonitoring));
  struct Case {
    const char* command;
    const char* desktop;  // nullptr: XDG_CURRENT_DESKTOP unset
    std::vector<std::string> installed;
    bool launch_fails;
    std::vector<std::vector<std::string>> spawned;  // program file name and arguments
    std::string app_error;                          // "" for none
  };
  const std::vector<std::string> all = {"gnome-control-center", "systemsettings", "pavucontrol"};
  // Desktop names are matched within the colon-separated list, so "ubuntu:GNOME" counts as GNOME.
  // When starting fails, the next program is tried: GNOME's microphone row records
  // gnome-control-center, then pavucontrol, and only then the error. Another desktop's program is
  // no fallback: GNOME with only systemsettings installed opens nothing for accessibility.
  const Case cases[] = {
      {"open_mic_settings", "ubuntu:GNOME", all, false, {{"gnome-control-center", "sound"}}, ""},
      {"open_mic_settings", "KDE", all, false, {{"systemsettings", "kcm_pulseaudio"}}, ""},
      {"open_mic_settings", "XFCE", all, false, {{"pavucontrol", "--tab=4"}}, ""},
      {"open_mic_settings", nullptr, all, false, {{"pavucontrol", "--tab=4"}}, ""},
      {"open_mic_settings", "GNOME", {"pavucontrol"}, false, {{"pavucontrol", "--tab=4"}}, ""},
      {"open_mic_settings", "XFCE", {"gnome-control-center"}, false, {}, mic_missing},
      {"open_mic_settings", "GNOME", all, true, {{"gnome-control-center", "sound"}, {"pavucontrol", "--tab=4"}},
       mic_missing},
      {"open_ax_settings", "GNOME-Flashback:GNOME", all, false, {{"gnome-control-center", "universal-access"}}, ""},
      {"open_ax_settings", "KDE", all, false, {{"systemsettings", "kcm_access"}}, ""},
      {"open_ax_settings", "XFCE", all, false, {}, ax_missing},
      {"open_ax_settings", "GNOME", {"systemsettings"}, false, {}, ax_missing},
      {"open_input_monitoring_settings", "GNOME", all, false, {}, monitoring_missing},
  };
  for (const Case& c : cases) {
    test::TempDir bin;
    for (const std::string& name : c.installed) {
      // The temporary stream closes at the end of the statement; the execute bits set next make
      // the file count as an installed program.
      std::ofstream(bin.path() / name) << "#!/bin/sh\n";
      ::chmod((bin.path() / name).c_str(), 0755);
    }
    // Not executable: never started.
    std::ofstream(bin.path() / "pavucontrol.txt") << "";
    // The relative folder comes first in the search but must yield nothing: the expected paths all
    // lie in the temporary folder.
    PermissionRig rig({"relative/bin", bin.path()});
    if (c.launch_fails) rig.launcher.fail_with("could not start");
    // Set after the rig is built, so the rows hold only if the desktop is read when the command
    // runs.
    test::ScopedEnv desktop("XDG_CURRENT_DESKTOP",
                            c.desktop != nullptr ? std::optional<std::string>(c.desktop) : std::nullopt);
    const std::string label = std::string(c.command) + " on " + (c.desktop != nullptr ? c.desktop : "(unset)");
    EXPECT_EQ(rig.call(c.command), "null") << label;
    std::vector<Launch> expected;
    // Copies the words because the first is replaced by the full path, which is what the launcher
    // must be given.
    for (std::vector<std::string> words : c.spawned) {
      words[0] = (bin.path() / words[0]).string();
      expected.push_back({"spawn", words});
    }
    EXPECT_EQ(rig.launcher.launches(), expected) << label;
    const auto errors = rig.fixture.windows.sent_named("app_error");
    if (c.app_error.empty()) {
      EXPECT_TRUE(errors.empty()) << label;
    } else {
      // Stops here when the count is wrong, as the next lines index the first error.
      ASSERT_EQ(errors.size(), 1u) << label;
      EXPECT_EQ(errors[0].label, "main");
      EXPECT_EQ(errors[0].payload_json, json_text(c.app_error)) << label;
    }
  }
}

}  // namespace
}  // namespace quillon
