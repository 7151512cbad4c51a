/*
 * Walks the cheat-sheet window through one life in a headless shell: built, hidden, shown again,
 * closed, and docked once more with no window there. The steps run inside the shell's event loop,
 * and the messages to the main window are counted after it ends.
 */
#include "commands/guide_window.h"

#include <gtest/gtest.h>

#include "app_base_testing/app_fixture.h"
#include "app_testing/command_rig.h"

namespace quillon {
namespace {

TEST(GuideWindow, PopoutBuildsTheWindowOnceThenShowsItAndDockClosesIt) {
  test::AppFixture fixture;
  test::CommandRig commands(*fixture.app);
  platform::HeadlessTestShell& shell = commands.shell;
  const platform::Shell::RunResult result = shell.run([] { return ok_status(); }, [&](platform::RunEvent event) {
    if (event != platform::RunEvent::Ready) return;
    EXPECT_EQ(commands.call("guide_popout").json_or_error, "null");
    std::optional<platform::HeadlessTestShell::WindowState> guide = shell.window("guide");
    ASSERT_TRUE(guide.has_value());
    EXPECT_EQ(guide->spec.title, "Cheat sheet");
    // guide_window_spec sets no page, so this is the default of WindowSpec.
    EXPECT_EQ(guide->spec.page, "index.html");
    EXPECT_EQ(std::vector<std::uint32_t>({guide->spec.width, guide->spec.height, guide->spec.min_width,
                                          guide->spec.min_height}),
              std::vector<std::uint32_t>({430, 580, 340, 420}));

    // A second popout of a hidden window shows and focuses the one window.
    (void)shell.hide_window("guide");
    EXPECT_EQ(commands.call("guide_popout").json_or_error, "null");
    EXPECT_EQ(shell.window_labels(), std::vector<std::string>{"guide"});
    EXPECT_TRUE(shell.window("guide")->visible);
    EXPECT_TRUE(shell.window("guide")->focused);

    // Called from the cheat-sheet window itself.
    EXPECT_EQ(commands.call("guide_dock", "{}", "guide").json_or_error, "null");
    // Posted so that it runs in a later turn of the loop, after the close has been handled. It
    // also ends the loop, with the status 0 checked below.
    shell.post([&] {
      EXPECT_FALSE(shell.has_window("guide"));
      // With no window the main window is still told.
      EXPECT_EQ(commands.call("guide_dock").json_or_error, "null");
      shell.request_exit(0);
    });
  });
  EXPECT_EQ(result.status, 0);
  const auto docks = fixture.windows.sent_named("guide_dock");
  // One message for each guide_dock call, with the window and without it.
  ASSERT_EQ(docks.size(), 2u);
  for (const auto& dock : docks) {
    EXPECT_EQ(dock.label, "main");
    EXPECT_EQ(dock.payload_json, "null");
  }
}

}  // namespace
}  // namespace quillon
