/*
 * Checks the display-free shell through its public calls and through a test shell that plays the
 * user and the pages. Tests of the loop drive run(): setup registers things, the Ready event
 * starts the action, and a posted task, a signal or another thread asks for the exit. Since run()
 * blocks the test's thread, that thread is the loop thread, and helper threads are joined once it
 * returns. Results are gathered during the run and compared after it. The restart test starts this
 * same program again, and a static initializer answers for the new process.
 */
#include "shell/headless_shell.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell_testing/error_text.h"
#include "shell_testing/headless_test_shell.h"

namespace quillon::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The restart test's new process: it only reports whether it was started with the arguments of the
// process that restarted, then ends before any test runs.
constexpr const char* kRestartProbe = "QUILLON_SHELL_TEST_RESTARTED_FROM";

// The arguments of this process, separated by '\x1f' to fit an environment variable.
std::string own_cmdline() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  // Read to the end through the stream because files under /proc report no useful size. Each
  // argument ends in a NUL, so the last one is followed by a separator too.
  std::string args{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  for (char& c : args)
    if (c == '\0') c = '\x1f';
  return args;
}

// Initialised before main(), so a process started with the probe variable leaves before GoogleTest
// is reached: 7 for matching arguments, 8 for others. _exit skips static destructors and exit
// handlers. In an ordinary run the variable is unset and this is merely false.
const bool kRestartedProcessExits = [] {
  if (const char* expected = std::getenv(kRestartProbe)) _exit(own_cmdline() == expected ? 7 : 8);
  return false;
}();

// Records run events and the threads things happened on; thread-safe.
struct Trace {
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

std::string name(RunEvent event) {
  switch (event) {
    case RunEvent::Ready: return "Ready";
    case RunEvent::ExitRequested: return "ExitRequested";
    case RunEvent::Exit: return "Exit";
  }
  return "?";
}

// Ends a run that a fault would leave running, so the test fails instead of hanging.
class Watchdog {
 public:
  explicit Watchdog(Shell& shell) : thread_([this, &shell] {
      std::unique_lock lock(mutex_);
      // wait_for returns the predicate's value, so false means ten seconds passed without done_.
      // The status 99 then fails the tests that expect another one.
      if (!done_cv_.wait_for(lock, std::chrono::seconds(10), [this] { return done_; })) shell.request_exit(99);
    }) {}
  // Wakes the thread early and waits for it. A Watchdog is declared after its shell, so it is
  // destroyed first and its thread cannot outlive the shell it refers to.
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  // Has to stay last: members are built in order of declaration, and the thread uses the mutex,
  // the condition variable and the flag as soon as it starts.
  std::thread thread_;
};

TrayIcon small_icon() { return TrayIcon{2, std::vector<std::uint8_t>(16, 0xFF)}; }

// A failed setup must lose what it added and also what it changed. "main" is created before run()
// and resized to 10 by 10 inside it, so finding 1024 by 720 afterwards shows that old entries are
// restored, not just new ones dropped.
TEST(HeadlessShell, SetupErrorEndsRunBeforeTheLoopAndKeepsNothingItRegistered) {
  HeadlessTestShell shell;
  ASSERT_EQ(error_text(shell.create_window({.label = "main"})), "");
  Trace trace;
  bool task_ran = false;
  const Shell::RunResult result = shell.run(
      [&]() -> Status {
        EXPECT_EQ(error_text(shell.create_window({.label = "pill"})), "");
        EXPECT_EQ(error_text(shell.create_tray("tray", small_icon(), {}, nullptr)), "");
        EXPECT_EQ(error_text(shell.register_shortcut("alt+space")), "");
        EXPECT_EQ(error_text(shell.set_inner_size("main", {10, 10})), "");
        // Queued but not run: the loop does not start after a failed setup, and the task is
        // discarded.
        shell.post([&] { task_ran = true; });
        return make_error("no microphone");
      },
      [&](RunEvent event) { trace.add(name(event)); });

  EXPECT_EQ(error_text(result.setup_status), "no microphone");
  EXPECT_NE(result.status, 0);
  EXPECT_THAT(trace.get(), ElementsAre());
  EXPECT_FALSE(task_ran);
  EXPECT_THAT(shell.window_labels(), ElementsAre("main"));
  EXPECT_EQ(shell.inner_size("main"), (PhysicalSize{1024, 720}));
  EXPECT_FALSE(shell.has_tray("tray"));
  EXPECT_THAT(shell.shortcuts(), ElementsAre());
  EXPECT_FALSE(shell.request_exit(0));
}

// Tasks must keep their order whether they were posted before run(), during setup or from another
// thread. The markers are -2 for Ready, -1 for the task before run() and 0 for the one from setup,
// so Ready has to come ahead of tasks queued earlier.
TEST(HeadlessShell, PostedTasksRunOnTheLoopThreadInOrder) {
  HeadlessShell shell;
  Watchdog watchdog(shell);
  const std::thread::id loop_thread = std::this_thread::get_id();
  std::vector<int> order;  // loop thread only
  std::atomic<int> off_thread{0};
  shell.post([&] { order.push_back(-1); });  // before run(): waits for the loop
  std::thread poster;
  const Shell::RunResult result = shell.run(
      [&]() -> Status {
        shell.post([&] { order.push_back(0); });
        return ok_status();
      },
      [&](RunEvent event) {
        if (event != RunEvent::Ready) return;
        order.push_back(-2);
        poster = std::thread([&] {
          for (int i = 1; i <= 200; ++i)
            shell.post([&, i] {
              if (std::this_thread::get_id() != loop_thread) ++off_thread;
              order.push_back(i);
              if (i == 200) shell.request_exit(0);
            });
        });
      });
  poster.join();

  EXPECT_EQ(result.status, 0);
  // Three markers and 200 numbered tasks. Markers fill places 0 to 2, so task i sits at i + 2:
  // task 1 at 3 and task 200 at 202.
  ASSERT_EQ(order.size(), 203u);
  EXPECT_THAT(std::vector<int>(order.begin(), order.begin() + 3), ElementsAre(-2, -1, 0));
  for (int i = 1; i <= 200; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i) + 2], i);
  EXPECT_EQ(off_thread, 0);
}

// Each of these signals would by default end the process, so reaching the checks already shows
// that the loop caught it. It is sent at Ready, once the loop is up, and a new shell per signal
// keeps the runs apart.
TEST(HeadlessShell, TermIntAndHangupSignalsAreExitRequestsWithStatusZero) {
  for (int signum : {SIGTERM, SIGINT, SIGHUP}) {
    HeadlessShell shell;
    Watchdog watchdog(shell);
    Trace trace;
    const Shell::RunResult result = shell.run([] { return ok_status(); },
                                              [&](RunEvent event) {
                                                trace.add(name(event));
                                                if (event == RunEvent::Ready) kill(getpid(), signum);
                                              });
    EXPECT_EQ(result.status, 0) << signum;
    EXPECT_EQ(error_text(result.setup_status), "");
    EXPECT_THAT(trace.get(), ElementsAre("Ready", "ExitRequested", "Exit")) << signum;
  }
}

// Two requests arrive while a posted task blocks the loop, so neither has been acted on when the
// second comes. Both are accepted, yet the status stays at 3 and ExitRequested is reported once.
TEST(HeadlessShell, FirstExitRequestDecidesTheStatus) {
  HeadlessShell shell;
  Watchdog watchdog(shell);
  EXPECT_FALSE(shell.request_exit(1));  // no loop yet
  Trace trace;
  // Its future is shared below because a posted task is a std::function, which needs a copyable
  // callable, and a plain std::future can only be moved.
  std::promise<void> requested;
  std::thread requester;
  const Shell::RunResult result = shell.run([] { return ok_status(); },
                                            [&](RunEvent event) {
                                              trace.add(name(event));
                                              if (event != RunEvent::Ready) return;
                                              // Holds the loop until both requests are in.
                                              shell.post([done = requested.get_future().share()] { done.wait(); });
                                              requester = std::thread([&] {
                                                EXPECT_TRUE(shell.request_exit(3));
                                                EXPECT_TRUE(shell.request_exit(5));
                                                // Without this the loop would stay blocked in the
                                                // waiting task, where even the watchdog's request
                                                // could not end it.
                                                requested.set_value();
                                              });
                                            });
  requester.join();
  EXPECT_EQ(result.status, 3);
  EXPECT_THAT(trace.get(), ElementsAre("Ready", "ExitRequested", "Exit"));
  EXPECT_FALSE(shell.request_exit(1));
}

// Chords are compared by meaning but quoted as the caller typed them: "alt+shift+v" is marked as
// taken, "shift+alt+v" is refused, and the message names the second spelling.
TEST(HeadlessShell, ShortcutRegistrationErrorsNameTheChord) {
  HeadlessTestShell shell;
  shell.fail_shortcut("alt+shift+v");
  const Status taken = shell.register_shortcut("shift+alt+v");
  ASSERT_FALSE(taken.ok());
  EXPECT_THAT(taken.error(), HasSubstr("shift+alt+v"));
  EXPECT_THAT(taken.error(), HasSubstr("taken by another program"));

  ASSERT_EQ(error_text(shell.register_shortcut("ctrl+space")), "");
  const Status twice = shell.register_shortcut("CTRL+SPACE");
  ASSERT_FALSE(twice.ok());
  EXPECT_THAT(twice.error(), HasSubstr("CTRL+SPACE"));
  ASSERT_FALSE(shell.register_shortcut("ctrl+bogus").ok());
  // None of the three refused attempts left an entry behind.
  EXPECT_THAT(shell.shortcuts(), ElementsAre("ctrl+space"));
  EXPECT_TRUE(shell.has_shortcut("Ctrl+Space"));
  EXPECT_FALSE(shell.has_shortcut("alt+shift+v"));

  EXPECT_EQ(error_text(shell.unregister_shortcut("ctrl+space")), "");
  EXPECT_FALSE(shell.has_shortcut("ctrl+space"));
  EXPECT_FALSE(shell.unregister_shortcut("ctrl+space").ok());
  EXPECT_EQ(error_text(shell.register_shortcut("ctrl+space")), "");
}

// Follows shortcuts, a tray item, commands and window events to their handlers. Each handler
// appends on_loop(), which adds text when it runs on another thread, so a call from the wrong
// thread makes the final comparison fail.
TEST(HeadlessShell, HooksReachTheirHandlersOnTheLoopThread) {
  HeadlessTestShell shell;
  Watchdog watchdog(shell);
  const std::thread::id loop_thread = std::this_thread::get_id();
  Trace trace;
  auto on_loop = [&] { return std::this_thread::get_id() == loop_thread ? "" : " (off the loop thread)"; };
  shell.set_shortcut_handler([&](std::string_view chord, ShortcutState state) {
    trace.add(std::string("shortcut ") + std::string(chord) +
              (state == ShortcutState::Pressed ? " pressed" : " released") + on_loop());
  });
  shell.set_command_handler([&](std::string_view label, std::string_view command, std::string_view args,
                                CommandResponder& responder) {
    trace.add("command " + std::string(label) + " " + std::string(command) + " " + std::string(args) + on_loop());
    responder.answer(command == "fail" ? CommandReply{false, "refused"} : CommandReply{true, R"({"pong":true})"});
    return true;
  });

  std::thread page;
  const Shell::RunResult result = shell.run(
      [&]() -> Status {
        QUILLON_TRY(shell.create_window({.label = "main"}));
        QUILLON_TRY(shell.register_shortcut("alt+shift+space"));
        QUILLON_TRY(shell.create_tray("tray", small_icon(), {{"open", "Open"}, {"", "", true}},
                                      [&](std::string_view item) { trace.add("tray " + std::string(item) + on_loop()); }));
        shell.on_window_event("main", [&](WindowEventKind kind) {
          trace.add(std::string("window ") + (kind == WindowEventKind::CloseRequested ? "close requested"
                                              : kind == WindowEventKind::Destroyed    ? "destroyed"
                                                                                      : "other") +
                    on_loop());
        });
        return ok_status();
      },
      [&](RunEvent event) {
        if (event != RunEvent::Ready) return;
        EXPECT_TRUE(shell.fire_shortcut("shift+alt+space", ShortcutState::Pressed));
        EXPECT_TRUE(shell.fire_shortcut("alt+shift+space", ShortcutState::Released));
        EXPECT_FALSE(shell.fire_shortcut("alt+x", ShortcutState::Pressed));
        EXPECT_TRUE(shell.click_tray_item("tray", "open"));
        EXPECT_FALSE(shell.click_tray_item("tray", ""));  // the separator
        EXPECT_FALSE(shell.click_tray_item("tray", "quit"));
        // get() blocks until the answer comes, so the calls are made from a second thread and the
        // loop stays free to carry them. Waiting for each answer also fixes the order of the two
        // command lines in the trace.
        page = std::thread([&] {
          // A page calls from its own thread of control; the reply comes back through the loop.
          EXPECT_EQ(shell.call_command("main", "ping", R"({"a":1})").get().json_or_error, R"({"pong":true})");
          const CommandReply refused = shell.call_command("main", "fail", "{}").get();
          EXPECT_FALSE(refused.ok);
          EXPECT_EQ(refused.json_or_error, "refused");
          // No such window, so the handler is not reached and the trace gets no line for it.
          EXPECT_FALSE(shell.call_command("other", "ping", "{}").get().ok);
          shell.post([&] {
            EXPECT_TRUE(shell.deliver_window_event("main", WindowEventKind::CloseRequested));
            // Queued behind the close request, so both window events have been delivered when it
            // runs.
            shell.post([&] {
              EXPECT_FALSE(shell.has_window("main"));
              shell.request_exit(0);
            });
          });
        });
      });
  page.join();

  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(trace.get(), ElementsAre("shortcut alt+shift+space pressed", "shortcut alt+shift+space released",
                                       "tray open", R"(command main ping {"a":1})", "command main fail {}",
                                       "window close requested", "window destroyed"));
}

// close_window() reports an unknown label at once but only queues the request for a known one.
// `seen` is empty right after the call; the task posted next runs behind the queued one and finds
// the window gone.
TEST(HeadlessShell, CloseWindowAsksTheWindowToCloseAfterTheCall) {
  HeadlessTestShell shell;
  std::vector<std::string> seen;
  const Shell::RunResult result = shell.run(
      [&]() -> Status {
        QUILLON_TRY(shell.create_window({.label = "guide"}));
        shell.on_window_event("guide", [&](WindowEventKind kind) {
          seen.push_back(kind == WindowEventKind::CloseRequested ? "close requested"
                         : kind == WindowEventKind::Destroyed    ? "destroyed"
                                                                 : "other");
        });
        return ok_status();
      },
      [&](RunEvent event) {
        if (event != RunEvent::Ready) return;
        EXPECT_EQ(error_text(shell.close_window("nowhere")), "no window labelled nowhere");
        EXPECT_EQ(error_text(shell.close_window("guide")), "");
        EXPECT_TRUE(seen.empty()) << "the window's handler runs after the call";
        shell.post([&] {
          EXPECT_FALSE(shell.has_window("guide"));
          shell.request_exit(0);
        });
      });
  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(seen, ElementsAre("close requested", "destroyed"));
}

TEST(HeadlessShell, RecordsWindowsTraysAndEvents) {
  HeadlessTestShell shell;
  shell.set_assets({{"index.html", {"text/html", "<p>hi</p>"}}});
  EXPECT_EQ(shell.assets().at("index.html").body, "<p>hi</p>");

  ASSERT_EQ(error_text(shell.create_window({.label = "pill", .page = "index.html#pill", .width = 180, .height = 44,
                                            .visible = false, .transparent = true})),
            "");
  EXPECT_FALSE(shell.create_window({.label = "pill"}).ok());
  EXPECT_FALSE(shell.create_window({.label = "zero", .width = 0}).ok());
  EXPECT_EQ(shell.inner_size("pill"), (PhysicalSize{180, 44}));
  EXPECT_EQ(error_text(shell.set_inner_size("pill", {200, 50})), "");
  // A negative x is valid, since a screen can lie to the left of the primary one.
  EXPECT_EQ(error_text(shell.set_outer_position("pill", {-5, 600})), "");
  EXPECT_EQ(shell.inner_size("pill"), (PhysicalSize{200, 50}));
  EXPECT_EQ(shell.outer_position("pill"), (PhysicalPosition{-5, 600}));
  EXPECT_TRUE(shell.make_floating_panel("pill"));
  EXPECT_EQ(error_text(shell.show_window("pill")), "");
  const auto pill = shell.window("pill");
  ASSERT_TRUE(pill.has_value());
  EXPECT_EQ(pill->spec.page, "index.html#pill");
  EXPECT_TRUE(pill->visible && pill->floating_panel && pill->always_on_top);
  EXPECT_FALSE(shell.set_inner_size("nowhere", {1, 1}).ok());
  EXPECT_EQ(shell.inner_size("nowhere"), std::nullopt);
  EXPECT_FALSE(shell.make_floating_panel("nowhere"));

  ASSERT_EQ(error_text(shell.create_tray("tray", small_icon(), {{"open", "Open"}}, nullptr)), "");
  EXPECT_FALSE(shell.create_tray("bad", TrayIcon{2, {1, 2, 3}}, {}, nullptr).ok());
  EXPECT_EQ(error_text(shell.set_tray_menu("tray", {{"quit", "Quit"}})), "");
  EXPECT_EQ(error_text(shell.set_tray_title("tray", "12 words")), "");
  EXPECT_EQ(shell.tray("tray")->menu, (TrayMenu{{"quit", "Quit"}}));
  EXPECT_EQ(shell.tray("tray")->title, "12 words");
  EXPECT_FALSE(shell.set_tray_title("none", "x").ok());

  EXPECT_EQ(error_text(shell.emit_to("pill", "level", "0.5")), "");
  EXPECT_EQ(error_text(shell.emit_all("doc", R"({"words":2})")), "");
  // Neither refused event may show up in sent(): one has no window, the other a payload that is
  // not JSON.
  EXPECT_FALSE(shell.emit_to("nowhere", "level", "0.5").ok());
  EXPECT_FALSE(shell.emit_to("pill", "level", "not json").ok());
  EXPECT_THAT(shell.sent(), ElementsAre(HeadlessTestShell::SentEvent{"pill", "level", "0.5"},
                                        HeadlessTestShell::SentEvent{"", "doc", R"({"words":2})"}));
  EXPECT_THAT(shell.sent_named("doc"), ElementsAre(HeadlessTestShell::SentEvent{"", "doc", R"({"words":2})"}));
}

// The window starts hidden, so the inactive show has to set visible by itself and leave focused
// false. The ordinary show then adds the focus, and hiding takes it away.
TEST(HeadlessShell, InactiveShowLeavesTheFocusWhereItWas) {
  HeadlessTestShell shell;
  ASSERT_EQ(error_text(shell.create_window({.label = "main", .visible = false})), "");
  EXPECT_EQ(error_text(shell.show_window_inactive("main")), "");
  EXPECT_TRUE(shell.window("main")->visible);
  EXPECT_FALSE(shell.window("main")->focused);
  EXPECT_EQ(error_text(shell.show_window("main")), "");
  EXPECT_TRUE(shell.window("main")->focused);
  EXPECT_EQ(error_text(shell.hide_window("main")), "");
  EXPECT_FALSE(shell.window("main")->focused);
  EXPECT_FALSE(shell.show_window_inactive("nowhere").ok());
}

// Sizes and positions share one table because they accept different values. 127.6 rounds to 128,
// -452.5 to -453, away from zero, and 0.4 to 0, which is a valid coordinate but no height. NaN,
// infinity and 1e12 are refused for both.
TEST(HeadlessShell, LogicalSizesAndPositionsAreWholePointsAndScreensAreTheTestsList) {
  HeadlessTestShell shell;
  ASSERT_EQ(error_text(shell.create_window({.label = "pill", .visible = false})), "");
  struct Case {
    double a, b;
    bool size_ok, position_ok;
    PhysicalSize size;
    PhysicalPosition position;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {444, 127.6, true, true, {444, 128}, {444, 128}},
      {-452.5, 30, false, true, {}, {-453, 30}},
      {444, 0.4, false, true, {}, {444, 0}},
      {nan, 30, false, false, {}, {}},
      {444, std::numeric_limits<double>::infinity(), false, false, {}, {}},
      {1e12, 30, false, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " " + std::to_string(c.b));
    EXPECT_EQ(shell.set_logical_size("pill", c.a, c.b).ok(), c.size_ok);
    if (c.size_ok) {
      EXPECT_EQ(shell.inner_size("pill"), c.size);
    }
    EXPECT_EQ(shell.set_logical_position("pill", c.a, c.b).ok(), c.position_ok);
    if (c.position_ok) {
      EXPECT_EQ(shell.outer_position("pill"), c.position);
    }
  }
  EXPECT_FALSE(shell.set_logical_size("nowhere", 10, 10).ok());

  EXPECT_TRUE(shell.screens().empty());
  const std::vector<ScreenRect> screens{{0, 0, 1440, 900}, {-1920, 0, 1920, 1080}};
  shell.set_screens(screens);
  EXPECT_EQ(shell.screens(), screens);
}

// restart() does not return, so it runs in the child process of a death test. The restarted
// program inherits the probe variable, and its static initializer compares the arguments and ends
// it. GoogleTest runs suites whose names end in DeathTest ahead of the others.
TEST(HeadlessShellDeathTest, RestartStartsTheSameProgramWithTheSameArguments) {
  // The new process sees the probe variable and ends with 7 when its arguments are the same.
  setenv(kRestartProbe, own_cmdline().c_str(), 1);
  HeadlessShell shell;
  EXPECT_EXIT(shell.restart(), ::testing::ExitedWithCode(7), "");
  // Cleared so that a process started later does not take itself for the restarted one.
  unsetenv(kRestartProbe);
}

}  // namespace
}  // namespace quillon::platform
