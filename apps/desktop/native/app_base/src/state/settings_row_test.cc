/*
 * Checks loading and saving of the settings row against a real store in a temporary directory.
 * Each test sets or unsets `QUILLON_LABS` itself where the labs rule matters, so the result
 * doesn't depend on the environment of the run. The unreadable-row test loads in a child process,
 * which lets it read the log line from standard error.
 */
#include "state/settings_row.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform_testing/test_support.h"

namespace quillon {
namespace {

using test::run_in_child;
using test::ScopedEnv;
using test::TempDir;

// `dir_` must stay declared before `store_`, whose initializer uses its path; destruction runs in
// reverse, so the store goes before the directory.
class SettingsRowTest : public ::testing::Test {
 protected:
  Store& store() { return *store_; }
  TempDir dir_;
  Result<Store> store_ = Store::open_at((dir_.path() / "q.sqlite").string());
  void SetUp() override { ASSERT_TRUE(store_.ok()) << store_.error(); }
};

TEST_F(SettingsRowTest, MissingRowGivesDefaultsAndWritesNothing) {
  // With the variable set, the labs rule leaves the record alone, so the comparison sees the plain
  // defaults.
  ScopedEnv labs("QUILLON_LABS", "1");
  EXPECT_EQ(load_settings(store()), AppSettings());
  EXPECT_FALSE(store().get_setting("app").has_value());
  EXPECT_FALSE(store().get_setting("app.unreadable").has_value());
}

TEST_F(SettingsRowTest, SaveRoundTrip) {
  ScopedEnv labs("QUILLON_LABS", "");
  AppSettings settings;
  settings.model = "scribe-v1";
  settings.insert_per_paragraph = true;
  settings.hints_shown = {"a", "b"};
  ASSERT_TRUE(save_settings(settings, store()).ok());
  std::string expected;
  write_app_settings_json(settings, expected);
  EXPECT_EQ(store().get_setting("app"), expected);
  EXPECT_EQ(load_settings(store()), settings);  // empty value counts as present
}

TEST_F(SettingsRowTest, LabsRuleTurnsPerParagraphOffWithoutRewritingRow) {
  AppSettings settings;
  settings.insert_per_paragraph = true;
  ASSERT_TRUE(save_settings(settings, store()).ok());
  const auto row = store().get_setting("app");
  ScopedEnv labs("QUILLON_LABS", std::nullopt);
  AppSettings loaded = load_settings(store());
  EXPECT_FALSE(loaded.insert_per_paragraph);
  // Putting the one changed flag back lets a single comparison prove that every other compared
  // field came through unchanged.
  loaded.insert_per_paragraph = true;
  EXPECT_EQ(loaded, settings);
  EXPECT_EQ(store().get_setting("app"), row);
}

TEST_F(SettingsRowTest, UnreadableRowIsCopiedAsideWithOneLogLine) {
  // A complete object followed by extra text: the row counts as unreadable as a whole, and the "x"
  // inside it is not used.
  const std::string bad = "{\"model\":\"x\"} junk";
  ASSERT_TRUE(store().put_setting("app", bad).ok());
  const std::string path = (dir_.path() / "q.sqlite").string();
  store_ = Store::open_at(":memory:");  // release the file's lock for the child
  ASSERT_TRUE(store_.ok());
  const auto child = run_in_child([&] {
    ::setenv("QUILLON_LABS", "1", 1);
    // Exit status 2 means the store did not open in the child, 3 that the loaded record was not
    // the default one.
    Result<Store> s = Store::open_at(path);
    if (!s.ok()) ::_exit(2);
    if (!(load_settings(*s) == AppSettings())) ::_exit(3);
  });
  EXPECT_TRUE(child.exited_with(0)) << child.stderr_text;
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix
  // and rejects any output before it.
  EXPECT_EQ(child.stderr_text.rfind("settings: ", 0), 0u) << child.stderr_text;
  EXPECT_EQ(std::count(child.stderr_text.begin(), child.stderr_text.end(), '\n'), 1);
  Result<Store> reopened = Store::open_at(path);
  ASSERT_TRUE(reopened.ok()) << reopened.error();
  // The original row must survive next to its copy, since loading never rewrites it.
  EXPECT_EQ(reopened->get_setting("app"), bad);
  EXPECT_EQ(reopened->get_setting("app.unreadable"), bad);
}

}  // namespace
}  // namespace quillon
