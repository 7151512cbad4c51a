/*
 * Exercises the log step mostly in child processes, because it changes descriptor 2 of the process
 * it runs in and a crash ends that process. A child sets its own environment, calls open_log_file,
 * then logs a line or crashes. The parent judges the outcome from the exit status, the child's
 * standard error and the files under a temporary folder. The banner and time formatting have no
 * such effects and are tested directly.
 */
#include "log_file/log_file.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/build_info.h"
#include "logging/panic.h"
#include "platform_testing/test_support.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::run_in_child;
using test::ScopedEnv;
using test::TempDir;

// Matches a time such as "2023-11-15 00:13:20 +0200"; the last group is the zone's sign, hours and
// minutes.
const std::string kTime = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4})";

fs::path log_under(const TempDir& home) { return home.path() / ".local/state/quillon/quillon.log"; }

// Writing one byte creates the file; resizing then extends it with zero bytes, so a log of over
// five mebibytes needs no buffer of that size.
void make_file_of_size(const fs::path& path, std::uintmax_t size) {
  fs::create_directories(path.parent_path());
  test::write_file(path, "x");
  fs::resize_file(path, size);
}

TEST(LogFileTest, BannerNamesVersionBuildAndLocalTime) {
  EXPECT_EQ(app_version(), "0.1.3");
  // Hexadecimal digits have no special meaning in a regular expression, so the id can go into the
  // pattern below unescaped.
  EXPECT_TRUE(std::regex_match(std::string(build_id()), std::regex("[0-9a-f]{7,}"))) << build_id();
  const std::string banner = banner_line(::time(nullptr));
  EXPECT_TRUE(std::regex_match(banner, std::regex("--- quillon 0\\.1\\.3 build " + std::string(build_id()) +
                                                  " started " + kTime + " ---\n")))
      << banner;
}

// The sign in a POSIX TZ string is reversed: "ABC-2" lies two hours east of UTC, hence gmtoff 7200
// and "+0200". In the "ABC+5:30" row, 86399 is 23:59:59 UTC, and taking off 19800 seconds gives
// 18:29:59. The last row crosses a year: 2099-12-31 23:59:59 UTC plus fourteen hours is 2100-01-01
// 13:59:59.
TEST(LogFileTest, TimeFormatsAgreeAcrossZones) {
  struct Row {
    const char* tz;
    long gmtoff;
    std::time_t t;
    const char* text;
  };
  const Row rows[] = {
      {"UTC0", 0, 0, "1970-01-01 00:00:00 +0000"},
      {"ABC-2", 7200, 1700000000, "2023-11-15 00:13:20 +0200"},
      {"ABC+5:30", -19800, 86399, "1970-01-01 18:29:59 -0530"},
      {"UTC0", 0, 951782400, "2000-02-29 00:00:00 +0000"},
      {"ABC-14", 50400, 4102444799, "2100-01-01 13:59:59 +1400"},
  };
  for (const Row& row : rows) {
    {
      // The inner block ends before the second tzset, so that call rereads TZ after this object is
      // gone. The check below takes its offset from gmtoff instead.
      ScopedEnv tz("TZ", row.tz);
      ::tzset();
      EXPECT_EQ(format_local_time(row.t), row.text) << row.tz;
    }
    ::tzset();
    char out[32];
    // The length is 10 for the date, 8 for the time, 5 for the offset and two spaces, 25 in all.
    EXPECT_EQ(format_time_with_offset(row.t, row.gmtoff, out), 25u);
    EXPECT_STREQ(out, row.text);
  }
}

TEST(LogFileTest, RotatesOnlyAboveFiveMebibytesAndRedirectsStandardError) {
  struct Row {
    std::uintmax_t size;
    bool rotated;
  };
  // The two sizes sit on either side of the limit: exactly kLogRotateAbove stays, one byte more
  // rotates.
  for (const Row& row : {Row{5'242'880, false}, Row{5'242'881, true}}) {
    SCOPED_TRACE(row.size);
    TempDir home;
    const fs::path log = log_under(home);
    const fs::path old = log.string() + ".old";
    make_file_of_size(log, row.size);
    test::write_file(old, "older generation\n");

    test::ChildResult child = run_in_child([&] {
      ::setenv("HOME", home.path().c_str(), 1);
      ::unsetenv("XDG_STATE_HOME");
      open_log_file();
      std::fputs("a log line\n", stderr);
    });
    ASSERT_TRUE(child.exited_with(0));
    EXPECT_EQ(child.stderr_text, "");  // all of it went to the log

    const std::string text = read_file(log);
    // Without rotation the first row.size bytes are the filler and the child's output follows
    // them; after rotation the new log holds nothing but that output.
    const std::string tail = row.rotated ? text : text.substr(row.size);
    EXPECT_TRUE(std::regex_match(tail, std::regex("--- quillon .* started " + kTime + " ---\na log line\n"))) << tail;
    // "older generation\n" is 17 bytes, so 17 means the earlier .old file was left alone, while
    // row.size means the rename replaced it.
    EXPECT_EQ(fs::file_size(old), row.rotated ? row.size : 17u);
  }
}

TEST(LogFileTest, FromTerminalOnlyRotationAndCrashRecordsReachTheLog) {
  TempDir home;
  const fs::path log = log_under(home);
  make_file_of_size(log, 5'242'881);

  // A pseudo-terminal stands in for a real one: the child opens the other end as descriptor 2, so
  // isatty succeeds there and the redirect is skipped. O_NOCTTY keeps it from becoming the
  // controlling terminal.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  // Copied at once, since ptsname returns a pointer to storage that a later call may overwrite.
  const std::string terminal = ::ptsname(master);
  test::ChildResult child = run_in_child([&] {
    const int fd = ::open(terminal.c_str(), O_RDWR | O_NOCTTY);
    ::dup2(fd, STDERR_FILENO);
    ::setenv("HOME", home.path().c_str(), 1);
      ::unsetenv("XDG_STATE_HOME");
    open_log_file();
    panic("from a terminal");
  });
  ASSERT_TRUE(child.exited_with(kPanicExitStatus));
  // The terminal hands the child's lines over in pieces, the last ones possibly after the child has
  // exited: read until the last line is there or the terminal has nothing more (the child's side is
  // closed), waiting at most ten seconds for each piece.
  std::string buffer;
  while (!buffer.ends_with("from a terminal\r\n")) {
    pollfd ready{.fd = master, .events = POLLIN, .revents = 0};
    if (::poll(&ready, 1, 10'000) <= 0) break;
    char piece[512];
    const ssize_t n = ::read(master, piece, sizeof piece);
    if (n <= 0) break;
    buffer.append(piece, static_cast<std::size_t>(n));
  }
  ::close(master);
  EXPECT_FALSE(buffer.empty());
  // The terminal turns each line feed into a carriage return and a line feed.
  EXPECT_TRUE(std::regex_match(buffer, std::regex("--- quillon 0\\.1\\.3 build [^\r]*\r\n"
                                                               "thread 'main' panicked at [^\r]*\r\n"
                                                               "from a terminal\r\n")))
      << buffer;
  // The old content was renamed away and the banner went to the terminal, so the crash record is
  // the first thing in the new log.
  EXPECT_TRUE(read_file(log).starts_with("--- PANIC ")) << read_file(log);
  EXPECT_EQ(fs::file_size(log.string() + ".old"), 5'242'881u);
}

// Recurses until the stack runs out (the depth never turns negative first).
int overflow_the_stack(int depth) {
  // The volatile array makes a call use at least 4096 bytes of stack, and reading it after the
  // recursive call keeps that call from becoming a loop.
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (depth < 0) return frame[0];
  return overflow_the_stack(depth + 1) + frame[0];
}

// The lines of `text`, each without its line feed; the text must end with one.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  // Leftover text is kept with a marker rather than dropped: "a\nb" gives "a" and "b (no line
  // feed)", so a cut-off last line shows up in the comparison.
  if (start != text.size()) lines.push_back(text.substr(start) + " (no line feed)");
  return lines;
}

TEST(LogFileTest, EveryCrashLeavesARecordThenTheReportAndExits101) {
  struct Row {
    const char* name;
    std::function<void()> crash;
    std::vector<std::string> description;  // a regular expression a line
  };
  const Row rows[] = {
      {"panic", [] { panic("boom"); }, {R"(panicked at .*log_file_test\.cc:\d+:\d+:)", "boom"}},
      {"exception on a thread",
       [] { std::thread([] { throw std::runtime_error("bad input"); }).join(); },
       {"panicked at an uncaught exception of type std::runtime_error:", "bad input"}},
      {"segmentation fault",
       [] {
         // Being volatile, the address is not a constant the compiler can reason about. The value
         // 16 is what the expected text shows as 0x10.
         volatile std::uintptr_t address = 16;
         *reinterpret_cast<volatile int*>(address) = 1;
       },
       {R"(fatal signal 11 \(SIGSEGV\) at address 0x10)"}},
      {"abort", [] { std::abort(); }, {R"(fatal signal 6 \(SIGABRT\))"}},
      {"stack overflow", [] { overflow_the_stack(0); }, {R"(fatal signal 11 \(SIGSEGV\) at address 0x[0-9a-f]+)"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir home;
    test::ChildResult child = run_in_child([&] {
      ::setenv("HOME", home.path().c_str(), 1);
      ::unsetenv("XDG_STATE_HOME");
      open_log_file();
      row.crash();
    });
    EXPECT_TRUE(child.exited_with(kPanicExitStatus)) << child.wait_status;
    const std::string log = read_file(log_under(home));
    // Banner, the record with its backtrace (one "[0x...]" frame a line), then the plain report; each
    // line is matched on its own (one expression over the whole log recurses too deeply).
    std::vector<std::string> expected = {"--- quillon .*", "--- PANIC " + kTime + " ---"};
    expected.insert(expected.end(), row.description.begin(), row.description.end());
    const std::vector<std::string> lines = lines_of(log);
    std::size_t at = 0;
    // The position moves on even when the pattern does not match, so after a failure lines[at - 1]
    // is the offending line.
    const auto next_matches = [&](const std::string& pattern) {
      return at < lines.size() && std::regex_match(lines[at++], std::regex(pattern));
    };
    for (const std::string& pattern : expected) ASSERT_TRUE(next_matches(pattern)) << pattern << "\n" << log;
    std::size_t frames = 0;
    // An empty line ends the backtrace and separates the record from the report.
    for (; at < lines.size() && !lines[at].empty(); ++frames)
      ASSERT_TRUE(next_matches(R"(.*\[0x[0-9a-f]+\])")) << lines[at - 1];
    EXPECT_GT(frames, 0u) << log;
    EXPECT_EQ(at < lines.size() ? lines[at++] : "(missing)", "") << log;
    // The report repeats the description's first line behind the thread's name; any further lines
    // follow unchanged.
    ASSERT_TRUE(next_matches("thread '[^']+' " + row.description[0])) << log;
    for (std::size_t i = 1; i < row.description.size(); ++i) ASSERT_TRUE(next_matches(row.description[i])) << log;
    // Nothing may follow the report, so a crash reported twice fails here.
    EXPECT_EQ(at, lines.size()) << log;
  }
}

TEST(LogFileTest, TheLogFollowsXdgStateHomeAndRefusesFoldersAndLinksOthersControl) {
  TempDir dir;
  const fs::path state = dir.path() / "state";
  // Runs share the state folder, so each one starts from what the previous run and the changes in
  // between left there.
  const auto run = [&] {
    return run_in_child([&] {
      ::setenv("XDG_STATE_HOME", state.c_str(), 1);
      open_log_file();
      std::fputs("a log line\n", stderr);
    });
  };
  test::ChildResult child = run();
  ASSERT_TRUE(child.exited_with(0));
  const fs::path log = state / "quillon" / "quillon.log";
  EXPECT_TRUE(read_file(log).ends_with("a log line\n"));
  EXPECT_EQ(test::mode_of(log), 0600u);
  EXPECT_EQ(test::mode_of(log.parent_path()), 0700u);

  // A log file replaced by a symbolic link is not written through it.
  const fs::path target = dir.path() / "target";
  test::write_file(target, "");
  fs::remove(log);
  fs::create_symlink(target, log);
  child = run();
  EXPECT_EQ(read_file(target), "");
  // Opening the link fails, so descriptor 2 stays as inherited and the line reaches the parent.
  EXPECT_TRUE(child.stderr_text.find("a log line") != std::string::npos) << child.stderr_text;

  // A folder others can write is not used at all.
  fs::remove(log);
  fs::permissions(log.parent_path(), fs::perms(0777));
  child = run();
  EXPECT_FALSE(fs::exists(log));
  EXPECT_TRUE(child.stderr_text.starts_with("log: not writing a log file: the folder " + log.parent_path().string() +
                                            " can be written by other users\n--- quillon "))
      << child.stderr_text;
}

TEST(LogFileTest, WithoutHomeThereIsNoLogButCrashesStillReportAndExit101) {
  TempDir dir;
  test::ChildResult child = run_in_child([&] {
    ::unsetenv("HOME");
    ::unsetenv("XDG_STATE_HOME");
    // The empty folder becomes the working directory so that a file created through a relative
    // path would be caught by the is_empty check. Status 2 keeps a failed chdir apart from the
    // expected crash status.
    if (::chdir(dir.path().c_str()) != 0) ::_exit(2);
    open_log_file();
    std::fputs("a log line\n", stderr);
    panic("no home");
  });
  EXPECT_TRUE(child.exited_with(kPanicExitStatus));
  // The whole text must match, so a banner before the log line would fail the test.
  EXPECT_TRUE(std::regex_match(child.stderr_text,
                               std::regex(R"(a log line\nthread 'main' panicked at [^\n]*:\nno home\n)")))
      << child.stderr_text;
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace quillon
