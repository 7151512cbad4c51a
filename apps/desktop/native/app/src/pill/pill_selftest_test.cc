/*
 * Checks the scripted key sequence and the typed pill command without real waits or a real
 * keyboard. The rig replaces the environment's sleep and hotkey hooks with recorders, so a script
 * runs straight through and leaves its waits, posts and log lines to compare with a table. Other
 * tests open a take first, to see a command change its text and emit a snapshot, or make the sleep
 * fail, to see the script stop. The last test goes through the command interface and checks the
 * replies.
 */
#include "pill/pill_selftest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app_testing/command_rig.h"
#include "app_testing/pill_test_rig.h"
#include "platform_testing/scoped_env.h"

namespace quillon {
namespace {

using std::chrono::milliseconds;
using Lines = std::vector<std::string>;

// The rig with waits that pass at once (their lengths kept) and hotkey posts kept as
// "{code} {source} {press id counted from this sequence's first press}".
struct SelfTestRig : test::PillRig {
  // Both hooks capture `this`, so the rig has to stay where it was built for as long as they are
  // in use.
  SelfTestRig() {
    env.sleep = [this](std::stop_token, milliseconds wait) {
      waited.push_back(wait);
      return true;
    };
    env.send_hotkey = [this](HotkeyCommand command) {
      // Ids are counted from the first one posted, so the expected rows do not depend on presses
      // made by earlier cases. The first press reads 1, and so does a release that carries the
      // same id.
      if (!first_id) first_id = command.press_id;
      posted.push_back(std::to_string(static_cast<int>(command.code)) + " " +
                       std::to_string(static_cast<int>(command.source)) + " " +
                       std::to_string(command.press_id - *first_id + 1));
      return true;
    };
  }
  Lines logs() {
    Lines out;
    for (const std::string& line : record.starting_with("log ")) out.push_back(line.substr(4));
    return out;
  }
  // A take whose text is one paragraph.
  void open_take() {
    Engine engine;
    engine.push_typed_text("Hello there.");
    // Held to the end of the method, so the phase, the attempt and the take change together.
    auto pill = state().pill->lock();
    pill->phase = PillPhase::Open;
    pill->attempt = 3;
    pill->take.emplace().engine = std::move(engine);
  }

  std::vector<milliseconds> waited;
  Lines posted;
  std::optional<std::uint64_t> first_id;
};

TEST(PillSelfTest, PlaysItsScriptIntoTheHotkeyChannel) {
  struct Case {
    const char* value;
    // None stands for an unset variable, which is a different case from "-": unset runs the
    // default command, "-" runs none.
    std::optional<std::string> lens_cmd;
    std::optional<std::string> lens_wait;
    Lines logs;
    Lines posted;  // Press 0, Release 1, Send 3, Escape 4; source 2: Shortcut
    std::vector<milliseconds> waited;
  };
  const std::string send = "DEBUG: lens SEND (\u2318\u23CE)";
  // The fourth wait of a lens row is the one read from the environment: "abc" falls back to 1000
  // ms and "+250" gives 250. With "0" no sleep is called, so 2000 is followed directly by 6000.
  const Case cases[] = {
      {"tap", std::nullopt, std::nullopt,
       {"DEBUG: simulating TAP", "DEBUG: simulating ESC", "DEBUG: sequence complete"},
       {"0 2 1", "1 2 1", "4 2 1"},
       {milliseconds(3000), milliseconds(120), milliseconds(5000), milliseconds(6000)}},
      {"lens", "-", std::nullopt,
       {"DEBUG: simulating LENS TAP", send, "DEBUG: sequence complete"},
       {"0 2 1", "1 2 1", "3 2 1"},
       {milliseconds(3000), milliseconds(120), milliseconds(2000), milliseconds(1000), milliseconds(6000)}},
      {"lens", std::nullopt, "abc",
       {"DEBUG: simulating LENS TAP", "DEBUG: lens typed command", send, "DEBUG: sequence complete"},
       {"0 2 1", "1 2 1", "3 2 1"},
       {milliseconds(3000), milliseconds(120), milliseconds(2000), milliseconds(1000), milliseconds(6000)}},
      {"lens", "-", "+250",
       {"DEBUG: simulating LENS TAP", send, "DEBUG: sequence complete"},
       {"0 2 1", "1 2 1", "3 2 1"},
       {milliseconds(3000), milliseconds(120), milliseconds(2000), milliseconds(250), milliseconds(6000)}},
      {"lens", "-", "0",
       {"DEBUG: simulating LENS TAP", send, "DEBUG: sequence complete"},
       {"0 2 1", "1 2 1", "3 2 1"},
       {milliseconds(3000), milliseconds(120), milliseconds(2000), milliseconds(6000)}},
      {"hold", std::nullopt, std::nullopt,
       {"DEBUG: simulating hotkey PRESS", "DEBUG: simulating hotkey RELEASE", "DEBUG: sequence complete"},
       {"0 2 1", "1 2 1"},
       {milliseconds(3000), milliseconds(1500), milliseconds(6000)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " " + c.lens_cmd.value_or("(unset)") + " " + c.lens_wait.value_or("(unset)"));
    test::ScopedEnv cmd("QUILLON_DEBUG_LENS_CMD", c.lens_cmd);
    test::ScopedEnv wait("QUILLON_DEBUG_LENS_WAIT_MS", c.lens_wait);
    SelfTestRig rig;
    // The empty braces pass a stop token that can never be stopped; the recording sleep ignores it
    // anyway.
    run_debug_sequence(*rig.app, rig.env, c.value, {});
    EXPECT_EQ(rig.logs(), c.logs);
    EXPECT_EQ(rig.posted, c.posted);
    EXPECT_EQ(rig.waited, c.waited);
    EXPECT_TRUE(rig.pill_events().empty()) << "no take: the typed command does nothing";
  }
}

TEST(PillSelfTest, TheLensCommandRunsInTheTake) {
  test::ScopedEnv cmd("QUILLON_DEBUG_LENS_CMD", "delete last paragraph");
  test::ScopedEnv wait("QUILLON_DEBUG_LENS_WAIT_MS", std::nullopt);
  SelfTestRig rig;
  rig.open_take();
  run_debug_sequence(*rig.app, rig.env, "lens", {});
  // The take holds a single paragraph, so deleting the last one leaves no text.
  EXPECT_EQ(rig.pill().formed, "");
  ASSERT_FALSE(rig.pill_events().empty());
  // The snapshot is emitted before the notices are delivered, so the first pill event has to be
  // the document.
  EXPECT_NE(rig.pill_events().front().find(R"("kind":"doc")"), std::string::npos) << rig.pill_events().front();
}

TEST(PillSelfTest, AStopEndsTheScriptInItsWait) {
  SelfTestRig rig;
  // The first wait comes before any log line or press, so failing it leaves both records empty.
  rig.env.sleep = [](std::stop_token, milliseconds) { return false; };
  run_debug_sequence(*rig.app, rig.env, "tap", {});
  EXPECT_TRUE(rig.posted.empty());
  EXPECT_TRUE(rig.logs().empty());
}

TEST(PillCommand, RunsTheTextInTheTakeAndDoesNothingWithoutOne) {
  test::PillRig rig;
  run_pill_command(*rig.app, rig.env, "delete last paragraph");
  EXPECT_TRUE(rig.pill_events().empty());
  // Without a take the function returns before it emits or delivers anything, so the whole record
  // stays empty and not just the pill events.
  EXPECT_TRUE(rig.record.calls().empty());

  SelfTestRig with_take;
  with_take.open_take();
  run_pill_command(*with_take.app, with_take.env, "delete last paragraph");
  EXPECT_EQ(with_take.pill().formed, "");
  EXPECT_FALSE(with_take.pill_events().empty());
}

TEST(PillCommand, TheFrontEndCommandReadsItsText) {
  test::AppFixture fixture;
  test::CommandRig commands(*fixture.app);
  struct Case {
    const char* args;
    bool ok;
    const char* reply;
  };
  // A missing text and a text of the wrong type are refused with an error, while a well-formed
  // command replies null even though no take is there to run it.
  const Case cases[] = {
      {R"({"text":"delete last paragraph"})", true, "null"},
      {"{}", false, "command pill_command missing required key text"},
      {R"({"text":5})", false, "invalid args `text` for command `pill_command`: invalid type: integer `5`, expected a string"},
  };
  for (const Case& c : cases) {
    const platform::CommandReply reply = commands.call("pill_command", c.args);
    EXPECT_EQ(reply.ok, c.ok) << c.args;
    EXPECT_EQ(reply.json_or_error, c.reply) << c.args;
  }
  EXPECT_FALSE(fixture.state->pill->lock()->take.has_value()) << "no take: nothing happened";
}

}  // namespace
}  // namespace quillon
