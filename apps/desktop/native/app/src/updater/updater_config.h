// The updater's configuration: the "updater" entry of the shell configuration built into the program,
// {"pubkey": "<base64 of a minisign public-key file>", "endpoints": ["https://.../latest.json"]}.
// Whether the updater runs at all depends only on the key.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "net/http_client.h"
#include "updater/minisign_key.h"

namespace quillon {

inline constexpr const char* kUpdaterPubkeyPlaceholder = "REPLACE_WITH_UPDATER_PUBKEY";

// `plugin_config` is the configuration's "updater" entry (null when there is none). True only when it
// is an object whose "pubkey" is a string, neither empty nor the placeholder, holding standard base64
// of UTF-8 text that is a minisign public-key file. Every other value disables the updater silently.
bool updater_enabled(const nlohmann::json& plugin_config);

// The key of a configured "pubkey" text (base64 of UTF-8 key-file text); nullopt for anything else,
// the placeholder included.
std::optional<MinisignPublicKey> decode_configured_pubkey(std::string_view pubkey);

struct UpdaterConfig {
  std::string endpoint;  // the release manifest's URL; "" when none is configured
  std::string pubkey;    // as configured: base64 of the minisign public-key file
  HttpPolicy http;       // test relaxations; never set from the configuration
};

// The first of "endpoints" and the "pubkey" of the entry; what is missing or of another type stays "".
UpdaterConfig updater_config_from(const nlohmann::json& plugin_config);

// The program's own configuration, read once from the built-in shell configuration.
const UpdaterConfig& product_updater_config();

}  // namespace quillon
