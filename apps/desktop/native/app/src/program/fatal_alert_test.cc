/*
 * Tests the fatal start-up alert from three sides: the argument list built for the dialog, the
 * decision whether a dialog can be shown, and the way out of the process. The call that never
 * returns runs in a child, whose wait status and standard error are then compared. A fake dialog
 * script records its arguments in a file beside itself, so that file tells whether the dialog ran
 * and what it was given.
 */
#include "program/fatal_alert.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform_testing/test_support.h"

namespace quillon {
namespace {

using test::ScopedEnv;
using test::TempDir;

// The raw string keeps backslashes, both kinds of quotes and markup characters as they stand, so
// any quoting or unescaping on the way to the dialog would show up as a difference.
constexpr const char* kTrickyMessage = R"(Storage failed to open: "C:\data" isn't \"ok\" <b>&amp;</b>)";

// A stand-in `zenity` in `dir` that writes each argument it gets, NUL-terminated, to `dir`/args.
void install_fake_zenity(const TempDir& dir) {
  const auto script = dir.path() / "zenity";
  test::write_file(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$(dirname \"$0\")/args\"\n");
  ::chmod(script.c_str(), 0755);
}

// Each NUL ends one piece, so an empty argument survives as an empty string; text after the last
// NUL is dropped.
std::vector<std::string> split_at_nul(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nul; (nul = text.find('\0', start)) != std::string::npos; start = nul + 1)
    out.push_back(text.substr(start, nul - start));
  return out;
}

TEST(FatalAlert, DialogArgumentsKeepTheMessageWhole) {
  const std::vector<std::string> expected = {"--error", "--no-markup", "--title", "Quillon can't start",
                                             "--ok-label", "Quit", "--text", kTrickyMessage};
  EXPECT_EQ(fatal_alert_argv(kTrickyMessage), expected);
}

TEST(FatalAlert, ShowsOnlyWithADisplayAndZenity) {
  TempDir bin;
  install_fake_zenity(bin);
  TempDir empty;
  struct Case {
    std::optional<std::string> display, wayland, path;
    bool shows;
  };
  // An empty display variable counts like an unset one, and a PATH folder that doesn't exist is
  // passed over in favour of the next.
  const Case cases[] = {
      {":0", std::nullopt, bin.path().string(), true},
      {std::nullopt, "wayland-0", "/nonexistent:" + bin.path().string(), true},
      {"", "", bin.path().string(), false},
      {std::nullopt, std::nullopt, bin.path().string(), false},
      {":0", std::nullopt, empty.path().string(), false},
      {":0", std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    ScopedEnv display("DISPLAY", c.display), wayland("WAYLAND_DISPLAY", c.wayland), path("PATH", c.path);
    EXPECT_EQ(fatal_alert_can_show(), c.shows) << c.display.value_or("-") << " " << c.path.value_or("-");
  }
}

TEST(FatalAlert, WithoutDisplayWritesTheLineAndExitsWithOne) {
  TempDir bin;
  install_fake_zenity(bin);
  const test::ChildResult child = test::run_in_child([&] {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("PATH", bin.path().c_str(), 1);
    show_fatal_alert("Storage failed to open: disk I/O error");
  });
  EXPECT_TRUE(child.exited_with(1)) << child.wait_status;
  EXPECT_EQ(child.stderr_text, "fatal startup error: Storage failed to open: disk I/O error\n");
  EXPECT_FALSE(std::filesystem::exists(bin.path() / "args"));
}

TEST(FatalAlert, LeavesWithoutRunningExitHandlers) {
  const test::ChildResult child = test::run_in_child([] {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    // Were the handler to run, its line would follow the alert on standard error and break the
    // exact comparison below.
    std::atexit([] { std::fputs("exit handler ran\n", stderr); });
    show_fatal_alert("no store");
  });
  EXPECT_TRUE(child.exited_with(1)) << child.wait_status;
  EXPECT_EQ(child.stderr_text, "fatal startup error: no store\n");
}

TEST(FatalAlert, WithDisplayRunsTheDialogThenExitsWithOne) {
  TempDir bin;
  install_fake_zenity(bin);
  // The system folders stay in PATH because the fake script itself calls `dirname`.
  const test::ChildResult child = test::run_in_child([&] {
    ::setenv("DISPLAY", ":99", 1);
    ::setenv("PATH", (bin.path().string() + ":/usr/bin:/bin").c_str(), 1);
    show_fatal_alert(kTrickyMessage);
  });
  EXPECT_TRUE(child.exited_with(1)) << child.wait_status;
  EXPECT_EQ(child.stderr_text, std::string("fatal startup error: ") + kTrickyMessage + "\n");
  EXPECT_EQ(split_at_nul(test::read_file(bin.path() / "args")), fatal_alert_argv(kTrickyMessage));
}

}  // namespace
}  // namespace quillon
