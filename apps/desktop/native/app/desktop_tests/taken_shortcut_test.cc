// The setup step on the GTK shell while another X client holds Alt+Space, as the window managers of
// GNOME, KDE, Xfce and Cinnamon do for their window menu. Skipped without a display.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell_testing/error_text.h"
#include "shell_testing/gtk_test_shell.h"
#include "program/setup.h"
#include "program/tray.h"
#include "app_base_testing/app_fixture.h"
#include "shell_testing/x_watch.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using test::tap;


TEST(DesktopSetup, AChordAnotherProgramHoldsIsReportedAndTheOthersWork) {
  const char* display_name = std::getenv("DISPLAY");
  if (display_name == nullptr || *display_name == '\0') GTEST_SKIP() << "needs an X display (xvfb-run)";
  test::XWatch other;  // the window manager's connection
  ASSERT_NE(other.display(), nullptr);
  Display* wm = other.display();
  const KeyCode space = XKeysymToKeycode(wm, XK_space);
  XGrabKey(wm, space, Mod1Mask, DefaultRootWindow(wm), False, GrabModeAsync, GrabModeAsync);
  XSync(wm, False);

  // The engine preload setup starts: a model folder of the test's and a hub that refuses at once.
  test::TempDir models;
  test::ScopedEnv model_dir("QUILLON_MODEL_DIR", models.path().string());
  test::ScopedEnv model_hub("QUILLON_MODEL_HUB", std::string("http://127.0.0.1:9"));
  test::AppFixture f;
  std::unique_ptr<platform::GtkTestShell> shell = platform::GtkTestShell::create();
  ASSERT_NE(shell, nullptr);
  std::promise<std::string> fired;
  std::once_flag first;
  shell->set_shortcut_handler([&](std::string_view chord, platform::ShortcutState state) {
    if (state == platform::ShortcutState::Pressed)
      std::call_once(first, [&] { fired.set_value(std::string(chord)); });
  });

  std::thread driver;
  ::testing::internal::CaptureStderr();
  const platform::Shell::RunResult result = shell->run(
      [&]() -> Status {
        // A window "main" as start-up makes it, so the notice has somewhere to go.
        QUILLON_TRY(shell->create_window({.label = "main", .visible = false}));
        return setup_app(f.app, *shell, /*updater_enabled=*/false);
      },
      [&](platform::RunEvent event) {
        if (event != platform::RunEvent::Ready) return;
        driver = std::thread([&] {
          EXPECT_FALSE(shell->has_shortcut("alt+space"));
          for (const char* chord : {"alt+shift+v", "cmd+shift+c", "cmd+shift+v", "alt+shift+space"})
            EXPECT_TRUE(shell->has_shortcut(chord)) << chord;
          tap(wm, {XK_Alt_L, XK_Shift_L, XK_v});
          std::future<std::string> chord = fired.get_future();
          ASSERT_EQ(chord.wait_for(10s), std::future_status::ready) << "Alt+Shift+V did not fire";
          EXPECT_EQ(chord.get(), "alt+shift+v");
          const std::optional<platform::TrayMenu> menu = shell->tray_menu(kTrayId);
          ASSERT_TRUE(menu);
          EXPECT_EQ(menu->at(0).text, "Start/Stop Listening (Alt+Space unavailable)");
          EXPECT_EQ(menu->at(1).text, "Open Session Window");
          shell->request_exit(0);
        });
      });
  const std::string log = ::testing::internal::GetCapturedStderr();
  if (driver.joinable()) driver.join();
  f.app->join_workers();
  EXPECT_EQ(platform::error_text(result.setup_status), "");
  EXPECT_THAT(log, HasSubstr("shortcut alt+space unavailable: failed to register shortcut alt+space: the key "
                             "combination is taken by another program"));
  const auto told = f.windows.sent_named("app_error");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_THAT(told[0].payload_json, HasSubstr("Quillon cannot use Alt+Space to start and stop listening"));
  EXPECT_THAT(told[0].payload_json, HasSubstr("Activate the window menu"));
  XUngrabKey(wm, space, Mod1Mask, DefaultRootWindow(wm));
}

}  // namespace
}  // namespace quillon
