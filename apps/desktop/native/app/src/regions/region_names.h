// Naming regions: the slug that names a region's card window, which region an action without a
// definite name means, and the applications whose fields are never written live.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "state/app_state.h"

namespace quillon {

// Each character of `name` on its own: an ASCII letter or digit stays, every other character becomes
// "-"; then lower case. Nothing is trimmed or merged: "Q3 plan!" gives "q3-plan-", "Café" "caf-".
std::string region_slug(std::string_view name);

// With a name: that name when a region bears it. Without: the active name while a region bears it,
// else the only region's name when exactly one exists. Call under "regions lock".
std::optional<std::string> resolve_region_name(const RegionsState& regions, const std::optional<std::string>& name);

// The region named exactly `name`; null when none.
Region* find_region(RegionsState& regions, std::string_view name);
const Region* find_region(const RegionsState& regions, std::string_view name);

// Whether a pin over the application with this identifier stays a card whatever its field can do:
// browsers and terminals, by their desktop identifiers and by their window classes.
bool region_live_denied(std::string_view bundle_id);

}  // namespace quillon
