// The program's insertion (DesktopInsertion, DesktopTargetApps and the pasteboard restorer) over the
// real X11 layers of the private desktop, with a manual clock, a restorer ticker the test drives and
// the log kept. Test code only.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app_testing/insert_test_rig.h"
#include "insert/desktop_insertion.h"
#include "insert/target_reads.h"
#include "target_testing/target_app_test.h"

namespace quillon::test {

class DesktopInsertionTest : public TargetAppDesktopTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TargetAppDesktopTest::SetUp());
    restorer_ = std::make_unique<PasteboardRestorer>(
        owner_->desktop().clipboard, [this] { return clock_.now(); }, ticker_.wait(), log_.sink());
    insertion_ = std::make_unique<DesktopInsertion>(owner_->desktop(), *restorer_, memo_,
                                                    [this] { return clock_.now(); }, log_.sink());
    targets_ = std::make_unique<DesktopTargetApps>(owner_->desktop(), "com.quillon.app");
  }

  void TearDown() override {
    insertion_.reset();
    restorer_.reset();  // before the layers it writes through
  }

  // The field read at summon once `wanted` holds for it. The toolkit tells the accessibility bus about
  // a focus change a little after the change itself, so a read straight after a focus command can
  // still see the field before; each try follows a round trip through the app. Fails the test when
  // the bus never shows it.
  FieldRead field_when(const std::function<bool(const FieldRead&)>& wanted, const std::string& what) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    FieldRead read;
    while (std::chrono::steady_clock::now() < deadline) {
      read = targets_->read_field_pin(false, false);
      if (wanted(read)) return read;
      (void)app_->command("report");
    }
    ADD_FAILURE() << "the accessibility bus never showed " << what << "; last pin "
                  << (read.pin ? read.pin->element : std::string("(none)")) << ", secure " << read.secure;
    return read;
  }
  FieldRead pinned_field() {
    return field_when([](const FieldRead& r) { return r.pin.has_value() && !r.secure; }, "a focused field");
  }

  FakeSteadyClock clock_;
  ManualTicker ticker_{clock_};
  LogLines log_;
  AxWriteMemo memo_;
  std::unique_ptr<PasteboardRestorer> restorer_;
  std::unique_ptr<DesktopInsertion> insertion_;
  std::unique_ptr<DesktopTargetApps> targets_;
};

}  // namespace quillon::test
