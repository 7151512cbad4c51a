// quillon-commands as a process: each run over a private home (HOME, the XDG folders, QUILLON_DB) in a
// temporary folder, started there so that no .env is found, without a display. Lines are compared as
// JSON values; session ids and creation seconds, which follow the clock, are compared by their form.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "fake_peer_process.h"
#include "llm/t3_prompt.h"
#include "platform_testing/scoped_env.h"
#include "platform_testing/test_support.h"

namespace quillon {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A session id ("s-" and Unix seconds, with "-02" ... when taken) reads "s-ID"; a creation time 0.
json normalised(json value) {
  static const std::regex kSessionId("s-[0-9]+(-[0-9]+)?");
  if (value.is_string() && std::regex_match(value.get<std::string>(), kSessionId)) return "s-ID";
  if (value.is_object()) {
    for (auto& [key, member] : value.items()) member = key == "created_at" && member.is_number() ? json(0) : normalised(member);
  } else if (value.is_array()) {
    for (json& element : value) element = normalised(element);
  }
  return value;
}

// One console process: the script on standard input (from a file, or a pipe the test keeps open),
// standard output read by the test, standard error in a file.
class ConsoleRun {
 public:
  ConsoleRun(const std::filesystem::path& home, const std::vector<std::string>& args,
             const std::optional<std::vector<std::string>>& script, const std::vector<std::string>& extra_env = {}) {
    static int runs = 0;
    err_ = home / ("stderr-" + std::to_string(++runs) + ".txt");
    std::vector<std::string> env = {"HOME=" + home.string(),
                                    "XDG_DATA_HOME=" + (home / "data").string(),
                                    "XDG_STATE_HOME=" + (home / "state").string(),
                                    "XDG_CONFIG_HOME=" + (home / "config").string(),
                                    "XDG_CACHE_HOME=" + (home / "cache").string(),
                                    "QUILLON_DB=" + (home / "q.sqlite").string(),
                                    "QUILLON_MODEL_HUB=http://127.0.0.1:9",
                                    "PATH=/usr/bin:/bin"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
      if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text = {QUILLON_COMMANDS_BINARY};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int out[2];
    int in[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, home.c_str());
    if (script) {
      std::string text;
      for (const std::string& line : *script) text += line + "\n";
      const std::filesystem::path file = home / ("script-" + std::to_string(runs) + ".jsonl");
      test::write_file(file, text);
      posix_spawn_file_actions_addopen(&actions, 0, file.c_str(), O_RDONLY, 0);
    } else {
      EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
      posix_spawn_file_actions_adddup2(&actions, in[0], 0);
      input_ = in[1];
    }
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (!script) ::close(in[0]);
    output_ = out[0];
  }
  ~ConsoleRun() {
    close_input();
    if (output_ >= 0) ::close(output_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ConsoleRun(const ConsoleRun&) = delete;
  ConsoleRun& operator=(const ConsoleRun&) = delete;

  // The next line of standard output; none at its end or when `limit` passes first.
  std::optional<std::string> read_line(std::chrono::milliseconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (true) {
      if (const std::size_t end = buffered_.find('\n'); end != std::string::npos) {
        std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd ready{output_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t got = ::read(output_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      buffered_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  void write_line(const std::string& line) {
    const std::string text = line + "\n";
    EXPECT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  void signal(int signum) { ::kill(pid_, signum); }

  void close_input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  // Every line still to come, then the exit status.
  int finish(std::vector<std::string>& lines) {
    close_input();
    while (std::optional<std::string> line = read_line()) lines.push_back(std::move(*line));
    int status = 0;
    ::waitpid(std::exchange(pid_, -1), &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string stderr_text() const { return test::read_file(err_); }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffered_;
  std::filesystem::path err_;
};

struct ScriptCase {
  const char* name;
  std::vector<std::string> script;
  std::vector<std::string> expected;  // after the ready line
  int status = 0;
  std::string stderr_has = "";
  std::vector<std::string> args = {"--events", "notices"};
  std::vector<std::string> env = {};
};

void expect_run(const test::TempDir& home, const ScriptCase& c) {
  SCOPED_TRACE(c.name);
  ConsoleRun run(home.path(), c.args, c.script, c.env);
  std::vector<std::string> lines;
  EXPECT_EQ(run.finish(lines), c.status) << run.stderr_text();
  ASSERT_FALSE(lines.empty()) << run.stderr_text();
  EXPECT_EQ(normalised(json::parse(lines.front())), json::parse(R"({"ready":{"session":"s-ID"}})"));
  std::vector<json> actual;
  for (std::size_t i = 1; i < lines.size(); ++i) actual.push_back(normalised(json::parse(lines[i])));
  std::vector<json> expected;
  for (const std::string& line : c.expected) expected.push_back(json::parse(line));
  EXPECT_EQ(actual, expected) << run.stderr_text();
  EXPECT_NE(run.stderr_text().find(c.stderr_has), std::string::npos) << run.stderr_text();
}

// The words a console dictated ("kept at the end") were saved in its session as it ended.
void expect_words_kept(const test::TempDir& home) {
  expect_run(home, {"the words of the console before, saved as it ended",
                    {R"({"cmd":"sessions_list"})"},
                    {R"({"ok":true,"result":[{"id":"s-ID","created_at":0,"preview":"kept at the end","current":true}]})"}});
}

// The two examples of the console's documentation, as given there.
TEST(CommandConsole, TheDocumentedExamples) {
  const ScriptCase cases[] = {
      {"undo and argument errors",
       {R"({"cmd":"command","args":{"text":"undo"}})", R"({"cmd":"get-doc"})", R"({"cmd":"delete_session","args":{}})",
        R"({"cmd":"sessions_list","window":"pill"})"},
       {R"({"event":"notices","window":"*","payload":["nothing_to_undo"]})", R"({"ok":true,"result":["nothing_to_undo"]})",
        R"({"ok":false,"error":"Command get-doc not found"})",
        R"({"ok":false,"error":"command delete_session missing required key id"})",
        R"({"ok":false,"error":"command sessions_list is not allowed in window pill"})"}},
      {"a library entry kept in the tutorial's session",
       {R"({"cmd":"tutorial_sandbox","args":{"seed":"memo"}})",
        R"({"cmd":"command","args":{"text":"save last sentence as signoff"}})",
        R"({"cmd":"command","args":{"text":"keep signoff"}})", R"({"wait_log":"telemetry: library_keep"})",
        R"({"cmd":"globals_list"})"},
       {R"({"ok":true,"result":null})",
        R"({"event":"notices","window":"*","payload":[{"applied":{"event_seqs":[0]}}]})",
        R"({"ok":true,"result":[{"applied":{"event_seqs":[0]}}]})",
        R"({"event":"notices","window":"*","payload":[{"keep_requested":{"name":"signoff","content":"also the telescope time requests are basically piling up."}}]})",
        R"({"ok":true,"result":[{"keep_requested":{"name":"signoff","content":"also the telescope time requests are basically piling up."}}]})",
        R"({"waited_log":"telemetry: library_keep","ok":true})",
        R"({"ok":true,"result":[{"name":"signoff","content":"also the telescope time requests are basically piling up.","share_ok":false}]})"}},
  };
  for (const ScriptCase& c : cases) {
    test::TempDir home;
    expect_run(home, c);
  }
}

// One script per family of commands and steps, each over a fresh home.
TEST(CommandConsole, ScriptsPerFamily) {
  const ScriptCase cases[] = {
      {"sessions: list, new, open, delete; words dictated before are kept",
       {R"({"dictate":"first session words"})", R"({"cmd":"new_session"})", R"({"cmd":"sessions_list"})",
        R"({"cmd":"open_session","args":{"id":"../x"}})", R"({"cmd":"open_session","args":{"id":"s-1"}})",
        R"({"cmd":"get_doc"})", R"({"cmd":"delete_session","args":{"id":"s-1"}})", R"({"cmd":"sessions_list"})"},
       {R"({"dictated":3})", R"({"ok":true,"result":null})",
        R"({"ok":true,"result":[{"id":"s-ID","created_at":0,"preview":"","current":true},)"
        R"({"id":"s-ID","created_at":0,"preview":"first session words","current":false}]})",
        R"({"ok":false,"error":"not a session id: ../x"})", R"({"ok":true,"result":null})",
        R"({"ok":true,"result":{"mode":"full","from":0,"pieces":[],"raw":"","listening":false,"words":0,)"
        R"("markers":[],"variables":[],"session_id":"s-ID"}})",
        R"({"ok":true,"result":null})",
        R"({"ok":true,"result":[{"id":"s-ID","created_at":0,"preview":"","current":true},)"
        R"({"id":"s-ID","created_at":0,"preview":"","current":false},)"
        R"({"id":"s-ID","created_at":0,"preview":"first session words","current":false}]})"}},
      {"library entries, templates and macros",
       {R"({"cmd":"global_set","args":{"name":"sig","content":"Best, Ann","shareOk":false}})",
        R"({"cmd":"globals_list"})", R"({"cmd":"global_delete","args":{"name":"sig"}})", R"({"cmd":"globals_list"})",
        R"({"cmd":"template_create","args":{"name":" Memo ","slots":[{"name":"To","level":7}]}})",
        R"({"cmd":"template_create","args":{"name":"x","slots":["to"]}})", R"({"cmd":"templates_list"})",
        R"({"cmd":"template_delete","args":{"name":"memo"}})", R"({"cmd":"macros_list"})",
        R"({"cmd":"macro_delete","args":{"name":"nothing"}})"},
       {R"({"ok":true,"result":null})", R"({"ok":true,"result":[{"name":"sig","content":"Best, Ann","share_ok":false}]})",
        R"({"ok":true,"result":null})", R"({"ok":true,"result":[]})", R"({"ok":true,"result":null})",
        R"({"ok":false,"error":"invalid args `slots` for command `template_create`: invalid type: string \"to\", expected struct TemplateSlot"})",
        R"({"ok":true,"result":[{"name":"memo","slots":[{"name":"to","heading":"none","level":3}]}]})",
        R"({"ok":true,"result":null})", R"({"ok":true,"result":[]})", R"({"ok":true,"result":false})"}},
      {"dictation, a spoken command and a typed one with their notices",
       {R"({"dictate":"hello world."})", R"({"dictate":"quill new paragraph"})", R"({"dictate":"next line"})",
        R"({"cmd":"command","args":{"text":"quill undo"}})", R"({"cmd":"get_doc"})", R"({"dictate":""})"},
       {R"({"dictated":2})", R"({"event":"notices","window":"*","payload":[{"applied":{"event_seqs":[0]}}]})",
        R"({"dictated":3})", R"({"dictated":2})",
        R"({"event":"notices","window":"*","payload":[{"undone":{"event_seqs":[0]}}]})",
        R"({"ok":true,"result":[{"undone":{"event_seqs":[0]}}]})",
        R"({"ok":true,"result":{"mode":"full","from":0,"pieces":[)"
        R"({"prefix":"","text":"hello","provenance":{"tok":{"seq":0}}},)"
        R"({"prefix":" ","text":"world.","provenance":{"tok":{"seq":1}}},)"
        R"({"prefix":" ","text":"next","provenance":{"tok":{"seq":2}}},)"
        R"({"prefix":" ","text":"line","provenance":{"tok":{"seq":3}}}],)"
        R"("raw":"hello world. next line","listening":false,"words":4,"markers":[],"variables":[],"session_id":"s-ID"}})",
        R"({"dictated":0})"}},
      {"settings, export and diagnostics without a display",
       {R"({"cmd":"set_settings","args":{"newSettings":{"model":"scribe-cloud"}}})",
        R"({"cmd":"set_settings","args":{"newSettings":{"ptt_key":"right_opt","unknown":1}}})",
        R"({"wait_log":"ptt_binding_adopted: key=right_opt","timeout_ms":5000})", R"({"cmd":"export_markdown"})",
        R"({"cmd":"copy_diagnostics"})", R"({"cmd":"copy_formed"})",
        R"({"cmd":"report_bug","args":{"email":"beta@quillon.app?cc=x"}})"},
       {R"({"ok":false,"error":"cloud engine needs consent — pick it in the model list to review"})",
        R"({"ok":true,"result":null})", R"({"waited_log":"ptt_binding_adopted: key=right_opt","ok":true})",
        R"j({"ok":false,"error":"No such file or directory (os error 2)"})j",
        R"({"ok":false,"error":"the clipboard needs the X11 desktop — nothing copied"})",
        R"({"ok":false,"error":"the clipboard needs the X11 desktop — nothing copied"})",
        R"({"ok":false,"error":"bad support address"})"}},
      {"what the pill window may call",
       {R"({"cmd":"pill_discard","window":"pill"})", R"({"cmd":"get_doc","window":"pill","id":"p"})",
        R"({"cmd":"get_doc","window":"guide"})"},
       {R"({"ok":true,"result":null})",
        R"({"ok":false,"error":"command get_doc is not allowed in window pill","id":"p"})",
        R"({"ok":false,"error":"no window labelled guide"})"}},
      {"unknown names and argument errors",
       {R"({"cmd":"Get_doc"})", R"({"cmd":"get_doc "})", R"({"cmd":"retry_t3","args":{"seq":-1}})",
        R"({"cmd":"retry_t3","args":{"seq":"7"}})", R"({"cmd":"retry_t3","args":{"seq":7,"extra":1}})",
        R"({"cmd":"get_doc","args":[1]})"},
       {R"({"ok":false,"error":"Command Get_doc not found"})", R"({"ok":false,"error":"Command get_doc  not found"})",
        R"({"ok":false,"error":"invalid args `seq` for command `retry_t3`: invalid value: integer `-1`, expected u64"})",
        R"({"ok":false,"error":"invalid args `seq` for command `retry_t3`: invalid type: string \"7\", expected u64"})",
        R"({"ok":true,"result":false})",
        R"({"ok":false,"error":"invalid args for command `get_doc`: invalid type: sequence, expected a map at line 1 column 0"})"}},
      {"asynchronous commands answered, awaited or not",
       {R"({"cmd":"account_status","id":1})", R"({"cmd":"account_status","id":2,"wait":false})"},
       {R"({"ok":false,"error":"account_status is not available yet","id":1})",
        R"({"ok":false,"error":"account_status is not available yet","id":2})"}},
      {"the recorded windows and shortcuts",
       {R"({"windows":true})", R"({"shortcut":"alt+shift+v","state":"released"})", R"({"shortcut":"ctrl+q"})",
        R"({"save":true})", R"({"sleep_ms":1})"},
       {R"({"windows":[{"label":"main","page":"index.html","title":"Quillon","width":1280,"height":820,)"
        R"("min_width":960,"min_height":620,"visible":true},)"
        R"({"label":"pill","page":"index.html#pill","title":"Quillon","width":444,"height":194,)"
        R"("min_width":0,"min_height":0,"visible":false}]})",
        R"({"shortcut":"alt+shift+v","fired":true})", R"({"shortcut":"ctrl+q","fired":false})",
        R"({"saved":true})", R"({"slept":1})"}},
      {"waits: one match each, a time-out gives status 3 and the script runs on",
       {R"({"cmd":"command","args":{"text":"undo"}})", R"({"wait_event":"notices","window":"*","timeout_ms":200})",
        R"({"wait_event":"notices","timeout_ms":200})", R"({"wait_log":"never logged","timeout_ms":200})",
        R"j({"wait_log":"preload: skipped (engines off)","timeout_ms":5000})j", R"({"cmd":"globals_list"})"},
       {R"({"event":"notices","window":"*","payload":["nothing_to_undo"]})", R"({"ok":true,"result":["nothing_to_undo"]})",
        R"({"waited":"notices","ok":true})",
        R"({"waited":"notices","ok":false,"error":"timed out after 200 ms"})",
        R"({"waited_log":"never logged","ok":false,"error":"timed out after 200 ms"})",
        R"j({"waited_log":"preload: skipped (engines off)","ok":true})j", R"({"ok":true,"result":[]})"},
       3},
      {"a line that is no JSON object stops the script with status 2, naming its line",
       {R"({"cmd":"globals_list"})", "", "hello", R"({"cmd":"globals_list"})"},
       {R"({"ok":true,"result":[]})"},
       2,
       "quillon-commands: line 3: not a JSON object"},
      {"an unknown step",
       {R"({"cmd":"globals_list","arg":{}})"}, {}, 2, "quillon-commands: line 1: unknown key `arg` in a cmd step"},
  };
  for (const ScriptCase& c : cases) {
    test::TempDir home;
    expect_run(home, c);
  }
}

// The spoken region verbs: only QUILLON_DEBUG_REGIONS=1 enables them; without a display every pin is a card.
TEST(CommandConsole, RegionsWithTheDebugSwitch) {
  const std::vector<std::string> script = {
      R"({"cmd":"command","args":{"text":"pin notes"}})",
      R"({"cmd":"regions_list"})",
      R"({"cmd":"region_card_state","args":{"slug":"notes"},"window":"region-notes"})",
      R"({"cmd":"region_card_state","args":{"slug":"nope"}})",
      R"({"cmd":"command","args":{"text":"pin notes"}})",
      R"({"cmd":"region_action","args":{"name":"notes","action":"Park"}})",
      R"({"cmd":"region_action","args":{"name":"notes","action":"unpin"}})",
      R"({"cmd":"regions_list"})",
  };
  const ScriptCase cases[] = {
      {"enabled",
       script,
       {R"({"event":"notices","window":"*","payload":[{"region_pin_requested":{"name":"notes","from_selection":false}}]})",
        R"({"event":"pill","window":"*","payload":{"kind":"hint","message":"“notes” pinned as a card"}})",
        R"({"event":"regions","window":"*","payload":[{"name":"notes","slug":"notes","tier":"c","app_name":null,"chars":0,"preview":"","focused":true,"attached":false}]})",
        R"({"ok":true,"result":[{"region_pin_requested":{"name":"notes","from_selection":false}}]})",
        R"({"ok":true,"result":[{"name":"notes","slug":"notes","tier":"c","app_name":null,"chars":0,"preview":"","focused":true,"attached":false}]})",
        R"({"ok":true,"result":{"app":null,"attached":false,"md":"","name":"notes","slug":"notes","text":"","tier":"c"}})",
        R"({"ok":true,"result":null})",
        R"({"event":"notices","window":"*","payload":[{"region_pin_requested":{"name":"notes","from_selection":false}}]})",
        R"({"event":"pill","window":"*","payload":{"kind":"hint","message":"“notes” is already pinned"}})",
        R"({"ok":true,"result":[{"region_pin_requested":{"name":"notes","from_selection":false}}]})",
        R"({"ok":false,"error":"unknown region action Park"})",
        R"j({"event":"pill","window":"*","payload":{"kind":"hint","message":"“notes” closed (empty)"}})j",
        R"({"event":"regions","window":"*","payload":[]})", R"({"ok":true,"result":null})",
        R"({"ok":true,"result":[]})"},
       0, "regions: spoken region verbs enabled", {"--events", "notices,regions,pill"}, {"QUILLON_DEBUG_REGIONS=1"}},
      {"disabled",
       {script.front(), R"({"cmd":"regions_list"})"},
       {R"({"event":"notices","window":"*","payload":["command_not_recognized","command_not_recognized"]})",
        R"({"ok":true,"result":["command_not_recognized","command_not_recognized"]})", R"({"ok":true,"result":[]})"},
       0, "", {"--events", "notices,regions"}, {"QUILLON_DEBUG_REGIONS=yes"}},
  };
  for (const ScriptCase& c : cases) {
    test::TempDir home;
    expect_run(home, c);
  }
}

// The practice memo's last paragraph: the span of a polish without a scope.
constexpr std::string_view kMemoLastParagraph =
    "um next cycle we should, uh, order more coffee before the crew notices we are down to the emergency stash. "
    "also the telescope time requests are basically piling up.";

// The system prompt the program gives a polish step.
std::string polish_system_prompt() {
  Engine engine;
  OpPayload polish;
  polish.function = "polish";
  const std::uint64_t seq =
      engine.append_event(EventKind::Op, EventPayload{std::move(polish)}, std::nullopt, EventStatus::Pending);
  return t3_system_prompt(engine, seq).value_or("");
}

// The document's text as get_doc's pieces spell it.
std::string doc_text(const json& doc) {
  std::string text;
  for (const json& piece : doc.at("pieces")) {
    text += piece.at("prefix").get<std::string>() + piece.at("text").get<std::string>();
  }
  return text;
}

// The requests a fake peer logged, one JSON line each.
std::vector<json> logged_requests(const std::filesystem::path& log) {
  std::vector<json> requests;
  std::istringstream lines(test::read_file(log));
  for (std::string line; std::getline(lines, line);) requests.push_back(json::parse(line));
  return requests;
}

// A polish of the practice memo, the Anthropic key and address in the console's environment only, the
// provider played by quillon-fake-peer and no keyring reachable (the session bus points nowhere). Each
// job sends one request; the reply is written over the span, a refusal marks the step failed (so that
// retry_t3 starts it again) and shows the provider's answer.
TEST(CommandConsole, PolishOfThePracticeMemoAgainstAFakeProvider) {
  const std::string polished =
      "Next cycle we should order more coffee before the crew notices we are down to the emergency stash. "
      "Also, the telescope time requests are piling up.";
  const std::string refusal =
      R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})";
  const std::string before(kMemoLastParagraph);
  const json failed_result = {{"event", "t3_result"},
                              {"window", "*"},
                              {"payload",
                               {{"before", before},
                                {"error", "llm provider: http 401: " + refusal},
                                {"event_seq", 0},
                                {"ok", false}}}};
  const json sandbox_opened = json::parse(R"({"ok":true,"result":null})");
  const json polish_pending = json::parse(R"({"ok":true,"result":[{"t3_pending":{"event_seq":0}}]})");
  struct Case {
    const char* name;
    json reply;                       // the fake's answer on /v1/messages
    std::vector<std::string> middle;  // steps after the first result, before get_doc
    std::vector<json> expected;       // lines after the ready line, get_doc's answer left out
    std::string last_paragraph;       // of the document at the end
    std::size_t requests;
  };
  const Case cases[] = {
      {"the polished text is written over the span",
       {{"status", 200}, {"json", {{"content", {{{"type", "text"}, {"text", polished}}}}}}},
       {},
       {sandbox_opened, polish_pending,
        {{"event", "t3_result"},
         {"window", "*"},
         {"payload", {{"after", polished}, {"before", before}, {"event_seq", 0}, {"ok", true}}}},
        json::parse(R"({"waited":"t3_result","ok":true})")},
       polished,
       1},
      {"a refused key fails the step and leaves the span",
       {{"status", 401}, {"body", refusal}},
       {R"({"wait_log":"t3 #0 failed: llm provider: http 401: ","timeout_ms":5000})",
        R"({"cmd":"retry_t3","args":{"seq":0}})", R"({"wait_event":"t3_result","timeout_ms":10000})"},
       {sandbox_opened, polish_pending, failed_result, json::parse(R"({"waited":"t3_result","ok":true})"),
        json::parse(R"({"waited_log":"t3 #0 failed: llm provider: http 401: ","ok":true})"),
        json::parse(R"({"ok":true,"result":true})"), failed_result, json::parse(R"({"waited":"t3_result","ok":true})")},
       before,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir home;
    const std::filesystem::path peer_script = home.path() / "peer.json", peer_log = home.path() / "peer.jsonl";
    test::write_file(peer_script, json{{"replies", {{"/v1/messages", c.reply}}}}.dump());
    test::FakePeerProcess peer(QUILLON_FAKE_PEER, peer_script.string(), peer_log.string());
    ASSERT_NE(peer.port(), 0);
    std::vector<std::string> script = {R"({"cmd":"tutorial_sandbox","args":{"seed":"memo"}})",
                                       R"({"cmd":"command","args":{"text":"polish"}})",
                                       R"({"wait_event":"t3_result","timeout_ms":10000})"};
    script.insert(script.end(), c.middle.begin(), c.middle.end());
    script.push_back(R"({"cmd":"get_doc"})");
    const std::vector<std::string> env = {
        "ANTHROPIC_API_KEY=sk-ant-console", "QUILLON_ANTHROPIC_URL=http://127.0.0.1:" + std::to_string(peer.port()),
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home.path() / "no-bus").string()};
    ConsoleRun run(home.path(), {"--events", "t3_result"}, script, env);
    std::vector<std::string> lines;
    EXPECT_EQ(run.finish(lines), 0) << run.stderr_text();
    ASSERT_EQ(lines.size(), c.expected.size() + 2) << run.stderr_text();
    std::vector<json> actual;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) actual.push_back(json::parse(lines[i]));
    EXPECT_EQ(actual, c.expected) << run.stderr_text();
    const json doc = json::parse(lines.back()).at("result");
    EXPECT_EQ(doc.at("session_id"), "practice");
    EXPECT_TRUE(doc_text(doc).ends_with("on friday.\n\n" + c.last_paragraph)) << doc_text(doc);

    const std::vector<json> requests = logged_requests(peer_log);
    ASSERT_EQ(requests.size(), c.requests);
    for (const json& request : requests) {
      EXPECT_EQ(request.at("method"), "POST");
      EXPECT_EQ(request.at("path"), "/v1/messages");
      EXPECT_EQ(request.at("headers").value("x-api-key", ""), "sk-ant-console");
      EXPECT_EQ(request.at("headers").value("anthropic-version", ""), "2023-06-01");
      const json body = json::parse(request.at("body").get<std::string>());
      EXPECT_EQ(body.at("system"), polish_system_prompt());
      EXPECT_EQ(body.at("messages").at(0).at("content"), before);
    }
  }
}

TEST(CommandConsole, ASecondConsoleOnTheSameDatabaseIsRefusedAndTheFirstSavesAtItsEnd) {
  test::TempDir home;
  ConsoleRun first(home.path(), {"--events", "notices", "--no-log-file"}, std::nullopt);
  ASSERT_TRUE(first.read_line()) << first.stderr_text();
  first.write_line(R"({"dictate":"kept at the end"})");
  EXPECT_EQ(first.read_line(), R"({"dictated":4})") << first.stderr_text();
  {
    ConsoleRun second(home.path(), {}, std::vector<std::string>{R"({"cmd":"globals_list"})"});
    std::vector<std::string> lines;
    EXPECT_EQ(second.finish(lines), 1);
    EXPECT_TRUE(lines.empty());
    const std::string refusal = "Quillon is already running with the database " + (home.path() / "q.sqlite").string();
    EXPECT_NE(second.stderr_text().find(refusal), std::string::npos) << second.stderr_text();
  }
  std::vector<std::string> rest;
  EXPECT_EQ(first.finish(rest), 0) << first.stderr_text();
  EXPECT_TRUE(rest.empty());
  expect_words_kept(home);
}

// SIGTERM and SIGINT end the console as the end of its input does.
TEST(CommandConsole, SigtermAndSigintSaveTheSessionAndExitCleanly) {
  for (int signum : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signum);
    test::TempDir home;
    ConsoleRun console(home.path(), {"--events", "notices"}, std::nullopt);
    ASSERT_TRUE(console.read_line()) << console.stderr_text();
    console.write_line(R"({"dictate":"kept at the end"})");
    EXPECT_EQ(console.read_line(), R"({"dictated":4})") << console.stderr_text();
    console.signal(signum);
    std::vector<std::string> rest;
    EXPECT_EQ(console.finish(rest), 0) << console.stderr_text();
    expect_words_kept(home);
  }
}

}  // namespace
}  // namespace quillon
