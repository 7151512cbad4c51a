#include "capture/capture_telemetry.h"

namespace quillon {

namespace {
// Constant-initialised, so an audio callback still running while the program exits never sees it gone.
constinit CaptureTelemetry program_telemetry;
}  // namespace

CaptureTelemetry& capture_telemetry() { return program_telemetry; }

}  // namespace quillon
