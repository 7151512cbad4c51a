/*
 * Tests start-up and shutdown at three depths: single steps against a fixture's store, setup_app
 * and run_shell on a headless test shell, and the built program as a child process. Where a test
 * lets the loop run to a normal end, a second thread waits for hydration to be decided and then
 * asks the shell to exit, because run_shell blocks the calling thread. Results are read from the
 * store, the windows' recorded events and the log, which is captured from stderr in process and
 * read from a file for a child.
 */
#include "program/run.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "core_testing/test_support.h"
#include "persistence/persist.h"
#include "shell_testing/error_text.h"
#include "shell_testing/headless_test_shell.h"
#include "app_testing/quillon_process.h"
#include "program/setup.h"
#include "state/settings_row.h"
#include "app_base_testing/app_fixture.h"

extern char** environ;

namespace quillon {
namespace {

using namespace std::chrono_literals;
using test::AppFixture;
using test::ScopedEnv;
using test::TempDir;
using test::await_text_in_file;
using test::ProcessRun;
using test::start_quillon;
using test::wait_status;

// Counts the entries of a /proc folder: the process's threads or open descriptors.
std::size_t entries_in(const char* folder) {
  // Listing /proc/self/fd opens a descriptor that is itself counted. It is part of every reading,
  // so two readings can still be compared.
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

TEST(Startup, TheNewestOrdinarySessionIsCurrentOrANewOneIsMade) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int>> sessions;  // id, created_at
    std::string expected;                               // "" for a new session
  };
  // Sessions are stored in the order given. The winners s-30 and s-7 stand in the middle of their
  // lists, so picking the first or the last row stored would fail.
  const Case cases[] = {
      {"empty store", {}, ""},
      {"only the fixed sessions", {{"captures", 50}, {"practice", 60}}, ""},
      {"newest wins", {{"s-10", 10}, {"s-30", 30}, {"s-20", 20}}, "s-30"},
      {"equal times: greatest id", {{"s-5", 40}, {"s-7", 40}, {"s-6", 40}}, "s-7"},
      {"the archive is newest", {{"s-10", 10}, {"captures", 99}, {"practice", 98}}, "s-10"},
  };
  for (const Case& c : cases) {
    // A new fixture for each case, and so a new store. In a shared one, s-7 from the fourth case,
    // made at 40, would beat s-10, made at 10, in the fifth.
    AppFixture f;
    auto store = f.state->store->lock();
    for (const auto& [id, at] : c.sessions) ASSERT_TRUE(store->ensure_session(id, at).ok());
    const std::uint64_t before = unix_seconds_now();
    Result<std::string> chosen = choose_current_session(*store);
    ASSERT_TRUE(chosen.ok()) << c.name << ": " << chosen.error();
    if (!c.expected.empty()) {
      EXPECT_EQ(chosen.value(), c.expected) << c.name;
      continue;
    }
    // A new id is "s-" followed by the seconds of its making, so substr(2) turns "s-1700000000"
    // into 1700000000. The clock may tick during the call, hence a range and not one exact value.
    const std::uint64_t seconds = std::stoull(chosen.value().substr(2));
    EXPECT_GE(seconds, before) << c.name;
    EXPECT_LE(seconds, unix_seconds_now()) << c.name;
    EXPECT_EQ(f.query("SELECT count(*) FROM sessions WHERE id = '" + chosen.value() + "'"), "1") << c.name;
  }
}

TEST(Startup, TheSessionEngineCarriesSettingsLibraryTemplatesAndMacros) {
  AppFixture f;
  auto store = f.state->store->lock();
  ASSERT_TRUE(store->upsert_global("sig", "Best, Ann", true, 1).ok());
  ASSERT_TRUE(store->upsert_template("memo", {testing_support::template_slot("intro")}, 1).ok());
  Engine with_macro;
  with_macro.user_macros["tidy"] = {Call{"trim_fillers", {}}};
  // Saving is how the macro gets into the store. The engine under test is built from the settings
  // and the store alone and never sees with_macro.
  ASSERT_TRUE(store->save_session("s-0", with_macro).ok());
  AppSettings settings;
  settings.paragraph_gap_ms = 1234;

  const Engine engine = build_session_engine(settings, *store);
  EXPECT_EQ(engine.pause_rules.paragraph_gap_ms, 1234u);
  EXPECT_EQ(engine.library.at("sig").content, "Best, Ann");
  EXPECT_EQ(engine.templates.at("memo").size(), 1u);
  EXPECT_EQ(engine.user_macros, with_macro.user_macros);
  EXPECT_TRUE(engine.tokens.empty());
}

// For the engine preload that setup starts: a model folder of the test's and a hub that refuses at once.
struct OfflineModels {
  TempDir models;
  // Reads the path of models, which must therefore be declared first. In turn the variable's scope
  // ends before the folder's.
  ScopedEnv model_dir{"QUILLON_MODEL_DIR", models.path().string()};
  ScopedEnv model_hub{"QUILLON_MODEL_HUB", std::string("http://127.0.0.1:9")};
};

// The shutdown of the program in small: the workers setup started stop and are joined before the shell
// and the state go.
struct SetupFixture : OfflineModels, AppFixture {
  ~SetupFixture() {
    app->stop_accepting_work();
    app->join_workers();
  }
  // The destructor body above runs before this member is destroyed, so workers that use the shell
  // have ended by then. The bases follow, AppFixture before OfflineModels, which keeps the model
  // folder and both variables in place until the state is gone.
  platform::HeadlessTestShell shell;
};

TEST(Setup, RegistersShortcutsAndPillThenStartsThreadsAndTray) {
  SetupFixture f;
  // run_application normally makes this window before setup. It is made here because setup_app
  // attaches an event handler to it, which is checked below.
  ASSERT_EQ(platform::error_text(f.shell.create_window({.label = "main"})), "");
  ::testing::internal::CaptureStderr();
  const Status status = setup_app(f.app, f.shell, /*updater_enabled=*/false);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(platform::error_text(status), "");

  EXPECT_EQ(f.shell.shortcuts(),
            (std::vector<std::string>{"alt+space", "alt+shift+v", "cmd+shift+c", "cmd+shift+v", "alt+shift+space"}));
  const auto pill = f.shell.window("pill");
  ASSERT_TRUE(pill);
  EXPECT_EQ(pill->spec.page, "index.html#pill");
  EXPECT_EQ(pill->spec.width, 444u);
  EXPECT_EQ(pill->spec.height, 194u);
  EXPECT_FALSE(pill->visible);
  EXPECT_TRUE(pill->floating_panel);
  EXPECT_TRUE(f.shell.window("main")->has_event_handler);
  EXPECT_NE(log.find("quillon build "), std::string::npos) << log;
  // The sender is present once setup has started the persister.
  EXPECT_TRUE(f.state->persist_tx.lock()->has_value());
  ASSERT_TRUE(f.shell.tray("main"));
  EXPECT_EQ(f.shell.tray("main")->menu.size(), 4u);
}

TEST(Setup, TakenShortcutsAreReportedAndSetupGoesOnWithTheOthers) {
  SetupFixture f;
  // These are the first and the third of the five chords. Those between and after them must still
  // be registered, so a setup that gave up at the first failure would not pass.
  f.shell.fail_shortcut("alt+space");
  f.shell.fail_shortcut("cmd+shift+c");
  ::testing::internal::CaptureStderr();
  const Status status = setup_app(f.app, f.shell, false);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(platform::error_text(status), "");

  EXPECT_EQ(f.shell.shortcuts(), (std::vector<std::string>{"alt+shift+v", "cmd+shift+v", "alt+shift+space"}));
  EXPECT_NE(log.find("shortcut alt+space unavailable: failed to register shortcut alt+space"), std::string::npos)
      << log;
  EXPECT_NE(log.find("shortcut cmd+shift+c unavailable"), std::string::npos) << log;
  const auto told = f.windows.sent_named("app_error");
  ASSERT_EQ(told.size(), 2u);
  // The text for the user spells the keys as a keyboard shows them: alt+space becomes Alt+Space,
  // and cmd+shift+c becomes Super+Shift+C. The log lines above keep the chord's own form.
  EXPECT_NE(told[0].payload_json.find("Quillon cannot use Alt+Space to start and stop listening"), std::string::npos)
      << told[0].payload_json;
  EXPECT_NE(told[0].payload_json.find("keyboard settings"), std::string::npos) << told[0].payload_json;
  EXPECT_NE(told[1].payload_json.find("Super+Shift+C"), std::string::npos) << told[1].payload_json;
  // The rest of setup ran: the pill, the persister and the tray, whose line names the taken chord.
  EXPECT_TRUE(f.shell.window("pill"));
  EXPECT_TRUE(f.state->persist_tx.lock()->has_value());
  ASSERT_TRUE(f.shell.tray("main"));
  EXPECT_EQ(f.shell.tray("main")->menu[0].text, "Start/Stop Listening (Alt+Space unavailable)");
  EXPECT_EQ(f.shell.tray("main")->menu[1].text, "Open Session Window");
}

TEST(Setup, TheLabsEngineFallsBackUnlessLabsIsExactlyOne) {
  struct Case {
    std::string model;
    std::optional<std::string> labs;
    bool migrated;
  };
  // With the Labs model, both no value and "true" lead to the fallback, and only "1" keeps the
  // model. The last two cases have labs off with other models, which must stay as they are.
  const Case cases[] = {
      {"scribe-realtime", std::nullopt, true},
      {"scribe-realtime", "true", true},
      {"scribe-realtime", "1", false},
      {"parakeet-tdt-0.6b-v2", std::nullopt, false},
      {"whisper-base.en", "0", false},
  };
  for (const Case& c : cases) {
    SetupFixture f;
    ScopedEnv labs("QUILLON_LABS", c.labs);
    f.state->settings->lock()->model = c.model;
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(platform::error_text(setup_app(f.app, f.shell, false)), "");
    const std::string log = ::testing::internal::GetCapturedStderr();
    const std::string expected_model = c.migrated ? "parakeet-tdt-0.6b-v2" : c.model;
    EXPECT_EQ(f.state->settings->lock()->model, expected_model) << c.model;
    // Compares whether the line is present with whether it is expected, so the cases without a
    // migration also check that none was logged.
    EXPECT_EQ(log.find("labs_migration: scribe-realtime → parakeet (labs off)") != std::string::npos, c.migrated);
    const auto sent = f.windows.sent_named("cloud_fallback");
    ASSERT_EQ(sent.size(), c.migrated ? 1u : 0u) << c.model;
    if (c.migrated) {
      EXPECT_EQ(sent[0].label, "main");
      EXPECT_EQ(sent[0].payload_json,
                "\"the Labs streaming engine is hidden in this build — switched to Parakeet\"");
      // Read back from the store, since a change made only in memory would leave the next start
      // with the old model.
      EXPECT_EQ(load_settings(*f.state->store->lock()).model, expected_model);
    }
  }
}

TEST(Setup, RepeatedSetUpAndShutdownLeavesNoThreadOrDescriptor) {
  const auto round = [] {
    // Ends with the lambda, so each round includes the stop and the join in the fixture's
    // destructor.
    SetupFixture f;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(platform::error_text(setup_app(f.app, f.shell, /*updater_enabled=*/false)), "");
    ::testing::internal::GetCapturedStderr();
  };
  round();  // process-wide things made once (the keyboard channels' slots, the loop's helpers)
  // The baseline is taken after one full round and compared after 20 more. A single descriptor
  // left behind per round would show up as 20 too many.
  const std::size_t threads = entries_in("/proc/self/task");
  const std::size_t descriptors = entries_in("/proc/self/fd");
  for (int i = 0; i < 20; ++i) round();
  EXPECT_EQ(entries_in("/proc/self/task"), threads);
  EXPECT_EQ(entries_in("/proc/self/fd"), descriptors);
}

TEST(Run, AChangeMadeJustBeforeExitIsSaved) {
  OfflineModels offline;
  AppFixture f;
  platform::HeadlessTestShell shell;
  std::thread user([&] {
    // Blocks while the flag is false. The session's stored words arrive through hydration, so the
    // test types only after that has been decided.
    f.state->hydration_decided.wait(false);
    f.state->session->lock()->push_typed_text("last words");
    request_persist(*f.app);  // the persister would wait 400 ms
    // Follows the request at once, well inside the persister's wait, so the words depend on the
    // save made at exit.
    shell.request_exit(0);
  });
  ::testing::internal::CaptureStderr();
  // run_shell makes its own Application over the same state, which is how words typed through the
  // fixture reach its final save.
  const int status = run_shell(shell, f.state, false);
  ::testing::internal::GetCapturedStderr();
  user.join();
  EXPECT_EQ(status, 0);
  // group_concat joins the rows with spaces, so the stored words can be compared as one text.
  EXPECT_EQ(f.query("SELECT group_concat(text, ' ') FROM tokens WHERE session_id = 's-1'"), "last words");
}

// A quit, SIGTERM or a lost display while a take is held: its words are not lost with the process.
TEST(Run, AnOpenTakeAtExitGoesToTheCapturesArchiveUnlessTheArchiveKeepsNoTakes) {
  struct Case {
    bool archive_commits;
    bool archive_discards;
    const char* archived;
  };
  // Either setting alone is enough to keep the words. Only with both off does the archive stay
  // empty, and coalesce then turns the NULL of an empty group_concat into "".
  const Case cases[] = {{true, false, "words still held"}, {false, true, "words still held"}, {false, false, ""}};
  for (const Case& c : cases) {
    OfflineModels offline;
    AppFixture f;
    f.state->settings->lock()->insert_archive_commits = c.archive_commits;
    f.state->settings->lock()->insert_archive_discards = c.archive_discards;
    {
      // Sets up an open take by hand: the Hold phase, and a take with its own engine holding the
      // words. The block releases the pill's lock before run_shell, whose exit path has to work on
      // the same take.
      auto pill = f.state->pill->lock();
      pill->phase = PillPhase::Hold;
      pill->take.emplace();
      pill->take->engine.emplace();
      pill->take->engine->push_typed_text("words still held");
    }
    platform::HeadlessTestShell shell;
    std::thread user([&] {
      f.state->hydration_decided.wait(false);
      shell.request_exit(0);
    });
    ::testing::internal::CaptureStderr();
    const int status = run_shell(shell, f.state, false);
    const std::string log = ::testing::internal::GetCapturedStderr();
    user.join();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(f.query("SELECT coalesce(group_concat(text, ' '), '') FROM tokens WHERE session_id = 'captures'"),
              c.archived)
        << log;
    // Holds for all three cases: the take is closed even when nothing of it is archived.
    EXPECT_EQ(f.state->pill->lock()->phase, PillPhase::Finishing);
    EXPECT_EQ(log.find("words still held"), std::string::npos) << "the words are in the log";
  }
}

TEST(Run, AFailedSetupStopsTheProgramWithStatus101NamingTheFailure) {
  // Needs a process of its own because the failed setup ends in panic, which exits. The _exit(0)
  // is reached only if run_shell returns, and its status would then fail the check below.
  const auto child = test::run_in_child([] {
    AppFixture f;
    platform::HeadlessTestShell shell;
    (void)shell.create_window({.label = "pill"});  // setup's own pill window then cannot be made
    run_shell(shell, f.state, false);
    ::_exit(0);
  });
  EXPECT_TRUE(child.exited_with(kPanicExitStatus)) << child.stderr_text;
  EXPECT_NE(child.stderr_text.find("a window labelled pill exists already"), std::string::npos) << child.stderr_text;
}

// ---- The program as a process -------------------------------------------------------------------

// SIGHUP comes when the desktop session or the terminal ends: the same clean exit as SIGTERM.
TEST(QuillonProcess, StartsHeadlessMakesItsSessionAndExitsCleanlyOnTermOrHangup) {
  for (int signum : {SIGTERM, SIGHUP}) {
    TempDir home;
    ProcessRun run = start_quillon(home.path(), {});
    // setup_app writes this line, so the signal is sent only once start-up has come that far. The
    // 20 seconds are a limit, not a fixed delay.
    ASSERT_TRUE(await_text_in_file(run.log, "quillon build ", 20s)) << test::read_file(run.log);
    ::kill(run.pid, signum);
    EXPECT_EQ(wait_status(run), 0) << signum << "\n" << test::read_file(run.log);
    const std::string log = test::read_file(run.log);
    // rfind with position 0 matches only at the very start, so this header has to be the first
    // thing in the log.
    EXPECT_EQ(log.rfind("--- quillon ", 0), 0u) << log;
    const std::string path = (home.path() / ".local/share/quillon/quillon.sqlite").string();
    // The pattern leaves out "captures" and "practice". A count of 1 shows that start-up made a
    // session and made no second one.
    EXPECT_EQ(test::query_first(path, "SELECT count(*) FROM sessions WHERE id LIKE 's-%'"), "1") << signum;
  }
}

TEST(QuillonProcess, AStoreThatCannotOpenEndsWithStatusOneAndTheLogLine) {
  TempDir home;
  // Names the home folder itself as the database. A directory cannot be opened as a database file,
  // so opening the store fails.
  ProcessRun run = start_quillon(home.path(), {"QUILLON_DB=" + home.path().string()});
  // Status 1 belongs to the fatal alert and sets this failure apart from a failed setup, which
  // ends with 101.
  EXPECT_EQ(wait_status(run), 1);
  EXPECT_NE(test::read_file(run.log).find("fatal startup error: Storage failed to open:"), std::string::npos)
      << test::read_file(run.log);
}

}  // namespace
}  // namespace quillon
