/*
 * Exercises the geometry text on its own, then the save and restore path through a headless shell
 * and an app fixture. The first two tests call the parser, the writer and the save filter as pure
 * functions. The MainWindowTest cases work on a window labelled "main"; one of them reads the
 * settings row with SQL and so checks the stored text itself. Set-up calls are asserted, so a
 * failed set-up ends the test instead of giving a misleading result.
 */
#include "program/window_geometry.h"

#include <gtest/gtest.h>

#include <string>

#include "shell_testing/error_text.h"
#include "shell_testing/headless_test_shell.h"
#include "app_base_testing/app_fixture.h"

namespace quillon {
namespace {

using platform::PhysicalPosition;
using platform::PhysicalSize;
using platform::WindowEventKind;

TEST(WindowGeometry, ParsesOnlyFourIntegersInRange) {
  const WindowGeometry usual{{1280, 820}, {100, 200}};
  struct Case {
    const char* text;
    std::optional<WindowGeometry> expected;
  };
  // The limits are tried from both sides: 4294967295 and the two signed 32-bit extremes are read,
  // and the same numbers one step further out (4294967296, 2147483648, -2147483649) are refused. A
  // parser that wraps or clamps would fail on those rows. The twenty-digit number does not fit 64
  // bits either.
  const Case cases[] = {
      {"[1280,820,100,200]", usual},
      {" \t[ 1280 ,\n820 ,\r100 , 200 ] \n", usual},
      {"[4294967295,1,-2147483648,2147483647]", WindowGeometry{{4294967295u, 1}, {INT32_MIN, INT32_MAX}}},
      {"[1280,820,-0,0]", WindowGeometry{{1280, 820}, {0, 0}}},
      {"[1280,820,100]", std::nullopt},
      {"[1280,820,100,200,5]", std::nullopt},
      {"[-1280,820,100,200]", std::nullopt},
      {"[1280.0,820,100,200]", std::nullopt},
      {"[1e3,820,100,200]", std::nullopt},
      {"[1280,820,100,200]x", std::nullopt},
      {"[1280,820,100,200],", std::nullopt},
      {"[4294967296,820,100,200]", std::nullopt},
      {"[1280,820,2147483648,200]", std::nullopt},
      {"[1280,820,100,-2147483649]", std::nullopt},
      {"[99999999999999999999,820,100,200]", std::nullopt},
      {"[01280,820,100,200]", std::nullopt},
      {"[\"1280\",820,100,200]", std::nullopt},
      {"[1280,,820,100,200]", std::nullopt},
      {"[1280,820,100,200", std::nullopt},
      {"{\"w\":1280}", std::nullopt},
      {"", std::nullopt},
  };
  // The input is streamed into the failure message because the loop gives its cases no other name.
  for (const Case& c : cases) EXPECT_EQ(parse_window_geometry(c.text), c.expected) << c.text;
}

TEST(WindowGeometry, WritesCompactTextThatReadsBack) {
  const std::string text = format_window_geometry({2560, 1640}, {-120, 48});
  EXPECT_EQ(text, "[2560,1640,-120,48]");
  // Reading the text back ties the writer to the parser: a changed order or separator in one of
  // them alone fails here.
  EXPECT_EQ(parse_window_geometry(text), (WindowGeometry{{2560, 1640}, {-120, 48}}));

  EXPECT_EQ(geometry_to_save(PhysicalSize{800, 600}, PhysicalPosition{-5, 7}), "[800,600,-5,7]");
  // One zero side or one failed query is enough to refuse, so each is tried alone.
  EXPECT_EQ(geometry_to_save(PhysicalSize{0, 600}, PhysicalPosition{}), std::nullopt);
  EXPECT_EQ(geometry_to_save(PhysicalSize{800, 0}, PhysicalPosition{}), std::nullopt);
  EXPECT_EQ(geometry_to_save(std::nullopt, PhysicalPosition{}), std::nullopt);
  EXPECT_EQ(geometry_to_save(PhysicalSize{800, 600}, std::nullopt), std::nullopt);
}

// Gives each test a fresh store and a shell that already holds the window "main", the label under
// which saving and restoring look for it.
struct MainWindowTest : ::testing::Test {
  void SetUp() override {
    platform::WindowSpec spec;
    spec.label = "main";
    ASSERT_EQ(platform::error_text(shell.create_window(spec)), "");
  }
  // An empty string stands for a missing row, which is how a test sees that nothing was saved.
  std::string stored() { return fixture.query("SELECT value FROM settings WHERE key = 'win_state'"); }
  PhysicalSize size() { return shell.window("main")->inner_size; }
  PhysicalPosition position() { return shell.window("main")->outer_position; }

  test::AppFixture fixture;
  platform::HeadlessTestShell shell;
};

TEST_F(MainWindowTest, StoresOnlyWhenUnfocusedOrClosing) {
  ASSERT_EQ(platform::error_text(shell.set_inner_size("main", {1500, 900})), "");
  // Negative coordinates make sure the sign survives the way into the row.
  ASSERT_EQ(platform::error_text(shell.set_outer_position("main", {-1800, -40})), "");
  // These events come before anything is stored, so a stray save by any of them shows up as
  // non-empty text.
  for (WindowEventKind kind : {WindowEventKind::Moved, WindowEventKind::Resized, WindowEventKind::Focused,
                               WindowEventKind::Destroyed}) {
    on_main_window_event(fixture.app, shell, kind);
  }
  EXPECT_EQ(stored(), "");
  EXPECT_TRUE(fixture.state->main_window_shown->load());

  on_main_window_event(fixture.app, shell, WindowEventKind::Unfocused);
  EXPECT_EQ(stored(), "[1500,900,-1800,-40]");
  EXPECT_TRUE(fixture.state->main_window_shown->load());

  // The position changes between the two events, so the second expected text can only come from a
  // new save and not from the row that losing the focus left.
  ASSERT_EQ(platform::error_text(shell.set_outer_position("main", {30, 60})), "");
  on_main_window_event(fixture.app, shell, WindowEventKind::CloseRequested);
  EXPECT_EQ(stored(), "[1500,900,30,60]");
  EXPECT_FALSE(fixture.state->main_window_shown->load());
}

TEST_F(MainWindowTest, RestoresTheStoredGeometry) {
  ASSERT_EQ(platform::error_text(shell.set_inner_size("main", {1500, 900})), "");
  ASSERT_EQ(platform::error_text(shell.set_outer_position("main", {-1800, -40})), "");
  save_main_window_geometry(*fixture.app, shell);

  // A second shell plays the next start of the program; the fixture stays the same, so the row is
  // the only thing that carries the geometry across.
  platform::HeadlessTestShell next_start;
  platform::WindowSpec spec;
  spec.label = "main";
  ASSERT_EQ(platform::error_text(next_start.create_window(spec)), "");
  restore_main_window_geometry(*fixture.app, next_start);
  EXPECT_EQ(next_start.window("main")->inner_size, (PhysicalSize{1500, 900}));
  EXPECT_EQ(next_start.window("main")->outer_position, (PhysicalPosition{-1800, -40}));
}

TEST_F(MainWindowTest, RestoreAppliesThePositionEvenWhenTheSizeFails) {
  const PhysicalSize before = size();
  // The row is put in directly because saving refuses a zero side. The text still parses, 0 being
  // a valid u32, so it is the shell that turns the size down.
  ASSERT_TRUE(fixture.state->store->lock()->put_setting("win_state", "[0,900,250,-30]").ok());
  restore_main_window_geometry(*fixture.app, shell);
  EXPECT_EQ(size(), before);  // the shell refuses a zero width
  EXPECT_EQ(position(), (PhysicalPosition{250, -30}));
}

TEST_F(MainWindowTest, RestoreIgnoresAMalformedRow) {
  ASSERT_EQ(platform::error_text(shell.set_outer_position("main", {5, 6})), "");
  const PhysicalSize before = size();
  // Only the first number is bad. A restore that used the other three would move the window from
  // 5,6 to 100,200.
  ASSERT_TRUE(fixture.state->store->lock()->put_setting("win_state", "[1280.0,820,100,200]").ok());
  restore_main_window_geometry(*fixture.app, shell);
  EXPECT_EQ(size(), before);
  EXPECT_EQ(position(), (PhysicalPosition{5, 6}));
}

}  // namespace
}  // namespace quillon
