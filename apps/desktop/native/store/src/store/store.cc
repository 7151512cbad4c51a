/*
 * Opens the database under a one-copy lock and hands it to a Store, which then serves settings,
 * prepared statements and the checkpoint. The opening checks the folder, connects, refuses a
 * read-only file, takes the lock, narrows file access and only then writes, so a second copy is
 * turned away before it changes anything. A Store owns the connection and the lock together and
 * gives them up in the order statements, connection, lock. Failures travel back as plain text, and
 * storage_failure_message picks its advice by recognising their wording.
 */
#include "store/store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "files/app_paths.h"
#include "files/private_files.h"

namespace quillon {

// This batch runs at each opening, and IF NOT EXISTS makes it a no-op for tables already there; a
// column added here would therefore not reach an existing database. No foreign keys tie the tables
// together, so deleting a sessions row leaves its tokens, events and snapshots in place unless
// they are deleted too.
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

namespace fs = std::filesystem;

// These two texts are both written into errors and matched by storage_failure_message, so the file
// name must stay after the first and before the second.
constexpr std::string_view kAlreadyRunning = "Quillon is already running with the database ";
constexpr std::string_view kReadOnlySuffix = " can only be read by this user";

bool is_uri_name(std::string_view path) { return path.starts_with("file:"); }

std::string errno_text(int error) { return std::strerror(error); }

// Takes the one-copy lock: an exclusive flock on the database file itself. flock locks are separate
// from the record locks SQLite takes, and the descriptor stays open until after the connection has
// closed (closing it earlier would drop SQLite's own locks on the file). Returns the descriptor.
Result<int> take_copy_lock(const std::string& database_file) {
  // Reading access is enough for flock. O_CLOEXEC matters because a child process that inherited
  // the descriptor would keep the lock alive after this process had closed it.
  const int fd = ::open(database_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return make_error("cannot open " + database_file + ": " + errno_text(errno));
  int rc;
  do {
    // LOCK_NB makes a second copy fail at once instead of waiting for the first to quit; only an
    // interrupting signal leads to another try.
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return make_error(std::string(kAlreadyRunning) + database_file);
    return make_error("cannot lock " + database_file + ": " + errno_text(error));
  }
  return fd;
}

// Takes away group and other access from an existing WAL or shared-memory file; a missing one is
// created later with the database file's mode.
Status make_side_file_private(const std::string& path) {
  // O_NONBLOCK keeps the open from hanging should the path name a FIFO.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return ok_status();
    return make_error("cannot open " + path + ": " + errno_text(errno));
  }
  Status made = remove_shared_access(fd, path);
  ::close(fd);
  return made;
}

Status exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  // Unlike SqlStatement, sqlite3_exec runs a whole batch separated by semicolons and stops at the
  // first failure. It allocates the message itself, so the text is copied and the original goes
  // back through sqlite3_free.
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message != nullptr ? std::string(message) : sqlite_error_text(db);
    sqlite3_free(message);
    return make_error(std::move(text));
  }
  return ok_status();
}

// Where the data lives, for the storage alert: the database file's folder, absolute.
fs::path data_location() {
  const fs::path file = database_file();
  // Neither form is a plain path with a parent folder, so the name itself is shown.
  if (is_uri_name(file.string()) || file == ":memory:") return file;
  // The error code form keeps a failing lookup of the working directory from throwing; the folder
  // as configured is used then. With /home/u as the working directory, "data/../db/q.sqlite" gives
  // /home/u/db.
  std::error_code ec;
  fs::path folder = fs::absolute(file, ec).parent_path();
  return ec ? file.parent_path() : folder.lexically_normal();
}

}  // namespace

std::string storage_failure_message(std::string_view error, const fs::path& folder) {
  std::string out = "Storage failed to open: ";
  out += error;
  out += "\n\n";
  // Tested from the most specific cause to the general one: the first is known by how the error
  // starts, the second by how it ends, and whatever matches nothing gets the advice on disk space
  // and permissions.
  if (error.starts_with(kAlreadyRunning)) {
    out += "Quillon is already running: use the copy that is open (its icon is in the tray), or quit it "
           "before starting another.";
  } else if (error.ends_with(kReadOnlySuffix)) {
    out += "Your data lives at " + folder.string() +
           ". Quillon cannot write to its database there: give your user write access to the file (a run "
           "with sudo leaves it to root), then start Quillon again.";
  } else if (is_unsafe_folder_error(error)) {
    out += "Your data lives at " + folder.string() +
           ". Another user could change the files there: make the folder yours and writable by you alone "
           "(chmod 700), or set QUILLON_DB to a file in a folder of your own.";
  } else {
    out += "Your data lives at " + folder.string() +
           ". Check disk space and permissions, or move that folder aside to start fresh.";
  }
  return out;
}

std::string storage_failure_message(std::string_view error) { return storage_failure_message(error, data_location()); }

Result<Store> Store::open() { return open_at(database_file().string()); }

Result<Store> Store::open_at(const std::string& path, const StoreOptions& options) {
  if (!is_uri_name(path) && path != ":memory:") {
    const fs::path folder = fs::path(path).parent_path();
    create_private_folders(folder);
    QUILLON_TRY(check_private_folder(folder));
  }

  sqlite3* db = nullptr;
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    // A failed open can still leave a handle that holds the message, so the text is copied before
    // that handle is closed.
    std::string text = sqlite_error_text(db);
    sqlite3_close_v2(db);
    return make_error(std::move(text));
  }
  sqlite3_extended_result_codes(db, 1);

  const char* resolved = sqlite3_db_filename(db, "main");
  // Copied because SQLite's pointer belongs to the connection, while the name is still needed
  // after the close below.
  const std::string file = resolved != nullptr ? resolved : "";
  // SQLite quietly falls back to reading a file it may not write; every save would then fail.
  if (sqlite3_db_readonly(db, "main") == 1) {
    sqlite3_close_v2(db);
    return make_error("the database " + (file.empty() ? path : file) + std::string(kReadOnlySuffix));
  }

  int lock_fd = -1;
  // A memory database has no file, so it takes no lock and lock_fd stays -1, which also skips the
  // access changes below.
  if (!file.empty()) {
    Result<int> lock = take_copy_lock(file);
    if (!lock.ok()) {
      sqlite3_close_v2(db);
      return make_error(lock.error());
    }
    lock_fd = *lock;
  }
  // From here the Store owns both the connection and the descriptor, so an early return below
  // closes them through its destructor. Before this point each failure has to close the connection
  // by hand.
  Store store(db, lock_fd);
  if (lock_fd >= 0) {
    // Before anything is written: the side files SQLite creates later take the database file's mode.
    QUILLON_TRY(remove_shared_access(lock_fd, file));
    QUILLON_TRY(make_side_file_private(file + "-wal"));
    QUILLON_TRY(make_side_file_private(file + "-shm"));
  }

  // Set before the first statement, so that the change of journal mode and the schema batch also
  // wait for a lock.
  sqlite3_busy_timeout(db, options.busy_timeout_ms);
  QUILLON_TRY_ASSIGN(SqlStatement wal, SqlStatement::prepare(db, "PRAGMA journal_mode = WAL"));
  QUILLON_TRY(wal.run());
  QUILLON_TRY(exec(db, "PRAGMA synchronous = NORMAL"));
  QUILLON_TRY(exec(db, kSchemaSql));
  return store;
}

// The source is left with a null connection and descriptor -1, the values for which release closes
// nothing.
Store::Store(Store&& other) noexcept
    : saved_macros_text(std::move(other.saved_macros_text)),
      saved_token_counts(std::move(other.saved_token_counts)),
      saved_event_statuses(std::move(other.saved_event_statuses)),
      unreadable_payloads(std::move(other.unreadable_payloads)),
      db_(std::exchange(other.db_, nullptr)),
      lock_fd_(std::exchange(other.lock_fd_, -1)),
      statement_cache_(std::move(other.statement_cache_)),
      previews_(std::move(other.previews_)) {}

Store& Store::operator=(Store&& other) noexcept {
  if (this != &other) {
    // The old connection and lock must go before their members are overwritten, or both would leak
    // and the old file would stay locked.
    release();
    saved_macros_text = std::move(other.saved_macros_text);
    saved_token_counts = std::move(other.saved_token_counts);
    saved_event_statuses = std::move(other.saved_event_statuses);
    unreadable_payloads = std::move(other.unreadable_payloads);
    db_ = std::exchange(other.db_, nullptr);
    lock_fd_ = std::exchange(other.lock_fd_, -1);
    statement_cache_ = std::move(other.statement_cache_);
    previews_ = std::move(other.previews_);
  }
  return *this;
}

Store::~Store() { release(); }

void Store::release() {
  // The order matters: sqlite3_close_v2 keeps a connection alive while statements remain, so one
  // left over would let the lock go first.
  statement_cache_.clear();  // statements are finalized before their connection closes
  previews_.clear();
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
  // Closing the descriptor releases the lock, after the connection is gone.
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = -1;
}

// The map's nodes stay put as it grows, so the returned pointer lasts until release clears the
// cache. Callers with the same SQL text share one statement: asking again resets it, which ends a
// read still in progress.
Result<SqlStatement*> Store::cached_statement(std::string_view sql) {
  auto found = statement_cache_.find(sql);
  if (found == statement_cache_.end()) {
    QUILLON_TRY_ASSIGN(SqlStatement prepared, SqlStatement::prepare(db_, sql));
    found = statement_cache_.emplace(std::string(sql), std::move(prepared)).first;
  }
  SqlStatement& statement = found->second;
  // The result is ignored because sqlite3_reset repeats the error of the previous run, which says
  // nothing about the new one.
  sqlite3_reset(statement.handle());
  // A reset keeps the old parameters; clearing them makes one the caller does not bind NULL rather
  // than the value of the last use.
  sqlite3_clear_bindings(statement.handle());
  return &statement;
}

std::string Store::file_name() const {
  const char* file = db_ != nullptr ? sqlite3_db_filename(db_, "main") : nullptr;
  return file != nullptr ? std::string(file) : std::string();
}

Status Store::checkpoint() {
  if (db_ == nullptr) return ok_status();
  // TRUNCATE has to wait for other readers and writers, and it reports busy once the time-out has
  // passed, which is returned as an error.
  if (sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) != SQLITE_OK) {
    return make_error(sqlite_error_text(db_));
  }
  return ok_status();
}

std::optional<std::string> Store::get_setting(std::string_view key) {
  Result<SqlStatement> stmt = SqlStatement::prepare(db_, "SELECT value FROM settings WHERE key = ?1");
  if (!stmt.ok() || !stmt->bind_text(1, key).ok()) return std::nullopt;
  Result<bool> row = stmt->step();
  if (!row.ok() || !*row) return std::nullopt;
  return stmt->column_text(0);
}

Status Store::put_setting(std::string_view key, std::string_view value) {
  // REPLACE deletes the old row and inserts a new one, so a further column in settings would fall
  // back to its default at each save.
  QUILLON_TRY_ASSIGN(SqlStatement stmt,
                     SqlStatement::prepare(db_, "INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)"));
  QUILLON_TRY(stmt.bind_text(1, key));
  QUILLON_TRY(stmt.bind_text(2, value));
  return stmt.run();
}

}  // namespace quillon
