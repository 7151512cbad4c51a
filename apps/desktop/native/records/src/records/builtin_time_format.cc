#include "records/builtin_time_format.h"

#include <array>

namespace quillon {
namespace {

// Indexed directly by tm_mon, and the weekdays below by tm_wday, so convert must check the range
// before each lookup.
constexpr std::array<std::string_view, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                      "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<std::string_view, 7> kWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};

// Default means no flag was given and leaves the fill to the conversion: for day 7, %e gives " 7"
// while %0e gives "07".
enum class Pad { Default, None, Space, Zero };

// Borrows the time, which must outlive it. After convert returns false, out may hold the start of
// a combined conversion and must be thrown away.
struct Formatter {
  const std::tm& tm;
  std::string out;

  bool in_range(int value, int low, int high) const { return value >= low && value <= high; }

  // A number of at least `width` digits, padded as `pad` says (`fill` when Default).
  void number(long long value, int width, Pad pad, char fill = '0') {
    const bool negative = value < 0;
    std::string digits = std::to_string(negative ? -value : value);
    if (pad != Pad::None) {
      const char c = pad == Pad::Space ? ' ' : pad == Pad::Zero ? '0' : fill;
      // The minus sign takes one place of the width: year -5 at width 4 pads its digits to 3 and
      // gives "-005".
      const std::size_t w = static_cast<std::size_t>(width) - (negative ? 1 : 0);
      if (digits.size() < w) digits.insert(0, w - digits.size(), c);
    }
    if (negative) out += '-';
    out += digits;
  }

  // One conversion; false when it is not known or `tm` cannot give it.
  bool convert(char conversion, Pad pad) {
    // Widened before the addition, so that a tm_year near the top of int cannot overflow.
    const long long year = static_cast<long long>(tm.tm_year) + 1900;
    const bool month_ok = in_range(tm.tm_mon, 0, 11);
    const bool weekday_ok = in_range(tm.tm_wday, 0, 6);
    const bool hour_ok = in_range(tm.tm_hour, 0, 23);
    switch (conversion) {
      case 'Y':
        number(year, 4, pad);
        return true;
      case 'C':
        // Rounds down for negative years, where plain division would round toward zero: year -1
        // gives -(100 / 100) = -1, not 0.
        number(year >= 0 ? year / 100 : -((-year + 99) / 100), 2, pad);
        return true;
      case 'y':
        // The remainder of a negative year is negative in C++, so it is shifted into 0 to 99: year
        // -1 gives -1, then 99. This fits the century above, as -1 * 100 + 99 = -1.
        number(((year % 100) + 100) % 100, 2, pad);
        return true;
      case 'm':
        if (!month_ok) return false;
        number(tm.tm_mon + 1, 2, pad);
        return true;
      case 'b':
      case 'h':
        if (!month_ok) return false;
        out += kMonths[static_cast<std::size_t>(tm.tm_mon)].substr(0, 3);
        return true;
      case 'B':
        if (!month_ok) return false;
        out += kMonths[static_cast<std::size_t>(tm.tm_mon)];
        return true;
      case 'd':
      case 'e':
        if (!in_range(tm.tm_mday, 1, 31)) return false;
        number(tm.tm_mday, 2, pad, conversion == 'e' ? ' ' : '0');
        return true;
      case 'j':
        // tm_yday counts from 0, so 365 is the last day of a leap year and prints as 366.
        if (!in_range(tm.tm_yday, 0, 365)) return false;
        number(tm.tm_yday + 1, 3, pad);
        return true;
      case 'a':
        if (!weekday_ok) return false;
        out += kWeekdays[static_cast<std::size_t>(tm.tm_wday)].substr(0, 3);
        return true;
      case 'A':
        if (!weekday_ok) return false;
        out += kWeekdays[static_cast<std::size_t>(tm.tm_wday)];
        return true;
      case 'u':
        if (!weekday_ok) return false;
        number(tm.tm_wday == 0 ? 7 : tm.tm_wday, 1, pad);
        return true;
      case 'w':
        if (!weekday_ok) return false;
        number(tm.tm_wday, 1, pad);
        return true;
      case 'H':
        if (!hour_ok) return false;
        number(tm.tm_hour, 2, pad);
        return true;
      case 'I':
        if (!hour_ok) return false;
        // Hours 0 and 12 both show as 12, and 13 shows as 1.
        number(tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12, 2, pad);
        return true;
      case 'M':
        if (!in_range(tm.tm_min, 0, 59)) return false;
        number(tm.tm_min, 2, pad);
        return true;
      case 'S':
        // 60 is allowed because a tm can carry a leap second.
        if (!in_range(tm.tm_sec, 0, 60)) return false;
        number(tm.tm_sec, 2, pad);
        return true;
      case 'p':
      case 'P':
        if (!hour_ok) return false;
        out += tm.tm_hour < 12 ? (conversion == 'p' ? "AM" : "am") : (conversion == 'p' ? "PM" : "pm");
        return true;
      case 'D':
        // The chain stops at the first part that fails. The parts get the default padding, so a
        // flag before a combined conversion is accepted but changes nothing.
        return convert('m', Pad::Default) && literal('/') && convert('d', Pad::Default) && literal('/') &&
               convert('y', Pad::Default);
      case 'F':
        return convert('Y', Pad::Default) && literal('-') && convert('m', Pad::Default) && literal('-') &&
               convert('d', Pad::Default);
      case 'R':
        return convert('H', Pad::Default) && literal(':') && convert('M', Pad::Default);
      case 'T':
        return convert('R', Pad::Default) && literal(':') && convert('S', Pad::Default);
      case 'n':
        return literal('\n');
      case 't':
        return literal('\t');
      case '%':
        return literal('%');
      default:
        return false;
    }
  }

  // Returns true so that it can stand between conversions in the && chains.
  bool literal(char c) {
    out += c;
    return true;
  }
};

}  // namespace

std::optional<std::string> format_builtin_time(std::string_view pattern, const std::tm& tm) {
  if (pattern.empty() || pattern.size() > kMaxTimePatternBytes) return std::nullopt;
  Formatter f{tm, {}};
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      f.out += pattern[i];
    } else {
      // A percent sign at the very end has no conversion to name.
      if (++i == pattern.size()) return std::nullopt;
      Pad pad = Pad::Default;
      switch (pattern[i]) {
        case '-': pad = Pad::None; break;
        case '_': pad = Pad::Space; break;
        case '0': pad = Pad::Zero; break;
        default: break;
      }
      // The index moves on only when a flag was read; "%-" runs out of pattern here.
      if (pad != Pad::Default && ++i == pattern.size()) return std::nullopt;
      if (!f.convert(pattern[i], pad)) return std::nullopt;
    }
    // Checked after each step, so the text exceeds the bound by one step at most: with a row of
    // %F, each 10 bytes, the 26th reaches 260 and is refused.
    if (f.out.size() > kMaxTimeTextBytes) return std::nullopt;
  }
  // out is a member and not a local variable, so without the move it would be copied.
  return std::move(f.out);
}

std::string_view default_time_pattern(BuiltinTime value) {
  return value == BuiltinTime::Today ? "%B %-d, %Y" : "%-I:%M %p";
}

std::string builtin_time_text(BuiltinTime value, const StringMap& builtin_formats, const std::tm& tm) {
  const auto stored = builtin_formats.find(value == BuiltinTime::Today ? "today" : "now");
  if (stored != builtin_formats.end()) {
    if (auto text = format_builtin_time(stored->second, tm)) return std::move(*text);
  }
  // Even the default pattern fails when a field it needs is out of range, such as a month of 12;
  // the text is then empty.
  return format_builtin_time(default_time_pattern(value), tm).value_or("");
}

}  // namespace quillon
