// One open microphone stream: the source's platform stream feeding the sample ring through the data
// callback, and the parts the capture service and the stream's subscriptions share with that callback.
// Opened and dropped only by the capture service thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <semaphore>
#include <string_view>
#include <variant>

#include "audio/audio_input.h"
#include "capture/capture_telemetry.h"
#include "capture/sample_ring.h"
#include "concurrency/named_mutex.h"
#include "util/result.h"

namespace quillon {

// Where the capture engine's log lines go (log_line in the program).
using CaptureLog = std::function<void(std::string_view line)>;

// Shared by reference count between the service, the data callback and every subscription of the
// stream, so a subscription made for this stream keeps reading this ring after a reopen (nothing new).
struct CaptureShared {
  SampleRing ring;
  // Released by the data callback when the ring goes from empty to non-empty.
  std::counting_semaphore<> wake{0};
  // A subscriber is attached and the callback writes for it.
  std::atomic<bool> delivering{false};
  // Nobody is attached yet, but the callback buffers for the next subscriber.
  std::atomic<bool> armed{false};
  // The stream reported an error (its source or the sound server went away): it delivers nothing more.
  std::atomic<bool> failed{false};
  // A subscription is live only while its own generation equals this; a forced takeover bumps it.
  std::atomic<std::uint64_t> generation{0};
  // Taken by every subscription operation and by the service whenever it moves the read or hold
  // position or bumps the generation.
  NamedMutex<std::monostate> subscription_lock{"subscription lock"};
};

class CaptureStream {
 public:
  CaptureStream(std::shared_ptr<CaptureShared> shared, std::unique_ptr<InputStream> platform);
  CaptureStream(const CaptureStream&) = delete;
  CaptureStream& operator=(const CaptureStream&) = delete;
  // Stops the platform stream first: no callback runs once this returns.
  ~CaptureStream();

  const std::shared_ptr<CaptureShared>& shared() const { return shared_; }

 private:
  std::shared_ptr<CaptureShared> shared_;
  std::unique_ptr<InputStream> platform_;
};

// Opens the default source of `input` and starts feeding a fresh ring. Stream errors are logged
// ("capture error: {}") and set `error_flag`; the first buffer after arming or attaching stamps
// `telemetry.first_audio_ms`. An error is "no input device", the layer's own text, or
// "unsupported sample format {}" for anything but I16 and F32.
Result<std::unique_ptr<CaptureStream>> open_input_stream(AudioInput& input,
                                                         std::shared_ptr<std::atomic<bool>> error_flag,
                                                         CaptureTelemetry& telemetry, CaptureLog log);

}  // namespace quillon
