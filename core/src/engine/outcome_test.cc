/*
 * Checks that a tutorial request holding an empty chapter equals one holding none, whether the
 * empty string comes through the constructor or is assigned to the field.
 */
#include "engine/outcome.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

TEST(OutcomeTest, EmptyTutorialChapterIsNoChapter) {
  const Outcome absent{Outcome::TutorialRequested{}};
  const Outcome::TutorialRequested empty{std::string()};
  EXPECT_FALSE(empty.chapter.has_value());
  EXPECT_EQ(Outcome{empty}, absent);

  Outcome::TutorialRequested set_directly;
  set_directly.chapter = "";
  EXPECT_EQ(Outcome{set_directly}, absent);

  EXPECT_NE(Outcome{Outcome::TutorialRequested{"formatting"}}, absent);
}

}  // namespace
}  // namespace quillon
