/*
 * Opens the default input and connects it to a new sample ring. Buffers arrive in a callback that
 * converts them into one ring batch each and wakes the reader when needed, while errors take a
 * second callback that marks the stream as failed and logs. Both callbacks hold shared references
 * to the common parts, but the telemetry is held by plain reference and must outlive the stream.
 */
#include "capture/capture_stream.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>

#include "capture/sample_converter.h"
#include "clock/stamps.h"

namespace quillon {

namespace {

// The data callback's state: the converter moves only while someone wants the audio.
struct Feed {
  Feed(std::shared_ptr<CaptureShared> shared_parts, const InputConfig& config, CaptureTelemetry& values)
      : shared(std::move(shared_parts)),
        converter(config.sample_rate, config.channels, config.format),
        telemetry(values) {}

  void operator()(const InputBuffer& buffer) {
    CaptureShared& parts = *shared;
    if (!parts.delivering.load(std::memory_order_acquire) && !parts.armed.load(std::memory_order_acquire)) return;
    // Zero marks the stamp as unset, so later buffers leave the first time in place.
    if (telemetry.first_audio_ms.load(std::memory_order_relaxed) == 0) {
      telemetry.first_audio_ms.store(now_ms_stamp(), std::memory_order_relaxed);
    }
    SampleRing::Batch batch(parts.ring);
    converter.convert(buffer, [&batch](float sample) { batch.push(sample); });
    if (batch.publish()) parts.wake.release();
  }

  std::shared_ptr<CaptureShared> shared;
  SampleConverter converter;
  CaptureTelemetry& telemetry;
};

}  // namespace

CaptureStream::CaptureStream(std::shared_ptr<CaptureShared> shared, std::unique_ptr<InputStream> platform)
    : shared_(std::move(shared)), platform_(std::move(platform)) {}

// The explicit reset stops the platform stream before the shared parts are released, even if the
// members are reordered.
CaptureStream::~CaptureStream() { platform_.reset(); }

Result<std::unique_ptr<CaptureStream>> open_input_stream(AudioInput& input,
                                                         std::shared_ptr<std::atomic<bool>> error_flag,
                                                         CaptureTelemetry& telemetry, CaptureLog log) {
  QUILLON_TRY_ASSIGN(const InputConfig config, input.default_input_config());
  auto shared = std::make_shared<CaptureShared>();
  const auto started = std::chrono::steady_clock::now();
  // Checked before the device is opened, so a refused format leaves no stream to close.
  if (config.format != SampleFormat::I16 && config.format != SampleFormat::F32) {
    return make_error("unsupported sample format " + std::string(sample_format_name(config.format)));
  }
  // Copies of the callback share this one Feed, and so one converter state.
  auto feed = std::make_shared<Feed>(shared, config, telemetry);
  InputDataCallback on_data = [feed](const InputBuffer& buffer) { (*feed)(buffer); };
  InputErrorCallback on_error = [error_flag, log, shared](std::string_view error) {
    // The flags first: a command that follows the log line must already see the stream as broken.
    shared->failed.store(true);
    error_flag->store(true);
    log("capture error: " + std::string(error));
  };
  QUILLON_TRY_ASSIGN(std::unique_ptr<InputStream> platform,
                     input.open_default_input(config, std::move(on_data), std::move(on_error)));
  if (std::getenv("QUILLON_TRACE") != nullptr) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    log("trace: capture stream open " + std::to_string(elapsed.count()) + " ms");
  }
  return std::make_unique<CaptureStream>(std::move(shared), std::move(platform));
}

}  // namespace quillon
