// The libsecret store where nothing answers on the session bus. A binary of its own: GLib keeps a
// process's session bus connection, so the failed one must not meet the tests of a working keyring.
#include <gtest/gtest.h>

#include <string>

#include "platform_testing/scoped_env.h"
#include "secrets/linux/libsecret_store.h"

namespace quillon::platform {
namespace {

TEST(LibsecretStoreWithoutService, EveryCallSaysThereIsNoSecretService) {
  test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::string("unix:path=/nonexistent/quillon-no-bus"));
  LibsecretStore store;
  EXPECT_EQ(store.set("anthropic", "sk-1").error(), kNoSecretService);
  EXPECT_EQ(store.remove("anthropic").error(), kNoSecretService);
  EXPECT_EQ(store.get("anthropic").error(), kNoSecretService);
}

}  // namespace
}  // namespace quillon::platform
