/*
 * Wraps one SQLite statement so that its handle has one owner and each failure becomes a result
 * carrying the connection's message. A statement is compiled by prepare, filled by the bind calls
 * and executed by step or run; the column reads then look at the row that step last reported.
 * Error text is fetched right after the failing call, because a later call on the same connection
 * can replace it. The free functions at the end add range and type checks on top of the plain bind
 * and column calls.
 */
#include "store/sql_statement.h"

#include <limits>
#include <utility>

namespace quillon {

std::string sqlite_error_text(sqlite3* db) {
  // A null connection is what sqlite3_open_v2 leaves when it cannot allocate one, hence the
  // fallback text.
  const char* message = db != nullptr ? sqlite3_errmsg(db) : nullptr;
  return message != nullptr ? std::string(message) : std::string("out of memory");
}

Result<SqlStatement> SqlStatement::prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return make_error(sqlite_error_text(db));
  }
  // SQLite reports success without a statement when the text is empty or only a comment.
  if (stmt == nullptr) return make_error(std::string("not an SQL statement"));
  return SqlStatement(db, stmt);
}

SqlStatement::SqlStatement(SqlStatement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

SqlStatement& SqlStatement::operator=(SqlStatement&& other) noexcept {
  // Without this test a self-move would finalize the statement and then keep its dead handle.
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

SqlStatement::~SqlStatement() { sqlite3_finalize(stmt_); }

Status SqlStatement::check_bind(int rc) {
  if (rc != SQLITE_OK) return make_error(sqlite_error_text(db_));
  return ok_status();
}

Status SqlStatement::bind_text(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the view may end before step
  // runs.
  return check_bind(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status SqlStatement::bind_int64(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

Status SqlStatement::bind_double(int index, double value) {
  return check_bind(sqlite3_bind_double(stmt_, index, value));
}

Status SqlStatement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_, index)); }

Result<bool> SqlStatement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return make_error(sqlite_error_text(db_));
}

Status SqlStatement::run() {
  for (;;) {
    QUILLON_TRY_ASSIGN(const bool row, step());
    if (!row) return ok_status();
  }
}

std::optional<std::string> SqlStatement::column_text(int index) const {
  // The type is tested first because sqlite3_column_text converts numbers: a stored 7 would
  // otherwise come back as "7".
  if (sqlite3_column_type(stmt_, index) != SQLITE_TEXT) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  // Asked after the text was fetched, so the count is of its UTF-8 bytes.
  const int bytes = sqlite3_column_bytes(stmt_, index);
  if (text == nullptr) return std::string();
  return std::string(text, static_cast<std::size_t>(bytes));
}

std::optional<std::int64_t> SqlStatement::column_int64(int index) const {
  if (sqlite3_column_type(stmt_, index) != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_column_int64(stmt_, index);
}

std::optional<double> SqlStatement::column_double(int index) const {
  if (sqlite3_column_type(stmt_, index) != SQLITE_FLOAT) return std::nullopt;
  return sqlite3_column_double(stmt_, index);
}

// An unsigned value as SQLite's signed integer; the upper half of the range has no such form.
Status bind_unsigned(SqlStatement& statement, int index, std::uint64_t value) {
  // 9223372036854775807 still passes; 9223372036854775808 is refused, since the cast below would
  // store it as a negative number.
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return make_error("the value " + std::to_string(value) + " is too large for an SQLite integer");
  }
  return statement.bind_int64(index, static_cast<std::int64_t>(value));
}

std::string column_error(std::string_view table, std::size_t row, std::string_view column, std::string_view what) {
  return std::string(table) + " row " + std::to_string(row) + ": " + std::string(column) + " is not " +
         std::string(what);
}

Result<std::string> read_text_column(const SqlStatement& row, int index, std::string_view table,
                                     std::size_t row_index, std::string_view column) {
  std::optional<std::string> value = row.column_text(index);
  if (!value) return make_error(column_error(table, row_index, column, "text"));
  return std::move(*value);
}

}  // namespace quillon
