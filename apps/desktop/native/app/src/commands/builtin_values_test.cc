/*
 * Checks how refresh_builtin_values fills an engine's date, time and clipboard texts, and how
 * load_capture_and_commit_texts copies two texts from the application's state. The refresh tests
 * all pass the same fixed calendar time, so the expected strings do not depend on the day they
 * run.
 */
#include "commands/builtin_values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_testing/recording_region_operations.h"
#include "app_base_testing/app_fixture.h"

namespace quillon {
namespace {

std::tm march_seventh() {
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so 125 and 2 mean March 2025. An hour past
  // noon makes "9:05 PM" and "21:05" tell the two clock styles apart.
  tm.tm_year = 125, tm.tm_mon = 2, tm.tm_mday = 7, tm.tm_hour = 21, tm.tm_min = 5;
  return tm;
}

TEST(BuiltinValues, ClipboardIsReadOnlyWhenTheCommandMentionsIt) {
  struct Case {
    const char* text;
    bool reads;
  };
  const Case cases[] = {{"", false}, {"insert today", false}, {"clip board", false},
                        {"insert clipboard", true}, {"Insert the Clipboard.", true}, {"CLIPBOARD", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Engine engine;
    // A value set beforehand shows that a refresh which skips the clipboard keeps the older text
    // instead of clearing it.
    engine.builtins.clipboard = "older";
    test::FixedClipboard clipboard("copied");
    refresh_builtin_values(engine, c.text, {}, clipboard, march_seventh());
    EXPECT_EQ(clipboard.reads, c.reads ? 1 : 0);
    EXPECT_EQ(engine.builtins.clipboard, c.reads ? "copied" : "older");
    EXPECT_EQ(engine.builtins.date, "March 7, 2025");
    EXPECT_EQ(engine.builtins.time, "9:05 PM");
  }
}

TEST(BuiltinValues, UserPatternsReplaceTheDefaultsByName) {
  Engine engine;
  test::FixedClipboard clipboard;
  refresh_builtin_values(engine, "", {{"today", "%d/%m/%Y"}, {"now", "%H:%M"}}, clipboard, march_seventh());
  EXPECT_EQ(engine.builtins.date, "07/03/2025");
  EXPECT_EQ(engine.builtins.time, "21:05");
}

// A blank pattern is no pattern; one that cannot be used falls back to the default and is logged once
// for the run, however many refreshes meet it.
TEST(BuiltinValues, DatePatternsFromTheSettings) {
  struct Case {
    const char* name;
    StringMap formats;
    const char* today;
    std::vector<std::string> lines;  // logged over two refreshes
  };
  // The last case pairs a differently cased key with an unusable pattern: no logged line shows
  // that the key itself was ignored.
  const Case cases[] = {
      {"default", {}, "March 7, 2025", {}},
      {"dotted", {{"today", "%d.%m.%Y"}}, "07.03.2025", {}},
      {"blank", {{"today", "   "}}, "March 7, 2025", {}},
      {"unknown conversion", {{"today", "%d %Q"}}, "March 7, 2025",
       {"builtin format today: invalid pattern %d %Q \u2014 using default"}},
      {"key of another case", {{"Today", "%Q"}}, "March 7, 2025", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines;
    const auto log = [&](std::string_view line) { lines.emplace_back(line); };
    test::FixedClipboard clipboard;
    // The engine is new in each round while the log spans both, so a single expected line shows
    // that the memory of a logged pattern is not kept in the engine.
    for (int refresh = 0; refresh < 2; ++refresh) {
      Engine engine;
      refresh_builtin_values(engine, "", c.formats, clipboard, march_seventh(), log);
      EXPECT_EQ(engine.builtins.date, c.today);
      EXPECT_EQ(engine.builtins.time, "9:05 PM");
    }
    EXPECT_EQ(lines, c.lines);
  }
}

TEST(BuiltinValues, CaptureAndCommitTextsCopyIntoTheEngine) {
  test::AppFixture fx;
  Engine engine;
  // Set first so that the nullopt below proves the load overwrites an old value rather than
  // leaving it.
  engine.builtins.capture = "stale";
  *fx.state->commit->lock() = "sent earlier";
  load_capture_and_commit_texts(*fx.state, engine);
  EXPECT_EQ(engine.builtins.capture, std::nullopt);  // nothing captured yet
  EXPECT_EQ(engine.builtins.commit, "sent earlier");
}

}  // namespace
}  // namespace quillon
