/*
 * Runs the practice session against an application fixture whose store can be queried with SQL.
 * Each test begins with "s-1" live, holding typed words and a macro, beside stored rows for "s-2"
 * and "captures". The tests enter practice, look at the live engine and the token rows together,
 * then leave and check which session is live. Between those steps they delete rows or add a
 * trigger to force the fallback and failure paths.
 */
#include "sessions/tutorial_sandbox.h"

#include <gtest/gtest.h>

#include <string>

#include "app_base_testing/app_fixture.h"
#include "app_testing/recording_docards.h"
#include "sessions/session_commands.h"

namespace quillon {
namespace {

using test::AppFixture;

class TutorialSandboxTest : public ::testing::Test {
 protected:
  TutorialSandboxTest() {
    f.state->hydration_decided.store(true);
    // The times make the choices tell apart: "captures" is the newest row but must be passed over,
    // and "s-2" is newer than "s-1", so a return to "s-1" can't come from picking the newest.
    exec("INSERT INTO sessions (id, created_at) VALUES ('s-1', 1), ('s-2', 2), ('captures', 3)");
    auto session = f.state->session->lock();
    // Goes straight into the engine, so token rows for "s-1" appear only once something saves the
    // session.
    session->push_typed_text("my own words");
    session->run_command("define cleanup as trim fillers then polish");
  }

  void exec(const std::string& sql) { f.exec(sql); }
  std::string live_id() { return *f.state->id->lock(); }
  std::string live_text() { return f.state->session->lock()->formed_text(); }
  std::string stored_count(const std::string& id) {
    return f.query("SELECT count(*) FROM tokens WHERE session_id = '" + id + "'");
  }
  void expect_macro_kept() {
    EXPECT_TRUE(f.state->session->lock()->user_macros.contains("cleanup"));
    EXPECT_EQ(f.query("SELECT group_concat(name) FROM macros"), "cleanup");
  }

  AppFixture f;
  test::RecordingDocards docards;
};

TEST_F(TutorialSandboxTest, PracticeIsSeededStoredHiddenAndLeftForTheSessionBefore) {
  ASSERT_TRUE(tutorial_sandbox(*f.app, docards, "memo").ok());
  EXPECT_EQ(live_id(), "practice");
  // The live session was saved before the swap: these words had been in the engine alone.
  EXPECT_EQ(f.query("SELECT group_concat(text, ' ') FROM tokens WHERE session_id = 's-1'"), "my own words");
  const std::string memo = live_text();
  EXPECT_EQ(memo, std::string(kPracticeParagraphs[0]) + "\n\n" + std::string(kPracticeParagraphs[1]) + "\n\n" +
                      std::string(kPracticeParagraphs[2]));
  EXPECT_EQ(stored_count("practice"), std::to_string(f.state->session->lock()->tokens.size()));
  EXPECT_EQ(sessions_list(*f.app).value().find("practice"), std::string::npos);
  expect_macro_kept();

  // Again while practice is live: its rows are rewritten.
  ASSERT_TRUE(tutorial_sandbox(*f.app, docards, "empty").ok());
  EXPECT_EQ(live_text(), "");
  EXPECT_EQ(stored_count("practice"), "0");

  ASSERT_TRUE(tutorial_sandbox(*f.app, docards, "memo_named").ok());
  const auto variables = f.state->session->lock()->document_facts().variables;
  for (std::string_view section : kPracticeSections) EXPECT_TRUE(variables.contains(std::string(section))) << section;

  // The session live before the tutorial, not the newest one.
  ASSERT_TRUE(tutorial_leave(*f.app, docards).ok());
  EXPECT_EQ(live_id(), "s-1");
  EXPECT_EQ(live_text(), "my own words");
  expect_macro_kept();

  // Outside practice, leaving changes nothing.
  ASSERT_TRUE(tutorial_leave(*f.app, docards).ok());
  EXPECT_EQ(live_id(), "s-1");
}

TEST_F(TutorialSandboxTest, LeavingWithoutTheSessionBeforeTakesTheNewestOrANewOne) {
  ASSERT_TRUE(tutorial_sandbox(*f.app, docards, "memo").ok());
  // With the remembered session gone, the newest remaining row would be "captures" (3); leaving
  // has to skip it and take "s-2" (2).
  exec("DELETE FROM sessions WHERE id = 's-1'");
  ASSERT_TRUE(tutorial_leave(*f.app, docards).ok());
  EXPECT_EQ(live_id(), "s-2");

  ASSERT_TRUE(tutorial_sandbox(*f.app, docards, "memo").ok());
  // Now just "practice" and "captures" are left, neither of which may be chosen, so a new session
  // is made.
  exec("DELETE FROM sessions WHERE id = 's-2'");
  ASSERT_TRUE(tutorial_leave(*f.app, docards).ok());
  EXPECT_TRUE(live_id().starts_with("s-")) << live_id();
  EXPECT_NE(live_id(), "s-2");
  EXPECT_EQ(live_text(), "");
}

TEST_F(TutorialSandboxTest, AStoreFailureLeavesTheLiveSession) {
  // Aborts the transaction at the first practice token; the trigger's message is the error text
  // expected below.
  exec("CREATE TRIGGER no_practice BEFORE INSERT ON tokens WHEN NEW.session_id = 'practice' "
       "BEGIN SELECT RAISE(ABORT, 'no practice today'); END");
  EXPECT_EQ(tutorial_sandbox(*f.app, docards, "memo").error(), "no practice today");
  EXPECT_EQ(live_id(), "s-1");
  EXPECT_EQ(live_text(), "my own words");
  EXPECT_TRUE(docards.calls().empty());
}

}  // namespace
}  // namespace quillon
