// The console's plumbing around the application: standard output shared by every thread, the record
// of events and log lines that the waiting steps match, standard error copied line by line to the log
// file and back to the terminal, and the script's lines read so that the end of the run can interrupt
// the read.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillon::command_console {

using Json = nlohmann::ordered_json;
using Millis = std::chrono::milliseconds;

// Standard output: one JSON line per call, whole and flushed, from any thread.
class Output {
 public:
  void line(const Json& value);

 private:
  std::mutex mutex_;
};

// What happened so far, for the waiting steps: every event the shell delivered and every log line,
// each matched by at most one wait; the answers still due; and the end of the run, which ends every
// wait. Thread-safe.
class Journal {
 public:
  enum class Waited { Found, TimedOut, Ended };

  // `label` "" for an event sent to every window.
  void event(std::string_view label, std::string_view name);
  void log(std::string_view line);

  // The first event named `name` (sent to `window` when given, "*" meaning every window) or log line
  // holding `text`, not matched before; waits up to `timeout` for one.
  Waited wait_event(std::string_view name, const std::optional<std::string>& window, Millis timeout);
  Waited wait_log(std::string_view text, Millis timeout);

  // Lets `time` pass; false when the run ended meanwhile.
  bool sleep(Millis time);
  // Waits until `done` holds, looking every few milliseconds; false when the run ended first.
  bool poll_until(const std::function<bool()>& done);

  // An answer the script waits for: due() gives its ticket, given() marks it answered (any thread).
  std::uint64_t due();
  void given(std::uint64_t ticket);
  // Until that answer came; false when the run ended first.
  bool wait_answer(std::uint64_t ticket);
  // Until no answer is due, giving each at most `each`; false when one did not come in time.
  bool wait_all_answers(Millis each);

  void end();
  bool ended() const;

 private:
  struct Entry {
    std::string text;    // the event's name, or the log line
    std::string window;  // the event's label
    bool matched = false;
  };
  Waited wait_for(std::vector<Entry>& entries, const std::function<bool(const Entry&)>& matches, Millis timeout);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Entry> events_;
  std::vector<Entry> logs_;
  std::uint64_t next_ticket_ = 0;
  std::set<std::uint64_t> due_;
  bool ended_ = false;
};

// Standard error made a pipe: each line written to it goes to the log file (when one is open), to the
// standard error the console was given, and to the journal. Owns its reading thread; stop() joins it.
class LogCopy {
 public:
  explicit LogCopy(Journal& journal) : journal_(journal) {}
  ~LogCopy() { stop(); }
  LogCopy(const LogCopy&) = delete;
  LogCopy& operator=(const LogCopy&) = delete;

  // With `log_file`, the program's log step opens (and rotates) the log file first.
  void start(bool log_file);
  // Gives standard error back; the lines still in the pipe are copied first.
  void stop();
  // The console's own messages: to the given standard error only.
  void say(std::string_view line) const;

 private:
  void copy_lines();

  Journal& journal_;
  int given_err_ = -1;
  int log_ = -1;
  int pipe_ = -1;
  std::thread reader_;
};

// The script's lines from a descriptor, read one at a time; stop() (any thread) ends the reading.
class LineReader {
 public:
  explicit LineReader(int fd);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line without its line feed; none at the end of the input or once stopped.
  std::optional<std::string> next();
  void stop();

 private:
  int fd_;
  int wake_[2] = {-1, -1};
  std::string buffer_;
  bool at_end_ = false;
};

}  // namespace quillon::command_console
