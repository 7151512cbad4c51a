/*
 * Runs publish_doc and get_doc against a real AppState with its store in a temporary directory,
 * and records the window events instead of showing them. Each test types text or runs commands on
 * the live session, publishes, and checks the JSON. The order of calls matters: every publication
 * is measured against the one before it, so a test often publishes once just to fill that memory.
 */
#include "publishing/publish.h"

#include <gtest/gtest.h>

#include <memory>

#include "shell_testing/recording_window_events.h"
#include "platform_testing/test_support.h"

namespace quillon {
namespace {

using test::TempDir;

class PublishDocTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<Store> store = Store::open_at((dir_.path() / "q.sqlite").string());
    ASSERT_TRUE(store.ok()) << store.error();
    state_ = std::make_shared<AppState>(Engine(), "s-1", std::move(store).value(), AppSettings(), 1);
    app_ = std::make_unique<Application>(state_, windows_);
  }

  // The guard returned by lock() lasts until the end of the statement, so the session is free
  // again when publish() locks it.
  void type(std::string_view text) { state_->session->lock()->push_typed_text(text); }
  void run(std::string_view command) { state_->session->lock()->run_command(command); }

  // Publishes and returns the one "doc" event it sent to "main".
  std::string publish() {
    windows_.clear();
    publish_doc(*app_);
    const auto sent = windows_.sent();
    // ASSERT_EQ cannot be used in a function that returns a value. Returning here also keeps
    // sent[0] from being read when nothing was sent.
    if (sent.size() != 1) {
      ADD_FAILURE() << sent.size() << " events sent";
      return "";
    }
    EXPECT_EQ(sent[0].label, "main");
    EXPECT_EQ(sent[0].event, "doc");
    return sent[0].payload_json;
  }

  LastDoc last_doc() { return *state_->last_doc->lock(); }

  // Members are destroyed in reverse order, so the directory outlives the state whose store lies
  // in it, and the recorder outlives the application built on it.
  TempDir dir_;
  platform::RecordingWindowEvents windows_;
  std::shared_ptr<AppState> state_;
  std::unique_ptr<Application> app_;
};

TEST_F(PublishDocTest, FullThenTailThenFullWhenNothingChanged) {
  type("Hello world.");
  state_->listening->store(true);
  EXPECT_EQ(publish(),
            R"({"mode":"full","from":0,"pieces":[{"prefix":"","text":"Hello","provenance":{"tok":{"seq":0}}},)"
            R"({"prefix":" ","text":"world.","provenance":{"tok":{"seq":1}}}],"raw":"Hello world.","listening":true,)"
            R"("words":2,"markers":[],"variables":[],"session_id":"s-1"})");

  // The pill's listening is not the main window's.
  state_->pill_listening->store(true);
  type("More.");
  run("mark intro");
  EXPECT_EQ(publish(),
            R"({"mode":"append","from":2,"pieces":[{"prefix":"\n\n","text":"More.","provenance":{"tok":{"seq":2}}}],)"
            R"("raw":" More.","listening":false,"words":3,"markers":[{"name":"intro","at_tok":3}],)"
            R"("variables":[{"name":"intro","kind":"point","at_tok":3,"preview":""}],"session_id":"s-1"})");
  // The memory holds all three pieces and the full 18 bytes, although the last event carried only
  // one piece and 6 bytes.
  const LastDoc last = last_doc();
  EXPECT_EQ(last.session_id, "s-1");
  EXPECT_EQ(last.pieces.size(), 3u);
  EXPECT_EQ(last.raw_len, std::string("Hello world. More.").size());

  // Nothing was typed since the last publication, so this is no extension and everything goes out
  // again.
  const std::string again = publish();
  EXPECT_EQ(again.rfind(R"({"mode":"full","from":0,"pieces":[{"prefix":"","text":"Hello")", 0), 0u) << again;
  EXPECT_NE(again.find(R"("raw":"Hello world. More.")"), std::string::npos) << again;
}

TEST_F(PublishDocTest, OnlyTheRawTextGrew) {
  type("Keep this.");
  type("drop this");
  run("scratch");
  // Sent only to fill the memory: the two pieces of "Keep this." and a raw text that still
  // includes the scratched words.
  publish();
  // A word of the scratched utterance reaches the transcript but not the formed document.
  {
    // This guard must be gone before publish() below, which locks the same session on this thread.
    auto session = state_->session->lock();
    const std::uint64_t scratched = session->tokens.back().utterance_id;
    session->push_token("um", session->clock_ms + 100, session->clock_ms + 400, scratched);
  }
  const std::string json = publish();
  EXPECT_EQ(json.rfind(R"({"mode":"append","from":2,"pieces":[],"raw":" um",)", 0), 0u) << json;
}

TEST_F(PublishDocTest, FewerPiecesAndSessionSwitchSendEverything) {
  type("One.");
  type("Two.");
  publish();
  run("scratch");
  // The scratch took "Two." out of the pieces, and a shorter document cannot be sent as a tail.
  std::string json = publish();
  EXPECT_EQ(json.rfind(R"({"mode":"full","from":0,"pieces":[{"prefix":"","text":"One.")", 0), 0u) << json;

  // The new session's document happens to extend the old one; it still goes out whole.
  type("Three.");
  *state_->id->lock() = "s-2";
  json = publish();
  EXPECT_EQ(json.rfind(R"({"mode":"full","from":0,)", 0), 0u) << json;
  EXPECT_NE(json.find(R"("session_id":"s-2")"), std::string::npos) << json;
  EXPECT_EQ(last_doc().session_id, "s-2");
}

TEST_F(PublishDocTest, GetDocIsWholeAndLeavesTheLastPublication) {
  type("First.");
  publish();
  type("Second.");
  // Drops the event of the publication above, so an empty list below shows that get_doc emits
  // nothing.
  windows_.clear();
  const Result<std::string> answer = get_doc(*app_);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->rfind(R"({"mode":"full","from":0,"pieces":[{"prefix":"","text":"First.")", 0), 0u) << *answer;
  EXPECT_NE(answer->find(R"("raw":"First. Second.")"), std::string::npos) << *answer;
  EXPECT_TRUE(windows_.sent().empty());
  // One piece and 6 bytes are "First." alone: the answer contained "Second." but was not recorded.
  EXPECT_EQ(last_doc().pieces.size(), 1u);
  EXPECT_EQ(last_doc().raw_len, 6u);

  // The next event is still measured against the last event, not the command's answer.
  const std::string json = publish();
  // Starts at 1, right after the one piece published before, so "Second." still reaches the window
  // as new.
  EXPECT_EQ(json.rfind(R"({"mode":"append","from":1,"pieces":[{"prefix":"\n\n","text":"Second.")", 0), 0u) << json;
  EXPECT_NE(json.find(R"("raw":" Second.")"), std::string::npos) << json;
}

}  // namespace
}  // namespace quillon
