// The pill panel on a real X display with the GTK shell: another program's window holds the input
// focus, a tap arrives on the hotkey channel as the modifier-key machine sends it (Press, then Release
// of the same id) and the dispatcher summons the pill with listening and the desktop's reads played by
// doubles. The panel must map below or above the caret at its frame's size, leave the focus where it
// was, hold cmd+enter and Escape while it shows, and let them go when Escape discards the take.
// Skipped without a display.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app_testing/recording_docards.h"
#include "hotkey_channel/hotkey_channel.h"
#include "hotkeys/hotkey_dispatcher.h"
#include "app_testing/quiet_dispatch_services.h"
#include "pill/finish_request.h"
#include "pill/pill_card_state.h"
#include "pill_interface/pill_controller.h"
#include "pill/pill_environment.h"
#include "pill/pill_release.h"
#include "pill/pill_summon.h"
#include "shell_testing/error_text.h"
#include "shell_testing/gtk_test_shell.h"
#include "program/setup.h"
#include "target_apps/mic_permission.h"
#include "app_testing/recording_lens.h"
#include "app_testing/recording_target_apps.h"
#include "app_base_testing/app_fixture.h"
// Xlib last: its macros (None, Bool, Status) clash with the names above.
#include "shell_testing/x_watch.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;

// The pill's take over the test's environment.
class TestPill final : public PillController {
 public:
  explicit TestPill(const PillEnvironment& env) : env_(env) {}
  void summon(const Application& app, std::uint64_t press_id, PressSource source) override {
    pill_summon(app, env_, press_id, source);
  }
  void release(const Application& app, std::uint64_t press_id) override { pill_release(app, env_, press_id); }
  void teardown_done(const Application& app) override { pill_teardown_replay(app, env_); }
  void hands_free_toggle(const Application& app, std::uint64_t press_id) override {
    pill_hands_free_toggle(app, env_, press_id);
  }
  void finish_request(const Application& app, FinishKind kind) override {
    pill_finish_request(app, env_, kind, std::nullopt);
  }

 private:
  const PillEnvironment& env_;
};

TEST(PillPanelOnTheDesktop, ATapMapsThePanelAtItsPlaceWithoutTheFocusAndEscapeLetsTheKeysGo) {
  const char* display_name = std::getenv("DISPLAY");
  if (display_name == nullptr || *display_name == '\0') GTEST_SKIP() << "needs an X display (xvfb-run)";
  test::XWatch watch;
  ASSERT_NE(watch.display(), nullptr);
  Display* x = watch.display();
  const int screen_width = DisplayWidth(x, DefaultScreen(x));
  const int screen_height = DisplayHeight(x, DefaultScreen(x));

  // Another program's window, holding the keyboard.
  const ::Window editor = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 300, 200, 0, 0, 0);
  XStoreName(x, editor, "editor");
  XMapWindow(x, editor);
  XSync(x, False);
  ASSERT_TRUE(watch.await([&] { return watch.mapped_window("editor") != 0; }, 10s));
  XSetInputFocus(x, editor, RevertToParent, CurrentTime);
  XSync(x, False);
  ASSERT_EQ(test::x_input_focus(x), editor);

  test::AppFixture f;
  std::unique_ptr<platform::GtkTestShell> shell = platform::GtkTestShell::create();
  ASSERT_NE(shell, nullptr);
  auto app = std::make_shared<Application>(f.state, *shell);

  // The caret sits low on the screen: the default frame (258 points high) does not fit below it.
  const CaretRect caret{600, static_cast<double>(screen_height - 200), 2, 18};
  test::RecordingTargetApps desktop;
  desktop.set_front_app(FrontApp{"Editor", 42, "org.example.editor"});
  test::RecordingLens lens;
  SummonRead read;
  read.caret = caret;
  lens.answer_read(read);
  auto [commands, received] = make_channel<HotkeyCommand>();
  PillEnvironment env = program_pill_environment();
  env.start_listening = [](const Application&, bool) { return ok_status(); };
  env.stop_listening = [](const Application&) {};
  env.update_tray_listening = [](const Application&, bool) {};
  env.mark_press = [](std::uint64_t) {};
  env.clear_press = [](std::uint64_t) {};
  env.send_hotkey = [sender = commands](HotkeyCommand command) mutable { return sender.send(command); };
  env.targets = &desktop;
  env.lens = &lens;

  TestPill pill(env);
  test::RecordingDocards docards;
  RecordingMicAccess mic;
  const HotkeyDispatchServices services = quiet_dispatch_services(pill, docards, mic);
  // The panel's keys reach the dispatcher as the program's shortcut handler sends them.
  shell->set_shortcut_handler([sender = commands](std::string_view chord, platform::ShortcutState key) mutable {
    if (const std::optional<HotkeyCommand> command = shortcut_command(chord, key == platform::ShortcutState::Pressed))
      (void)sender.send(*command);
  });

  const auto panel = [&] { return test::x_geometry(x, watch.mapped_window("Quillon pill")); };
  std::thread driver;
  const platform::Shell::RunResult result = shell->run(
      [&]() -> Status {
        // The pill window as start-up makes it, with a title the test finds it by.
        platform::WindowSpec pill = pill_window_spec();
        pill.title = "Quillon pill";
        QUILLON_TRY(shell->create_window(pill));
        if (!shell->make_floating_panel("pill")) return make_error("no floating panel");
        (void)app->workers().start("hotkey-dispatch", "spawn hotkey dispatch",
                                   [&app, &services, received = std::move(received)](std::stop_token stop) mutable {
                                     hotkey_dispatch_loop(*app, received, stop, services);
                                   });
        return ok_status();
      },
      [&](platform::RunEvent event) {
        if (event != platform::RunEvent::Ready) return;
        driver = std::thread([&] {
          const platform::ScreenRect whole{0, 0, static_cast<double>(screen_width), static_cast<double>(screen_height)};
          EXPECT_EQ(shell->screens(), std::vector<platform::ScreenRect>{whole});
          // A tap of the dictation key.
          const std::uint64_t id = new_press_id();
          (void)commands.send(HotkeyCommand{HotkeyCode::Press, PressSource::Tap, id});
          (void)commands.send(HotkeyCommand{HotkeyCode::Release, PressSource::Tap, id});

          // Mapped at the frame's size, wholly above the caret, its left edge at the caret.
          const test::XGeometry expected{600, static_cast<int>(caret.y) - 258 - 12, 444, 258};
          EXPECT_TRUE(watch.await([&] { return panel() == expected; }, 20s))
              << "panel at " << test::x_geometry_text(panel());
          EXPECT_TRUE(
              watch.await([&] { return shell->has_shortcut("cmd+enter") && shell->has_shortcut("escape"); }, 20s));
          EXPECT_EQ(test::x_input_focus(x), editor) << "the panel took the keyboard from the target";

          // The fixed-size panel grows for a lens take's open card and shrinks to the capsule.
          f.state->pill->lock()->take->lens_capture = LensRead{"words", "ax"};
          set_pill_card_open(*app, env, true);
          EXPECT_TRUE(watch.await([&] { return panel() && panel()->height == 508; }, 20s)) << "did not grow";
          f.state->pill->lock()->take->lens_capture.reset();
          f.state->settings->lock()->pill_style = "capsule";
          set_pill_card_open(*app, env, false);
          EXPECT_TRUE(watch.await([&] { return panel() && panel()->height == 128; }, 20s))
              << "did not shrink: " << (panel() ? panel()->height : 0u);
          EXPECT_EQ(panel()->width, 444u);

          // Escape, held by the panel, discards the take: the panel goes and lets its keys go.
          test::tap(x, {XK_Escape});
          EXPECT_TRUE(watch.await([&] { return !shell->has_shortcut("escape") && !shell->has_shortcut("cmd+enter"); },
                                  20s))
              << "the keys stayed held";
          EXPECT_TRUE(watch.await([&] { return watch.mapped_window("Quillon pill") == 0; }, 20s)) << "panel stayed";
          // The teardown ends back at Idle after the panel has gone.
          EXPECT_TRUE(watch.await([&] { return f.state->pill->lock()->phase == PillPhase::Idle; }, 20s))
              << "phase " << static_cast<int>(f.state->pill->lock()->phase);
          EXPECT_EQ(test::x_input_focus(x), editor);
          shell->request_exit(0);
        });
      });
  if (driver.joinable()) driver.join();
  app->join_workers();
  EXPECT_EQ(platform::error_text(result.setup_status), "");
  XDestroyWindow(x, editor);
}

}  // namespace
}  // namespace quillon
