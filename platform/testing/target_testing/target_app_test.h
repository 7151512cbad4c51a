// A test on the private desktop with the target app in front, over the real X11 layers.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "target/x11/x11_target_desktop.h"
#include "target_testing/desktop_session.h"

namespace quillon::test {

class TargetAppDesktopTest : public ::testing::Test {
 protected:
  // Starts (or joins) the shared session and opens the layers. The settle pauses of typing become
  // round trips through the target app: its answer comes after the input it had queued.
  void SetUp() override {
    auto session = DesktopSession::shared();
    ASSERT_TRUE(session.ok()) << session.error();
    session_ = *session;
    target::X11TargetDesktop::Options options;
    options.own_grab_active = [this] { return own_grab_.load(); };
    options.sleep = [this](std::chrono::milliseconds) { round_trip(); };
    options.clipboard = clipboard_timing_;
    auto opened = target::X11TargetDesktop::open(std::move(options));
    ASSERT_TRUE(opened.ok()) << opened.error();
    owner_ = std::move(*opened);
  }

  // Starts the target app and gives `widget` the keyboard.
  void start_app(const std::string& widget, const std::vector<std::string>& args = {}) {
    auto app = TargetAppProcess::start(args);
    ASSERT_TRUE(app.ok()) << app.error();
    app_ = std::move(*app);
    focus(widget);
  }
  void focus(const std::string& widget) {
    ASSERT_TRUE(app_->command("focus " + widget).ok());
    auto focused = app_->report_until(
        [&](const nlohmann::json& r) { return r["active"] == true && r["focus"] == widget; });
    ASSERT_TRUE(focused.ok()) << focused.error();
  }
  void round_trip() {
    if (app_) (void)app_->command("report");
  }

  // The clipboard's waits; a fixture whose cases do not test those bounds may lengthen them, so a
  // slow owner on a loaded machine is not taken for a stalled one.
  target::ClipboardTiming clipboard_timing_;
  DesktopSession* session_ = nullptr;
  std::atomic<bool> own_grab_{false};  // whether our shell's chord grab holds the keyboard
  std::unique_ptr<TargetAppProcess> app_;
  std::unique_ptr<target::X11TargetDesktop> owner_;  // after app_: its pauses reach the app
};

}  // namespace quillon::test
