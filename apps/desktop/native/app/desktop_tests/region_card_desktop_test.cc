// A region's card window on a real X display with the GTK shell: another program's window holds the
// input focus; the card maps as a floating panel at its size 12 points right of the caret and 12 below
// it, and the focus stays where it was. Opening it again builds no second window. Skipped without a
// display.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app_base_testing/app_fixture.h"
#include "regions/regions.h"
#include "shell_testing/error_text.h"
#include "shell_testing/gtk_test_shell.h"
// Xlib last: its macros (None, Bool, Status) clash with the names above.
#include "shell_testing/x_watch.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;

TEST(RegionCardOnTheDesktop, MapsBesideTheCaretWithoutTheFocus) {
  const char* display_name = std::getenv("DISPLAY");
  if (display_name == nullptr || *display_name == '\0') GTEST_SKIP() << "needs an X display (xvfb-run)";
  test::XWatch watch;
  ASSERT_NE(watch.display(), nullptr);
  Display* x = watch.display();

  const ::Window editor = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 300, 200, 0, 0, 0);
  XStoreName(x, editor, "editor");
  XMapWindow(x, editor);
  XSync(x, False);
  ASSERT_TRUE(watch.await([&] { return watch.mapped_window("editor") != 0; }, 10s));
  XSetInputFocus(x, editor, RevertToParent, CurrentTime);
  XSync(x, False);

  test::AppFixture f;
  std::unique_ptr<platform::GtkTestShell> shell = platform::GtkTestShell::create();
  ASSERT_NE(shell, nullptr);
  auto app = std::make_shared<Application>(f.state, *shell);
  {
    Region region;
    region.name = "Notes";
    region.slug = "notes";
    region.anchor = CaretRect{100, 200, 2, 18};
    region.engine.emplace().push_typed_text("Card text.");
    f.state->regions->lock()->regions.push_back(std::move(region));
  }
  RegionsEnvironment env;
  const auto card = [&] { return test::x_geometry(x, watch.mapped_window("Quill \u2014 Notes")); };
  std::thread driver;
  const platform::Shell::RunResult result = shell->run(
      [] { return ok_status(); },
      [&](platform::RunEvent event) {
        if (event != platform::RunEvent::Ready) return;
        driver = std::thread([&] {
          open_region_card_window(*app, env, "Notes");
          const test::XGeometry expected{112, 230, 340, 230};
          EXPECT_TRUE(watch.await([&] { return card() == expected; }, 20s))
              << "card at " << test::x_geometry_text(card());
          EXPECT_EQ(test::x_input_focus(x), editor) << "the card took the keyboard from the target";
          open_region_card_window(*app, env, "Notes");
          EXPECT_TRUE(shell->has_window("region-notes"));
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
