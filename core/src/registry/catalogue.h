// The function catalogue: one JSON object per function a language model may plan with, for the
// intent compiler's prompt. Objects are sorted-key maps and hold neither the canonical name nor the
// impl. Session-control and block functions (send, define, discard, tutorial, open, close) are left
// out.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "registry/registry.h"

namespace quillon {

// The catalogue iterator's step: advances `cursor` through the registry's functions and yields the
// next catalogue object, or nothing at the end.
std::optional<nlohmann::json> registry_catalogue_next(const Registry& registry, std::size_t& cursor);

// The whole catalogue, in registry order.
std::vector<nlohmann::json> function_catalogue(const Registry& registry);

}  // namespace quillon
