/*
 * Reads the updater's JSON entry by checking each value's type before taking it, so a malformed
 * entry gives a disabled updater or empty fields, not an exception; the enabled check decodes the
 * key fully, while the config copy keeps its text undecoded.
 */
#include "updater/updater_config.h"

#include "config/environment.h"

namespace quillon {

std::optional<MinisignPublicKey> decode_configured_pubkey(std::string_view pubkey) {
  if (pubkey.empty() || pubkey == kUpdaterPubkeyPlaceholder) return std::nullopt;
  const std::optional<std::string> key_file = decode_standard_base64(pubkey);
  if (!key_file || !is_valid_utf8(*key_file)) return std::nullopt;
  return parse_minisign_public_key(*key_file);
}

bool updater_enabled(const nlohmann::json& plugin_config) {
  if (!plugin_config.is_object()) return false;
  const auto pubkey = plugin_config.find("pubkey");
  if (pubkey == plugin_config.end() || !pubkey->is_string()) return false;
  return decode_configured_pubkey(pubkey->get_ref<const std::string&>()).has_value();
}

UpdaterConfig updater_config_from(const nlohmann::json& plugin_config) {
  UpdaterConfig config;
  if (!plugin_config.is_object()) return config;
  const auto pubkey = plugin_config.find("pubkey");
  if (pubkey != plugin_config.end() && pubkey->is_string()) config.pubkey = pubkey->get<std::string>();
  const auto endpoints = plugin_config.find("endpoints");
  if (endpoints != plugin_config.end() && endpoints->is_array() && !endpoints->empty() &&
      endpoints->front().is_string()) {
    config.endpoint = endpoints->front().get<std::string>();
  }
  return config;
}

}  // namespace quillon
