/*
 * Passes the pill's control calls on to the functions that do the work and adds the program's
 * environment to each. The class has no data of its own, so a single shared object is enough.
 */
#include "pill_interface/pill_controller.h"

#include "pill/finish_request.h"
#include "pill/pill_environment.h"
#include "pill/pill_release.h"
#include "pill/pill_summon.h"

namespace quillon {
namespace {

class ProgramPillController final : public PillController {
 public:
  void summon(const Application& app, std::uint64_t press_id, PressSource source) override {
    pill_summon(app, program_pill_environment(), press_id, source);
  }
  void release(const Application& app, std::uint64_t press_id) override {
    pill_release(app, program_pill_environment(), press_id);
  }
  void teardown_done(const Application& app) override { pill_teardown_replay(app, program_pill_environment()); }
  void hands_free_toggle(const Application& app, std::uint64_t press_id) override {
    pill_hands_free_toggle(app, program_pill_environment(), press_id);
  }
  void finish_request(const Application& app, FinishKind kind) override {
    pill_finish_request(app, program_pill_environment(), kind, std::nullopt);
  }
};

}  // namespace

// The object is made on the first call and lasts until the program ends, so a caller may keep the
// reference.
PillController& pill_controller() {
  static ProgramPillController controller;
  return controller;
}

}  // namespace quillon
