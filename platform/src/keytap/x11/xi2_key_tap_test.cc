/*
 * Runs the tap against a real X display, with key presses injected through XTest on a second
 * connection. SetUp starts run() on its own thread, whose callback sends each event into a
 * channel, and the tests read that channel through next(). Injection and selection both wait for
 * the server, which gives the steps of a test a fixed order.
 */
#include "keytap/x11/xi2_key_tap.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "concurrency/channel.h"
#include "target_testing/desktop_session.h"

// Last: Xlib defines names such as None, Bool and Status as macros.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace quillon::platform {
namespace {

using enum KeyTapEventType;

// GoogleTest takes ownership of the environment and deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new test::SharedDesktopSessionEnvironment);

// Types on the session's display through XTest, as a keyboard would.
class XTestKeyboard {
 public:
  XTestKeyboard() : display_(XOpenDisplay(nullptr)) {}
  ~XTestKeyboard() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  void key(const char* symbol, bool pressed) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, XStringToKeysym(symbol)), pressed ? True : False, 0);
    // Waits until the server has handled the key, so a following set_enabled() on the other
    // connection cannot overtake it.
    XSync(display_, False);
  }

 private:
  Display* display_;
};

class Xi2KeyTapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto session = test::DesktopSession::shared();
    ASSERT_TRUE(session) << session.error();
    keyboard_.emplace();  // after the session: it sets DISPLAY
    ASSERT_TRUE(keyboard_->ok());
    auto [sender, receiver] = make_channel<KeyTapEvent>();
    receiver_.emplace(std::move(receiver));
    auto tap = open_xi2_key_tap([sender](const KeyTapEvent& event) { (void)sender.send(event); });
    ASSERT_TRUE(tap) << tap.error();
    tap_ = std::move(*tap);
    runner_ = std::jthread([this](std::stop_token stop) { tap_->run(std::move(stop)); });
  }
  void TearDown() override {
    runner_ = {};  // stops and joins before the tap goes
  }

  // Returns fewer than `count` events when 10 seconds pass without one, so a caller checks the
  // size before indexing.
  std::vector<KeyTapEvent> next(std::size_t count) {
    std::vector<KeyTapEvent> events;
    while (events.size() < count) {
      auto event = receiver_->recv_for(std::stop_token{}, std::chrono::seconds(10));
      if (!event) break;
      events.push_back(*event);
    }
    return events;
  }

  std::optional<XTestKeyboard> keyboard_;
  std::optional<Receiver<KeyTapEvent>> receiver_;
  std::unique_ptr<KeyTap> tap_;
  // Declared last and so destroyed first: the thread is joined while the tap and the channel still
  // exist.
  std::jthread runner_;
};

TEST_F(Xi2KeyTapTest, RawKeysOfTheDisplayArriveInTheModel) {
  EXPECT_FALSE(tap_->is_enabled());
  tap_->set_enabled(true);
  ASSERT_TRUE(tap_->is_enabled());
  keyboard_->key("Super_R", true);
  keyboard_->key("c", true);
  keyboard_->key("c", false);
  keyboard_->key("Shift_L", true);
  keyboard_->key("Shift_L", false);
  keyboard_->key("Super_R", false);
  keyboard_->key("Alt_R", true);
  keyboard_->key("Alt_R", false);
  // Eight key changes give seven events, because the release of "c" is not reported.
  const std::vector<KeyTapEvent> events = next(7);
  ASSERT_EQ(events.size(), 7u);
  EXPECT_EQ(events[0], (KeyTapEvent{FlagsChanged, kRightSuperKeyCode, kRightSuperFlag}));
  // An ordinary key arrives with code 0 and the held modifier flags, so the letter itself is not
  // told.
  EXPECT_EQ(events[1], (KeyTapEvent{KeyDown, 0, kRightSuperFlag}));
  EXPECT_EQ(events[2].type, FlagsChanged);
  // Left Shift has no flag of its own here; it gets a code in the range for other modifiers, the
  // same for press and release.
  EXPECT_GE(events[2].key_code, kOtherModifierCodeBase);
  EXPECT_EQ(events[3].key_code, events[2].key_code);
  EXPECT_EQ(events[4], (KeyTapEvent{FlagsChanged, kRightSuperKeyCode, 0}));
  EXPECT_EQ(events[5], (KeyTapEvent{FlagsChanged, kRightAltKeyCode, kRightAltFlag}));
  EXPECT_EQ(events[6], (KeyTapEvent{FlagsChanged, kRightAltKeyCode, 0}));
}

TEST_F(Xi2KeyTapTest, DisabledTapSeesNothing) {
  tap_->set_enabled(true);
  tap_->set_enabled(false);
  EXPECT_FALSE(tap_->is_enabled());
  // This pair falls in the disabled gap. Had it been queued, the Super press would come out first
  // below, ahead of the letter.
  keyboard_->key("Super_R", true);
  keyboard_->key("Super_R", false);
  tap_->set_enabled(true);
  keyboard_->key("x", true);
  keyboard_->key("x", false);
  // The first event after the gap is the letter, with no key held.
  EXPECT_EQ(next(1), (std::vector<KeyTapEvent>{{KeyDown, 0, 0}}));
}

}  // namespace
}  // namespace quillon::platform
