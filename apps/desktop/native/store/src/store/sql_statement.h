// One prepared SQLite statement. Every value reaches SQL through a bound parameter: no text from
// speech, settings or the front end is ever spliced into a statement's text. Errors are the
// connection's message (sqlite3_errmsg), e.g. "database is locked".
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace quillon {

class SqlStatement {
 public:
  // Prepares one statement; `sql` is fixed program text.
  static Result<SqlStatement> prepare(sqlite3* db, std::string_view sql);

  SqlStatement(SqlStatement&& other) noexcept;
  SqlStatement& operator=(SqlStatement&& other) noexcept;
  SqlStatement(const SqlStatement&) = delete;
  SqlStatement& operator=(const SqlStatement&) = delete;
  ~SqlStatement();

  // Parameters are numbered from 1 (?1, ?2, ...).
  Status bind_text(int index, std::string_view text);
  Status bind_int64(int index, std::int64_t value);
  Status bind_double(int index, double value);
  Status bind_null(int index);

  // One step: true when a row is ready, false when the statement has finished.
  Result<bool> step();
  // Steps until the statement has finished (rows are skipped).
  Status run();

  // Columns of the current row, numbered from 0. The typed reads are absent when the column's value
  // has another type (NULL included).
  std::optional<std::string> column_text(int index) const;
  std::optional<std::int64_t> column_int64(int index) const;
  std::optional<double> column_double(int index) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  SqlStatement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Status check_bind(int rc);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// The connection's current error message.
std::string sqlite_error_text(sqlite3* db);

// An unsigned value as SQLite's signed integer; the upper half of the range has no such form.
Status bind_unsigned(SqlStatement& statement, int index, std::uint64_t value);

// A stored row that does not read back: "<table> row <n>: <column> is not <what>".
std::string column_error(std::string_view table, std::size_t row, std::string_view column, std::string_view what);

// Column `index` of a result row as text; any other type is the error of column_error.
Result<std::string> read_text_column(const SqlStatement& row, int index, std::string_view table, std::size_t row_index,
                                     std::string_view column);

}  // namespace quillon
