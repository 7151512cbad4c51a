// The web front end built into the program: every file of its build output, brotli-compressed, in
// the table that tools/asset-pack generates at build time.
#pragma once

#include <span>

#include "shell/packed_assets.h"

namespace quillon {

std::span<const platform::PackedAsset> packed_ui_assets();

}  // namespace quillon
