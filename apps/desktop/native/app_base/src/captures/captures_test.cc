/*
 * Runs the captures archive against the fixture's store and checks the result with SQL, so what
 * counts is the rows written and not the engine in memory. Texts go in through
 * archive_to_captures, which first sets the last capture and then queues and writes under the
 * store lock. The cases cover blank text, appending, paragraph breaks, halving past the token
 * limit, and the two kinds of failure: a full disk keeps the text waiting, another error drops it.
 */
#include "captures/captures.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "persistence/persist.h"
#include "records/json_writer.h"
#include "render/plain_text.h"
#include "app_base_testing/app_fixture.h"

namespace quillon {
namespace {

using test::AppFixture;

// `count` words "{tag}0 {tag}1 ...".
std::string words(const std::string& tag, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += (i ? " " : "") + tag + std::to_string(i);
  return text;
}

// Joins the token texts in seq order with single spaces, so paragraph breaks do not show here;
// with no tokens the aggregate is NULL.
std::string archived_text(AppFixture& f) {
  return f.query("SELECT group_concat(text, ' ') FROM (SELECT text FROM tokens WHERE session_id = 'captures' "
                 "ORDER BY seq)");
}

TEST(Captures, BlankTextIsKeptAsTheLastCaptureButNotArchived) {
  AppFixture f;
  for (const char* text : {"", "  \n\n "}) {
    archive_to_captures(*f.app, text);
    EXPECT_EQ(*f.state->cap->lock(), text);
  }
  // With nothing waiting, blank text returns before any write, so not even the session row is
  // created.
  EXPECT_EQ(f.query("SELECT count(*) FROM sessions WHERE id = 'captures'"), "0");
}

TEST(Captures, EachTextIsAppendedAndTheRowKeepsItsFirstTime) {
  AppFixture f;
  archive_to_captures(*f.app, "first note");
  const std::string created = f.query("SELECT created_at FROM sessions WHERE id = 'captures'");
  EXPECT_GT(std::stoull(created), 0u);
  // A made-up time of 7 would be overwritten by the clock if the second append set created_at
  // again.
  f.query("UPDATE sessions SET created_at = 7 WHERE id = 'captures' RETURNING id");
  archive_to_captures(*f.app, " second note ");
  EXPECT_EQ(f.query("SELECT created_at FROM sessions WHERE id = 'captures'"), "7");
  EXPECT_EQ(archived_text(f), "first note second note");
  EXPECT_EQ(*f.state->cap->lock(), " second note ");
}

TEST(Captures, ATextOfSeveralParagraphsKeepsItsParagraphBreaks) {
  AppFixture f;
  archive_to_captures(*f.app, "Hello world.\n\nSecond part.");
  // Restores the engine from the stored session, because the paragraph breaks show in its rendered
  // text and not in the joined tokens.
  Result<StoredSession> stored = f.state->store->lock()->load_session("captures");
  ASSERT_TRUE(stored.ok()) << stored.error();
  const Engine archive = Engine::restore(std::move(stored->tokens), std::move(stored->events), std::move(stored->macros));
  EXPECT_EQ(render_plain_text(archive.view().runs), "Hello world.\n\nSecond part.");
}

TEST(Captures, PastTheLimitOnlyTheNewerHalfOfTheParagraphsRemains) {
  struct Case {
    int paragraphs;
    int words_each;
    int kept_from;
  };
  // Both cases cross 20000 tokens only with their last text: 4 * 4001 = 16004, then 20005; 3 *
  // 5001 = 15003, then 20004. Halving starts at index 5 / 2 = 2 or 4 / 2 = 2, so an odd count
  // keeps the larger part.
  for (const Case c : {Case{5, 4001, 2}, Case{4, 5001, 2}}) {
    AppFixture f;
    {
      // This scope must end before archiving starts, since archive_to_captures takes the store
      // lock itself.
      auto store = f.state->store->lock();
      Engine with_macro;
      with_macro.user_macros["greet"] = {Call{"insert_text", {}}};
      ASSERT_TRUE(store->save_session("other", with_macro).ok());
    }
    const std::string macros_before = f.query("SELECT group_concat(name || chain_json) FROM macros");
    for (int p = 0; p < c.paragraphs; ++p) archive_to_captures(*f.app, words("p" + std::to_string(p) + "w", c.words_each));

    std::string expected;
    for (int p = c.kept_from; p < c.paragraphs; ++p)
      expected += (expected.empty() ? "" : " ") + words("p" + std::to_string(p) + "w", c.words_each);
    EXPECT_EQ(archived_text(f), expected) << c.paragraphs;
    EXPECT_EQ(f.query("SELECT min(seq) FROM tokens WHERE session_id = 'captures'"), "0");
    EXPECT_EQ(f.query("SELECT count(DISTINCT utterance_id) FROM tokens WHERE session_id = 'captures'"),
              std::to_string(c.paragraphs - c.kept_from))
        << "every kept paragraph is a run of typed text of its own";
    // The halved archive carries the stored macros along, so another session's macro survives the
    // replacement.
    EXPECT_EQ(f.query("SELECT group_concat(name || chain_json) FROM macros"), macros_before);
  }
}

TEST(Captures, AFailedSaveIsLoggedAndLeavesTheArchiveAsItWas) {
  AppFixture f;
  archive_to_captures(*f.app, "kept note");
  // Keeps the wait for the peer's lock to 20 ms, so the blocked write fails quickly.
  sqlite3_busy_timeout(f.state->store->lock()->connection(), 20);
  sqlite3* peer = f.open_peer();
  // BEGIN IMMEDIATE takes the write lock at once, so the archive's own write finds the database
  // busy.
  ASSERT_EQ(sqlite3_exec(peer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  ::testing::internal::CaptureStderr();
  archive_to_captures(*f.app, "lost note");
  const std::string log = ::testing::internal::GetCapturedStderr();
  sqlite3_exec(peer, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(peer);
  EXPECT_NE(log.find("captures archive failed: "), std::string::npos) << log;
  EXPECT_EQ(archived_text(f), "kept note");
  EXPECT_EQ(*f.state->cap->lock(), "lost note");
}

// The disk fills while takes still insert: the user is told once per outage (the window's app_error,
// the pill's error while a take is landing), and the texts wait and are written in order once space
// returns, by the next archive call or by the next session save.
TEST(Captures, OnAFullDiskTextsWaitAndAreWrittenInOrderOnceSpaceReturns) {
  AppFixture f;
  bool full = true;
  int attempts = 0;
  // Fails before touching the store, with a text that counts as a full disk; any other error would
  // drop the text instead of keeping it.
  const CapturesWriter writer = [&](Store& store, std::string_view text) -> Status {
    ++attempts;
    if (full) return make_error(std::string("disk I/O error: No space left on device"));
    return append_to_captures(store, text);
  };
  f.state->pill->lock()->phase = PillPhase::Finishing;
  ::testing::internal::CaptureStderr();
  archive_to_captures(*f.app, "first take", writer);
  archive_to_captures(*f.app, "second take", writer);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(archived_text(f), "");
  // The first call tries "first take"; the second tries it again and stops there, so "second take"
  // is queued without an attempt.
  EXPECT_EQ(attempts, 2) << "a waiting text is tried once per call, before the new one";
  EXPECT_EQ(f.state->captures_waiting.load(), 2u);
  EXPECT_NE(log.find("captures archive failed: disk I/O error: No space left on device"), std::string::npos) << log;
  EXPECT_NE(log.find("captures archive: 2 text(s) wait for space on the disk"), std::string::npos) << log;
  ASSERT_EQ(f.windows.sent_named("app_error").size(), 1u);
  EXPECT_EQ(f.windows.sent_named("app_error")[0].payload_json, json_text(std::string(kDiskFullMessage)));
  ASSERT_EQ(f.windows.sent_named("pill").size(), 1u);
  EXPECT_EQ(f.windows.sent_named("pill")[0].payload_json,
            R"({"kind":"error","message":")" + std::string(kDiskFullPillMessage) + R"("})");

  full = false;
  ::testing::internal::CaptureStderr();
  archive_to_captures(*f.app, "third take", writer);
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(archived_text(f), "first take second take third take");
  EXPECT_EQ(f.state->captures_waiting.load(), 0u);
  // Three texts are written in this call, but only the two queued before it count as having
  // waited: min(3, 2) = 2.
  EXPECT_NE(log.find("captures archive: 2 text(s) written that had waited"), std::string::npos) << log;

  // A second outage is told again; this time a session save finds the space back.
  full = true;
  ::testing::internal::CaptureStderr();
  archive_to_captures(*f.app, "fourth take", writer);
  ::testing::internal::GetCapturedStderr();
  // The successful third call ended the first outage, which is why this failure is reported again.
  EXPECT_EQ(f.windows.sent_named("app_error").size(), 2u);
  full = false;
  // The save is not handed the test's writer; the waiting text reaches it through the backlog in
  // the shared state.
  persist_now(*f.app);
  EXPECT_EQ(archived_text(f), "first take second take third take fourth take");
  EXPECT_EQ(*f.state->cap->lock(), "fourth take");
}

}  // namespace
}  // namespace quillon
