/*
 * Reads an environment value digit by digit and returns the caller's fallback at the first thing
 * it can't accept, so a partly read number never gets out.
 */
#include "listening/millis_variable.h"

#include <limits>
#include <string>

#include "config/environment.h"

namespace quillon {

std::uint64_t parse_millis(std::optional<std::string_view> text, std::uint64_t fallback) {
  if (!text) return fallback;
  std::string_view digits = *text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return fallback;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return fallback;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because unsigned arithmetic would wrap silently. After
    // 1844674407370955161 a 5 still fits, while for a 6 the limit drops to 1844674407370955160 and
    // the fallback is returned.
    if (value > (kMax - digit) / 10) return fallback;
    value = value * 10 + digit;
  }
  return value;
}

std::uint64_t millis_variable(const char* name, std::uint64_t fallback) {
  const std::optional<std::string> value = env_text(name);
  if (!value) return fallback;
  return parse_millis(std::string_view(*value), fallback);
}

std::chrono::milliseconds warming_ceiling() {
  return std::chrono::milliseconds(millis_variable(kWarmingCeilingVariable, kDefaultWarmingCeilingMs));
}

}  // namespace quillon
