/*
 * Gives the local backend its log fallback and two small measures, elapsed time and loudness.
 */
#include "local_backend/backend_shared.h"

#include <cmath>

#include "logging/log_line.h"

namespace quillon {

void BackendHooks::write(std::string_view line) const {
  if (log) {
    log(line);
  } else {
    log_line(line);
  }
}

std::uint64_t whole_ms(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  // A negative count would turn into a huge unsigned value.
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

float rms_of(std::span<const float> samples) {
  if (samples.empty()) return 0.0f;
  double sum = 0.0;
  // Summed in double, so small squares are not lost in a long sum.
  for (const float s : samples) sum += static_cast<double>(s) * s;
  return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

}  // namespace quillon
