// Dictation as a user meets it: the real program on the harness's desktop, keys pressed through XTest,
// speech from the harness's microphone, text landing in the application in front. The stub speech model
// says "hello world this is a test" for a long utterance and "quill new paragraph" for a short one.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <string>

#include "e2e/e2e_support.h"
#include "files/app_paths.h"

namespace quillon::e2e {
namespace {

constexpr const char* kHoldKeys = "alt+shift+space";
constexpr const char* kHandsFreeKeys = "alt+space";

#define ASSERT_OK(expr)                                            \
  do {                                                             \
    auto&& checked_ = (expr);                                      \
    ASSERT_TRUE(checked_.ok()) << #expr ": " << checked_.error();  \
  } while (false)

std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The program running and ready for keys, with XTest keys on the display. Each test starts the program
// on an empty store, whichever tests ran before it in the same desktop.
class DictationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    remove_store();
    auto started = Program::start();
    ASSERT_TRUE(started.ok()) << started.error();
    program = std::move(started).value();
    ASSERT_OK(program->await_ready());
    auto opened = Keys::open();
    ASSERT_TRUE(opened.ok()) << opened.error();
    keys = std::move(opened).value();
  }

  void TearDown() override {
    if (program && HasFailure()) std::cerr << "the program's log:\n" << program->log();
    if (program) {
      Result<int> stopped = program->stop();
      EXPECT_TRUE(stopped.ok()) << stopped.error();
      if (stopped.ok()) {
        EXPECT_EQ(*stopped, 0) << "the program's exit status";
      }
    }
  }

  // The hold keys down while the long clip plays, until the program has heard it: a take whose words
  // are in the pill, not yet sent.
  void hold_until_heard(std::size_t from) {
    ASSERT_OK(keys->down(kHoldKeys));
    ASSERT_OK(program->await_log_line("pill_summoned", from));
    ASSERT_OK(Mic::speak("long", 1000));
    ASSERT_OK(program->await_heard(from));
  }

  // A hold take: the keys held while the long clip plays, released once the program has heard it.
  void hold_take() {
    ASSERT_NO_FATAL_FAILURE(hold_until_heard(program->log_size()));
    ASSERT_OK(keys->up(kHoldKeys));
  }

  // The take's "dictation: id=" line, once it is written.
  std::string dictation_line(std::size_t from = 0) {
    auto line = program->await_log_line("dictation: id=", from);
    EXPECT_TRUE(line.ok()) << line.error();
    return line.ok() ? *line : std::string();
  }

  // The terminal receives exactly the archived text of the take whose report is `line`.
  void expect_received(const Terminal& terminal, const std::string& archived, const std::string& line) {
    const Status received = wait_until("the terminal to receive the archived text", 20s,
                                       [&] { return terminal.received() == archived; });
    ASSERT_TRUE(received.ok()) << received.error() << "\nreport: " << line << "\narchived: "
                               << nlohmann::json(archived).dump() << "\nreceived: "
                               << nlohmann::json(terminal.received()).dump(-1, ' ', false,
                                                                           nlohmann::json::error_handler_t::replace);
  }

  std::unique_ptr<Program> program;
  std::unique_ptr<Keys> keys;
};

TEST_F(DictationTest, AHoldTakeLandsInTheFocusedTextView) {
  auto target = TargetApp::start();
  ASSERT_TRUE(target.ok()) << target.error();
  ASSERT_OK((*target)->focus("text"));

  hold_take();
  const std::string line = dictation_line();
  auto landed = (*target)->await_change("text", [](const std::string& text) { return !text.empty(); });
  ASSERT_TRUE(landed.ok()) << landed.error();
  const std::string text = *(*target)->text("text");

  auto archived = archived_text();
  ASSERT_TRUE(archived.ok()) << archived.error();
  EXPECT_EQ(text, *archived);
  EXPECT_NE(lowercase(text).find("hello world this is a test"), std::string::npos) << text;
  EXPECT_EQ(report_field(line, "outcome"), "ok") << line;
  EXPECT_EQ(report_field(line, "chars"), std::to_string(text.size())) << line;
  EXPECT_EQ(report_field(line, "target"), "QuillonTarget") << line;
  const std::string log = program->log();
  EXPECT_EQ(log.find(text), std::string::npos) << "the dictated text is in the log";
  EXPECT_EQ(lowercase(log).find("hello world"), std::string::npos) << "the dictated words are in the log";
  EXPECT_EQ(log.find("dictation: id=", log.find("dictation: id=") + 1), std::string::npos) << "one report";
}

TEST_F(DictationTest, AHoldTakeIntoATerminalArrivesAsTypedKeys) {
  auto terminal = Terminal::start();
  ASSERT_TRUE(terminal.ok()) << terminal.error();

  hold_take();
  const std::string line = dictation_line();
  EXPECT_EQ(report_field(line, "insert_strategy"), "Keys") << line;
  EXPECT_EQ(report_field(line, "target"), "XTerm") << line;
  auto archived = archived_text();
  ASSERT_TRUE(archived.ok()) << archived.error();
  ASSERT_FALSE(archived->empty());
  expect_received(**terminal, *archived, line);
}

// Over 200 characters go to a terminal as a paste: xterm has no Ctrl+Shift+V, and must get the text
// whole through PRIMARY and Shift+Insert. The same sentence a third time in a row would be taken for
// the decoder hallucinating, so every two sentences a spoken new paragraph comes between.
TEST_F(DictationTest, ALongTakeIntoXtermIsPastedWhole) {
  auto terminal = Terminal::start();
  ASSERT_TRUE(terminal.ok()) << terminal.error();

  const std::size_t from = program->log_size();
  ASSERT_OK(keys->tap(kHoldKeys));
  ASSERT_OK(program->await_log_line("pill panel shown", from));
  int spoken = 0;
  for (const char* clip : {"long", "long", "short", "long", "long", "short", "long", "long", "short", "long", "long"}) {
    ASSERT_OK(Mic::speak(clip, 700));
    ASSERT_OK(program->await_heard(from, ++spoken));
  }
  ASSERT_OK(keys->tap("super+Return"));
  const std::string line = dictation_line(from);
  EXPECT_EQ(report_field(line, "outcome"), "ok") << line;
  EXPECT_EQ(report_field(line, "insert_strategy"), "Paste") << line;
  EXPECT_EQ(report_field(line, "target"), "XTerm") << line;
  auto archived = archived_text();
  ASSERT_TRUE(archived.ok()) << archived.error();
  ASSERT_GT(archived->size(), 200u) << *archived;
  EXPECT_EQ(report_field(line, "chars"), std::to_string(archived->size())) << line;
  expect_received(**terminal, *archived, line);
}

TEST_F(DictationTest, ATappedPillFormsParagraphsFromASpokenCommand) {
  auto target = TargetApp::start();
  ASSERT_TRUE(target.ok()) << target.error();
  ASSERT_OK((*target)->focus("text"));

  const std::size_t from = program->log_size();
  ASSERT_OK(keys->tap(kHoldKeys));
  ASSERT_OK(program->await_log_line("pill panel shown", from));
  int spoken = 0;
  for (const char* clip : {"long", "short", "long"}) {
    ASSERT_OK(Mic::speak(clip, 1000));
    ASSERT_OK(program->await_heard(from, ++spoken));
  }
  ASSERT_OK(keys->tap("super+Return"));
  const std::string line = dictation_line(from);
  EXPECT_EQ(report_field(line, "outcome"), "ok") << line;

  // What the engine forms from the same three batches of words.
  const auto batch = [](std::initializer_list<const char*> words) {
    nlohmann::json spoken = nlohmann::json::array();
    int pause = 800;
    for (const char* word : words) {
      spoken.push_back({word, pause});
      pause = 0;
    }
    return nlohmann::json{{"words", spoken}};
  };
  const auto sentence = batch({"hello", "world", "this", "is", "a", "test"});
  auto expected = console_text({sentence, batch({"quill", "new", "paragraph"}), sentence});
  ASSERT_TRUE(expected.ok()) << expected.error();
  ASSERT_NE(expected->find("\n\n"), std::string::npos) << *expected;

  auto landed = (*target)->await_change("text", [&](const std::string& text) { return text == *expected; });
  EXPECT_TRUE(landed.ok()) << landed.error();
  auto archived = archived_text();
  ASSERT_TRUE(archived.ok()) << archived.error();
  EXPECT_EQ(*archived, *expected);
}

TEST_F(DictationTest, APasswordFieldIsRefusedAndEscapeDiscardsAnOpenTake) {
  auto target = TargetApp::start();
  ASSERT_TRUE(target.ok()) << target.error();

  ASSERT_OK((*target)->focus("password"));
  std::size_t from = program->log_size();
  ASSERT_OK(keys->down(kHoldKeys));
  ASSERT_OK(program->await_log_line("pill: secure_field_blocked at summon", from));
  ASSERT_OK(Mic::speak("long", 300));
  ASSERT_OK(keys->up(kHoldKeys));

  ASSERT_OK((*target)->focus("text"));
  from = program->log_size();
  ASSERT_OK(keys->tap(kHoldKeys));
  ASSERT_OK(program->await_log_line("pill panel shown", from));
  ASSERT_OK(Mic::speak("long", 1000));
  ASSERT_OK(keys->tap("Escape"));
  ASSERT_OK(program->await_log_line("pill_discarded", from));
  ASSERT_OK(program->await_log_line("pill panel hidden", from));

  EXPECT_EQ(*(*target)->text("password"), "");
  EXPECT_EQ(*(*target)->text("text"), "");
  EXPECT_EQ((*target)->changes_seen(), 0u) << "something was inserted";
  EXPECT_EQ(*archived_text(), "") << "nothing was delivered, so nothing is archived";
}

TEST_F(DictationTest, SigtermDuringAHoldTakeArchivesItsWordsAndExitsCleanly) {
  auto target = TargetApp::start();
  ASSERT_TRUE(target.ok()) << target.error();
  ASSERT_OK((*target)->focus("text"));

  const std::size_t from = program->log_size();
  ASSERT_NO_FATAL_FAILURE(hold_until_heard(from));
  Result<int> stopped = program->stop();
  ASSERT_OK(keys->up(kHoldKeys));
  const std::string log = program->log();
  program.reset();
  ASSERT_TRUE(stopped.ok()) << stopped.error() << "\n" << log;
  EXPECT_EQ(*stopped, 0) << log;

  EXPECT_NE(log.find("pill: open take archived at exit", from), std::string::npos) << log;
  auto archived = archived_text();
  ASSERT_TRUE(archived.ok()) << archived.error();
  EXPECT_NE(lowercase(*archived).find("hello world this is a test"), std::string::npos) << *archived;
  EXPECT_EQ(*(*target)->text("text"), "") << "the held take was inserted";
}

TEST_F(DictationTest, ALostDisplayIsLoggedAndTheOpenTakeAndTheSessionAreSaved) {
  auto display = harness_variable("QUILLON_E2E_DISPLAY_PID");
  ASSERT_TRUE(display.ok()) << display.error();

  const std::size_t from = program->log_size();
  ASSERT_NO_FATAL_FAILURE(hold_until_heard(from));
  // The test's own connection dies with the server: it is never closed (that would end this process).
  (void)keys.release();
  ASSERT_EQ(::kill(static_cast<pid_t>(std::stol(*display)), SIGKILL), 0);
  Result<int> ended = program->await_exit();
  const std::string log = program->log();
  program.reset();
  ASSERT_TRUE(ended.ok()) << ended.error() << "\n" << log;
  EXPECT_EQ(*ended, 1) << log;

  EXPECT_NE(log.find("display: the connection to the X server is lost", from), std::string::npos) << log;
  EXPECT_NE(log.find("pill: open take archived at exit", from), std::string::npos) << log;
  EXPECT_NE(log.find("display: saved; exiting", from), std::string::npos) << log;
  // The exit save folded the write-ahead log into the database file.
  const std::filesystem::path wal = database_file().string() + "-wal";
  EXPECT_TRUE(!std::filesystem::exists(wal) || std::filesystem::file_size(wal) == 0);
  auto archived = archived_text();
  ASSERT_TRUE(archived.ok()) << archived.error();
  EXPECT_NE(lowercase(*archived).find("hello world this is a test"), std::string::npos) << *archived;
}

TEST_F(DictationTest, AKilledProgramLosesNothingItSaved) {
  auto target = TargetApp::start();
  ASSERT_TRUE(target.ok()) << target.error();

  // Hands-free words, saved to the session.
  std::size_t from = program->log_size();
  const std::string tokens_before = *query_store("SELECT count(*) FROM tokens WHERE session_id != 'captures'");
  ASSERT_OK(keys->tap(kHandsFreeKeys));
  ASSERT_OK(Mic::speak("long", 1200));
  ASSERT_OK(program->await_heard(from));
  ASSERT_OK(keys->tap(kHandsFreeKeys));
  ASSERT_OK(wait_until("the hands-free words to be saved", 20s, [&] {
    auto count = query_store("SELECT count(*) FROM tokens WHERE session_id != 'captures'");
    return count.ok() && std::stoi(*count) > std::stoi(tokens_before);
  }));
  const std::string session_tokens =
      *query_store("SELECT group_concat(text, ' ') FROM (SELECT text FROM tokens WHERE session_id != 'captures' "
                   "ORDER BY session_id, seq)");

  // One take committed and archived.
  ASSERT_OK((*target)->focus("text"));
  from = program->log_size();
  hold_take();
  ASSERT_EQ(report_field(dictation_line(from), "outcome"), "ok");
  ASSERT_OK(wait_until("the take to be archived", 20s, [&] {
    auto archived = archived_text();
    return archived.ok() && !archived->empty();
  }));
  const std::string captures_rows = *query_store("SELECT * FROM tokens WHERE session_id = 'captures' ORDER BY seq");

  // A take under way when the program dies.
  from = program->log_size();
  ASSERT_OK(keys->down(kHoldKeys));
  ASSERT_OK(program->await_log_line("pill_summoned", from));
  ASSERT_OK(Mic::speak("long"));
  program->kill_now();
  ASSERT_OK(keys->up(kHoldKeys));

  from = program->log_size();
  auto restarted = Program::start();
  ASSERT_TRUE(restarted.ok()) << restarted.error();
  program = std::move(restarted).value();
  ASSERT_OK(program->await_log_line("hydrate: session restored", from));
  EXPECT_EQ(program->log().find("another Quillon", from), std::string::npos);
  // The session window's Dictate page shows the restored session, as the program published it.
  auto shown = run_and_read(
      {"/usr/bin/python3", QUILLON_READ_SESSION_WINDOW, "--press", "Dictate", "--wait-for", session_tokens});
  EXPECT_TRUE(shown.ok()) << shown.error();
  EXPECT_EQ(*query_store("SELECT group_concat(text, ' ') FROM (SELECT text FROM tokens WHERE session_id != "
                         "'captures' ORDER BY session_id, seq)"),
            session_tokens);
  EXPECT_EQ(*query_store("SELECT * FROM tokens WHERE session_id = 'captures' ORDER BY seq"), captures_rows);
  EXPECT_EQ(*query_store("PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace quillon::e2e
