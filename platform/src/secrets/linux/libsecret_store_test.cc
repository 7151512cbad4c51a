// The libsecret store against a private GNOME keyring (tests/deps/with-private-keyring.sh).
#include "secrets/linux/libsecret_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform_testing/test_support.h"

namespace quillon::platform {
namespace {

// The steps build on each other's keyring state, from no entry through storing and replacing to
// removal, so their order matters.
TEST(LibsecretStore, StoresReplacesAndRemovesUnderTheQuillonService) {
  if (std::getenv("QUILLON_PRIVATE_KEYRING") == nullptr) {
    GTEST_SKIP() << "run through tests/deps/with-private-keyring.sh so no real keyring is touched";
  }
  LibsecretStore store;
  // Holds only when the keyring starts without this entry.
  EXPECT_EQ(store.get("anthropic").error(), "keyring: no stored entry for anthropic");
  ASSERT_TRUE(store.set("anthropic", "sk-first"));
  // The same account again, so this replaces the first secret; the accented letters check that
  // UTF-8 comes back unchanged.
  ASSERT_TRUE(store.set("anthropic", "sk-\u00e9t\u00e9"));
  // Another program sees the one entry under the service and account.
  EXPECT_EQ(test::shell_output("secret-tool lookup service Quillon account anthropic"), "sk-\u00e9t\u00e9");
  EXPECT_EQ(store.get("anthropic").value(), "sk-\u00e9t\u00e9");
  EXPECT_EQ(store.get("openai").error(), "keyring: no stored entry for openai");

  ASSERT_TRUE(store.remove("anthropic"));
  EXPECT_EQ(test::shell_output("secret-tool lookup service Quillon account anthropic"), "");
  EXPECT_EQ(store.remove("anthropic").error(), "keyring: no stored entry for anthropic");
  // The explicit length 3 keeps the NUL inside the string; without it the constructor would stop
  // after the a.
  EXPECT_EQ(store.set("anthropic", std::string("a\0b", 3)).error(), "keyring: a secret cannot hold a NUL character");
}

}  // namespace
}  // namespace quillon::platform
