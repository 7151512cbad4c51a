/*
 * Drives the real program from outside and reads back what it did. Processes are started with
 * their output sent to files, keys go in through XTest, and speech is cued by a line written to
 * the microphone's writer. Results come back from the program's log, the target's change file, the
 * terminal's output file and the database. Most waits poll one of these sources until a condition
 * holds or a bound passes, and failures travel as Result or Status. A caller that wants only new
 * log lines or changes must note the current size before it acts and pass it as `from`.
 */
#include "e2e/e2e_support.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
// Xlib names its int results Status; ours is the class.
#undef Status
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "files/app_paths.h"
#include "platform_testing/eventually.h"
#include "target/x11/x11_front_app.h"

namespace quillon::e2e {
namespace {

// A file that does not exist yet reads as an empty string, so polling callers see it as "nothing
// so far" and try again.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Starts `argv` with standard output and error appended to `out` and no standard input.
Result<pid_t> spawn(const std::vector<std::string>& argv, const std::filesystem::path& out) {
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // O_APPEND puts each write at the end, so a program started again in the same harness directory
  // adds to the earlier output and does not overwrite it.
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  Result<pid_t> pid = test::spawn_process(argv, fd, false, null, fd);
  ::close(null);
  ::close(fd);
  return pid;
}

// Reaps `pid` within `bound`; its exit status (128+signal when a signal ended it), or none.
std::optional<int> reap(pid_t pid, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (true) {
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    // An exit with status 3 gives 3; an end by SIGKILL, signal 9, gives 128 + 9 = 137.
    if (got == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // waitpid failed, for instance because the child was already reaped. The answer is -1 and not
    // none, since callers take none to mean "still running".
    if (got < 0) return -1;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace

Result<std::string> harness_variable(const char* name) {
  const char* value = std::getenv(name);
  // A variable set to nothing counts as unset, so callers do not build paths from an empty string.
  if (value == nullptr || value[0] == '\0')
    return make_error(std::string(name) + " is not set: run the test inside tests/e2e/harness.sh");
  return std::string(value);
}

std::filesystem::path harness_dir() {
  const char* dir = std::getenv("QUILLON_E2E_DIR");
  return dir != nullptr ? dir : ".";
}

std::int64_t monotonic_us() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // Whole seconds and nanoseconds are joined into microseconds: 12 s and 345678900 ns give
  // 12345678. The widening comes before the multiplication so that it is done in 64 bits.
  return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

Status wait_until(const std::string& what, std::chrono::milliseconds bound, const std::function<bool()>& done) {
  if (test::eventually(done, bound)) return ok_status();
  // The message gives whole seconds, rounded down: a bound of 1500 ms is reported as 1 s.
  return make_error("timed out after " + std::to_string(bound.count() / 1000) + " s waiting for " + what);
}

Status await_active_window(pid_t pid, std::chrono::milliseconds bound) {
  // The program's own reading of the window in front, so the test waits for what the program will see.
  QUILLON_TRY_ASSIGN(const std::unique_ptr<target::X11FrontApp> front, target::X11FrontApp::open());
  return wait_until("process " + std::to_string(pid) + "'s window to be the active window", bound, [&] {
    const std::optional<target::TargetApp> app = front->front_app();
    return app && app->pid == pid;
  });
}

// Input and output go through files and not pipes, so the child can write any amount without
// waiting for this process to drain it. Standard error is kept apart and appears only in the error
// message.
Result<std::string> run_and_read(const std::vector<std::string>& argv, const std::string& input) {
  const std::filesystem::path base = harness_dir() / ("run-" + std::to_string(::getpid()) + "-" +
                                                      std::to_string(monotonic_us()));
  const std::filesystem::path in = base.string() + ".in", out = base.string() + ".out",
                              err = base.string() + ".err";
  // The temporary stream closes at the end of this statement, which flushes the input before the
  // file is opened for the child.
  std::ofstream(in, std::ios::binary) << input;
  const int in_fd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
  const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const Result<pid_t> pid = test::spawn_process(argv, out_fd, false, in_fd, err_fd);
  ::close(in_fd);
  ::close(out_fd);
  ::close(err_fd);
  if (!pid) return make_error(pid.error());
  const std::optional<int> status = reap(*pid, 60s);
  // A child that overran is killed and reaped before its output is read, so it cannot still be
  // writing and leaves no zombie.
  if (!status) {
    ::kill(*pid, SIGKILL);
    ::waitpid(*pid, nullptr, 0);
  }
  std::string output = read_file(out), errors = read_file(err);
  std::filesystem::remove(in);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  // An empty optional also differs from 0, so this one test catches both a timeout and a non-zero
  // exit.
  if (status != 0)
    return make_error(argv[0] + " failed (" + (status ? std::to_string(*status) : "timed out") + "): " + errors);
  return output;
}

// ---- Program

Result<std::unique_ptr<Program>> Program::start() {
  std::unique_ptr<Program> program(new Program());
  // The log outlives a single run. Its length is taken before the spawn, so that waits skip what
  // earlier runs wrote and miss nothing from this one.
  program->log_start_ = program->log().size();
  const std::filesystem::path out = harness_dir() / "quillon.out";
  QUILLON_TRY_ASSIGN(program->pid_, spawn({QUILLON_PROGRAM}, out));
  return program;
}

Program::~Program() {
  // Does nothing once stop(), await_exit() or kill_now() has reaped the process, as they set pid_
  // to -1.
  if (pid_ > 0) (void)stop();
}

std::string Program::log() const {
  // The harness's HOME always gives the log a place.
  const std::optional<std::filesystem::path> path = log_file();
  return path ? read_file(*path) : std::string();
}

// Gives back the whole line around the first match at or after the starting offset, so that
// callers can pick fields out of it with report_field().
Result<std::string> Program::await_log_line(const std::string& needle, std::size_t from,
                                            std::chrono::milliseconds bound) const {
  std::string found;
  // A `from` of 0 still means "since this start": with log_start_ at 5000 the search begins at
  // 5000.
  const std::size_t start = std::max(from, log_start_);
  QUILLON_TRY(wait_until("the log line \"" + needle + "\"", bound, [&] {
    const std::string text = log();
    if (text.size() <= start) return false;
    const std::size_t at = text.find(needle, start);
    if (at == std::string::npos) return false;
    // The match is widened to its line. In "a\nb x=1\n" the needle "x" is found at 4, the newlines
    // around it are at 1 and 7, and the five characters from 2 are "b x=1".
    const std::size_t begin = text.rfind('\n', at);
    const std::size_t end = text.find('\n', at);
    found = text.substr(begin == std::string::npos ? 0 : begin + 1,
                        (end == std::string::npos ? text.size() : end) - (begin == std::string::npos ? 0 : begin + 1));
    return true;
  }));
  return found;
}

// The utterances are counted from `from`, not since the last call: a test that keeps the same
// offset must ask for 1, then 2, then 3.
Status Program::await_heard(std::size_t from, int utterances, std::chrono::milliseconds bound) const {
  const std::string needle = "trace: final decode ";
  const std::size_t start = std::max(from, log_start_);
  int seen = 0;
  const Status waited = wait_until("the program to hear " + std::to_string(utterances) + " utterance(s)", bound, [&] {
    const std::string text = log();
    // Each poll reads the log afresh and counts from zero; carrying the count over would add the
    // same utterances again.
    seen = 0;
    for (std::size_t at = text.find(needle, start); at != std::string::npos; at = text.find(needle, at + 1)) ++seen;
    return seen >= utterances;
  });
  if (!waited) return make_error(waited.error() + " (heard " + std::to_string(seen) + ")");
  return ok_status();
}

Status Program::await_ready() const {
  QUILLON_TRY(await_log_line("decoder ready"));
  return ok_status();
}

Result<int> Program::stop(std::chrono::milliseconds bound) {
  // The guard matters beyond the message: kill() with -1 would signal every process this user may
  // signal, and with 0 the test's own process group.
  if (pid_ <= 0) return make_error(std::string("the program is not running"));
  ::kill(pid_, SIGTERM);
  std::optional<int> status = reap(pid_, bound);
  if (!status) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return make_error("the program did not stop within " + std::to_string(bound.count() / 1000) + " s of SIGTERM");
  }
  // Cleared once the child is reaped, because the system may give the number to another process
  // that a later signal would then hit.
  pid_ = -1;
  return *status;
}

Result<int> Program::await_exit(std::chrono::milliseconds bound) {
  if (pid_ <= 0) return make_error(std::string("the program is not running"));
  const std::optional<int> status = reap(pid_, bound);
  // No signal is sent here and pid_ is kept, so after a timeout the destructor can still stop the
  // program.
  if (!status) return make_error("the program did not end within " + std::to_string(bound.count() / 1000) + " s");
  pid_ = -1;
  return *status;
}

// SIGKILL cannot be caught, so the program gets no chance to save on its way out. The wait makes
// sure it is gone before the caller starts another.
void Program::kill_now() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// ---- Keys

Result<std::unique_ptr<Keys>> Keys::open() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return make_error(std::string("cannot open the display for XTest"));
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
    XCloseDisplay(display);
    return make_error(std::string("the display has no XTest"));
  }
  std::unique_ptr<Keys> keys(new Keys());
  keys->display_ = display;
  return keys;
}

Keys::~Keys() {
  if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

// Turns a chord into key codes in the order written: "alt+shift+space" becomes Alt_L, Shift_L and
// space. Names outside the table go to Xlib unchanged, so their case counts, as in "super+Return".
Result<std::vector<unsigned>> Keys::keycodes(const std::string& chord) {
  static const std::pair<const char*, const char*> kModifiers[] = {
      {"alt", "Alt_L"}, {"shift", "Shift_L"}, {"ctrl", "Control_L"}, {"super", "Super_L"}};
  std::vector<unsigned> codes;
  std::size_t start = 0;
  // The bound includes the end of the string, so "alt+" yields an empty last name and an error,
  // where a stricter bound would quietly press Alt alone.
  while (start <= chord.size()) {
    const std::size_t plus = chord.find('+', start);
    std::string name = chord.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    for (const auto& [alias, keysym] : kModifiers)
      if (name == alias) name = keysym;
    const KeySym sym = XStringToKeysym(name.c_str());
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(static_cast<Display*>(display_), sym);
    if (code == 0) return make_error("no key for \"" + name + "\" in " + chord);
    codes.push_back(code);
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  return codes;
}

Status Keys::down(const std::string& chord) {
  // The whole chord is resolved before the first event is sent, so an unknown name leaves no
  // modifier pressed.
  QUILLON_TRY_ASSIGN(const std::vector<unsigned> codes, keycodes(chord));
  Display* display = static_cast<Display*>(display_);
  for (unsigned code : codes) XTestFakeKeyEvent(display, code, True, CurrentTime);
  // Waits until the server has processed the events; without it they could sit in Xlib's buffer
  // while the test goes on.
  XSync(display, False);
  return ok_status();
}

Result<std::int64_t> Keys::up(const std::string& chord) {
  QUILLON_TRY_ASSIGN(const std::vector<unsigned> codes, keycodes(chord));
  Display* display = static_cast<Display*>(display_);
  // Keys are released in reverse, so the modifiers are still down when the main key goes up.
  for (auto code = codes.rbegin(); code != codes.rend(); ++code) XTestFakeKeyEvent(display, *code, False, CurrentTime);
  XSync(display, False);
  return monotonic_us();
}

Status Keys::tap(const std::string& chord) {
  QUILLON_TRY(down(chord));
  // As long as a person's tap: a chord let go within the same instant reads as no press at all.
  std::this_thread::sleep_for(80ms);
  QUILLON_TRY(up(chord));
  return ok_status();
}

// ---- Mic

Result<std::string> Mic::play(const std::string& clip, int trail_ms) {
  static std::atomic<int> counter{0};
  QUILLON_TRY_ASSIGN(const std::string cues, harness_variable("QUILLON_E2E_MIC_CUES"));
  QUILLON_TRY_ASSIGN(const std::string clips, harness_variable("QUILLON_E2E_CLIPS"));
  // The counter makes each play distinct, even of the same clip: "long-4242-1", then "long-4242-2"
  // in process 4242. await_done() looks for this tag.
  const std::string tag = clip + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  const std::string line = "play " + clips + "/" + clip + ".raw " + tag + " " + std::to_string(trail_ms) + "\n";
  // On a FIFO, a non-blocking open for writing fails at once when nobody is reading; a plain open
  // would hang the test.
  const int fd = ::open(cues.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd < 0) return make_error(std::string("the microphone writer is not reading its cues"));
  // The cue goes out in one write, and a partial one counts as a failure, since the reader would
  // get a broken line.
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  if (!written) return make_error(std::string("could not cue the microphone"));
  return tag;
}

Result<std::int64_t> Mic::await_done(const std::string& tag, std::chrono::milliseconds bound) {
  QUILLON_TRY_ASSIGN(const std::string log, harness_variable("QUILLON_E2E_MIC_LOG"));
  std::int64_t at = 0;
  QUILLON_TRY(wait_until("the microphone to play " + tag, bound, [&] {
    std::istringstream lines(read_file(log));
    std::string word;
    std::string seen;
    // The log is read word by word, looking for "done", a tag and a number. The number after the
    // matching tag is the result; other tags are passed over.
    while (lines >> word) {
      if (word != "done") continue;
      lines >> seen >> at;
      if (seen == tag) return true;
    }
    return false;
  }));
  return at;
}

Status Mic::speak(const std::string& clip, int trail_ms) {
  QUILLON_TRY_ASSIGN(const std::string tag, play(clip, trail_ms));
  QUILLON_TRY(await_done(tag));
  return ok_status();
}

// ---- TargetApp

Result<std::unique_ptr<TargetApp>> TargetApp::start() {
  auto app = std::make_unique<TargetApp>();
  app->changes_ = harness_dir() / ("target-changes-" + std::to_string(monotonic_us()) + ".jsonl");
  QUILLON_TRY_ASSIGN(app->process_, test::TargetAppProcess::start({"--changes", app->changes_.string()}));
  return app;
}

Status TargetApp::focus(const std::string& widget) {
  QUILLON_TRY(process_->command("focus " + widget));
  // Focus is the window manager's to give: wait until the window is active with the widget focused.
  QUILLON_TRY(process_->report_until([&](const nlohmann::json& report) {
    // A report without these fields falls back to false and null, which do not match, so the wait
    // simply goes on.
    return report.value("active", false) && report.value("focus", nlohmann::json()) == widget;
  }));
  return await_active_window(process_->pid());
}

Result<std::string> TargetApp::text(const std::string& widget) {
  QUILLON_TRY_ASSIGN(const nlohmann::json report, process_->command("report"));
  return report.at("texts").at(widget).get<std::string>();
}

std::size_t TargetApp::changes_seen() const {
  const std::string text = read_file(changes_);
  // The target writes one line for each change, so newlines count them; with no file yet the
  // answer is 0.
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

Result<TargetApp::Change> TargetApp::await_change(const std::string& widget,
                                                  const std::function<bool(const std::string&)>& done,
                                                  std::chrono::milliseconds bound, std::size_t from) {
  Change found;
  const Status waited = wait_until("the target's " + widget + " to show the text", bound, [&] {
    std::istringstream lines(read_file(changes_));
    std::string line;
    // Passes over the first `from` lines, so a changes_seen() value taken before an action limits
    // the search to what came after it.
    for (std::size_t skipped = 0; skipped < from && std::getline(lines, line);) ++skipped;
    while (std::getline(lines, line)) {
      // Parsing without exceptions turns a line that is only half written into a non-object, which
      // is skipped and read again on the next poll.
      const nlohmann::json change = nlohmann::json::parse(line, nullptr, false);
      if (!change.is_object() || change.value("widget", "") != widget) continue;
      const std::string text = change.value("text", "");
      if (done(text)) {
        found = {text, change.value("at_us", std::int64_t{0})};
        return true;
      }
    }
    return false;
  });
  if (!waited) {
    // After a timeout the target is asked for its present text, so the message shows what arrived,
    // or why even that could not be read.
    Result<std::string> shown = text(widget);
    return make_error(waited.error() + " (it shows \"" + (shown ? *shown : shown.error()) + "\")");
  }
  return found;
}

// ---- Terminal

Result<std::unique_ptr<Terminal>> Terminal::start() {
  std::unique_ptr<Terminal> terminal(new Terminal());
  terminal->out_ = harness_dir() / ("terminal-" + std::to_string(monotonic_us()) + ".txt");
  QUILLON_TRY_ASSIGN(terminal->pid_, spawn({"xterm", "-class", "XTerm", "-title", "quillon e2e terminal", "-e",
                                            "/usr/bin/python3", QUILLON_TERM_READER, terminal->out_.string()},
                                           harness_dir() / "xterm.out"));
  // The reader's output file shows that it is running, and the next wait that its window has the
  // focus; keys sent earlier could go elsewhere. If either wait fails, the destructor stops xterm.
  QUILLON_TRY(wait_until("xterm's reader to start", 20s, [&] { return std::filesystem::exists(terminal->out_); }));
  QUILLON_TRY(await_active_window(terminal->pid_));
  return terminal;
}

Terminal::~Terminal() {
  if (pid_ > 0) test::stop_process(pid_);
}

std::string Terminal::received() const { return read_file(out_); }

// ---- the store and the console

Result<std::string> query_store(const std::string& sql) {
  // Opened read-only, so a check cannot alter the store it inspects. In its default output sqlite3
  // separates columns with "|", which archived_text() relies on.
  QUILLON_TRY_ASSIGN(std::string out, run_and_read({"sqlite3", "-readonly", database_file().string(), sql}));
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

void remove_store() {
  const std::filesystem::path store = database_file();
  // The side files go too, since SQLite could take a leftover journal or write-ahead log as
  // belonging to the new database. Call this only while no program has the store open.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::error_code ignored;
    std::filesystem::remove(store.string() + suffix, ignored);
  }
}

Result<std::string> archived_text() {
  // Typed text puts a paragraph's pause (2 s and more) before the first word of each run, 120 ms
  // before the others.
  QUILLON_TRY_ASSIGN(const std::string rows,
                     query_store("SELECT t_start_ms, t_end_ms, text FROM tokens WHERE session_id = 'captures' "
                                 "ORDER BY seq"));
  std::string text;
  std::istringstream lines(rows);
  std::string line;
  long long previous_end = -1;
  while (std::getline(lines, line)) {
    // Only the first two bars divide the row, so a "|" inside the text is kept.
    const std::size_t first = line.find('|'), second = line.find('|', first + 1);
    if (first == std::string::npos || second == std::string::npos) return make_error("unexpected row " + line);
    const long long start = std::stoll(line.substr(0, first));
    const long long end = std::stoll(line.substr(first + 1, second - first - 1));
    // The gap from the end of one token to the start of the next picks the separator. With
    // 0|300|Hello, 420|700|world and 2700|3000|Next, the gaps are 120 and 2000, giving a space and
    // then a blank line. With no rows the text stays empty.
    if (!text.empty()) text += start - previous_end >= 2000 ? "\n\n" : " ";
    text += line.substr(second + 1);
    previous_end = end;
  }
  return text;
}

Result<std::string> console_text(const std::vector<nlohmann::json>& steps) {
  std::string script;
  // The console gets one JSON value per line; dump() without an indent puts no line breaks inside
  // it.
  for (const nlohmann::json& step : steps) script += step.dump() + "\n";
  QUILLON_TRY_ASSIGN(const std::string out, run_and_read({QUILLON_ENGINE_CONSOLE}, script));
  // The search starts before the final newline, to find the one ahead of the last line: in
  // "a\nbc\n" it starts at 3 and finds 1, so the line begins at 2. Output of a single line is
  // taken from 0.
  const std::size_t last = out.rfind('\n', out.size() >= 2 ? out.size() - 2 : 0);
  const nlohmann::json summary =
      nlohmann::json::parse(out.substr(last == std::string::npos ? 0 : last + 1), nullptr, false);
  if (!summary.is_object() || !summary.contains("text")) return make_error("the console said " + out);
  return summary["text"].get<std::string>();
}

std::optional<std::string> report_field(const std::string& line, const std::string& name) {
  // The leading space keeps "chars" from matching the end of a longer name such as "max_chars". In
  // "dictation: id=7 chars=26 target=XTerm" it gives "26"; a value ends at the next space or at
  // the end of the line.
  const std::string key = " " + name + "=";
  const std::size_t at = line.find(key);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t start = at + key.size();
  const std::size_t end = line.find(' ', start);
  return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace quillon::e2e
