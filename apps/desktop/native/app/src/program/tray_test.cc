/*
 * Checks the tray from menu text and icon pixels up to what a click does. The first tests compare
 * built values only; the fixture tests run the item handler against a headless shell, either by
 * calling it directly or by clicking an item inside a running loop. Where order matters, follow-up
 * work is posted to the loop, so that it runs after the close or click before it. The quit path
 * without a loop ends its process and therefore runs in a child.
 */
#include "program/tray.h"

#include "program/main_window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform_testing/scoped_env.h"
#include "shell_testing/error_text.h"
#include "shell_testing/headless_test_shell.h"
#include "shell/shell_rules.h"
#include "app_base_testing/app_fixture.h"

namespace quillon {
namespace {

using platform::TrayMenu;
using platform::TrayMenuItem;

// Flattens a menu to one string per line, so a failed comparison prints readable text. A separator
// becomes "---" and its id and text are dropped, which is why one check below compares the raw
// item instead.
std::vector<std::string> texts(const TrayMenu& menu) {
  std::vector<std::string> out;
  for (const TrayMenuItem& item : menu) out.push_back(item.separator ? "---" : item.id + ": " + item.text);
  return out;
}

// A found version decides the update line by itself: with "0.1.4" the install line appears whether
// the updater flag is true or false. Without a version, the flag chooses between a check line and
// no line.
TEST(TrayMenu, ItemFourFollowsTheUpdaterAndTheFoundVersion) {
  using Texts = std::vector<std::string>;
  EXPECT_EQ(texts(build_tray_menu(false, std::nullopt)),
            (Texts{"toggle: Start/Stop Listening (Alt+Space)", "show: Open Session Window", "---",
                   "quit: Quit Quillon"}));
  EXPECT_EQ(texts(build_tray_menu(true, std::nullopt)),
            (Texts{"toggle: Start/Stop Listening (Alt+Space)", "show: Open Session Window", "---",
                   "update_check: Check for Updates…", "quit: Quit Quillon"}));
  const Texts with_update{"toggle: Start/Stop Listening (Alt+Space)", "show: Open Session Window", "---",
                          "update_install: Restart to Update (v0.1.4)", "quit: Quit Quillon"};
  EXPECT_EQ(texts(build_tray_menu(true, "0.1.4")), with_update);
  EXPECT_EQ(texts(build_tray_menu(false, "0.1.4")), with_update);
  // Index 2 follows the toggle and show lines; the raw item shows that the separator has an empty
  // id and text.
  EXPECT_EQ(build_tray_menu(false, std::nullopt)[2], (TrayMenuItem{"", "", true}));
}

TEST(TrayMenu, LinesOfUnavailableChordsSaySo) {
  using Texts = std::vector<std::string>;
  EXPECT_EQ(texts(build_tray_menu(false, std::nullopt, {"alt+space", "alt+shift+v"})),
            (Texts{"toggle: Start/Stop Listening (Alt+Space unavailable)",
                   "show: Open Session Window (Alt+Shift+V unavailable)", "---", "quit: Quit Quillon"}));
  // This chord belongs to no menu line, so reporting it as unavailable must leave the menu
  // unchanged.
  EXPECT_EQ(texts(build_tray_menu(false, std::nullopt, {"cmd+shift+c"})),
            texts(build_tray_menu(false, std::nullopt)));
}

TEST(TrayIcon, BlackTemplateImageWithAShape) {
  const platform::TrayIcon icon = tray_icon();
  EXPECT_EQ(icon.size, 36u);
  // Four bytes for each pixel: 36 * 36 * 4 = 5184. This is an ASSERT because the loop below
  // indexes up to i + 3.
  ASSERT_EQ(icon.rgba.size(), 5184u);
  EXPECT_EQ(platform::error_text(platform::check_tray_icon("main", icon)), "");
  int opaque = 0, clear = 0;
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    // The OR is 0 only when red, green and blue are all 0, so the shape is carried by alpha alone.
    EXPECT_EQ(icon.rgba[i] | icon.rgba[i + 1] | icon.rgba[i + 2], 0) << "pixel " << i / 4;
    // Only the two extremes are counted; a partly transparent edge pixel adds to neither. The
    // limits below are therefore bounds, not exact counts: more than 100 solid pixels, and more
    // than 648 of the 1296 fully clear.
    opaque += icon.rgba[i + 3] == 255;
    clear += icon.rgba[i + 3] == 0;
  }
  EXPECT_GT(opaque, 100);
  EXPECT_GT(clear, 36 * 36 / 2);
  EXPECT_EQ(icon.rgba[3], 0);  // top-left corner
}

// Each test starts with a hidden main window already created. No event handler is attached here,
// so a test that depends on closing has to call attach_main_window itself.
struct TrayEventTest : ::testing::Test {
  void SetUp() override {
    platform::WindowSpec spec;
    spec.label = "main";
    spec.visible = false;
    ASSERT_EQ(platform::error_text(shell.create_window(spec)), "");
  }
  // Declared before the shell and so destroyed after it: the application outlives whatever the
  // shell still holds that refers to it.
  test::AppFixture fixture;
  platform::HeadlessTestShell shell;
};

TEST_F(TrayEventTest, ShowOpensTheMainWindow) {
  // Cleared first, so that a true value afterwards can only come from the handler.
  fixture.state->main_window_shown->store(false);
  on_tray_menu_event(fixture.app, shell, "show");
  EXPECT_TRUE(fixture.state->main_window_shown->load());
  EXPECT_TRUE(shell.window("main")->visible);
}

TEST_F(TrayEventTest, ShowMakesAClosedMainWindowAgainWhereItWas) {
  // Attached before the window is moved and closed, because the close event has to reach a handler
  // that saves the geometry.
  attach_main_window(fixture.app, shell);
  ASSERT_EQ(platform::error_text(shell.set_inner_size("main", {1280, 820})), "");
  // The negative x checks that the sign survives saving and restoring: the stored text is
  // "[1280,820,-40,200]".
  ASSERT_EQ(platform::error_text(shell.set_outer_position("main", {-40, 200})), "");
  const platform::Shell::RunResult result = shell.run(
      [&] {
        return shell.create_tray("main", tray_icon(), build_tray_menu(false, std::nullopt),
                                 [&](std::string_view id) { on_tray_menu_event(fixture.app, shell, id); });
      },
      [&](platform::RunEvent event) {
        if (event != platform::RunEvent::Ready) return;
        shell.deliver_window_event("main", platform::WindowEventKind::CloseRequested);  // then Destroyed
        // Posted rather than run inline, so the checks see the window after the close has been
        // carried out.
        shell.post([&] {
          EXPECT_FALSE(shell.has_window("main"));
          EXPECT_FALSE(fixture.state->main_window_shown->load());
          shell.click_tray_item("main", "show");
          shell.post([&] { shell.request_exit(0); });  // after the click
        });
      });
  ASSERT_EQ(platform::error_text(result.setup_status), "");
  const auto main = shell.window("main");
  ASSERT_TRUE(main);
  EXPECT_TRUE(main->visible);
  // Without a handler on the new window, its next close would neither clear the shown flag nor
  // save the geometry.
  EXPECT_TRUE(main->has_event_handler);
  EXPECT_EQ(main->spec.page, "index.html");
  EXPECT_EQ(main->inner_size, (platform::PhysicalSize{1280, 820}));
  EXPECT_EQ(main->outer_position, (platform::PhysicalPosition{-40, 200}));
  EXPECT_TRUE(fixture.state->main_window_shown->load());
}

TEST_F(TrayEventTest, ToggleRefusalReachesTheWindowsAsAppError) {
  // Makes the start refuse with a known message, independent of the microphone access of the
  // machine running the test.
  test::ScopedEnv mic("QUILLON_DEBUG_MIC", "denied");
  on_tray_menu_event(fixture.app, shell, "toggle");
  const auto sent = fixture.windows.sent_named("app_error");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].label, "");
  EXPECT_EQ(sent[0].payload_json, "\"microphone access is off \u2014 check the sound settings, then try again\"");
  EXPECT_FALSE(fixture.state->listening->load());
}

// Ids are matched exactly: the empty id, a different case and a trailing space all fall through
// every branch of the handler.
TEST_F(TrayEventTest, UnknownItemsDoNothing) {
  fixture.state->main_window_shown->store(false);
  for (const char* id : {"", "Show", "show ", "QUIT"})
    on_tray_menu_event(fixture.app, shell, id);
  EXPECT_FALSE(fixture.state->main_window_shown->load());
  EXPECT_FALSE(shell.window("main")->visible);
  EXPECT_TRUE(fixture.windows.sent().empty());
}

// With a loop running, request_exit(0) is accepted and the handler returns at once. Its other
// branch would end the whole test process.
TEST_F(TrayEventTest, QuitEndsTheLoopWithStatusZero) {
  const platform::Shell::RunResult result = shell.run(
      [&]() -> Status {
        return shell.create_tray("main", tray_icon(), build_tray_menu(false, std::nullopt),
                                 [&](std::string_view id) { on_tray_menu_event(fixture.app, shell, id); });
      },
      [&](platform::RunEvent event) {
        if (event != platform::RunEvent::Ready) return;
        shell.click_tray_item("main", "quit");
        // Runs after the click: the first exit request decides the status, so 9 shows that "quit" asked
        // for none (and ends a loop that would otherwise run on).
        shell.post([&] { shell.request_exit(9); });
      });
  EXPECT_EQ(platform::error_text(result.setup_status), "");
  EXPECT_EQ(result.status, 0);
}

TEST_F(TrayEventTest, QuitWithoutALoopSavesAndExitsWithZero) {
  // Put into the in-memory session before the child starts, so the child has something unsaved to
  // write.
  fixture.state->session->lock()->push_typed_text("unsaved words");
  const test::ChildResult child = test::run_in_child([&] {
    on_tray_menu_event(fixture.app, shell, "quit");
    ::_exit(3);  // only reached when the handler returns
  });
  EXPECT_TRUE(child.exited_with(0)) << child.wait_status << " " << child.stderr_text;
  // The parent's query finds tokens only if the child stored them before it ended. Text that is
  // not a number reads as 0, so a failed query fails the test too.
  EXPECT_GT(std::atoi(fixture.query("SELECT count(*) FROM tokens").c_str()), 0);
}

TEST_F(TrayEventTest, OfferedUpdateReplacesTheMenu) {
  tray_offer_update(shell, "0.1.4");  // no tray yet: nothing to change
  ASSERT_EQ(platform::error_text(
                shell.create_tray("main", tray_icon(), build_tray_menu(true, std::nullopt), [](std::string_view) {})),
            "");
  tray_offer_update(shell, "0.1.4");
  // No shortcut is registered here: the lines keep saying their chords are unavailable.
  EXPECT_EQ(shell.tray("main")->menu, build_tray_menu(true, "0.1.4", {"alt+space", "alt+shift+v"}));
  // Each offer builds the menu from the chords registered at that moment: once alt+space is held,
  // only alt+shift+v is still marked, and 0.1.5 replaces 0.1.4.
  ASSERT_EQ(platform::error_text(shell.register_shortcut("alt+space")), "");
  tray_offer_update(shell, "0.1.5");
  EXPECT_EQ(shell.tray("main")->menu, build_tray_menu(true, "0.1.5", {"alt+shift+v"}));
}

}  // namespace
}  // namespace quillon
