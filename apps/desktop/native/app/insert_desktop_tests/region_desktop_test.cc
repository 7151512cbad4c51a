// Regions over the real X11 layers with the target app in front: a pin over its entry is live and its
// writes land verified, a password field or another field turns the region into a card, and a card's
// text lands in the focused field at unpin through the program's insertion.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app_base_testing/app_fixture.h"
#include "desktop_insertion_test.h"
#include "regions/regions.h"
#include "shell_testing/headless_test_shell.h"
#include "target_testing/desktop_session.h"

namespace quillon {
namespace {

using nlohmann::json;


// Pins regions over the target app's fields and follows each one by its tier and by the "pill"
// messages sent to a headless shell. Tier A regions write straight into the field, while tier C
// regions are cards that keep their text until unpinned. The region code reads the focused field
// itself, so each test first waits for the accessibility bus to show the right focus. Regions live
// in the fixture's state, which the application handle shares.
class RegionDesktopTest : public test::DesktopInsertionTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(DesktopInsertionTest::SetUp());
    env_.desktop = [this] { return std::make_shared<target::TargetDesktop>(owner_->desktop()); };
    // A plain pointer into the base fixture, valid only until its TearDown resets the insertion.
    env_.insertion = insertion_.get();
    // Regions run on real time here, while the insertion underneath keeps the manual clock.
    env_.now = [] { return std::chrono::steady_clock::now(); };
    env_.log = [](std::string_view) {};
    env_.own_id = "com.quillon.app";
  }
  void TearDown() override {
    // Workers may still be using the insertion through env_, so they must finish before the base
    // class destroys it.
    app_handle_->join_workers();
    DesktopInsertionTest::TearDown();
  }

  // An unknown name gives nullopt, which equals no tier, so a region that was never pinned fails
  // the comparison.
  std::optional<RegionTier> tier(const std::string& name) {
    for (const Region& region : fixture_.state->regions->lock()->regions)
      if (region.name == name) return region.tier;
    return std::nullopt;
  }
  // Messages come in sending order and pile up over the whole test, which is why looping tests
  // look only at the last one.
  std::vector<std::string> hints() const {
    std::vector<std::string> out;
    for (const auto& sent : shell_.sent_named("pill")) out.push_back(json::parse(sent.payload_json).at("message"));
    return out;
  }

  test::AppFixture fixture_;
  platform::HeadlessTestShell shell_;
  AppHandle app_handle_ = std::make_shared<Application>(fixture_.state, shell_);
  RegionsEnvironment env_;
};

TEST_F(RegionDesktopTest, LiveRegionWritesLandVerifiedUntilAnotherFieldHasTheFocus) {
  struct Case {
    std::string widget;
    std::string other;
    std::string second;  // the second write
  };
  for (const Case& c : {Case{"entry", "text", "th\u00e9re."}, Case{"text", "entry", "\nSecond \u00e9."}}) {
    SCOPED_TRACE(c.widget);
    ASSERT_NO_FATAL_FAILURE(start_app(c.widget));
    (void)pinned_field();
    pin_region(*app_handle_, env_, c.widget, false);
    ASSERT_EQ(tier(c.widget), RegionTier::A) << ::testing::PrintToString(hints());
    region_write(*app_handle_, env_, c.widget, "Hello ");
    region_write(*app_handle_, env_, c.widget, c.second);
    EXPECT_EQ(tier(c.widget), RegionTier::A);
    auto written = app_->report_until([&](const json& r) { return r["texts"][c.widget] == "Hello " + c.second; });
    EXPECT_TRUE(written.ok()) << written.error();

    focus(c.other);
    (void)pinned_field();
    region_write(*app_handle_, env_, c.widget, " More.");
    // The third write finds the pinned field without focus, so the region becomes a card instead
    // of writing into whichever field has it.
    EXPECT_EQ(tier(c.widget), RegionTier::C);
    EXPECT_EQ(hints().back(),
              "\u201c" + c.widget + "\u201d moved to a card \u2014 the pinned field lost focus; no text lost");
    auto other = app_->command("report");
    ASSERT_TRUE(other.ok()) << other.error();
    EXPECT_EQ((*other)["texts"][c.other], "");
    app_.reset();
  }
}

TEST_F(RegionDesktopTest, PasswordFieldPinsACard) {
  ASSERT_NO_FATAL_FAILURE(start_app("password"));
  (void)field_when([](const FieldRead& r) { return r.secure; }, "the password entry focused");
  pin_region(*app_handle_, env_, "secret", false);
  EXPECT_EQ(tier("secret"), RegionTier::C);
  // The whole list is compared, so the reason must come first and the confirmation second, with
  // nothing else sent.
  EXPECT_EQ(hints(), (std::vector<std::string>{"secure field \u2014 pinning as a card",
                                               "\u201csecret\u201d pinned as a card"}));
}

TEST_F(RegionDesktopTest, UnpinnedCardLandsInTheFocusedField) {
  ASSERT_NO_FATAL_FAILURE(start_app("entry"));
  (void)pinned_field();
  // With region writes off, even an ordinary focused entry is pinned as a card, which gives this
  // test a card without a password field.
  fixture_.state->settings->lock()->region_writes_enabled = false;
  pin_region(*app_handle_, env_, "draft", false);
  ASSERT_EQ(tier("draft"), RegionTier::C);
  for (Region& region : fixture_.state->regions->lock()->regions) region.engine->push_typed_text("Card words.");
  unpin_region(*app_handle_, env_, "draft");
  // Landing may finish on a worker, so it is joined before the last message is read.
  app_handle_->join_workers();
  EXPECT_EQ(hints().back(), "\u201cdraft\u201d landed");
  auto landed = app_->report_until([](const json& r) { return r["texts"]["entry"] == "Card words."; });
  EXPECT_TRUE(landed.ok()) << landed.error();
}

}  // namespace
}  // namespace quillon
