/*
 * Forwards the windows' region requests to the given RegionOperations and answers with JSON text
 * or a status. An action that matches no branch is the one case where region_action itself returns
 * an error.
 */
#include "commands/region_commands.h"

#include <string>

namespace quillon {

Result<std::string> regions_list(const Application& app, RegionOperations& regions) {
  return regions.regions_list_json(app);
}

Result<std::string> region_card_state(const Application& app, RegionOperations& regions, std::string_view slug) {
  return regions.region_card_json(app, slug).value_or("null");
}

Status region_action(const Application& app, RegionOperations& regions, std::string_view name,
                     std::string_view action, const std::function<bool(HotkeyCommand)>& send_hotkey) {
  const std::string region(name);
  if (action == "dictate") {
    // Focus comes before the phase check, so with the pill already up the dictation is still
    // redirected and the answer is ok, just without hotkeys.
    regions.focus_region(app, region);
    if (app.state().pill->lock()->phase != PillPhase::Idle) return ok_status();
    // Press and Release share this id, which marks them as one tap.
    const std::uint64_t press_id = new_press_id();
    (void)send_hotkey(HotkeyCommand{HotkeyCode::Press, PressSource::Tap, press_id});
    (void)send_hotkey(HotkeyCommand{HotkeyCode::Release, PressSource::Tap, press_id});
  } else if (action == "focus") {
    regions.focus_region(app, region);
  } else if (action == "unpin") {
    regions.unpin_region(app, region);
  } else if (action == "park") {
    regions.park_region(app, region);
  } else if (action == "sync") {
    regions.sync_region(app, region);
  } else {
    return make_error("unknown region action " + std::string(action));
  }
  return ok_status();
}

}  // namespace quillon
