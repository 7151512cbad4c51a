/*
 * Decides from label, Labs switch and consent whether a cloud engine may be used, and empties the
 * shared decoder slot of one already loaded.
 */
#include "preparation/cloud_gate.h"

#include <optional>
#include <string>

#include "config/environment.h"
#include "preparation/engine_label.h"

namespace quillon {

bool labs_enabled() {
  const std::optional<std::string> labs = env_text("QUILLON_LABS");
  return labs && *labs == "1";
}

Status check_cloud_gate(std::string_view label, const AppSettings& settings) {
  // Checked first, so a realtime label lacking both Labs and consent reports the Labs text.
  if (label == kRealtimeEngine && !labs_enabled()) return make_error(std::string(kLabsEngineNeeded));
  if ((label == kCloudEngine || label == kRealtimeEngine) && !settings.cloud_consented)
    return make_error(std::string(kCloudConsentNeeded));
  return ok_status();
}

bool drop_stored_cloud_engines(AppState& state) {
  auto attempt = state.decoder.try_lock();
  if (!attempt) return false;
  std::optional<LoadedDecoder>& stored = **attempt.guard;
  // A local engine stays loaded, and the answer is still true.
  if (stored && is_cloud_label(stored->label)) stored.reset();
  return true;
}

}  // namespace quillon
