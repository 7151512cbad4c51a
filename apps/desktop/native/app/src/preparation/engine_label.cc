/*
 * Resolves the chosen engine's label, the environment ahead of the settings, and sorts labels into
 * families by prefix alone, so an unknown suffix still matches.
 */
#include "preparation/engine_label.h"

#include <optional>

#include "config/environment.h"

namespace quillon {

std::string engine_label(AppState& state) {
  if (std::optional<std::string> chosen = env_text("QUILLON_MODEL")) return *chosen;
  return state.settings->lock()->model;
}

bool is_parakeet_label(std::string_view label) { return label.starts_with("parakeet"); }

bool is_cloud_label(std::string_view label) { return label.starts_with("scribe-"); }

}  // namespace quillon
