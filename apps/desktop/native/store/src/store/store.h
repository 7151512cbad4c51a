// The local store: the one SQLite connection to the database file that holds the sessions with their
// tokens and events, the macros, the settings, the library entries and the templates. Opened once at
// start-up; every user reaches it under the application's "store lock" (this class takes no lock of
// its own, and its connection runs without SQLite's mutex).
//
// Where the file lives: database_file() (files/app_paths.h), `QUILLON_DB` or
// $XDG_DATA_HOME/quillon/quillon.sqlite.
//
// Opening: the parent folder is created (missing folders owner-only; not for URI names) and must be
// this user's alone (files/private_files.h). The file is opened read-write and created when missing;
// a file SQLite can only read (another user's, or not writable) is refused. Then one copy per database:
// an exclusive flock on the database file itself, so every name of the file (a hard link, a symbolic
// link, a relative path) meets the same lock; a second opener fails with "Quillon is already running
// with the database {file}". The database file and its WAL and shared-memory files lose any access of
// group and others, through descriptors opened without following symbolic links (the side files SQLite
// creates later take the database file's mode). Then the busy time-out of 5000 ms, journal_mode WAL,
// synchronous NORMAL and the schema batch (eight tables, created when missing; existing tables are left
// alone). Any failure closes the connection and returns its text.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "events/event_log.h"
#include "store/sql_statement.h"
#include "util/result.h"

namespace quillon {

inline constexpr int kBusyTimeoutMs = 5000;

struct StoreOptions {
  // How long a statement waits for another connection's lock before it fails with "database is locked".
  int busy_timeout_ms = kBusyTimeoutMs;
};

// The schema batch, statement for statement as the database has always been created.
extern const char* const kSchemaSql;

// The storage alert's text: "Storage failed to open: {error}", a blank line and what to do, worded for
// the cause: another running copy, a database this user cannot write, a folder others can change, or
// anything else ("Your data lives at {folder}. Check disk space and permissions, or move that folder
// aside to start fresh."). `folder` is where the data lives; the one-argument form takes it from the
// environment. Also the message for a failed choice or creation of the current session at start-up.
std::string storage_failure_message(std::string_view error, const std::filesystem::path& folder);
std::string storage_failure_message(std::string_view error);

// A session as stored: its tokens and events in ascending seq, and the one macro set all sessions share.
struct StoredSession {
  std::vector<Token> tokens;
  std::vector<Event> events;
  std::map<std::string, std::vector<Call>> macros;
};

// One row of the session list: the texts of the session's first 12 tokens, in token order, joined by
// single spaces make its preview ("" for a session without tokens).
struct SessionRow {
  std::string id;
  std::int64_t created_at = 0;
  std::string preview;
};

// One library entry as listed.
struct LibraryRow {
  std::string name;
  std::string content;
  bool share_ok = false;
};

// One stored template as listed.
struct TemplateRow {
  std::string name;
  std::vector<TemplateSlot> slots;
};

// The macro map from the readable macros rows, ordered by name; of two rows with one name the later wins.
std::map<std::string, std::vector<Call>> build_macro_map(std::vector<std::pair<std::string, std::vector<Call>>> rows);

class Store {
 public:
  // Opens the database at database_file().
  static Result<Store> open();
  // Opens the database at `path` (a file name or a "file:" URI).
  static Result<Store> open_at(const std::string& path, const StoreOptions& options = {});

  Store(Store&& other) noexcept;
  Store& operator=(Store&& other) noexcept;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store();

  // The value stored under `key`; absent when there is none, when it is not text, or on any error.
  // Nothing is logged.
  std::optional<std::string> get_setting(std::string_view key);
  // Stores `value` under `key`, replacing an earlier value. The error is SQLite's message; the store
  // stays usable either way. Nothing is logged.
  Status put_setting(std::string_view key, std::string_view value);

  // The connection, for the statements on sessions, tokens, events, macros, templates and library
  // entries. Valid as long as this Store.
  sqlite3* connection() const { return db_; }
  // The resolved database file ("" for a memory database).
  std::string file_name() const;
  // Copies the WAL into the database file and empties it, so the file alone holds every commit (a
  // backup of it misses nothing). Run at exit, after the last save.
  Status checkpoint();

  // ---- Sessions (session_store.cc) ----------------------------------------------------------------
  // Creates the sessions row unless it exists (an existing row keeps its created_at).
  Status ensure_session(std::string_view id, std::uint64_t created_at);
  // A new session for the Unix time `now`: "s-{now}", or "s-{now}-02", "-03", ... when that id is
  // taken, so two sessions never share rows and the newest still sorts last. Creates its row.
  Result<std::string> create_session(std::uint64_t now);
  // The newest session by created_at (the greatest id among equal times), leaving out "captures" and
  // "practice"; absent when there is none.
  Result<std::optional<std::string>> newest_session_id();
  // Every stored session, "practice" and "captures" included: newest first by created_at, equal times
  // by id, greatest first. The first failure is the answer; no partial list. A preview once read is
  // kept in memory until a write of this store may change the session's first 12 tokens (this store is
  // the only writer of the tokens), so a repeated list reads only the sessions rows.
  Result<std::vector<SessionRow>> list_session_rows();
  // Deletes the session's tokens, events, snapshots and row in one transaction (all four or none; the
  // failure's text is the answer), then forgets what the saves have written of it, so that a session
  // stored later under the id is written whole. An id without rows deletes nothing.
  Status delete_session(std::string_view id);
  // Reads a session back. Unreadable payloads load as the inert payload (their stored text is kept and
  // written back unchanged by later saves); unreadable macro rows are skipped.
  Result<StoredSession> load_session(std::string_view id);
  // The readable rows of the macros table, by name.
  Result<std::map<std::string, std::vector<Call>>> load_macros();
  // Deletes the session's tokens and events; the next save writes it afresh.
  Status clear_session(std::string_view id);
  // Writes, in one transaction, the tokens and events not yet written (or whose status changed) and
  // the macro set when it differs from the last one written. Bookkeeping changes only after commit.
  Status save_session(std::string_view id, const Engine& engine);
  // clear_session followed by save_session, in one transaction: the session afterwards holds exactly
  // `engine`, or, on failure, what it held before.
  Status replace_session(std::string_view id, const Engine& engine);

  // ---- Library entries and templates (library_store.cc) ---------------------------------------------
  Result<std::vector<LibraryRow>> list_globals();
  Status upsert_global(std::string_view name, std::string_view content, bool share_ok,
                             std::uint64_t created_at);
  Status delete_global(std::string_view name);
  Result<std::vector<TemplateRow>> list_templates();
  Status upsert_template(std::string_view name, const std::vector<TemplateSlot>& slots,
                               std::uint64_t created_at);
  Status delete_template(std::string_view name);

  // A statement kept prepared for the life of the connection, reset and cleared for a new use.
  Result<SqlStatement*> cached_statement(std::string_view sql);

  // Save bookkeeping, memory only: what the incremental session save has written so far.
  std::optional<std::string> saved_macros_text;
  std::map<std::string, std::uint64_t> saved_token_counts;
  std::map<std::string, std::vector<EventStatus>> saved_event_statuses;
  // Stored payload texts that could not be read, by session id and event seq: the events load with the
  // inert payload, and saves write these texts back instead, so nothing stored is lost.
  std::map<std::string, std::map<std::uint64_t, std::string>> unreadable_payloads;

 private:
  Store(sqlite3* db, int lock_fd) : db_(db), lock_fd_(lock_fd) {}
  void release();
  // Forgets the preview list_session_rows read of a session (its first tokens may change).
  void forget_preview(std::string_view id);

  sqlite3* db_ = nullptr;
  int lock_fd_ = -1;  // the database file, holding the flock that keeps a second copy out
  std::map<std::string, SqlStatement, std::less<>> statement_cache_;
  std::map<std::string, std::string, std::less<>> previews_;  // list_session_rows' previews, by session id
};

}  // namespace quillon
