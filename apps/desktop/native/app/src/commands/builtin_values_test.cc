#include "commands/builtin_values.h"

#include <gtest/gtest.h>

#include <string>

#include "app_testing/recording_region_operations.h"
#include "app_base_testing/app_fixture.h"

namespace quillon {
namespace {

std::tm march_seventh() {
  std::tm tm{};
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

TEST(BuiltinValues, CaptureAndCommitTextsCopyIntoTheEngine) {
  test::AppFixture fx;
  Engine engine;
  engine.builtins.capture = "stale";
  *fx.state->commit->lock() = "sent earlier";
  load_capture_and_commit_texts(*fx.state, engine);
  EXPECT_EQ(engine.builtins.capture, std::nullopt);  // nothing captured yet
  EXPECT_EQ(engine.builtins.commit, "sent earlier");
}

}  // namespace
}  // namespace quillon
