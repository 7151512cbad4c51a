/*
 * Checks the typed command from the outside: its answer, the order of the steps around it, and
 * when the clipboard is read. A handler that notes the published documents and the save mark at
 * each call makes the order visible, and a fixed clipboard counts its reads. The last test uses
 * the program's own handlers instead.
 */
#include "commands/typed_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_base_testing/app_fixture.h"
#include "app_testing/recording_region_operations.h"

namespace quillon {
namespace {

// A fixed time: tm_year counts from 1900 and tm_mon from 0, so 126, 2 and 5 mean March 5, 2026,
// the date the first test expects among the built-in values.
std::tm typed_command_noon() {
  std::tm tm{};
  tm.tm_year = 126, tm.tm_mon = 2, tm.tm_mday = 5, tm.tm_hour = 12;
  return tm;
}

// Notes, at each handler call, whether the document was published and a save asked for by then.
class OrderNotingHandlers final : public SessionOutcomeHandlers {
 public:
  explicit OrderNotingHandlers(test::AppFixture& fx) : fx_(fx) {}
  void report_outcome_telemetry(const Application&, const std::vector<Outcome>& outcomes) override {
    note("telemetry", outcomes);
  }
  void spawn_t3_wave(const Application&, const std::vector<Outcome>& outcomes) override { note("wave", outcomes); }
  void apply_outcome_side_effects(const Application&, const std::vector<Outcome>& outcomes) override {
    note("side_effects", outcomes);
  }
  std::vector<std::string> calls;

 private:
  void note(const char* name, const std::vector<Outcome>& outcomes) {
    calls.push_back(std::string(name) + " " + std::to_string(outcomes.size()) +
                    " docs=" + std::to_string(fx_.windows.sent_named("doc").size()) +
                    " saved=" + (fx_.state->last_change->load() != 0 ? "yes" : "no"));
  }
  test::AppFixture& fx_;
};

TEST(TypedCommand, UndoWithOrWithoutTheCommandWordRunsOnce) {
  for (const char* text : {"undo", "quill undo"}) {
    SCOPED_TRACE(text);
    test::AppFixture fx;
    OrderNotingHandlers handlers(fx);
    test::FixedClipboard clipboard;
    // Cleared so that any non-zero value later means a save was requested by this command.
    fx.state->last_change->store(0);
    const Result<std::string> answer = command(*fx.app, text, handlers, clipboard, typed_command_noon());
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(*answer, R"(["nothing_to_undo"])");
    // Published before the handlers, saved after them.
    EXPECT_EQ(handlers.calls, (std::vector<std::string>{"telemetry 1 docs=1 saved=no", "wave 1 docs=1 saved=no",
                                                        "side_effects 1 docs=1 saved=no"}));
    EXPECT_NE(fx.state->last_change->load(), 0u);
    EXPECT_EQ(clipboard.reads, 0);
    EXPECT_EQ(fx.state->session->lock()->builtins.date, "March 5, 2026");
  }
}

TEST(TypedCommand, ReadsTheClipboardOnlyWhenTheTextMentionsIt) {
  struct Case {
    const char* text;
    int reads;
  };
  // The word is matched without regard to case, and one mention causes one read.
  for (const Case& c : {Case{"insert today", 0}, Case{"insert the CLIPBOARD", 1}, Case{"insert the clipboard", 1}}) {
    SCOPED_TRACE(c.text);
    test::AppFixture fx;
    OrderNotingHandlers handlers(fx);
    test::FixedClipboard clipboard("copied");
    ASSERT_TRUE(command(*fx.app, c.text, handlers, clipboard, typed_command_noon()).ok());
    EXPECT_EQ(clipboard.reads, c.reads);
  }
}

// Through the program's handlers: `notices` carries exactly the answer; text that is no command still
// answers its outcomes.
TEST(TypedCommand, NoticesEqualTheAnswer) {
  for (const char* text : {"undo", "flibbertigibbet wobble"}) {
    SCOPED_TRACE(text);
    test::AppFixture fx;
    const Result<std::string> answer = command(*fx.app, text);
    ASSERT_TRUE(answer.ok());
    EXPECT_NE(*answer, "[]");
    const auto notices = fx.windows.sent_named("notices");
    // Exactly one "notices" message, so the outcomes are not announced twice.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].payload_json, *answer);
    // Waits for workers the handlers may have started before the fixture they use is destroyed.
    fx.app->join_workers();
  }
}

}  // namespace
}  // namespace quillon
