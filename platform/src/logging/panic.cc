/*
 * Ends the process with a report when a fatal signal arrives, when std::terminate runs or when
 * panic() is called. Each of these builds a description and hands it to crash(), which appends a
 * record with time and backtrace to the log file if that is enabled, writes a short form to
 * standard error and exits. install_panic_hook() has to run first for signals and terminate to get
 * here; panic() works without it. The signal path uses fixed buffers and values prepared at
 * installation, because the heap and the C library's locks may be unusable at that moment.
 */
#include "logging/panic.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <limits.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <typeinfo>

#include "files/app_paths.h"
#include "files/private_files.h"

namespace quillon {
namespace {

// Set by the first install_panic_hook() call, so the handlers are installed once.
std::atomic<bool> g_installed{false};
std::atomic<bool> g_log_record{false};
// The local zone's offset when the handlers were installed: the signal path formats time without the
// C library's zone machinery, whose lock the crashing code may hold.
std::atomic<long> g_gmtoff{0};
// Tells a crash inside crash() on the same thread from a first crash.
thread_local bool t_in_crash = false;

constexpr std::size_t kAltStackSize = 64 * 1024;
alignas(16) char g_alt_stack[kAltStackSize];

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Text assembled in a fixed buffer: nothing here allocates, so it is usable in a signal handler.
// What does not fit is cut off.
template <std::size_t N>
class FixedText {
 public:
  FixedText& add(std::string_view text) {
    const std::size_t room = N - len_;
    // Cutting at the free room can split a UTF-8 character, but len_ does not pass N.
    const std::size_t n = text.size() < room ? text.size() : room;
    std::memcpy(data_ + len_, text.data(), n);
    len_ += n;
    return *this;
  }
  FixedText& add_decimal(unsigned long value) {
    // Room for the 20 digits of the largest 64-bit value. They are produced lowest first and then
    // added in reverse; the do-while makes 0 come out as "0".
    char digits[24];
    std::size_t n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n > 0) add(std::string_view(&digits[--n], 1));
    return *this;
  }
  FixedText& add_hex(std::uintptr_t value) {
    static constexpr char kHex[] = "0123456789abcdef";
    char digits[2 * sizeof(value)];
    std::size_t n = 0;
    do {
      digits[n++] = kHex[value & 0xF];
      value >>= 4;
    } while (value != 0);
    add("0x");
    while (n > 0) add(std::string_view(&digits[--n], 1));
    return *this;
  }
  std::string_view view() const { return {data_, len_}; }

 private:
  char data_[N];
  std::size_t len_ = 0;
};

long current_gmtoff(std::time_t now) {
  std::tm local{};
  if (::localtime_r(&now, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

template <std::size_t N>
void add_thread_name(FixedText<N>& out) {
  // On Linux the main thread's id equals the process id.
  if (::syscall(SYS_gettid) == ::getpid()) {
    out.add("main");
    return;
  }
  // The kernel's thread names take at most 16 bytes with their NUL, so the last byte here stays
  // zero.
  char name[17] = {};
  if (::prctl(PR_GET_NAME, name, 0, 0, 0) == 0 && name[0] != '\0') {
    out.add(std::string_view(name, ::strnlen(name, 16)));
  } else {
    out.add("<unnamed>");
  }
}

std::string demangled(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  // A name that is not a mangled C++ name, such as "main", is returned as it came.
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

// One frame a line, "module(symbol+0xoffset)[0xaddress]". Outside a signal handler the C++ names are
// demangled; inside one the C library writes the lines itself, without allocating.
void write_backtrace(int fd, bool in_signal_handler) {
  void* frames[128];
  const int count = ::backtrace(frames, 128);
  char** lines = in_signal_handler ? nullptr : ::backtrace_symbols(frames, count);
  if (lines == nullptr) {
    ::backtrace_symbols_fd(frames, count, fd);
    return;
  }
  try {
    for (int i = 0; i < count; ++i) {
      std::string line = lines[i];
      const std::size_t open = line.find('(');
      const std::size_t plus = line.find('+', open == std::string::npos ? 0 : open);
      // "app(_ZN1a1bEv+0x1c)[0x55]" becomes "app(a::b()+0x1c)[0x55]". A frame without a symbol,
      // "app(+0x1c)[0x55]", has the plus right after the parenthesis and is left alone.
      if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
        const std::string symbol = line.substr(open + 1, plus - open - 1);
        line.replace(open + 1, symbol.size(), demangled(symbol.c_str()));
      }
      line += '\n';
      write_all(fd, line);
    }
  } catch (...) {
  }
  // Reached also after an exception, in which case the lines already written stay.
  // backtrace_symbols allocates one block, so a single free is enough.
  std::free(lines);
}

// The common end of every crash. `in_signal_handler` selects the zone-free time formatting.
[[noreturn]] void crash(std::string_view description, bool in_signal_handler) {
  // A fault while the report is written comes back here, and exiting at once prevents endless
  // recursion. _exit runs no exit handlers or static destructors, which might touch broken state.
  if (t_in_crash) ::_exit(kPanicExitStatus);
  t_in_crash = true;

  if (g_log_record.load()) {
    char path[PATH_MAX + 64];
    // A path that cannot be formed or opened skips the record, and the message still goes to
    // standard error.
    if (log_file_into(path, sizeof path) > 0) {
      const int fd = open_private_append(path);
      if (fd >= 0) {
        const std::time_t now = ::time(nullptr);
        char stamp[32];
        format_time_with_offset(now, in_signal_handler ? g_gmtoff.load() : current_gmtoff(now), stamp);
        FixedText<4096> head;
        head.add("--- PANIC ").add(stamp).add(" ---\n");
        write_all(fd, head.view());
        write_all(fd, description);
        write_all(fd, "\n");
        write_backtrace(fd, in_signal_handler);
        write_all(fd, "\n");
        ::close(fd);
      }
    }
  }

  FixedText<256> prefix;
  prefix.add("thread '");
  add_thread_name(prefix);
  prefix.add("' ");
  write_all(STDERR_FILENO, prefix.view());
  write_all(STDERR_FILENO, description);
  write_all(STDERR_FILENO, "\n");
  ::_exit(kPanicExitStatus);
}

std::string_view signal_name(int number) {
  switch (number) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

void on_fatal_signal(int number, siginfo_t* info, void*) {
  FixedText<128> description;
  description.add("fatal signal ").add_decimal(static_cast<unsigned long>(number)).add(" (");
  description.add(signal_name(number)).add(")");
  // For SIGABRT si_addr holds no fault address, so none is printed.
  if (number != SIGABRT && info != nullptr) {
    description.add(" at address ").add_hex(reinterpret_cast<std::uintptr_t>(info->si_addr));
  }
  crash(description.view(), /*in_signal_handler=*/true);
}

void on_terminate() {
  std::string description;
  try {
    if (std::exception_ptr current = std::current_exception()) {
      const std::type_info* type = abi::__cxa_current_exception_type();
      description = "panicked at an uncaught exception of type " + (type ? demangled(type->name()) : "?");
      // The exception is thrown again just to reach what(). One not derived from std::exception
      // leaves the description with its type alone.
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& e) {
        description += ":\n";
        description += e.what();
      } catch (...) {
      }
    } else {
      description = "terminate called without an active exception";
    }
  } catch (...) {
    // Building the text can itself run out of memory, so this fallback is a literal.
    crash("panicked at an uncaught exception (no memory to describe it)", false);
  }
  crash(description, false);
}

}  // namespace

std::size_t format_time_with_offset(std::time_t t, long gmtoff_seconds, char* out) {
  const long long local = static_cast<long long>(t) + gmtoff_seconds;
  long long days = local / 86400;
  long long secs = local % 86400;
  // C++ division rounds toward zero, so times before 1970 need a correction. For t = 0 and an
  // offset of -3600, secs goes from -3600 to 82800 and days from 0 to -1, giving 1969-12-31
  // 23:00:00 -0100.
  if (secs < 0) {
    secs += 86400;
    days -= 1;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
  const long long z = days + 719468;
  // An era is 400 years, or 146097 days, and years are counted from March so that the leap day
  // falls at the end. Day 0 gives z = 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, which
  // is January 1 of 369 + 1600 + 1 = 1970.
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);

  auto put = [&](std::size_t at, long long value, int width) {
    for (int i = width - 1; i >= 0; --i) {
      out[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
  };
  // The template is 25 characters plus the NUL, so `out` must have room for 26 bytes. The digits
  // are then overwritten in place.
  std::memcpy(out, "0000-00-00 00:00:00 +0000", 26);
  put(0, year % 10000, 4);
  put(5, month, 2);
  put(8, day, 2);
  put(11, secs / 3600, 2);
  put(14, secs / 60 % 60, 2);
  put(17, secs % 60, 2);
  // The sign is written separately and the digits come from the absolute value: -12600 gives
  // "-0330".
  const long offset = gmtoff_seconds < 0 ? -gmtoff_seconds : gmtoff_seconds;
  out[20] = gmtoff_seconds < 0 ? '-' : '+';
  put(21, offset / 3600 % 100, 2);
  put(23, offset / 60 % 60, 2);
  return 25;
}

std::string panic_description(std::string_view message, const std::source_location& where) {
  std::string out = "panicked at ";
  out += where.file_name();
  out += ':';
  out += std::to_string(where.line());
  out += ':';
  out += std::to_string(where.column());
  out += ":\n";
  out += message;
  return out;
}

void install_panic_hook(bool with_log_record) {
  // Stored before the early return, so a later call can still turn the log record on. A call with
  // false does not turn it off.
  if (with_log_record) g_log_record.store(true);
  if (g_installed.exchange(true)) return;

  g_gmtoff.store(current_gmtoff(::time(nullptr)));
  // The first backtrace loads the unwinder; do it now rather than inside a signal handler.
  void* warm[4];
  ::backtrace(warm, 4);

  // The alternate stack belongs to the calling thread and lets the handler run even when that
  // thread's own stack is exhausted.
  stack_t alt{};
  alt.ss_sp = g_alt_stack;
  alt.ss_size = kAltStackSize;
  ::sigaltstack(&alt, nullptr);

  struct sigaction action{};
  action.sa_sigaction = on_fatal_signal;
  // SA_NODEFER leaves the signal unblocked in its own handler, so a second fault there reaches the
  // t_in_crash check and exits with kPanicExitStatus.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (int number : kFatalSignals) ::sigaction(number, &action, nullptr);

  std::set_terminate(on_terminate);
}

void panic(std::string_view message, std::source_location where) {
  std::string description;
  try {
    description = panic_description(message, where);
  } catch (...) {
    // If the full description cannot be allocated, the bare message is reported without its source
    // location.
    crash(message, false);
  }
  crash(description, false);
}

}  // namespace quillon
