// The user's date and time patterns of the built-in values "today" and "now", applied to a few fixed
// times. Whatever the pattern, a text stays within kMaxTimeTextBytes and the value's text is never
// empty; for a time whose fields are in range and a pattern without NUL, an accepted pattern writes what
// the C library's strftime writes in the "C" locale.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "records/builtin_time_format.h"

namespace {

std::tm make_tm(int year, int mon, int mday, int wday, int yday, int hour, int min, int sec) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon;
  tm.tm_mday = mday;
  tm.tm_wday = wday;
  tm.tm_yday = yday;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  return tm;
}

std::tm extreme_tm(int value) {
  std::tm tm{};
  tm.tm_year = tm.tm_mon = tm.tm_mday = tm.tm_wday = tm.tm_yday = value;
  tm.tm_hour = tm.tm_min = tm.tm_sec = value;
  return tm;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillon;
  const std::string_view pattern = fuzzing::as_text(data, size);
  static const std::tm in_range[] = {
      make_tm(2025, 2, 7, 5, 65, 9, 5, 3),         // a Friday morning
      make_tm(2024, 11, 31, 2, 365, 23, 59, 60),   // the leap second ending a leap year
      make_tm(1000, 0, 1, 3, 0, 0, 0, 0),          // midnight
      make_tm(9999, 5, 15, 0, 165, 12, 30, 45),    // a Sunday afternoon
  };
  static const std::tm out_of_range[] = {extreme_tm(INT_MIN), extreme_tm(INT_MAX), extreme_tm(-1),
                                         make_tm(-5, 12, 0, 7, 366, 24, 60, 61)};

  for (const std::tm& tm : out_of_range) {
    const std::optional<std::string> text = format_builtin_time(pattern, tm);
    FUZZ_CHECK(!text || text->size() <= kMaxTimeTextBytes);
  }
  for (const std::tm& tm : in_range) {
    const std::optional<std::string> text = format_builtin_time(pattern, tm);
    if (!text) continue;
    FUZZ_CHECK(text->size() <= kMaxTimeTextBytes);
    if (pattern.find('\0') != std::string_view::npos) continue;
    char expected[kMaxTimeTextBytes * 2];
    const std::size_t length = std::strftime(expected, sizeof expected, std::string(pattern).c_str(), &tm);
    FUZZ_CHECK(std::string_view(expected, length) == *text);
  }
  for (const BuiltinTime value : {BuiltinTime::Today, BuiltinTime::Now}) {
    const StringMap formats = {{value == BuiltinTime::Today ? "today" : "now", std::string(pattern)}};
    FUZZ_CHECK(!builtin_time_text(value, formats, in_range[0]).empty());
  }
  return 0;
}
