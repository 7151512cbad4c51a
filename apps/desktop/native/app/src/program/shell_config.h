// The shell configuration built into the program: the updater's public key and release endpoint.
// Release builds replace the placeholder key with the base64 of the minisign public-key file.
#pragma once

#include <nlohmann/json.hpp>

namespace quillon {

// The configuration's "updater" entry (null when there is none).
nlohmann::json updater_plugin_config();

}  // namespace quillon
