/*
 * Exercises saving against a real SQLite database and judges it by the rows in the tokens table or
 * the transactions opened. Saves run directly on the test's thread or on a persister thread fed
 * through a channel. The tests that expect ordinary saves set hydration_decided first, because
 * until then a save with words in it is held back.
 */
#include "persistence/persist.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "testing/app_fixture.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;

// Counts the transactions the store's connection opens: one per save.
struct SaveCounter {
  explicit SaveCounter(sqlite3* db) {
    // The statement trace fires as each statement starts, so comparing the SQL text picks out the
    // transactions and ignores the statements inside them.
    sqlite3_trace_v2(
        db, SQLITE_TRACE_STMT,
        [](unsigned, void* self, void* stmt, void*) -> int {
          const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
          if (sql != nullptr && std::string(sql) == "BEGIN DEFERRED") ++static_cast<SaveCounter*>(self)->saves;
          return 0;
        },
        this);
  }
  // Atomic because the persister thread counts while the test's thread reads.
  std::atomic<int> saves{0};
};

std::string token_count(AppFixture& f, const std::string& id) {
  return f.query("SELECT count(*) FROM tokens WHERE session_id = '" + id + "'");
}

TEST(Persist, BeforeThePersisterExistsASaveHappensAtOnce) {
  AppFixture f;
  f.state->hydration_decided = true;
  f.state->session->lock()->push_typed_text("hello there");
  // No sender has been put into persist_tx, so the save is done before this call returns and its
  // two words can be counted right away.
  request_persist(*f.app);
  EXPECT_EQ(token_count(f, "s-1"), "2");
  EXPECT_GT(f.state->last_change->load(), 0u);
}

TEST(Persist, RequestsInABurstBecomeOneSaveAndOneDuringASaveBecomesAnother) {
  AppFixture f;
  f.state->hydration_decided = true;
  SaveCounter counter(f.state->store->lock()->connection());
  auto [sender, receiver] = make_channel<PersistRequest>();
  *f.state->persist_tx.lock() = sender;
  std::thread persister(persister_main, std::move(receiver), f.app, kPersistQuietTime);

  f.state->session->lock()->push_typed_text("one");
  request_persist(*f.app);
  // Must stay shorter than the quiet time, so that the second request still joins the first one's
  // burst.
  std::this_thread::sleep_for(100ms);
  f.state->session->lock()->push_typed_text("two");
  request_persist(*f.app);
  EXPECT_EQ(token_count(f, "s-1"), "0") << "nothing is written before the quiet time has passed";
  {
    // Holding "store lock" keeps the coming save waiting; a request made meanwhile comes during it.
    auto store = f.state->store->lock();
    // Must outlast the rest of the quiet time, so that the burst's save has already begun and is
    // waiting for the lock when the third request arrives.
    std::this_thread::sleep_for(450ms);
    request_persist(*f.app);
  }
  // Leaves time for the waiting save, another quiet period and the second save.
  std::this_thread::sleep_for(1000ms);
  EXPECT_EQ(counter.saves.load(), 2);
  // Two saves still leave two rows: saving a word again doesn't duplicate it.
  EXPECT_EQ(token_count(f, "s-1"), "2");

  // The state's sender and the local one must both go, or the join below would wait forever.
  f.state->persist_tx.lock()->reset();
  sender = make_channel<PersistRequest>().first;  // drop the last sender: the persister ends
  persister.join();
}

TEST(Persist, ALockedDatabaseIsLoggedAndTheNextSaveWritesEverything) {
  AppFixture f;
  f.state->hydration_decided = true;
  // A short busy timeout lets the blocked save give up after about 20 ms.
  sqlite3_busy_timeout(f.state->store->lock()->connection(), 20);
  f.state->session->lock()->push_typed_text("kept in memory");
  sqlite3* peer = f.open_peer();
  // BEGIN IMMEDIATE takes the write lock at once, without the peer having to write anything.
  ASSERT_EQ(sqlite3_exec(peer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  ::testing::internal::CaptureStderr();
  persist_now(*f.app);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("persist error: database is locked"), std::string::npos) << log;

  sqlite3_exec(peer, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(peer);
  persist_now(*f.app);
  // All three words arrive although the first attempt failed, so a failed save must not mark them
  // as written.
  EXPECT_EQ(token_count(f, "s-1"), "3");
}

TEST(Persist, SavesWaitForHydrationExceptAtExitWhereNewWordsMoveToANewSession) {
  AppFixture f;
  persist_now(*f.app);  // an empty engine: nothing to hold
  EXPECT_FALSE(f.state->save_held.load());

  f.state->session->lock()->push_typed_text("early words");
  persist_now(*f.app);
  EXPECT_TRUE(f.state->save_held.load());
  EXPECT_EQ(f.query("SELECT count(*) FROM tokens"), "0");

  ::testing::internal::CaptureStderr();
  persist_before_exit(*f.app);
  ::testing::internal::GetCapturedStderr();
  // Read after the exit save, which replaces the id.
  const std::string id = *f.state->id->lock();
  EXPECT_NE(id, "s-1");
  EXPECT_EQ(id.rfind("s-", 0), 0u);
  // Both early words are under the new id and none under "s-1", so words typed before hydration
  // aren't mixed into the earlier session.
  EXPECT_EQ(token_count(f, id), "2");
  EXPECT_EQ(token_count(f, "s-1"), "0");
  EXPECT_TRUE(f.state->hydration_decided.load());
}

}  // namespace
}  // namespace quillon
