// The built-in YAML texts of the command language.
#pragma once

#include <string_view>

namespace quillon {

// The function registry: version 1 and the 49 built-in functions, in function-index order.
extern const std::string_view CANONICAL_REGISTRY_YAML;

// The filler list: version 1 and 19 entries, 13 of them enabled.
extern const std::string_view CANONICAL_FILLERS_YAML;

}  // namespace quillon
