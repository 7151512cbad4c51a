// The microphone access of this program: the system's.
#include "target_apps/mic_permission.h"

namespace quillon {

MicAccess& system_mic_access() {
  static SystemMicAccess access;
  return access;
}

}  // namespace quillon
