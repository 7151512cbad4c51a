// The lens's reads on a real X11 desktop: the selection of the target app read through accessibility,
// and through a synthetic copy that gives the user's clipboard back. Runs in the insertion tests'
// binary, on the display and buses of its shared DesktopSession.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "insert/target_reads.h"
#include "lens/lens_read.h"
#include "target/x11/x11_target_desktop.h"
#include "target_testing/desktop_session.h"
#include "target_testing/target_app_test.h"

namespace quillon {
namespace {

using nlohmann::json;
using test::DesktopSession;
using test::TargetAppProcess;

class LensDesktopTest : public test::TargetAppDesktopTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TargetAppDesktopTest::SetUp());
    targets_ = std::make_unique<DesktopTargetApps>(owner_->desktop(), "com.quillon.app");
    ASSERT_NO_FATAL_FAILURE(start_app("entry"));
  }
  void command(const std::string& line) {
    auto answer = app_->command(line);
    ASSERT_TRUE(answer.ok()) << line << ": " << answer.error();
  }
  json clipboard_items() {
    auto r = app_->command("dump");
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? (*r)["items"] : json();
  }
  std::optional<std::string> copy_probe() {
    const target::TargetDesktop layers = owner_->desktop();
    return lens_copy_probe(layers.clipboard, layers.keys, false, [this](std::chrono::milliseconds) { round_trip(); },
                           [this](std::string_view line) { log_.emplace_back(line); });
  }
  // The summon read once the accessibility bus shows the focused entry (it follows a focus change a
  // little later); each try follows a round trip through the app.
  SummonRead read_when_pinned(const SummonReadRequest& request) {
    SummonRead read;
    for (int attempt = 0; attempt < 200; ++attempt) {
      read = summon_ax_read(request, *targets_, [this] { return copy_probe(); },
                            [this](std::string_view line) { log_.emplace_back(line); });
      if (read.pin && read.selection) return read;
      round_trip();
    }
    return read;
  }

  std::unique_ptr<DesktopTargetApps> targets_;
  std::vector<std::string> log_;
};

TEST_F(LensDesktopTest, TheSelectionIsReadThroughAccessibility) {
  ASSERT_NO_FATAL_FAILURE(command("set entry hello brave world"));
  ASSERT_NO_FATAL_FAILURE(command("select entry 6 11"));
  const SummonRead read = read_when_pinned(SummonReadRequest{.read_selection = true, .lens_applies = true});
  EXPECT_EQ(read.selection, (LensRead{"brave", "ax"}));
  EXPECT_FALSE(read.secure);
}

TEST_F(LensDesktopTest, TheCopyProbeReadsTheSelectionAndGivesTheClipboardBack) {
  ASSERT_NO_FATAL_FAILURE(command("set entry hello brave world"));
  ASSERT_NO_FATAL_FAILURE(command("select entry 0 5"));
  const json user_copy = json::parse(R"([["text/html","<b>mine</b>"],["UTF8_STRING","mine"]])");
  ASSERT_NO_FATAL_FAILURE(command("own " + user_copy.dump()));
  const SummonRead read = read_when_pinned(SummonReadRequest{.lens_applies = true, .use_copy = true});
  EXPECT_EQ(read.selection, (LensRead{"hello", "copy"}));
  EXPECT_EQ(clipboard_items(), user_copy);
  EXPECT_TRUE(log_.empty()) << log_.front();
}

}  // namespace
}  // namespace quillon
