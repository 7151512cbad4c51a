// Pill takes end to end on a real desktop: the setup step on the GTK shell under the test's X display,
// a private PulseAudio whose microphone is a FIFO fed with jfk.wav, the stub Parakeet model on the real
// engine. The keyboard is XTest: holding the dictation chord sends the take on release; a tap opens the
// pill and Escape discards it.
#include <gtest/gtest.h>

#if QUILLON_PRIVATE_PULSE

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "hotkey_channel/hotkey_channel.h"
#include "pulse_take_support.h"
#include "shell_testing/error_text.h"
#include "shell_testing/gtk_test_shell.h"
#include "program/setup.h"
#include "app_base_testing/app_fixture.h"
// Xlib last: its macros (None, Bool, Status) clash with the names above.
#include "shell_testing/x_watch.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;

struct PillView {
  PillPhase phase;
  AttemptId attempt;
};

PillView pill_view(AppState& state) {
  auto pill = state.pill->lock();
  return {pill->phase, pill->attempt};
}

void press(Display* display, std::initializer_list<KeySym> keys, bool down) {
  for (KeySym key : keys) XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), down ? True : False, CurrentTime);
  XSync(display, False);
}

TEST(PillTakeOnTheDesktop, AHeldChordSendsTheTakeAndATapOpensThePillThatEscapeDiscards) {
  const char* display_name = std::getenv("DISPLAY");
  if (display_name == nullptr || *display_name == '\0') GTEST_SKIP() << "needs an X display (xvfb-run)";

  test::JfkMicrophone jfk = test::open_jfk_microphone();
  ASSERT_TRUE(jfk.source.has_value());
  const std::vector<std::int16_t>& pcm = jfk.pcm;
  const test::PipeSource* microphone = &*jfk.source;

  // The engine the take uses: the stub model on the real Parakeet engine, already loaded, so the
  // setup step's preload finds it in place.
  test::TempDir models;
  test::ScopedEnv model_dir("QUILLON_MODEL_DIR", models.path().string());
  test::ScopedEnv model_hub("QUILLON_MODEL_HUB", std::string("http://127.0.0.1:9"));
  std::shared_ptr<ParakeetEngine> engine = test::load_stub_parakeet(models.path());
  ASSERT_NE(engine, nullptr);

  test::AppFixture f;
  AppState& state = *f.state;
  state.settings->lock()->model = std::string(kDefaultModel);
  *state.decoder.lock() = LoadedDecoder{std::string(kDefaultModel), engine};

  std::unique_ptr<platform::GtkTestShell> shell = platform::GtkTestShell::create();
  ASSERT_NE(shell, nullptr);
  // The program's application: its windows are the shell, where the pill's panel is shown and hidden.
  auto app = std::make_shared<Application>(f.state, *shell);
  test::XWatch keyboard;
  ASSERT_NE(keyboard.display(), nullptr);
  Display* x = keyboard.display();

  // The microphone speaks jfk.wav at its own pace, over and over, while a take listens: a FIFO that
  // nobody reads would block the writer.
  std::atomic<bool> speaking{true};
  std::thread speaker([&] {
    const std::size_t tenth = jfk.sample_rate / 10;
    std::size_t at = 0;
    while (speaking.load()) {
      if (!state.pill_listening->load()) {
        std::this_thread::sleep_for(10ms);
        continue;
      }
      const std::size_t n = std::min(tenth, pcm.size() - at);
      if (!microphone->write(std::as_bytes(std::span(pcm).subspan(at, n)))) return;
      at = (at + n) % pcm.size();
      std::this_thread::sleep_for(100ms);
    }
  });

  const auto await_pill = [&](PillPhase phase, AttemptId attempt) {
    return keyboard.await(
        [&] {
          const PillView view = pill_view(state);
          return view.phase == phase && view.attempt == attempt;
        },
        20s);
  };

  // As the program's run step wires it: every global shortcut goes to the hotkey channel.
  shell->set_shortcut_handler([](std::string_view chord, platform::ShortcutState key) {
    on_global_shortcut(chord, key == platform::ShortcutState::Pressed);
  });
  std::thread driver;
  const platform::Shell::RunResult result = shell->run(
      [&]() -> Status {
        QUILLON_TRY(shell->create_window({.label = "main", .visible = false}));
        return setup_app(app, *shell, /*updater_enabled=*/false);
      },
      [&](platform::RunEvent event) {
        if (event != platform::RunEvent::Ready) return;
        driver = std::thread([&] {
          // Held for 600 ms: past the tap window, so the release sends the take.
          press(x, {XK_Alt_L, XK_Shift_L, XK_space}, true);
          EXPECT_TRUE(keyboard.await([&] { return pill_view(state).attempt == 1; }, 20s)) << "no take summoned";
          std::this_thread::sleep_for(600ms);
          press(x, {XK_space, XK_Shift_L, XK_Alt_L}, false);
          EXPECT_TRUE(await_pill(PillPhase::Idle, 1)) << "the held take did not finish";
          EXPECT_FALSE(state.pill->lock()->take->engine.has_value());
          EXPECT_FALSE(state.pill_listening->load());
          EXPECT_FALSE(state.cap->lock()->empty()) << "the sent words are kept in the captures session";

          // A tap: the pill opens and waits; Escape, registered while its panel shows, discards it.
          test::tap(x, {XK_Alt_L, XK_Shift_L, XK_space});
          EXPECT_TRUE(await_pill(PillPhase::Open, 2)) << "the tap did not open the pill";
          EXPECT_TRUE(keyboard.await([&] { return shell->has_shortcut("escape"); }, 20s)) << "no panel shown";
          test::tap(x, {XK_Escape});
          EXPECT_TRUE(await_pill(PillPhase::Idle, 2)) << "Escape did not discard the pill";
          EXPECT_TRUE(keyboard.await([&] { return !shell->has_shortcut("escape"); }, 20s)) << "the panel stayed";
          shell->request_exit(0);
        });
      });
  if (driver.joinable()) driver.join();
  speaking.store(false);
  speaker.join();
  app->join_workers();
  EXPECT_EQ(platform::error_text(result.setup_status), "");
}

}  // namespace
}  // namespace quillon

#endif
