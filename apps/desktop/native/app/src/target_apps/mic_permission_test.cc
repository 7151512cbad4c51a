#include "target_apps/mic_permission.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>

#include "platform_testing/scoped_env.h"
#include "app_testing/scripted_mic_permission.h"

namespace quillon {
namespace {

using Prompt = test::ScriptedMicPermissionSystem::Prompt;

// The override only for the three exact words; otherwise the system's status, or granted where the
// desktop has no permission system.
TEST(MicPermission, StatusFollowsTheOverrideThenTheSystem) {
  struct Case {
    std::optional<std::string> debug;
    std::optional<int> system_status;  // nullopt: no permission system
    MicPermission expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, MicPermission::Granted},
      {std::nullopt, 3, MicPermission::Granted},
      {std::nullopt, 0, MicPermission::Undetermined},
      {std::nullopt, 1, MicPermission::Denied},
      {std::nullopt, 2, MicPermission::Denied},
      {std::nullopt, 7, MicPermission::Denied},
      {"denied", std::nullopt, MicPermission::Denied},
      {"undetermined", std::nullopt, MicPermission::Undetermined},
      {"granted", 2, MicPermission::Granted},
      {"denied", 3, MicPermission::Denied},
      {"Granted", 2, MicPermission::Denied},
      {"DENIED", std::nullopt, MicPermission::Granted},
      {"granted ", 0, MicPermission::Undetermined},
      {"", 1, MicPermission::Denied},
      {"undetermined\xff", std::nullopt, MicPermission::Granted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.debug.value_or("(unset)") + " / " +
                 (c.system_status ? std::to_string(*c.system_status) : std::string("(none)")));
    test::ScopedEnv debug("QUILLON_DEBUG_MIC", c.debug);
    test::ScriptedMicPermissionSystem system(c.system_status.value_or(0));
    SystemMicAccess access(c.system_status ? &system : nullptr);
    EXPECT_EQ(access.status(), c.expected);
  }
}

TEST(MicPermission, TheProgramsAccessIsGrantedWithoutAnOverride) {
  test::ScopedEnv debug("QUILLON_DEBUG_MIC", std::nullopt);
  EXPECT_EQ(system_mic_access().status(), MicPermission::Granted);
  EXPECT_EQ(system_mic_access().request(), MicPermission::Granted);
}

TEST(MicPermission, AnOverriddenUndeterminedIsGrantedOnceASimulatedPromptWasAnswered) {
  test::ScopedEnv debug("QUILLON_DEBUG_MIC", "undetermined");
  test::ScriptedMicPermissionSystem system(2);
  SystemMicAccess access(&system);
  EXPECT_EQ(access.status(), MicPermission::Undetermined);
  EXPECT_EQ(access.request(), MicPermission::Granted);
  EXPECT_EQ(access.status(), MicPermission::Granted);
  EXPECT_EQ(system.prompts(), 0) << "the override never asks the system";

  // Overrides that are settled answer themselves, and the simulated answer outlives the variable.
  for (const char* value : {"denied", "granted"}) {
    test::ScopedEnv other("QUILLON_DEBUG_MIC", value);
    EXPECT_EQ(access.request(), access.status());
    EXPECT_EQ(mic_permission_name(access.request()), value);
  }
  EXPECT_EQ(access.status(), MicPermission::Granted);
  EXPECT_EQ(SystemMicAccess(&system).status(), MicPermission::Undetermined) << "the answer is this access's own";
}

// The system prompt is shown only while the answer is open; its answer, or on a close without one the
// status read again, is the result.
TEST(MicPermission, ARequestShowsThePromptOnlyWhileUndeterminedAndTakesItsAnswer) {
  test::ScopedEnv debug("QUILLON_DEBUG_MIC", std::nullopt);
  struct Case {
    const char* name;
    int status;
    Prompt prompt;
    std::optional<int> status_when_closed;
    MicPermission expected;
    int prompts;
  };
  const Case cases[] = {
      {"yes", 0, Prompt::Yes, std::nullopt, MicPermission::Granted, 1},
      {"no", 0, Prompt::No, std::nullopt, MicPermission::Denied, 1},
      {"closed, still open", 0, Prompt::Closes, std::nullopt, MicPermission::Undetermined, 1},
      {"closed, restricted meanwhile", 0, Prompt::Closes, 1, MicPermission::Denied, 1},
      {"already granted", 3, Prompt::No, std::nullopt, MicPermission::Granted, 0},
      {"already denied", 2, Prompt::Yes, std::nullopt, MicPermission::Denied, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedMicPermissionSystem system(c.status, c.prompt, c.status_when_closed);
    SystemMicAccess access(&system);
    EXPECT_EQ(access.request(), c.expected);
    EXPECT_EQ(system.prompts(), c.prompts);
  }
}

// While one request waits on a prompt nobody answers, the command answers the status at once and the
// mark stays set; the close releases the waiting request and the mark.
TEST(MicPermission, TheCommandDuringAnOpenPromptAnswersAtOnce) {
  test::ScopedEnv debug("QUILLON_DEBUG_MIC", std::nullopt);
  test::ScriptedMicPermissionSystem system(0, Prompt::NeverAnswers);
  SystemMicAccess access(&system);
  ASSERT_FALSE(mic_prompt_in_flight());

  std::future<MicPermission> first = std::async(std::launch::async, [&] { return request_mic_access(access); });
  system.wait_for_prompts(1);
  EXPECT_TRUE(mic_prompt_in_flight());
  EXPECT_EQ(request_mic_access(access), MicPermission::Undetermined);
  EXPECT_EQ(system.prompts(), 1);
  EXPECT_TRUE(mic_prompt_in_flight());

  system.set_status(3);
  system.close_open_prompt();
  EXPECT_EQ(first.get(), MicPermission::Granted) << "a close without an answer reads the status again";
  EXPECT_FALSE(mic_prompt_in_flight());

  // With no prompt up the command asks, and releases the mark after the answer.
  test::ScriptedMicPermissionSystem asking(0, Prompt::No);
  SystemMicAccess asked(&asking);
  EXPECT_EQ(request_mic_access(asked), MicPermission::Denied);
  EXPECT_EQ(asking.prompts(), 1);
  EXPECT_FALSE(mic_prompt_in_flight());
}

}  // namespace
}  // namespace quillon
