#include "storage/store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "config/environment.h"
#include "files/private_files.h"

namespace quillon {

// Runs on every open, so each statement must do no harm when its table is already there. A table
// missing from an older database is added this way, but a column added to an existing table here
// would not reach databases that already have that table. Sequence numbers are unique per session,
// and no foreign keys tie the rows to sessions.
const char* const kSchemaSql = R"sql(
    CREATE TABLE IF NOT EXISTS sessions (
      id TEXT PRIMARY KEY, created_at INTEGER NOT NULL,
      title TEXT, settings_json TEXT NOT NULL DEFAULT '{}'
    );
    CREATE TABLE IF NOT EXISTS tokens (
      session_id TEXT NOT NULL, seq INTEGER NOT NULL,
      text TEXT NOT NULL,
      t_start_ms INTEGER, t_end_ms INTEGER, conf REAL,
      utterance_id INTEGER NOT NULL,
      kind TEXT NOT NULL CHECK(kind IN ('speech','flushed_wake')),
      PRIMARY KEY (session_id, seq)
    );
    CREATE TABLE IF NOT EXISTS events (
      session_id TEXT NOT NULL, seq INTEGER NOT NULL,
      kind TEXT NOT NULL,
      payload_json TEXT NOT NULL,
      span_start_tok INTEGER, span_end_tok INTEGER,
      status TEXT NOT NULL CHECK(status IN ('applied','pending','failed','cancelled')),
      created_at INTEGER NOT NULL,
      watermark INTEGER NOT NULL DEFAULT 0,
      PRIMARY KEY (session_id, seq)
    );
    CREATE TABLE IF NOT EXISTS snapshots (
      session_id TEXT NOT NULL, event_seq INTEGER NOT NULL,
      doc_blob BLOB NOT NULL, PRIMARY KEY (session_id, event_seq)
    );
    CREATE TABLE IF NOT EXISTS macros (
      name TEXT PRIMARY KEY, chain_json TEXT NOT NULL, created_at INTEGER NOT NULL
    );
    CREATE TABLE IF NOT EXISTS settings (
      key TEXT PRIMARY KEY, value TEXT NOT NULL
    );
    CREATE TABLE IF NOT EXISTS globals (
      name TEXT PRIMARY KEY, content TEXT NOT NULL,
      share_ok INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL
    );
    CREATE TABLE IF NOT EXISTS templates (
      name TEXT PRIMARY KEY, slots_json TEXT NOT NULL,
      created_at INTEGER NOT NULL
    );
)sql";

namespace {

constexpr std::string_view kDefaultUnderHome = "Library/Application Support/Quillon/quillon.sqlite";

bool is_uri_name(std::string_view path) { return path.starts_with("file:"); }

std::string errno_text(int error) { return std::strerror(error); }

// Makes an existing file owner-only; a missing file or one we may not change is left as it is.
void make_private(const std::string& path) { ::chmod(path.c_str(), kPrivateFileMode); }

// Takes the one-copy lock beside `database_file`. Returns the descriptor holding it.
Result<int> take_copy_lock(const std::string& database_file) {
  const std::string lock_path = database_file + ".lock";
  // Close-on-exec matters for the lock: a program started from here would otherwise inherit the
  // descriptor and could hold the lock after this process has ended.
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return make_error("cannot open the lock file " + lock_path + ": " + errno_text(errno));
  ::fchmod(fd, kPrivateFileMode);
  int rc;
  do {
    // The lock belongs to this opening of the file, so a second open in the same process is
    // refused just like one in another process. LOCK_NB makes that refusal immediate.
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) {
      return make_error("another Quillon is already running with this database (lock file " + lock_path + ")");
    }
    return make_error("cannot lock " + lock_path + ": " + errno_text(error));
  }
  return fd;
}

Result<Done> exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    // The text is copied before sqlite3_free releases the buffer; without a message the
    // connection's own error text is used.
    std::string text = message != nullptr ? std::string(message) : sqlite_error_text(db);
    sqlite3_free(message);
    return make_error(std::move(text));
  }
  return Done{};
}

}  // namespace

// A non-empty quillon_db is taken as it stands, be it a path, a file: URI or :memory:. Otherwise
// the default path goes under home, or under "." when home is null or not valid UTF-8, giving
// ./Library/Application Support/Quillon/quillon.sqlite.
std::string database_path_for(const char* quillon_db, const char* home) {
  if (quillon_db != nullptr && quillon_db[0] != '\0') return quillon_db;
  std::string base = ".";
  if (home != nullptr && is_valid_utf8(home)) base = home;
  return (std::filesystem::path(base) / kDefaultUnderHome).string();
}

std::string database_path() { return database_path_for(std::getenv("QUILLON_DB"), std::getenv("HOME")); }

std::string storage_failure_message(std::string_view error) {
  std::string out = "Storage failed to open: ";
  out += error;
  out +=
      "\n\nYour data lives at ~/Library/Application Support/Quillon. Check disk space and permissions, or "
      "move that folder aside to start fresh.";
  return out;
}

Result<Store> Store::open() { return open_at(database_path()); }

Result<Store> Store::open_at(const std::string& path, const StoreOptions& options) {
  // A URI is not a plain path and :memory: has no folder, so neither gets folders made for it. A
  // failure to create them is not reported here; the open below then fails.
  if (!is_uri_name(path) && path != ":memory:") {
    create_private_folders(std::filesystem::path(path).parent_path());
  }

  sqlite3* db = nullptr;
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    // SQLite can hand back a connection even when opening fails. It carries the error text, so the
    // text is read before the close.
    std::string text = sqlite_error_text(db);
    sqlite3_close_v2(db);
    return make_error(std::move(text));
  }
  sqlite3_extended_result_codes(db, 1);

  int lock_fd = -1;
  // SQLite reports the full path of the file it opened, so q.sqlite, its absolute path and its
  // file: URI all lead to the same lock file. An in-memory database has an empty name and takes no
  // lock.
  const char* file = sqlite3_db_filename(db, "main");
  if (file != nullptr && file[0] != '\0') {
    Result<int> lock = take_copy_lock(file);
    if (!lock.ok()) {
      sqlite3_close_v2(db);
      return make_error(lock.error());
    }
    lock_fd = *lock;
    // Before anything is written: the side files SQLite creates later take the database file's mode.
    const std::string main_file = file;
    make_private(main_file);
    make_private(main_file + "-wal");
    make_private(main_file + "-shm");
  }
  // From here on the Store owns both handles, so the early returns below release them through its
  // destructor. The returns above had to close the connection by hand.
  Store store(db, lock_fd);

  // Set before the schema runs, so that those statements also wait for a lock held by another
  // connection.
  sqlite3_busy_timeout(db, options.busy_timeout_ms);
  if (Result<SqlStatement> wal = SqlStatement::prepare(db, "PRAGMA journal_mode = WAL"); !wal.ok()) {
    return make_error(wal.error());
  } else if (Result<Done> ran = wal->run(); !ran.ok()) {
    return make_error(ran.error());
  }
  // Unlike WAL mode, which is stored in the database file, this setting belongs to the connection
  // and must be made on each open.
  if (Result<Done> ran = exec(db, "PRAGMA synchronous = NORMAL"); !ran.ok()) return make_error(ran.error());
  if (Result<Done> ran = exec(db, kSchemaSql); !ran.ok()) return make_error(ran.error());
  return store;
}

// The source is left with a null connection and descriptor -1, so its destructor closes nothing.
Store::Store(Store&& other) noexcept
    : saved_macros_text(std::move(other.saved_macros_text)),
      saved_token_counts(std::move(other.saved_token_counts)),
      saved_event_statuses(std::move(other.saved_event_statuses)),
      unreadable_payloads(std::move(other.unreadable_payloads)),
      db_(std::exchange(other.db_, nullptr)),
      lock_fd_(std::exchange(other.lock_fd_, -1)),
      statement_cache_(std::move(other.statement_cache_)) {}

Store& Store::operator=(Store&& other) noexcept {
  if (this != &other) {
    // Gives up the handles held so far before taking the new ones; without the self check above,
    // assigning a store to itself would close it.
    release();
    saved_macros_text = std::move(other.saved_macros_text);
    saved_token_counts = std::move(other.saved_token_counts);
    saved_event_statuses = std::move(other.saved_event_statuses);
    unreadable_payloads = std::move(other.unreadable_payloads);
    db_ = std::exchange(other.db_, nullptr);
    lock_fd_ = std::exchange(other.lock_fd_, -1);
    statement_cache_ = std::move(other.statement_cache_);
  }
  return *this;
}

Store::~Store() { release(); }

// May run more than once, since each handle is reset to its empty value after it is closed.
void Store::release() {
  statement_cache_.clear();  // statements are finalized before their connection closes
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
  // Closing the descriptor releases the lock, after the connection is gone.
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = -1;
}

// Prepares each SQL text once and hands back the same statement for it afterwards. A caller must
// therefore finish reading its rows before the same text is requested again, because that request
// resets the statement. The key is a copy, as the view may not outlive the call.
Result<SqlStatement*> Store::cached_statement(std::string_view sql) {
  auto found = statement_cache_.find(sql);
  if (found == statement_cache_.end()) {
    auto prepared = SqlStatement::prepare(db_, sql);
    if (!prepared) return make_error(prepared.error());
    found = statement_cache_.emplace(std::string(sql), std::move(prepared).value()).first;
  }
  SqlStatement& statement = found->second;
  // A statement in the middle of its rows cannot be bound again until it is reset, and a reset
  // alone keeps the old bindings, so both calls are needed.
  sqlite3_reset(statement.handle());
  sqlite3_clear_bindings(statement.handle());
  return &statement;
}

// Empty for an in-memory database and for a store that has been moved from.
std::string Store::file_name() const {
  const char* file = db_ != nullptr ? sqlite3_db_filename(db_, "main") : nullptr;
  return file != nullptr ? std::string(file) : std::string();
}

// A missing key and a failed prepare, bind or step all give nullopt, so a caller cannot tell them
// apart.
std::optional<std::string> Store::get_setting(std::string_view key) {
  Result<SqlStatement> stmt = SqlStatement::prepare(db_, "SELECT value FROM settings WHERE key = ?1");
  if (!stmt.ok() || !stmt->bind_text(1, key).ok()) return std::nullopt;
  Result<bool> row = stmt->step();
  if (!row.ok() || !*row) return std::nullopt;
  return stmt->column_text(0);
}

Result<Done> Store::put_setting(std::string_view key, std::string_view value) {
  // The key is the primary key, so a second write replaces the row and does not add another.
  Result<SqlStatement> stmt = SqlStatement::prepare(db_, "INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)");
  if (!stmt.ok()) return make_error(stmt.error());
  if (Result<Done> bound = stmt->bind_text(1, key); !bound.ok()) return bound;
  if (Result<Done> bound = stmt->bind_text(2, value); !bound.ok()) return bound;
  return stmt->run();
}

}  // namespace quillon
