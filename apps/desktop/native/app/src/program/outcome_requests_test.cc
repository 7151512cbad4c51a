/*
 * Sends lists of outcomes through the program's request object and then looks wherever a request
 * may leave a mark: the SQLite tables, the session's library and templates, the pill's engine, the
 * log on standard error and the events for the window. Each test has a fixture of its own, so no
 * stored entry or sent event carries over to the next.
 */
#include "commands/outcome_requests.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "app_base_testing/app_fixture.h"

namespace quillon {
namespace {

Outcome keep_outcome(std::string name, std::string content) {
  return Outcome{Outcome::KeepRequested{std::move(name), std::move(content)}};
}

TEST(OutcomeRequestsKeep, StoresUnsharedAndFillsTheSessionAndPillEngines) {
  test::AppFixture fx;
  // The entry starts out shared and with creation time 5, so the save below has to clear the flag
  // and leave the time alone.
  ASSERT_TRUE(fx.state->store->lock()->upsert_global("sig", "old", true, 5).ok());
  // Both the take and its engine have to exist, or the pill would have nothing to fill.
  fx.state->pill->lock()->take.emplace().engine.emplace();
  // The unrelated outcome in the middle must not end the list: the entry after it has to arrive
  // too.
  outcome_requests().save_template_from_request(
      *fx.app, {keep_outcome("sig", "Best, Ada"), Outcome{Outcome::NothingToUndo{}}, keep_outcome("addr", "Main St")});
  EXPECT_EQ(fx.query("SELECT content || ' ' || share_ok || ' ' || created_at FROM globals WHERE name = 'sig'"),
            "Best, Ada 0 5");
  // One row was updated and one added; a count of 3 would mean that "sig" was stored twice.
  EXPECT_EQ(fx.query("SELECT count(*) FROM globals"), "2");
  const LibraryEntry sig{.content = "Best, Ada", .share_ok = false};
  EXPECT_EQ(fx.state->session->lock()->library.at("sig"), sig);
  EXPECT_EQ(fx.state->pill->lock()->take->engine->library.at("sig"), sig);
  EXPECT_EQ(fx.state->pill->lock()->take->engine->library.at("addr").content, "Main St");
}

TEST(OutcomeRequestsKeep, WithoutAPillOnlyTheSessionEngineChanges) {
  test::AppFixture fx;
  outcome_requests().save_template_from_request(*fx.app, {keep_outcome("sig", "x")});
  EXPECT_EQ(fx.state->session->lock()->library.at("sig").content, "x");
  EXPECT_FALSE(fx.state->pill->lock()->take.has_value());
}

TEST(OutcomeRequestsKeep, AStoreFailureIsLoggedOnceAndChangesNoEngine) {
  test::AppFixture fx;
  sqlite3* peer = fx.open_peer();
  // The trigger makes each insert into the table fail with a text of its own, which the log line
  // must then contain.
  ASSERT_EQ(sqlite3_exec(peer,
                         "CREATE TRIGGER refuse_keep BEFORE INSERT ON globals "
                         "BEGIN SELECT RAISE(ABORT, 'no keeping'); END",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(peer);
  fx.state->pill->lock()->take.emplace().engine.emplace();
  testing::internal::CaptureStderr();
  outcome_requests().save_template_from_request(*fx.app, {keep_outcome("sig", "x")});
  const std::string log = testing::internal::GetCapturedStderr();
  // The prefix at position 0 and the first newline at the very end together prove that exactly one
  // line was logged.
  EXPECT_EQ(log.find("keep: store write failed: "), 0u) << log;
  EXPECT_NE(log.find("no keeping"), std::string::npos);
  EXPECT_EQ(log.find('\n'), log.size() - 1) << log;
  EXPECT_TRUE(fx.state->session->lock()->library.empty());
  EXPECT_TRUE(fx.state->pill->lock()->take->engine->library.empty());
}

TEST(OutcomeRequestsTemplate, SavesAutoHeadedSlotsAndKeepsTheCreationTime) {
  test::AppFixture fx;
  // The template already exists with one slot and time 5; saving under the same name must replace
  // the slots and keep the time.
  ASSERT_TRUE(fx.state->store->lock()->upsert_template("notes", {TemplateSlot{.name = "x"}}, 5).ok());
  testing::internal::CaptureStderr();
  outcome_requests().save_template_from_request(*fx.app,
                                                {Outcome{Outcome::TemplateSaveRequested{"notes", {"a", "b", "c"}}}});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "template_saved: notes (3 slots)\n");
  EXPECT_EQ(fx.query("SELECT created_at FROM templates WHERE name = 'notes'"), "5");
  // Read from the session, not the store, which shows that the reload took place. It is a copy, so
  // the lock isn't held during the checks.
  const auto slots = fx.state->session->lock()->templates.at("notes");
  ASSERT_EQ(slots.size(), 3u);
  for (const TemplateSlot& slot : slots) {
    EXPECT_EQ(slot.heading, "auto");
    EXPECT_EQ(slot.level, 2);
  }
}

TEST(OutcomeRequestsTutorial, SendsTheChapterOrNullToTheMainWindow) {
  test::AppFixture fx;
  ASSERT_TRUE(outcome_requests().open_tutorial_from_request(*fx.app, std::nullopt).ok());
  ASSERT_TRUE(outcome_requests().open_tutorial_from_request(*fx.app, "templates").ok());
  const auto sent = fx.windows.sent_named("tutorial");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].label, "main");
  EXPECT_EQ(sent[0].payload_json, "null");
  // The payload is JSON, so the chapter keeps its quotes, while a missing one is the bare word
  // null.
  EXPECT_EQ(sent[1].payload_json, R"("templates")");
}

}  // namespace
}  // namespace quillon
