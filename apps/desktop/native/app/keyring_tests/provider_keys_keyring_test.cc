// The provider-key commands on the desktop's keyring: a private GNOME keyring of this test process
// (tests/deps/with-private-keyring.sh), read back by another program as well.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ai/provider_keys.h"
#include "commands/provider_key_commands.h"
#include "platform_testing/scoped_env.h"
#include "platform_testing/test_support.h"
#include "secrets/linux/libsecret_store.h"

namespace quillon {
namespace {

// Follows one provider key through storing, lookup and deletion, with an environment value set
// underneath it throughout. A stored key wins over the environment, and deleting it uncovers the
// environment value again.
TEST(ProviderKeysInKeyring, StoredTrimmedSeenByOthersAndRemovedBackToTheEnvironment) {
  if (std::getenv("QUILLON_PRIVATE_KEYRING") == nullptr) {
    GTEST_SKIP() << "run through tests/deps/with-private-keyring.sh so no real keyring is touched";
  }
  test::ScopedEnv env("ANTHROPIC_API_KEY", std::string("sk-env"));
  // Unset so that keys in the developer's own environment can't turn the expected nulls into
  // "env".
  test::ScopedEnv openai("OPENAI_API_KEY", std::nullopt);
  test::ScopedEnv elevenlabs("ELEVENLABS_API_KEY", std::nullopt);
  platform::LibsecretStore keyring;

  ASSERT_TRUE(set_provider_key(keyring, "anthropic", " sk-stored\n"));
  // Another program reads the entry, which shows that the space and line break were trimmed before
  // storing, not on reading.
  EXPECT_EQ(test::shell_output("secret-tool lookup service Quillon account anthropic"), "sk-stored");
  EXPECT_EQ(provider_key(keyring, "anthropic"), "sk-stored");
  EXPECT_EQ(provider_status(keyring), R"({"anthropic":"keychain","elevenlabs":null,"openai":null})");

  ASSERT_TRUE(delete_provider_key(keyring, "anthropic"));
  EXPECT_EQ(provider_key(keyring, "anthropic"), "sk-env");
  EXPECT_EQ(provider_status(keyring), R"({"anthropic":"env","elevenlabs":null,"openai":null})");
  // The environment value doesn't count as an entry, so a second delete is an error.
  EXPECT_EQ(delete_provider_key(keyring, "anthropic").error(), "keyring: no stored entry for anthropic");
}

}  // namespace
}  // namespace quillon
