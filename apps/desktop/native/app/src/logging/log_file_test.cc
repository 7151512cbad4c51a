/*
 * Checks the log from its opening banner to the records crashes leave. Opening the log can
 * redirect standard error and a crash ends the process, so those tests do the work in a child
 * process and judge its exit status, its output and the files it left from the parent. The banner
 * and time formats are compared in the test process itself.
 */
#include "logging/log_file.h"

#include <fcntl.h>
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

#include <gtest/gtest.h>

#include "app/build_info.h"
#include "logging/panic.h"
#include "testing/test_support.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_in_child;
using testing::ScopedEnv;
using testing::TempDir;

// Matches the shape of a time such as "2023-11-15 00:13:20 +0200", since the moment a test runs
// can't be known in advance.
const std::string kTime = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4})";

fs::path log_under(const TempDir& home) { return home.path() / "Library/Logs/Quillon/quillon.log"; }

// Writes one byte so the file exists, then stretches it to the wanted size, which saves producing
// megabytes of text.
void make_file_of_size(const fs::path& path, std::uintmax_t size) {
  fs::create_directories(path.parent_path());
  testing::write_file(path, "x");
  fs::resize_file(path, size);
}

TEST(LogFileTest, BannerNamesVersionBuildAndLocalTime) {
  EXPECT_EQ(app_version(), "0.1.3");
  EXPECT_TRUE(std::regex_match(std::string(build_id()), std::regex("[0-9a-f]{7,}"))) << build_id();
  const std::string banner = banner_line(::time(nullptr));
  // The build id goes into the pattern unescaped, which works because it is hexadecimal; the dots
  // of the version need their backslashes.
  EXPECT_TRUE(std::regex_match(banner, std::regex("--- quillon 0\\.1\\.3 build " + std::string(build_id()) +
                                                  " started " + kTime + " ---\n")))
      << banner;
}

TEST(LogFileTest, TimeFormatsAgreeAcrossZones) {
  struct Row {
    const char* tz;
    long gmtoff;
    std::time_t t;
    const char* text;
  };
  // POSIX TZ strings count hours west of Greenwich, so their sign is the reverse of the offset:
  // "ABC-2" is +7200 seconds. In the third row 86399 is 23:59:59 UTC, and 19800 seconds less gives
  // 18:29:59.
  const Row rows[] = {
      {"UTC0", 0, 0, "1970-01-01 00:00:00 +0000"},
      {"ABC-2", 7200, 1700000000, "2023-11-15 00:13:20 +0200"},
      {"ABC+5:30", -19800, 86399, "1970-01-01 18:29:59 -0530"},
      {"UTC0", 0, 951782400, "2000-02-29 00:00:00 +0000"},
      {"ABC-14", 50400, 4102444799, "2100-01-01 13:59:59 +1400"},
  };
  for (const Row& row : rows) {
    {
      // The C library takes up a changed TZ at tzset. The second call comes after this scope has
      // restored the variable, so the row's zone doesn't linger for the formatter that is given
      // its offset directly.
      ScopedEnv tz("TZ", row.tz);
      ::tzset();
      EXPECT_EQ(format_local_time(row.t), row.text) << row.tz;
    }
    ::tzset();
    // The text takes 25 characters, which leaves room for the terminator.
    char out[32];
    EXPECT_EQ(format_time_with_offset(row.t, row.gmtoff, out), 25u);
    EXPECT_STREQ(out, row.text);
  }
}

TEST(LogFileTest, RotatesOnlyAboveFiveMebibytesAndRedirectsStandardError) {
  struct Row {
    std::uintmax_t size;
    bool rotated;
  };
  // 5 * 1024 * 1024 is 5,242,880: a file of just that size is kept, and one more byte rotates it.
  for (const Row& row : {Row{5'242'880, false}, Row{5'242'881, true}}) {
    SCOPED_TRACE(row.size);
    TempDir home;
    const fs::path log = log_under(home);
    const fs::path old = log.string() + ".old";
    make_file_of_size(log, row.size);
    testing::write_file(old, "older generation\n");

    testing::ChildResult child = run_in_child([&] {
      ::setenv("HOME", home.path().c_str(), 1);
      open_log_file();
      std::fputs("a log line\n", stderr);
    });
    ASSERT_TRUE(child.exited_with(0));
    EXPECT_EQ(child.stderr_text, "");  // all of it went to the log

    const std::string text = read_file(log);
    // Without rotation the new lines are appended behind the filler, so the comparison starts at
    // its end; after rotation the log starts afresh.
    const std::string tail = row.rotated ? text : text.substr(row.size);
    EXPECT_TRUE(std::regex_match(tail, std::regex("--- quillon .* started " + kTime + " ---\na log line\n"))) << tail;
    // Rotation replaces the older generation with the big file; otherwise the 17 bytes of "older
    // generation\n" are still there.
    EXPECT_EQ(fs::file_size(old), row.rotated ? row.size : 17u);
  }
}

TEST(LogFileTest, FromTerminalOnlyRotationAndCrashRecordsReachTheLog) {
  TempDir home;
  const fs::path log = log_under(home);
  make_file_of_size(log, 5'242'881);

  // A pseudo-terminal stands in for a real one: the child gets the other end as standard error,
  // and what it prints is read back from the master.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string terminal = ::ptsname(master);
  testing::ChildResult child = run_in_child([&] {
    const int fd = ::open(terminal.c_str(), O_RDWR | O_NOCTTY);
    ::dup2(fd, STDERR_FILENO);
    ::setenv("HOME", home.path().c_str(), 1);
    open_log_file();
    panic("from a terminal");
  });
  ASSERT_TRUE(child.exited_with(kPanicExitStatus));
  char buffer[512] = {};
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  // The master no longer blocks, so a child that printed nothing fails the check below instead of
  // hanging the test. The buffer is zeroed and read one byte short, which keeps it terminated.
  const ssize_t n = ::read(master, buffer, sizeof buffer - 1);
  ::close(master);
  EXPECT_GT(n, 0);
  // The terminal turns each line feed into a carriage return and a line feed.
  EXPECT_TRUE(std::regex_match(std::string(buffer), std::regex("--- quillon 0\\.1\\.3 build [^\r]*\r\n"
                                                               "thread 'main' panicked at [^\r]*\r\n"
                                                               "from a terminal\r\n")))
      << buffer;
  // The record is the first thing in the log because the banner went to the terminal.
  EXPECT_TRUE(read_file(log).starts_with("--- PANIC ")) << read_file(log);
  EXPECT_EQ(fs::file_size(log.string() + ".old"), 5'242'881u);
}

// Recurses until the stack runs out (the depth never turns negative first).
int overflow_the_stack(int depth) {
  // Volatile storage makes each call really use its 4 KiB, and adding frame[0] after the inner
  // call keeps the recursion from being turned into a loop.
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (depth < 0) return frame[0];
  return overflow_the_stack(depth + 1) + frame[0];
}

TEST(LogFileTest, EveryCrashLeavesARecordThenTheReportAndExits101) {
  struct Row {
    const char* name;
    std::function<void()> crash;
    std::string description;  // a regular expression
  };
  // An exception that leaves a thread's function ends in std::terminate, so the second row's join
  // never gets to return normally.
  const Row rows[] = {
      {"panic", [] { panic("boom"); }, R"(panicked at .*log_file_test\.cc:\d+:\d+:\nboom)"},
      {"exception on a thread",
       [] { std::thread([] { throw std::runtime_error("bad input"); }).join(); },
       "panicked at an uncaught exception of type std::runtime_error:\nbad input"},
      {"segmentation fault",
       [] {
         // Reading the address from a volatile keeps the compiler from reasoning about a constant
         // bad pointer; 16 is the 0x10 expected in the description.
         volatile std::uintptr_t address = 16;
         *reinterpret_cast<volatile int*>(address) = 1;
       },
       R"(fatal signal 11 \(SIGSEGV\) at address 0x10)"},
      {"abort", [] { std::abort(); }, R"(fatal signal 6 \(SIGABRT\))"},
      {"stack overflow", [] { overflow_the_stack(0); }, R"(fatal signal 11 \(SIGSEGV\) at address 0x[0-9a-f]+)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir home;
    testing::ChildResult child = run_in_child([&] {
      ::setenv("HOME", home.path().c_str(), 1);
      open_log_file();
      row.crash();
    });
    // Rows that raise a signal must also end in an ordinary exit, so a child killed by its signal
    // fails here.
    EXPECT_TRUE(child.exited_with(kPanicExitStatus)) << child.wait_status;
    const std::string log = read_file(log_under(home));
    // Banner, the record with its backtrace (one "[0x...]" frame a line), then the plain report.
    const std::regex shape("--- quillon [^\n]*\n"
                           "--- PANIC " + kTime + " ---\n" + row.description + "\n"
                           "([^\n]*\\[0x[0-9a-f]+\\]\n)+\n"
                           "thread '[^']+' " + row.description + "\n");
    // The match covers the whole log, so nothing may stand between or after the parts, and record
    // and report must carry the same description.
    EXPECT_TRUE(std::regex_match(log, shape)) << log;
  }
}

TEST(LogFileTest, WithoutHomeThereIsNoLogButCrashesStillReportAndExit101) {
  TempDir dir;
  testing::ChildResult child = run_in_child([&] {
    ::unsetenv("HOME");
    // Working in the empty directory means a log created under a relative path would be noticed by
    // the last check. Status 2 tells a failed setup from a crash exit.
    if (::chdir(dir.path().c_str()) != 0) ::_exit(2);
    open_log_file();
    std::fputs("a log line\n", stderr);
    panic("no home");
  });
  EXPECT_TRUE(child.exited_with(kPanicExitStatus));
  // The log line comes first, with no banner before it, and standard error still reaches the
  // parent.
  EXPECT_TRUE(std::regex_match(child.stderr_text,
                               std::regex(R"(a log line\nthread 'main' panicked at [^\n]*:\nno home\n)")))
      << child.stderr_text;
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace quillon
