#include "pill/pill_controller.h"

namespace quillon {
namespace {

// The program's pill controller: it runs no pill take (summon, release, finish and do-cards do
// nothing), so keyboard commands for the pill leave it Idle.
class InertPillController final : public PillController {
 public:
  void summon(const Application&, std::uint64_t, PressSource) override {}
  void release(const Application&, std::uint64_t) override {}
  void teardown_done(const Application&) override {}
  void hands_free_toggle(const Application&, std::uint64_t) override {}
  void finish_request(const Application&, FinishKind) override {}
  std::optional<std::string> open_pill_card(const Application&) override { return std::nullopt; }
  Status apply_card(const Application&, const std::string&) override { return ok_status(); }
  bool cancel_card(const Application&, const std::string&) override { return false; }
};

}  // namespace

PillController& pill_controller() {
  static InertPillController controller;
  return controller;
}

}  // namespace quillon
