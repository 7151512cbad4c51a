/*
 * Opens real databases in temporary folders through Store and checks the outcome mostly from
 * outside: with the sqlite3 command-line tool, the modes on disk, a second connection and child
 * processes. Guards set the environment and working folder that a test depends on and put them at
 * the mercy of scope, so path choice is tested without touching the user's own data. Much of the
 * order rests on lifetimes: a Store held in a variable keeps its file in use until the scope ends,
 * while one made inside an assertion has closed before the next statement. Steps that change
 * owners or switch user run only as root.
 */
#include "store/store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform_testing/test_support.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;
using test::mode_of;
using test::ScopedCwd;
using test::ScopedEnv;
using test::shell_output;
using test::shell_quote;
using test::TempDir;

// Relative on purpose: the tests hang it under a home folder or under the working folder. With a
// leading slash, the path operator / would drop the folder on its left.
constexpr const char* kDefaultUnderHome = ".local/share/quillon/quillon.sqlite";

// Queries through a separate process, so it sees what has reached the files and not the state of
// the store's connection. Errors are merged into the output, so a failed command shows up as a
// text mismatch. Each row ends in a newline, with columns separated by "|".
std::string sqlite_cli(const fs::path& db, const std::string& sql) {
  return shell_output("sqlite3 " + shell_quote(db.string()) + " " + shell_quote(sql) + " 2>&1");
}

// Asks on the store's own connection, because synchronous and busy_timeout belong to a connection
// and the command-line tool would report its own values. A failed prepare or step gives nullopt,
// which compares unequal to the expected number.
std::optional<std::int64_t> pragma_value(Store& store, const char* sql) {
  Result<SqlStatement> stmt = SqlStatement::prepare(store.connection(), sql);
  if (!stmt.ok() || !stmt->step().ok()) return std::nullopt;
  return stmt->column_int64(0);
}

TEST(StoreTest, FirstOpenUnderHomeCreatesPrivateFoldersEightTablesAndWal) {
  TempDir home;
  ScopedEnv home_env("HOME", home.path().string());
  // With both of these variables out of the way, HOME alone decides where the database goes.
  ScopedEnv data_env("XDG_DATA_HOME", std::nullopt);
  ScopedEnv db_env("QUILLON_DB", std::nullopt);

  Result<Store> store = Store::open();
  ASSERT_TRUE(store.ok()) << store.error();
  const fs::path db = home.path() / kDefaultUnderHome;
  EXPECT_EQ(store->file_name(), db.string());
  ASSERT_TRUE(fs::is_regular_file(db));

  // The exact list also rules out sqlite_sequence, a table SQLite would add by itself if a column
  // were declared AUTOINCREMENT.
  EXPECT_EQ(sqlite_cli(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            "events\nglobals\nmacros\nsessions\nsettings\nsnapshots\ntemplates\ntokens\n");
  // Indexes named sqlite_autoindex_ are left out of the count because SQLite creates them itself
  // for PRIMARY KEY and UNIQUE constraints.
  EXPECT_EQ(sqlite_cli(db, "SELECT count(*) FROM sqlite_master WHERE type IN ('trigger', 'view') OR "
                           "(type = 'index' AND name NOT LIKE 'sqlite_autoindex_%')"),
            "0\n");
  EXPECT_EQ(sqlite_cli(db, "PRAGMA journal_mode"), "wal\n");
  EXPECT_EQ(pragma_value(*store, "PRAGMA synchronous"), 1);  // NORMAL
  EXPECT_EQ(pragma_value(*store, "PRAGMA busy_timeout"), 5000);

  for (const char* folder : {".local", ".local/share", ".local/share/quillon"}) {
    EXPECT_EQ(mode_of(home.path() / folder), 0700u) << folder;
  }
  // This must run while the store is open: SQLite normally deletes the -wal and -shm files when
  // the last connection closes.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const fs::path file = db.string() + suffix;
    ASSERT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(mode_of(file), 0600u) << file;
  }
  EXPECT_FALSE(fs::exists(db.string() + ".lock"));
}

TEST(StoreTest, OpensWhereTheEnvironmentPoints) {
  TempDir dir;
  // The relative rows, and the one with no variable set, resolve against the working folder, so it
  // has to be the temporary one.
  ScopedCwd cwd(dir.path());
  const std::string abs = (dir.path() / "abs/a/b/q.sqlite").string();
  struct Row {
    std::optional<std::string> quillon_db;
    std::optional<std::string> home;
    std::optional<std::string> data_home;
    fs::path file;  // relative to the temporary folder
  };
  // QUILLON_DB is tried as an absolute path, a relative path and a URI. Without it, an absolute
  // XDG_DATA_HOME wins over HOME. The relative "data" in the last row is ignored, so the file
  // lands under home2.
  const Row rows[] = {
      {abs, std::nullopt, std::nullopt, "abs/a/b/q.sqlite"},
      {"rel/c/q.sqlite", std::nullopt, std::nullopt, "rel/c/q.sqlite"},
      {"file:uri.sqlite?mode=rwc", std::nullopt, std::nullopt, "uri.sqlite"},
      {std::nullopt, std::nullopt, std::nullopt, kDefaultUnderHome},
      {std::nullopt, (dir.path() / "home").string(), std::nullopt, fs::path("home") / kDefaultUnderHome},
      {std::nullopt, (dir.path() / "home").string(), (dir.path() / "data").string(), "data/quillon/quillon.sqlite"},
      {std::nullopt, (dir.path() / "home2").string(), "data", fs::path("home2") / kDefaultUnderHome},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file.string());
    // The guards and the store all end with the iteration, so no row sees the variables of the one
    // before.
    ScopedEnv db_env("QUILLON_DB", row.quillon_db);
    ScopedEnv home_env("HOME", row.home);
    ScopedEnv data_env("XDG_DATA_HOME", row.data_home);
    Result<Store> store = Store::open();
    ASSERT_TRUE(store.ok()) << store.error();
    const fs::path file = dir.path() / row.file;
    EXPECT_EQ(store->file_name(), file.string());
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(mode_of(file), 0600u);
  }
  // abs/a is a middle folder of abs/a/b, which shows that the private mode goes to the parents
  // created on the way and not just to the innermost one.
  EXPECT_EQ(mode_of(dir.path() / "abs/a"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "rel/c"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "data/quillon"), 0700u);
}

TEST(StoreTest, TheStorageAlertNamesTheRealFolderAndWordsEachCause) {
  TempDir dir;
  fs::create_directory(dir.path() / "q.sqlite");
  // A folder stands where the file should be, so the open fails for root too, which a
  // permission-based setup would not ensure.
  Result<Store> folder_as_database = Store::open_at((dir.path() / "q.sqlite").string());
  ASSERT_FALSE(folder_as_database.ok());
  EXPECT_EQ(folder_as_database.error(), "unable to open database file");

  const fs::path data = "/home/u/.local/share/quillon";
  struct Row {
    std::string error;
    std::string advice;
  };
  // The function receives the error only as text, so the advice hangs on its wording: rewording an
  // error in the store can silently turn its advice into another. The two folder errors share one
  // advice.
  const Row rows[] = {
      {"unable to open database file",
       "Your data lives at /home/u/.local/share/quillon. Check disk space and permissions, or move that folder "
       "aside to start fresh."},
      {"Quillon is already running with the database /d/q.sqlite",
       "Quillon is already running: use the copy that is open (its icon is in the tray), or quit it before "
       "starting another."},
      {"the database /d/q.sqlite can only be read by this user",
       "Your data lives at /home/u/.local/share/quillon. Quillon cannot write to its database there: give your "
       "user write access to the file (a run with sudo leaves it to root), then start Quillon again."},
      {"the folder /d can be written by other users",
       "Your data lives at /home/u/.local/share/quillon. Another user could change the files there: make the "
       "folder yours and writable by you alone (chmod 700), or set QUILLON_DB to a file in a folder of your own."},
      {"the folder /d belongs to another user",
       "Your data lives at /home/u/.local/share/quillon. Another user could change the files there: make the "
       "folder yours and writable by you alone (chmod 700), or set QUILLON_DB to a file in a folder of your own."},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(storage_failure_message(row.error, data), "Storage failed to open: " + row.error + "\n\n" + row.advice);
  }

  // Without a folder given, the one the database file would be in.
  ScopedEnv db_env("QUILLON_DB", std::nullopt);
  ScopedEnv data_env("XDG_DATA_HOME", (dir.path() / "data").string());
  // "x" matches none of the specific causes and gets the same general advice as the first row,
  // here with the folder worked out from XDG_DATA_HOME.
  EXPECT_TRUE(storage_failure_message("x").ends_with("Your data lives at " + (dir.path() / "data/quillon").string() +
                                                     ". Check disk space and permissions, or move that folder aside "
                                                     "to start fresh."));
}

TEST(StoreTest, OlderDatabaseWithoutTemplatesGainsItAndKeepsItsData) {
  TempDir dir;
  const fs::path db = dir.path() / "old.sqlite";
  // The older schema: every table but templates, with rows in two of them.
  std::string old_schema = kSchemaSql;
  // Cuts from this statement to the end of the schema, so templates has to stay the last one. If
  // the text, its four leading spaces included, is not found, erase throws std::out_of_range.
  old_schema.erase(old_schema.find("    CREATE TABLE IF NOT EXISTS templates"));
  ASSERT_EQ(sqlite_cli(db, old_schema +
                               "INSERT INTO sessions (id, created_at) VALUES ('s-100', 100);"
                               "INSERT INTO settings (key, value) VALUES ('app', '{\"x\":1}');"),
            "");
  ASSERT_EQ(sqlite_cli(db, "SELECT count(*) FROM sqlite_master WHERE name = 'templates'"), "0\n");

  // Each round's store closes at the end of the iteration; otherwise the second open would be
  // refused as already running.
  for (int round = 0; round < 2; ++round) {  // the second open finds everything in place
    Result<Store> store = Store::open_at(db.string());
    ASSERT_TRUE(store.ok()) << store.error();
    EXPECT_EQ(store->get_setting("app"), "{\"x\":1}");
  }
  EXPECT_EQ(sqlite_cli(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table'"), "8\n");
  // The insert gave neither title nor settings_json, so the row shows their defaults: IS NULL
  // prints 1, and the settings are {}.
  EXPECT_EQ(sqlite_cli(db, "SELECT id, created_at, title IS NULL, settings_json FROM sessions"), "s-100|100|1|{}\n");
}

TEST(StoreTest, SecondOpenerIsRefusedUnderEveryNameOfTheFile) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  const fs::path db = dir.path() / "q.sqlite";
  fs::create_directory(dir.path() / "elsewhere");
  const fs::path hard_link = dir.path() / "elsewhere" / "linked.sqlite";
  const fs::path symbolic_link = dir.path() / "elsewhere" / "pointer.sqlite";
  {
    Result<Store> first = Store::open_at(db.string());
    ASSERT_TRUE(first.ok()) << first.error();
    fs::create_hard_link(db, hard_link);
    fs::create_symlink(db, symbolic_link);
    // The hard link shares neither folder nor name with the original, so comparing paths, even
    // resolved ones, would miss it; the file itself has to be recognised.
    const std::string names[] = {db.string(), "q.sqlite", "file:" + db.string(), hard_link.string(),
                                 symbolic_link.string()};
    for (const std::string& name : names) {
      Result<Store> second = Store::open_at(name);
      ASSERT_FALSE(second.ok()) << name;
      EXPECT_TRUE(second.error().starts_with("Quillon is already running with the database ")) << second.error();
      EXPECT_TRUE(storage_failure_message(second.error()).ends_with("quit it before starting another."));
    }
    // Another process is refused as well.
    test::ChildResult child =
        test::run_in_child([&] { ::_exit(Store::open_at(hard_link.string()).ok() ? 0 : 3); });
    // The child exits with 3 when refused and 0 when it got in. The same-process attempts above
    // don't cover this, since some kinds of file lock act only between processes and others also
    // within one.
    EXPECT_TRUE(child.exited_with(3));
  }
  // Once the first copy has closed, the store opens again.
  EXPECT_TRUE(Store::open_at(hard_link.string()).ok());
}

TEST(StoreTest, ADatabaseThisUserCanOnlyReadIsRefused) {
  TempDir dir;
  const fs::path db = dir.path() / "q.sqlite";
  // Creates the database and closes it again at once, so the next open can't be refused for being
  // the second.
  ASSERT_TRUE(Store::open_at(db.string()).ok());
  // SQLite opens a file it may not write read-only without a word; a URI can ask for the same.
  Result<Store> read_only = Store::open_at("file:" + db.string() + "?mode=ro");
  ASSERT_FALSE(read_only.ok());
  EXPECT_EQ(read_only.error(), "the database " + db.string() + " can only be read by this user");

  // Changing owners and switching to another user need root, so other users stop here.
  if (::geteuid() != 0) return;
  // The case met in the field: a database left to root (a run with sudo) in the user's own folder.
  fs::permissions(db, fs::perms(0644));
  // The folder goes to user 65534 while the file stays root's with mode 0644. The folder check
  // then has nothing to object to, and the unwritable file is the sole cause left.
  ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
  test::ChildResult child = test::run_in_child([&] {
    // The group goes first: once the user id has changed, the process may no longer change its
    // group. Exit code 2 tells a failed switch from a result of the open.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    Result<Store> opened = Store::open_at(db.string());
    std::fputs(opened.ok() ? "opened" : opened.error().c_str(), stderr);
    ::_exit(0);
  });
  EXPECT_TRUE(child.exited_with(0));
  EXPECT_EQ(child.stderr_text, "the database " + db.string() + " can only be read by this user");
  ASSERT_EQ(::chown(dir.path().c_str(), 0, 0), 0);
}

TEST(StoreTest, ModesLoseGroupAndOtherAccessOnlyAndLinksAreNotFollowed) {
  TempDir dir;
  const fs::path db = dir.path() / "q.sqlite";
  // Once the tool exits, the database is left in WAL mode without side files, and its mode is then
  // set by each row.
  ASSERT_EQ(sqlite_cli(db, "PRAGMA journal_mode = WAL; CREATE TABLE t (x);"), "wal\n");
  struct Row {
    unsigned before;
    unsigned after;
  };
  // The result is the old mode with the group and other bits cleared: 0660 & 0700 = 0600. Nothing
  // is added, so 0440 becomes 0400 and not 0600.
  std::vector<Row> rows = {{0644, 0600}, {0660, 0600}, {0600, 0600}};
  if (::geteuid() == 0) rows.push_back({0440, 0400});  // root may still write; the owner gains nothing
  for (const Row& row : rows) {
    fs::permissions(db, fs::perms(row.before));
    // The store closes within this statement, which also removes its -wal file. The symbolic link
    // made below needs that name free, or create_symlink would throw.
    ASSERT_TRUE(Store::open_at(db.string()).ok()) << std::oct << row.before;
    EXPECT_EQ(mode_of(db), row.after) << std::oct << row.before;
  }

  // A side file planted as a symbolic link is refused, and its target keeps its mode.
  fs::permissions(db, fs::perms(0600));
  const fs::path target = dir.path() / "target";
  test::write_file(target, "");
  // A mode that would visibly change: had the tightening followed the link, the target would end
  // up at 0600.
  fs::permissions(target, fs::perms(0644));
  fs::create_symlink(target, db.string() + "-wal");
  Result<Store> store = Store::open_at(db.string());
  ASSERT_FALSE(store.ok());
  EXPECT_TRUE(store.error().starts_with("cannot open " + db.string() + "-wal: ")) << store.error();
  EXPECT_EQ(mode_of(target), 0644u);
}

TEST(StoreTest, AFolderAnotherUserCanChangeIsRefused) {
  TempDir dir;
  const fs::path shared = dir.path() / "shared";
  fs::create_directory(shared);
  // Set separately because the umask usually strips write access for others when a folder is
  // created.
  fs::permissions(shared, fs::perms(0777));
  Result<Store> store = Store::open_at((shared / "q.sqlite").string());
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.error(), "the folder " + shared.string() + " can be written by other users");
  // The refusal comes before SQLite gets to create the file.
  EXPECT_FALSE(fs::exists(shared / "q.sqlite"));

  if (::geteuid() != 0) return;
  // Takes away the first cause, so that ownership alone is left to refuse the folder.
  fs::permissions(shared, fs::perms(0755));
  ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);
  store = Store::open_at((shared / "q.sqlite").string());
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.error(), "the folder " + shared.string() + " belongs to another user");
}

TEST(StoreTest, CheckpointLeavesEveryCommitInTheDatabaseFileAlone) {
  TempDir dir;
  const fs::path db = dir.path() / "q.sqlite";
  Result<Store> store = Store::open_at(db.string());
  ASSERT_TRUE(store.ok()) << store.error();
  ASSERT_TRUE(store->put_setting("app", "{\"kept\":true}").ok());
  // In WAL mode a small commit stays in the -wal file until a checkpoint moves it, so without this
  // call the copy below would lack the setting.
  ASSERT_TRUE(store->checkpoint().ok());
  // A backup of the database file alone, taken while the store is still open.
  fs::copy_file(db, dir.path() / "backup.sqlite");
  EXPECT_EQ(sqlite_cli(dir.path() / "backup.sqlite", "SELECT value FROM settings"), "{\"kept\":true}\n");
}

TEST(StoreTest, SettingsReadAndReplaceWithBoundText) {
  TempDir dir;
  Result<Store> store = Store::open_at((dir.path() / "q.sqlite").string());
  ASSERT_TRUE(store.ok()) << store.error();
  EXPECT_EQ(store->get_setting("app"), std::nullopt);

  const std::string hostile = "x'); DROP TABLE settings; --";
  struct Row {
    std::string key;
    std::string value;
  };
  // Four writes leave three rows, because the second "app" replaces the first. The empty value
  // must read back as an empty string, distinct from the nullopt of a missing key.
  const Row rows[] = {{"app", "{\"a\":1}"}, {"app", "{\"a\":2}"}, {hostile, hostile}, {"win_state", ""}};
  for (const Row& row : rows) {
    ASSERT_TRUE(store->put_setting(row.key, row.value).ok()) << row.key;
    EXPECT_EQ(store->get_setting(row.key), row.value) << row.key;
  }
  EXPECT_EQ(sqlite_cli(dir.path() / "q.sqlite", "SELECT count(*) FROM settings"), "3\n");

  // A value that is not text (here a blob) reads as absent.
  ASSERT_EQ(sqlite3_exec(store->connection(), "INSERT INTO settings (key, value) VALUES ('n', x'41')", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(store->get_setting("n"), std::nullopt);
}

TEST(StoreTest, WriteBlockedByAnotherConnectionFailsAfterTheBusyWait) {
  TempDir dir;
  const fs::path db = dir.path() / "q.sqlite";
  Result<Store> store = Store::open_at(db.string(), StoreOptions{.busy_timeout_ms = 50});
  ASSERT_TRUE(store.ok()) << store.error();

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  // In WAL mode this takes the write lock and still lets others read, so it is the store's write
  // that has to wait.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

  const auto start = std::chrono::steady_clock::now();
  Status put = store->put_setting("app", "{}");
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(put.ok());
  EXPECT_EQ(put.error(), "database is locked");
  // Only a lower bound is checked, since the upper one would depend on how busy the machine is.
  EXPECT_GE(waited, std::chrono::milliseconds(50)) << "it waited for the lock before failing";

  ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close_v2(other);
  EXPECT_TRUE(store->put_setting("app", "{}").ok());  // the store stays usable
}

TEST(StoreTest, TheBusyWaitIsFiveSecondsUnlessGiven) {
  TempDir dir;
  // The value starts at -1, so a callback that never ran can't be mistaken for a timeout of 0,
  // which means no waiting.
  const auto busy_timeout = [](Store& store) {
    int ms = -1;
    sqlite3_exec(
        store.connection(), "PRAGMA busy_timeout",
        [](void* out, int, char** values, char**) {
          *static_cast<int*>(out) = std::atoi(values[0]);
          // Any other value would make sqlite3_exec stop with SQLITE_ABORT.
          return 0;
        },
        &ms, nullptr);
    return ms;
  };
  // Two files, because both stores are open together and a second opener of one file is refused.
  // It also shows that the short wait of one doesn't reach the other.
  Result<Store> plain = Store::open_at((dir.path() / "a.sqlite").string());
  Result<Store> quick = Store::open_at((dir.path() / "b.sqlite").string(), StoreOptions{.busy_timeout_ms = 20});
  ASSERT_TRUE(plain.ok() && quick.ok());
  EXPECT_EQ(busy_timeout(*plain), 5000);
  EXPECT_EQ(busy_timeout(*quick), 20);
}

}  // namespace
}  // namespace quillon
