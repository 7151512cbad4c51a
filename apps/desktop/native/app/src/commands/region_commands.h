// The region commands of the windows: the list of regions, a card window's contents, and the actions
// of a card's buttons ("dictate", "focus", "unpin", "park", "sync").
#pragma once

#include <functional>
#include <string_view>

#include "app/application.h"
#include "hotkey_channel/hotkey_channel.h"
#include "target_apps/region_operations.h"
#include "util/result.h"

namespace quillon {

// The JSON array of every region's view.
Result<std::string> regions_list(const Application& app, RegionOperations& regions);

// The card of the region with `slug`, or `null` when no region has it.
Result<std::string> region_card_state(const Application& app, RegionOperations& regions, std::string_view slug);

// Carries out `action` (compared exactly) on region `name`; "unknown region action {action}" for any
// other action. "dictate" focuses the region, then, while the pill is idle, summons a tap pill: a
// Press of a new press id (source Tap) and its Release through `send_hotkey`, so the pill's own thread
// handles both. The region operations report their refusals themselves.
Status region_action(const Application& app, RegionOperations& regions, std::string_view name,
                     std::string_view action,
                     const std::function<bool(HotkeyCommand)>& send_hotkey = send_hotkey_command);

}  // namespace quillon
