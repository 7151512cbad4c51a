/*
 * Runs the installer and the pending-update action on real files inside a temporary folder, with
 * XDG_CACHE_HOME pointed there too. InstallTest provides an old program file and an empty update
 * slot; InstallPendingTest adds an app with typed text and a pending update. The slot is reached
 * through update_slot() and outlives a single test, so it is reset before and after each one.
 */
#include "updater/installer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "app_base_testing/app_fixture.h"
#include "updater/update_actions.h"
#include "updater/update_check.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;

struct InstallTest : ::testing::Test {
  void SetUp() override {
    update_slot().lock()->reset();
    test::write_file(target, "old program");
    fs::permissions(target, fs::perms(0755));
  }
  void TearDown() override { update_slot().lock()->reset(); }

  // Directory order is unspecified, so the tests compare only folders expected to hold one name or
  // none.
  std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
  }

  // Members are initialized in this order, and the later ones use the earlier: `dir` has to exist
  // before the cache path, and the lambda creates "bin" before `target` is formed. SetUp then
  // finds the folder ready for writing.
  test::TempDir dir;
  test::ScopedEnv cache{"XDG_CACHE_HOME", (dir.path() / "cache").string()};
  fs::path program_folder = [this] {
    fs::create_directory(dir.path() / "bin");
    return dir.path() / "bin";
  }();
  fs::path target = program_folder / "quillon";
  fs::path staging = dir.path() / "cache" / "quillon" / "updates";
};

TEST_F(InstallTest, ReplacesTheProgramFileByRename) {
  fs::create_directories(staging);
  // Starting from 0755 lets the later 0700 check show that an existing folder is narrowed.
  fs::permissions(staging, fs::perms(0755));
  // Opened before the install, the descriptor stays tied to the old file. Reading it afterwards
  // tells a rename from an overwrite in place.
  const int old_copy = ::open(target.c_str(), O_RDONLY);  // the running program keeps its file
  ASSERT_GE(old_copy, 0);

  ASSERT_TRUE(install_update_package("new program", target).ok());
  EXPECT_EQ(test::read_file(target), "new program");
  EXPECT_EQ(test::mode_of(target), 0755u);
  // A single name shows that no temporary file stayed beside the program.
  EXPECT_EQ(names_in(program_folder), std::vector<std::string>{"quillon"});
  EXPECT_EQ(test::mode_of(staging), 0700u);
  EXPECT_TRUE(names_in(staging).empty());

  char buffer[32] = {};
  // "old program" is 11 bytes long. The buffer starts zeroed and one byte is held back, so the
  // text is terminated for the string comparison.
  EXPECT_EQ(::pread(old_copy, buffer, sizeof buffer - 1, 0), 11);
  EXPECT_STREQ(buffer, "old program");
  ::close(old_copy);
}

TEST_F(InstallTest, StagingFolderFollowsTheCacheHome) {
  {
    test::ScopedEnv relative("XDG_CACHE_HOME", "cache");  // relative: ignored
    test::ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(*update_staging_folder(), fs::path("/home/someone/.cache/quillon/updates"));
  }
  // The block's overrides have ended, so the fixture's own cache folder counts again.
  EXPECT_EQ(*update_staging_folder(), staging);
  test::ScopedEnv no_cache("XDG_CACHE_HOME", std::nullopt);
  test::ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_FALSE(update_staging_folder().ok());
}

TEST_F(InstallTest, FailureLeavesTheTargetAlone) {
  // The folder "gone" doesn't exist. The owner check passes on ENOENT and staging succeeds, so
  // creating the temporary file is the first step to fail; the empty staging folder then shows
  // that cleanup also happens after a failure.
  const fs::path missing = dir.path() / "gone" / "quillon";
  const Status installed = install_update_package("new program", missing);
  ASSERT_FALSE(installed.ok());
  EXPECT_TRUE(installed.error().starts_with("cannot create a file in " + missing.parent_path().string() + ": "))
      << installed.error();
  EXPECT_FALSE(fs::exists(dir.path() / "gone"));
  EXPECT_TRUE(names_in(staging).empty());

  // With a regular file as the cache home, the staging folder can't be created, so this install
  // ends before replace_file is reached.
  test::write_file(dir.path() / "cache" / "quillon" / "not-a-folder", "");
  test::ScopedEnv cache_is_file("XDG_CACHE_HOME", (dir.path() / "cache" / "quillon" / "not-a-folder").string());
  EXPECT_FALSE(install_update_package("new program", target).ok());
  EXPECT_EQ(test::read_file(target), "old program");
}

TEST_F(InstallTest, AProgramFileAnotherUserOwnsIsLeftToItsPackageManager) {
  // Giving a file to another user takes root, so the test is skipped for everyone else.
  if (::geteuid() != 0) GTEST_SKIP() << "needs a file of another user";
  ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
  const Status installed = install_update_package("new program", target);
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error(), "the program " + target.string() +
                                   " belongs to another user (a package manager's install); update it through that");
  EXPECT_EQ(test::read_file(target), "old program");
  // No staging folder exists, which shows that the owner check ran before stage_package.
  EXPECT_FALSE(fs::exists(staging));
}

// The tray's "Restart to Update".
struct InstallPendingTest : InstallTest {
  void SetUp() override {
    // The base SetUp empties the slot, so it has to run before the slot is filled below.
    InstallTest::SetUp();
    fixture.state->hydration_decided.store(true);
    // Gives the save something to write, so that the token count can differ from "0".
    fixture.state->session->lock()->push_typed_text("words before the update");
    update_slot().lock()->emplace(PendingUpdate{Release{"0.1.3", "0.2.0", "", "", "", ""}, "new program"});
  }
  // The count comes back as text, hence the comparisons with "0" in quotes.
  std::string saved_tokens() { return fixture.query("SELECT count(*) FROM tokens"); }

  // As a member of the derived struct, the app is built after the cache override is set and
  // destroyed before the temporary folder goes.
  test::AppFixture fixture;
};

TEST_F(InstallPendingTest, SavesInstallsAndRelaunches) {
  // Filled only inside the relaunch callback, so it records what was true at that moment: the
  // words were already saved and the program already replaced. It stays empty if the callback
  // doesn't run.
  std::vector<std::string> at_relaunch;
  install_pending_update(fixture.app, UpdateInstallTarget{[&] { return Result<fs::path>(target); },
                                                          [&] {
                                                            at_relaunch = {saved_tokens(),
                                                                           test::read_file(target)};
                                                          }});
  ASSERT_EQ(at_relaunch.size(), 2u);
  EXPECT_NE(at_relaunch[0], "0");
  EXPECT_EQ(at_relaunch[1], "new program");
  EXPECT_FALSE(update_slot().lock()->has_value());
  EXPECT_TRUE(fixture.windows.sent().empty());
}

TEST_F(InstallPendingTest, FailureIsReportedAndDropsTheUpdate) {
  int relaunches = 0;
  const fs::path missing = dir.path() / "gone" / "quillon";
  const UpdateInstallTarget into_missing{[&] { return Result<fs::path>(missing); }, [&] { ++relaunches; }};

  ::testing::internal::CaptureStderr();
  install_pending_update(fixture.app, into_missing);
  const std::string log = ::testing::internal::GetCapturedStderr();
  const std::string error = "cannot create a file in " + missing.parent_path().string() + ": No such file or directory";
  EXPECT_EQ(log, "update install: " + error + "\n");
  const auto sent = fixture.windows.sent_named("app_error");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].label, "");
  // The payload is a JSON string, so the quotation marks are part of it.
  EXPECT_EQ(sent[0].payload_json, "\"Update failed to install: " + error + "\"");
  EXPECT_NE(saved_tokens(), "0");  // saved before the attempt
  EXPECT_FALSE(update_slot().lock()->has_value());

  install_pending_update(fixture.app, into_missing);  // clicked again: nothing pending
  // Still one message: the failed attempt emptied the slot, so the second call had nothing to
  // install or report.
  EXPECT_EQ(fixture.windows.sent().size(), 1u);
  EXPECT_EQ(relaunches, 0);
}

}  // namespace
}  // namespace quillon
