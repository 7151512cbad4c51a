#include "capture/sample_converter.h"

#include <cmath>
#include <numbers>

namespace quillon {

SampleConverter::SampleConverter(std::uint32_t rate, std::uint16_t channels, SampleFormat format)
    : channels_(channels),
      sample_bytes_(format == SampleFormat::I16 ? 2 : 4),
      is_i16_(format == SampleFormat::I16),
      step_(static_cast<double>(rate) / static_cast<double>(kCaptureRate)),
      pass_through_(rate == kCaptureRate),
      filtered_(rate > kCaptureRate) {
  if (!filtered_) return;
  // A windowed-sinc low-pass at 7.2 kHz, a little under the 8 kHz the output can carry, so what the
  // resampler drops to 16 kHz does not fold back as aliases.
  const double cutoff = 7200.0 / static_cast<double>(rate);
  const double pi = std::numbers::pi;
  float sum = 0.0f;
  for (std::size_t n = 0; n < kTaps; ++n) {
    const double k = static_cast<double>(n) - 15.0;
    const double ideal = k == 0.0 ? 2.0 * cutoff : std::sin(2.0 * pi * cutoff * k) / (pi * k);
    const double window = 0.54 - 0.46 * std::cos(2.0 * pi * static_cast<double>(n) / 30.0);
    taps_[n] = static_cast<float>(ideal * window);
    sum += taps_[n];
  }
  // Unit gain at 0 Hz.
  for (float& tap : taps_) tap /= sum;
}

}  // namespace quillon
