// What the end-to-end dictation tests and the latency benchmark drive, inside tests/e2e/harness.sh:
// the real program, the harness's microphone, XTest keys, the two target applications, the store (read
// with the sqlite3 shell) and the engine console. Every wait has a bound, and a wait that runs out says
// what it waited for.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "target_testing/desktop_session.h"
#include "util/result.h"

namespace quillon::e2e {

using namespace std::chrono_literals;

// A variable the harness sets; an error names it when it is missing (the test runs outside the harness).
Result<std::string> harness_variable(const char* name);
// The harness's folder; files the tests make go here.
std::filesystem::path harness_dir();

// CLOCK_MONOTONIC in microseconds, the clock the harness's pieces stamp their reports with.
std::int64_t monotonic_us();

// Polls `done` every 20 ms until it holds; the error says "timed out after N s waiting for {what}".
Status wait_until(const std::string& what, std::chrono::milliseconds bound, const std::function<bool()>& done);

// Waits until the window manager names a window of process `pid` the active window (_NET_ACTIVE_WINDOW,
// which the program reads to know where text goes).
Status await_active_window(pid_t pid, std::chrono::milliseconds bound = 20s);

// Runs `argv` with `input` on its standard input and returns its standard output; an error carries
// the exit status and standard error.
Result<std::string> run_and_read(const std::vector<std::string>& argv, const std::string& input = {});

// The program, build/bin/quillon, started in the harness's HOME.
class Program {
 public:
  static Result<std::unique_ptr<Program>> start();
  ~Program();  // stops it (SIGTERM, then SIGKILL after 15 s)

  pid_t pid() const { return pid_; }
  // The program's log file as it stands.
  std::string log() const;
  // The first line at or after byte `from` of the log that contains `needle`.
  Result<std::string> await_log_line(const std::string& needle, std::size_t from = 0,
                                     std::chrono::milliseconds bound = 20s) const;
  std::size_t log_size() const { return log().size(); }
  // Waits until the program has decoded `utterances` utterances since byte `from` of the log. The
  // microphone's audio reaches the program with a delay that grows on a busy machine, so a test that
  // acts on what was said (a release, a send, a toggle) waits for this rather than for the clip's end.
  Status await_heard(std::size_t from, int utterances = 1, std::chrono::milliseconds bound = 20s) const;
  // Waits until the program has loaded its engine and armed its keys.
  Status await_ready() const;
  // SIGTERM and wait; the exit status (128+signal when killed).
  Result<int> stop(std::chrono::milliseconds bound = 15s);
  // Waits for the program to end by itself and reaps it; its exit status.
  Result<int> await_exit(std::chrono::milliseconds bound = 20s);
  // SIGKILL and reap.
  void kill_now();

 private:
  Program() = default;
  pid_t pid_ = -1;
  std::size_t log_start_ = 0;  // the log's size when this run started: earlier runs' lines are not ours
};

// Key presses through XTest on the harness's display. Chords are "alt+shift+space", "super+Return",
// "Escape": modifier names then one key name (an X keysym name).
class Keys {
 public:
  static Result<std::unique_ptr<Keys>> open();
  ~Keys();
  Status down(const std::string& chord);
  // Releases the chord's keys in reverse order; returns the monotonic time (µs) once the X server has
  // taken the last release.
  Result<std::int64_t> up(const std::string& chord);
  Status tap(const std::string& chord);

 private:
  Keys() = default;
  Result<std::vector<unsigned>> keycodes(const std::string& chord);
  void* display_ = nullptr;
};

// The harness's microphone: clips from QUILLON_E2E_CLIPS ("long", "short").
class Mic {
 public:
  // Queues `clip` followed by `trail_ms` of silence; tags are unique per call.
  static Result<std::string> play(const std::string& clip, int trail_ms = 0);
  // Waits until the writer has played the clip and its trail; the monotonic time (ms) it finished.
  static Result<std::int64_t> await_done(const std::string& tag, std::chrono::milliseconds bound = 30s);
  // play then await_done.
  static Status speak(const std::string& clip, int trail_ms = 0);
};

// The GTK target app (tests/target-app), its text changes noted with their times.
class TargetApp {
 public:
  static Result<std::unique_ptr<TargetApp>> start();
  test::TargetAppProcess& process() { return *process_; }
  Status focus(const std::string& widget);
  Result<std::string> text(const std::string& widget);
  // The first change of `widget` noted at or after line `from` of the change file for which `done`
  // holds: its text and time (µs, monotonic).
  struct Change {
    std::string text;
    std::int64_t at_us = 0;
  };
  Result<Change> await_change(const std::string& widget, const std::function<bool(const std::string&)>& done,
                              std::chrono::milliseconds bound = 20s, std::size_t from = 0);
  // How many changes have been noted so far.
  std::size_t changes_seen() const;

 private:
  std::unique_ptr<test::TargetAppProcess> process_;
  std::filesystem::path changes_;
};

// xterm running tests/e2e/term_reader.py: what the terminal received.
class Terminal {
 public:
  // Starts it and waits until it is the active window with its reader running.
  static Result<std::unique_ptr<Terminal>> start();
  ~Terminal();
  std::string received() const;

 private:
  pid_t pid_ = -1;
  std::filesystem::path out_;
};

// One value (first column of the first row) or the rows (columns joined by '|', rows by '\n') of `sql`
// on the program's database, read with the sqlite3 shell.
Result<std::string> query_store(const std::string& sql);
// Removes the program's store (with its journal files) while the program is not running, so the next
// start begins as on a new desktop: no session, archive or settings left by an earlier test.
void remove_store();
// The text the captures session holds, paragraphs as delivered: the archive keeps each delivered
// paragraph as a run of typed text, whose first word follows a paragraph's pause.
Result<std::string> archived_text();

// What the engine console forms from `steps` (JSON lines): the formed document's plain text.
Result<std::string> console_text(const std::vector<nlohmann::json>& steps);

// The fields of the program's "dictation: id=" line, by name.
std::optional<std::string> report_field(const std::string& line, const std::string& name);

}  // namespace quillon::e2e
