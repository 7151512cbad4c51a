// A region's card window on a real X display with the GTK shell: another program's window holds the
// input focus; the card maps as a floating panel at its size 12 points right of the caret and 12 below
// it, and the focus stays where it was. Opening it again builds no second window. Under a window manager
// (openbox, with xprop, where installed) the active window stays the target's too. With the built
// front end and the program's command bodies, the card's page shows the region's name and text (markup
// in it stays text) and follows a later card event. Skipped without a display.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_base_testing/app_fixture.h"
#include "commands/dispatcher.h"
#include "program/command_bodies.h"
#include "platform_testing/eventually.h"
#include "platform_testing/test_support.h"
#include "regions/region_cards.h"
#include "regions/regions.h"
#include "shell/packed_assets.h"
#include "shell_testing/error_text.h"
#include "shell_testing/gtk_test_shell.h"
#include "ui_assets.h"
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

// The root window's `name` property of `type` (32 bits a value); nothing when it is not set.
std::optional<long> region_root_property(Display* x, const char* name, Atom type) {
  Atom actual = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* value = nullptr;
  std::optional<long> found;
  if (XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, name, False), 0, 1, False, type, &actual, &format,
                         &items, &after, &value) == Success &&
      value != nullptr) {
    if (items == 1 && format == 32) found = *reinterpret_cast<long*>(value);
    XFree(value);
  }
  return found;
}

::Window region_active_window(Display* x) {
  return static_cast<::Window>(region_root_property(x, "_NET_ACTIVE_WINDOW", XA_WINDOW).value_or(0));
}

// openbox on the test's display with no key or mouse bindings, stopped by its process id. openbox sets
// _NET_SUPPORTING_WM_CHECK early in its start-up: a map request that reaches it after that and before its
// main loop runs is read into openbox's own event queue, where the main loop, which wakes only on new
// data from the server, leaves it unanswered until some later event arrives. So the test waits for the
// end of the start-up instead: openbox runs its start-up command just before its main loop, and that
// command sets the root window's QUILLON_WM_STARTED to this process's id (`started()`).
class RegionWindowManager {
 public:
  RegionWindowManager(Display* x, const std::filesystem::path& folder) : x_(x) {
    const std::filesystem::path config = folder / "rc.xml";
    test::write_file(config, R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <desktops><number>1</number></desktops>
  <keyboard></keyboard>
  <mouse></mouse>
</openbox_config>
)");
    XDeleteProperty(x_, DefaultRootWindow(x_), XInternAtom(x_, kStarted, False));
    XSync(x_, False);
    std::vector<std::string> args = {"/usr/bin/openbox", "--config-file", config.string(), "--startup",
                                     std::string("xprop -root -f ") + kStarted + " 32c -set " + kStarted + " " +
                                         std::to_string(::getpid())};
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
  bool spawned() const { return pid_ > 0; }
  bool started() const { return region_root_property(x_, kStarted, XA_CARDINAL) == ::getpid(); }

 private:
  static constexpr const char* kStarted = "QUILLON_WM_STARTED";
  Display* x_;
  pid_t pid_ = -1;
};

// Runs the shell's loop while `drive` runs on another thread; the loop ends when it returns. The setup
// step's error text ("" without one).
std::string run_region_shell(platform::GtkTestShell& shell, const std::function<void()>& drive) {
  std::thread driver;
  const platform::Shell::RunResult result = shell.run([] { return ok_status(); }, [&](platform::RunEvent event) {
    if (event != platform::RunEvent::Ready) return;
    driver = std::thread([&] {
      drive();
      shell.request_exit(0);
    });
  });
  if (driver.joinable()) driver.join();
  return platform::error_text(result.setup_status);
}

// Opens the card of a region anchored at (100, 200, h 18) while `editor` has the keyboard; with
// `managed`, a window manager runs and `editor` is the active window.
void expect_card_beside_caret(bool managed) {
  const char* display_name = std::getenv("DISPLAY");
  if (display_name == nullptr || *display_name == '\0') GTEST_SKIP() << "needs an X display (xvfb-run)";
  test::TempDir folder;
  std::optional<RegionWindowManager> manager;
  test::XWatch watch;
  ASSERT_NE(watch.display(), nullptr);
  Display* x = watch.display();
  if (managed) {
    if (!std::filesystem::exists("/usr/bin/openbox") || !std::filesystem::exists("/usr/bin/xprop"))
      GTEST_SKIP() << "needs openbox and xprop";
    manager.emplace(x, folder.path());
    ASSERT_TRUE(manager->spawned());
    ASSERT_TRUE(watch.await([&] { return manager->started(); }, 20s)) << "openbox did not start";
  }

  const ::Window editor = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 300, 200, 0, 0, 0);
  XStoreName(x, editor, "editor");
  // A window manager maps the editor inside its frame, where the root window does not see it.
  XSelectInput(x, editor, StructureNotifyMask);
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
  const std::string setup_error = run_region_shell(*shell, [&] {
    open_region_card_window(*app, env, "Notes");
    const test::XGeometry expected{112, 230, 340, 230};
    EXPECT_TRUE(watch.await([&] { return card() == expected; }, 20s)) << "card at " << test::x_geometry_text(card());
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
  });
  app->join_workers();
  EXPECT_EQ(setup_error, "");
  XDestroyWindow(x, editor);
  XSync(x, False);
}

TEST(RegionCardOnTheDesktop, MapsBesideTheCaretWithoutTheFocus) { expect_card_beside_caret(false); }

TEST(RegionCardOnTheDesktop, UnderAWindowManagerTheTargetStaysActive) { expect_card_beside_caret(true); }

TEST(RegionCardOnTheDesktop, ItsPageShowsTheRegionsTextAndFollowsItsCard) {
  const char* display_name = std::getenv("DISPLAY");
  if (display_name == nullptr || *display_name == '\0') GTEST_SKIP() << "needs an X display (xvfb-run)";
  // The pages' storage in a folder of this test's own.
  test::TempDir data_home;
  test::ScopedEnv data_home_env("XDG_DATA_HOME", data_home.path().string());
  Result<platform::AssetMap> assets = platform::unpack_assets(packed_ui_assets());
  ASSERT_TRUE(assets) << assets.error();

  test::AppFixture f;
  std::unique_ptr<platform::GtkTestShell> shell = platform::GtkTestShell::create();
  ASSERT_NE(shell, nullptr);
  shell->set_assets(std::move(assets).value());
  auto app = std::make_shared<Application>(f.state, *shell);
  auto commands = std::make_shared<CommandDispatcher>(*app, *shell);
  register_command_bodies(*commands);
  shell->set_command_handler([commands](std::string_view label, std::string_view command, std::string_view args,
                                        platform::CommandResponder& responder) {
    return commands->dispatch(label, command, args, responder);
  });
  const std::string first = "Card <b>x</b> & \u00e9t\u00e9.";
  {
    Region region;
    region.name = "Notes";
    region.slug = "notes";
    region.anchor = CaretRect{100, 200, 2, 18};
    region.engine.emplace().push_typed_text(first);
    f.state->regions->lock()->regions.push_back(std::move(region));
  }
  // The card's head and text as the page shows them, and the number of elements in the text's box (its
  // one span; markup read as HTML would add more); null before the card has rendered.
  const auto shown = [&] {
    const platform::CommandReply reply = shell->run_in_page("region-notes", R"(
        const card = document.querySelector('section[data-region="notes"]');
        if (card === null) return null;
        const text = card.querySelector('[role="region"]');
        return [card.firstElementChild.textContent, text.textContent, text.querySelectorAll('*').length];)");
    return reply.ok ? nlohmann::json::parse(reply.json_or_error) : nlohmann::json(reply.json_or_error);
  };
  // Waits until the page shows `text`; the last thing it showed otherwise.
  const auto await_text = [&](const std::string& text) {
    const nlohmann::json expected = {"Notes", text, 1};
    nlohmann::json last;
    return test::eventually([&] { return (last = shown()) == expected; }, 20s) ? std::string() : last.dump();
  };

  RegionsEnvironment env;
  const std::string setup_error = run_region_shell(*shell, [&] {
    open_region_card_window(*app, env, "Notes");
    EXPECT_EQ(await_text(first), "") << "the card's page does not show the region's text";
    f.state->regions->lock()->regions.front().engine->push_typed_text("Second <i>line</i>.");
    const std::string second = region_plain_text(*f.state->regions->lock()->regions.front().engine);
    EXPECT_NE(second, first);
    emit_region_card(*app, "Notes");
    EXPECT_EQ(await_text(second), "") << "the card's page did not follow the region_card event";
  });
  app->join_workers();
  EXPECT_EQ(setup_error, "");
}

}  // namespace
}  // namespace quillon
