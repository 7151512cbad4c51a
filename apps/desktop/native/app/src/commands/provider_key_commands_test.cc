/*
 * Runs the provider key commands against an in-memory keyring and controlled environment
 * variables. Each row sets up an entry, a variable and perhaps a failure, calls at most one
 * command, and then checks three views of the result: the key a lookup returns, the source the
 * status names, and the entry left in the store. Together they show whether a change, or a failed
 * one, reached both lookups and storage.
 */
#include "commands/provider_key_commands.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ai/provider_keys.h"
#include "app_base_testing/app_fixture.h"
#include "app_testing/command_rig.h"
#include "platform_testing/scoped_env.h"
#include "secrets_testing/memory_secret_store.h"

namespace quillon {
namespace {

using test::ScopedEnv;

TEST(ProviderKeyCommands, KeyringBeforeEnvironmentThroughTheCommands) {
  const std::string locked = "keyring: the collection is locked";
  struct Case {
    const char* name;
    std::optional<std::string> stored;  // the keyring entry of `account` before the call
    std::optional<std::string> env;     // ANTHROPIC_API_KEY
    std::string failure;                // "": the keyring answers; "writes": `locked` on writes; else every call fails with it
    std::string command, args;          // "": no command
    std::string answer;
    std::optional<std::string> key;     // provider_key(account) after
    std::string source;                 // the `anthropic` member of provider_status after
    std::optional<std::string> stored_after;
    std::string account = "anthropic";
  };
  const std::string no_service(platform::kNoSecretService);
  // In the trimming row the JSON escapes are decoded first: U+00A0, a space, "sk-new", U+2003 and
  // a newline are stored as "sk-new". A key of space, newline and U+3000 trims to nothing and is
  // refused. An empty keyring entry stays in the store, yet the lookup passes over it to the
  // variable, so the source is "env".
  const Case cases[] = {
      {"keyring wins over env", "sk-k", "sk-e", "", "", "", "", "sk-k", "\"keychain\"", "sk-k"},
      {"empty entry counts as absent", "", "sk-e", "", "", "", "", "sk-e", "\"env\"", ""},
      {"empty env counts as none", std::nullopt, "", "", "", "", "", std::nullopt, "null", std::nullopt},
      {"env of spaces returned unchanged", std::nullopt, "  ", "", "", "", "", "  ", "\"env\"", std::nullopt},
      {"env that is no UTF-8 counts as none", std::nullopt, "\xff", "", "", "", "", std::nullopt, "null", std::nullopt},
      {"set trims Unicode White_Space", std::nullopt, "sk-e", "", "set_provider_key",
       "{\"provider\":\"anthropic\",\"key\":\"\\u00a0 sk-new\\u2003\\n\"}", "null", "sk-new", "\"keychain\"", "sk-new"},
      {"set replaces an entry", "sk-old", std::nullopt, "", "set_provider_key",
       R"({"provider":"anthropic","key":"sk-new"})", "null", "sk-new", "\"keychain\"", "sk-new"},
      {"white space only is an empty key", std::nullopt, std::nullopt, "", "set_provider_key",
       "{\"provider\":\"anthropic\",\"key\":\" \\n\\u3000\"}", "empty key", std::nullopt, "null", std::nullopt},
      {"names are case-sensitive, tested before the key", std::nullopt, std::nullopt, "", "set_provider_key",
       R"({"provider":"Anthropic","key":""})", "unknown provider Anthropic", std::nullopt, "null", std::nullopt},
      {"delete then env again", "sk-k", "sk-e", "", "delete_provider_key", R"({"provider":"anthropic"})", "null",
       "sk-e", "\"env\"", std::nullopt},
      {"delete without an entry", std::nullopt, std::nullopt, "", "delete_provider_key", R"({"provider":"anthropic"})",
       "keyring: no stored entry for anthropic", std::nullopt, "null", std::nullopt},
      {"a failed write keeps the old entry", "sk-old", std::nullopt, "writes", "set_provider_key",
       R"({"provider":"anthropic","key":"sk-new"})", locked, "sk-old", "\"keychain\"", "sk-old"},
      {"no Secret Service: set fails, lookups use env", std::nullopt, "sk-e", no_service, "set_provider_key",
       R"({"provider":"anthropic","key":"sk-new"})", no_service, "sk-e", "\"env\"", std::nullopt},
      {"no Secret Service: delete fails", std::nullopt, std::nullopt, no_service, "delete_provider_key",
       R"({"provider":"anthropic"})", no_service, std::nullopt, "null", std::nullopt},
      {"another account is out of reach of lookups", "refresh", std::nullopt, "", "", "", "", std::nullopt, "null",
       "refresh", "quillon-account-refresh"},
      {"and of delete", "refresh", std::nullopt, "", "delete_provider_key", R"({"provider":"quillon-account-refresh"})",
       "unknown provider quillon-account-refresh", std::nullopt, "null", "refresh", "quillon-account-refresh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv anthropic("ANTHROPIC_API_KEY", c.env);
    // The other two variables are unset so that keys in the environment of whoever runs the tests
    // cannot turn the expected nulls into "env".
    ScopedEnv openai("OPENAI_API_KEY", std::nullopt);
    ScopedEnv elevenlabs("ELEVENLABS_API_KEY", std::nullopt);
    test::AppFixture fixture;
    test::CommandRig rig(*fixture.app, false);
    test::MemorySecretStore secrets;
    register_provider_key_bodies(rig.dispatcher, secrets);
    // The entry goes in before any failure is switched on, since the failure would refuse this
    // write as well.
    if (c.stored) {
      ASSERT_TRUE(secrets.set(c.account, *c.stored));
    }
    // With only writes failing, lookups still reach the old entry, so the source stays "keychain";
    // with every call failing, they fall back to the variable.
    if (c.failure == "writes") {
      secrets.fail_writes_with(locked);
    } else if (!c.failure.empty()) {
      secrets.fail_with(c.failure);
    }
    if (!c.command.empty()) {
      // The field holds either the JSON answer or the error text, so one column of the table
      // serves both, "null" being the answer of a successful change.
      EXPECT_EQ(rig.call(c.command, c.args).json_or_error, c.answer);
    }
    // Looks up the row's own account, which need not be a provider: "quillon-account-refresh" has
    // an entry and still gives no key.
    EXPECT_EQ(provider_key(secrets, c.account), c.key);
    const platform::CommandReply status = rig.call("provider_status");
    ASSERT_TRUE(status.ok);
    EXPECT_EQ(status.json_or_error, "{\"anthropic\":" + c.source + ",\"elevenlabs\":null,\"openai\":null}");
    // Reads the entry from the store itself, which tells a kept entry from one that the lookup
    // merely passes over.
    EXPECT_EQ(secrets.stored(c.account), c.stored_after);
  }
}

}  // namespace
}  // namespace quillon
