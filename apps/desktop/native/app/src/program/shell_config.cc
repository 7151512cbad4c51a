#include "startup/shell_config.h"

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
  const nlohmann::json config = nlohmann::json::parse(kShellConfig);
  return config.contains("updater") ? config["updater"] : nlohmann::json();
}

}  // namespace quillon
