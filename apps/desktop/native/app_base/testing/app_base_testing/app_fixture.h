// A running application's shared state over a temporary store, with a recording window-event sink:
// the base of tests that exercise code taking the application handle.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <utility>

#include "app/application.h"
#include "shell_testing/recording_window_events.h"
#include "platform_testing/test_support.h"

namespace quillon::test {

// The first column of the first row of `sql` as text ("" for none), through a fresh connection.
inline std::string query_first(const std::string& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << db_path;
  } else {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      if (text != nullptr) out = reinterpret_cast<const char*>(text);
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return out;
}

struct AppFixture {
  explicit AppFixture(std::string session_id = "s-1", Engine engine = Engine()) {
    db_path = (dir.path() / "q.sqlite").string();
    Result<Store> store = Store::open_at(db_path);
    if (!store.ok()) ADD_FAILURE() << store.error();
    state = std::make_shared<AppState>(std::move(engine), std::move(session_id), std::move(store).value(),
                                       AppSettings());
    app = std::make_shared<Application>(state, windows);
  }

  // A second connection to the same database, for checks and for holding locks.
  sqlite3* open_peer() {
    sqlite3* db = nullptr;
    if (sqlite3_open(db_path.c_str(), &db) != SQLITE_OK) ADD_FAILURE() << "cannot open " << db_path;
    return db;
  }

  std::string query(const std::string& sql) { return query_first(db_path, sql); }
  // Runs `sql` (statements, no rows) on the application's own store connection, under "store lock".
  void exec(const std::string& sql) {
    auto store = state->store->lock();
    char* message = nullptr;
    if (sqlite3_exec(store->connection(), sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      ADD_FAILURE() << (message != nullptr ? message : "?") << "\n" << sql;
    }
    sqlite3_free(message);
  }

  TempDir dir;
  std::string db_path;
  platform::RecordingWindowEvents windows;
  std::shared_ptr<AppState> state;
  AppHandle app;
};

}  // namespace quillon::test
