/*
 * Parses the updater settings embedded here as JSON text and keeps the converted result for the
 * life of the process.
 */
#include "program/shell_config.h"

#include "updater/updater_config.h"

namespace quillon {
namespace {

constexpr const char* kShellConfig = R"({
  "updater": {
    "pubkey": "REPLACE_WITH_UPDATER_PUBKEY",
    "endpoints": ["https://releases.quillon.app/linux/latest.json"]
  }
})";

}  // namespace

nlohmann::json updater_plugin_config() {
  // Parsing throws on malformed text, so an edited literal must stay valid JSON.
  const nlohmann::json config = nlohmann::json::parse(kShellConfig);
  return config.contains("updater") ? config["updater"] : nlohmann::json();
}

const UpdaterConfig& product_updater_config() {
  static const UpdaterConfig config = updater_config_from(updater_plugin_config());
  return config;
}

}  // namespace quillon
