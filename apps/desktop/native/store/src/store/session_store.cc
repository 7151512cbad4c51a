// Sessions in the store: their rows, the incremental save with its bookkeeping, and reading a session
// back. Every statement that writes runs inside one transaction that is committed whole or rolled back.
#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/call_json.h"
#include "records/event_payload_json.h"
#include "records/json_writer.h"
#include "store/store.h"

namespace quillon {
namespace {

// OR IGNORE skips a row that collides with a stored key, so writing a token a second time leaves
// the stored row as it was.
constexpr std::string_view kInsertTokenSql =
    "INSERT OR IGNORE INTO tokens\n"
    "      (session_id, seq, text, t_start_ms, t_end_ms, conf, utterance_id, kind)\n"
    "      VALUES (?1,?2,?3,?4,?5,?6,?7,?8)";
// OR REPLACE lets write_session_rows save a changed status by writing the whole event again; a
// plain INSERT would fail on a colliding key.
constexpr std::string_view kInsertEventSql =
    "INSERT OR REPLACE INTO events\n"
    "      (session_id, seq, kind, payload_json, span_start_tok, span_end_tok,\n"
    "       status, created_at, watermark)\n"
    "      VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9)";
// Macros that come from the engine are stored with created_at 0. Only rows restored by
// write_macros keep another value.
constexpr std::string_view kInsertMacroSql = "INSERT INTO macros (name, chain_json, created_at) VALUES (?1,?2,0)";
constexpr std::string_view kSelectTokensSql =
    "SELECT seq, text, t_start_ms, t_end_ms, conf, utterance_id, kind\n"
    "      FROM tokens WHERE session_id = ?1 ORDER BY seq";
constexpr std::string_view kSelectEventsSql =
    "SELECT seq, kind, payload_json, span_start_tok, span_end_tok, status,\n"
    "      created_at, watermark\n"
    "      FROM events WHERE session_id = ?1 ORDER BY seq";

// The id settles ties between sessions created at the same time, so the order is the same on each
// call.
constexpr std::string_view kListSessionsSql = "SELECT id, created_at FROM sessions ORDER BY created_at DESC, id DESC";
// The same rows with their previews, read in one statement when none is known yet.
constexpr std::string_view kListSessionsWithPreviewsSql =
    "SELECT s.id, s.created_at,\n"
    "                        COALESCE((SELECT group_concat(t.text, ' ') FROM\n"
    "                          (SELECT text FROM tokens WHERE session_id = s.id ORDER BY seq LIMIT 12) t\n"
    "                        ), '')\n"
    "                 FROM sessions s ORDER BY s.created_at DESC, s.id DESC";
constexpr std::string_view kPreviewSql = "SELECT text FROM tokens WHERE session_id = ?1 ORDER BY seq LIMIT ?2";
// kListSessionsWithPreviewsSql spells out the same 12 in its text, so both must change together or
// the two ways of building a preview would disagree.
constexpr std::int64_t kPreviewTokens = 12;  // a session's preview: the texts of its first 12 tokens

// event_kind_from_text searches this list. A kind left out of it would be written under its own
// name but read back as Op.
constexpr EventKind kEventKinds[] = {EventKind::Op,      EventKind::Marker, EventKind::BlockOpen, EventKind::BlockClose,
                                     EventKind::Scratch, EventKind::Undo,   EventKind::Redo,      EventKind::Confirm,
                                     EventKind::Variable, EventKind::Flow};

// A statement handed out by the cache is left reset, so no finished or failed step keeps it busy.
class ResetOnExit {
 public:
  explicit ResetOnExit(SqlStatement& statement) : statement_(statement) {}
  // Only the run state is cleared; SQLite keeps the bindings, so each user must bind every
  // parameter again. The code returned by sqlite3_reset repeats the last step's error, which the
  // caller already has, and is dropped.
  ~ResetOnExit() { sqlite3_reset(statement_.handle()); }
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;

 private:
  SqlStatement& statement_;
};

Status execute(sqlite3* db, std::string_view sql) {
  QUILLON_TRY_ASSIGN(SqlStatement statement, SqlStatement::prepare(db, sql));
  return statement.run();
}

// Executes one statement with the session id as ?1.
Status execute_for_session(sqlite3* db, std::string_view sql, std::string_view id) {
  QUILLON_TRY_ASSIGN(SqlStatement statement, SqlStatement::prepare(db, sql));
  QUILLON_TRY(statement.bind_text(1, id));
  return statement.run();
}


// Runs `body` between "BEGIN DEFERRED" and "COMMIT". On any failure the transaction, when one is still
// open, is rolled back (a failing rollback changes nothing about the answer) and the failure's text
// is returned.
template <class Body>
Status in_transaction(sqlite3* db, Body&& body) {
  // If BEGIN fails there is nothing to undo and the error goes straight back. DEFERRED takes no
  // lock yet; the first read or write in the body does.
  QUILLON_TRY(execute(db, "BEGIN DEFERRED"));
  Status outcome = body();
  // COMMIT can fail too, for example on a busy database. The transaction is then still open and
  // the next line ends it.
  if (outcome) outcome = execute(db, "COMMIT");
  // Autocommit is 0 only while a transaction is open. SQLite ends some failed transactions by
  // itself, and a ROLLBACK would then have nothing to act on.
  if (!outcome && sqlite3_get_autocommit(db) == 0) (void)execute(db, "ROLLBACK");
  return outcome;
}

// The macro map as one compact JSON object: names in byte order, each with its call list.
std::string macros_text_of(const std::map<std::string, std::vector<Call>>& macros) {
  // save_session and replace_session compare this text with the last saved one to decide whether
  // the macros table needs rewriting, so equal maps must give equal texts. The map's sorted order
  // ensures that.
  std::string text = "{";
  for (const auto& [name, chain] : macros) {
    // A length of 1 means only the opening brace is there, so the first entry gets no comma. An
    // empty map gives {}.
    if (text.size() > 1) text += ',';
    append_json_string(text, name);
    text += ':';
    text += call_chain_to_json_text(chain);
  }
  text += '}';
  return text;
}

Status write_token(SqlStatement& insert, std::string_view id, const Token& token) {
  // The statement is shared across calls, so it is reset on every way out. Without that, binding
  // the next token would be refused.
  ResetOnExit reset(insert);
  Status r = insert.bind_text(1, id);
  if (r) r = bind_unsigned(insert, 2, token.seq);
  if (r) r = insert.bind_text(3, token.text);
  if (r) r = bind_unsigned(insert, 4, token.t_start_ms);
  if (r) r = bind_unsigned(insert, 5, token.t_end_ms);
  // Widening a float to a double is exact, so read_token gets the same value back when it narrows
  // it.
  if (r) r = insert.bind_double(6, static_cast<double>(token.conf));
  if (r) r = bind_unsigned(insert, 7, token.utterance_id);
  if (r) r = insert.bind_text(8, token_kind_name(token.kind));
  if (r) r = insert.run();
  return r;
}

Status write_event(SqlStatement& insert, std::string_view id, const Event& event, std::string_view payload_json) {
  ResetOnExit reset(insert);
  Status r = insert.bind_text(1, id);
  if (r) r = bind_unsigned(insert, 2, event.seq);
  if (r) r = insert.bind_text(3, event_kind_name(event.kind));
  if (r) r = insert.bind_text(4, payload_json);
  // A span is stored as two numbers or as two NULLs. The NULLs are bound explicitly because a
  // reset keeps the bindings, and the previous event's span would otherwise be written here.
  if (event.span) {
    if (r) r = bind_unsigned(insert, 5, event.span->start_tok);
    if (r) r = bind_unsigned(insert, 6, event.span->end_tok);
  } else {
    if (r) r = insert.bind_null(5);
    if (r) r = insert.bind_null(6);
  }
  if (r) r = insert.bind_text(7, event_status_name(event.status));
  if (r) r = insert.bind_int64(8, event.created_at);
  if (r) r = bind_unsigned(insert, 9, event.watermark);
  if (r) r = insert.run();
  return r;
}

// Where a session's rows start for one write: the tokens already written, the statuses already
// written, and the stored texts of payloads that loaded unreadable.
struct WriteMarks {
  // The defaults describe a session with nothing written yet: count 0 and null pointers make
  // write_session_rows write every token and event.
  std::uint64_t token_count = 0;
  // This pointer and the next borrow from the store's bookkeeping maps, which must not change
  // until the write is done; record_saved updates them only after the commit.
  const std::vector<EventStatus>* statuses = nullptr;
  const std::map<std::uint64_t, std::string>* unreadable = nullptr;
};

// Writes, inside the open transaction, the engine's tokens from the mark on and its events that are
// new or whose status differs from the one written.
Status write_session_rows(Store& store, std::string_view id, const Engine& engine, const WriteMarks& marks) {
  // Tokens before the mark are taken as already stored. With 10 saved and 13 in the engine,
  // indexes 10, 11 and 12 are written; with no new tokens the statement is not even requested.
  if (marks.token_count < engine.tokens.size()) {
    QUILLON_TRY_ASSIGN(SqlStatement* const insert, store.cached_statement(kInsertTokenSql));
    for (std::size_t i = static_cast<std::size_t>(marks.token_count); i < engine.tokens.size(); ++i) {
      QUILLON_TRY(write_token(*insert, id, engine.tokens[i]));
    }
  }

  // Requested only when the first event needs writing, so a save without event changes does not
  // touch this statement.
  SqlStatement* insert_event = nullptr;
  const EventPayload inert = inert_event_payload();
  for (std::size_t i = 0; i < engine.events.size(); ++i) {
    const Event& event = engine.events[i];
    // Events are matched by position and only the status is compared. With Applied, Pending saved
    // and Applied, Applied, Pending in the engine, index 0 is skipped, index 1 is rewritten for
    // its status and index 2 is new. A payload changed under the same status is not noticed here.
    if (marks.statuses != nullptr && i < marks.statuses->size() && (*marks.statuses)[i] == event.status) continue;
    if (insert_event == nullptr) {
      QUILLON_TRY_ASSIGN(insert_event, store.cached_statement(kInsertEventSql));
    }
    // A payload that loaded unreadable goes back as the text it was stored with.
    const std::string* original = nullptr;
    if (marks.unreadable != nullptr) {
      auto found = marks.unreadable->find(event.seq);
      // The stored text is used only while the payload is still the inert one set on loading. Once
      // the event carries another payload, that one is written.
      if (found != marks.unreadable->end() && event.payload == inert) original = &found->second;
    }
    const std::string payload_json = original != nullptr ? *original : write_event_payload_json(event.payload);
    QUILLON_TRY(write_event(*insert_event, id, event, payload_json));
  }
  return ok_status();
}

// Copies made by sqlite3_value_dup belong to the caller and must be released with
// sqlite3_value_free.
struct ValueFree {
  void operator()(sqlite3_value* value) const { sqlite3_value_free(value); }
};
using OwnedValue = std::unique_ptr<sqlite3_value, ValueFree>;

// A macros row kept as stored, its values unchanged in type and content.
struct KeptMacroRow {
  OwnedValue name;
  OwnedValue chain_json;
  OwnedValue created_at;
};

// The call list of a macros row, or none when its name or chain cannot be read.
std::optional<std::pair<std::string, std::vector<Call>>> readable_macro(const SqlStatement& row) {
  // load_macros and unreadable_macro_rows both decide with this function, so each row is either
  // loaded into the engine's map or kept as stored, never both and never neither.
  std::optional<std::string> name = row.column_text(0);
  std::optional<std::string> chain_json = row.column_text(1);
  if (!name || !chain_json) return std::nullopt;
  Result<std::vector<Call>> chain = parse_call_chain_json(*chain_json);
  if (!chain) return std::nullopt;
  return std::make_pair(std::move(*name), std::move(chain).value());
}

Result<std::vector<KeptMacroRow>> unreadable_macro_rows(sqlite3* db) {
  QUILLON_TRY_ASSIGN(SqlStatement select, SqlStatement::prepare(db, "SELECT name, chain_json, created_at FROM macros"));
  std::vector<KeptMacroRow> kept;
  for (;;) {
    QUILLON_TRY_ASSIGN(const bool row, select.step());
    if (!row) break;
    // Readable rows need no copy: the engine's map speaks for them, and write_macros writes that
    // map.
    if (readable_macro(select)) continue;
    // A column's value lasts only until the next step, so each one is duplicated to outlive the
    // query. Duplicating keeps the type, which reading as text would not.
    KeptMacroRow copy{OwnedValue(sqlite3_value_dup(sqlite3_column_value(select.handle(), 0))),
                      OwnedValue(sqlite3_value_dup(sqlite3_column_value(select.handle(), 1))),
                      OwnedValue(sqlite3_value_dup(sqlite3_column_value(select.handle(), 2)))};
    // A NULL column still gives a value object, of type NULL. A null pointer here means the copy
    // could not be allocated, and going on would lose the row when the table is emptied.
    if (!copy.name || !copy.chain_json || !copy.created_at) return make_error(std::string("out of memory"));
    kept.push_back(std::move(copy));
  }
  return kept;
}

Status bind_value(SqlStatement& statement, int index, const OwnedValue& value) {
  if (sqlite3_bind_value(statement.handle(), index, value.get()) != SQLITE_OK) {
    // The error text is read from the connection that owns the statement, so no separate handle
    // has to be passed in.
    return make_error(sqlite_error_text(sqlite3_db_handle(statement.handle())));
  }
  return ok_status();
}

// Makes the macros table hold the engine's macro map, inside the open transaction. The rows the reader
// cannot read (`kept`, read before the transaction began) stay as they are unless the engine has a
// macro of the same name.
Status write_macros(Store& store, const Engine& engine, const std::vector<KeptMacroRow>& kept) {
  sqlite3* db = store.connection();
  // Emptying the table first removes macros the engine no longer has and lets the plain INSERT
  // below run without name clashes. If a later step fails, the caller's rollback brings the old
  // rows back.
  QUILLON_TRY(execute(db, "DELETE FROM macros"));

  if (!engine.user_macros.empty()) {
    QUILLON_TRY_ASSIGN(SqlStatement* const insert, store.cached_statement(kInsertMacroSql));
    SqlStatement& statement = *insert;
    for (const auto& [name, chain] : engine.user_macros) {
      // Declared inside the loop so that the statement is reset after each macro; SQLite refuses
      // new bindings on a statement that has run and not been reset.
      ResetOnExit reset(statement);
      QUILLON_TRY(statement.bind_text(1, name));
      QUILLON_TRY(statement.bind_text(2, call_chain_to_json_text(chain)));
      QUILLON_TRY(statement.run());
    }
  }

  if (kept.empty()) return ok_status();
  QUILLON_TRY_ASSIGN(SqlStatement restore,
                     SqlStatement::prepare(db, "INSERT INTO macros (name, chain_json, created_at) VALUES (?1,?2,?3)"));
  for (const KeptMacroRow& row : kept) {
    // Only a name stored as text can equal an engine macro's name. A row whose name has another
    // type is restored without this check.
    if (sqlite3_value_type(row.name.get()) == SQLITE_TEXT) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(row.name.get()));
      // The text is fetched before its byte count, so the count belongs to the UTF-8 form, and
      // passing the length keeps zero bytes inside a name.
      const std::string name(text != nullptr ? text : "", static_cast<std::size_t>(sqlite3_value_bytes(row.name.get())));
      if (engine.user_macros.contains(name)) continue;
    }
    // Clears the run of the previous row so the new values can be bound. On the first pass it
    // changes nothing.
    sqlite3_reset(restore.handle());
    QUILLON_TRY(bind_value(restore, 1, row.name));
    QUILLON_TRY(bind_value(restore, 2, row.chain_json));
    QUILLON_TRY(bind_value(restore, 3, row.created_at));
    QUILLON_TRY(restore.run());
  }
  return ok_status();
}

// Deletes the session's tokens and events, inside the open transaction.
Status delete_session_rows(sqlite3* db, std::string_view id) {
  // Only tokens and events go. The sessions row stays, so clear_session and replace_session keep
  // the session listed, and delete_session removes it in a step of its own.
  QUILLON_TRY(execute_for_session(db, "DELETE FROM tokens WHERE session_id = ?1", id));
  return execute_for_session(db, "DELETE FROM events WHERE session_id = ?1", id);
}

// The bookkeeping after a committed save of `engine`.
void record_saved(Store& store, std::string_view id, const Engine& engine, std::optional<std::string> new_macros_text) {
  // Must run only after the commit. If a save is rolled back, the old marks still match the
  // database and the next save writes the same rows again.
  const std::string key(id);
  store.saved_token_counts[key] = engine.tokens.size();
  std::vector<EventStatus>& statuses = store.saved_event_statuses[key];
  statuses.clear();
  statuses.reserve(engine.events.size());
  for (const Event& event : engine.events) statuses.push_back(event.status);
  // No text means the macros were not rewritten, so the remembered one is still right.
  if (new_macros_text) store.saved_macros_text = std::move(new_macros_text);
}

// ---- Row readers


Result<std::uint64_t> read_unsigned(const SqlStatement& row, int index, std::string_view table, std::size_t row_index,
                                    std::string_view column) {
  // The counterpart of bind_unsigned: a value that is not an integer, or is below zero, is an
  // error naming the table, row and column. A non-negative signed value always fits the unsigned
  // type, so the cast loses nothing.
  std::optional<std::int64_t> value = row.column_int64(index);
  if (!value || *value < 0) return make_error(column_error(table, row_index, column, "a non-negative integer"));
  return static_cast<std::uint64_t>(*value);
}

Result<std::optional<std::uint64_t>> read_optional_unsigned(const SqlStatement& row, int index, std::string_view table,
                                                            std::size_t row_index, std::string_view column) {
  // Only NULL counts as absent. Any other value has to pass read_unsigned, so a negative number or
  // a text is an error and not an empty result.
  if (sqlite3_column_type(row.handle(), index) == SQLITE_NULL) return std::optional<std::uint64_t>();
  QUILLON_TRY_ASSIGN(const std::uint64_t value, read_unsigned(row, index, table, row_index, column));
  return std::optional<std::uint64_t>(value);
}

Result<Token> read_token(const SqlStatement& row, std::size_t index) {
  constexpr std::string_view kTable = "tokens";
  Token token;
  QUILLON_TRY_ASSIGN(token.seq, read_unsigned(row, 0, kTable, index, "seq"));
  QUILLON_TRY_ASSIGN(token.text, read_text_column(row, 1, kTable, index, "text"));
  QUILLON_TRY_ASSIGN(token.t_start_ms, read_unsigned(row, 2, kTable, index, "t_start_ms"));
  QUILLON_TRY_ASSIGN(token.t_end_ms, read_unsigned(row, 3, kTable, index, "t_end_ms"));
  // The value may be held as an integer, such as 1, or as a real, such as 0.5, so both are tried.
  // If neither reader gives a value, the row is an error.
  if (std::optional<std::int64_t> whole = row.column_int64(4)) {
    token.conf = static_cast<float>(*whole);
  } else if (std::optional<double> real = row.column_double(4)) {
    token.conf = static_cast<float>(*real);
  } else {
    return make_error(column_error(kTable, index, "conf", "a number"));
  }
  QUILLON_TRY_ASSIGN(token.utterance_id, read_unsigned(row, 5, kTable, index, "utterance_id"));
  QUILLON_TRY_ASSIGN(const std::string kind, read_text_column(row, 6, kTable, index, "kind"));
  // An unknown kind does not fail the load; it reads as Speech.
  token.kind = kind == token_kind_name(TokenKind::FlushedWake) ? TokenKind::FlushedWake : TokenKind::Speech;
  return token;
}

EventKind event_kind_from_text(std::string_view text) {
  for (EventKind kind : kEventKinds) {
    if (event_kind_name(kind) == text) return kind;
  }
  // Unknown text reads as Op, so one unfamiliar kind does not make the session unreadable.
  return EventKind::Op;
}

EventStatus event_status_from_text(std::string_view text) {
  // Applied is not in the list because it is the fallback below. A new status has to be added
  // here, or it would read back as Applied.
  for (EventStatus status : {EventStatus::Pending, EventStatus::Failed, EventStatus::Cancelled}) {
    if (event_status_name(status) == text) return status;
  }
  return EventStatus::Applied;
}

// An event row; `unreadable` receives the stored payload text when it does not read as a payload.
Result<Event> read_event(const SqlStatement& row, std::size_t index, std::optional<std::string>& unreadable) {
  constexpr std::string_view kTable = "events";
  Event event;
  QUILLON_TRY_ASSIGN(event.seq, read_unsigned(row, 0, kTable, index, "seq"));
  QUILLON_TRY_ASSIGN(const std::string kind, read_text_column(row, 1, kTable, index, "kind"));
  event.kind = event_kind_from_text(kind);
  QUILLON_TRY_ASSIGN(std::string payload_json, read_text_column(row, 2, kTable, index, "payload_json"));
  // A payload that does not parse does not fail the load. The event gets the inert payload, and
  // its text goes out through `unreadable`, which load_session files under the event's seq so that
  // a later save can write it back.
  if (Result<EventPayload> payload = parse_event_payload_json(payload_json)) {
    event.payload = std::move(payload).value();
  } else {
    event.payload = inert_event_payload();
    unreadable = std::move(payload_json);
  }
  QUILLON_TRY_ASSIGN(const std::optional<std::uint64_t> span_start,
                     read_optional_unsigned(row, 3, kTable, index, "span_start_tok"));
  QUILLON_TRY_ASSIGN(const std::optional<std::uint64_t> span_end,
                     read_optional_unsigned(row, 4, kTable, index, "span_end_tok"));
  // Both ends are needed. A row with a start of 4 and a NULL end loads without a span.
  if (span_start && span_end) event.span = TokenRange{*span_start, *span_end};
  QUILLON_TRY_ASSIGN(const std::string status, read_text_column(row, 5, kTable, index, "status"));
  event.status = event_status_from_text(status);
  // Read as unsigned so that a negative time is refused, then converted to the signed field; every
  // accepted value fits.
  QUILLON_TRY_ASSIGN(const std::uint64_t created_at, read_unsigned(row, 6, kTable, index, "created_at"));
  event.created_at = static_cast<std::int64_t>(created_at);
  QUILLON_TRY_ASSIGN(event.watermark, read_unsigned(row, 7, kTable, index, "watermark"));
  return event;
}

}  // namespace

Status Store::ensure_session(std::string_view id, std::uint64_t created_at) {
  // OR IGNORE makes this repeatable: for an id already present, the stored created_at stays and
  // the call succeeds.
  QUILLON_TRY_ASSIGN(SqlStatement insert,
                     SqlStatement::prepare(db_, "INSERT OR IGNORE INTO sessions (id, created_at) VALUES (?1, ?2)"));
  QUILLON_TRY(insert.bind_text(1, id));
  QUILLON_TRY(bind_unsigned(insert, 2, created_at));
  return insert.run();
}

// Tries the plain id first, then numbered ones: for now = 1700 these are s-1700, s-1700-02, up to
// s-1700-99, and the first free one is inserted and returned.
Result<std::string> Store::create_session(std::uint64_t now) {
  const std::string base = "s-" + std::to_string(now);
  QUILLON_TRY_ASSIGN(SqlStatement exists, SqlStatement::prepare(db_, "SELECT 1 FROM sessions WHERE id = ?1"));
  for (int suffix = 1; suffix <= 99; ++suffix) {
    std::string id = base;
    if (suffix > 1) {
      // Padding to two digits makes text order match number order, as in -09 before -10. The
      // session lists rely on this when they break ties on created_at by id.
      id += suffix < 10 ? "-0" : "-";
      id += std::to_string(suffix);
    }
    // The previous pass may have left the statement on a row, and it must be reset before another
    // id is bound.
    sqlite3_reset(exists.handle());
    QUILLON_TRY(exists.bind_text(1, id));
    QUILLON_TRY_ASSIGN(const bool taken, exists.step());
    if (taken) continue;
    sqlite3_reset(exists.handle());
    QUILLON_TRY(ensure_session(id, now));
    return id;
  }
  return make_error("no free session id: " + base + " to " + base + "-99 are all taken");
}

// The ids "captures" and "practice" are passed over, so they are not returned even when they are
// the newest. With no other session the result is an empty optional, which is a success and not an
// error.
Result<std::optional<std::string>> Store::newest_session_id() {
  QUILLON_TRY_ASSIGN(
      SqlStatement select,
      SqlStatement::prepare(
          db_, "SELECT id FROM sessions WHERE id <> ?1 AND id <> ?2 ORDER BY created_at DESC, id DESC LIMIT 1"));
  QUILLON_TRY(select.bind_text(1, "captures"));
  QUILLON_TRY(select.bind_text(2, "practice"));
  QUILLON_TRY_ASSIGN(const bool row, select.step());
  if (!row) return std::optional<std::string>();
  std::optional<std::string> id = select.column_text(0);
  if (!id) return make_error(std::string("sessions: the newest id is not text"));
  return id;
}

Result<std::vector<SessionRow>> Store::list_session_rows() {
  constexpr std::string_view kTable = "sessions";
  // With no preview cached, one statement reads sessions and previews together. Otherwise the
  // plain list is read and only the missing previews are fetched, one query each.
  const bool with_previews = previews_.empty();
  std::vector<SessionRow> rows;
  {
    // The inner block ends the use of the listing statement, which is reset before any preview
    // query runs.
    QUILLON_TRY_ASSIGN(SqlStatement* const select,
                       cached_statement(with_previews ? kListSessionsWithPreviewsSql : kListSessionsSql));
    ResetOnExit reset(*select);
    for (;;) {
      QUILLON_TRY_ASSIGN(const bool row, select->step());
      if (!row) break;
      SessionRow session;
      QUILLON_TRY_ASSIGN(session.id, read_text_column(*select, 0, kTable, rows.size(), "id"));
      std::optional<std::int64_t> created_at = select->column_int64(1);
      if (!created_at) return make_error(column_error(kTable, rows.size(), "created_at", "an integer"));
      session.created_at = *created_at;
      if (with_previews) {
        QUILLON_TRY_ASSIGN(session.preview, read_text_column(*select, 2, kTable, rows.size(), "preview"));
      }
      rows.push_back(std::move(session));
    }
  }
  if (with_previews) {
    // Empty previews are cached too, so a session without tokens is not queried again until
    // forget_preview drops its entry.
    for (const SessionRow& row : rows) previews_.emplace(row.id, row.preview);
    return rows;
  }
  for (SessionRow& row : rows) {
    if (auto known = previews_.find(row.id); known != previews_.end()) {
      row.preview = known->second;
      continue;
    }
    // Only sessions missing from the cache get here, such as one just created or one whose preview
    // was forgotten.
    QUILLON_TRY_ASSIGN(SqlStatement* const select, cached_statement(kPreviewSql));
    ResetOnExit reset(*select);
    QUILLON_TRY(select->bind_text(1, row.id));
    QUILLON_TRY(select->bind_int64(2, kPreviewTokens));
    for (std::size_t index = 0;; ++index) {
      QUILLON_TRY_ASSIGN(const bool token, select->step());
      if (!token) break;
      QUILLON_TRY_ASSIGN(const std::string text, read_text_column(*select, 0, "tokens", index, "text"));
      // Joins with single spaces, as group_concat does in the combined query, so "Hello" and
      // "there" give "Hello there" either way.
      if (index > 0) row.preview += ' ';
      row.preview += text;
    }
    previews_.emplace(row.id, row.preview);
  }
  return rows;
}

void Store::forget_preview(std::string_view id) {
  // An id without a cached preview is left alone. Once an entry is gone, the next
  // list_session_rows reads that preview from the tokens again.
  if (auto known = previews_.find(id); known != previews_.end()) previews_.erase(known);
}

Status Store::delete_session(std::string_view id) {
  // The three kinds of rows and the session itself go in one transaction, so a failure leaves the
  // session complete.
  QUILLON_TRY(in_transaction(db_, [&]() -> Status {
    QUILLON_TRY(delete_session_rows(db_, id));
    QUILLON_TRY(execute_for_session(db_, "DELETE FROM snapshots WHERE session_id = ?1", id));
    return execute_for_session(db_, "DELETE FROM sessions WHERE id = ?1", id);
  }));
  // Dropped only after the commit. A token count left behind would make a later session with the
  // same id skip its first tokens on saving.
  const std::string key(id);
  saved_token_counts.erase(key);
  saved_event_statuses.erase(key);
  unreadable_payloads.erase(key);
  forget_preview(id);
  return ok_status();
}

// An id without rows gives empty tokens and events, not an error. The macros are not tied to a
// session and are loaded in full each time. Of the bookkeeping, only unreadable_payloads is
// updated here; saved counts and statuses stay as they are.
Result<StoredSession> Store::load_session(std::string_view id) {
  StoredSession stored;

  QUILLON_TRY_ASSIGN(SqlStatement tokens, SqlStatement::prepare(db_, kSelectTokensSql));
  QUILLON_TRY(tokens.bind_text(1, id));
  for (;;) {
    QUILLON_TRY_ASSIGN(const bool row, tokens.step());
    if (!row) break;
    QUILLON_TRY_ASSIGN(Token token, read_token(tokens, stored.tokens.size()));
    stored.tokens.push_back(std::move(token));
  }

  std::map<std::uint64_t, std::string> unreadable;
  QUILLON_TRY_ASSIGN(SqlStatement events, SqlStatement::prepare(db_, kSelectEventsSql));
  QUILLON_TRY(events.bind_text(1, id));
  for (;;) {
    QUILLON_TRY_ASSIGN(const bool row, events.step());
    if (!row) break;
    std::optional<std::string> original;
    QUILLON_TRY_ASSIGN(Event event, read_event(events, stored.events.size(), original));
    // Keyed by seq and not by position, because write_session_rows looks the text up by event.seq.
    if (original) unreadable[event.seq] = std::move(*original);
    stored.events.push_back(std::move(event));
  }

  QUILLON_TRY_ASSIGN(stored.macros, load_macros());

  // Reached only when everything was read, so a failed load leaves the earlier entry in place.
  // With nothing unreadable the old entry is erased, so a text from an earlier load cannot be
  // written back.
  if (unreadable.empty()) {
    unreadable_payloads.erase(std::string(id));
  } else {
    unreadable_payloads[std::string(id)] = std::move(unreadable);
  }
  return stored;
}

Result<std::map<std::string, std::vector<Call>>> Store::load_macros() {
  QUILLON_TRY_ASSIGN(SqlStatement select, SqlStatement::prepare(db_, "SELECT name, chain_json FROM macros"));
  std::vector<std::pair<std::string, std::vector<Call>>> rows;
  for (;;) {
    QUILLON_TRY_ASSIGN(const bool row, select.step());
    if (!row) break;
    // A row that cannot be read is left out of the map without an error. It stays in the table,
    // and write_macros carries it over when the macros are rewritten.
    if (auto macro = readable_macro(select)) rows.push_back(std::move(*macro));
  }
  return build_macro_map(std::move(rows));
}

std::map<std::string, std::vector<Call>> build_macro_map(std::vector<std::pair<std::string, std::vector<Call>>> rows) {
  std::map<std::string, std::vector<Call>> macros;
  for (auto& [name, chain] : rows) macros[std::move(name)] = std::move(chain);  // a later row wins
  return macros;
}

Status Store::clear_session(std::string_view id) {
  // Done before the transaction; if the clear then fails, the only cost is reading the preview
  // again.
  forget_preview(id);
  QUILLON_TRY(in_transaction(db_, [&] { return delete_session_rows(db_, id); }));
  const std::string key(id);
  // Zero and an empty list are what the marks say for a session with nothing stored, so the next
  // save writes everything from the start.
  saved_token_counts[key] = 0;
  saved_event_statuses[key].clear();
  unreadable_payloads.erase(key);
  return ok_status();
}

// Writes only what changed since the last recorded save: tokens past the saved count, events that
// are new or have another status, and the macros when their text differs. The bookkeeping moves on
// only after the commit, so a failed save can simply be repeated.
Status Store::save_session(std::string_view id, const Engine& engine) {
  std::string macros_text = macros_text_of(engine.user_macros);
  // Before any macros text is remembered this is true, so the first save rewrites the macros table
  // even if nothing differs.
  const bool macros_changed = !saved_macros_text || *saved_macros_text != macros_text;
  const std::string key(id);

  WriteMarks marks;
  if (auto found = saved_token_counts.find(key); found != saved_token_counts.end()) marks.token_count = found->second;
  // While fewer than 12 tokens are stored, new ones can still change the preview. At 11 it is
  // forgotten; from 12 on the first twelve are fixed and the cached text stays right.
  if (marks.token_count < static_cast<std::uint64_t>(kPreviewTokens)) forget_preview(id);
  if (auto found = saved_event_statuses.find(key); found != saved_event_statuses.end()) marks.statuses = &found->second;
  if (auto found = unreadable_payloads.find(key); found != unreadable_payloads.end()) marks.unreadable = &found->second;

  // Read outside the transaction: a read would open it as a reader, and SQLite cannot wait for a lock
  // to move a reader on to writing, so a briefly locked database would fail the save at once.
  std::vector<KeptMacroRow> kept;
  // Unreadable rows matter only when write_macros is about to empty the table, so the read is
  // skipped otherwise.
  if (macros_changed) {
    QUILLON_TRY_ASSIGN(kept, unreadable_macro_rows(db_));
  }
  QUILLON_TRY(in_transaction(db_, [&]() -> Status {
    QUILLON_TRY(write_session_rows(*this, id, engine, marks));
    if (macros_changed) return write_macros(*this, engine, kept);
    return ok_status();
  }));
  // The text is handed over only if the macros were written; an empty optional leaves the
  // remembered text alone.
  record_saved(*this, id, engine, macros_changed ? std::optional(std::move(macros_text)) : std::nullopt);
  return ok_status();
}

// Unlike save_session, this does not rely on what was saved before: it deletes the session's
// tokens and events and writes the engine's in full, which suits changes to tokens that are
// already stored.
Status Store::replace_session(std::string_view id, const Engine& engine) {
  forget_preview(id);
  std::string macros_text = macros_text_of(engine.user_macros);
  const bool macros_changed = !saved_macros_text || *saved_macros_text != macros_text;

  std::vector<KeptMacroRow> kept;  // read before the transaction, as in save_session
  if (macros_changed) {
    QUILLON_TRY_ASSIGN(kept, unreadable_macro_rows(db_));
  }
  QUILLON_TRY(in_transaction(db_, [&]() -> Status {
    // The delete shares the transaction with the inserts, so a failed write brings the old rows
    // back.
    QUILLON_TRY(delete_session_rows(db_, id));
    // Empty marks write every row and carry no stored payload texts, so each event's payload is
    // written as the engine holds it.
    QUILLON_TRY(write_session_rows(*this, id, engine, WriteMarks{}));
    if (macros_changed) return write_macros(*this, engine, kept);
    return ok_status();
  }));
  // The rows these texts came from have been replaced, so they must not be used by a later save.
  unreadable_payloads.erase(std::string(id));
  record_saved(*this, id, engine, macros_changed ? std::optional(std::move(macros_text)) : std::nullopt);
  return ok_status();
}

}  // namespace quillon
