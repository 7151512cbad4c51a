/*
 * Runs the session commands on an AppFixture and checks the JSON answers, the live engine and,
 * through SQL, the rows left in the store. The tests rely on the fixture starting with "s-1" as
 * the live id: they insert rows with chosen ids and times, type words into the live engine, call a
 * command and compare. One test adds a second thread that saves without pause while sessions are
 * switched, to check that an engine and its id stay paired.
 */
#include "sessions/session_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app_base_testing/app_fixture.h"
#include "app_testing/recording_docards.h"
#include "persistence/persist.h"
#include "sessions/session_install.h"

namespace quillon {
namespace {

using test::AppFixture;

class SessionCommandsTest : public ::testing::Test {
 protected:
  // With the start-up restore marked as decided, live words are saved under the live id; the test
  // of the undecided state clears the flag again.
  SessionCommandsTest() { f.state->hydration_decided.store(true); }

  void exec(const std::string& sql) { f.exec(sql); }
  std::string live_id() { return *f.state->id->lock(); }
  std::string live_text() { return f.state->session->lock()->formed_text(); }
  std::string list() {
    Result<std::string> listed = sessions_list(*f.app);
    EXPECT_TRUE(listed.ok()) << listed.error();
    return listed.ok() ? *listed : "";
  }
  // The inner query sorts by seq because group_concat joins rows in the order it receives them. A
  // session without tokens gives an empty string.
  std::string stored_tokens(const std::string& id) {
    return f.query("SELECT group_concat(text, ' ') FROM (SELECT text FROM tokens WHERE session_id = '" + id +
                   "' ORDER BY seq)");
  }

  AppFixture f;
  test::RecordingDocards docards;
};

TEST_F(SessionCommandsTest, ListIsNewestFirstWithCurrentMarkedAndPracticeLeftOut) {
  // The highest time in this test, so the practice row would lead each list if it were not
  // skipped.
  exec("INSERT INTO sessions (id, created_at) VALUES ('practice', 99)");
  EXPECT_EQ(list(), "[]");

  // Two rows share the time 5, so the order between "s-5" and "s-1" shows the tie rule, greatest
  // id first.
  exec("INSERT INTO sessions (id, created_at) VALUES ('s-5', 5), ('s-1', 5), ('captures', 7)");
  Engine words;
  // Thirteen words, one more than the preview keeps: the expected text ends at "twelve".
  words.push_typed_text("one two three four five six seven eight nine ten eleven twelve thirteen");
  ASSERT_TRUE(f.state->store->lock()->save_session("s-5", words).ok());
  EXPECT_EQ(list(),
            R"([{"id":"captures","created_at":7,"preview":"","current":false},)"
            R"({"id":"s-5","created_at":5,"preview":"one two three four five six seven eight nine ten eleven twelve",)"
            R"("current":false},{"id":"s-1","created_at":5,"preview":"","current":true}])");

  *f.state->id->lock() = "practice";
  // With the practice session live, no listed row matches the live id, so none is marked as
  // current.
  EXPECT_EQ(list().find("true"), std::string::npos);
}

TEST_F(SessionCommandsTest, NewSessionSavesTheOutgoingOneAndKeepsTheMacros) {
  exec("INSERT INTO sessions (id, created_at) VALUES ('s-1', 1)");
  {
    auto session = f.state->session->lock();
    session->push_typed_text("kept words");
    // The macro is defined in the live engine only, so finding it later shows that both swaps
    // carried it along.
    session->run_command("define cleanup as trim fillers then polish");
  }
  *f.state->boundary->lock() = 7;

  ASSERT_TRUE(new_session(*f.app, docards).ok());
  const std::string first = live_id();
  // Two sessions made in one second would get the same "s-{seconds}" id, so this call also
  // exercises the suffix.
  ASSERT_TRUE(new_session(*f.app, docards).ok());  // within the same second, most likely
  const std::string second = live_id();

  EXPECT_TRUE(is_session_id(first)) << first;
  EXPECT_TRUE(is_session_id(second)) << second;
  EXPECT_NE(first, second);
  EXPECT_EQ(stored_tokens("s-1"), "kept words");
  EXPECT_EQ(live_text(), "");
  // The boundary set to 7 above belonged to the outgoing session and must not reach into the new
  // one.
  EXPECT_FALSE(f.state->boundary->lock()->has_value());
  EXPECT_EQ(docards.calls(), (std::vector<std::string>{"supersede_docard", "supersede_docard"}));
  const auto docs = f.windows.sent_named("doc");
  ASSERT_FALSE(docs.empty());
  // The quotes make the match exact, so a longer id that merely starts with this one does not
  // count.
  EXPECT_NE(docs.back().payload_json.find("\"" + second + "\""), std::string::npos) << docs.back().payload_json;
  const std::string listed = list();
  // The pattern includes the quote that closes the id, because the first id can be a prefix of the
  // second, as in "s-5" and "s-5-2".
  EXPECT_NE(listed.find(R"("id":")" + first + R"(","created_at")"), std::string::npos) << listed;
  EXPECT_NE(listed.find(R"("id":")" + second + R"(","created_at")"), std::string::npos) << listed;

  // The macro lives on in the new engine and in the table after its saves.
  EXPECT_TRUE(f.state->session->lock()->user_macros.contains("cleanup"));
  // Typing and saving once more makes the new engine write its own macro table; an engine that had
  // lost the macro would remove it from the store here.
  f.state->session->lock()->push_typed_text("more");
  persist_now(*f.app);
  EXPECT_EQ(f.query("SELECT group_concat(name) FROM macros"), "cleanup");
}

TEST_F(SessionCommandsTest, ASessionChangeBeforeTheRestoreDecidedKeepsEarlyWordsApartAndDecides) {
  // Sets up the moment before the restore: the store has words for "s-1", while the live engine
  // under that id holds only what was typed since the start.
  f.state->hydration_decided.store(false);
  exec("INSERT INTO sessions (id, created_at) VALUES ('s-1', 1)");
  exec("INSERT INTO tokens (session_id, seq, text, utterance_id, kind) VALUES ('s-1', 0, 'stored', 0, 'speech')");
  f.state->session->lock()->push_typed_text("early");

  ASSERT_TRUE(new_session(*f.app, docards).ok());
  EXPECT_TRUE(f.state->hydration_decided.load());
  EXPECT_EQ(stored_tokens("s-1"), "stored");
  // The early word must sit in a third session, neither the stored "s-1" nor the new live one.
  EXPECT_EQ(f.query("SELECT count(*) FROM tokens WHERE text = 'early' AND session_id NOT IN ('s-1', '" + live_id() +
                    "')"),
            "1");
}

TEST_F(SessionCommandsTest, DeleteSession) {
  exec("INSERT INTO sessions (id, created_at) VALUES ('s-1', 1), ('s-2', 2)");
  f.state->session->lock()->push_typed_text("doomed");
  persist_now(*f.app);
  Engine other;
  other.push_typed_text("other words");
  ASSERT_TRUE(f.state->store->lock()->save_session("s-2", other).ok());

  ASSERT_TRUE(delete_session(*f.app, docards, "s-404").ok());
  // One word of "s-1" and two of "s-2": deleting an unknown id removed nothing.
  EXPECT_EQ(f.query("SELECT count(*) FROM tokens"), "3");
  EXPECT_EQ(live_id(), "s-1");

  // The trigger makes the delete of the sessions row fail, so the check on the words of "s-2"
  // shows that no part of the delete stayed behind.
  exec("CREATE TRIGGER keep_sessions BEFORE DELETE ON sessions BEGIN SELECT RAISE(ABORT, 'sessions are kept'); END");
  EXPECT_EQ(delete_session(*f.app, docards, "s-2").error(), "sessions are kept");
  EXPECT_EQ(stored_tokens("s-2"), "other words");
  exec("DROP TRIGGER keep_sessions");

  // Now the live session itself goes, so a fresh one has to take its place before the rows are
  // removed.
  ASSERT_TRUE(delete_session(*f.app, docards, "s-1").ok());
  const std::string fresh = live_id();
  EXPECT_NE(fresh, "s-1");
  EXPECT_EQ(stored_tokens("s-1"), "");
  // The time comes from the clock, so it is read back for the expected text. It is far above 2,
  // which puts the fresh session first.
  const std::string created_at = f.query("SELECT created_at FROM sessions WHERE id = '" + fresh + "'");
  EXPECT_EQ(list(), R"([{"id":")" + fresh + R"(","created_at":)" + created_at +
                        R"(,"preview":"","current":true},)"
                        R"({"id":"s-2","created_at":2,"preview":"other words","current":false}])");
}

TEST_F(SessionCommandsTest, OpenSession) {
  exec("INSERT INTO sessions (id, created_at) VALUES ('s-1', 1)");
  // Each text breaks the id form in its own way, such as no digits, an empty half, a third part, a
  // capital letter, surrounding white space, a path, or extra text after a fixed name.
  for (const char* bad : {"", "s-", "s-1a", "s-1-", "s--1", "s-1-2-3", "S-1", " s-1", "s-1\n", "../s-1", "practice2",
                          "s-1' OR '1'='1"}) {
    EXPECT_EQ(open_session(*f.app, docards, bad).error(), std::string("not a session id: ") + bad);
  }
  // Only digits are asked for, so a suffix with a leading zero passes.
  for (const char* good : {"s-1", "s-1700000000-02", "practice", "captures"}) EXPECT_TRUE(is_session_id(good)) << good;
  // The refused ids returned before any switch, so the live session is still the first one.
  EXPECT_EQ(live_id(), "s-1");

  // The live id: saved, then read back.
  f.state->session->lock()->push_typed_text("hello world");
  // Works only because the switch saves before it loads; the other order would read back the
  // session without the words just typed.
  ASSERT_TRUE(open_session(*f.app, docards, "s-1").ok());
  EXPECT_EQ(stored_tokens("s-1"), "hello world");
  EXPECT_EQ(live_text(), "hello world");

  // A valid id without rows: empty, and never listed.
  ASSERT_TRUE(open_session(*f.app, docards, "s-77").ok());
  EXPECT_EQ(live_id(), "s-77");
  EXPECT_EQ(live_text(), "");
  // Leaving "s-1" saved it, while opening "s-77" made no sessions row, so the list has one entry
  // and none is current.
  EXPECT_EQ(list(), R"([{"id":"s-1","created_at":1,"preview":"hello world","current":false}])");

  ASSERT_TRUE(open_session(*f.app, docards, "s-1").ok());
  EXPECT_EQ(live_text(), "hello world");
}

// A save reads the id under "session lock"; the switch swaps engine and id in one hold of it. Each
// session's words name the session, so a save that paired one session's engine with the other's id
// would store a word under the wrong id.
TEST_F(SessionCommandsTest, APersisterRacingSwitchesNeverStoresWordsUnderTheWrongId) {
  exec("INSERT INTO sessions (id, created_at) VALUES ('s-1', 1), ('s-2', 2)");
  auto [sender, receiver] = make_channel<PersistRequest>();
  *f.state->persist_tx.lock() = std::move(sender);
  // The wait function returns at once and the delay is zero, so saves follow each other closely
  // and overlap the switches. The lambda is mutable because the receiver is moved out of it.
  std::jthread persister([&, receiver = std::move(receiver)](std::stop_token stop) mutable {
    persister_main(std::move(stop), std::move(receiver), *f.app,
                   [](std::stop_token s, std::chrono::milliseconds) { return !s.stop_requested(); },
                   std::chrono::milliseconds(0));
  });

  for (int i = 0; i < 1000; ++i) {
    {
      // "s-2" grows three times as fast, so its engine always holds words past what "s-1" has stored.
      auto session = f.state->session->lock();
      // Read while the session lock is held, so the word typed matches the engine it goes into.
      const std::string id = *f.state->id->lock();
      session->push_typed_text(id == "s-1" ? id : id + " " + id + " " + id);
    }
    request_persist(*f.app);
    // Even rounds open "s-2" and odd ones "s-1", so the live session changes on each of the 1000
    // rounds.
    ASSERT_TRUE(open_session(*f.app, docards, i % 2 == 0 ? "s-2" : "s-1").ok());
  }
  // Dropping the sender and asking for a stop both tell the persister to end. Joining it before
  // the last save leaves no other thread writing when the rows are counted.
  f.state->persist_tx.lock()->reset();
  persister.request_stop();
  persister.join();
  persist_now(*f.app);

  // A token's text is the id of the session it was typed in, so a word stored under the wrong id
  // shows up as a mismatch.
  EXPECT_EQ(f.query("SELECT count(*) FROM tokens WHERE text <> session_id"), "0");
  // "s-1" is live in 500 rounds with one word each and "s-2" in 500 rounds with three: 500 + 1500
  // = 2000, so no word was lost or stored twice.
  EXPECT_EQ(f.query("SELECT count(*) FROM tokens"), "2000");
}

TEST_F(SessionCommandsTest, EventInfo) {
  {
    auto session = f.state->session->lock();
    session->push_typed_text("um hello there");
    session->run_command("trim fillers");
    session->run_command("undo");
    Engine& engine = *session;
    // Copies of the op event stand in for ops with a language-model diff: seq 2 gets valid JSON,
    // seq 3 text that does not parse.
    engine.events.push_back(engine.events[0]);
    engine.events.back().seq = 2;
    std::get<OpPayload>(engine.events.back().payload.value).t3 = T3Meta{"p", "r", R"({"before":"a","after":"b"})"};
    engine.events.push_back(engine.events.back());
    engine.events.back().seq = 3;
    std::get<OpPayload>(engine.events.back().payload.value).t3->diff = "{not json";
  }
  struct Case {
    std::uint64_t seq;
    std::string info;
  };
  // Seq 0 has no diff at all and seq 3 an unreadable one, and both answer null; seq 4 is past the
  // last event.
  const Case cases[] = {
      {0, R"({"function":"trim_fillers","tier":1,"scope":"since last command","diff":null})"},
      {1, R"({"function":"Undo","tier":2})"},
      {2, R"({"function":"trim_fillers","tier":1,"scope":"since last command","diff":{"before":"a","after":"b"}})"},
      {3, R"({"function":"trim_fillers","tier":1,"scope":"since last command","diff":null})"},
      {4, "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(event_info(*f.app, c.seq).value(), c.info) << c.seq;
}

}  // namespace
}  // namespace quillon
