/*
 * Runs hydration over a store that holds session "s-1" and checks what reaches the live engine,
 * the windows and the stored rows. Words typed into the live session stand for early or later
 * dictation, and a save then shows under which id they end up. The last test runs hydration on a
 * worker thread, to check a stop that comes while the store is locked.
 */
#include "hydration/hydrate.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "persistence/persist.h"
#include "app_base_testing/app_fixture.h"

namespace quillon {
namespace {

using test::AppFixture;

// A store whose session "s-1" holds `words`, with the live application over it.
struct StoredFixture : AppFixture {
  // The words go through a separate engine, so the live session stays empty and only the store
  // knows them.
  explicit StoredFixture(const std::string& words) {
    Engine stored;
    stored.push_typed_text(words);
    auto store = state->store->lock();
    EXPECT_TRUE(store->ensure_session("s-1", 100).ok());
    EXPECT_TRUE(store->save_session("s-1", stored).ok());
    store->saved_token_counts.clear();  // as after a restart
    store->saved_event_statuses.clear();
  }
  // Runs hydration on the calling thread and returns what it wrote to stderr, where the tests look
  // for its log lines.
  std::string hydrate() {
    ::testing::internal::CaptureStderr();
    hydrate_session(*app);
    return ::testing::internal::GetCapturedStderr();
  }
  // The inner query puts the rows in `seq` order before group_concat joins them with spaces, so
  // the result reads like the text that was saved.
  std::string stored_text(const std::string& id) {
    return query("SELECT group_concat(text, ' ') FROM (SELECT text FROM tokens WHERE session_id = '" + id +
                 "' ORDER BY seq)");
  }
};

TEST(Hydrate, RestoresTheStoredSessionLogsAndPublishesTheWholeDocument) {
  StoredFixture f("hello stored world");
  const std::string log = f.hydrate();
  EXPECT_NE(log.find("hydrate: session restored in "), std::string::npos) << log;
  EXPECT_EQ(f.state->session->lock()->tokens.size(), 3u);
  EXPECT_TRUE(f.state->hydration_decided.load());
  const auto docs = f.windows.sent_named("doc");
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].label, "main");
  // With position 0, rfind can match only at the very start, which makes this a prefix test.
  EXPECT_EQ(docs[0].payload_json.rfind("{\"mode\":\"full\"", 0), 0u) << docs[0].payload_json;
}

TEST(Hydrate, WordsSpokenFirstMoveToANewSessionAndTheStoredRowsStayUntouched) {
  StoredFixture f("hello stored world");
  f.state->session->lock()->push_typed_text("new words");
  request_persist(*f.app);  // held: hydration has not decided yet
  EXPECT_EQ(f.stored_text("s-1"), "hello stored world");

  const std::string log = f.hydrate();
  EXPECT_NE(log.find("hydrate: session already in use — restore skipped"), std::string::npos) << log;
  const std::string id = *f.state->id->lock();
  EXPECT_NE(id, "s-1");
  EXPECT_EQ(f.stored_text(id), "new words") << "the held save runs once hydration has decided";
  // A further save must follow the new id too and leave the rows of "s-1" as they were.
  persist_now(*f.app);
  EXPECT_EQ(f.stored_text("s-1"), "hello stored world");
  // The live engine was kept, so hydration has no restored document to publish.
  EXPECT_TRUE(f.windows.sent_named("doc").empty());
}

TEST(Hydrate, AnEmptyStoredSessionIsDecidedSilentlyAndKeepsItsId) {
  AppFixture f;
  ::testing::internal::CaptureStderr();
  hydrate_session(*f.app);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(f.state->hydration_decided.load());
  f.state->session->lock()->push_typed_text("first words");
  persist_now(*f.app);
  EXPECT_EQ(*f.state->id->lock(), "s-1");
  // Two words make two tokens, saved under the id the session started with.
  EXPECT_EQ(f.query("SELECT count(*) FROM tokens WHERE session_id = 's-1'"), "2");
}

TEST(Hydrate, AnUnreadableSessionIsLoggedAndNeverWrittenOver) {
  StoredFixture f("hello stored world");
  // Spoils one row so that the load fails. RETURNING gives back the `seq` of the changed row, so
  // the "0" confirms that the update found it.
  ASSERT_EQ(f.query("UPDATE tokens SET t_start_ms = NULL WHERE seq = 0 RETURNING seq"), "0");
  const std::string log = f.hydrate();
  EXPECT_NE(log.find("hydrate: load failed: "), std::string::npos) << log;
  f.state->session->lock()->push_typed_text("later words");
  persist_now(*f.app);
  EXPECT_NE(*f.state->id->lock(), "s-1");
  EXPECT_EQ(f.stored_text("s-1"), "hello stored world");
  // The NULL is still there, so the spoilt row has not been rewritten.
  EXPECT_EQ(f.query("SELECT count(*) FROM tokens WHERE t_start_ms IS NULL"), "1");
}

// The exit while hydration waits for the store: the stop comes first, so nothing is installed or sent,
// the thread is joined, and only then do the windows go. The stored rows stay as they were.
TEST(Hydrate, AShutdownDuringHydrationEndsItBeforeTheWindowsGo) {
  StoredFixture f("hello stored world");
  auto windows = std::make_unique<platform::RecordingWindowEvents>();
  auto app = std::make_shared<Application>(f.state, *windows);
  {
    // Held until the stop has been given, so hydration can get past its load only afterwards and
    // returns at the check that follows.
    auto store = f.state->store->lock();  // hydration cannot read the session yet
    // The lambda refers to the application without owning it, so `app` and the windows must
    // outlive the thread; join_workers has to come before windows.reset().
    app->workers().start("ql-hydrate", "spawn hydrate",
                         [&app = *app](std::stop_token stop) { hydrate_session(app, std::move(stop)); });
    app->stop_accepting_work();
  }
  persist_before_exit(*app);
  app->join_workers();
  // Looked at after the join, when the worker can send nothing more.
  EXPECT_TRUE(windows->sent().empty());
  windows.reset();

  EXPECT_TRUE(f.state->session->lock()->tokens.empty());
  // Hydration returned at its stop check, before the point where it would set the flag.
  EXPECT_FALSE(f.state->hydration_decided.load());
  EXPECT_EQ(f.stored_text("s-1"), "hello stored world");
}

}  // namespace
}  // namespace quillon
