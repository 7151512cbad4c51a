#include "persistence/persist.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app_base_testing/app_fixture.h"
#include "app_base_testing/held_wait.h"
#include "records/json_writer.h"

namespace quillon {
namespace {

using test::AppFixture;

// Counts the transactions the store's connection opens, one per save, and calls `on_save` with the
// number of each as it begins (on the saving thread, inside the save).
struct SaveCounter {
  SaveCounter(sqlite3* db, std::function<void(int)> on_save = {}) : on_save(std::move(on_save)) {
    sqlite3_trace_v2(
        db, SQLITE_TRACE_STMT,
        [](unsigned, void* self, void* stmt, void*) -> int {
          const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
          auto* counter = static_cast<SaveCounter*>(self);
          if (sql != nullptr && std::string(sql) == "BEGIN DEFERRED") {
            const int save = ++counter->saves;
            if (counter->on_save) counter->on_save(save);
          }
          return 0;
        },
        this);
  }
  std::function<void(int)> on_save;
  std::atomic<int> saves{0};
};

// A persister on its own thread over a fresh persist channel, its quiet time held by `quiet`.
struct RunningPersister {
  RunningPersister(AppFixture& f, test::HeldWait& quiet) {
    auto [sender, receiver] = make_channel<PersistRequest>();
    *f.state->persist_tx.lock() = std::move(sender);
    thread = std::jthread([&f, &quiet, receiver = std::move(receiver)](std::stop_token stop) mutable {
      persister_main(std::move(stop), std::move(receiver), *f.app, quiet.wait());
    });
  }
  std::jthread thread;
};

std::string token_count(AppFixture& f, const std::string& id) {
  return f.query("SELECT count(*) FROM tokens WHERE session_id = '" + id + "'");
}

TEST(Persist, BeforeThePersisterExistsASaveHappensAtOnce) {
  AppFixture f;
  f.state->hydration_decided = true;
  f.state->session->lock()->push_typed_text("hello there");
  request_persist(*f.app);
  EXPECT_EQ(token_count(f, "s-1"), "2");
  EXPECT_GT(f.state->last_change->load(), 0u);
}

TEST(Persist, RequestsInABurstBecomeOneSaveAndOneDuringASaveBecomesAnother) {
  AppFixture f;
  f.state->hydration_decided = true;
  // A request made while the first save runs; the one made during the second marks its end: the third
  // quiet time begins only after the second save is over.
  SaveCounter counter(f.state->store->lock()->connection(), [&](int save) {
    if (save <= 2) request_persist(*f.app);
  });
  test::HeldWait quiet;
  RunningPersister persister(f, quiet);

  f.state->session->lock()->push_typed_text("one");
  request_persist(*f.app);
  quiet.await_begun(1);
  f.state->session->lock()->push_typed_text("two");
  request_persist(*f.app);
  EXPECT_EQ(token_count(f, "s-1"), "0") << "nothing is written before the quiet time has passed";

  quiet.release();
  quiet.await_begun(2);  // the request made during the save: a second quiet time
  EXPECT_EQ(counter.saves.load(), 1);
  EXPECT_EQ(token_count(f, "s-1"), "2");

  quiet.release();
  quiet.await_begun(3);
  EXPECT_EQ(counter.saves.load(), 2);
  EXPECT_EQ(quiet.durations(), std::vector<std::chrono::milliseconds>(3, kPersistQuietTime));
}

TEST(Persist, ThePersisterEndsWithoutSavingAtStopOrWhenNoSenderIsLeft) {
  for (const bool by_stop : {true, false}) {
    AppFixture f;
    f.state->hydration_decided = true;
    SaveCounter counter(f.state->store->lock()->connection());
    test::HeldWait quiet;
    RunningPersister persister(f, quiet);
    f.state->session->lock()->push_typed_text("unsaved");
    if (by_stop) {
      request_persist(*f.app);
      quiet.await_begun(1);
      persister.thread.request_stop();  // cuts the quiet time short
    } else {
      f.state->persist_tx.lock()->reset();
    }
    persister.thread.join();
    EXPECT_EQ(counter.saves.load(), 0) << by_stop;
  }
}

TEST(Persist, ALockedDatabaseIsLoggedAndTheNextSaveWritesEverything) {
  AppFixture f;
  f.state->hydration_decided = true;
  sqlite3_busy_timeout(f.state->store->lock()->connection(), 20);
  f.state->session->lock()->push_typed_text("kept in memory");
  sqlite3* peer = f.open_peer();
  ASSERT_EQ(sqlite3_exec(peer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  ::testing::internal::CaptureStderr();
  persist_now(*f.app);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("persist error: database is locked"), std::string::npos) << log;

  sqlite3_exec(peer, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(peer);
  persist_now(*f.app);
  EXPECT_EQ(token_count(f, "s-1"), "3");
}

// A database that may not grow is full the way a full disk makes it: the user is told once, and a
// save that goes through again lets the next full disk be told.
TEST(Persist, AFullDatabaseIsShownOnceAndTheNextSaveWritesEverything) {
  AppFixture f;
  f.state->hydration_decided = true;
  sqlite3* db = f.state->store->lock()->connection();
  const std::string pages = f.query("PRAGMA page_count");
  ASSERT_EQ(sqlite3_exec(db, ("PRAGMA max_page_count = " + pages).c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  std::string many;
  for (int i = 0; i < 3000; ++i) many += "word" + std::to_string(i) + " ";
  f.state->session->lock()->push_typed_text(many);

  ::testing::internal::CaptureStderr();
  persist_now(*f.app);
  persist_now(*f.app);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("persist error: database or disk is full"), std::string::npos) << log;
  const auto told = f.windows.sent_named("app_error");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].payload_json, json_text(std::string(kDiskFullMessage)));
  EXPECT_TRUE(f.windows.sent_named("pill").empty()) << "no take is under way";

  ASSERT_EQ(sqlite3_exec(db, "PRAGMA max_page_count = 1000000", nullptr, nullptr, nullptr), SQLITE_OK);
  persist_now(*f.app);
  EXPECT_EQ(token_count(f, "s-1"), "3000");
  EXPECT_FALSE(f.state->disk_full_shown.load());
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
  const std::string id = *f.state->id->lock();
  EXPECT_NE(id, "s-1");
  EXPECT_EQ(id.rfind("s-", 0), 0u);
  EXPECT_EQ(token_count(f, id), "2");
  EXPECT_EQ(token_count(f, "s-1"), "0");
  EXPECT_TRUE(f.state->hydration_decided.load());
}

}  // namespace
}  // namespace quillon
