/*
 * Runs commands by name with JSON arguments through a rig on a fresh app fixture, then checks the
 * reply and, where the command has effects, the events sent or the pill's state. The reply has one
 * text field for both outcomes: JSON when ok, the bare error message when not. Tests that touch
 * the microphone set its answer through an environment variable for their scope, so they don't
 * depend on the machine.
 */
#include "program/command_bodies.h"

#include <gtest/gtest.h>

#include "platform_testing/scoped_env.h"
#include "setup_status/model_setup.h"
#include "app_base_testing/app_fixture.h"
#include "app_testing/command_rig.h"

namespace quillon {
namespace {

TEST(CommandBodies, ModelSetupStatusRepliesTheStoredStatus) {
  test::AppFixture fixture;
  test::CommandRig commands(*fixture.app);
  platform::CommandReply reply = commands.call("model_setup_status", "{}");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json_or_error, R"({"phase":"idle","tier":"dictation","pct":-1,"detail":""})");

  // The quotes in the detail check the escaping: the raw string expected below has a backslash
  // before each of them.
  set_model_setup_status(*fixture.app, "error", "dictation", -1, "whisper: \"bad\" model");
  reply = commands.call("model_setup_status", "{}");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json_or_error, R"({"phase":"error","tier":"dictation","pct":-1,"detail":"whisper: \"bad\" model"})");
}

TEST(CommandBodies, ToggleListeningRepliesTheRefusalAsItsError) {
  test::AppFixture fixture;
  test::CommandRig commands(*fixture.app);
  test::ScopedEnv mic("QUILLON_DEBUG_MIC", "denied");
  const platform::CommandReply reply = commands.call("toggle_listening", "{}");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.json_or_error, "microphone access is off \u2014 check the sound settings, then try again");
}

TEST(CommandBodies, RequestMicAccessAnswersAndTellsTheMainWindow) {
  // Each round builds its own fixture, so the event count of one isn't raised by the round before.
  for (const char* forced : {"denied", "granted"}) {
    test::AppFixture fixture;
    test::CommandRig commands(*fixture.app);
    test::ScopedEnv mic("QUILLON_DEBUG_MIC", forced);
    const platform::CommandReply reply = commands.call("request_mic_access", "{}");
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.json_or_error, "\"" + std::string(forced) + "\"");
    // ASSERT rather than EXPECT: with no event, the test must stop before the lines below index
    // element 0.
    ASSERT_EQ(fixture.windows.sent_named("mic_access").size(), 1u);
    EXPECT_EQ(fixture.windows.sent_named("mic_access")[0].label, "main");
    EXPECT_EQ(fixture.windows.sent_named("mic_access")[0].payload_json, reply.json_or_error);
    EXPECT_TRUE(fixture.windows.sent_named("app_error").empty()) << "the request shows no error";
  }
}

TEST(CommandBodies, PillSendAndDiscardEndTheTakeAndReplyNull) {
  test::AppFixture fixture;
  test::CommandRig commands(*fixture.app);
  for (const char* command : {"pill_send", "pill_discard"}) {
    const platform::CommandReply reply = commands.call(command, "{}");
    EXPECT_TRUE(reply.ok) << command;
    EXPECT_EQ(reply.json_or_error, "null");
    EXPECT_FALSE(fixture.state->pill->lock()->take.has_value()) << "no take: nothing to end";
  }

  // An open take without an engine: the discard is accepted and finalize returns the pill to Idle.
  {
    // The inner scope releases the pill's lock before the command runs, since the command has to
    // change the same pill.
    auto pill = fixture.state->pill->lock();
    pill->phase = PillPhase::Open;
    pill->attempt = 2;
    pill->take.emplace();
  }
  const platform::CommandReply reply = commands.call("pill_discard", "{}");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json_or_error, "null");
  auto pill = fixture.state->pill->lock();
  // The take is still present after the pill went Idle, so the recorded request can be read from
  // it.
  EXPECT_TRUE(pill->take->finish_requested_at.has_value());
  EXPECT_EQ(pill->phase, PillPhase::Idle);
}

TEST(CommandBodies, PillSetCardOpenSetsTheCardAndRefusesArgumentsWithoutABoolean) {
  test::AppFixture fixture;
  test::CommandRig commands(*fixture.app);
  platform::CommandReply reply = commands.call("pill_set_card_open", R"({"open":true})");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json_or_error, "null");
  EXPECT_TRUE(fixture.state->pill->lock()->card_open);

  // In order: a missing field, a wrong type, an array in place of an object, and broken JSON. The
  // card is open beforehand, so a refusal that still wrote false would show.
  for (const char* args : {"{}", R"({"open":"yes"})", "[true]", "{"}) {
    reply = commands.call("pill_set_card_open", args);
    EXPECT_FALSE(reply.ok) << args;
    EXPECT_TRUE(fixture.state->pill->lock()->card_open) << args;
  }
  reply = commands.call("pill_set_card_open", R"({"open":false})");
  EXPECT_TRUE(reply.ok);
  EXPECT_FALSE(fixture.state->pill->lock()->card_open);
}

TEST(CommandBodies, PillHandoffAndLensRestartWithoutAPill) {
  test::AppFixture fixture;
  test::CommandRig commands(*fixture.app);
  // The handoff needs a pill buffer and fails without one, while the restart answers success even
  // when there is nothing to restart.
  const platform::CommandReply handoff = commands.call("pill_handoff", "{}", "pill");
  EXPECT_FALSE(handoff.ok);
  EXPECT_EQ(handoff.json_or_error, "no pill buffer");
  const platform::CommandReply restart = commands.call("pill_lens_restart", "{}", "pill");
  EXPECT_TRUE(restart.ok);
  EXPECT_EQ(restart.json_or_error, "null");
}

TEST(CommandBodies, NewSettingsAreReadAsSettings) {
  test::AppFixture fixture;
  test::CommandRig commands(*fixture.app);
  EXPECT_EQ(commands.call("set_settings", R"({"newSettings":5})").json_or_error,
            "invalid args `newSettings` for command `set_settings`: invalid type: integer `5`, expected struct AppSettings");
  // An empty object is accepted, so missing fields are no error; the number above is refused for
  // its type.
  EXPECT_EQ(commands.call("set_settings", R"({"newSettings":{}})").json_or_error, "null");
}

}  // namespace
}  // namespace quillon
