/*
 * Runs a script of JSON steps, one per line, against the application and prints events and answers
 * as JSON lines. The calling thread runs the application's loop while a second thread waits for
 * the session restore, takes the steps in order and then asks the shell to exit, which ends the
 * loop. Events and command answers go both to the output, for the reader, and to the journal,
 * where waiting steps look for them. When the loop ends, the journal is ended and the reader
 * stopped before the script thread is joined, because that thread uses objects living in run().
 */
#include "command_console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>

#include "app/application.h"
#include "console_io.h"
#include "dotenv/dotenv.h"
#include "ingest/ingest_loop.h"
#include "ingest/listen_id.h"
#include "memory/heap_tuning.h"
#include "persistence/persist.h"
#include "program/run.h"
#include "program/setup.h"
#include "shell/headless_shell.h"

namespace quillon::command_console {
namespace {

// For wait_event and wait_log steps that give no timeout_ms.
constexpr Millis kDefaultTimeout{5000};
// At the end of the input, the longest wait for each answer still due.
constexpr Millis kAnswerWait{5000};
// Dictated words: the silence before the first, the pause between the others.
constexpr std::uint64_t kDictateLeadMs = 1000;
constexpr std::uint64_t kDictateGapMs = 120;

// The application's shell in the console: windows, trays and shortcuts recorded, every event printed
// (those --events names, when given) and noted in the journal. With --desktop it stands on the
// desktop session, so start-up opens the X11 layers.
class ConsoleShell final : public platform::HeadlessShell {
 public:
  ConsoleShell(Output& output, Journal& journal, const Options& options)
      : output_(output), journal_(journal), events_(options.events), desktop_(options.desktop) {}

  using HeadlessShell::WindowState;
  using HeadlessShell::call_command_as_page;
  using HeadlessShell::fire_shortcut;
  using HeadlessShell::window_states;

  bool on_desktop_session() override { return desktop_; }

 private:
  // --events filters only what is printed; the journal is told of every event, so a script can
  // wait for one it does not print.
  void event_sent(std::string_view label, std::string_view event, std::string_view payload) override {
    if (!events_ || events_->contains(event)) {
      Json line;
      line["event"] = event;
      // An event sent without a window label is shown with "*".
      line["window"] = label.empty() ? std::string_view("*") : label;
      // A payload that is not JSON is printed as a plain string instead of being lost.
      Json value = Json::parse(payload, nullptr, /*allow_exceptions=*/false);
      line["payload"] = value.is_discarded() ? Json(payload) : std::move(value);
      output_.line(line);
    }
    // Noted after printing, so a step waiting for this event prints its own line after the
    // event's.
    journal_.event(label, event);
  }

  Output& output_;
  Journal& journal_;
  // Unset prints everything, while a set without names, as "--events=" gives, prints nothing. The
  // transparent comparison allows lookup by string_view without building a string.
  const std::optional<std::set<std::string, std::less<>>> events_;
  const bool desktop_;
};

// A line that is not a step; the text names what is wrong.
struct BadLine {
  // run_lines puts the line number in front of it.
  std::string message;
};

// The keys each step may carry, its own name first.
struct StepKind {
  std::string_view name;
  std::vector<std::string_view> keys;
};
// A new step needs a row here and a branch in run_step, where a kind without one falls through to
// sleep_ms.
const StepKind kStepKinds[] = {
    {"cmd", {"cmd", "args", "window", "id", "wait"}},
    {"dictate", {"dictate"}},
    {"shortcut", {"shortcut", "state"}},
    {"wait_event", {"wait_event", "window", "timeout_ms"}},
    {"wait_log", {"wait_log", "timeout_ms"}},
    {"windows", {"windows"}},
    {"save", {"save"}},
    {"sleep_ms", {"sleep_ms"}},
};

// Looks first for the one step name the object carries, then refuses keys that kind does not list:
// {"cmd": "x", "save": true} has two names, and {"save": true, "id": 1} fails on `id`. A misspelt
// option thus stops the script instead of being ignored. The result refers to the static table, so
// its name may be kept.
const StepKind& step_kind_of(const Json& step) {
  const StepKind* found = nullptr;
  for (const StepKind& kind : kStepKinds) {
    if (!step.contains(kind.name)) continue;
    if (found != nullptr)
      throw BadLine{"a step has one of " + std::string(found->name) + " and " + std::string(kind.name) + ", not both"};
    found = &kind;
  }
  if (found == nullptr) throw BadLine{"not a known step"};
  for (const auto& [key, value] : step.items()) {
    bool known = false;
    for (std::string_view allowed : found->keys) known = known || key == allowed;
    if (!known) throw BadLine{"unknown key `" + key + "` in a " + std::string(found->name) + " step"};
  }
  return *found;
}

// The key must be present: callers come here after step_kind_of or a contains check.
std::string text_of(const Json& step, std::string_view key) {
  const Json& value = step.at(key);
  if (!value.is_string()) throw BadLine{"`" + std::string(key) + "` takes a string"};
  return value.get<std::string>();
}

std::optional<std::string> optional_text(const Json& step, std::string_view key) {
  if (!step.contains(key)) return std::nullopt;
  return text_of(step, key);
}

std::uint64_t milliseconds_of(const Json& step, std::string_view key, std::uint64_t absent) {
  if (!step.contains(key)) return absent;
  const Json& value = step.at(key);
  // Negative numbers, fractions and even 5.0 are refused, as only a plain non-negative integer
  // parses as unsigned.
  if (!value.is_number_unsigned()) throw BadLine{"`" + std::string(key) + "` takes a whole number of milliseconds"};
  return value.get<std::uint64_t>();
}

// Refuses {"save": false}, which would otherwise save all the same.
void require_true(const Json& step, std::string_view key) {
  if (step.at(key) != Json(true)) throw BadLine{"`" + std::string(key) + "` takes true"};
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::istringstream in{std::string(text)};
  for (std::string word; in >> word;) words.push_back(std::move(word));
  return words;
}

// Runs the script on its own thread once the session restore has decided, then asks the program to
// exit as SIGTERM does.
class Script {
 public:
  Script(Output& output, Journal& journal, ConsoleShell& shell, const AppHandle& app, LineReader& reader,
         const LogCopy& log)
      : output_(output), journal_(journal), shell_(shell), app_(app), reader_(reader), log_(log) {}

  // The script's exit status: kExitBadScript, else kExitTimedOut, else kExitOk.
  int run() {
    const AppState& state = app_->state();
    // Steps run only once the restore has decided, so they meet the session the program settled
    // on. If the poll gives up instead, no step runs, but the exit is still asked for below.
    if (journal_.poll_until([&] { return state.hydration_decided.load(); })) {
      output_.line(Json{{"ready", {{"session", *state.id->lock()}}}});
      run_lines();
    }
    (void)journal_.wait_all_answers(kAnswerWait);
    (void)shell_.request_exit(0);
    // A bad line outranks a timeout that happened earlier in the script.
    if (bad_line_) return kExitBadScript;
    return timed_out_ ? kExitTimedOut : kExitOk;
  }

 private:
  void run_lines() {
    std::size_t number = 0;
    while (std::optional<std::string> line = reader_.next()) {
      // Blank lines are counted too, so a reported number matches the line in the script.
      ++number;
      if (line->find_first_not_of(" \t\r\n") == std::string::npos) continue;
      // Checked after reading, because the program may have ended while next() was waiting for
      // input.
      if (journal_.ended()) return;
      try {
        const Json step = Json::parse(*line, nullptr, /*allow_exceptions=*/false);
        if (step.is_discarded() || !step.is_object()) throw BadLine{"not a JSON object"};
        run_step(step);
      } catch (const BadLine& bad) {
        // The first bad line ends the script; what the earlier steps did stands.
        log_.say("quillon-commands: line " + std::to_string(number) + ": " + bad.message);
        bad_line_ = true;
        return;
      }
    }
  }

  void run_step(const Json& step) {
    const std::string_view kind = step_kind_of(step).name;
    if (kind == "cmd") return command(step);
    if (kind == "dictate") return dictate(text_of(step, "dictate"));
    if (kind == "shortcut") return shortcut(step);
    if (kind == "wait_event") {
      const std::string name = text_of(step, "wait_event");
      const Millis timeout(milliseconds_of(step, "timeout_ms", kDefaultTimeout.count()));
      // A timeout does not stop the script: the step prints its error, the next one runs, and only
      // the exit status remembers it.
      return waited("waited", name, timeout, journal_.wait_event(name, optional_text(step, "window"), timeout));
    }
    if (kind == "wait_log") {
      const std::string text = text_of(step, "wait_log");
      const Millis timeout(milliseconds_of(step, "timeout_ms", kDefaultTimeout.count()));
      return waited("waited_log", text, timeout, journal_.wait_log(text, timeout));
    }
    if (kind == "windows") return windows(step);
    if (kind == "save") {
      require_true(step, "save");
      persist_outgoing_session(*app_);
      return output_.line(Json{{"saved", true}});
    }
    const std::uint64_t time = milliseconds_of(step, "sleep_ms", 0);
    // An interrupted sleep prints nothing.
    if (journal_.sleep(Millis(time))) output_.line(Json{{"slept", time}});
  }

  // Calls the command as the window's script would; its answer prints when it comes.
  void command(const Json& step) {
    const std::string name = text_of(step, "cmd");
    const std::string window = optional_text(step, "window").value_or("main");
    const std::string args = step.contains("args") ? step.at("args").dump() : "{}";
    const std::optional<Json> id = step.contains("id") ? std::optional<Json>(step.at("id")) : std::nullopt;
    bool wait = true;
    if (step.contains("wait")) {
      if (!step.at("wait").is_boolean()) throw BadLine{"`wait` takes true or false"};
      wait = step.at("wait").get<bool>();
    }
    // Taken before the call, since the answer may arrive while the call is still running and must
    // find its ticket.
    const std::uint64_t ticket = journal_.due();
    shell_.call_command_as_page(window, name, args,
                                [&output = output_, &journal = journal_, id, ticket](platform::CommandReply reply) {
                                  Json line;
                                  line["ok"] = reply.ok;
                                  if (reply.ok) {
                                    line["result"] = Json::parse(reply.json_or_error, nullptr, false);
                                  } else {
                                    line["error"] = reply.json_or_error;
                                  }
                                  // Echoed as given, whatever JSON it is, so that answers arriving
                                  // out of order can be matched to their steps.
                                  if (id) line["id"] = *id;
                                  output.line(line);
                                  // Given only after the line is out, so a step that waited prints
                                  // after this answer.
                                  journal.given(ticket);
                                });
    // With "wait": false the next step starts at once, and the answer is waited for at the end of
    // the script.
    if (wait) (void)journal_.wait_answer(ticket);
  }

  // One batch of recognised hands-free words into the ingest loop, timed on from the session's clock.
  void dictate(std::string_view text) {
    std::vector<std::string> words = split_words(text);
    const std::size_t count = words.size();
    if (!words.empty()) {
      const Application& app = *app_;
      // The lock lasts for this statement only, so it is not held while the ingest loop works.
      const std::uint64_t clock = app.state().session->lock()->clock_ms;
      std::vector<SttWord> heard;
      // With the clock at 20000 the first word starts at 21000, and each later one starts 120 ms
      // after the previous word's end.
      std::uint64_t start = clock + kDictateLeadMs;
      for (std::string& word : words) {
        heard.push_back(SttWord{std::move(word), start, start + Engine::kWordMs});
        start += Engine::kWordMs + kDictateGapMs;
      }
      // Made for this step alone; what carries over between dictate steps is in the application,
      // not in the loop.
      IngestLoop loop(app, listen_id().load(), program_ingest_neighbours());
      // The silence before the batch ends the utterance before it, where the session's clock stands.
      (void)loop.handle(IngestItem{IngestItem::Boundary{clock}});
      (void)loop.handle(IngestItem{IngestItem::Words{std::nullopt, std::move(heard)}});
    }
    // A text of blanks alone never reaches the loop and prints a count of 0.
    output_.line(Json{{"dictated", count}});
  }

  void shortcut(const Json& step) {
    const std::string chord = text_of(step, "shortcut");
    const std::string state = optional_text(step, "state").value_or("pressed");
    if (state != "pressed" && state != "released") throw BadLine{"`state` is \"pressed\" or \"released\""};
    // Whether anything answered the chord is only printed; a false here neither stops the script
    // nor changes its exit status.
    const bool fired = shell_.fire_shortcut(
        chord, state == "pressed" ? platform::ShortcutState::Pressed : platform::ShortcutState::Released);
    output_.line(Json{{"shortcut", chord}, {"fired", fired}});
  }

  void waited(std::string_view key, const std::string& what, Millis timeout, Journal::Waited result) {
    // The program is going down, so the step is neither found nor timed out and prints nothing.
    if (result == Journal::Waited::Ended) return;
    Json line;
    line[key] = what;
    line["ok"] = result == Journal::Waited::Found;
    if (result == Journal::Waited::TimedOut) {
      line["error"] = "timed out after " + std::to_string(timeout.count()) + " ms";
      timed_out_ = true;
    }
    output_.line(line);
  }

  void windows(const Json& step) {
    require_true(step, "windows");
    Json list = Json::array();
    for (const ConsoleShell::WindowState& window : shell_.window_states()) {
      // Labels, titles and minimum sizes come from the window's spec; width, height and visibility
      // are its state at this moment.
      list.push_back(Json{{"label", window.spec.label},
                          {"page", window.spec.page},
                          {"title", window.spec.title},
                          {"width", window.inner_size.width},
                          {"height", window.inner_size.height},
                          {"min_width", window.spec.min_width},
                          {"min_height", window.spec.min_height},
                          {"visible", window.visible}});
    }
    output_.line(Json{{"windows", std::move(list)}});
  }

  Output& output_;
  Journal& journal_;
  ConsoleShell& shell_;
  const AppHandle& app_;
  LineReader& reader_;
  const LogCopy& log_;
  // Both flags are written and read on the script's thread alone; run() sees only the status made
  // from them.
  bool bad_line_ = false;
  bool timed_out_ = false;
};

}  // namespace

Result<Options> parse_options(const std::vector<std::string>& args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Both spellings of --events end up here, so the list is split in one place below.
    std::optional<std::string> events;
    if (arg == "--events") {
      if (i + 1 == args.size()) return make_error("--events needs a list of event names");
      events = args[++i];
    } else if (arg.starts_with("--events=")) {
      events = arg.substr(std::string_view("--events=").size());
    } else if (arg == "--engines") {
      options.engines = true;
    } else if (arg == "--desktop") {
      options.desktop = true;
    } else if (arg == "--no-log-file") {
      options.log_file = false;
    } else if (arg == "--no-dotenv") {
      options.dotenv = false;
    } else if (!arg.starts_with("-") && !options.script) {
      // The first argument without a dash is the script; a second one is refused as unknown.
      options.script = arg;
    } else {
      return make_error("unknown argument " + arg);
    }
    if (events) {
      // Starts an empty set, so a repeated --events replaces the earlier list.
      options.events.emplace();
      std::string_view rest = *events;
      while (!rest.empty()) {
        // Without a further comma the name runs to the end. "a,,b" gives a and b: the empty piece
        // is skipped, and the last removal is capped at what is left.
        const std::size_t comma = std::min(rest.find(','), rest.size());
        if (comma > 0) options.events->emplace(rest.substr(0, comma));
        rest.remove_prefix(std::min(comma + 1, rest.size()));
      }
    }
  }
  return options;
}

int run(const Options& options) {
  platform::keep_freed_memory_for_reuse();
  int input = STDIN_FILENO;
  if (options.script) {
    input = ::open(options.script->c_str(), O_RDONLY | O_CLOEXEC);
    if (input < 0) {
      // Written straight to standard error, as the log copy has not been started yet.
      const std::string line = "quillon-commands: cannot open " + *options.script + "\n";
      (void)!::write(STDERR_FILENO, line.data(), line.size());
      return kExitBadScript;
    }
  }
  Output output;
  Journal journal;
  LogCopy log(journal);
  log.start(options.log_file);
  if (options.dotenv) load_dotenv();
  (void)decide_region_verbs();

  Result<std::shared_ptr<AppState>> state = open_application_state();
  if (!state) {
    log.say("quillon-commands: " + state.error());
    log.stop();
    // Only a descriptor opened here is closed; standard input is left alone.
    if (input != STDIN_FILENO) ::close(input);
    return kExitCannotStart;
  }
  int script_status = kExitOk;
  int status = 0;
  {
    // This scope ends the reader, the shell and the application before the log is stopped and the
    // input closed. The shell is declared before the application, which refers to it and so goes
    // first.
    LineReader reader(input);
    ConsoleShell shell(output, journal, options);
    const AppHandle app = std::make_shared<Application>(std::move(state).value(), shell);
    // The thread writes script_status and it is read only after the join, so it needs no lock.
    std::thread script([&] { script_status = Script(output, journal, shell, app, reader, log).run(); });
    status = run_application(shell, app,
                             SetupOptions{.updater = false, .engines = options.engines, .desktop = options.desktop});
    // The loop has ended (the end of the script, SIGTERM or SIGINT) and every worker is joined.
    journal.end();
    // After a signal the script may still be waiting for a line or in the journal; ending both
    // first lets the join return.
    reader.stop();
    script.join();
  }
  log.stop();
  if (input != STDIN_FILENO) ::close(input);
  // A failure of the program itself outranks whatever the script reported.
  return status == 0 ? script_status : kExitCannotStart;
}

}  // namespace quillon::command_console
