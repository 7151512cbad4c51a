/*
 * Checks the file locations against a table of environments, then the buffer limits of the crash
 * path's version. Each row is applied through Scoped before any path is asked for, and one pass
 * compares the five locations with the expected text. The log path is checked twice, from log_file
 * and from log_file_into, so the two ways of building it cannot drift apart unnoticed.
 */
#include "files/app_paths.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <optional>
#include <string>

#include "platform_testing/scoped_env.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;

// Every variable the locations read, set as given (nullopt: unset).
struct Environment {
  // Set by default so that a row names only what it changes; a row without HOME has to say
  // nullopt.
  std::optional<std::string> home = "/home/u";
  std::optional<std::string> data = {}, state = {}, cache = {}, runtime = {}, quillon_db = {};
};

// Applies a whole Environment at once. All six variables are covered, also those a row leaves out,
// so that values from the developer's own session do not decide a result.
struct Scoped {
  explicit Scoped(const Environment& e)
      : home("HOME", e.home), data("XDG_DATA_HOME", e.data), state("XDG_STATE_HOME", e.state),
        cache("XDG_CACHE_HOME", e.cache), runtime("XDG_RUNTIME_DIR", e.runtime), db("QUILLON_DB", e.quillon_db) {}
  ScopedEnv home, data, state, cache, runtime, db;
};

// Gives a missing path a text of its own, so that one string column can expect either a path or no
// place at all.
std::string or_none(const std::optional<fs::path>& path) { return path ? path->string() : "(none)"; }

TEST(AppPathsTest, EachLocationFollowsItsVariableElseTheDefaultUnderHome) {
  struct Row {
    const char* name;
    Environment env;
    std::string database, models, log, updates, runtime;
  };
  // The state value "/s/" ends in a slash on purpose: the expected log path has a single slash
  // there. In the row without HOME but with a cache variable, the runtime folder still has a
  // place, "run" in the cache folder.
  const Row rows[] = {
      {"defaults", {},
       "/home/u/.local/share/quillon/quillon.sqlite", "/home/u/.local/share/quillon/models",
       "/home/u/.local/state/quillon/quillon.log", "/home/u/.cache/quillon/updates", "/home/u/.cache/quillon/run"},
      {"variables", {.data = "/d", .state = "/s/", .cache = "/c", .runtime = "/run/user/7"},
       "/d/quillon/quillon.sqlite", "/d/quillon/models", "/s/quillon/quillon.log", "/c/quillon/updates",
       "/run/user/7/quillon"},
      {"relative and empty values are ignored", {.data = "d", .state = "", .cache = "./c", .runtime = ""},
       "/home/u/.local/share/quillon/quillon.sqlite", "/home/u/.local/share/quillon/models",
       "/home/u/.local/state/quillon/quillon.log", "/home/u/.cache/quillon/updates", "/home/u/.cache/quillon/run"},
      {"no HOME", {.home = std::nullopt},
       "./.local/share/quillon/quillon.sqlite", "models", "(none)", "(none)", "(none)"},
      {"HOME not text", {.home = "/home/\xff"},
       "./.local/share/quillon/quillon.sqlite", "models", "(none)", "(none)", "(none)"},
      {"no HOME, variables set", {.home = std::nullopt, .data = "/d", .state = "/s", .cache = "/c"},
       "/d/quillon/quillon.sqlite", "/d/quillon/models", "/s/quillon/quillon.log", "/c/quillon/updates",
       "/c/quillon/run"},
      {"QUILLON_DB overrides", {.data = "/d", .quillon_db = "rel/q.sqlite"},
       "rel/q.sqlite", "/d/quillon/models", "/home/u/.local/state/quillon/quillon.log",
       "/home/u/.cache/quillon/updates", "/home/u/.cache/quillon/run"},
      {"an empty QUILLON_DB counts as unset", {.quillon_db = ""},
       "/home/u/.local/share/quillon/quillon.sqlite", "/home/u/.local/share/quillon/models",
       "/home/u/.local/state/quillon/quillon.log", "/home/u/.cache/quillon/updates", "/home/u/.cache/quillon/run"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Must be built before the first lookup and live to the end of the pass, as the functions read
    // the environment when called.
    Scoped scoped(row.env);
    EXPECT_EQ(database_file().string(), row.database);
    EXPECT_EQ(models_folder().string(), row.models);
    // Normalizing compares the place and not its spelling; "(none)" is a single plain component
    // and comes through unchanged.
    EXPECT_EQ(fs::path(or_none(log_file())).lexically_normal().string(), row.log);
    EXPECT_EQ(or_none(update_folder()), row.updates);
    EXPECT_EQ(or_none(runtime_folder()), row.runtime);
    // The crash path builds the same log path without allocating.
    char buffer[PATH_MAX];
    // Length 0 is how log_file_into says that there is no log place, which matches the "(none)" of
    // the row.
    const std::size_t length = log_file_into(buffer, sizeof buffer);
    EXPECT_EQ(length == 0 ? std::string("(none)") : fs::path(std::string(buffer, length)).lexically_normal().string(),
              row.log);
  }
}

TEST(AppPathsTest, ACrashPathThatDoesNotFitIsNone) {
  // The value is 101 characters long, so with its NUL it already exceeds the 64 bytes and the
  // first append fails. The full path adds 8 for "/quillon" and 12 for "/quillon.log": 121
  // characters, 122 bytes with the NUL, which fit in 160.
  Scoped scoped(Environment{.state = "/" + std::string(100, 's')});
  char small[64];
  EXPECT_EQ(log_file_into(small, sizeof small), 0u);
  char enough[160];
  EXPECT_EQ(std::string(enough, log_file_into(enough, sizeof enough)), "/" + std::string(100, 's') + "/quillon/quillon.log");
}

}  // namespace
}  // namespace quillon
