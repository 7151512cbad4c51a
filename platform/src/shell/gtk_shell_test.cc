// The GTK shell on a real X display (Xvfb under the test command, no window manager); skipped without
// one. Each test runs the shell's loop on the test thread and drives it from a second thread, the way
// the application's workers call it.
#include "shell_testing/gtk_test_shell.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform_testing/call_record.h"
#include "platform_testing/eventually.h"
#include "platform_testing/scoped_env.h"
#include "shell/placeholder_assets.h"
#include "shell/shell_rules.h"
#include "shell_testing/error_text.h"

// Xlib last: it defines macros such as None, Bool and Status.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

#include "shell_testing/x_watch.h"

namespace quillon::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using quillon::test::tap;
using quillon::test::eventually;

// An empty DISPLAY counts as unset, so DISPLAY="" skips the tests just as a missing variable does.
bool has_display() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

// Strings seen by handlers on the main thread, read by the driving thread.
class Seen : public quillon::test::CallRecord {
 public:
  // Called from handlers on the loop thread; the line moves into the record that get() reads from
  // the driving thread.
  void add(std::string line) { record(std::move(line)); }
  std::vector<std::string> get() const { return calls(); }
};

// Gives each test its own shell and its own data folder. run_driven keeps the loop on the test
// thread and starts the driver on a second one, so the calls a driver makes travel the
// cross-thread path; a wait in the driver does not stop the loop that has to answer it.
class GtkShellTest : public ::testing::Test {
 protected:
  // A skip or a fatal failure here keeps the test body from running, so the tests use shell_
  // without a null check.
  void SetUp() override {
    if (!has_display()) GTEST_SKIP() << "DISPLAY is unset: run under xvfb-run to exercise the GTK shell";
    // Two device pixels per point, so that sizes show the conversion between the two.
    setenv("GDK_SCALE", "2", 1);
    // Created after GDK_SCALE is set, because GDK reads that variable when it opens the display;
    // setting it later would leave the scale at its default.
    shell_ = GtkTestShell::create();
    ASSERT_NE(shell_, nullptr) << "cannot open DISPLAY " << std::getenv("DISPLAY");
  }

  // Runs the loop with `setup` while `driver` runs on another thread; the run ends when it returns.
  Shell::RunResult run_driven(std::function<Status()> setup, const std::function<void()>& driver) {
    // Stays without a thread until Ready arrives. If the run ends without that event, the
    // joinable() check below skips the join, which would otherwise throw.
    std::thread thread;
    Shell::RunResult result = shell_->run(std::move(setup), [&](RunEvent event) {
      // The driver starts only at Ready, so its first calls find a running loop.
      if (event == RunEvent::Ready) thread = std::thread([&] {
          driver();
          // Reached also when an ASSERT in the driver fails: the macro returns from the driver's
          // lambda only, so the loop is still told to end and run() returns. The 0 is the status
          // that the tests expect in the result.
          shell_->request_exit(0);
        });
    });
    // Joined before returning, since the thread uses the callers' locals by reference.
    if (thread.joinable()) thread.join();
    return result;
  }

  // Runs `body` as an async function in the page and waits for the JSON of its result.
  CommandReply in_page(std::string_view label, std::string body) { return shell_->run_in_page(label, std::move(body)); }

  // Whether the window's page has loaded with its bridge, within 15 seconds.
  bool page_loaded(std::string_view label) {
    return eventually(
        [&] {
          // The reply is JSON text, so the boolean arrives as the four letters true. An error text
          // does not match either, which makes a page that cannot answer yet just another attempt.
          return in_page(label, "return document.readyState === 'complete' && !!window.quillon").json_or_error == "true";
        },
        15s);
  }

  // The pages' local storage goes to a folder of the test's own.
  test::TempDir data_home_;
  // Built after data_home_, whose path it needs, and before SetUp creates the shell. Members go in
  // reverse order, so the shell is gone before the variable is restored and the folder disappears.
  test::ScopedEnv data_home_env_{"XDG_DATA_HOME", data_home_.path().string()};
  std::unique_ptr<GtkTestShell> shell_;
};

// Names the kinds for the recorded lines. The switch has no default, so a compiler can warn about
// a kind added later; a value outside the enum gives "?".
const char* kind_name(WindowEventKind kind) {
  switch (kind) {
    case WindowEventKind::CloseRequested: return "close requested";
    case WindowEventKind::Focused: return "focused";
    case WindowEventKind::Unfocused: return "unfocused";
    case WindowEventKind::Resized: return "resized";
    case WindowEventKind::Moved: return "moved";
    case WindowEventKind::Destroyed: return "destroyed";
  }
  return "?";
}

// Matches whole lines only: "moved" is not found in a list that holds just "window moved".
bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Walks one window through its life: an event sent before loading, commands in both outcomes,
// events from another thread, the content policy, geometry and closing. The steps share the window
// and build on each other, so their order matters.
TEST_F(GtkShellTest, PageBridgeEventsGeometryAndClose) {
  Seen commands, window_events;
  shell_->set_assets(placeholder_assets());
  shell_->set_command_handler([&](std::string_view label, std::string_view command, std::string_view args,
                                  CommandResponder& responder) {
    // Recorded as "label command args", so a single comparison later covers what the page sent and
    // which window it came from.
    commands.add(std::string(label) + " " + std::string(command) + " " + std::string(args));
    if (command == "ping") {
      // The nested quotes and the closing script tag are there to show that an answer reaches the
      // page unchanged, whatever way it is handed to the script.
      responder.resolve(R"({"pong":[1,"two \"quoted\" </script>"]})");
    } else {
      responder.reject("unknown command " + std::string(command));
    }
    // True tells the shell that the command was taken, even when it was rejected; the next test
    // shows what a false gives.
    return true;
  });

  // The setup runs before Ready, so both the window and the early event exist before the driver
  // takes its first step.
  const Shell::RunResult result = run_driven(
      [&]() -> Status {
        QUILLON_TRY(shell_->create_window({.label = "main", .width = 400, .height = 300}));
        // Registered during setup so that no event after Ready is missed. The handler runs on the
        // loop thread while the driver reads the list.
        shell_->on_window_event("main", [&](WindowEventKind kind) { window_events.add(kind_name(kind)); });
        // Sent before the page has loaded: held until it has.
        return shell_->emit_to("main", "doc", R"({"words":7})");
      },
      [&] {
        // Everything below talks to the page's script, so nothing further is tried when the page
        // does not load.
        ASSERT_TRUE(page_loaded("main"));
        // The page turns {"words":7} into the text 7 words, and the reply is that string as JSON,
        // hence the quotes inside the raw literal. Polled, because the held event may land a
        // moment after the load.
        EXPECT_TRUE(eventually(
            [&] { return in_page("main", "return document.getElementById('words').textContent").json_or_error == R"("7 words")"; }));

        // Commands from the page's script.
        const CommandReply pong = in_page("main", "return await window.quillon.invoke('ping', {a: 1})");
        EXPECT_TRUE(pong.ok) << pong.json_or_error;
        EXPECT_EQ(pong.json_or_error, R"({"pong":[1,"two \"quoted\" </script>"]})");
        // The rejection is caught in the page and returned as a value, so the comparison sees what
        // the script caught: the handler's text itself, not an Error object wrapped around it.
        const CommandReply refused = in_page(
            "main", "try { await window.quillon.invoke('nope'); return 'resolved'; } catch (e) { return e; }");
        EXPECT_EQ(refused.json_or_error, R"("unknown command nope")");
        // Both calls have been awaited, so the list is complete. A call without arguments arrives
        // as {}, and the in_page calls themselves leave no line here.
        EXPECT_THAT(commands.get(), ElementsAre(R"(main ping {"a":1})", "main nope {}"));

        // Events to the page, from this (non-main) thread.
        EXPECT_EQ(error_text(shell_->emit_to("main", "doc", R"({"words":42})")), "");
        // emit_to returns before the page has handled the event, so the text is polled until it
        // changes from 7 words to 42 words.
        EXPECT_TRUE(eventually(
            [&] { return in_page("main", "return document.getElementById('words').textContent").json_or_error == R"("42 words")"; }));
        // Cut-off JSON is refused at the call, and so is a label without a window; neither is
        // silently dropped.
        EXPECT_FALSE(shell_->emit_to("main", "doc", "{").ok());
        EXPECT_FALSE(shell_->emit_to("nowhere", "doc", "{}").ok());

        // The content policy holds (no eval) and unknown files are not found.
        EXPECT_EQ(in_page("main", "try { eval('1'); return 'eval ran'; } catch (e) { return e.name; }").json_or_error,
                  R"("EvalError")");
        // The first name has a query string, which must not keep the file from being found; the
        // second names no file and must end in onerror.
        for (const auto& [file, outcome] : {std::pair{"placeholder.js?again", R"("loaded")"},
                                            std::pair{"missing.js", R"("failed")"}}) {
          // The literal stops inside the quotes of script.src, where the file name is spliced in.
          // The promise settles through onload or onerror, so the reply tells which of the two
          // happened.
          const std::string load = std::string(R"(return await new Promise((done) => {
              const script = document.createElement('script');
              script.onload = () => done('loaded');
              script.onerror = () => done('failed');
              script.src = ')") + file + "'; document.head.appendChild(script); })";
          EXPECT_EQ(in_page("main", load).json_or_error, outcome) << file;
        }

        // Sizes in device pixels: two per point here.
        EXPECT_EQ(shell_->inner_size("main"), (PhysicalSize{800, 600}));
        // The setter takes device pixels as well: 640 x 480 reads back as the same numbers, not
        // doubled. The server applies the change later, hence the polling.
        EXPECT_EQ(error_text(shell_->set_inner_size("main", {640, 480})), "");
        EXPECT_TRUE(eventually([&] { return shell_->inner_size("main") == PhysicalSize{640, 480}; }))
            << shell_->inner_size("main")->width << "x" << shell_->inner_size("main")->height;
        // Set and read back in the same unit, so a position scaled on only one of the two ways
        // would show as 200,120 or 50,30.
        EXPECT_EQ(error_text(shell_->set_outer_position("main", {100, 60})), "");
        EXPECT_TRUE(eventually([&] { return shell_->outer_position("main") == PhysicalPosition{100, 60}; }))
            << shell_->outer_position("main")->x << "," << shell_->outer_position("main")->y;
        // Only looks for the kind. How many size and position events arrive, and in which order,
        // is left open.
        EXPECT_TRUE(eventually([&] { return contains(window_events.get(), "resized"); }));
        EXPECT_TRUE(eventually([&] { return contains(window_events.get(), "moved"); }));

        // The page has painted at its new size once two animation frames have passed.
        in_page("main", "return await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))");
        // The screenshot is optional: command -v gives 0 only where the import program is
        // installed, and elsewhere the block is passed over.
        if (std::system("command -v import >/dev/null 2>&1") == 0) {
          const fs::path shot = fs::path(QUILLON_SHELL_TEST_OUTPUT_DIR) / "gtk_shell_test_main_window.png";
          // An older picture is removed first, so that the existence check below can only be met
          // by a file from this run.
          fs::remove(shot);
          // Takes the whole root window rather than one window by its id; the single quotes keep a
          // path with spaces in one piece.
          const std::string command = "import -window root '" + shot.string() + "'";
          EXPECT_EQ(std::system(command.c_str()), 0);
          EXPECT_TRUE(fs::exists(shot) && fs::file_size(shot) > 0) << shot;
        }

        // An unknown label gives an error with the label in it, and the open window stays as it is
        // for the next line.
        EXPECT_EQ(error_text(shell_->close_window("nowhere")), "no window labelled nowhere");
        EXPECT_TRUE(shell_->close_window("main"));
        // Closing is carried out by the loop, so the window may still be listed when close_window
        // returns.
        EXPECT_TRUE(eventually([&] { return !shell_->has_window("main"); }));
        const std::vector<std::string> seen = window_events.get();
        // Fatal, because the iterator arithmetic below needs at least two entries.
        ASSERT_GE(seen.size(), 2u);
        // Compares the last two lines only, since a varying number of focus, size and position
        // events comes before them. The close request must come ahead of the destruction, with
        // nothing between or after.
        EXPECT_THAT(std::vector<std::string>(seen.end() - 2, seen.end()), ElementsAre("close requested", "destroyed"));
      });
  // An empty text stands for success here, and a failure prints the message of the setup step that
  // caused it.
  EXPECT_EQ(error_text(result.setup_status), "");
  EXPECT_EQ(result.status, 0);
}

// Covers answers that do not come from inside the handler: one given later from a third thread,
// one never given, one that is not JSON, and one for a window that has closed. The two promises
// carry the responders from the loop thread to the driver.
TEST_F(GtkShellTest, CommandAnswersGivenLaterOnAnotherThreadReachThePage) {
  std::promise<CommandResponder> parked, orphaned;
  std::future<CommandResponder> parked_call = parked.get_future();
  std::future<CommandResponder> orphaned_call = orphaned.get_future();
  shell_->set_assets(placeholder_assets());
  shell_->set_command_handler([&](std::string_view, std::string_view command, std::string_view,
                                  CommandResponder& responder) {
    // Moving the responder out keeps the call open after the handler returns. Each promise takes
    // one value, so the page may invoke "later" and "orphan" only once each; a second set_value
    // would throw.
    if (command == "later" || command == "orphan") {
      (command == "later" ? parked : orphaned).set_value(std::move(responder));
      return true;
    }
    // The answer is not valid JSON, and the page is to get a rejection for it rather than the
    // broken text.
    if (command == "bad") responder.resolve("{oops");
    // "unanswered" is claimed but its responder is left untouched, while any other name returns
    // false and counts as not found. The shell words these two cases differently, as the table
    // below expects.
    return command == "unanswered" || command == "bad";
  });

  const Shell::RunResult result = run_driven(
      [&]() -> Status { return shell_->create_window({.label = "main", .width = 400, .height = 300}); },
      [&] {
        ASSERT_TRUE(page_loaded("main"));
        std::promise<CommandReply> page_saw;
        // Not in_page, which waits for the reply: the answer comes from this same thread a few
        // lines on, so waiting here would block for good.
        shell_->call_page_function("main", "return await window.quillon.invoke('later', {})",
                                   [&](CommandReply reply) { page_saw.set_value(std::move(reply)); });
        // Blocks until the handler has parked the call, so the answer cannot be given before the
        // command arrives.
        CommandResponder responder = parked_call.get();
        // A thread that is neither the loop's nor the driver's, showing that a responder is not
        // tied to the thread that received it.
        std::thread answering([&] { responder.resolve(R"({"late":[1,2]})"); });
        answering.join();
        // Also keeps page_saw alive until the callback, which refers to it, has run.
        const CommandReply late = page_saw.get_future().get();
        EXPECT_TRUE(late.ok) << late.json_or_error;
        EXPECT_EQ(late.json_or_error, R"({"late":[1,2]})");

        // The rejections are compared as JSON strings, hence the quotes inside the raw literals.
        // None of these commands may leave the page's promise pending, because in_page waits for
        // it.
        for (const auto& [command, rejection] :
             {std::pair{"nothing", R"("Command nothing not found")"},
              std::pair{"unanswered", R"("command unanswered was not answered")"},
              std::pair{"bad", R"("command bad answered with invalid JSON")"}}) {
          EXPECT_EQ(in_page("main", std::string("try { await window.quillon.invoke('") + command +
                                        "'); return 'resolved'; } catch (e) { return e; }")
                        .json_or_error,
                    rejection);
        }

        // An answer for a window closed meanwhile is dropped.
        shell_->call_page_function("main", "return await window.quillon.invoke('orphan')", [](CommandReply) {});
        // Waits until the command is in the handler's hands, so the window closes with the call
        // truly open.
        CommandResponder orphan = orphaned_call.get();
        EXPECT_TRUE(shell_->close_window("main"));
        // The answer must come after the window is gone, not merely after the request to close it.
        EXPECT_TRUE(eventually([&] { return !shell_->has_window("main"); }));
        std::thread([&] { orphan.resolve("1"); }).join();
        std::promise<void> after_answer;
        // Posted after the answer was given, and waited for, so that the loop has had its turn
        // before the check below.
        shell_->post([&] { after_answer.set_value(); });
        after_answer.get_future().wait();
        // The responder counts as used up although no page was left to receive the answer.
        EXPECT_FALSE(orphan.pending());
      });
  EXPECT_EQ(error_text(result.setup_status), "");
  EXPECT_EQ(result.status, 0);
}

// The top-level X window titled `title`, as a window manager would find it; 0 when there is none.
::Window find_window(Display* display, const std::string& title) {
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  ::Window found = 0;
  // Looks at the direct children of the root only. That is enough without a window manager; one
  // that wraps windows in frames would put them a level deeper.
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    char* name = nullptr;
    // A window without a name returns 0 and is passed over. A name belongs to Xlib's allocator and
    // is released for each child, matching or not.
    if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
      if (title == name) found = children[i];
      XFree(name);
    }
  }
  // The list is null when the root has no children, and XFree must not be given null.
  if (children != nullptr) XFree(children);
  return found;
}

// The atoms in the window's property `property` (of type ATOM), by name.
std::vector<std::string> atom_names(Display* display, ::Window window, const char* property) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<std::string> names;
  // Reads up to 64 items from the start of the property and leaves it in place. A missing
  // property, or one of another type, is still reported as Success but with a count of 0, so the
  // result is an empty list.
  if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 64, False, XA_ATOM, &type,
                         &format, &count, &after, &data) == Success &&
      data != nullptr) {
    // Xlib hands out 32-bit items as an array of unsigned long, even where a long has 64 bits, so
    // the data is read as Atom and not as a 32-bit integer.
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      char* name = XGetAtomName(display, atoms[i]);
      names.emplace_back(name);
      XFree(name);
    }
  }
  if (data != nullptr) XFree(data);
  return names;
}

// Reads the panel's properties over a second connection, as a window manager would, so the test
// sees what reached the server and not what GTK believes it has set.
TEST_F(GtkShellTest, FloatingPanelCarriesTheHintsWindowManagersRead) {
  shell_->set_assets(placeholder_assets());
  const Shell::RunResult result = run_driven(
      [&]() -> Status {
        return shell_->create_window({.label = "pill", .page = "index.html#pill", .title = "Quillon pill test",
                                      .width = 180, .height = 44, .resizable = false, .decorations = false,
                                      .transparent = true});
      },
      [&] {
        EXPECT_TRUE(shell_->make_floating_panel("pill"));
        EXPECT_FALSE(shell_->make_floating_panel("nowhere"));
        // A connection of the test's own; Xlib calls on it do not touch the one GTK uses on the
        // loop thread.
        Display* other = XOpenDisplay(nullptr);
        ASSERT_NE(other, nullptr);
        ::Window pill = 0;
        // The assignment inside the condition keeps the window found by the last attempt; 0 means
        // none yet.
        ASSERT_TRUE(eventually([&] { return (pill = find_window(other, "Quillon pill test")) != 0; }));
        EXPECT_TRUE(eventually([&] {
          return atom_names(other, pill, "_NET_WM_WINDOW_TYPE") ==
                 std::vector<std::string>{"_NET_WM_WINDOW_TYPE_NOTIFICATION"};
        }));
        // The state property, too, is written in a request of its own.
        std::vector<std::string> state;
        // Rereads the whole property at each attempt and keeps the last list, so a failure prints
        // what was there. Further states are accepted, as only the four named ones are required.
        const auto has_every_state = [&] {
          state = atom_names(other, pill, "_NET_WM_STATE");
          for (const char* expected : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR",
                                       "_NET_WM_STATE_SKIP_PAGER"})
            if (!contains(state, expected)) return false;
          return true;
        };
        EXPECT_TRUE(eventually(has_every_state)) << ::testing::PrintToString(state);
        // GTK writes the hints property apart from the window type, so it may come a moment later.
        EXPECT_TRUE(eventually([&] {
          XWMHints* hints = XGetWMHints(other, pill);
          // The input field means something only when InputHint is set in the flags, so a window
          // without that flag does not pass as refusing the focus.
          const bool refuses_focus = hints != nullptr && (hints->flags & InputHint) && !hints->input;
          if (hints != nullptr) XFree(hints);
          return refuses_focus;
        })) << "the panel must not take the focus";
        XWindowAttributes attributes{};
        ASSERT_NE(XGetWindowAttributes(other, pill, &attributes), 0);
        // 24 bits of colour and 8 of alpha make 32; an ordinary 24-bit visual could not show what
        // lies behind the window.
        EXPECT_EQ(attributes.depth, 32) << "a transparent window needs an alpha channel";
        // 180 x 44 points at a scale of 2.
        EXPECT_EQ(shell_->inner_size("pill"), (PhysicalSize{360, 88}));

        // The fragment of index.html#pill must survive loading, since the page takes its class
        // name from it.
        EXPECT_TRUE(eventually([&] {
          return in_page("pill", "return document.documentElement.className").json_or_error == R"("pill")";
        }));
        EXPECT_EQ(error_text(shell_->hide_window("pill")), "");
        // Hidden means unmapped, not destroyed: the attributes can still be read from the same
        // window id.
        EXPECT_TRUE(eventually([&] {
          return XGetWindowAttributes(other, pill, &attributes) != 0 && attributes.map_state == IsUnmapped;
        }));
        XCloseDisplay(other);
      });
  EXPECT_EQ(error_text(result.setup_status), "");
}


// A window of a second client holds the focus, and the test checks that the inactive show leaves
// it there. The ordinary show at the end proves that the same check can fail.
TEST_F(GtkShellTest, InactiveShowMapsTheWindowAndLeavesTheFocusWithAnotherProgram) {
  shell_->set_assets(placeholder_assets());
  const Shell::RunResult result = run_driven(
      [&]() -> Status {
        // Created hidden, so the mapping seen below comes from the inactive show.
        return shell_->create_window({.label = "plain", .title = "Quillon inactive test", .width = 200,
                                      .height = 100, .visible = false});
      },
      [&] {
        Display* other = XOpenDisplay(nullptr);
        ASSERT_NE(other, nullptr);
        const ::Window focused =
            XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 50, 50, 0, 0, 0);
        XMapWindow(other, focused);
        // Xlib buffers requests; this sends them and waits until the server has handled them.
        XSync(other, False);
        XWindowAttributes attributes{};
        // The server refuses the focus to a window that is not viewable, so the mapping has to be
        // complete first.
        ASSERT_TRUE(eventually([&] {
          return XGetWindowAttributes(other, focused, &attributes) != 0 && attributes.map_state == IsViewable;
        }));
        XSetInputFocus(other, focused, RevertToParent, CurrentTime);
        // The focus must be settled on the server before the shell acts, because the requests of
        // two connections have no fixed order between them.
        XSync(other, False);

        EXPECT_EQ(error_text(shell_->show_window_inactive("plain")), "");
        ::Window plain = 0;
        ASSERT_TRUE(eventually([&] { return (plain = find_window(other, "Quillon inactive test")) != 0; }));
        // Viewable, not merely created: the window is really on the screen before the focus is
        // examined.
        EXPECT_TRUE(eventually([&] {
          return XGetWindowAttributes(other, plain, &attributes) != 0 && attributes.map_state == IsViewable;
        }));
        // Again while mapped: raised, still without the focus.
        EXPECT_EQ(error_text(shell_->show_window_inactive("plain")), "");
        // A round trip through the loop: the show above has been carried out.
        EXPECT_TRUE(shell_->outer_position("plain").has_value());
        XSync(other, False);
        ::Window now_focused = 0;
        int revert = 0;
        // Read once and not polled, because the focus is expected to be unchanged; polling would
        // pass on the first look in any case.
        XGetInputFocus(other, &now_focused, &revert);
        EXPECT_EQ(now_focused, focused) << "the inactive show took the focus";
        // The probe sees a show that does take the focus.
        EXPECT_EQ(error_text(shell_->show_window("plain")), "");
        // Only asks that the focus has left the other client's window, without naming the X window
        // that received it.
        EXPECT_TRUE(eventually([&] {
          XGetInputFocus(other, &now_focused, &revert);
          return now_focused != focused;
        }));
        EXPECT_FALSE(shell_->show_window_inactive("nowhere").ok());
        XDestroyWindow(other, focused);
        XCloseDisplay(other);
      });
  EXPECT_EQ(error_text(result.setup_status), "");
}

// Checks the reports for a registered chord, the error for a chord held by another client, and
// that an unregistered chord falls silent.
TEST_F(GtkShellTest, ShortcutsReportPressAndReleaseAndNameTakenChords) {
  Seen fired;
  shell_->set_shortcut_handler([&](std::string_view chord, ShortcutState state) {
    fired.add(std::string(chord) + (state == ShortcutState::Pressed ? " pressed" : " released"));
  });
  const Shell::RunResult result = run_driven([&] { return shell_->register_shortcut("ctrl+alt+j"); },
                                             [&] {
    // Serves both as the rival that holds a chord and as the source of the key events.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    // Another program holds ctrl+alt+k.
    XGrabKey(other, XKeysymToKeycode(other, XK_k), ControlMask | Mod1Mask, DefaultRootWindow(other), False,
             GrabModeAsync, GrabModeAsync);
    // The grab has to be in force before the shell tries the same chord, or the shell would win
    // it.
    XSync(other, False);
    // The server refuses a second client's grab of the same key and modifiers, and the shell turns
    // that refusal into an error with the chord in it.
    const Status taken = shell_->register_shortcut("ctrl+alt+k");
    ASSERT_FALSE(taken.ok());
    EXPECT_THAT(taken.error(), HasSubstr("ctrl+alt+k"));
    EXPECT_TRUE(is_shortcut_taken_error(taken.error())) << taken.error();
    // A refused chord must not be left in the shell's list as if it were registered.
    EXPECT_FALSE(shell_->has_shortcut("ctrl+alt+k"));
    // Registered as ctrl+alt+j: the order in which the modifiers are written makes no difference.
    EXPECT_TRUE(shell_->has_shortcut("alt+ctrl+j"));

    tap(other, {XK_Control_L, XK_Alt_L, XK_j});
    // Waits for two lines, then compares the whole list, so a third line already there would fail
    // the test.
    EXPECT_TRUE(eventually([&] { return fired.get().size() >= 2; }));
    EXPECT_THAT(fired.get(), ElementsAre("ctrl+alt+j pressed", "ctrl+alt+j released"));

    // After the unregistered chord, a chord still registered: the server delivers the key events of
    // one client in order, so once the second one arrives any event of the first would have too.
    EXPECT_EQ(error_text(shell_->unregister_shortcut("ctrl+alt+j")), "");
    ASSERT_EQ(error_text(shell_->register_shortcut("ctrl+alt+m")), "");
    tap(other, {XK_Control_L, XK_Alt_L, XK_j});
    tap(other, {XK_Control_L, XK_Alt_L, XK_m});
    // Two lines from the first j and two from m make four. Had the second j still been reported,
    // it would stand third, ahead of m, and the comparison would fail.
    EXPECT_TRUE(eventually([&] { return fired.get().size() >= 4; }));
    EXPECT_THAT(fired.get(), ElementsAre("ctrl+alt+j pressed", "ctrl+alt+j released", "ctrl+alt+m pressed",
                                         "ctrl+alt+m released"));
    XCloseDisplay(other);
  });
  EXPECT_EQ(error_text(result.setup_status), "");
}

// While a chord is held the focused application keeps the keyboard (and with it its focused field):
// another client can take the keyboard, so no grab of ours is active, and the release still reports,
// before any later press.
TEST_F(GtkShellTest, AHeldChordLeavesTheKeyboardToTheFocusedApplication) {
  Seen fired;
  shell_->set_shortcut_handler([&](std::string_view chord, ShortcutState state) {
    fired.add(std::string(chord) + (state == ShortcutState::Pressed ? " pressed" : " released"));
  });
  const Shell::RunResult result = run_driven([&] { return shell_->register_shortcut("ctrl+alt+j"); }, [&] {
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const KeySym chord[] = {XK_Control_L, XK_Alt_L, XK_j};
    // Key presses only, modifiers first, so that j goes down with Ctrl and Alt already held.
    for (KeySym key : chord) XTestFakeKeyEvent(other, XKeysymToKeycode(other, key), True, CurrentTime);
    XSync(other, False);
    EXPECT_TRUE(eventually([&] { return fired.get().size() >= 1; }));
    // Asked after the press was reported, so the shell has taken note of the chord.
    EXPECT_TRUE(shell_->shortcut_chord_held());
    EXPECT_TRUE(eventually([&] {
      // Succeeds only while no other client has the keyboard grabbed. It is polled, as the key
      // press itself may start a short grab that the shell must first give up.
      const int grabbed = XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync,
                                        CurrentTime);
      // Given back at once in each attempt; otherwise the test's own grab would keep the following
      // key events from the shell.
      XUngrabKeyboard(other, CurrentTime);
      XSync(other, False);
      return grabbed == GrabSuccess;
    })) << "the keyboard stays grabbed while the chord is held";
    // Released in reverse, j before Alt and Ctrl, the way a hand lets go of a chord.
    for (auto key = std::rbegin(chord); key != std::rend(chord); ++key)
      XTestFakeKeyEvent(other, XKeysymToKeycode(other, *key), False, CurrentTime);
    XSync(other, False);
    // A press right after the release is a new press, never taken for a repeat of the held one.
    tap(other, {XK_Control_L, XK_Alt_L, XK_j});
    EXPECT_TRUE(eventually([&] { return fired.get().size() >= 4; }));
    // The release stands between the two presses. Without it the second press would be
    // indistinguishable from a key repeat.
    EXPECT_THAT(fired.get(), ElementsAre("ctrl+alt+j pressed", "ctrl+alt+j released", "ctrl+alt+j pressed",
                                         "ctrl+alt+j released"));
    EXPECT_FALSE(shell_->shortcut_chord_held());
    XCloseDisplay(other);
  });
  EXPECT_EQ(error_text(result.setup_status), "");
}

// Follows a tray from its icon file to the clicks on its items, and then checks that the file goes
// with the shell.
TEST_F(GtkShellTest, TrayWritesAPrivateIconAndForwardsItemClicks) {
  const fs::path runtime = fs::path(QUILLON_SHELL_TEST_OUTPUT_DIR) / "gtk_shell_test_runtime";
  // Starts from an empty folder, so that the private subfolder and its permissions come from this
  // run.
  fs::remove_all(runtime);
  fs::create_directories(runtime);
  // Set before the first tray is made, since the icon folder is chosen then and kept for later
  // trays.
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

  // A 16 x 16 template: opaque left half, clear right half, in a colour the tint replaces.
  TrayIcon icon{16, std::vector<std::uint8_t>(16 * 16 * 4, 0)};
  // Four bytes per pixel, row by row: i % 16 is the column, so columns 0 to 7 get alpha 0xFF and 8
  // to 15 stay clear.
  for (std::size_t i = 0; i < 16 * 16; ++i) {
    icon.rgba[i * 4] = 0x10;
    icon.rgba[i * 4 + 3] = i % 16 < 8 ? 0xFF : 0x00;
  }
  Seen clicked;
  fs::path icon_file;
  const Shell::RunResult result = run_driven(
      [&] {
        // The middle entry is a separator, without id or text.
        return shell_->create_tray("main", icon, {{"open", "Open"}, {"", "", true}, {"quit", "Quit"}},
                                   [&](std::string_view item) { clicked.add(std::string(item)); });
      },
      [&] {
        EXPECT_TRUE(shell_->has_tray("main"));
        // An absent file becomes an empty path, which the next comparison reports instead of
        // throwing.
        icon_file = shell_->tray_icon_file("main").value_or("");
        EXPECT_EQ(icon_file.parent_path(), runtime / "quillon");
        struct stat info{};
        ASSERT_EQ(stat((runtime / "quillon").c_str(), &info), 0);
        // Only the owner has access: the lower nine mode bits are exactly 0700.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        // The PNG is decoded again, so the checks cover the file that other programs will read and
        // not the buffer it was written from.
        GdkPixbuf* png = gdk_pixbuf_new_from_file(icon_file.c_str(), nullptr);
        ASSERT_NE(png, nullptr) << icon_file;
        EXPECT_EQ(gdk_pixbuf_get_width(png), 16);
        EXPECT_TRUE(gdk_pixbuf_get_has_alpha(png));
        const guchar* pixels = gdk_pixbuf_get_pixels(png);
        EXPECT_EQ(pixels[3], 0xFF);                 // left half opaque
        // Byte 63 of the first row: the alpha of its last pixel, 15 * 4 + 3.
        EXPECT_EQ(pixels[15 * 4 + 3], 0x00);        // right half clear
        // The red value 0x10 of the template must not survive into the file.
        EXPECT_NE(pixels[0], icon.rgba[0]);         // tinted
        g_object_unref(png);

        // Read back from the menu, with the separator in its place.
        EXPECT_EQ(shell_->tray_menu("main"), (TrayMenu{{"open", "Open"}, {"", "", true}, {"quit", "Quit"}}));
        EXPECT_TRUE(shell_->activate_tray_item("main", "quit"));
        EXPECT_TRUE(eventually([&] { return clicked.get().size() == 1; }));
        EXPECT_EQ(error_text(shell_->set_tray_menu("main", {{"settings", "Settings"}})), "");
        // The old items go with the old menu, so "quit" can no longer be activated; the click list
        // below confirms that it was not reported again.
        EXPECT_FALSE(shell_->activate_tray_item("main", "quit"));
        EXPECT_TRUE(shell_->activate_tray_item("main", "settings"));
        EXPECT_TRUE(eventually([&] { return clicked.get().size() == 2; }));
        // The handler given at creation also serves the menu set later.
        EXPECT_THAT(clicked.get(), ElementsAre("quit", "settings"));
        EXPECT_EQ(error_text(shell_->set_tray_title("main", "12 words")), "");
        EXPECT_FALSE(shell_->set_tray_title("other", "12 words").ok());
      });
  EXPECT_EQ(error_text(result.setup_status), "");
  // Destroyed here rather than by the fixture, so that the removal of the icon file can still be
  // checked.
  shell_.reset();
  EXPECT_FALSE(fs::exists(icon_file)) << "the icon outlived the shell";
}

}  // namespace
}  // namespace quillon::platform
