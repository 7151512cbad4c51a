/*
 * Parses a threshold override strictly and settles the value on first use, falling back to the
 * default when the text is absent or refused.
 */
#include "capture/min_rms.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "config/environment.h"
#include "logging/log_line.h"

namespace quillon {

std::optional<float> parse_min_rms(std::string_view text) {
  // A leading plus is a number too; from_chars alone refuses it.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // Without this, "+-0" would lose its plus, read as minus zero and pass the range check.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  float value = 0.0f;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // Written as a negated range so that NaN, which fails both comparisons, is refused.
  if (!(value >= 0.0f && value <= 0.1f)) return std::nullopt;
  return value;
}

float MinRmsOnce::get() {
  std::call_once(once_, [this] {
    const std::optional<std::string> text = reader_();
    // Returning early still uses up the once flag, so the default then stands for good.
    if (!text) return;
    const std::optional<float> value = parse_min_rms(*text);
    if (!value) return;
    value_ = *value;
    char digits[32];
    // Shortest digits that read back as the same float: 0.02 rather than 0.0199999996.
    const auto written = std::to_chars(digits, digits + sizeof digits, value_);
    log_("capture: MIN_RMS overridden to " + std::string(digits, written.ptr));
  });
  return value_;
}

float min_rms() {
  static MinRmsOnce program_value([] { return env_text("QUILLON_MIN_RMS"); }, log_line);
  return program_value.get();
}

}  // namespace quillon
