// What the hotkey dispatcher asks of the pill: the take's summon, release, finish requests and
// teardown replay and the hands-free toggle. Every call comes
// from the `hotkey-dispatch` thread, one at a time; slow work runs on threads the controller starts.
#pragma once

#include <cstdint>

#include "app/application.h"
#include "hotkey_channel/hotkey_channel.h"
#include "pill_state/pill_state.h"

namespace quillon {

class PillController {
 public:
  virtual ~PillController() = default;

  // A press: start a take, queue it behind a finishing one, or let a running take absorb it.
  virtual void summon(const Application& app, std::uint64_t press_id, PressSource source) = 0;
  // The key of press `press_id` went up: tap or hold.
  virtual void release(const Application& app, std::uint64_t press_id) = 0;
  // The previous take finished tearing down: back to Idle, then replay what was queued meanwhile.
  virtual void teardown_done(const Application& app) = 0;
  // Switches hands-free listening, closing a pill that is in the way first.
  virtual void hands_free_toggle(const Application& app, std::uint64_t press_id) = 0;
  // Send (Commit) or Escape (Discard) from the keyboard.
  virtual void finish_request(const Application& app, FinishKind kind) = 0;
};

// The program's pill controller.
PillController& pill_controller();

}  // namespace quillon
