/*
 * Exercises saving, loading, replacing, clearing and deleting dictation sessions against a real
 * SQLite file. The tests build an Engine, write it through the store, then check the rows with
 * plain SQL and the store's own bookkeeping of what it believes is already on disk. That
 * bookkeeping (token counts, event statuses, macro text, unreadable payloads) decides what the
 * next save writes, so many tests count changed rows as well as contents. Several tests edit rows
 * behind the store's back or lock the file from a second connection, to pin down what a load
 * tolerates and what a failed write leaves behind.
 */
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/event_payload_json.h"
#include "store/store.h"
#include "platform_testing/test_support.h"

namespace quillon {
namespace {

using test::TempDir;

// An engine with typed words, a flushed command word, a filler-trimming op, a pending language-model
// op, a pending marker without span and one macro.
Engine sample_engine() {
  // The contents are counted on elsewhere: three tokens, three events and one macro. Changing any
  // of these numbers breaks the row sums in the save, replace and delete tests.
  Engine engine;
  engine.push_typed_text("hello um again");
  engine.tokens[1].conf = 0.3f;
  engine.tokens[2].kind = TokenKind::FlushedWake;
  engine.run_command("trim fillers");
  engine.run_command("polish");
  engine.append_event(EventKind::Marker, EventPayload{EventPayload::Marker{"intro", 1}}, std::nullopt,
                      EventStatus::Pending);
  // Defining a macro adds to user_macros but appends no event, so the event count stays at three.
  engine.run_command("define cleanup as trim fillers then polish");
  return engine;
}

// Gives each test its own database file and an open store. Saving needs no row in the sessions
// table first, as many tests save without calling ensure_session.
class SessionStoreTest : public ::testing::Test {
 protected:
  // A fatal failure here makes googletest skip the test body, so store() and db() are not used on
  // a failed open.
  void SetUp() override { ASSERT_TRUE(store_.ok()) << store_.error(); }

  Store& store() { return *store_; }
  sqlite3* db() { return store_->connection(); }
  std::string path() const { return (dir_.path() / "q.sqlite").string(); }

  // A failed ASSERT leaves only this helper, and the calling test carries on with the failure
  // recorded.
  void exec(const std::string& sql) {
    char* message = nullptr;
    ASSERT_EQ(sqlite3_exec(db(), sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << message << "\n" << sql;
  }
  // The first column of every row, as text ("NULL" for NULL), joined by "|".
  std::string column(const std::string& sql) {
    // Runs on the store's own connection, so it reads what that connection sees, including
    // anything left in an open transaction.
    Result<SqlStatement> stmt = SqlStatement::prepare(db(), sql);
    EXPECT_TRUE(stmt.ok()) << sql;
    if (!stmt.ok()) return "";
    std::string out;
    while (stmt->step().value()) {
      // The separator is added only once there is some output, so no rows and a single empty text
      // both come back as an empty string.
      if (!out.empty()) out += '|';
      const auto* text = sqlite3_column_text(stmt->handle(), 0);
      out += text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
    }
    return out;
  }
  // The argument is pasted right after FROM, so callers may add a condition, as in "tokens WHERE
  // session_id = 's-1'".
  std::int64_t count(const std::string& table) { return std::stoll(column("SELECT count(*) FROM " + table)); }
  // Rows written (inserted, replaced or deleted) by one save.
  int rows_written_by_save(const Engine& engine, const char* id = "s-1") {
    // SQLite's total counts every insert, update and delete since the connection opened, so the
    // difference covers all statements of the save rather than the last one alone.
    const int before = sqlite3_total_changes(db());
    Status saved = store().save_session(id, engine);
    EXPECT_TRUE(saved.ok()) << saved.error();
    return sqlite3_total_changes(db()) - before;
  }

  // Members are built in order and destroyed in reverse. The directory must come first, because
  // path() is used to open the store, and it outlives the open connection.
  TempDir dir_;
  Result<Store> store_ = Store::open_at(path());
};

// Holds the database's write lock from a second connection while alive.
class WriteLock {
 public:
  explicit WriteLock(const std::string& path) {
    // EXPECT is used because googletest's ASSERT macros return from the function and so do not
    // compile in a constructor.
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    // IMMEDIATE takes the write lock at once instead of at the first write, so the lock is held as
    // soon as the object exists. It has to be a separate connection, since a connection does not
    // block itself.
    EXPECT_EQ(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  ~WriteLock() {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
  }

 private:
  sqlite3* db_ = nullptr;
};

TEST_F(SessionStoreTest, RoundTripThroughRestore) {
  const Engine engine = sample_engine();
  ASSERT_EQ(engine.events.size(), 3u);
  ASSERT_TRUE(engine.events[0].span.has_value());
  ASSERT_EQ(engine.events[1].status, EventStatus::Pending);
  ASSERT_TRUE(store().save_session("s-1", engine).ok());

  EXPECT_EQ(column("SELECT kind FROM tokens ORDER BY seq"), "speech|speech|flushed_wake");
  // 0.3f is not exactly 0.3. Widened to a double it prints as 0.300000011920929, and narrowing it
  // again gives the same float, which the token comparison below relies on.
  EXPECT_EQ(column("SELECT conf FROM tokens WHERE seq = 1"), "0.300000011920929");
  EXPECT_EQ(column("SELECT coalesce(span_start_tok, 'NULL') || ',' || coalesce(span_end_tok, 'NULL') "
                   "FROM events WHERE seq = 2"),
            "NULL,NULL");
  // The pending statuses are stored as they are. They are settled by Engine::restore, not by the
  // save or the load.
  EXPECT_EQ(column("SELECT status FROM events ORDER BY seq"), "applied|pending|pending");

  Result<StoredSession> stored = store().load_session("s-1");
  ASSERT_TRUE(stored.ok()) << stored.error();
  EXPECT_EQ(stored->tokens, engine.tokens);
  EXPECT_EQ(stored->events, engine.events);
  EXPECT_EQ(stored->macros, engine.user_macros);
  EXPECT_TRUE(store().unreadable_payloads.empty());

  const Engine restored = Engine::restore(stored->tokens, stored->events, stored->macros);
  // Restoring ends whatever was still pending, and how it ends depends on the event: the
  // language-model op fails while the marker is cancelled.
  EXPECT_EQ(restored.events[0].status, EventStatus::Applied);
  EXPECT_EQ(restored.events[1].status, EventStatus::Failed);     // language-model op
  EXPECT_EQ(restored.events[2].status, EventStatus::Cancelled);  // marker
  // The clock resumes at the end of the last token and the utterance counter one past its id, so
  // words added after a restore do not reuse an utterance.
  EXPECT_EQ(restored.clock_ms, engine.tokens.back().t_end_ms);
  EXPECT_EQ(restored.utterance_counter, engine.tokens.back().utterance_id + 1);
  EXPECT_EQ(restored.formed_text(), engine.formed_text());
}

// Block-scoped flow modes live in the stored events: after a load a close pops the frame it would have
// popped before, and an undone open still has none.
TEST_F(SessionStoreTest, FlowFramesSurviveASaveAndALoad) {
  Engine engine;
  engine.push_typed_text("one");
  engine.run_command("open literal");
  engine.run_command("open manual");
  // This takes back the second open, so only the literal frame remains, although all the commands
  // are kept as events.
  engine.run_command("undo");
  ASSERT_TRUE(store().save_session("s-1", engine).ok());
  const auto load = [&] {
    Result<StoredSession> stored = store().load_session("s-1");
    // The lambda returns a value, which rules out ASSERT. On a failed load it hands back an empty
    // engine and the later frame checks fail.
    EXPECT_TRUE(stored.ok()) << stored.error();
    return stored.ok() ? Engine::restore(stored->tokens, stored->events, stored->macros) : Engine();
  };

  Engine restored = load();
  ASSERT_EQ(restored.open_flow_frames(), engine.open_flow_frames());
  ASSERT_EQ(restored.open_flow_frames().size(), 1u);
  // The command runs on both engines, so the restored one is compared with the one that was never
  // stored.
  EXPECT_EQ(restored.run_command("close"), engine.run_command("close"));
  EXPECT_EQ(restored.folded()->flow, FlowState{});
  // A second close finds nothing to pop. If the undone open had come back on load, it would be
  // closed here instead of giving an error.
  EXPECT_EQ(restored.run_command("close"),
            (std::vector<Outcome>{Outcome{Outcome::BlockError{BlockError{BlockError::NoOpenBlock{}}}}}));

  // The close is stored too: the next load finds the frame closed.
  ASSERT_TRUE(store().save_session("s-1", restored).ok());
  EXPECT_TRUE(load().open_flow_frames().empty());
}

TEST_F(SessionStoreTest, SavesAreIncremental) {
  Engine engine = sample_engine();
  // Three tokens, three events and one macro are written by the first save.
  EXPECT_EQ(rows_written_by_save(engine), 3 + 3 + 1);
  EXPECT_EQ(rows_written_by_save(engine), 0);

  // A status change rewrites that event alone, payload included.
  engine.cancel_pending({1}, EventStatus::Cancelled);
  EXPECT_EQ(rows_written_by_save(engine), 1);
  EXPECT_EQ(column("SELECT status FROM events WHERE seq = 1"), "cancelled");

  // A changed payload with an unchanged status is not written.
  const std::string stored_payload = column("SELECT payload_json FROM events WHERE seq = 2");
  // Events are compared by status alone. Code that edits a payload in place must also change the
  // status for the edit to reach the database.
  engine.events[2].payload = EventPayload{EventPayload::Marker{"renamed", 1}};
  EXPECT_EQ(rows_written_by_save(engine), 0);
  EXPECT_EQ(column("SELECT payload_json FROM events WHERE seq = 2"), stored_payload);

  // New words only.
  engine.push_typed_text("more");
  EXPECT_EQ(rows_written_by_save(engine), 1);
  EXPECT_EQ(count("tokens"), 4);
}

TEST_F(SessionStoreTest, StoredTokenTextIsKept) {
  // Puts a row in without the store knowing, so its bookkeeping holds nothing for this session
  // when the save starts.
  exec("INSERT INTO tokens VALUES ('s-1', 0, 'stored', 0, 0, 1.0, 0, 'speech')");
  Engine engine;
  engine.push_typed_text("fresh words");
  // The engine has two tokens, but seq 0 is already taken. "fresh" does not overwrite "stored",
  // and only "words" is written, at seq 1.
  EXPECT_EQ(rows_written_by_save(engine), 1);
  EXPECT_EQ(column("SELECT text FROM tokens ORDER BY seq"), "stored|words");
}

TEST_F(SessionStoreTest, FailedSaveLeavesBookkeepingSoTheNextSaveWritesEverything) {
  Engine engine = sample_engine();
  ASSERT_TRUE(store().save_session("s-1", engine).ok());
  engine.push_typed_text("later words");
  engine.cancel_pending({2}, EventStatus::Cancelled);
  engine.user_macros["extra"] = {Call{"delete", {}}};

  // Ten milliseconds is enough for the save to give up soon while the lock is held, rather than
  // stall the test.
  sqlite3_busy_timeout(db(), 10);
  {
    WriteLock lock(path());
    Status failed = store().save_session("s-1", engine);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "database is locked");
    // Autocommit being on means that no transaction is left open on the store's connection. A
    // leftover one would get in the way of the next save.
    EXPECT_EQ(sqlite3_get_autocommit(db()), 1);  // rolled back
  }
  // The count still says three although the engine holds five. Had the failed save raised it, the
  // two later words would be taken as stored and lost.
  EXPECT_EQ(store().saved_token_counts.at("s-1"), 3u);

  // Two new tokens, one event with a changed status, then the macro set: one old row deleted and
  // two written, six in all.
  EXPECT_EQ(rows_written_by_save(engine), 2 + 1 + 1 + 2);  // tokens, event, macros deleted and written
  EXPECT_EQ(count("tokens"), 5);
  EXPECT_EQ(column("SELECT status FROM events WHERE seq = 2"), "cancelled");
  EXPECT_EQ(column("SELECT name FROM macros ORDER BY name"), "cleanup|extra");
}

TEST_F(SessionStoreTest, UnbindableValueFailsTheWholeSave) {
  Engine engine;
  engine.push_typed_text("one two");
  // SQLite integers are signed 64-bit, so this value cannot be bound. It sits on the second token
  // so that the first one is valid and must be absent too.
  engine.tokens[1].t_end_ms = std::numeric_limits<std::uint64_t>::max();
  Status saved = store().save_session("s-1", engine);
  ASSERT_FALSE(saved.ok());
  EXPECT_NE(saved.error().find("18446744073709551615"), std::string::npos) << saved.error();
  EXPECT_EQ(count("tokens"), 0);
  // Nothing may be recorded as saved after the rollback, or a later save of a corrected engine
  // would skip these rows.
  EXPECT_TRUE(store().saved_token_counts.empty());
  EXPECT_FALSE(store().saved_macros_text.has_value());
}

TEST_F(SessionStoreTest, MacroSetIsRewrittenWholeOnAnyChange) {
  Engine engine;
  engine.user_macros = {{"a", {Call{"delete", {}}}}, {"b", {Call{"trim_fillers", {}}}}};
  EXPECT_EQ(rows_written_by_save(engine), 2);
  EXPECT_EQ(column("SELECT chain_json FROM macros WHERE name = 'a'"), R"([{"func":"delete"}])");
  // The whole set is remembered as one JSON text, and a save compares against it to decide whether
  // macros need writing. A call without arguments has no "args" key.
  EXPECT_EQ(store().saved_macros_text, R"({"a":[{"func":"delete"}],"b":[{"func":"trim_fillers"}]})");
  EXPECT_EQ(rows_written_by_save(engine), 0);

  struct Change {
    const char* what;
    // The table's lambdas capture nothing, which is what lets them convert to a plain function
    // pointer.
    void (*apply)(Engine&);
    int rows;  // deleted plus inserted
  };
  // The changes build on one another, so their order matters: "new" replaces two rows with three,
  // "removed" then replaces those three with two, and the last two swap two for two.
  const Change changes[] = {
      {"new", [](Engine& e) { e.user_macros["c"] = {Call{"polish", {}}}; }, 2 + 3},
      {"removed", [](Engine& e) { e.user_macros.erase("c"); }, 3 + 2},
      {"edited", [](Engine& e) { e.user_macros["a"].push_back(Call{"polish", {}}); }, 2 + 2},
      {"argument", [](Engine& e) { e.user_macros["b"][0].args["count"] = ArgValue{ArgValue::Int{3}}; }, 2 + 2},
  };
  for (const Change& change : changes) {
    change.apply(engine);
    EXPECT_EQ(rows_written_by_save(engine), change.rows) << change.what;
  }
  EXPECT_EQ(column("SELECT chain_json FROM macros WHERE name = 'b'"),
            R"([{"func":"trim_fillers","args":{"count":{"int":3}}}])");
}

// A save whose only change is the macros against a database another connection holds locked: it waits
// for the lock (the busy handler runs) and succeeds once the other writer lets go.
TEST_F(SessionStoreTest, AMacrosOnlySaveWaitsForAnotherWritersLock) {
  Engine engine;
  // Saves the empty engine first, so that the macros are the only difference left for the save
  // under test.
  ASSERT_TRUE(store().save_session("s-1", engine).ok());
  engine.user_macros = {{"a", {Call{"delete", {}}}}};

  struct Other {
    sqlite3* db = nullptr;
    int waits = 0;
  } other;
  ASSERT_EQ(sqlite3_open(path().c_str(), &other.db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  // The first wait is where the other writer lets go.
  sqlite3_busy_handler(
      db(),
      [](void* data, int) {
        auto* o = static_cast<Other*>(data);
        // Only the first call commits. Later calls would find no transaction to end.
        if (o->waits++ == 0) sqlite3_exec(o->db, "COMMIT", nullptr, nullptr, nullptr);
        // A nonzero return tells SQLite to try for the lock again; zero would make the save fail
        // as busy.
        return 1;
      },
      &other);

  Status saved = store().save_session("s-1", engine);
  // The handler holds a pointer to a local variable, so it is removed before that variable's
  // connection is closed.
  sqlite3_busy_handler(db(), nullptr, nullptr);
  sqlite3_close(other.db);
  ASSERT_TRUE(saved.ok()) << saved.error();
  // SQLite reports busy without calling the handler when a transaction that has already read asks
  // to write. At least one wait shows that the save asks for the lock in a way that can wait.
  EXPECT_GE(other.waits, 1);
  EXPECT_EQ(column("SELECT name FROM macros"), "a");
}

TEST_F(SessionStoreTest, MalformedRowsFailTheLoad) {
  // Each row breaks one column. The number in the message is the row's position in the result, not
  // its seq: the row with seq -1 is still reported as row 0.
  const std::pair<const char*, const char*> cases[] = {
      {"INSERT INTO tokens VALUES ('s-1', 0, 'a', NULL, 0, 1.0, 0, 'speech')",
       "tokens row 0: t_start_ms is not a non-negative integer"},
      {"INSERT INTO tokens VALUES ('s-1', -1, 'a', 0, 0, 1.0, 0, 'speech')",
       "tokens row 0: seq is not a non-negative integer"},
      {"INSERT INTO tokens VALUES ('s-1', 0, 'a', 0, 0, NULL, 0, 'speech')", "tokens row 0: conf is not a number"},
      {"INSERT INTO tokens VALUES ('s-1', 0, 'a', 0, 0, 'high', 0, 'speech')", "tokens row 0: conf is not a number"},
      {"INSERT INTO events VALUES ('s-1', 0, 'marker', '{}', -3, NULL, 'applied', 0, 0)",
       "events row 0: span_start_tok is not a non-negative integer"},
      {"INSERT INTO events VALUES ('s-1', 0, 'marker', '{}', NULL, NULL, 'applied', 0, -1)",
       "events row 0: watermark is not a non-negative integer"},
  };
  for (const auto& [row, error] : cases) {
    // Each case must be the only row, otherwise an earlier bad row would be reported instead.
    exec("DELETE FROM tokens; DELETE FROM events");
    exec(row);
    Result<StoredSession> stored = store().load_session("s-1");
    ASSERT_FALSE(stored.ok()) << row;
    EXPECT_EQ(stored.error(), error) << row;
  }
}

TEST_F(SessionStoreTest, ReadableFallbacks) {
  // The rows below use kinds and statuses that the table's CHECK constraints refuse, so the checks
  // are turned off on this connection.
  exec("PRAGMA ignore_check_constraints = 1");
  exec("INSERT INTO tokens VALUES ('s-1', 0, 'a', 0, 1, 1, 0, 'speech'), ('s-1', 1, 'b', 0, 1, 0.5, 0, 'flushed_wake'),"
       "('s-1', 2, '', 0, 1, 1.0, 0, 'other')");
  // The first payload is valid JSON without a known payload, the second is not JSON, and the third
  // reads well but carries an unknown kind and status.
  exec(R"(INSERT INTO events VALUES
       ('s-1', 0, 'marker', '{}', 1, 2, 'pending', 5, 1),
       ('s-1', 1, 'undo', 'not json', 2, NULL, 'cancelled', 0, 1),
       ('s-1', 2, 'mystery', '{"marker":{"name":"m","at_tok":0}}', NULL, NULL, 'odd', 0, 2))");
  // An empty chain still counts as a macro, text that is not JSON drops the macro, and a call may
  // also be written as an array such as ["delete"].
  exec(R"(INSERT INTO macros VALUES ('empty', '[]', 0), ('broken', 'not json', 0), ('ok', '[["delete"]]', 0))");

  Result<StoredSession> stored = store().load_session("s-1");
  ASSERT_TRUE(stored.ok()) << stored.error();
  ASSERT_EQ(stored->tokens.size(), 3u);
  EXPECT_EQ(stored->tokens[0].conf, 1.0f);
  EXPECT_EQ(stored->tokens[1].conf, 0.5f);
  // An unknown token kind is read as speech instead of failing the load.
  const TokenKind kinds[] = {TokenKind::Speech, TokenKind::FlushedWake, TokenKind::Speech};
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(stored->tokens[i].kind, kinds[i]) << i;

  ASSERT_EQ(stored->events.size(), 3u);
  const Event& empty_object = stored->events[0];
  EXPECT_EQ(empty_object.payload, inert_event_payload());
  EXPECT_EQ(empty_object.kind, EventKind::Marker);
  EXPECT_EQ(empty_object.status, EventStatus::Pending);
  EXPECT_EQ(empty_object.span, (TokenRange{1, 2}));
  EXPECT_EQ(empty_object.created_at, 5);
  const Event& not_json = stored->events[1];
  EXPECT_EQ(std::get<EventPayload::Confirm>(not_json.payload.value).target_event_seq, 18446744073709551615u);
  EXPECT_EQ(not_json.kind, EventKind::Undo);
  EXPECT_EQ(not_json.status, EventStatus::Cancelled);
  EXPECT_FALSE(not_json.span.has_value());  // one end alone is no span
  // The kind comes from its own column and is not worked out from the payload: an unknown kind
  // becomes Op even though the payload is a marker.
  EXPECT_EQ(stored->events[2].kind, EventKind::Op);
  EXPECT_EQ(stored->events[2].status, EventStatus::Applied);
  EXPECT_EQ(stored->events[2].payload, (EventPayload{EventPayload::Marker{"m", 0}}));

  const std::map<std::string, std::vector<Call>> macros = {{"empty", {}}, {"ok", {Call{"delete", {}}}}};
  EXPECT_EQ(stored->macros, macros);
  EXPECT_EQ(store().load_macros().value(), macros);
  // The raw text is kept by seq for the two payloads that could not be read. Event 2 is missing
  // here because its payload was readable.
  EXPECT_EQ(store().unreadable_payloads.at("s-1"), (std::map<std::uint64_t, std::string>{{0, "{}"}, {1, "not json"}}));
}

TEST_F(SessionStoreTest, UnreadablePayloadKeepsItsStoredText) {
  exec("INSERT INTO events VALUES ('s-1', 0, 'op', 'from a newer version', NULL, NULL, 'pending', 0, 0)");
  Result<StoredSession> stored = store().load_session("s-1");
  ASSERT_TRUE(stored.ok()) << stored.error();
  // The op was pending, so restoring cancels it. That change of status is what makes the next save
  // rewrite the row.
  Engine engine = Engine::restore(stored->tokens, stored->events, stored->macros);
  engine.append_event(EventKind::Marker, EventPayload{EventPayload::Marker{"m", 0}}, std::nullopt, EventStatus::Applied);

  ASSERT_TRUE(store().save_session("s-1", engine).ok());
  // The row gets its new status but keeps the old text. Writing the inert payload here would
  // destroy data that another version may understand.
  EXPECT_EQ(column("SELECT payload_json || ' ' || status FROM events ORDER BY seq"),
            "from a newer version cancelled|" + write_event_payload_json(engine.events[1].payload) + " applied");

  // A payload the engine has replaced is written as it is now.
  engine.events[0].payload = EventPayload{EventPayload::Confirm{1}};
  // The status has to change along with the payload, since a changed payload alone is not written.
  engine.events[0].status = EventStatus::Applied;
  ASSERT_TRUE(store().save_session("s-1", engine).ok());
  EXPECT_EQ(column("SELECT payload_json FROM events WHERE seq = 0"), R"({"confirm":{"target_event_seq":1}})");

  // Clearing or replacing the session forgets the stored texts.
  exec("UPDATE events SET payload_json = 'junk' WHERE seq = 0");
  // This load records the junk text again, so there is an entry for clear_session to remove.
  ASSERT_TRUE(store().load_session("s-1").ok());
  ASSERT_TRUE(store().unreadable_payloads.contains("s-1"));
  ASSERT_TRUE(store().clear_session("s-1").ok());
  EXPECT_FALSE(store().unreadable_payloads.contains("s-1"));
  exec("INSERT INTO events VALUES ('s-1', 0, 'op', 'junk', NULL, NULL, 'applied', 0, 0)");
  ASSERT_TRUE(store().load_session("s-1").ok());
  ASSERT_TRUE(store().replace_session("s-1", Engine()).ok());
  EXPECT_FALSE(store().unreadable_payloads.contains("s-1"));
}

TEST_F(SessionStoreTest, UnreadableMacroRowsSurviveARewrite) {
  // Of these rows only "kept" can be read. The distinct creation times show afterwards which rows
  // were left alone and which were written again.
  exec(R"(INSERT INTO macros VALUES ('odd', 'not json', 7), ('clash', '{"x"', 8), ('kept', '[["delete"]]', 9))");
  exec(R"(INSERT INTO macros VALUES (NULL, '[]', 4))");
  Engine engine;
  engine.user_macros = store().load_macros().value();
  ASSERT_EQ(engine.user_macros.size(), 1u);  // only "kept" reads
  engine.user_macros["clash"] = {Call{"polish", {}}};

  // Rows that cannot be read stay as they were, with times 7 and 4, while "kept" is rewritten with
  // time 0. The unreadable "clash" gives way because the engine now defines a macro of that name.
  ASSERT_TRUE(store().save_session("s-1", engine).ok());
  EXPECT_EQ(column("SELECT coalesce(name, 'NULL') || ' ' || chain_json || ' ' || created_at FROM macros ORDER BY name"),
            "NULL [] 4|clash [{\"func\":\"polish\"}] 0|kept [{\"func\":\"delete\"}] 0|odd not json 7");
}

TEST_F(SessionStoreTest, ReplaceSessionHoldsExactlyTheEngine) {
  const Engine old_content = sample_engine();
  ASSERT_TRUE(store().save_session("s-1", old_content).ok());
  ASSERT_TRUE(store().save_session("s-2", old_content).ok());
  Engine engine;
  engine.push_typed_text("new");
  // With the same macros as already saved, the replacement writes no macro rows, which keeps the
  // count below to tokens and events.
  engine.user_macros = old_content.user_macros;

  sqlite3_busy_timeout(db(), 10);
  {
    WriteLock lock(path());
    EXPECT_FALSE(store().replace_session("s-1", engine).ok());
  }
  // The replace failed, so both the old rows and the old bookkeeping must still be there.
  EXPECT_EQ(count("tokens WHERE session_id = 's-1'"), 3);
  EXPECT_EQ(store().saved_token_counts.at("s-1"), 3u);

  const int before = sqlite3_total_changes(db());
  ASSERT_TRUE(store().replace_session("s-1", engine).ok());
  EXPECT_EQ(sqlite3_total_changes(db()) - before, 3 + 3 + 1);  // deleted, then one token written
  EXPECT_EQ(column("SELECT text FROM tokens WHERE session_id = 's-1'"), "new");
  EXPECT_EQ(count("events WHERE session_id = 's-1'"), 0);
  EXPECT_EQ(count("tokens WHERE session_id = 's-2'"), 3);
  // The bookkeeping now describes the new engine: one token and no events. That is why the save at
  // the end finds nothing to write.
  EXPECT_EQ(store().saved_token_counts.at("s-1"), 1u);
  EXPECT_TRUE(store().saved_event_statuses.at("s-1").empty());
  EXPECT_EQ(rows_written_by_save(engine), 0);
}

TEST_F(SessionStoreTest, ClearSessionThenSaveWritesAfresh) {
  Engine ten;
  ten.push_typed_text("one two three four five six seven eight nine ten");
  ASSERT_TRUE(store().save_session("s-1", ten).ok());
  ASSERT_TRUE(store().clear_session("s-1").ok());
  EXPECT_EQ(count("tokens"), 0);
  // Clearing sets the count to zero. If it stayed at ten, the next engine's three tokens would
  // look already saved and none would be written.
  EXPECT_EQ(store().saved_token_counts.at("s-1"), 0u);

  Engine three;
  three.push_typed_text("a b c");
  ASSERT_TRUE(store().save_session("s-1", three).ok());
  EXPECT_EQ(column("SELECT text FROM tokens ORDER BY seq"), "a|b|c");
}

TEST_F(SessionStoreTest, EnsureSessionKeepsAnExistingRow) {
  ASSERT_TRUE(store().ensure_session("s-5", 5).ok());
  // The second call succeeds but leaves the row alone, so the time stays 5 instead of becoming 9.
  ASSERT_TRUE(store().ensure_session("s-5", 9).ok());
  EXPECT_EQ(column("SELECT created_at FROM sessions WHERE id = 's-5'"), "5");
}

TEST_F(SessionStoreTest, CreateSessionPicksAFreeId) {
  EXPECT_EQ(store().create_session(100).value(), "s-100");
  // A taken id gets a two-digit suffix that starts at 02.
  EXPECT_EQ(store().create_session(100).value(), "s-100-02");
  EXPECT_EQ(store().create_session(100).value(), "s-100-03");
  EXPECT_EQ(store().create_session(101).value(), "s-101");
  EXPECT_EQ(column("SELECT id || ' ' || created_at FROM sessions ORDER BY id"),
            "s-100 100|s-100-02 100|s-100-03 100|s-101 101");
  EXPECT_EQ(store().newest_session_id().value(), "s-101");

  // Uses up suffixes 04 to 99. With the plain id, 02 and 03, that makes 99 sessions for time 100,
  // and the one for time 101 brings the table to 100.
  for (int i = 4; i <= 99; ++i) ASSERT_TRUE(store().create_session(100).ok());
  Result<std::string> full = store().create_session(100);
  // With the suffixes used up, the call fails rather than going on to three digits, and no row is
  // added.
  EXPECT_FALSE(full.ok());
  EXPECT_EQ(count("sessions"), 100);
}

TEST_F(SessionStoreTest, NewestSessionId) {
  struct Case {
    const char* rows;
    std::optional<std::string> newest;
  };
  // "captures" and "practice" are passed over even when they are newer than the rest. With equal
  // times the greatest id in text order wins: "s-5-02" over "s-5" and "s-4".
  const Case cases[] = {
      {"", std::nullopt},
      {"('captures', 9), ('practice', 9)", std::nullopt},
      {"('s-1', 1), ('s-3', 3), ('s-2', 2)", "s-3"},
      {"('s-5', 5), ('s-5-02', 5), ('s-4', 5)", "s-5-02"},
      {"('s-1', 1), ('captures', 9), ('practice', 8)", "s-1"},
  };
  for (const Case& c : cases) {
    exec("DELETE FROM sessions");
    if (*c.rows != '\0') exec(std::string("INSERT INTO sessions (id, created_at) VALUES ") + c.rows);
    Result<std::optional<std::string>> newest = store().newest_session_id();
    ASSERT_TRUE(newest.ok()) << newest.error();
    EXPECT_EQ(*newest, c.newest) << c.rows;
  }
}

TEST_F(SessionStoreTest, SessionRowsNewestFirstWithTwelveTokenPreviews) {
  exec("INSERT INTO sessions (id, created_at) VALUES ('s-5', 5), ('s-5-02', 5), ('s-9', 9), ('practice', 1)");
  Engine long_session;
  // Thirteen words, one more than a preview shows.
  long_session.push_typed_text("one two three four five six seven eight nine ten eleven twelve thirteen");
  ASSERT_TRUE(store().save_session("s-5", long_session).ok());
  Engine short_session;
  short_session.push_typed_text("hello there");
  ASSERT_TRUE(store().save_session("practice", short_session).ok());

  Result<std::vector<SessionRow>> rows = store().list_session_rows();
  ASSERT_TRUE(rows.ok()) << rows.error();
  std::string listed;
  for (const SessionRow& row : *rows) {
    listed += row.id + " " + std::to_string(row.created_at) + " [" + row.preview + "]\n";
  }
  // Rows are ordered by time and then by id, both descending, so "s-5-02" comes before "s-5".
  // Unlike newest_session_id, the list does include "practice".
  EXPECT_EQ(listed,
            "s-9 9 []\n"
            "s-5-02 5 []\n"
            "s-5 5 [one two three four five six seven eight nine ten eleven twelve]\n"
            "practice 1 [hello there]\n");

  // SQLite keeps text that is no number as text even in an integer column, and sorts text above
  // integers, so this row is still the first one in descending order.
  exec("UPDATE sessions SET created_at = 'soon' WHERE id = 's-9'");
  EXPECT_EQ(store().list_session_rows().error(), "sessions row 0: created_at is not an integer");
}

TEST_F(SessionStoreTest, APreviewFollowsEveryWriteOfTheFirstTokens) {
  ASSERT_TRUE(store().ensure_session("s-1", 1).ok());
  const auto preview = [&] {
    Result<std::vector<SessionRow>> rows = store().list_session_rows();
    EXPECT_TRUE(rows.ok() && rows->size() == 1u);
    // The "?" matches none of the expected previews, so a failed listing also fails the
    // comparison.
    return rows.ok() && !rows->empty() ? rows->front().preview : "?";
  };
  EXPECT_EQ(preview(), "");
  Engine engine;
  engine.push_typed_text("a b");
  ASSERT_TRUE(store().save_session("s-1", engine).ok());
  EXPECT_EQ(preview(), "a b");
  // Twelve more words bring the total to fourteen. The preview takes in the new ones up to the
  // twelfth, "l", and leaves out "m" and "n".
  engine.push_typed_text("c d e f g h i j k l m n");
  ASSERT_TRUE(store().save_session("s-1", engine).ok());
  EXPECT_EQ(preview(), "a b c d e f g h i j k l");

  Engine other;
  other.push_typed_text("x");
  ASSERT_TRUE(store().replace_session("s-1", other).ok());
  EXPECT_EQ(preview(), "x");
  ASSERT_TRUE(store().clear_session("s-1").ok());
  EXPECT_EQ(preview(), "");
  ASSERT_TRUE(store().save_session("s-1", other).ok());
  ASSERT_TRUE(store().delete_session("s-1").ok());
  // The same id is created again after the delete, and its preview must not bring back the "x" of
  // the deleted session.
  ASSERT_TRUE(store().ensure_session("s-1", 1).ok());
  EXPECT_EQ(preview(), "");
}

TEST_F(SessionStoreTest, DeleteSessionTakesAllFourOrNone) {
  const Engine engine = sample_engine();
  for (const char* id : {"s-1", "s-2"}) {
    ASSERT_TRUE(store().ensure_session(id, 1).ok());
    ASSERT_TRUE(store().save_session(id, engine).ok());
    exec(std::string("INSERT INTO snapshots (session_id, event_seq, doc_blob) VALUES ('") + id + "', 0, x'00')");
  }
  const std::string kept = "SELECT (SELECT count(*) FROM tokens) || ' ' || (SELECT count(*) FROM events) || ' ' || "
                           "(SELECT count(*) FROM snapshots) || ' ' || (SELECT count(*) FROM sessions)";
  // Each session has three tokens, three events, one snapshot and one sessions row, so two of them
  // give 6 6 2 2.
  ASSERT_EQ(column(kept), "6 6 2 2");

  // Makes the delete fail at the sessions table, so rows already removed from the other tables
  // have to come back through the rollback.
  exec("CREATE TRIGGER keep_sessions BEFORE DELETE ON sessions BEGIN SELECT RAISE(ABORT, 'sessions are kept'); END");
  EXPECT_EQ(store().delete_session("s-1").error(), "sessions are kept");
  EXPECT_EQ(column(kept), "6 6 2 2");
  // The rows are still stored, so the count must stay as well.
  EXPECT_EQ(store().saved_token_counts.at("s-1"), 3u);
  exec("DROP TRIGGER keep_sessions");

  // Deleting an unknown id succeeds and changes nothing.
  ASSERT_TRUE(store().delete_session("s-404").ok());
  EXPECT_EQ(column(kept), "6 6 2 2");
  ASSERT_TRUE(store().delete_session("s-1").ok());
  EXPECT_EQ(column(kept), "3 3 1 1");
  EXPECT_EQ(column("SELECT DISTINCT session_id FROM tokens"), "s-2");
  // Deleting removes the entry altogether, whereas clear_session leaves it at zero.
  EXPECT_FALSE(store().saved_token_counts.contains("s-1"));

  // A session stored later under the deleted id is written whole.
  ASSERT_TRUE(store().save_session("s-1", engine).ok());
  // With a leftover count of three, this save would have taken the tokens as stored and written
  // none of them.
  EXPECT_EQ(count("tokens WHERE session_id = 's-1'"), 3);
  EXPECT_EQ(count("events WHERE session_id = 's-1'"), 3);
}

}  // namespace
}  // namespace quillon
