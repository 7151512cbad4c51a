/*
 * Checks that the model setup status command replies with what the application state holds, first
 * as a new fixture has it and then after a change.
 */
#include "commands/invoke.h"

#include <gtest/gtest.h>

#include "setup_status/model_setup.h"
#include "testing/app_fixture.h"

namespace quillon {
namespace {

TEST(InvokeHandler, ModelSetupStatusRepliesTheStoredStatus) {
  test::AppFixture fixture;
  platform::CommandReply reply = invoke_handler(*fixture.app, "model_setup_status", "{}");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json_or_error, R"({"phase":"idle","tier":"dictation","pct":-1,"detail":""})");

  // The quotation marks in the detail must come back escaped, or the reply would not parse as
  // JSON.
  set_model_setup_status(*fixture.app, "error", "dictation", -1, "whisper: \"bad\" model");
  reply = invoke_handler(*fixture.app, "model_setup_status", "{}");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json_or_error, R"({"phase":"error","tier":"dictation","pct":-1,"detail":"whisper: \"bad\" model"})");
}

}  // namespace
}  // namespace quillon
