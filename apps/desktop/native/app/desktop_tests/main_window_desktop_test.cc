// The session window of the real program on the test's X display: the packed front end in the GTK shell
// with the program's setup step and command dispatcher, over a temporary store holding a session with
// words. The rail's Dictate shows that session's text; the copy button, clicked through XTest, puts the
// formed text on the X CLIPBOARD; a command typed into the command bar (keys through XTest) runs, and the
// page shows the document that follows and the outcome's toast; Ctrl+comma shows Settings; the rail's
// Cheat sheet opens the guide window, and docking it back shows the docked panel. Skipped without a display.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "app_base_testing/app_fixture.h"
#include "platform_testing/eventually.h"
#include "platform_testing/scoped_env.h"
#include <nlohmann/json.hpp>

#include "program/run.h"
#include "shell_testing/gtk_test_shell.h"
#include "target/x11/x11_clipboard.h"
// Xlib last: its macros (None, Bool, Status) clash with the names above.
#include "shell_testing/x_watch.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;

// The engine preload of the setup step: a model folder of the test's and a hub that refuses at once.
struct MainWindowModels {
  test::TempDir models;
  test::ScopedEnv model_dir{"QUILLON_MODEL_DIR", models.path().string()};
  test::ScopedEnv model_hub{"QUILLON_MODEL_HUB", std::string("http://127.0.0.1:9")};
};

// The text the CLIPBOARD's owner serves as UTF-8 text; "" when none.
std::string clipboard_text(target::Clipboard& clipboard) {
  const Result<target::ClipboardItems> items = clipboard.snapshot();
  if (!items) return "";
  for (const target::ClipboardItem& item : *items)
    if (item.type == target::kTypeUtf8String || item.type == target::kTypePlainUtf8) return item.bytes;
  return "";
}

// Presses and releases the first pointer button at (`x`, `y`) of the root window.
void click_at(Display* display, int x, int y) {
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
}

TEST(MainWindowOnTheDesktop, DictateCopyCommandBarSettingsKeyAndTheCheatSheetDockWork) {
  const char* display_name = std::getenv("DISPLAY");
  if (display_name == nullptr || *display_name == '\0') GTEST_SKIP() << "needs an X display (xvfb-run)";
  test::XWatch watch;
  ASSERT_NE(watch.display(), nullptr);
  Display* x = watch.display();

  MainWindowModels offline;
  test::AppFixture f;
  {
    Engine words;
    words.push_typed_text("hello from the desktop test");
    ASSERT_TRUE(f.state->store->lock()->save_session("s-1", words).ok());
  }
  std::unique_ptr<platform::GtkTestShell> shell = platform::GtkTestShell::create();
  ASSERT_NE(shell, nullptr);

  const auto in_window = [&](const char* label, const std::string& body) {
    return shell->run_in_page(label, body).json_or_error;
  };
  const auto page = [&](const std::string& body) { return in_window("main", body); };
  const auto page_says = [&](const std::string& body, const std::string& expected) {
    return test::eventually([&] { return page(body) == expected; }, 20s);
  };
  const auto type = [&](const std::string& text) {
    for (char c : text) test::tap(x, {static_cast<KeySym>(c == ' ' ? XK_space : c)});
  };

  std::thread driver([&] {
    f.state->hydration_decided.wait(false);
    EXPECT_TRUE(page_says("return !!document.querySelector('.ql-navrail')", "true")) << page("return document.body.innerHTML");
    EXPECT_EQ(page(R"(const item = [...document.querySelectorAll('.ql-nav-item')]
                          .find((b) => b.textContent.trim() === 'Dictate');
                        item.click(); return 1;)"),
              "1");
    EXPECT_TRUE(page_says("return document.querySelector('.ql-doc')?.textContent ?? ''", "\"hello from the desktop test\""))
        << page("return document.querySelector('.ql-content')?.textContent");

    // The copy button, clicked where the page draws it (the page fills the window's lower part).
    const ::Window window = watch.mapped_window("Quillon");
    ASSERT_NE(window, 0u);
    Result<std::unique_ptr<target::X11Clipboard>> clipboard = target::X11Clipboard::open();
    ASSERT_TRUE(clipboard.ok()) << clipboard.error();
    const nlohmann::json place = nlohmann::json::parse(page(R"(const r = document.querySelector('.ql-doc-copy').getBoundingClientRect();
        return [r.x + r.width / 2, r.y + r.height / 2, innerWidth, innerHeight];)"), nullptr, false);
    ASSERT_TRUE(place.is_array() && place.size() == 4) << place.dump();
    int root_x = 0, root_y = 0;
    ::Window child = 0;
    XWindowAttributes attributes{};
    XGetWindowAttributes(x, window, &attributes);
    XTranslateCoordinates(x, window, DefaultRootWindow(x), 0, 0, &root_x, &root_y, &child);
    const int left = root_x + (attributes.width - place[2].get<int>()) / 2;
    const int top = root_y + attributes.height - place[3].get<int>();
    click_at(x, left + static_cast<int>(place[0].get<double>()), top + static_cast<int>(place[1].get<double>()));
    EXPECT_TRUE(test::eventually([&] { return clipboard_text(**clipboard) == "hello from the desktop test"; }, 20s))
        << "the clipboard holds \"" << clipboard_text(**clipboard) << "\"; toasts: "
        << page("return document.querySelector('.ql-toasts')?.textContent");
    EXPECT_TRUE(page_says("return document.querySelector('.ql-toast-text')?.textContent ?? ''",
                          "\"copied 5 words to the clipboard\""));
    page("document.querySelectorAll('.ql-toast-x').forEach((b) => b.click()); return 1;");

    // Keys go to the window the way a user's do: the window has the keyboard, the command bar the focus.
    XSetInputFocus(x, window, RevertToParent, CurrentTime);
    XSync(x, False);
    EXPECT_TRUE(page_says(R"(const input = document.querySelector('.ql-palette'); input.focus();
                             return document.activeElement === input && document.hasFocus())",
                          "true"));
    type("capitalize");
    test::tap(x, {XK_Return});
    EXPECT_TRUE(page_says("return document.querySelector('.ql-doc')?.textContent ?? ''", "\"Hello from the desktop test\""))
        << page("return document.querySelector('.ql-doc')?.textContent");
    EXPECT_TRUE(page_says("return document.querySelector('.ql-toast-text')?.textContent ?? ''",
                          "\"applied. “quill undo” reverts\""))
        << page("return document.querySelector('.ql-toasts')?.textContent");
    EXPECT_EQ(page("return document.querySelector('.ql-palette').value"), "\"\"");

    test::tap(x, {XK_Control_L, XK_comma});
    EXPECT_TRUE(page_says("return document.querySelector('.ql-page-title')?.textContent ?? ''", "\"Settings\""));

    // The cheat sheet: its own window first; docked back into the session window on request.
    EXPECT_EQ(page(R"([...document.querySelectorAll('.ql-nav-item')].find((b) => b.textContent.trim() === 'Cheat sheet')
                        .click(); return 1;)"),
              "1");
    EXPECT_TRUE(watch.await([&] { return watch.mapped_window("Cheat sheet") != 0; }, 20s)) << "no guide window";
    EXPECT_EQ(page("return !!document.querySelector('.ql-fpanel[data-panel=\"guide\"]')"), "false");
    // The guide window's page asks to be docked, as its "Dock into the app" does.
    EXPECT_TRUE(test::eventually([&] { return in_window("guide", "return typeof window.quillon?.invoke") == "\"function\""; }, 20s));
    // Asked after this script has answered: docking closes the window whose page asks, and a close
    // before the answer is back would lose the answer.
    EXPECT_EQ(in_window("guide", "setTimeout(() => void window.quillon.invoke('guide_dock'), 0); return 1;"), "1");
    EXPECT_TRUE(page_says("return !!document.querySelector('.ql-fpanel[data-panel=\"guide\"]')", "true"));
    EXPECT_TRUE(watch.await([&] { return watch.mapped_window("Cheat sheet") == 0; }, 20s)) << "the guide window stayed";
    shell->request_exit(0);
  });
  ::testing::internal::CaptureStderr();
  const int status = run_shell(*shell, f.state, false);
  const std::string log = ::testing::internal::GetCapturedStderr();
  driver.join();
  EXPECT_EQ(status, 0) << log;
}

}  // namespace
}  // namespace quillon
