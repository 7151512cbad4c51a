// The X11 target layers against a real display, session bus and accessibility bus, with the target app
// as the other application. Each test process has its own display (DesktopSession), so no two tests
// type on one display.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "target/x11/x11_target_desktop.h"
#include "target_testing/desktop_session.h"
#include "target_testing/target_app_test.h"

// Xlib last: it defines macros such as None, Bool and Status.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

namespace quillon::target {
namespace {

using nlohmann::json;
using test::DesktopSession;
using test::TargetAppProcess;

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new test::SharedDesktopSessionEnvironment);

// The test's own X connection: it plays the other programs (a grab, a held key, a window manager).
struct OtherClient {
  Display* display = XOpenDisplay(nullptr);
  ~OtherClient() {
    if (display != nullptr) XCloseDisplay(display);
  }
  void key(KeySym symbol, bool down) {
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, symbol), down ? True : False, CurrentTime);
    XSync(display, False);
  }
  std::vector<KeySym> keymap() {
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(display, &min, &max);
    KeySym* symbols = XGetKeyboardMapping(display, static_cast<KeyCode>(min), max - min + 1, &per);
    std::vector<KeySym> map(symbols, symbols + (max - min + 1) * per);
    XFree(symbols);
    return map;
  }
  // Publishes `window` as the active window, as an EWMH window manager does (0 removes it).
  void set_active_window(unsigned long window) {
    const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    if (window == 0) {
      XDeleteProperty(display, DefaultRootWindow(display), active);
    } else {
      XChangeProperty(display, DefaultRootWindow(display), active, XA_WINDOW, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&window), 1);
    }
    XSync(display, False);
  }
};

class X11TargetTest : public test::TargetAppDesktopTest {
 protected:
  // Only the case of the large and the stalled clipboard tests the owner's bound, on a clipboard of
  // its own with the program's timing.
  X11TargetTest() { clipboard_timing_.owner_answer = std::chrono::seconds(10); }
  json report() {
    auto r = app_->command("report");
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : json();
  }
  json dump() {
    auto r = app_->command("dump");
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : json();
  }
  TargetDesktop layers() { return owner_->desktop(); }
  // The focused element once `wanted` holds for it: the toolkit tells the accessibility bus about a
  // focus change a little after the change itself. Each try follows a round trip through the app.
  std::optional<FocusedElement> focused_when(const std::function<bool(const FocusedElement&)>& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::optional<FocusedElement> focused;
    while (std::chrono::steady_clock::now() < deadline) {
      focused = layers().accessibility.focused_element();
      if (focused && wanted(*focused)) return focused;
      round_trip();
    }
    return focused;
  }
};

TEST_F(X11TargetTest, FrontAppFollowsTheFocusAndTheActiveWindow) {
  ASSERT_NO_FATAL_FAILURE(start_app("entry", {"--class", "QuillonProbe", "--title", "Probe window"}));
  auto front = layers().front.front_app();
  ASSERT_TRUE(front.has_value());
  EXPECT_EQ(front->pid, app_->pid());
  EXPECT_EQ(front->app_class, "QuillonProbe");
  EXPECT_EQ(front->title, "Probe window");
  EXPECT_EQ(front->name, "QuillonProbe");  // no desktop entry names it
  EXPECT_EQ(front->window, app_->window());

  // A window manager's active window wins over the keyboard focus; none active reads as no app.
  auto other = TargetAppProcess::start({"--class", "OtherProbe"});
  ASSERT_TRUE(other.ok()) << other.error();
  OtherClient wm;
  wm.set_active_window((*other)->window());
  front = layers().front.front_app();
  ASSERT_TRUE(front.has_value());
  EXPECT_EQ(front->pid, (*other)->pid());
  EXPECT_EQ(front->app_class, "OtherProbe");
  wm.set_active_window(app_->window());
  EXPECT_EQ(layers().front.front_app()->pid, app_->pid());
  wm.set_active_window(0);
  EXPECT_EQ(layers().front.front_app()->pid, app_->pid());  // back to the keyboard focus
}

TEST_F(X11TargetTest, MixedTextIsTypedExactlyWithHeldModifiersReleasedAndTheKeymapRestored) {
  ASSERT_NO_FATAL_FAILURE(start_app("text"));
  OtherClient other;
  const std::vector<KeySym> keymap_before = other.keymap();
  other.key(XK_Shift_L, true);  // the user still holds Shift from the dictation chord
  const std::string text = "Cr\u00e8me br\u00fbl\u00e9e, na\u00efve \u2014 \U0001F600 ok\nZ\u00fcrich \u20ac5 \u00e6\u00f8\u00e5!";
  ASSERT_TRUE(layers().keys.type_text(text).ok());
  auto typed = app_->report_until([&](const json& r) { return r["texts"]["text"] == text; });
  EXPECT_TRUE(typed.ok()) << typed.error();
  EXPECT_EQ(other.keymap(), keymap_before);
}

TEST_F(X11TargetTest, ClipboardSnapshotWriteRestoreAndChangeCounts) {
  ASSERT_NO_FATAL_FAILURE(start_app("entry"));
  Clipboard& clipboard = layers().clipboard;
  const std::int64_t start = clipboard.change_count();

  // Another program owns the clipboard: its types and bytes, meta types left out.
  ASSERT_TRUE(app_->command(R"(own [["text/html","<b>hi</b>"],["UTF8_STRING","hi"],["org.nspasteboard.TransientType",""]])").ok());
  ASSERT_EQ(clipboard.change_count(), start + 1);
  const ClipboardItems user = clipboard.snapshot().value();
  EXPECT_EQ(user, (ClipboardItems{{"text/html", "<b>hi</b>"}, {"UTF8_STRING", "hi"}}));

  // Our paste content: the write's count is ours, and stays the count until someone else writes.
  const ClipboardItems paste{{"text/html", "<p>x</p>"}, {"UTF8_STRING", "x \u00e9"}, {"text/plain;charset=utf-8", "x \u00e9"},
                             {std::string(kTypeTransient), ""}};
  auto ours = clipboard.write(paste);
  ASSERT_TRUE(ours.ok()) << ours.error();
  EXPECT_EQ(*ours, start + 2);
  EXPECT_EQ(clipboard.change_count(), *ours);
  json seen = dump();
  EXPECT_EQ(seen["items"], json::parse(R"([["text/html","<p>x</p>"],["UTF8_STRING","x \u00e9"],)"
                                       R"(["text/plain;charset=utf-8","x \u00e9"],["org.nspasteboard.TransientType",""]])"));

  // The restore serves the user's items again.
  ASSERT_TRUE(clipboard.write(user).ok());
  EXPECT_EQ(dump()["items"], json::parse(R"([["text/html","<b>hi</b>"],["UTF8_STRING","hi"]])"));
  const std::int64_t restored = clipboard.change_count();
  EXPECT_EQ(restored, start + 3);

  // A foreign write moves the count once.
  ASSERT_TRUE(app_->command(R"(own [["UTF8_STRING","theirs"]])").ok());
  EXPECT_EQ(clipboard.change_count(), restored + 1);

  // An empty write leaves the clipboard empty.
  auto emptied = clipboard.write({});
  ASSERT_TRUE(emptied.ok()) << emptied.error();
  EXPECT_EQ(clipboard.change_count(), *emptied);
  EXPECT_EQ(dump()["targets"], json::array());
  EXPECT_EQ(clipboard.snapshot().value(), ClipboardItems{});
}

TEST_F(X11TargetTest, ALargeClipboardIsReadWholeAndAStalledOneNotAtAll) {
  ASSERT_NO_FATAL_FAILURE(start_app("entry"));
  // 20 MB come in many parts. The owner is a process of its own: on a loaded machine one part may
  // come later than the program's 500 ms, so this read gives each part as long as the other cases do.
  ClipboardTiming patient;
  patient.owner_answer = std::chrono::seconds(10);
  auto patient_opened = X11Clipboard::open("", patient);
  ASSERT_TRUE(patient_opened.ok()) << patient_opened.error();
  constexpr std::size_t kLarge = 20u << 20;
  ASSERT_TRUE(app_->command("own_large UTF8_STRING " + std::to_string(kLarge)).ok());
  const Result<ClipboardItems> large = (*patient_opened)->snapshot();
  ASSERT_TRUE(large.ok()) << large.error();
  ASSERT_EQ(large->size(), 1u);
  EXPECT_EQ((*large)[0].bytes.size(), kLarge);
  patient_opened->reset();

  // An owner that takes the clipboard and never answers: not an empty clipboard, an unreadable one,
  // within the program's own wait.
  auto opened = X11Clipboard::open();
  ASSERT_TRUE(opened.ok()) << opened.error();
  Clipboard& clipboard = **opened;
  OtherClient stalled;
  const Window window = XCreateSimpleWindow(stalled.display, DefaultRootWindow(stalled.display), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(stalled.display, XInternAtom(stalled.display, "CLIPBOARD", False), window, CurrentTime);
  XSync(stalled.display, False);
  const Result<ClipboardItems> unread = clipboard.snapshot();
  EXPECT_FALSE(unread.ok());
}

TEST_F(X11TargetTest, AnsweredRequestsForOurContentAreCounted) {
  ASSERT_NO_FATAL_FAILURE(start_app("entry"));
  Clipboard& clipboard = layers().clipboard;
  ASSERT_TRUE(clipboard.write({{"UTF8_STRING", "ours"}}).ok());
  ASSERT_TRUE(clipboard.own_primary({{"UTF8_STRING", "ours"}}).ok());
  const std::uint64_t seen = clipboard.requests_served(Selection::Clipboard);
  const std::uint64_t before_primary = clipboard.requests_served(Selection::Primary);
  EXPECT_FALSE(clipboard.await_request_served(Selection::Clipboard, seen, std::chrono::milliseconds(0)));
  ASSERT_TRUE(app_->command("dump").ok());  // the other program reads the clipboard
  EXPECT_TRUE(clipboard.await_request_served(Selection::Clipboard, seen, std::chrono::seconds(5)));
  EXPECT_EQ(clipboard.requests_served(Selection::Primary), before_primary) << "a clipboard read is no PRIMARY read";

  // PRIMARY, as xterm asks for it on Shift+Insert.
  OtherClient reader;
  const Window window = XCreateSimpleWindow(reader.display, DefaultRootWindow(reader.display), 0, 0, 1, 1, 0, 0, 0);
  XConvertSelection(reader.display, XA_PRIMARY, XInternAtom(reader.display, "UTF8_STRING", False),
                    XInternAtom(reader.display, "QUILLON_TEST", False), window, CurrentTime);
  XSync(reader.display, False);
  EXPECT_TRUE(clipboard.await_request_served(Selection::Primary, before_primary, std::chrono::seconds(5)));

  // Given up, PRIMARY has no owner; the clipboard stays ours.
  clipboard.release_primary();
  EXPECT_EQ(XGetSelectionOwner(reader.display, XA_PRIMARY), static_cast<Window>(0));
  EXPECT_NE(XGetSelectionOwner(reader.display, XInternAtom(reader.display, "CLIPBOARD", False)),
            static_cast<Window>(0));
}

TEST_F(X11TargetTest, PasswordFieldAndAForeignKeyboardGrabReadAsSecure) {
  ASSERT_NO_FATAL_FAILURE(start_app("password"));
  EXPECT_TRUE(layers().secure.input_trusted());
  auto focused = focused_when([](const FocusedElement& e) { return e.password; });
  ASSERT_TRUE(focused.has_value());
  EXPECT_TRUE(focused->password);
  EXPECT_FALSE(focused->editable);
  EXPECT_EQ(layers().accessibility.write_text(focused->id, "x").error(), kNotEditable);

  SecureInput& secure = layers().secure;
  EXPECT_FALSE(secure.secure_input_on());
  OtherClient locker;
  ASSERT_EQ(XGrabKeyboard(locker.display, DefaultRootWindow(locker.display), False, GrabModeAsync, GrabModeAsync,
                          CurrentTime),
            GrabSuccess);
  XSync(locker.display, False);
  EXPECT_TRUE(secure.secure_input_on());
  own_grab_ = true;  // the grab is ours: a shortcut chord is held
  EXPECT_FALSE(secure.secure_input_on());
  own_grab_ = false;
  XUngrabKeyboard(locker.display, CurrentTime);
  XSync(locker.display, False);
  EXPECT_FALSE(secure.secure_input_on());
}

TEST_F(X11TargetTest, AccessibilityReadsSelectionAndWritesIntoEntryAndTextView) {
  ASSERT_NO_FATAL_FAILURE(start_app("entry"));
  struct Case {
    std::string widget;
    std::string before;
    int from, to;
    std::string selected;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"entry", "hello world", 6, 11, "world", "hello th\u00e9re"},
      {"text", "line one\nline \u00e9 two", 14, 15, "\u00e9", "line one\nline th\u00e9re two"},
  };
  std::optional<std::string> first_window;
  std::optional<ElementId> previous;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.widget);
    ASSERT_TRUE(app_->command("set " + c.widget + " " + json(c.before).dump()).ok());
    ASSERT_NO_FATAL_FAILURE(focus(c.widget));
    ASSERT_TRUE(app_->command("select " + c.widget + " " + std::to_string(c.from) + " " + std::to_string(c.to)).ok());
    Accessibility& ax = layers().accessibility;
    auto focused = focused_when([&](const FocusedElement& e) { return !previous || e.id != *previous; });
    ASSERT_TRUE(focused.has_value());
    previous = focused->id;
    EXPECT_FALSE(focused->password);
    EXPECT_TRUE(focused->editable);
    ASSERT_TRUE(focused->window.has_value());
    if (!first_window) first_window = focused->window;
    EXPECT_EQ(focused->window, first_window);  // both fields live in one frame
    EXPECT_EQ(ax.selection(focused->id), (TextRange{c.from, c.to}));
    EXPECT_EQ(ax.selected_text(focused->id), c.selected);
    auto extents = ax.selection_extents(focused->id);
    ASSERT_TRUE(extents.has_value());
    EXPECT_GT(extents->height, 0);

    ASSERT_TRUE(ax.write_text(focused->id, "th\u00e9re").ok());
    auto written = app_->report_until([&](const json& r) { return r["texts"][c.widget] == c.after; });
    EXPECT_TRUE(written.ok()) << written.error();
    // Whether the caret moves past the written text decides if a write verifies in this toolkit.
    const std::optional<TextRange> after = ax.selection(focused->id);
    const bool verifies = after && after->start > c.from;
    RecordProperty(c.widget + "_write_verifies", verifies ? "yes" : "no");
    std::printf("AX write into GTK %s: selection %s after the write\n", c.widget.c_str(),
                verifies ? "advanced" : "did not advance");
  }
}

TEST_F(X11TargetTest, PasteComboIsCtrlShiftVForTerminalsAndCarriesOnlyItsModifiers) {
  ASSERT_NO_FATAL_FAILURE(start_app("entry", {"--class", "XTerm"}));
  EXPECT_EQ(layers().front.front_app()->app_class, "XTerm");
  ASSERT_TRUE(layers().clipboard.write({{"UTF8_STRING", "ls -la"}}).ok());
  OtherClient other;
  other.key(XK_Alt_L, true);  // held by the user: must not reach the target
  ASSERT_TRUE(layers().keys.post_combo(paste_combo(true)).ok());
  auto pasted = app_->report_until([](const json& r) { return r["texts"]["entry"] == "ls -la"; });
  ASSERT_TRUE(pasted.ok()) << pasted.error();
  ASSERT_TRUE(layers().keys.post_combo(paste_combo(false)).ok());
  auto both = app_->report_until([](const json& r) { return r["combos"].size() == 2; });
  ASSERT_TRUE(both.ok()) << both.error();
  EXPECT_EQ((*both)["combos"], json::parse(R"(["ctrl+shift+v","ctrl+v"])"));
}

}  // namespace
}  // namespace quillon::target
