// The built-in YAML texts of the command language.
#pragma once

#include <string>
#include <string_view>

namespace quillon {

// The function registry: version 1 and the 49 built-in functions, in function-index order. After them,
// between the two marker lines below, the six region verbs (pin, pin_selection, unpin, park, sync,
// region) wait disabled: every line of that block starts with "#".
extern const std::string_view CANONICAL_REGISTRY_YAML;
inline constexpr std::string_view kRegionVerbsBegin = "# >>> region verbs";
inline constexpr std::string_view kRegionVerbsEnd = "# <<< region verbs";

// `text` with the region verbs' block enabled: each line between the marker lines without its leading
// "#". A text without the markers comes back unchanged.
std::string registry_text_with_region_verbs(std::string_view text = CANONICAL_REGISTRY_YAML);

// The filler list: version 1 and 19 entries, 13 of them enabled.
extern const std::string_view CANONICAL_FILLERS_YAML;

}  // namespace quillon
