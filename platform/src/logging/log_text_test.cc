/*
 * Checks that outside text is escaped to fit in one log line and is cut by characters, not bytes.
 */
#include "logging/log_text.h"

#include <gtest/gtest.h>

#include <string>

namespace quillon {
namespace {

TEST(LogTextTest, OutsideNamesCannotBreakTheLine) {
  struct Case {
    std::string in;
    std::string out;
  };
  // "bad\xff\xfe" and "end" are separate literals because the 'e' would otherwise be read as
  // another hex digit. The last case gives its length, 5, since a C string would end at the NUL.
  const Case cases[] = {
      {"XTerm", "XTerm"},
      {"Gedit \u00e9\u00e8 \U0001F600", "Gedit \u00e9\u00e8 \U0001F600"},
      {"x\ndictation: id=1 outcome=ok", "x\\ndictation: id=1 outcome=ok"},
      {"a\rb\tc", "a\\rb\\tc"},
      {"\x1b]0;owned\x07", "\\u{1b}]0;owned\\u{7}"},
      {"del\x7f c1\u0085", "del\\u{7f} c1\\u{85}"},
      {"sep\u2028 bidi\u202e", "sep\\u{2028} bidi\\u{202e}"},
      {"back\\slash \"quote\"", "back\\\\slash \\\"quote\\\""},
      {"bad\xff\xfe" "end", "bad\\xff\\xfeend"},
      {"cut\xe2\x82", "cut\\xe2\\x82"},
      {std::string("nul\0x", 5), "nul\\0x"},
  };
  for (const Case& c : cases) EXPECT_EQ(log_text(c.in), c.out) << c.in;
}

TEST(LogTextTest, LongNamesAreCutAfterTheirCharacterLimit) {
  EXPECT_EQ(log_text(std::string(kLogTextChars, 'a')), std::string(kLogTextChars, 'a'));
  EXPECT_EQ(log_text(std::string(256 * 1024, 'a')), std::string(kLogTextChars, 'a') + "\u2026");
  std::string wide;
  // One character over the limit: 129 of two bytes each make 258 bytes. The cut must come after
  // 256 bytes, not after 128.
  for (std::size_t i = 0; i < kLogTextChars + 1; ++i) wide += "\u00e9";
  std::string kept;
  for (std::size_t i = 0; i < kLogTextChars; ++i) kept += "\u00e9";
  EXPECT_EQ(log_text(wide), kept + "\u2026");
}

}  // namespace
}  // namespace quillon
