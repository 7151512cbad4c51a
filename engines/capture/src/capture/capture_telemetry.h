// When the microphone started buffering for a take and when its first audio arrived, read by the pill's
// failure and report paths. Written by the capture service and the input stream's data callback.
#pragma once

#include <atomic>
#include <cstdint>

namespace quillon {

// Millisecond stamps (clock/stamps.h): 0 means unset.
struct CaptureTelemetry {
  std::atomic<std::uint64_t> armed_ms{0};
  std::atomic<std::uint64_t> first_audio_ms{0};
  // Whether the stream that armed was opened by that same command (no warm stream was waiting).
  std::atomic<bool> cold_open{false};
};

// The program's values.
CaptureTelemetry& capture_telemetry();

}  // namespace quillon
