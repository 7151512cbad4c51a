// Insertion as the program does it (DesktopInsertion, DesktopTargetApps and the pasteboard restorer)
// over the real X11 layers, with the target app as the application in front. Each test process has its
// own display, session bus and accessibility bus (DesktopSession), so no two tests type on one display.
// Every wait is bounded: on the target app's answers, on the accessibility bus showing a focus, and on
// the restorer's ticks, which the test gives itself.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "insert/desktop_insertion.h"
#include "app_testing/insert_test_rig.h"
#include "desktop_insertion_test.h"
#include "insert/target_reads.h"
#include "target/x11/x11_target_desktop.h"
#include "target_testing/desktop_session.h"
#include "target_testing/target_app_test.h"

// Xlib last: it defines macros such as None, Bool and Status.
#include <X11/Xlib.h>
#undef Status

namespace quillon {
namespace {

using nlohmann::json;
using test::DesktopSession;
using test::TargetAppProcess;

// Each test starts the target app with one widget in front, reads that field through the
// accessibility bus, hands the text to the real insertion code, and then asks the app over its
// command channel what it received. The returned result and the app's own report are checked
// separately, because a result alone doesn't show where text landed. The order matters: the field
// must be pinned before insertion, and before any focus move a test makes on purpose. This
// registration runs during static initialisation, so the shared session environment is known to
// the test runner before it starts the tests.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new test::SharedDesktopSessionEnvironment);

// The tests compare these with the whole error text, so a change of wording or of the dash in the
// program fails them.
constexpr std::string_view kSecureField = "secure field \u2014 dictation disabled here";
constexpr std::string_view kFieldChanged =
    "the field you dictated into changed \u2014 nothing inserted (your words are kept here)";
// Serves both as the key for forcing a strategy in the overrides and as the key under which memo_
// keeps accessibility write results.
const std::string kTargetClass = "QuillonTarget";

RenderedText plain(std::string text) { return RenderedText{std::move(text), std::nullopt, std::nullopt}; }

// Gives failed assertions a readable outcome; whatever the four checks leave over is reported as
// cancelled.
std::string describe(const InsertResult& result) {
  if (const auto* c = std::get_if<InsertCommitted>(&result))
    return "committed by " + std::string(insert_strategy_name(c->strategy));
  if (const auto* u = std::get_if<InsertUnverified>(&result)) return "unverified: " + u->detail;
  if (const auto* p = std::get_if<InsertPartial>(&result)) return "partial: " + p->detail;
  if (const auto* f = std::get_if<InsertFailed>(&result)) return "failed: " + f->error;
  return "cancelled";
}

// Another client of the display, holding the keyboard as a password prompt or a screen locker does.
struct KeyboardGrabber {
  // A connection of its own makes the grab belong to a different X client than the layers under
  // test.
  Display* display = XOpenDisplay(nullptr);
  bool grab() {
    if (display == nullptr) return false;
    const int grabbed = XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync,
                                      CurrentTime);
    XSync(display, False);
    return grabbed == GrabSuccess;
  }
  // The grab lasts as long as this object, so a grabber declared inside a loop body frees the
  // keyboard before the next case. A connection that never opened must be skipped, as Xlib can't
  // close a null display.
  ~KeyboardGrabber() {
    if (display == nullptr) return;
    XUngrabKeyboard(display, CurrentTime);
    XCloseDisplay(display);
  }
};

class InsertDesktopTest : public test::DesktopInsertionTest {
 protected:
  // A fatal assertion only leaves this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
  // stop the test as well.
  void command(const std::string& line) {
    auto answer = app_->command(line);
    ASSERT_TRUE(answer.ok()) << line << ": " << answer.error();
  }
  // Returns a value, so it can't use ASSERT; on failure it records the error and returns null
  // JSON, which then fails the caller's comparison too.
  json report() {
    auto r = app_->command("report");
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : json();
  }
  // Read by the app, a separate client, as an ordered array of type and text pairs; comparisons
  // therefore also catch a missing or reordered type.
  json clipboard_items() {
    auto r = app_->command("dump");
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? (*r)["items"] : json();
  }

  // The front app is read anew on each call while the pin comes from the caller, so a test can
  // pass a pin that is older than the current focus.
  InsertResult insert(const std::string& text, const StringMap& overrides, const std::optional<FieldPin>& pin) {
    const std::optional<FrontApp> front = targets_->front_app();
    EXPECT_TRUE(front.has_value());
    return insertion_->insert_into_target(plain(text), overrides, front, pin, nullptr);
  }

  // One 50 ms tick of the restorer.
  bool tick() {
    // The predicate tells the ticker when the restorer has ended, as it has after the sixth tick
    // of the paste test.
    return ticker_.tick([this] { return !restorer_->restorer_alive(); });
  }
};

TEST_F(InsertDesktopTest, MixedTextIsTypedExactly) {
  ASSERT_NO_FATAL_FAILURE(start_app("text"));
  const FieldRead field = pinned_field();
  ASSERT_TRUE(field.pin.has_value());
  // Mixes two-byte and three-byte UTF-8 characters, an emoji outside the Basic Multilingual Plane
  // and a line break, so typing by bytes or by 16-bit units would show up as a mismatch.
  const std::string text = "Cr\u00e8me br\u00fbl\u00e9e \u2014 na\u00efve \U0001F600 ok\nZ\u00fcrich \u20ac5 \u00e6\u00f8\u00e5!";
  const InsertResult result = insert(text, {{kTargetClass, "keys"}}, field.pin);
  ASSERT_TRUE(std::holds_alternative<InsertCommitted>(result)) << describe(result);
  EXPECT_EQ(std::get<InsertCommitted>(result).strategy, InsertStrategy::Keys);
  // The app handles key events in its own process, so its text is polled for rather than read
  // once.
  auto typed = app_->report_until([&](const json& r) { return r["texts"]["text"] == text; });
  EXPECT_TRUE(typed.ok()) << typed.error();
}

TEST_F(InsertDesktopTest, PasteArrivesAndTheEarlierClipboardIsBackAfterTheDeadline) {
  ASSERT_NO_FATAL_FAILURE(start_app("entry"));
  // Two formats, so that restoring only the plain text would fail the final comparison.
  const json user_copy = json::parse(R"([["text/html","<b>mine</b>"],["UTF8_STRING","mine"]])");
  ASSERT_NO_FATAL_FAILURE(command("own " + user_copy.dump()));
  const FieldRead field = pinned_field();
  ASSERT_TRUE(field.pin.has_value());

  const std::string text = "pasted \u00e9t\u00e9 \U0001F600";
  const InsertResult result = insert(text, {{kTargetClass, "paste"}}, field.pin);
  ASSERT_TRUE(std::holds_alternative<InsertCommitted>(result)) << describe(result);
  EXPECT_EQ(std::get<InsertCommitted>(result).strategy, InsertStrategy::Paste);
  auto pasted = app_->report_until([&](const json& r) { return r["texts"]["entry"] == text; });
  ASSERT_TRUE(pasted.ok()) << pasted.error();
  EXPECT_EQ(report()["combos"], json::parse(R"(["ctrl+v"])"));

  // Ticks 1 to 5 cover 50 to 250 ms, during which the paste must stay on the clipboard for a slow
  // reader; the sixth reaches the 300 ms deadline.
  for (int tick = 1; tick < 6; ++tick) {
    ASSERT_TRUE(this->tick());
    // The text is spliced into the JSON unescaped, which works only while it holds no quote,
    // backslash or control character.
    EXPECT_EQ(clipboard_items(), json::parse(R"([["org.nspasteboard.TransientType",""],["UTF8_STRING",")" + text +
                                             R"("],["text/plain;charset=utf-8",")" + text + R"("]])"))
        << "still the paste after " << tick * 50 << " ms";
  }
  ASSERT_TRUE(this->tick());  // 300 ms
  EXPECT_EQ(clipboard_items(), user_copy);
  const std::vector<std::string> lines = log_.take();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "pasteboard: user clipboard restored"), lines.end());
  EXPECT_FALSE(restorer_->restorer_alive());
}

TEST_F(InsertDesktopTest, PasswordFieldAndForeignKeyboardGrabBlockWithTheSecureFieldText) {
  struct Case {
    const char* name;
    const char* widget;
    bool grab;
  };
  // The first case is refused because of the focused field itself, the second although the focused
  // entry is an ordinary one, because another client has the keyboard.
  for (const Case c : {Case{"password entry", "password", false}, Case{"foreign keyboard grab", "entry", true}}) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(start_app(c.widget));
    KeyboardGrabber grabber;
    if (c.grab) {
      ASSERT_TRUE(grabber.grab());
    } else {
      // What the pill reads at summon: the secure field, once the bus shows the password entry focused.
      const FieldRead field = field_when([](const FieldRead& r) { return r.secure; }, "the password entry focused");
      ASSERT_TRUE(field.secure);
    }
    // Without a pin there is no earlier field to compare with, so the refusal can't be mistaken
    // for a moved field.
    const InsertResult result = insert("hunter2", {{kTargetClass, "keys"}}, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<InsertFailed>(result)) << describe(result);
    EXPECT_EQ(std::get<InsertFailed>(result).error, kSecureField);
    const std::vector<std::string> lines = log_.take();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "insert: secure_field_blocked"), lines.end());
    EXPECT_EQ(report()["texts"][c.widget], "") << "nothing was typed";
    // Ends this app so that the next case starts its own with another widget focused.
    app_.reset();
  }
}

TEST_F(InsertDesktopTest, AccessibilityWriteIntoEntryAndTextView) {
  ASSERT_NO_FATAL_FAILURE(start_app("entry"));
  struct Case {
    std::string widget;
    std::string before;
    int from, to;
    std::string after;
  };
  // Offsets count characters, not bytes: in the second text the first line and its break take 0 to
  // 8, "line " takes 9 to 13, and the accented letter is 14 to 15, though it is two bytes in
  // UTF-8.
  const std::vector<Case> cases = {
      {"entry", "hello world", 6, 11, "hello th\u00e9re"},
      {"text", "line one\nline \u00e9 two", 14, 15, "line one\nline th\u00e9re two"},
  };
  // The bus may still show the first field after focus moves to the second, so the second pin must
  // name a different element.
  std::optional<std::string> previous;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.widget);
    // Dumping the text as JSON escapes its line break, which keeps the command on one line.
    ASSERT_NO_FATAL_FAILURE(command("set " + c.widget + " " + json(c.before).dump()));
    ASSERT_NO_FATAL_FAILURE(focus(c.widget));
    ASSERT_NO_FATAL_FAILURE(
        command("select " + c.widget + " " + std::to_string(c.from) + " " + std::to_string(c.to)));
    const FieldRead field = field_when(
        [&](const FieldRead& r) { return r.pin && !r.secure && (!previous || r.pin->element != *previous); },
        "the " + c.widget + " focused");
    ASSERT_TRUE(field.pin.has_value());
    previous = field.pin->element;
    memo_.record(kTargetClass, true);  // each field on its own: an earlier unverified write is forgotten

    const InsertResult result = insert("th\u00e9re", {}, field.pin);
    const auto* committed = std::get_if<InsertCommitted>(&result);
    const auto* unverified = std::get_if<InsertUnverified>(&result);
    // Either outcome is accepted, since the write may not be confirmed by reading back, but the
    // app must show the new text in both cases.
    ASSERT_TRUE(committed != nullptr || unverified != nullptr) << describe(result);
    EXPECT_EQ(committed != nullptr ? committed->strategy : unverified->strategy, InsertStrategy::Ax)
        << "the write is never followed by another strategy";
    auto written = app_->report_until([&](const json& r) { return r["texts"][c.widget] == c.after; });
    EXPECT_TRUE(written.ok()) << written.error();
    // The memo has to agree with the result: a committed write leaves the class as verifying, an
    // unverified one does not.
    EXPECT_EQ(memo_.verifies(kTargetClass), committed != nullptr);
    RecordProperty(c.widget + "_ax_write", committed != nullptr ? "verified" : "unverified");
    std::printf("AX write into GTK %s: %s\n", c.widget.c_str(), describe(result).c_str());
  }
}

TEST_F(InsertDesktopTest, TerminalClassGetsTextWithALineBreakByCtrlShiftV) {
  ASSERT_NO_FATAL_FAILURE(start_app("text", {"--class", "Gnome-terminal"}));
  const FieldRead field = pinned_field();
  ASSERT_TRUE(field.pin.has_value());
  // No override is given below, so the paste chord depends on the app being seen under this class;
  // checking it first separates a wrong class from a wrong choice.
  ASSERT_EQ(targets_->front_app()->bundle_id, "Gnome-terminal");
  const std::string text = "echo one\necho two";
  const InsertResult result = insert(text, {}, field.pin);
  ASSERT_TRUE(std::holds_alternative<InsertCommitted>(result)) << describe(result);
  EXPECT_EQ(std::get<InsertCommitted>(result).strategy, InsertStrategy::Paste);
  auto pasted = app_->report_until([&](const json& r) { return r["texts"]["text"] == text; });
  ASSERT_TRUE(pasted.ok()) << pasted.error();
  // Taken from the same report that showed the text; exactly one chord is expected, so a plain
  // Ctrl+V sent first would fail.
  EXPECT_EQ((*pasted)["combos"], json::parse(R"(["ctrl+shift+v"])"));
}

TEST_F(InsertDesktopTest, FocusMovedToAnotherFieldAfterThePinInsertsNothing) {
  ASSERT_NO_FATAL_FAILURE(start_app("entry"));
  const FieldRead field = pinned_field();
  ASSERT_TRUE(field.pin.has_value());
  // Focus moves within the same app after the pin is taken, so only the element differs, as the
  // log line checked below says.
  ASSERT_NO_FATAL_FAILURE(focus("text"));
  (void)field_when([&](const FieldRead& r) { return r.pin && r.pin->element != field.pin->element; },
                   "the focus leaving the pinned entry");

  const InsertResult result = insert("stray words", {{kTargetClass, "keys"}}, field.pin);
  ASSERT_TRUE(std::holds_alternative<InsertFailed>(result)) << describe(result);
  EXPECT_EQ(std::get<InsertFailed>(result).error, kFieldChanged);
  const std::vector<std::string> lines = log_.take();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "insert: field_moved (element changed)"), lines.end());
  // Both fields are checked, because stray words could land in the pinned entry or in the newly
  // focused one.
  const json texts = report()["texts"];
  EXPECT_EQ(texts["entry"], "");
  EXPECT_EQ(texts["text"], "");
}

}  // namespace
}  // namespace quillon
