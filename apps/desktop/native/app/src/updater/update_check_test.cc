/*
 * Runs whole update checks against a local HTTP server, with a headless shell and recorded window
 * events in place of the real ones. A test publishes a manifest, serves or withholds a package,
 * runs a check and compares the captured log, the update slot, the window events and the tray
 * menu. The last two tests cover the schedule with a scripted wait, and a shutdown while a request
 * is held open by the server.
 */
#include "updater/update_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "shell_testing/error_text.h"
#include "shell_testing/headless_test_shell.h"
#include "tray/tray_menu.h"
#include "app_base_testing/app_fixture.h"
#include "app_base_testing/held_wait.h"
#include "updater/update_manifest.h"
#include "app_testing/updater_test_support.h"

namespace quillon {
namespace {

using nlohmann::json;

// A release server on 127.0.0.1 serving "/latest.json" and packages signed with `keys`; the running
// version is 0.1.3.
struct UpdateCheckTest : ::testing::Test {
  // The slot outlives each test because it belongs to the process, so it is emptied both here and
  // in TearDown; a leftover update would make the next check return at once. The tray has to exist
  // before a check can change its menu.
  void SetUp() override {
    update_slot().lock()->reset();
    config.endpoint = server.url("/latest.json");
    config.pubkey = keys.pubkey_config();
    ASSERT_EQ(platform::error_text(
                  shell.create_tray("main", tray_icon(), build_tray_menu(true, std::nullopt), [](std::string_view) {})),
              "");
  }
  void TearDown() override { update_slot().lock()->reset(); }

  // Publishes `version` with a package at "/quillon-{version}" and the given signature text.
  void publish(const std::string& version, const std::string& signature) {
    // The entry is filed under this build's own platform key, so the check finds it on either
    // architecture. The package itself is served separately, which lets a test publish a release
    // whose download fails.
    const json manifest = {
        {"version", version},
        {"notes", "notes"},
        {"pub_date", "2025-06-01T12:00:00Z"},
        {"platforms",
         {{std::string(kUpdatePlatform),
           {{"url", server.url("/quillon-" + version)}, {"signature", test::base64(signature)}}}}}};
    server.set("/latest.json", {200, manifest.dump(), ""});
  }
  void serve_package(const std::string& version, const std::string& bytes) {
    server.set("/quillon-" + version, {200, bytes, ""});
  }

  // The log lines of one check.
  std::string check(bool manual) {
    ::testing::internal::CaptureStderr();
    // Passing `config` keeps the check on the local server instead of the program's own endpoint
    // and key.
    check_for_update(*fixture.app, shell, manual, config);
    return ::testing::internal::GetCapturedStderr();
  }

  // Runs what the check posted to the main thread.
  void run_posted_tasks() {
    // The exit is requested as soon as the loop reports Ready, so the call comes back to the test.
    shell.run([] { return ok_status(); },
              [&](platform::RunEvent event) {
                if (event == platform::RunEvent::Ready) shell.request_exit(0);
              });
  }

  test::AppFixture fixture;
  platform::HeadlessTestShell shell;
  test::MinisignKeys keys;
  test::TestHttpServer server;
  UpdaterConfig config;
  // The literal is split because E is a hex digit: written as one, the escape would run on past
  // 7f.
  const std::string package = "\x7f" "ELF quillon 0.2.0";
};

// The version passed to sign must equal the manifest's version, since the download compares the
// two after verifying the bytes.
TEST_F(UpdateCheckTest, NewerSignedReleaseIsKeptAndAnnounced) {
  publish("0.2.0", keys.sign(package, "0.2.0"));
  serve_package("0.2.0", package);

  EXPECT_EQ(check(false), "update available: 0.1.3 → 0.2.0\n");
  {
    // The block releases the slot's lock before the posted tasks run.
    auto slot = update_slot().lock();
    ASSERT_TRUE(slot->has_value());
    EXPECT_EQ((*slot)->release.current_version, "0.1.3");
    EXPECT_EQ((*slot)->release.version, "0.2.0");
    EXPECT_EQ((*slot)->package, package);
  }
  const auto ready = fixture.windows.sent_named("update_ready");
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].label, "");
  // The payload is JSON text, so the quotes belong to it.
  EXPECT_EQ(ready[0].payload_json, "\"0.2.0\"");

  EXPECT_EQ(shell.tray("main")->menu, build_tray_menu(true, std::nullopt));  // rebuilt on the main thread
  run_posted_tasks();
  // "Restart to Update (v0.2.0)"
  EXPECT_EQ(shell.tray("main")->menu, build_tray_menu(true, "0.2.0", unavailable_menu_chords(shell)));
}

// The release is found each time and refused only at the download, so the log holds the "update
// available" line and one error line, the slot stays empty and no window hears of it.
TEST_F(UpdateCheckTest, PackagesThatDoNotVerifyAreRefusedWithOneLine) {
  test::MinisignKeys other;
  struct Case {
    const char* name;
    std::string signature;
    std::string served;
    std::string log;
  };
  // `log` is compared as a prefix. The "another key" text stops where the rest of the message
  // begins to depend on generated keys. The third case is a genuine signature over the same bytes,
  // refused only because it names 0.1.2.
  const Case cases[] = {
      {"tampered package", keys.sign(package, "0.2.0"), package + "!",
       "update download: signature does not match the package\n"},
      {"another key", other.sign(package, "0.2.0"), package, "update download: signature made with key "},
      {"older version's signature", keys.sign(package, "0.1.2"), package,
       "update download: the signature is for version \"0.1.2\", not 0.2.0\n"},
      {"missing package", keys.sign(package, "0.2.0"), "",
       "update download: Download request failed with status: 404\n"},
  };
  for (const Case& c : cases) {
    publish("0.2.0", c.signature);
    // An empty `served` stands for a package the server does not have.
    server.set("/quillon-0.2.0", c.served.empty() ? test::TestHttpServer::Reply{404, "", ""}
                                                  : test::TestHttpServer::Reply{200, c.served, ""});
    const std::string log = check(false);
    const std::string first = "update available: 0.1.3 → 0.2.0\n";
    // Cutting the log to the expected length allows the open-ended message; the newline count then
    // shows that nothing else was logged.
    EXPECT_EQ(log.substr(0, first.size() + c.log.size()), first + c.log) << c.name;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << c.name << ": " << log;
    EXPECT_FALSE(update_slot().lock()->has_value()) << c.name;
  }
  EXPECT_TRUE(fixture.windows.sent_named("update_ready").empty());
}

TEST_F(UpdateCheckTest, CheckErrorsAndUpToDate) {
  server.set("/latest.json", {500, "", ""});
  EXPECT_EQ(check(false), "update check: Manifest request failed with status: 500\n");
  // The platform entry has a url but no signature, so the manifest is refused before its version
  // is compared.
  server.set("/latest.json",
             {200, json{{"version", "0.2.0"}, {"platforms", {{std::string(kUpdatePlatform), {{"url", "x"}}}}}}.dump(),
              ""});
  EXPECT_EQ(check(false), "update check: release manifest: platform " + std::string(kUpdatePlatform) +
                              " has no signature\n");

  // Equal, older, and a pre-release of the running version: 0.1.3-rc.1 sorts below 0.1.3. No
  // package is served, as the check ends before a download. Only the manual check says so in the
  // log.
  for (const char* version : {"0.1.3", "0.1.0", "0.1.3-rc.1"}) {
    publish(version, keys.sign(package, version));
    EXPECT_EQ(check(true), "updater: up to date\n") << version;
    EXPECT_EQ(check(false), "") << version;
  }
  EXPECT_FALSE(update_slot().lock()->has_value());
  EXPECT_TRUE(fixture.windows.sent().empty());
}

TEST_F(UpdateCheckTest, PendingUpdateSkipsTheCheck) {
  publish("0.2.0", keys.sign(package, "0.2.0"));
  serve_package("0.2.0", package);
  // 0.2.0 is on offer and newer than the pending 0.1.9, yet the server sees no request and the
  // slot keeps what it had.
  update_slot().lock()->emplace(PendingUpdate{Release{"0.1.3", "0.1.9", "", "", "", ""}, "old"});
  EXPECT_EQ(check(true), "");
  EXPECT_EQ(check(false), "");
  EXPECT_EQ(server.requests(), 0);
  EXPECT_EQ((*update_slot().lock())->release.version, "0.1.9");
}

// Both settings are refused while the updater is being created, which is why the server's request
// count stays at zero.
TEST_F(UpdateCheckTest, UnusableConfigurationLogsTheUpdaterError) {
  UpdaterConfig placeholder = config;
  placeholder.pubkey = "REPLACE_WITH_UPDATER_PUBKEY";
  UpdaterConfig remote = config;
  remote.endpoint = "http://releases.quillon.app/latest.json";
  const std::pair<UpdaterConfig*, std::string> cases[] = {
      {&placeholder, "updater: no usable minisign public key is configured\n"},
      {&remote, "updater: refusing http://releases.quillon.app/latest.json: only https URLs are fetched\n"},
  };
  for (const auto& [setting, log] : cases) {
    config = *setting;
    EXPECT_EQ(check(true), log);
  }
  EXPECT_EQ(server.requests(), 0);
}

// The scripted wait and check record themselves in one list, which shows their order without real
// time passing. The wait returns false once the list holds five entries: wait, check, wait, check,
// wait. Delays arrive in milliseconds, hence the division by 1000.
TEST(UpdateSchedule, FirstAfterTwentySecondsThenEverySixHoursUntilAWaitIsStopped) {
  std::vector<std::string> steps;
  run_update_schedule(
      {},
      [&](std::stop_token, std::chrono::milliseconds delay) {
        steps.push_back("wait " + std::to_string(delay.count() / 1000));
        return steps.size() < 5;  // the fifth wait is cut short by a stop request
      },
      [&] { steps.push_back("check"); });
  EXPECT_EQ(steps, (std::vector<std::string>{"wait 20", "check", "wait 21600", "check", "wait 21600"}));
}

// The exit while the periodic check waits for the release server: the check ends at the stop, the
// thread is joined, and only then do the shell and the windows go; nothing reaches them afterwards.
TEST_F(UpdateCheckTest, AShutdownDuringACheckEndsItBeforeTheShellGoes) {
  server.hold("/latest.json");
  auto windows = std::make_unique<platform::RecordingWindowEvents>();
  auto doomed_shell = std::make_unique<platform::HeadlessTestShell>();
  // This application has its own windows and shell, so the test can destroy them while the
  // fixture's stay alive.
  auto app = std::make_shared<Application>(fixture.state, *windows);
  test::HeldWait schedule;
  schedule.release();  // the first 20 s have passed
  ::testing::internal::CaptureStderr();
  app->workers().start("ql-updater", "spawn updater",
                       [&app = *app, &shell = *doomed_shell, wait = schedule.wait(), this](std::stop_token stop) {
                         run_update_schedule(stop, wait, [&] { check_for_update(app, shell, false, config, stop); });
                       });
  // Blocks until the manifest request has reached the server, so the stop below falls within a
  // transfer and not before it.
  server.await_held(1);

  // The join must come before the shell and windows are destroyed, because the worker holds
  // references to them.
  app->stop_accepting_work();
  app->join_workers();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(windows->sent().empty());
  doomed_shell.reset();
  windows.reset();
  // The reply is let go only now, so the join above cannot have depended on it.
  server.release_held();

  EXPECT_EQ(log, "update check: request stopped: " + config.endpoint + "\n");
  EXPECT_FALSE(update_slot().lock()->has_value());
  // The two waits are the initial delay and the one after the stopped check.
  EXPECT_EQ(schedule.durations().size(), 2u) << "the wait after the check ends at the stop";
}

}  // namespace
}  // namespace quillon
