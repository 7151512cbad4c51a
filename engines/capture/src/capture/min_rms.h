// The loudness below which the local backend treats audio as silence: 0.005, or QUILLON_MIN_RMS when
// it is a decimal number in [0, 0.1]. Read once per process.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quillon {

inline constexpr float kDefaultMinRms = 0.005f;

// The override `text` stands for, when it is a decimal number in [0, 0.1].
std::optional<float> parse_min_rms(std::string_view text);

// The threshold worked out once, on first use: the reader's text is parsed, and an accepted override
// is logged as "capture: MIN_RMS overridden to {}".
class MinRmsOnce {
 public:
  using Reader = std::function<std::optional<std::string>()>;
  using Log = std::function<void(std::string_view line)>;

  MinRmsOnce(Reader reader, Log log) : reader_(std::move(reader)), log_(std::move(log)) {}

  float get();

 private:
  Reader reader_;
  Log log_;
  std::once_flag once_;
  float value_ = kDefaultMinRms;
};

// The program's threshold, from the environment.
float min_rms();

}  // namespace quillon
