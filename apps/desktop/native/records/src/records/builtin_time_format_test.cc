/*
 * Checks the time formatter against one fixed morning and small changes to it, so no result
 * depends on the clock or the time zone. The tests cover the accepted conversions, the refused
 * patterns and times, and the choice between a stored pattern and the default.
 */
#include "records/builtin_time_format.h"

#include <string>

#include <gtest/gtest.h>

namespace quillon {
namespace {

// Friday 7 March 2025, 09:05:03, day 66 of the year.
std::tm morning() {
  std::tm tm{};
  // tm counts years from 1900 and both months and days of the year from 0, hence 125, 2 and 65 for
  // 2025, March and day 66.
  tm.tm_year = 125;
  tm.tm_mon = 2;
  tm.tm_mday = 7;
  tm.tm_wday = 5;
  tm.tm_yday = 65;
  tm.tm_hour = 9;
  tm.tm_min = 5;
  tm.tm_sec = 3;
  return tm;
}

TEST(BuiltinTimeFormatTest, FormatsTheAllowedConversions) {
  struct Row {
    std::string pattern;
    std::string text;
  };
  const Row rows[] = {
      {"%B %-d, %Y", "March 7, 2025"},
      {"%-I:%M %p", "9:05 AM"},
      {"%F %T", "2025-03-07 09:05:03"},
      {"%D %R", "03/07/25 09:05"},
      {"%a %A %b %h %e|%_d|%0e", "Fri Friday Mar Mar  7| 7|07"},
      {"%C %y %m %-m %j %-j %u %w", "20 25 03 3 066 66 5 5"},
      {"%H %-H %_H %I %P", "09 9  9 09 am"},
      {"100%% sure%n%t\xc3\xa9", "100% sure\n\t\xc3\xa9"},
      {"plain text", "plain text"},
  };
  for (const Row& row : rows) EXPECT_EQ(format_builtin_time(row.pattern, morning()), row.text) << row.pattern;

  // Midnight must read as 12 AM, and Sunday, stored as 0, must read as 7 under %u but stay 0 under
  // %w.
  std::tm evening = morning();
  evening.tm_hour = 0;
  EXPECT_EQ(format_builtin_time("%I %p|%-I %P", evening), "12 AM|12 am");
  evening.tm_hour = 23;
  evening.tm_wday = 0;
  EXPECT_EQ(format_builtin_time("%-I %p %u %w", evening), "11 PM 7 0");
}

std::string repeated(std::string_view part, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += part;
  return out;
}

// Each row must give no text at all, not the part that was built before the failure.
TEST(BuiltinTimeFormatTest, RefusesPatternsItCannotUseSafely) {
  std::tm bad_month = morning();
  bad_month.tm_mon = 12;
  std::tm bad_weekday = morning();
  bad_weekday.tm_wday = -1;
  struct Row {
    std::string pattern;
    std::tm tm;
  };
  // The row of 32 %F is exactly 64 bytes long, so the pattern limit lets it through and only the
  // text limit can refuse it.
  const Row rows[] = {
      {"", morning()},
      {"%", morning()},
      {"%Y %", morning()},
      {"%-", morning()},
      {"%s", morning()},           // seconds since the epoch: not offered
      {"%c", morning()},           // locale forms: not offered
      {"%Z", morning()},
      {"%5Y", morning()},          // widths: not offered
      {"%E%Y", morning()},
      {"%Q", morning()},
      {std::string(kMaxTimePatternBytes + 1, 'x'), morning()},
      {repeated("%F", 32), morning()},  // a pattern within bounds whose text is 320 bytes
      {"%B", bad_month},
      {"%b", bad_month},
      {"%A", bad_weekday},
  };
  for (const Row& row : rows) EXPECT_EQ(format_builtin_time(row.pattern, row.tm), std::nullopt) << row.pattern;
  // A pattern of exactly the greatest length still works, which pins the limit as inclusive.
  EXPECT_EQ(format_builtin_time(std::string(kMaxTimePatternBytes, 'x'), morning()), std::string(kMaxTimePatternBytes, 'x'));
  EXPECT_EQ(format_builtin_time(repeated("%F", 25), morning()), repeated("2025-03-07", 25));  // 250 bytes
}

TEST(BuiltinTimeFormatTest, StoredPatternsFallBackToTheDefaults) {
  // The "now" pattern holds an unknown conversion, so it shows the fallback for a pattern that is
  // present but refused, as the stored empty one does below.
  const StringMap formats = {{"today", "%A, %-d %B"}, {"now", "%Q"}};
  EXPECT_EQ(builtin_time_text(BuiltinTime::Today, formats, morning()), "Friday, 7 March");
  EXPECT_EQ(builtin_time_text(BuiltinTime::Now, formats, morning()), "9:05 AM");
  EXPECT_EQ(builtin_time_text(BuiltinTime::Today, {}, morning()), "March 7, 2025");
  EXPECT_EQ(builtin_time_text(BuiltinTime::Today, {{"today", ""}}, morning()), "March 7, 2025");
}

}  // namespace
}  // namespace quillon
