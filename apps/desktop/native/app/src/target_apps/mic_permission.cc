#include "target_apps/mic_permission.h"

#include <optional>
#include <string>

#include "config/environment.h"

namespace quillon {
namespace {

MicPermission from_debug_override() {
  const std::optional<std::string> value = env_text("QUILLON_DEBUG_MIC");
  if (!value || *value == "granted") return MicPermission::Granted;
  if (*value == "undetermined") return MicPermission::Undetermined;
  return MicPermission::Denied;
}

class SystemMicAccess final : public MicAccess {
 public:
  MicPermission status() override { return from_debug_override(); }
  MicPermission request() override {
    const MicPermission now = from_debug_override();
    return now == MicPermission::Undetermined ? MicPermission::Granted : now;
  }
};

}  // namespace

std::string_view mic_permission_name(MicPermission permission) {
  switch (permission) {
    case MicPermission::Granted: return "granted";
    case MicPermission::Undetermined: return "undetermined";
    case MicPermission::Denied: return "denied";
  }
  return "denied";
}

MicAccess& system_mic_access() {
  static SystemMicAccess access;
  return access;
}

}  // namespace quillon
