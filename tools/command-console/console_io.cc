/*
 * Carries text between the process's standard streams and the threads that wait on it. A thread
 * reads redirected standard error, splits it into lines and passes each to the journal, which also
 * takes events and answer tickets from other callers. The journal's waits share one mutex and one
 * condition variable, so any change wakes them all and each checks its own condition again. Ending
 * the journal sets a flag that is never cleared. Script input is buffered separately, and a second
 * pipe lets another thread interrupt its blocking poll.
 */
#include "console_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "files/private_files.h"
#include "log_file/log_file.h"
#include "logging/panic.h"

namespace quillon::command_console {
namespace {

constexpr Millis kPollEvery{5};

}  // namespace

// ---- Output --------------------------------------------------------------------------------------

void Output::line(const Json& value) {
  // The replace handler turns invalid UTF-8 into replacement characters, where the default handler
  // would throw.
  std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  text.push_back('\n');
  std::lock_guard lock(mutex_);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// ---- Journal -------------------------------------------------------------------------------------

void Journal::event(std::string_view label, std::string_view name) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(name), std::string(label)});
  }
  changed_.notify_all();
}

void Journal::log(std::string_view line) {
  {
    std::lock_guard lock(mutex_);
    logs_.push_back({std::string(line), ""});
  }
  changed_.notify_all();
}

Journal::Waited Journal::wait_for(std::vector<Entry>& entries, const std::function<bool(const Entry&)>& matches,
                                  Millis timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mutex_);
  // An index rather than an iterator, because entries may be appended, and the vector reallocated,
  // while the wait has the mutex released.
  std::size_t looked = 0;  // entries before this one matched nothing
  while (true) {
    for (; looked < entries.size(); ++looked) {
      Entry& entry = entries[looked];
      if (entry.matched || !matches(entry)) continue;
      entry.matched = true;
      return Waited::Found;
    }
    // The scan comes first, so an entry already recorded is found even after the end of the run or
    // with a zero timeout.
    if (ended_) return Waited::Ended;
    if (std::chrono::steady_clock::now() >= until) return Waited::TimedOut;
    changed_.wait_until(lock, until);
  }
}

Journal::Waited Journal::wait_event(std::string_view name, const std::optional<std::string>& window, Millis timeout) {
  // An empty optional accepts any label, while "*" becomes the empty label and so accepts only
  // events recorded with no window.
  const std::optional<std::string> label = window && *window == "*" ? std::optional<std::string>("") : window;
  return wait_for(
      events_, [&](const Entry& e) { return e.text == name && (!label || e.window == *label); }, timeout);
}

Journal::Waited Journal::wait_log(std::string_view text, Millis timeout) {
  return wait_for(logs_, [&](const Entry& e) { return e.text.find(text) != std::string::npos; }, timeout);
}

bool Journal::sleep(Millis time) {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, time, [this] { return ended_; });
}

// `done` runs with the journal's mutex held, so it must not call the journal's own locking
// methods. Its condition need not notify anyone, hence the short timed waits.
bool Journal::poll_until(const std::function<bool()>& done) {
  std::unique_lock lock(mutex_);
  while (!done()) {
    if (changed_.wait_for(lock, kPollEvery, [this] { return ended_; })) return false;
  }
  return true;
}

std::uint64_t Journal::due() {
  std::lock_guard lock(mutex_);
  due_.insert(next_ticket_);
  return next_ticket_++;
}

void Journal::given(std::uint64_t ticket) {
  {
    std::lock_guard lock(mutex_);
    due_.erase(ticket);
  }
  changed_.notify_all();
}

bool Journal::wait_answer(std::uint64_t ticket) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return ended_ || !due_.contains(ticket); });
  // Looks at the ticket again rather than at `ended_`, so an answer that came along with the end
  // still counts.
  return !due_.contains(ticket);
}

bool Journal::wait_all_answers(Millis each) {
  std::unique_lock lock(mutex_);
  while (!due_.empty()) {
    const std::size_t before = due_.size();
    // Each answer that shrinks the set starts a fresh period: with three due, the wait ends at two
    // and the loop allows `each` again.
    if (!changed_.wait_for(lock, each, [&] { return ended_ || due_.size() < before; })) return false;
    if (ended_) return due_.empty();
  }
  return true;
}

void Journal::end() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
}

bool Journal::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

// ---- LogCopy -------------------------------------------------------------------------------------

void LogCopy::start(bool log_file) {
  // Duplicates from 3 upwards, keeping clear of the standard descriptors.
  given_err_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  int ends[2];
  if (given_err_ < 0 || ::pipe2(ends, O_CLOEXEC) != 0) {
    // Nothing to copy through: the log lines stay on standard error as given.
    if (log_file) open_log_file();
    return;
  }
  ::dup2(ends[1], STDERR_FILENO);
  if (log_file) {
    // Standard error is no terminal now, so the log step opens the log file on it (unless there is no
    // place for one); the console keeps that file and puts the pipe back.
    open_log_file();
    struct stat opened {};
    if (::fstat(STDERR_FILENO, &opened) == 0 && S_ISREG(opened.st_mode))
      log_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    ::dup2(ends[1], STDERR_FILENO);
  } else {
    install_panic_hook(/*with_log_record=*/false);
  }
  ::close(ends[1]);
  // Standard error is now this process's only writing end, so replacing it in stop() can bring the
  // reader to end of file.
  pipe_ = ends[0];
  reader_ = std::thread([this] { copy_lines(); });
}

void LogCopy::copy_lines() {
  std::string pending;
  char chunk[4096];
  while (true) {
    const ssize_t got = ::read(pipe_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending.append(chunk, static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      // The view keeps the line feed for the files; the journal gets the line without it. From
      // "ab\ncd", "ab" is passed on and "cd" stays pending.
      const std::string_view line(pending.data() + start, end - start + 1);
      if (log_ >= 0) write_all(log_, line);
      write_all(given_err_, line);
      journal_.log(line.substr(0, line.size() - 1));
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) {
    if (log_ >= 0) write_all(log_, pending);
    write_all(given_err_, pending);
    journal_.log(pending);
  }
}

void LogCopy::stop() {
  if (given_err_ < 0) return;
  if (reader_.joinable()) {
    // The pipe's last writing end goes: the reader copies what is left and ends.
    ::dup2(given_err_, STDERR_FILENO);
    reader_.join();
  }
  // Closed only after the join, since the reader uses all three descriptors. Resetting them to -1
  // makes a second stop() harmless.
  for (int* fd : {&pipe_, &log_, &given_err_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void LogCopy::say(std::string_view line) const {
  const std::string text = std::string(line) + "\n";
  write_all(given_err_ >= 0 ? given_err_ : STDERR_FILENO, text);
}

// ---- LineReader ----------------------------------------------------------------------------------

LineReader::LineReader(int fd) : fd_(fd) {
  // Without the pipe, next() polls the input alone and stop() does nothing.
  if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
}

LineReader::~LineReader() {
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

std::optional<std::string> LineReader::next() {
  while (true) {
    if (const std::size_t end = buffer_.find('\n'); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    if (at_end_) {
      // A last line without a line feed is still returned once; the emptied buffer then gives
      // none.
      if (buffer_.empty()) return std::nullopt;
      return std::exchange(buffer_, {});
    }
    pollfd ready[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(ready, wake_[0] >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      at_end_ = true;
      continue;
    }
    // The wake byte is never read, so every later call that reaches the poll also returns none.
    // Complete lines already buffered are still handed out first.
    if (ready[1].revents != 0) return std::nullopt;
    char chunk[4096];
    const ssize_t got = ::read(fd_, chunk, sizeof chunk);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) {
      at_end_ = true;
      continue;
    }
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
}

void LineReader::stop() {
  if (wake_[1] >= 0) write_all(wake_[1], "x");
}

}  // namespace quillon::command_console
