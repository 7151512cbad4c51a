// A region's card window on a real X display with the GTK shell: another program's window holds the
// input focus; the card maps as a floating panel at its size 12 points right of the caret and 12 below
// it, and the focus stays where it was. Opening it again builds no second window. Under a window manager
// (openbox, where installed) the active window stays the target's too. Skipped without a display.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_base_testing/app_fixture.h"
#include "platform_testing/test_support.h"
#include "regions/regions.h"
#include "shell_testing/error_text.h"
#include "shell_testing/gtk_test_shell.h"
// Xlib last: its macros (None, Bool, Status) clash with the names above.
#include "shell_testing/x_watch.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;

// The top-level client window titled `title` below `parent` (frames of a window manager included); 0
// when there is none.
::Window region_client_window(const test::XWatch& watch, ::Window parent, const std::string& title) {
  Display* x = watch.display();
  ::Window root = 0, up = 0, *children = nullptr;
  unsigned count = 0;
  ::Window found = 0;
  if (XQueryTree(x, parent, &root, &up, &children, &count) == 0) return 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(x, children[i], &attributes) == 0 || attributes.map_state != IsViewable) continue;
    found = watch.utf8_title(children[i]) == title ? children[i] : region_client_window(watch, children[i], title);
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Where `window` is on the screen, and its size.
std::optional<test::XGeometry> region_screen_geometry(Display* x, ::Window window) {
  std::optional<test::XGeometry> g = test::x_geometry(x, window);
  ::Window child = 0;
  if (!g || XTranslateCoordinates(x, window, DefaultRootWindow(x), 0, 0, &g->x, &g->y, &child) == 0)
    return std::nullopt;
  return g;
}

::Window region_active_window(Display* x) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* value = nullptr;
  ::Window active = 0;
  if (XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                         XA_WINDOW, &type, &format, &items, &after, &value) == Success &&
      value != nullptr) {
    if (items == 1) active = *reinterpret_cast<::Window*>(value);
    XFree(value);
  }
  return active;
}

// openbox on the test's display with no key or mouse bindings, stopped by its process id.
class RegionWindowManager {
 public:
  explicit RegionWindowManager(const std::filesystem::path& folder) {
    const std::filesystem::path config = folder / "rc.xml";
    test::write_file(config, R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <desktops><number>1</number></desktops>
  <keyboard></keyboard>
  <mouse></mouse>
</openbox_config>
)");
    std::vector<std::string> args = {"/usr/bin/openbox", "--config-file", config.string()};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~RegionWindowManager() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Opens the card of a region anchored at (100, 200, h 18) while `editor` has the keyboard; with
// `managed`, a window manager runs and `editor` is the active window.
void expect_card_beside_caret(bool managed) {
  const char* display_name = std::getenv("DISPLAY");
  if (display_name == nullptr || *display_name == '\0') GTEST_SKIP() << "needs an X display (xvfb-run)";
  test::TempDir folder;
  std::optional<RegionWindowManager> manager;
  test::XWatch watch;
  if (managed) {
    if (!std::filesystem::exists("/usr/bin/openbox")) GTEST_SKIP() << "needs openbox";
    manager.emplace(folder.path());
    ASSERT_TRUE(manager->started());
    const Atom check = XInternAtom(watch.display(), "_NET_SUPPORTING_WM_CHECK", False);
    ASSERT_TRUE(watch.await(
        [&] {
          Atom type = 0;
          int format = 0;
          unsigned long items = 0, after = 0;
          unsigned char* value = nullptr;
          const bool set = XGetWindowProperty(watch.display(), DefaultRootWindow(watch.display()), check, 0, 1, False,
                                              XA_WINDOW, &type, &format, &items, &after, &value) == Success &&
                           items == 1;
          if (value != nullptr) XFree(value);
          return set;
        },
        20s))
        << "openbox did not manage the display";
  }
  ASSERT_NE(watch.display(), nullptr);
  Display* x = watch.display();

  const ::Window editor = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 300, 200, 0, 0, 0);
  XStoreName(x, editor, "editor");
  XMapWindow(x, editor);
  XSync(x, False);
  ASSERT_TRUE(watch.await(
      [&] {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(x, editor, &attributes) != 0 && attributes.map_state == IsViewable;
      },
      10s));
  XSetInputFocus(x, editor, RevertToParent, CurrentTime);
  XSync(x, False);
  if (managed) {
    ASSERT_TRUE(watch.await([&] { return region_active_window(x) == editor; }, 10s)) << "the editor is not active";
  }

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
  const auto card = [&] {
    return region_screen_geometry(x, region_client_window(watch, DefaultRootWindow(x), "Quill \u2014 Notes"));
  };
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
          if (managed) {
            EXPECT_EQ(region_active_window(x), editor) << "the card became the active window";
          }
          open_region_card_window(*app, env, "Notes");
          EXPECT_TRUE(shell->has_window("region-notes"));
          EXPECT_EQ(test::x_input_focus(x), editor);
          if (managed) {
            EXPECT_EQ(region_active_window(x), editor);
          }
          shell->request_exit(0);
        });
      });
  if (driver.joinable()) driver.join();
  app->join_workers();
  EXPECT_EQ(platform::error_text(result.setup_status), "");
  XDestroyWindow(x, editor);
  XSync(x, False);
}

TEST(RegionCardOnTheDesktop, MapsBesideTheCaretWithoutTheFocus) { expect_card_beside_caret(false); }

TEST(RegionCardOnTheDesktop, UnderAWindowManagerTheTargetStaysActive) { expect_card_beside_caret(true); }

}  // namespace
}  // namespace quillon
